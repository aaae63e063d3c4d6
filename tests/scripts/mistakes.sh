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
finish
