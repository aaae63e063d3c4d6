#!/usr/bin/env bash
# lrzsz's sz sends to Dorvak through an exec: line at 57600 bit/s: several files in one
# session (CRC-32 and, with -o, CRC-16), 8 KiB subpackets (sz -8), a resumed partial file,
# an existing complete file skipped and left untouched, a name with directories, names that
# collide or are patterns, a receive directory too long, and a umask of 0222.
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

# No file is lost while the run says it did its job. Names that become one name, and a
# name that is a pattern, are skipped with a message; the rest of the batch arrives and
# the run exits 1.
make_file "$WORK/src/notes.txt" text 900
make_file "$WORK/src/NOTES.TXT" random 1200
make_file "$WORK/src/what?.txt" text 300
out="$WORK/collide"
mkdir -p "$out"
receive "$WORK/collide.log" "$out" notes.txt NOTES.TXT && fail "collision: exit status 0"
cmp -s "$WORK/src/notes.txt" "$out/NOTES.TXT" || fail "collision: first file not kept"
grep -q "Name already used" "$WORK/collide.log" || fail "collision: no message"
out="$WORK/pattern"
mkdir -p "$out"
receive "$WORK/pattern.log" "$out" alpha.txt "'what?.txt'" gamma.bin &&
  fail "pattern: exit status 0"
cmp -s "$WORK/src/alpha.txt" "$out/ALPHA.TXT" || fail "pattern: file before it missing"
cmp -s "$WORK/src/gamma.bin" "$out/GAMMA.BIN" || fail "pattern: file after it missing"
grep -q "Name refused" "$WORK/pattern.log" || fail "pattern: no message"

# A receive directory too long to name is refused before anything is received; cut, it
# would have named its parent (the first 255 characters end exactly at a slash).
base="$WORK/long"
parent="$base/$(printf 'p%.0s' $(seq $((254 - ${#base} - 1))))"
out="$parent/$(printf 'q%.0s' $(seq 40))"
mkdir -p "$out"
[ "${#parent}" -eq 254 ] || fail "long directory: test path built wrong (${#parent})"
receive "$WORK/long.log" "$out" alpha.txt && fail "long directory: exit status 0"
[ -z "$(find "$base" -type f)" ] || fail "long directory: a file was written: $(find "$base" -type f)"
grep -q "Receive path too long" "$WORK/long.log" || fail "long directory: no message"

# Under a umask that leaves new files read-only, a file this run created is still written.
out="$WORK/umask"
mkdir -p "$out"
(umask 0222 && receive "$WORK/umask.log" "$out" alpha.txt) || fail "umask 0222: exit status $?"
cmp -s "$WORK/src/alpha.txt" "$out/ALPHA.TXT" || fail "umask 0222: file missing or different"
finish
