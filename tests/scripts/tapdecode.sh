#!/usr/bin/env bash
# tapdecode on three kinds of tap: a real transfer (Dorvak sending 3000 bytes to lrzsz's rz
# through an exec: line), a hand-made tap with faults in it, and damaged or random input, which
# must never make it fail.
source "$(dirname "$0")/common.bash"
DECODE=${DORVAK_BINARY_DIR:-build}/tapdecode
[ -x "$DECODE" ] || { echo "no program at $DECODE"; exit 1; }

# expect_in_order NAME OUTPUT PATTERN...: each extended regexp matches a line that comes after
# the line the previous one matched.
expect_in_order() {
  local name=$1 out=$2 from=1 n pattern
  shift 2
  for pattern in "$@"; do
    n=$(tail -n +"$from" <<<"$out" | grep -n -m1 -E -- "$pattern" | cut -d: -f1)
    if [ -z "$n" ]; then
      fail "$name: no line matching /$pattern/ after line $((from - 1)) of:"
      echo "$out"
      return
    fi
    from=$((from + n))
  done
}

# terminal_safe NAME ARGS...: every line the decoder prints is printable ASCII, so that no byte
# from the line reaches the terminal as a control character or an escape sequence.
terminal_safe() {
  local name=$1 bad
  shift
  bad=$("$DECODE" "$@" 2>&1 | LC_ALL=C grep -acv '^[ -~]*$')
  [ "$bad" -eq 0 ] || fail "$name: $bad lines with bytes a terminal could act on"
}

# decodes_cleanly NAME ARGS...: the decoder ends with status 0 and prints its summary, in
# printable text only.
decodes_cleanly() {
  local name=$1 out rc
  shift
  out=$("$DECODE" "$@" 2>&1)
  rc=$?
  [ "$rc" -eq 0 ] || fail "$name: exit status $rc"
  grep -q '^-- summary$' <<<"$out" || fail "$name: no summary"
  terminal_safe "$name" "$@"
}

# ---- A real transfer -------------------------------------------------------------------------
real=$WORK/real
mkdir -p "$real/in"
make_file "$real/SMALL.BIN" random 3000
DORVAK_TAP="$real/tap" DORVAK_COM1="exec:cd '$real/in' && exec rz -b -q -y" \
  timeout 120 "$BIN" S 1 57600 "$real/SMALL.BIN" </dev/null >"$real/log" 2>&1 ||
  fail "real: the transfer failed"
out=$("$DECODE" "$real/tap")
T='^ +[0-9]+\.[0-9]{3}  '
expect_in_order real "$out" \
  "${T}TX +\"rz\\\\r\" wake-up$" \
  "${T}TX +ZRQINIT hex$" \
  "${T}TX +ZFILE bin32: ZCRESUM; \"small.bin\", 3000 bytes, modified [0-9-]{10} [0-9:]{8} \(0[0-7]+\); 1 subpacket ZCRCW, [0-9]{2} bytes, CRC good$" \
  "${T}RX +ZRPOS hex pos 0$" \
  "${T}TX +ZDATA bin32 pos 0: 3 subpackets ZCRCG x2, ZCRCE x1, 3000 bytes, all CRC good$" \
  "${T}TX +ZEOF bin32 pos 3000$" \
  "${T}RX +ZRINIT hex" \
  "${T}TX +ZFIN bin32" \
  "${T}RX +ZFIN hex$" \
  "${T}TX +\"OO\" over and out$" \
  '^-- summary$' \
  '^TX: [0-9]+ bytes, 5 headers, 4 subpackets \(30[0-9]{2} data bytes\), 0 CRC errors$' \
  '^RX: [0-9]+ bytes, [0-9]+ headers, 0 subpackets \(0 data bytes\), 0 CRC errors$'
# rz announces itself with ZRINIT as it starts, and again in answer to ZRQINIT: before or after
# the ZRQINIT, but always before the offer.
expect_in_order "real, ZRINIT" "$out" \
  "${T}RX +ZRINIT hex: CANFDX\|CANOVIO\|CANFC32 \(0x23\), buffer 0 \(streaming\)$" \
  "${T}TX +ZFILE bin32"
grep -E "${T}.. !" <<<"$out" && fail "real: a clean transfer shows a fault"

# -v puts every subpacket on a line of its own, with its place in the file.
out=$("$DECODE" -v <"$real/tap")
expect_in_order "real -v" "$out" \
  "${T}TX +ZFILE bin32: ZCRESUM$" \
  "${T}TX +  ZFILE subpacket: \"small.bin\", 3000 bytes, .*; [0-9]{2} bytes ZCRCW, CRC good$" \
  "${T}TX +ZDATA bin32 pos 0$" \
  "${T}TX +  ZDATA subpacket at 0: 1024 bytes ZCRCG, CRC good$" \
  "${T}TX +  ZDATA subpacket at 1024: 1024 bytes ZCRCG, CRC good$" \
  "${T}TX +  ZDATA subpacket at 2048: 952 bytes ZCRCE, CRC good$" \
  "${T}TX +ZEOF bin32 pos 3000$"

# The same bytes cut into one line each decode to the same frames.
awk '/^#/ { print; next } { for (i = 4; i <= NF; i++) print $1, $2, $3, $i }' "$real/tap" \
  >"$real/bytewise"
[ "$("$DECODE" "$real/tap")" = "$("$DECODE" "$real/bytewise")" ] ||
  fail "real: one byte a line decodes differently"

# ---- A hand-made tap with faults -----------------------------------------------------------
# Line 2: ZDATA at 0, "abc" ended ZCRCW, CRC-16 good. Line 3: the same with "abd": CRC bad.
# Line 4: ZDATA at 0 as a CRC-32 header, "abc" with its good CRC-32. Line 5: a hex ZRPOS whose
# last CRC digit is wrong. Line 6, after a silence: eight CANs and ten backspaces. Line 7 is no
# tap line. Line 8: a subpacket cut by a CAN run. Line 9: a hex header cut by the end of the tap.
cat >"$WORK/hand.tap" <<'EOF'
# hand-made tap
1.000000 COM1 TX 2a 18 41 0a 00 00 00 00 46 ae 61 62 63 18 6b 59 d9 11
1.100000 COM1 TX 2a 18 41 0a 00 00 00 00 46 ae 61 62 64 18 6b 59 d9 11
1.200000 COM1 TX 2a 18 43 0a 00 00 00 00 bc ef 92 8c 61 62 63 18 6b 80 d0 3d 7d 11
1.300000 COM1 RX 2a 2a 18 42 30 39 30 30 30 30 30 30 30 30 61 38 37 64 0d 8a 11
4.000000 COM1 RX 18 18 18 18 18 18 18 18 08 08 08 08 08 08 08 08 08 08
this line is no tap line
4.500000 COM1 TX 2a 18 41 0a 00 00 00 00 46 ae 61 62 18 18 18 18 18 18 18 18
4.600000 COM1 TX 2a 2a 18 42 30 38 30
EOF
out=$("$DECODE" "$WORK/hand.tap")
expect_in_order hand "$out" \
  "^ +1\.000  TX   ZDATA bin16 pos 0: 1 subpacket ZCRCW, 3 bytes, CRC good$" \
  "^ +1\.100  TX   ZDATA bin16 pos 0$" \
  "^ +1\.100  TX !   ZDATA subpacket at 0: 3 bytes ZCRCW, CRC BAD$" \
  "^ +1\.200  TX   ZDATA bin32 pos 0: 1 subpacket ZCRCW, 3 bytes, CRC good$" \
  "^ +1\.300  RX ! ZRPOS hex pos 0, header CRC BAD$" \
  "^ +1\.300       \.\.\. 2\.7 s silence$" \
  "^ +4\.000  RX   CAN x8 \(cancel\)$" \
  "^ +4\.000  RX   BS x10 " \
  "^ +4\.500  TX   ZDATA bin16 pos 0$" \
  "^ +4\.500  TX ! ZDATA subpacket at 0 after 2 bytes cut by a CAN run$" \
  "^ +4\.500  TX   CAN x8 \(cancel\)$" \
  "^ +4\.600  TX ! hex header incomplete" \
  '^TX: 85 bytes, 4 headers, 3 subpackets \(9 data bytes\), 1 CRC error, 2 broken frames, 1 CAN run$' \
  '^RX: 39 bytes, 1 header, 0 subpackets \(0 data bytes\), 1 CRC error, 1 CAN run$' \
  '^skipped 1 unreadable line \(the first is line 7\)$'

# --from and --to show the lines of that part of the tap, both ends in it; the summary still
# counts all of it.
out=$("$DECODE" --from 1.1 --to 1.3 "$WORK/hand.tap")
expect_in_order "hand, part" "$out" \
  '^# the lines from 1\.100 s to 1\.300 s; the summary counts the whole tap$' \
  "^ +1\.100  TX   ZDATA bin16 pos 0$" \
  "^ +1\.300  RX ! ZRPOS hex pos 0, header CRC BAD$" \
  '^TX: 85 bytes, 4 headers, 3 subpackets \(9 data bytes\), 1 CRC error, 2 broken frames, 1 CAN run$'
[ "$(grep -cE '^ +[0-9]+\.[0-9]{3}  ' <<<"$out")" -eq 5 ] ||
  fail "hand, part: not the 5 lines from 1.1 to 1.3 s"
grep -qE '^ +(1\.000|4\.[0-9]+)  ' <<<"$out" && fail "hand, part: a line outside it"

# A file offer's information stays on the offer's line even when the receiver spoke between the
# header and the subpacket (a CRC-32 offer of "t.b", 3 bytes, dated 10 s after 1970).
cat >"$WORK/offer.tap" <<'EOF'
0.277000 COM1 TX 2a 18 43 04 00 00 00 03 67 00 ab aa
0.277100 COM1 RX 2a 2a 18 42 30 31 30 30 30 30 30 30 32 33 62 65 35 30 0d 8a 11
0.778000 COM1 TX 74 2e 62 00 33 20 30 31 32 00 00 18 6b 1b 7f e7 81
EOF
expect_in_order offer "$("$DECODE" "$WORK/offer.tap")" \
  '^ +0\.277  TX   ZFILE bin32: ZCRESUM; "t\.b", 3 bytes, modified 1970-01-01 00:00:10 \(012\); 1 subpacket ZCRCW, 11 bytes, CRC good$' \
  '^ +0\.277  RX   ZRINIT hex: CANFDX\|CANOVIO\|CANFC32 \(0x23\), buffer 0 \(streaming\)$' \
  '^TX: 29 bytes, 1 header, 1 subpacket \(11 data bytes\), 0 CRC errors$'

# Events are shown in the order in which they began, whenever they end: a hold's note at its
# XOFF, before the header that began during it; a hex header broken across two lines before the
# other direction's header that ended first; stray bytes from their first one (a ZPAD among them
# came to nothing); an XOFF never lifted at its place, before the CAN run after it.
cat >"$WORK/order.tap" <<'EOF'
1.000000 COM1 TX 13
1.100000 COM1 TX 2a 2a 18 42 30 39 30 30
1.200000 COM1 RX 2a 2a 18 42 30 33 30 30 30 30 30 30 30 30 65 65 64 32 0d 8a 11 41
1.300000 COM1 TX 30 30 30 30 30 30 61 38 37 63 0d 8a
1.400000 COM1 RX 42 2a
3.000000 COM1 TX 11
3.100000 COM1 RX 43 13 18 18
3.200000 COM1 TX 2a 2a 18 42 30 39 30 30 30 30 30 30 30 30 61 38 37 63 0d 8a
EOF
out=$("$DECODE" "$WORK/order.tap")
expect_in_order order "$out" \
  '^ +1\.000  TX   XOFF held 2\.0 s$' \
  '^ +1\.100  TX   ZRPOS hex pos 0$' \
  '^ +1\.200  RX   ZACK hex pos 0$' \
  '^ +1\.200  RX   garbage 4 bytes: "AB\*C"$' \
  '^ +1\.400       \.\.\. 1\.6 s silence$' \
  '^ +3\.100  RX ! XOFF never lifted before the tap ends$' \
  '^ +3\.100  RX   CAN x2$' \
  '^ +3\.200  TX   ZRPOS hex pos 0$'
[ "$(grep -c '^ *[0-9]' <<<"$out")" -eq 8 ] || fail "order: not 8 event lines"
expect_in_order "order -v" "$("$DECODE" -v "$WORK/order.tap")" \
  '^ +1\.000  TX   XOFF$' \
  '^ +1\.100  TX   ZRPOS hex pos 0$' \
  '^ +1\.200  RX   ZACK hex pos 0$' \
  '^ +3\.000  TX   XON \(after 2\.000 s\)$' \
  '^ +3\.100  RX   XOFF$' \
  '^ +3\.100  RX ! XOFF never lifted before the tap ends$' \
  '^ +3\.100  RX   CAN x2$'

# A file offer whose length, date and further fields carry terminal escapes (set the window
# title, clear the screen; 9b is a one-byte CSI), and whose name holds ESC and DEL: each field
# is shown quoted with those bytes as \xNN, and nothing a terminal could act on gets out.
python3 - >"$WORK/escapes.tap" <<'EOF'
import binascii
def crc(b): return binascii.crc_hqx(b, 0).to_bytes(2, "big")
def esc(data):
    out = bytearray()
    for x in data:
        out += bytes([0x18, x ^ 0x40]) if x in (0x18, 0x10, 0x90, 0x11, 0x91, 0x13, 0x93) else bytes([x])
    return bytes(out)
attack = b"\x1b]0;TITLE\x07\x1b[2J"
header = bytes([4, 0, 0, 0, 0])
info = b"a\x1bb\x7f.txt\x00" + attack + b" " + attack + b" 0 " + attack + b"\x9b2J\x00"
line = b"*\x18A" + esc(header + crc(header)) + esc(info) + b"\x18k" + esc(crc(info + b"k"))
print("1.000000 COM1 TX " + " ".join("%02x" % x for x in line))
EOF
E='\\x1b\]0;TITLE\\x07\\x1b\[2J'
for opt in "" -v; do
  expect_in_order "escapes $opt" "$("$DECODE" $opt "$WORK/escapes.tap")" \
    "TX +(ZFILE bin16: no options; |  ZFILE subpacket: )\"a\\\\x1bb\\\\x7f\\.txt\", length field \"$E\", date field \"$E\", more fields \"0 $E\\\\x9b2J\"; "
  terminal_safe "escapes $opt" $opt "$WORK/escapes.tap"
done

# A subpacket cut short by a sender that dropped its queued bytes and ended the frame with an
# empty ZCRCE is named as such, and an XOFF that is never lifted is a fault.
cat >"$WORK/cut.tap" <<'EOF'
1.000000 COM1 TX 2a 18 41 0a 00 00 00 00 46 ae 61 62 63 18 68 ed ae
1.100000 COM1 RX 13
EOF
expect_in_order cut "$("$DECODE" "$WORK/cut.tap")" \
  "TX !   ZDATA subpacket at 0: 3 bytes ZCRCE, CRC BAD \(cut short" \
  "RX ! XOFF never lifted" \
  '^TX: 17 bytes, 1 header, 1 subpacket \(3 data bytes\), 0 CRC errors, 1 cut short by the sender$'
# The sender may cut a subpacket in its CRC: the empty ZCRCE and its CRC follow two bytes of the
# CRC of "abc" ZCRCG (79 9b). That is no CRC error, no broken frame and no stray bytes; a frame
# end in a CRC that no empty subpacket's CRC follows still breaks the subpacket, and the bytes
# after it are read as they came.
cat >"$WORK/cut-crc.tap" <<'EOF'
1.000000 COM1 TX 2a 18 41 0a 00 00 00 00 46 ae 61 62 63 18 69 79 18 68 ed
1.100000 COM1 RX 2a 2a 18 42 30 39 30 30 30 30 30 30 30 30 61 38 37 63 0d 8a 11
1.200000 COM1 TX ae
2.000000 COM1 TX 2a 18 41 0a 00 00 00 00 46 ae 61 62 63 18 69 79 18 68 ed
2.100000 COM1 RX 2a 2a 18 42 30 39 30 30 30 30 30 30 30 30 61 38 37 63 0d 8a 11
2.200000 COM1 TX 41 42
EOF
expect_in_order "cut in the CRC" "$("$DECODE" "$WORK/cut-crc.tap")" \
  '^ +1\.000  TX ! ZDATA subpacket at 0 after 3 bytes cut short in its CRC: an empty ZCRCE ' \
  '^ +1\.100  RX   ZRPOS hex pos 0$' \
  '^ +2\.000  TX ! ZDATA subpacket at 0 in its CRC broken by a frame end ZCRCE$' \
  '^ +2\.000  TX   garbage 3 bytes: ed "AB"$' \
  '^ +2\.100  RX   ZRPOS hex pos 0$' \
  '^TX: [0-9]+ bytes, 2 headers, 0 subpackets \(0 data bytes\), 0 CRC errors, 1 cut short by the sender, 1 broken frame, 3 stray bytes$'

# ---- Damaged and random input --------------------------------------------------------------
decodes_cleanly empty /dev/null
head -c 65536 /dev/urandom >"$WORK/random.bin"
decodes_cleanly "random bytes" "$WORK/random.bin"
# Tap lines put together from pieces of frames (whole good headers, frame starts, frame ends,
# hex digits, CAN runs, flow control) and random bytes, so that headers and subpackets are begun
# and broken off in every way, on two ports, with times that sometimes jump back.
for seed in 1 2 3 4 5 6 7 8; do
  awk -v seed="$seed" 'BEGIN {
    srand(seed)
    n = split("2a 18 41 0a 00 00 00 00 46 ae|2a 18 43 0a 00 00 00 00 bc ef 92 8c|" \
              "2a 2a 18 42 30 39 30 30 30 30 30 30 30 30 61 38 37 63 0d 8a 11|2a 18 41|" \
              "2a 2a 18 42|2a 18 43|2a 18 41 04 00 00 00 03|18 68|18 69|18 6a|18 6b|18 6c|" \
              "18 18 18 18 18|61 62 63 18 6b 59 d9|74 2e 62 00 33 20 30 31 32|30|61|0d 0a|" \
              "11|13|18|2a|08|4f 4f|18 ff", piece, "|")
    for (line = 0; line < 500; line++) {
      printf "%.6f COM%d %s", line * 0.01 + (rand() < 0.02 ? 2 : 0), 1 + (rand() < 0.1),
        rand() < 0.7 ? "TX" : "RX"
      for (i = int(rand() * 12); i > 0; i--)
        printf " %s", rand() < 0.7 ? piece[1 + int(rand() * n)] : sprintf("%02x", int(rand() * 256))
      printf "\n"
    }
  }' >"$WORK/mixed.tap"
  decodes_cleanly "pieces of frames, seed $seed" -v "$WORK/mixed.tap"
  decodes_cleanly "pieces of frames, seed $seed, condensed" "$WORK/mixed.tap"
done
# The real tap with bytes changed at random, and cut off at random places.
for seed in 1 2 3 4 5 6 7 8; do
  awk -v seed="$seed" 'BEGIN { srand(seed) } /^#/ { print; next }
    { for (i = 4; i <= NF; i++) if (rand() < 0.01) $i = sprintf("%02x", int(rand() * 256)); print }' \
    "$real/tap" >"$WORK/mutated.tap"
  decodes_cleanly "mutated real tap, seed $seed" "$WORK/mutated.tap"
  head -c $((RANDOM * 7 % $(wc -c <"$real/tap"))) "$real/tap" >"$WORK/cut.tap"
  decodes_cleanly "real tap cut short, seed $seed" "$WORK/cut.tap"
done
printf '1e999 COM1 TX 2a\nnan COM1 RX 2a\n1.0 COM99999999 TX 2a\n1.0 COM1 TX 2a zz 18\n1.0 COM1\n' \
  >"$WORK/bad-lines.tap"
expect_in_order "bad lines" "$("$DECODE" "$WORK/bad-lines.tap")" \
  '^skipped 4 unreadable lines \(the first is line 1\)$' \
  '^1 line cut short by a token that is no byte'

# Usage errors say so and end with status 2.
"$DECODE" -x >/dev/null 2>&1
[ $? -eq 2 ] || fail "an unknown option does not end with status 2"
"$DECODE" "$WORK/no-such-file" >/dev/null 2>&1
[ $? -eq 2 ] || fail "a missing file does not end with status 2"
finish
