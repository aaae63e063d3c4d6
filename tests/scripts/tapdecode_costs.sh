#!/usr/bin/env bash
# tapdecode --costs on linesim logs: hand-made ones with known answers (a damaged subpacket, with
# and without its damage mark; a damaged ZDATA header the receiver waited on), a real noisy
# transfer (lrzsz's sz to rz through linesim, whose damage marks must name the characters that
# arrived damaged, and whose every ZRPOS in the data phase gets a line of its own), and damaged
# or random logs, which must never make it fail.
source "$(dirname "$0")/common.bash"
DECODE=${DORVAK_BINARY_DIR:-build}/tapdecode
LINESIM=${DORVAK_BINARY_DIR:-build}/linesim
[ -x "$DECODE" ] || { echo "no program at $DECODE"; exit 1; }
[ -x "$LINESIM" ] || { echo "no line simulator at $LINESIM"; exit 1; }

# expect_lines NAME OUTPUT PATTERN...: each extended regexp matches some line of the output.
expect_lines() {
  local name=$1 out=$2 pattern
  shift 2
  for pattern in "$@"; do
    grep -qE -- "$pattern" <<<"$out" || { fail "$name: no line matching /$pattern/ in:"; echo "$out"; }
  done
}

# ---- Hand-made logs ----------------------------------------------------------------------------
# Frames of CRC-16 ZMODEM at 57600 bit/s (5760 chars/s). Data and positions are chosen so that no
# byte needs an escape: each subpacket is 104 characters, each binary header 10, the ZRPOS 21.
python3 - "$WORK" <<'EOF'
import binascii, sys
work = sys.argv[1]
def crc(b): return binascii.crc_hqx(b, 0).to_bytes(2, "big")
def plain(b):
    assert not any(x in (0x18, 0x10, 0x90, 0x11, 0x91, 0x13, 0x93) for x in b), "needs an escape"
    return b
def pos(p): return p.to_bytes(4, "little")
def header(t, p): return b"*\x18A" + plain(bytes([t]) + pos(p) + crc(bytes([t]) + pos(p)))
def sub(fill, end): d = bytes([fill]) * 100; return d + bytes([0x18, end]) + plain(crc(d + bytes([end])))
def zrpos(p):
    body = (bytes([9]) + pos(p)).hex() + crc(bytes([9]) + pos(p)).hex()
    return b"**\x18B" + body.encode() + b"\r\x8a\x11"
ZDATA, ZEOF, G, E, W = 10, 11, 0x69, 0x68, 0x6B
def line(t, way, b): return "%.6f %s %s\n" % (t, way, " ".join("%02x" % x for x in b))

# A subpacket damaged at its 41st character: sent at 1.000 up to there, the damaged one at 1.005,
# the rest at 1.010; the receiver asks at 1.012, the sender had one more subpacket out at 1.020
# (it ends the frame there) and answers at 1.030.
first = header(ZDATA, 0) + sub(0x61, G) + sub(0x62, G)
at = len(header(ZDATA, 0)) + 104 + 40                      # the damaged character, from 0
sent = bytearray(first)
got = bytearray(first); got[at] ^= 0x01
with open(work + "/damaged.log", "w") as f:
    f.write("# linesim line 57600 bit/s\n")
    f.write(line(1.000, "A>B", got[:at]))
    f.write("1.005000 A>B! flip %d %02x %02x\n" % (at + 1, sent[at], got[at]))
    f.write(line(1.005, "A>B", got[at:at + 40]))
    f.write(line(1.010, "A>B", got[at + 40:]))
    f.write(line(1.012, "B>A", zrpos(100)))
    f.write(line(1.020, "A>B", sub(0x63, E)))
    f.write(line(1.030, "A>B", header(ZDATA, 100) + sub(0x62, G) + sub(0x63, E)))
    f.write(line(1.040, "A>B", header(ZEOF, 300)))

# The first ZDATA header damaged (ZBIN flipped to "Q"): the receiver takes nothing for data and
# asks only 2.5 s later.
h = bytearray(header(ZDATA, 0)); h[2] = 0x51
with open(work + "/stall.log", "w") as f:
    f.write("# linesim line 57600 bit/s\n")
    f.write("1.000000 A>B! flip 3 41 51\n")
    f.write(line(1.000, "A>B", bytes(h) + sub(0x61, W)))
    f.write(line(3.500, "B>A", zrpos(0)))
    f.write(line(3.520, "A>B", header(ZDATA, 0) + sub(0x61, E)))
    f.write(line(3.600, "A>B", header(ZEOF, 100)))
EOF

R='^ +[0-9]+\.[0-9]{3}  '
out=$("$DECODE" --costs -v "$WORK/damaged.log")
expect_lines "damaged subpacket" "$out" \
  "${R}subpacket  ZRPOS 100: ZDATA subpacket at 100, 104 chars, hit at char 40: resent 0\.0069 detection 0\.0070 \(receiver 0\.0020\) zrpos 0\.0036 reaction 0\.0180 \(104 chars queued\) header 0\.0017; 208 chars thrown away$" \
  '^1 repositionings: 1 subpacket, 0 header, 0 stall, 0 lost ZRPOS, 0 again, 0 other$' \
  '^round trip: least 0\.0180 s, median 0\.0180 s ' \
  '^perfect go-back-N: 0\.079 s, ' \
  '^  = \(300 file bytes x 1\.0400 chars a byte \+ 1 x 10\.0 header chars$' \
  '^     \+ 1 damaged frames. 104 chars \+ 1 x \(21\.0 ZRPOS \+ 10\.0 header chars\)\) / 5760 chars/s$'
# Without its mark the damage is known only from the CRC: the whole subpacket is detection.
grep -v 'A>B!' "$WORK/damaged.log" >"$WORK/unmarked.log"
expect_lines "damaged subpacket, no mark" "$("$DECODE" --costs -v "$WORK/unmarked.log")" \
  "${R}subpacket  ZRPOS 100: ZDATA subpacket at 100, 104 chars, hit at char 0: resent 0\.0000 detection 0\.0120 \(receiver 0\.0020\) .*; 208 chars thrown away$"
out=$("$DECODE" --costs -v "$WORK/stall.log")
expect_lines "stall" "$out" \
  "${R}stall      ZRPOS 0: ZDATA header, 10 chars, hit at char 2: resent 0\.0003 detection 2\.5000 \(receiver 2\.5000\) zrpos 0\.0036 reaction 0\.0200 \(0 chars queued\) header 0\.0017, stall 2\.500 s; 114 chars thrown away$" \
  '^stalls: 1, 2\.500 s in all, longest 2\.500 s$'

# ---- A real noisy transfer ---------------------------------------------------------------------
real=$WORK/real
mkdir -p "$real/in"
make_file "$real/NOISY.BIN" random 16384
timeout 200 "$LINESIM" --bps 57600 --ber 1e-4 --seed 4 --noise-after 300 --log "$real/line.log" \
  "exec:cd '$real' && exec sz -b -q NOISY.BIN" "exec:cd '$real/in' && exec rz -b -q -y" \
  2>"$real/linesim.err"
cmp -s "$real/NOISY.BIN" "$real/in/NOISY.BIN" || fail "real: the file did not arrive (a seed to change?)"
# Each flip mark names a character that arrived as the mark says; there is one for each bit
# error linesim counted on that side (a flipped byte may hold two).
marks=$(awk '$2 ~ /^(A>B|B>A)$/ { for (i = 3; i <= NF; i++) got[$2, ++n[$2]] = $i; next }
             $2 ~ /!$/ && $3 == "flip" { way = substr($2, 1, 3); want[++m] = way SUBSEP $4; byte[m] = $6 }
             END { for (k = 1; k <= m; k++) if (got[want[k]] != byte[k]) bad++
                   print m, bad + 0 }' "$real/line.log")
read -r flips amiss <<<"$marks"
errors=$(sed -n 's/.*A->B [0-9]* chars (\([0-9]*\) bit errors.*B->A [0-9]* chars (\([0-9]*\) bit errors.*/\1 \2/p' \
  "$real/linesim.err" | awk '{ print $1 + $2 }')
[ "$amiss" = 0 ] || fail "real: $amiss of $flips flip marks name a character that arrived otherwise"
{ [ "$flips" -gt 0 ] && [ "$flips" -le "${errors:-0}" ]; } ||
  fail "real: $flips flip marks for ${errors:-?} bit errors"
# Every ZRPOS rz put on the line after sz's first ZDATA header, as sent (flips undone), is a
# repositioning of the breakdown.
asks=$(awk '$2 ~ /!$/ && $3 == "flip" { sent[substr($2, 1, 3), $4] = $5; next }
            $2 == "A>B" || $2 == "B>A" {
              for (i = 3; i <= NF; i++) {
                b = (($2, ++n[$2]) in sent) ? sent[$2, n[$2]] : $i
                s[$2] = substr(s[$2] " " b, length(s[$2] " " b) - 17 + 1)
                if ($2 == "A>B" && s[$2] ~ /2a 18 4[13] 0a$/) data = 1
                if ($2 == "B>A" && data && s[$2] ~ /2a 18 42 30 39$/) asks++
              }
            }
            END { print asks + 0 }' "$real/line.log")
out=$("$DECODE" --costs -v "$real/line.log")
[ "$asks" -gt 0 ] || fail "real: no ZRPOS in the data phase: no noise to measure (a seed to change?)"
expect_lines real "$out" "^$asks repositionings: " '^numbers: repositionings '
[ "$(grep -cE "$R" <<<"$out")" = "$asks" ] || fail "real: not $asks lines for $asks repositionings"

# ---- Damaged and random logs -------------------------------------------------------------------
decodes() {  # decodes NAME FILE: ends with status 0 and its summary, in good time
  local out rc
  out=$(timeout 60 "$DECODE" --costs -v "$2" 2>&1)
  rc=$?
  [ "$rc" -eq 0 ] || fail "$1: exit status $rc"
  grep -q '^numbers: repositionings [0-9]' <<<"$out" || fail "$1: no summary"
}
decodes empty /dev/null
head -c 65536 /dev/urandom >"$WORK/random.bin"
decodes "random bytes" "$WORK/random.bin"
for seed in 1 2 3 4 5 6; do
  # Bytes changed, marks moved and made up, times jumping back, fields cut.
  awk -v seed="$seed" 'BEGIN { srand(seed) }
    {
      for (i = 3; i <= NF; i++) if (rand() < 0.01) $i = sprintf("%02x", int(rand() * 256))
      if (rand() < 0.01) $1 = rand() < 0.5 ? -$1 : $1 * 1e300
      if ($2 ~ /!$/ && rand() < 0.3) $4 = int(rand() * 40000) - 100
      if (rand() < 0.01) print $1, (rand() < 0.5 ? "A>B!" : "B>A!"), (rand() < 0.5 ? "drop" : "insert"), int(rand() * 40000), "18"
      if (rand() < 0.005) NF = int(rand() * NF)
      print
    }' "$real/line.log" >"$WORK/mutated.log"
  decodes "mutated real log, seed $seed" "$WORK/mutated.log"
  head -c $((RANDOM * 7 % $(wc -c <"$real/line.log"))) "$real/line.log" >"$WORK/cut.log"
  decodes "real log cut short, seed $seed" "$WORK/cut.log"
done
"$DECODE" --costs --bps 0 /dev/null >/dev/null 2>&1
[ $? -eq 2 ] || fail "--bps 0 does not end with status 2"
finish
