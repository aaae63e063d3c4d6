#!/usr/bin/env bash
# Two Dorvaks over a pair of pseudo-terminals (a virtual null-modem cable).
source "$(dirname "$0")/common.bash"
command -v socat >/dev/null || { echo "socat is not installed"; exit 1; }

socat pty,raw,echo=0,link="$WORK/a" pty,raw,echo=0,link="$WORK/b" 2>/dev/null &
cable=$!
trap 'kill $cable 2>/dev/null; rm -rf "$WORK"' EXIT
for _ in $(seq 50); do [ -e "$WORK/b" ] && break; sleep 0.1; done

mkdir -p "$WORK/in"
make_file "$WORK/PAYLOAD.BIN" random 30000
DORVAK_COM2="$WORK/b" timeout 120 "$BIN" R 2 57600 "$WORK/in" </dev/null >"$WORK/r.log" 2>&1 &
receiver=$!
sleep 0.3
DORVAK_COM1="$WORK/a" timeout 120 "$BIN" S 1 57600 "$WORK/PAYLOAD.BIN" </dev/null >"$WORK/s.log" 2>&1
rc=$?
wait $receiver
rrc=$?
[ "$rc" -eq 0 ] || fail "sender exit status $rc"
[ "$rrc" -eq 0 ] || fail "receiver exit status $rrc"
cmp -s "$WORK/PAYLOAD.BIN" "$WORK/in/PAYLOAD.BIN" || fail "received file differs or is missing"
if [ "$FAILURES" -ne 0 ]; then
  echo "--- sender log"; tail -20 "$WORK/s.log"; echo "--- receiver log"; tail -20 "$WORK/r.log"
fi

# The lines named where the port goes, at 115200 (no clock= to know), and a batch with a
# dot file named on its own.
mkdir -p "$WORK/in2"
make_file "$WORK/ONE.BIN" random 20000
make_file "$WORK/.dotfile" text 300
timeout 120 "$BIN" R "$WORK/b" 115200 "$WORK/in2" </dev/null >"$WORK/r2.log" 2>&1 &
receiver=$!
sleep 0.3
timeout 120 "$BIN" S "$WORK/a" 115200 "$WORK/ONE.BIN" "$WORK/.dotfile" </dev/null >"$WORK/s2.log" 2>&1
rc=$?
wait $receiver
rrc=$?
[ "$rc" -eq 0 ] || fail "line on the command line: sender exit status $rc"
[ "$rrc" -eq 0 ] || fail "line on the command line: receiver exit status $rrc"
cmp -s "$WORK/ONE.BIN" "$WORK/in2/ONE.BIN" || fail "line on the command line: ONE.BIN differs or is missing"
cmp -s "$WORK/.dotfile" "$WORK/in2/.DOTFILE" || fail "line on the command line: .dotfile differs or is missing"
grep -aq 'at 115200 bit/s' "$WORK/s2.log" || fail "line on the command line: the log does not say 115200 bit/s"
if [ "$FAILURES" -ne 0 ]; then
  echo "--- sender log"; tail -5 "$WORK/s2.log"; echo "--- receiver log"; tail -5 "$WORK/r2.log"
fi
finish
