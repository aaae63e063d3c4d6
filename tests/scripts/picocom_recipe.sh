#!/usr/bin/env bash
# The README's picocom recipe, letter for letter, as a user runs it: picocom in tmux on one
# end of a pseudo-terminal pair made by socat, lrzsz on the other end. Dorvak is picocom's
# send command (C-a C-s, the file name typed at picocom's prompt) and its receive command
# (C-a C-r, the directory typed at the prompt). The file must arrive whole and picocom must
# report the command's exit status 0.
set -u
for tool in tmux socat picocom; do
  command -v $tool >/dev/null || { echo "$tool is not installed"; exit 1; }
done
source "$(dirname "$0")/common.bash"
export LANG=C.UTF-8 LC_ALL=C.UTF-8
SOURCE_DIR=${DORVAK_SOURCE_DIR:-$(dirname "$0")/../..}
socket="dorvak-picocom-$$"
tmx() { tmux -u -L "$socket" -f /dev/null "$@"; }
pids=()
cleanup() {
  tmx kill-server >/dev/null 2>&1
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  rm -rf "$WORK"
}
trap cleanup EXIT

pane() { tmx capture-pane -p -S - -t term 2>/dev/null; }
# exit_statuses: how many times picocom has reported "exit status: 0" so far.
exit_statuses() { pane | grep -cF "*** exit status: 0 ***"; }
wait_for_exits() {  # wait_for_exits COUNT SECONDS
  local i
  for i in $(seq $(($2 * 10))); do
    [ "$(exit_statuses)" -ge "$1" ] && return 0
    sleep 0.1
  done
  echo "FAIL: picocom did not report exit status 0 ($1); the pane shows:"
  pane | tail -25
  FAILURES=$((FAILURES + 1))
  return 1
}
wait_for() {  # wait_for TEXT [SECONDS]
  local i
  for i in $(seq $((${2:-20} * 10))); do
    pane | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  echo "FAIL: '$1' never appeared; the pane shows:"
  pane
  FAILURES=$((FAILURES + 1))
  return 1
}

# The recipe as the README prints it, its two lines joined; only the device differs here.
recipe=$(sed -n '/^    picocom --send-cmd/{N;p}' "$SOURCE_DIR/README.md" | sed 's/\\$//' | tr -d '\n' |
         sed 's/^ *//; s/  */ /g')
case "$recipe" in
  *"/dev/ttyUSB0") ;;
  *) echo "FAIL: no picocom recipe found in the README: '$recipe'"; exit 1 ;;
esac
command_line="${recipe%/dev/ttyUSB0}$WORK/line"

socat pty,raw,echo=0,link="$WORK/line" pty,raw,echo=0,link="$WORK/far" 2>/dev/null &
pids+=($!)
for _ in $(seq 50); do [ -e "$WORK/line" ] && [ -e "$WORK/far" ] && break; sleep 0.1; done

mkdir -p "$WORK/here" "$WORK/there"
make_file "$WORK/here/UP.BIN" random ${PICOCOM_TEST_SIZE:-24000}
make_file "$WORK/there/down.bin" random ${PICOCOM_TEST_SIZE:-24000}
mkdir -p "$WORK/bin"
ln -s "$BIN" "$WORK/bin/dorvak"

cat > "$WORK/term.sh" <<EOF
cd "$WORK/here"
${DORVAK_TEST_TAP:+export DORVAK_TAP=$DORVAK_TEST_TAP}
export PATH="$WORK/bin:\$PATH"
$command_line
sleep 30
EOF
tmx new-session -d -s term -x 80 -y 25 "bash $WORK/term.sh"
tmx set-option -t term status off >/dev/null
wait_for "Terminal ready" || exit 1

# Up: Dorvak sends, rz on the far side.
( cd "$WORK/there" && exec rz -b -y < "$WORK/far" > "$WORK/far" 2>/dev/null ) &
rzpid=$!
tmx send-keys -t term C-a C-s
wait_for "*** file:" && tmx send-keys -t term "UP.BIN" Enter
wait_for_exits 1 60
for _ in $(seq 100); do kill -0 $rzpid 2>/dev/null || break; sleep 0.1; done
kill $rzpid 2>/dev/null
cmp -s "$WORK/here/UP.BIN" "$WORK/there/up.bin" || fail "sending through picocom: the file differs"

# Down: sz on the far side, Dorvak receives into the folder typed at the prompt.
( cd "$WORK/there" && exec sz -b down.bin < "$WORK/far" > "$WORK/far" 2>/dev/null ) &
szpid=$!
tmx send-keys -t term C-a C-r
for _ in $(seq 100); do [ "$(pane | grep -cF '*** file:')" -ge 2 ] && break; sleep 0.1; done
tmx send-keys -t term "." Enter
wait_for_exits 2 60
kill $szpid 2>/dev/null
cmp -s "$WORK/there/down.bin" "$WORK/here/DOWN.BIN" || fail "receiving through picocom: the file differs"
finish
