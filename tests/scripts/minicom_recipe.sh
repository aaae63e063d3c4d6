#!/usr/bin/env bash
# The README's minicom recipe, driven as a user would: minicom in tmux with the two
# protocols from the README in a minirc, on one end of a socat pseudo-terminal pair, lrzsz on
# the other. C-a s, the protocol, the file name typed at minicom's prompt -> rz; C-a r, the
# protocol <- sz; then sz started first, and minicom's automatic download starting Dorvak (not
# an rz of the system's). The files must arrive whole and Dorvak's summary line must say so.
set -u
for tool in tmux socat minicom; do
  command -v $tool >/dev/null || { echo "$tool is not installed"; exit 1; }
done
source "$(dirname "$0")/common.bash"
export LANG=C.UTF-8 LC_ALL=C.UTF-8
SOURCE_DIR=${DORVAK_SOURCE_DIR:-$(dirname "$0")/../..}
socket="dorvak-minicom-$$"
tmx() { tmux -u -L "$socket" -f /dev/null "$@"; }
pids=()
cleanup() {
  tmx kill-server >/dev/null 2>&1
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  rm -rf "$WORK"
}
trap cleanup EXIT
pane() { tmx capture-pane -p -t term 2>/dev/null; }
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

upload='dorvak S stdio 57600'
download='dorvak R stdio 57600 .'
for program in "$upload" "$download"; do
  grep -qF "\`$program\`" "$SOURCE_DIR/README.md" || { echo "FAIL: the README has no '$program'"; exit 1; }
done

socat pty,raw,echo=0,link="$WORK/line" pty,raw,echo=0,link="$WORK/far" 2>/dev/null &
pids+=($!)
for _ in $(seq 50); do [ -e "$WORK/line" ] && [ -e "$WORK/far" ] && break; sleep 0.1; done
mkdir -p "$WORK/here" "$WORK/there" "$WORK/bin"
ln -s "$BIN" "$WORK/bin/dorvak"
make_file "$WORK/here/UP.BIN" random 20000
make_file "$WORK/there/down.bin" random 20000

# As the README says: Name Y for the upload, N for the download, IO-Red. Y for both; the
# automatic download starts the second protocol (B); the name is asked for in a plain prompt
# rather than minicom's file browser.
{
  echo "pu fselw            No"
  echo "pu zauto            B"
  echo "pu pname1           YUNYNdorvak-up"
  echo "pu pprog1           $upload"
  echo "pu pname2           NDNYNdorvak-down"
  echo "pu pprog2           $download"
  for n in 3 4 5 6 7 8 9; do echo "pu pname$n"; echo "pu pprog$n"; done
} > "$WORK/.minirc.dorvak"
cat > "$WORK/term.sh" <<EOF
cd "$WORK/here"
export HOME="$WORK" PATH="$WORK/bin:\$PATH" TERM=xterm
minicom -o -D "$WORK/line" dorvak
sleep 30
EOF
tmx new-session -d -s term -x 80 -y 25 "bash $WORK/term.sh"
wait_for "Press CTRL-A Z for help" || exit 1

( cd "$WORK/there" && exec rz -b -y < "$WORK/far" > "$WORK/far" 2>/dev/null ) &
pids+=($!)
tmx send-keys -t term C-a s
wait_for "dorvak-up" && tmx send-keys -t term Enter
wait_for "Please enter file names" && tmx send-keys -t term "UP.BIN" Enter
wait_for "Sent: UP.BIN 20000 bytes" 60
wait_for "press any key to continue" 10 && tmx send-keys -t term Enter
cmp -s "$WORK/here/UP.BIN" "$WORK/there/up.bin" || fail "sending through minicom: the file differs"

# The sender after the menu: started first, it would have the automatic download answer it.
tmx send-keys -t term C-a r
wait_for "dorvak-down" && tmx send-keys -t term Enter
( cd "$WORK/there" && exec sz -b down.bin < "$WORK/far" > "$WORK/far" 2>/dev/null ) &
pids+=($!)
wait_for "Received: DOWN.BIN 20000 bytes" 60
cmp -s "$WORK/there/down.bin" "$WORK/here/DOWN.BIN" || fail "receiving through minicom: the file differs"
wait_for "press any key to continue" 10 && tmx send-keys -t term Enter

# No keys this time: sz starts and minicom's automatic download must run Dorvak.
make_file "$WORK/there/auto.bin" random 20000
( cd "$WORK/there" && exec sz -b auto.bin < "$WORK/far" > "$WORK/far" 2>/dev/null ) &
pids+=($!)
wait_for "Received: AUTO.BIN 20000 bytes" 60
cmp -s "$WORK/there/auto.bin" "$WORK/here/AUTO.BIN" || fail "automatic download: the file differs"
finish
