#!/usr/bin/env bash
# The status window on a real terminal: tmux runs the drawing case of test_display in an
# 80x25 pane; the pane must show the double frame, the labels and the title's sharp s as a
# person sees them, a received name's bell and escape bytes as glyphs, and after the
# program ends the terminal must be back in its own modes with the last screen still there.
set -euo pipefail

if ! command -v tmux >/dev/null 2>&1; then
    echo "tmux is not installed: terminal test skipped"
    exit 0
fi
binary="${DORVAK_BINARY_DIR:?DORVAK_BINARY_DIR must name the build folder}/tests/test_display"
[ -x "$binary" ] || { echo "missing $binary"; exit 1; }

work=$(mktemp -d)
socket="dorvak-status-$$"
export LANG=C.UTF-8 LC_ALL=C.UTF-8
tmx() { tmux -u -L "$socket" -f "$work/tmux.conf" "$@"; }
cleanup() {
    tmx kill-server >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

failures=0
check() {  # check DESCRIPTION TEXT FILE
    if grep -qF -- "$2" "$3"; then
        echo "ok: $1"
    else
        echo "FAILED: $1: '$2' not in $3:"
        cat "$3"
        failures=$((failures + 1))
    fi
}
wait_for() {  # wait_for FILE-OR-PANE-TEXT ; at most 20 s
    for _ in $(seq 200); do
        if eval "$1"; then return 0; fi
        sleep 0.1
    done
    return 1
}

printf 'set -g status off\nset -g remain-on-exit on\n' > "$work/tmux.conf"
cat > "$work/run.sh" <<EOF
while [ ! -e "$work/go" ]; do sleep 0.05; done
DORVAK_DRAW_DEMO=1 "$binary" --gtest_filter=DrawDemo.StatusWindowOnTheTerminal
echo \$? > "$work/status"
stty -a > "$work/stty" 2>&1
EOF

tmx new-session -d -s demo -x 80 -y 25 "bash $work/run.sh"
tmx pipe-pane -o -t demo "cat > $work/raw"
touch "$work/go"

if ! wait_for "tmx capture-pane -p -t demo | grep -q 'Last Frame'"; then
    echo "FAILED: the status window never appeared"
    tmx capture-pane -p -t demo
    exit 1
fi
sleep 0.3
tmx capture-pane -p -t demo > "$work/pane"
echo "--- pane while the window is open ---"
cat "$work/pane"

check "top-left corner" "╔" "$work/pane"
check "double frame top line" "═════" "$work/pane"
check "double frame side" "║    File name .....:A•B←[31mC" "$work/pane"
check "title with sharp s" "Dorvak [ Zmodem ] 1.2ß" "$work/pane"
check "bottom corners" "╚" "$work/pane"
check "hint line" "<< Press Escape to Abort >>" "$work/pane"
for label in "File size .....:1500" "Blocks in File.:12" "Block check....:32 Bits Cyclic" \
    "Transfer time..:0.03 Minutes ." "Current Byte...:1024" "Current Block..:8" \
    "Error count....:0" "Last Frame.....:ZModem Data" "║   Sending file data"; do
    check "field $label" "$label" "$work/pane"
done
row3=$(sed -n 3p "$work/pane")
if [ "${row3:23:8}" != " Dorvak " ]; then
    echo "FAILED: the title does not start at column 24 of row 3: '$row3'"
    failures=$((failures + 1))
fi

tmx send-keys -t demo q
if ! wait_for "[ -s '$work/stty' ]"; then
    echo "FAILED: the program did not end after a key"
    exit 1
fi
tmx capture-pane -p -t demo > "$work/after"
echo "--- pane after the program ended ---"
cat "$work/after"

if [ "$(cat "$work/status")" != "0" ]; then
    echo "FAILED: test_display ended with $(cat "$work/status")"
    failures=$((failures + 1))
fi
# The parts of the box outside the status area stay on the last screen: no alternate
# screen was used, and nothing was wiped at exit.
check "last screen kept" "Dorvak [ Zmodem ] 1.2ß" "$work/after"
if grep -qE -- '(^| )-icanon|(^| )-echo( |$)|(^| )-isig' "$work/stty"; then
    echo "FAILED: the terminal was left raw:"
    cat "$work/stty"
    failures=$((failures + 1))
else
    echo "ok: terminal modes put back"
fi

# What the program sent: the name's bell and escape never reached the terminal as bytes.
sleep 0.2
if LC_ALL=C grep -q $'\a' "$work/raw"; then
    echo "FAILED: a BEL byte reached the terminal"
    failures=$((failures + 1))
else
    echo "ok: no BEL byte sent"
fi
if LC_ALL=C grep -qF $'\e[31m' "$work/raw"; then
    echo "FAILED: the name's escape sequence reached the terminal"
    failures=$((failures + 1))
else
    echo "ok: the name's escape sequence was shown, not sent"
fi
if LC_ALL=C grep -qF $'\e[?1049h' "$work/raw"; then
    echo "FAILED: the alternate screen was used"
    failures=$((failures + 1))
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "terminal status window: all checks passed"
