#!/usr/bin/env bash
# A receive that ends early, at either end. A sender that sends its cancel and goes away
# (an exec: line that ends right after it): the cancel is read and reported as one, and
# every whole subpacket before it is kept. Dorvak interrupted with SIGINT while sz sends on
# a pseudo-terminal that obeys XON/XOFF, as sz sets its terminal up: sz must not be left
# stopped by an XOFF of ours, and ends soon after Dorvak does.
source "$(dirname "$0")/common.bash"
command -v socat >/dev/null || { echo "socat is not installed"; exit 1; }
LINESIM=${DORVAK_BINARY_DIR:-build}/linesim
[ -x "$LINESIM" ] || { echo "no line simulator at $LINESIM"; exit 1; }
TAPDECODE=${DORVAK_BINARY_DIR:-build}/tapdecode
[ -x "$TAPDECODE" ] || { echo "no tap decoder at $TAPDECODE"; exit 1; }
trap 'for p in $(jobs -p); do kill "$p" 2>/dev/null; done; rm -rf "$WORK"' EXIT

mkdir -p "$WORK/src"
make_file "$WORK/src/mid.txt" text 100000

# The sender's stream cut after CUT characters, then a cancel (ten CAN, ten backspaces)
# and the end of the line, all in the pipe at once: the host reads the end while a few KiB
# before it still wait for their time on the line.
CUT=12000
cancel=$(printf '\\030%.0s' $(seq 10))$(printf '\\010%.0s' $(seq 10))
mkdir -p "$WORK/cancel"
DORVAK_COM1="exec:cd '$WORK/src' && { sz -q mid.txt | dd bs=1 count=$CUT status=none; printf '$cancel'; }" \
  timeout 60 "$BIN" R 1 57600 "$WORK/cancel" </dev/null >"$WORK/cancel.log" 2>&1
rc=$?
[ "$rc" -eq 1 ] || fail "cancel then end: exit status $rc, not 1"
closing=$(tail -1 "$WORK/cancel.log")
case "$closing" in
  *"cancelled by other side"*) ;;
  *) fail "cancel then end: the closing line does not say cancelled: $closing" ;;
esac
kept=$(stat -c %s "$WORK/cancel/MID.TXT" 2>/dev/null || echo 0)
cmp -s -n "$kept" "$WORK/cancel/MID.TXT" "$WORK/src/mid.txt" ||
  fail "cancel then end: what was kept is not the start of the file"
# Whole 1 KiB subpackets of plain text, each a few bytes longer on the line: all but the
# one the cancel cut short, and the frames before the data.
[ $((kept % 1024)) -eq 0 ] && [ "$kept" -ge $((CUT - 2048)) ] ||
  fail "cancel then end: $kept bytes kept of the $CUT the sender sent before its cancel"
grep -q "$kept of 100000 bytes kept" <<<"$closing" ||
  fail "cancel then end: the closing line does not count the $kept bytes kept: $closing"

# SIGINT in mid-file, sz on a pseudo-terminal (its own, through socat) behind the paced
# line. The cable ends once sz has ended; an sz held by an XOFF never does.
dir="$WORK/interrupt"
mkdir -p "$dir/in"
"$LINESIM" --bps 57600 --timeout 90 \
  "exec:cd '$WORK/src' && exec socat - EXEC:'sz -q mid.txt',pty,raw,echo=0" "pty:$dir/line" \
  2>"$dir/linesim.err" &
cable=$!
for _ in $(seq 300); do [ -e "$dir/line" ] && break; sleep 0.01; done
DORVAK_TAP="$dir/tap" DORVAK_COM1="$dir/line" timeout 60 "$BIN" R 1 57600 "$dir/in" \
  </dev/null >"$dir/log" 2>&1 &
dorvak=$!
for _ in $(seq 300); do
  size=$(stat -c %s "$dir/in/MID.TXT" 2>/dev/null || echo 0)
  [ "$size" -ge 4096 ] && break
  sleep 0.05
done
[ "$size" -ge 4096 ] || fail "interrupt: the transfer never got going"
pkill -INT -P "$dorvak" -x dorvak || kill -INT "$dorvak"
wait "$dorvak"
rc=$?
[ "$rc" -eq 255 ] || fail "interrupt: exit status $rc, not 255"
ended_at=$(date +%s%N)
# Not a timing check: a bound far above the second or two it takes, against an sz that
# waits for an XON for ever.
for _ in $(seq 150); do kill -0 "$cable" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$cable" 2>/dev/null; then
  fail "interrupt: sz still running $((($(date +%s%N) - ended_at) / 1000000000)) s after Dorvak ended"
  kill "$cable"
fi
wait "$cable" 2>/dev/null
"$TAPDECODE" -v "$dir/tap" >"$dir/frames" 2>&1
grep -q "TX   XOFF" "$dir/frames" || fail "interrupt: Dorvak never throttled sz (the case was not met)"
! grep -q "never lifted" "$dir/frames" || fail "interrupt: an XOFF of Dorvak's was never lifted"
if [ "$FAILURES" -ne 0 ]; then
  for f in "$WORK/cancel.log" "$dir/log" "$dir/linesim.err"; do echo "--- $f"; tail -3 "$f"; done
  tail -12 "$dir/frames"
fi
finish
