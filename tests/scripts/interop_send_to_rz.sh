#!/usr/bin/env bash
# Dorvak sends to lrzsz's rz through an exec: line at 57600 bit/s; each file must arrive
# identical and the session must end with the ZFIN exchange (exit status 0).
source "$(dirname "$0")/common.bash"

for item in empty:random:0 one:random:1 k1023:random:1023 k1024:random:1024 \
            k1025:random:1025 big:random:102400 allbytes:bytes:10240; do
  IFS=: read -r name kind size <<<"$item"
  dir="$WORK/$name"
  mkdir -p "$dir/in"
  file="$dir/${name^^}.BIN"
  make_file "$file" "$kind" "$size"
  DORVAK_TAP="$dir/tap" DORVAK_COM1="exec:cd '$dir/in' && exec rz -b -q -y" \
    timeout 120 "$BIN" S 1 57600 "$file" </dev/null >"$dir/log" 2>&1
  rc=$?
  [ "$rc" -eq 0 ] || fail "$name: exit status $rc"
  cmp -s "$file" "$dir/in/${name}.bin" || fail "$name: received file differs or is missing"
  # The session closes with the ZFIN exchange: the last bytes sent are "OO".
  last=$(awk '$3 == "TX" { for (i = 4; i <= NF; i++) b = b " " $i } END { print substr(b, length(b) - 4) }' "$dir/tap")
  [ "$last" = "4f 4f" ] || fail "$name: the session did not end with ZFIN and OO (last: $last)"
done

# Several names in one run, a pattern among them: one session, every file identical, one
# ZFIN at the end, and each file in the closing line.
dir="$WORK/batch"
mkdir -p "$dir/in"
make_file "$dir/EMPTY.BIN" random 0
make_file "$dir/ONE.BIN" random 1
make_file "$dir/p1.dat" random 1024
make_file "$dir/p2.dat" random 30000
DORVAK_TAP="$dir/tap" DORVAK_COM1="exec:cd '$dir/in' && exec rz -b -q -y" \
  timeout 120 "$BIN" S 1 57600 "$dir/EMPTY.BIN" "$dir/ONE.BIN" "$dir/p*.dat" </dev/null >"$dir/log" 2>&1
rc=$?
[ "$rc" -eq 0 ] || fail "batch: exit status $rc"
for name in EMPTY.BIN ONE.BIN p1.dat p2.dat; do
  cmp -s "$dir/$name" "$dir/in/${name,,}" || fail "batch: $name differs or is missing"
  grep -q "Sent: .*${name}" "$dir/log" || fail "batch: the closing line does not name $name"
done
last=$(awk '$3 == "TX" { for (i = 4; i <= NF; i++) b = b " " $i } END { print substr(b, length(b) - 4) }' "$dir/tap")
[ "$last" = "4f 4f" ] || fail "batch: the session did not end with ZFIN and OO (last: $last)"
wakes=$("$(dirname "$BIN")/tapdecode" "$dir/tap" | grep -c 'TX   ZRQINIT')
[ "$wakes" -eq 1 ] || fail "batch: $wakes handshakes, not one"

finish
