#!/usr/bin/env bash
# The usual mistakes are caught where they are made, before any line is touched: each case
# runs the real program against a line that would never answer, and must end at once (well
# inside the wait for a peer) with its exit status and a message naming what was wrong, on
# standard error as well when the output is not a terminal.
source "$(dirname "$0")/common.bash"
cd "$WORK"
echo hello > hi.txt
mkdir in
touch not-a-dir
# Not writable for anyone, root included.
if [ "$(id -u)" = 0 ]; then unwritable=/proc/1; else mkdir ro && chmod 555 ro && unwritable=ro; fi

# check NAME STATUS TEXT ARGS...: status, the text on stdout and on stderr, and quickly.
check() {
  local name=$1 status=$2 text=$3
  shift 3
  local start=$SECONDS
  DORVAK_COM1='exec:sleep 60' timeout 30 "$BIN" "$@" > out.txt 2> err.txt
  local got=$? took=$((SECONDS - start))
  [ "$got" -eq "$status" ] || fail "$name: exit status $got, not $status"
  grep -qF -- "$text" out.txt || fail "$name: the log does not say '$text': $(tail -2 out.txt)"
  grep -qF -- "$text" err.txt || fail "$name: standard error does not say '$text': $(cat err.txt)"
  # A peer is waited for 10 s; a mistake must be said well before.
  [ "$took" -le 5 ] || fail "$name: took $took s"
}

check "non-number speed" 106 'The speed "115k" is not a number' S 1 115k hi.txt
check "non-number port" 106 'The port "one" is not a number' R one 57600 in
check "missing receive directory" 1 "the directory $WORK/nowhere does not exist" R 1 57600 "$WORK/nowhere"
check "receive directory is a file" 1 "not-a-dir is not a directory" R 1 57600 not-a-dir
check "unwritable receive directory" 1 "the directory $unwritable cannot be written" R 1 57600 "$unwritable"
check "missing file to send" 1 "missing.txt: no such file" S 1 57600 missing.txt

# An unwritable tap is said once on standard error; the transfer itself goes on.
mkdir out
DORVAK_TAP=/nonexistent/x.tap DORVAK_COM1="exec:cd $WORK/out && exec rz" timeout 30 \
  "$BIN" S 1 57600 hi.txt > out.txt 2> err.txt
status=$?
[ "$status" -eq 0 ] || fail "unwritable tap: exit status $status"
[ "$(grep -c 'DORVAK_TAP: cannot write /nonexistent/x.tap' err.txt)" -eq 1 ] ||
  fail "unwritable tap: not said once on standard error: $(cat err.txt)"
cmp -s hi.txt out/hi.txt || fail "unwritable tap: the file did not arrive"

# rfc2217: to a port whose carrier the server reports off (ser2net on a port with no modem
# lines): said on standard error, with the option that ignores it.
if command -v python3 > /dev/null; then
  cat > nodcd.py <<'PY'
import socket
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 0))
s.listen(1)
print(s.getsockname()[1], flush=True)
c, _ = s.accept()
# DO COM-PORT-OPTION, then NOTIFY-MODEMSTATE with DCD off.
c.sendall(bytes([255, 253, 44, 255, 250, 44, 107, 0, 255, 240]))
c.settimeout(20)
try:
    while c.recv(4096):
        pass
except OSError:
    pass
PY
  python3 nodcd.py > port.txt &
  server=$!
  for _ in $(seq 50); do [ -s port.txt ] && break; sleep 0.1; done
  DORVAK_COM1="rfc2217:127.0.0.1:$(head -1 port.txt)" timeout 30 "$BIN" S 1 57600 hi.txt \
    > out.txt 2> err.txt
  status=$?
  kill "$server" 2> /dev/null
  [ "$status" -eq 1 ] || fail "remote port without carrier: exit status $status"
  grep -q "the remote port reports no carrier.*add ,clocal" err.txt ||
    fail "remote port without carrier: not said on standard error: $(cat err.txt)"
fi
finish
