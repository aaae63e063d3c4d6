#!/usr/bin/env bash
# The whole program on a real terminal, as a person sees it: tmux runs dorvak with no
# arguments in an 80x25 pane; the usage screen and the prompts appear, the answers are
# typed, the status window shows during a real transfer to rz, and the closing message
# stays on the screen after the program ends.
set -u
command -v tmux >/dev/null || { echo "tmux is not installed"; exit 1; }
source "$(dirname "$0")/common.bash"
export LANG=C.UTF-8 LC_ALL=C.UTF-8
socket="dorvak-program-$$"
tmx() { tmux -u -L "$socket" -f /dev/null "$@"; }
trap 'tmx kill-server >/dev/null 2>&1; rm -rf "$WORK"' EXIT

pane() { tmx capture-pane -p -t demo 2>/dev/null; }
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

mkdir -p "$WORK/in"
make_file "$WORK/SHOWN.BIN" random 90000
cat > "$WORK/run.sh" <<EOF
cd "$WORK"
DORVAK_COM1="exec:cd '$WORK/in' && exec rz -b -q -y" "$BIN"
echo "exit=\$?" > "$WORK/status"
sleep 30
EOF
tmx new-session -d -s demo -x 80 -y 25 "bash $WORK/run.sh"
tmx set-option -t demo status off >/dev/null

wait_for "Command Line options are :"
wait_for "[ DORVAK S <port> <Baud> <Path:Filename ]"
wait_for "Use Ctrl-Break to Abort !"
wait_for "Enter (S)end or [ Cr ] to Receive .. :"
tmx send-keys -t demo "S 1" Enter
wait_for "Baudrate ................... :"
pane | grep -qF "Communication Port ( 1 - 2 ) :" || fail "the port prompt is not on the screen"
tmx send-keys -t demo "57600" Enter
wait_for "Enter file/path name ....... :"
tmx send-keys -t demo "SHOWN.BIN" Enter

# During the transfer: the double frame, the title and the fields.
wait_for "Current Byte...:"
wait_for "SHOWN.BIN" 5
screen=$(pane)
for text in "╔" "╗" "║" "Dorvak [ Zmodem ] 1.2ß" "File name .....:" "<< Press Escape to Abort >>" \
            "90000"; do
  grep -qF -- "$text" <<<"$screen" || fail "during the transfer '$text' is not shown"
done

wait_for "ZModem Dorvak Down Communication port Released ." 60
for _ in $(seq 50); do [ -e "$WORK/status" ] && break; sleep 0.1; done
grep -q "exit=0" "$WORK/status" 2>/dev/null || fail "exit status: $(cat "$WORK/status" 2>/dev/null)"
cmp -s "$WORK/SHOWN.BIN" "$WORK/in/shown.bin" || fail "the received file differs"
finish
