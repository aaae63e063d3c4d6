#!/usr/bin/env bash
# lrzsz's sz sends to Dorvak through an exec: line at 57600 bit/s: several files in one
# session (CRC-32 and, with -o, CRC-16), 8 KiB subpackets (sz -8), a resumed partial file,
# an existing complete file skipped and left untouched, and a name with directories.
source "$(dirname "$0")/common.bash"

receive() {  # receive LOG OUTDIR SZ-ARGS...
  local log=$1 out=$2
  shift 2
  DORVAK_COM1="exec:cd '$WORK/src' && exec sz -q $*" \
    timeout 120 "$BIN" R 1 57600 "$out" </dev/null >"$log" 2>&1
}

mkdir -p "$WORK/src/sub/dir"
make_file "$WORK/src/alpha.txt" text 5000
make_file "$WORK/src/beta.bin" random 40000
make_file "$WORK/src/gamma.bin" bytes 3000
make_file "$WORK/src/sub/dir/deep.txt" text 700

for crc in 32 16; do
  out="$WORK/out$crc"
  mkdir -p "$out"
  opt=""
  [ "$crc" = 16 ] && opt="-o"
  receive "$WORK/several$crc.log" "$out" $opt alpha.txt beta.bin gamma.bin
  rc=$?
  [ "$rc" -eq 0 ] || fail "several files, CRC-$crc: exit status $rc"
  for f in alpha.txt beta.bin gamma.bin; do
    cmp -s "$WORK/src/$f" "$out/${f^^}" || fail "several files, CRC-$crc: $f differs"
  done
done

# Senders that grow their subpackets to 8 KiB (sz -8) are taken at that length, in both
# CRC forms (the CRC-16 one with its guard against joined subpackets).
make_file "$WORK/src/eight.bin" random 60000
for crc in 32 16; do
  out="$WORK/eight$crc"
  mkdir -p "$out"
  opt="-8"
  [ "$crc" = 16 ] && opt="-8 -o"
  receive "$WORK/eight$crc.log" "$out" $opt eight.bin || fail "sz -8, CRC-$crc: exit status $?"
  cmp -s "$WORK/src/eight.bin" "$out/EIGHT.BIN" || fail "sz -8, CRC-$crc: file differs"
  ! grep -q "Long packet" "$WORK/eight$crc.log" || fail "sz -8, CRC-$crc: subpackets refused as too long"
done

# A partial file is continued from where it stopped.
out="$WORK/resume"
mkdir -p "$out"
head -c 17000 "$WORK/src/beta.bin" > "$out/BETA.BIN"
receive "$WORK/resume.log" "$out" -r beta.bin || fail "resume: exit status $?"
cmp -s "$WORK/src/beta.bin" "$out/BETA.BIN" || fail "resume: file differs"

# An existing complete file is skipped and left as it was.
out="$WORK/skip"
mkdir -p "$out"
make_file "$out/ALPHA.TXT" random 5000
touch -d '2001-02-03 04:05:06' "$out/ALPHA.TXT"
before=$(sha1sum < "$out/ALPHA.TXT")
receive "$WORK/skip.log" "$out" alpha.txt || fail "skip: exit status $?"
[ "$(sha1sum < "$out/ALPHA.TXT")" = "$before" ] || fail "skip: existing file was changed"
[ "$(stat -c %Y "$out/ALPHA.TXT")" = "$(date -d '2001-02-03 04:05:06' +%s)" ] ||
  fail "skip: existing file's time was changed"

# A name with directories lands in the receive folder under its last part.
out="$WORK/names"
mkdir -p "$out"
receive "$WORK/names.log" "$out" -f sub/dir/deep.txt || fail "names: exit status $?"
cmp -s "$WORK/src/sub/dir/deep.txt" "$out/DEEP.TXT" || fail "names: DEEP.TXT missing or different"
[ -z "$(find "$out" -mindepth 1 -type d)" ] || fail "names: a directory was created"
finish
