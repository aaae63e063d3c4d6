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
finish
