#!/usr/bin/env bash
# A card with twice the PC's clock (",clock=2" in the wiring): the program asks for 57600
# and the line runs at 115200. Dorvak sends to rz and receives from sz through a
# pseudo-terminal of linesim paced at 115200; each file must arrive identical, the status
# log must show the line's real speed, and the emulated line must keep 115200's pace
# (a character every 86.8 us of emulated time, read from the tap, not from the host clock).
source "$(dirname "$0")/common.bash"
LINESIM=$(realpath -m "${DORVAK_BINARY_DIR:-build}/linesim")
[ -x "$LINESIM" ] || { echo "no linesim at $LINESIM"; exit 1; }

wait_for_link() {
  for _ in $(seq 500); do [ -e "$1" ] && return 0; sleep 0.01; done
  return 1
}

# The median spacing of the TX characters in a tap, in microseconds: over consecutive full
# tap lines (32 characters each, sent back to back).
tx_spacing_us() {
  awk '$3 == "TX" { if (prev != "" && pn == 32) printf "%.1f\n", ($1 - prev) / 32 * 1e6; prev = $1; pn = NF - 3 }' "$1" |
    sort -n | awk '{ d[NR] = $1 } END { print (NR ? d[int((NR + 1) / 2)] : 0) }'
}

check_run() {  # check_run NAME DIR RECEIVED
  local name=$1 dir=$2 got=$3
  cmp -s "$dir/F.BIN" "$got" || fail "$name: received file differs or is missing"
  grep -q "Transfer time..:.*at 115200 bit/s" "$dir/log" || fail "$name: the log does not show 115200 bit/s"
}

# Dorvak -> rz
dir="$WORK/send"
mkdir -p "$dir/in"
make_file "$dir/F.BIN" random 20000
"$LINESIM" --bps 115200 --timeout 60 "pty:$dir/a" "exec:cd '$dir/in' && exec rz -b -q -y" 2>"$dir/linesim.err" &
line=$!
wait_for_link "$dir/a" || fail "send: linesim made no pty"
DORVAK_TAP="$dir/tap" DORVAK_COM1="$dir/a,clock=2" timeout 60 "$BIN" S 1 57600 "$dir/F.BIN" </dev/null >"$dir/log" 2>&1
rc=$?
wait "$line"
[ "$rc" -eq 0 ] || fail "send: exit status $rc"
check_run send "$dir" "$dir/in/f.bin"
spacing=$(tx_spacing_us "$dir/tap")
awk -v s="$spacing" 'BEGIN { exit !(s > 86 && s < 88) }' ||
  fail "send: characters every $spacing us of emulated time, not 86.8"

# sz -> Dorvak
dir="$WORK/receive"
mkdir -p "$dir/in"
make_file "$dir/F.BIN" random 20000
mkfifo "$dir/go"
"$LINESIM" --bps 115200 --timeout 60 "exec:read go < '$dir/go'; cd '$dir' && exec sz -b -q F.BIN" "pty:$dir/b" 2>"$dir/linesim.err" &
line=$!
wait_for_link "$dir/b" || fail "receive: linesim made no pty"
DORVAK_COM1="$dir/b,clock=2" timeout 60 "$BIN" R 1 57600 "$dir/in" </dev/null >"$dir/log" 2>&1 &
receiver=$!
sleep 0.3
echo go >"$dir/go"
wait "$receiver"
rc=$?
wait "$line"
[ "$rc" -eq 0 ] || fail "receive: exit status $rc"
check_run receive "$dir" "$dir/in/F.BIN"
finish
