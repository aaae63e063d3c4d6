#!/usr/bin/env bash
# tapdecode --svg: the picture parses as a standalone SVG document, and its marks agree with the
# text report of the same tap: damaged subpackets with the "!" subpacket lines, damaged headers
# with the "!" header lines, restart drops with the good ZRPOS headers, holds with the XOFF to
# XON pairs, silences with the silence lines. On a hand-made tap with known answers, on a noisy
# transfer (lrzsz's sz to Dorvak through linesim, bit errors and slipped-in XON/XOFF, seeds
# fixed) and on a clean one.
source "$(dirname "$0")/common.bash"
DECODE=${DORVAK_BINARY_DIR:-build}/tapdecode
LINESIM=${DORVAK_BINARY_DIR:-build}/linesim
[ -x "$DECODE" ] || { echo "no program at $DECODE"; exit 1; }
[ -x "$LINESIM" ] || { echo "no line simulator at $LINESIM"; exit 1; }
trap 'for p in $(jobs -p); do kill "$p" 2>/dev/null; done; rm -rf "$WORK"' EXIT

# svg_marks SVG: "class=count" words, the data-count of gathered marks summed; fails (and prints
# why) when the file is no well-formed standalone SVG with a viewBox, or when a coordinate or
# an axis label is no finite number.
svg_marks() {
  python3 - "$1" <<'EOF'
import math, re, sys, xml.dom.minidom
try:
    doc = xml.dom.minidom.parse(sys.argv[1])
except Exception as e:
    print("not well-formed XML:", e)
    sys.exit(1)
root = doc.documentElement
if root.tagName != "svg" or root.getAttribute("xmlns") != "http://www.w3.org/2000/svg":
    print("the root is no SVG element")
    sys.exit(1)
if len(root.getAttribute("viewBox").split()) != 4:
    print("no viewBox")
    sys.exit(1)
GEOMETRY = ("x", "y", "x1", "y1", "x2", "y2", "cx", "cy", "r", "width", "height", "points", "d",
            "viewBox")
NUMBER = re.compile(r"[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?")
counts = {}
for el in doc.getElementsByTagName("*"):
    for name in ("href", "xlink:href", "src"):
        if el.hasAttribute(name):
            print("an external reference:", el.tagName, name)
            sys.exit(1)
    for name in GEOMETRY:
        value = el.getAttribute(name)
        if re.search("nan|inf", value, re.I) or not all(
                math.isfinite(float(n)) for n in NUMBER.findall(value)):
            print("a coordinate that is no finite number:", el.tagName, name, value[:80])
            sys.exit(1)
    if el.getAttribute("class") == "axis" and el.firstChild is not None:
        label = el.firstChild.data
        if label != "seconds" and not (NUMBER.fullmatch(label) and math.isfinite(float(label))):
            print("an axis label that is no finite number:", label)
            sys.exit(1)
    for cls in el.getAttribute("class").split():
        counts[cls] = counts.get(cls, 0) + int(el.getAttribute("data-count") or 1)
text = open(sys.argv[1], encoding="utf-8").read()
if "url(" in text or "@import" in text:
    print("a reference in the style")
    sys.exit(1)
print(" ".join("%s=%d" % kv for kv in sorted(counts.items())))
EOF
}

# held_side SVG: every hold is drawn on the lane of the output it stops, which its hover text
# names: an XOFF from the far end holds Dorvak's output (TX), one from Dorvak holds RX. Only when
# the held side sent nothing, and has no lane, is it drawn on the lane of the XOFF.
held_side() {
  python3 - "$1" <<'EOF'
import sys, xml.dom.minidom
doc = xml.dom.minidom.parse(sys.argv[1])
lanes = {g.getAttribute("data-direction") for g in doc.getElementsByTagName("g")
         if g.getAttribute("class") == "lane"}
for el in doc.getElementsByTagName("rect"):
    if el.getAttribute("class") != "hold":
        continue
    lane = el.parentNode.getAttribute("data-direction")
    if lane not in lanes:
        print("a hold outside the lanes")
        sys.exit(1)
    title = el.getElementsByTagName("title")[0].firstChild.data
    port, way = lane[:-2], lane[-2:]
    other = "RX" if way == "TX" else "TX"
    for held in ("TX", "RX"):
        if "(%s) held" % held in title and held != way and port + other in lanes:
            print("a hold of %s drawn on the %s lane: %s" % (held, lane, title[:100]))
            sys.exit(1)
    if "(%s) held" % way not in title and port + other in lanes:
        print("a hold on the %s lane that does not hold it: %s" % (lane, title[:100]))
        sys.exit(1)
EOF
}

# mark COUNTS CLASS: the count of one class in svg_marks's output (0 when absent).
mark() {
  local word
  for word in $1; do
    [ "${word%%=*}" = "$2" ] && { echo "${word#*=}"; return; }
  done
  echo 0
}

# agrees NAME TAP: the picture of TAP against its text report; prints the counts and leaves
# them in MARKS.
agrees() {
  local name=$1 tap=$2 text verbose marks want got cls held
  MARKS=""
  text=$("$DECODE" "$tap")
  verbose=$("$DECODE" -v "$tap")
  "$DECODE" --svg "$WORK/$name.svg" "$tap" || { fail "$name: --svg failed"; return; }
  marks=$(svg_marks "$WORK/$name.svg") || { fail "$name: $marks"; return; }
  held=$(held_side "$WORK/$name.svg") || fail "$name: $held"
  # A report line's start: time, port when there are several, direction, fault mark.
  local L='^ *-?[0-9]+\.[0-9]{3}  (COM[0-9]+ )?(TX|RX) +' F
  F="$L!"
  # A subpacket its sender cut short on purpose is marked apart from the damaged ones.
  declare -A expect=(
    [damaged]=$(grep -E "$F.*subpacket" <<<"$text" | grep -vc 'cut short')
    [cut-short]=$(grep -cE "$F.*cut short" <<<"$text")
    # Stray bytes and CAN runs too short to cancel are thrown away by the reading end.
    [thrown-away]=$(grep -cE "${L}(garbage [0-9]+ bytes?:|CAN x[234]\$)" <<<"$text")
    [damaged-header]=$(grep -cE "$F.*header" <<<"$text")
    [zrpos]=$(grep -cE "${L}ZRPOS (hex|bin16|bin32) pos [0-9]+\$" <<<"$text")
    # (A time between lines at the ends of the doubles' range is "inf".)
    [hold]=$(grep -cE 'XON \(after (-?[0-9.]+|inf) s\)$|XOFF never lifted' <<<"$verbose")
    [silence]=$(grep -cE '^ *-?[0-9.]+ +\.\.\. ([0-9.]+|inf) s silence$' <<<"$text")
  )
  for cls in damaged cut-short damaged-header zrpos hold silence thrown-away; do
    want=${expect[$cls]}
    got=$(mark "$marks" "$cls")
    [ "$got" = "$want" ] || fail "$name: $got $cls marks, the text report has $want"
  done
  MARKS=$marks
  echo "$name: $marks"
}

# agrees_in NAME TAP FROM TO: a picture of the part of TAP from FROM to TO seconds against the
# report of that part: the same damage, cut subpackets, damaged headers and ZRPOS, and nothing
# drawn beyond the plot's edges or labelled outside the part.
agrees_in() {
  local name=$1 tap=$2 from=$3 to=$4 text marks cls want got
  text=$("$DECODE" --from "$from" --to "$to" "$tap")
  "$DECODE" --svg "$WORK/$name.svg" --from "$from" --to "$to" "$tap" ||
    { fail "$name: --svg failed"; return; }
  marks=$(svg_marks "$WORK/$name.svg") || { fail "$name: $marks"; return; }
  local L='^ *-?[0-9]+\.[0-9]{3}  (COM[0-9]+ )?(TX|RX) +' F
  F="$L!"
  declare -A expect=(
    [damaged]=$(grep -E "$F.*subpacket" <<<"$text" | grep -vc 'cut short')
    [cut-short]=$(grep -cE "$F.*cut short" <<<"$text")
    [damaged-header]=$(grep -cE "$F.*header" <<<"$text")
    [zrpos]=$(grep -cE "${L}ZRPOS (hex|bin16|bin32) pos [0-9]+\$" <<<"$text")
  )
  for cls in damaged cut-short damaged-header zrpos; do
    want=${expect[$cls]}
    got=$(mark "$marks" "$cls")
    [ "$got" = "$want" ] || fail "$name: $got $cls marks, the text report has $want"
  done
  python3 - "$WORK/$name.svg" "$from" "$to" <<'EOF' || fail "$name: drawn beyond the part asked for"
import re, sys, xml.dom.minidom
doc = xml.dom.minidom.parse(sys.argv[1])
start, end = float(sys.argv[2]), float(sys.argv[3])
LEFT, RIGHT = 96, 1176
DRAWN = {"damaged", "cut-short", "damaged-header", "fault", "zrpos", "frame", "hold", "silence",
         "thrown-away", "resent", "position", "block", "use"}
def number(v): return float(v) if v else None
for el in doc.getElementsByTagName("*"):
    cls = el.getAttribute("class")
    if cls == "axis" and el.firstChild.data != "seconds":
        if not start - 1e-9 <= float(el.firstChild.data) <= end + 1e-9:
            print("an axis label outside the part:", el.firstChild.data); sys.exit(1)
    if cls not in DRAWN:
        continue
    xs = [number(el.getAttribute(a)) for a in ("x", "cx", "x1", "x2") if el.getAttribute(a)]
    xs += [float(p.split(",")[0]) for p in el.getAttribute("points").split()]
    xs += [float(m) for m in re.findall(r"M([-0-9.]+)", el.getAttribute("d"))]
    for g in el.getElementsByTagName("line"):
        xs += [float(g.getAttribute("x1"))]
    right = max(xs) + (float(el.getAttribute("width")) if el.getAttribute("width") else 0) if xs else 0
    if xs and (min(xs) < LEFT - 0.05 or right > RIGHT + 1.6):
        print("a %s mark beyond the plot: %s" % (cls, xs[:4])); sys.exit(1)
EOF
  MARKS=$marks
  echo "$name: $marks"
}

# ---- Known answers -------------------------------------------------------------------------
# Dorvak receives: a file offer whose name holds markup characters and a byte above 0x7F, a
# ZRPOS, data with one bad subpacket, a ZRPOS back to it, a hold of 0.25 s, a silence, a hex
# header broken by a stray byte, a third ZRPOS and a subpacket cut by a CAN run.
python3 - >"$WORK/known.tap" <<'EOF'
import binascii
def crc(b): return binascii.crc_hqx(b, 0).to_bytes(2, "big")
def esc(data):
    out = bytearray()
    for x in data:
        if x in (0x18, 0x10, 0x90, 0x11, 0x91, 0x13, 0x93):
            out += bytes([0x18, x ^ 0x40])
        else:
            out.append(x)
    return bytes(out)
def head(kind, value): return bytes([kind]) + value.to_bytes(4, "little")
def hexheader(kind, value):
    body = head(kind, value)
    return b"**\x18B" + (body + crc(body)).hex().encode() + b"\r\x8a\x11"
def binheader(kind, value):
    body = head(kind, value)
    return b"*\x18A" + esc(body + crc(body))
def sub(data, end): return esc(data) + bytes([0x18, end]) + esc(crc(data + bytes([end])))
def line(t, way, data): print("%.6f COM1 %s %s" % (t, way, " ".join("%02x" % x for x in data)))
ZFILE, ZRPOS, ZDATA, ZCRCE, ZCRCG, ZCRCW = 4, 9, 10, 0x68, 0x69, 0x6B
block = bytes(range(64))
line(1.00, "RX", binheader(ZFILE, 0) + sub(b'e<&"v\xffl.txt\x00256 0\x00', ZCRCW))
line(1.05, "TX", hexheader(ZRPOS, 0))
bad = bytearray(sub(block, ZCRCG)); bad[5] ^= 1
line(1.10, "RX", binheader(ZDATA, 0) + sub(block, ZCRCG) + bytes(bad) + sub(block, ZCRCE))
line(1.20, "TX", hexheader(ZRPOS, 64))
# The second subpacket is cut short by its sender: 20 bytes, then an empty ZCRCE subpacket's end.
line(1.30, "RX", binheader(ZDATA, 64) + sub(block, ZCRCG) + esc(block[:20]) + sub(b"", ZCRCE))
line(1.35, "RX", b"\x13")
line(1.60, "RX", b"\x11")
line(3.00, "TX", hexheader(ZRPOS, 192)[:9] + b"\x05")
line(3.10, "TX", hexheader(ZRPOS, 192))
line(3.20, "RX", binheader(ZDATA, 192) + block[:10] + b"\x18" * 8)
# A ZDATA header damaged in its CRC: the reader throws away the data after it, a CAN x2 in it
# and the data after that.
damaged = bytearray(binheader(ZDATA, 192)); damaged[-1] ^= 1
line(3.50, "RX", bytes(damaged) + b"lost data " * 20 + b"\x18\x18" + b"more data " * 20)
EOF
agrees known "$WORK/known.tap"
for want in damaged=2 cut-short=1 damaged-header=2 zrpos=3 hold=1 silence=1 thrown-away=4; do
  grep -qw -- "$want" <<<"$MARKS" || fail "known: the picture has no $want"
done
grep -q 'e&lt;&amp;&quot;v\\xffl\.txt' "$WORK/known.svg" || fail "known: the file name is not escaped"
# The three runs after the damaged header touch: one span, whose hover text counts them and
# blames that header.
python3 - "$WORK/known.svg" <<'EOF' || fail "known: the bytes thrown away are not explained"
import sys, xml.dom.minidom
doc = xml.dom.minidom.parse(sys.argv[1])
for el in doc.getElementsByTagName("rect"):
    if el.getAttribute("class") == "thrown-away" and el.getAttribute("data-count") == "3":
        title = el.getElementsByTagName("title")[0].firstChild.data
        why = "the ZDATA header at 3.500 s was damaged, so what came after it belonged to no frame"
        runs = "3 runs, 400 stray bytes and 2 CANs too few to cancel"
        sys.exit(0 if why in title and runs in title else 1)
sys.exit(1)
EOF
# "-" writes the same document to standard output.
"$DECODE" --svg - "$WORK/known.tap" | cmp -s - "$WORK/known.svg" ||
  fail "known: --svg - differs from the file"

# The ZRPOS at 1.20 sends the sender back from 192 to 64: the 128 bytes since the damaged
# subpacket at 1.10 were thrown away, and are shaded as data sent again.
grep -q 'class="resent" data-count="1" [^>]*><title>1\.100 to 1\.200 s: 128 bytes from 64 to 192 thrown away by the reader (Dorvak), which asked for 64 again at 1\.200 s' \
  "$WORK/known.svg" || fail "known: the data sent again after the ZRPOS at 1.20 s is not shaded"
[ "$(grep -c 'class="resent"' "$WORK/known.svg")" -eq 1 ] || fail "known: not one span of data sent again"

# The block-length scale labels each length the sender used: all of them when there is room,
# else as many as fit without touching, the longest and the shortest always.
python3 - >"$WORK/lengths.tap" <<'EOF'
import binascii
def crc(b): return binascii.crc_hqx(b, 0).to_bytes(2, "big")
def esc(data):
    out = bytearray()
    for x in data:
        out += bytes([0x18, x ^ 0x40]) if x in (0x18, 0x10, 0x90, 0x11, 0x91, 0x13, 0x93) else bytes([x])
    return bytes(out)
def head(kind, value): return bytes([kind]) + value.to_bytes(4, "little")
def binheader(kind, value): return b"*\x18A" + esc(head(kind, value) + crc(head(kind, value)))
def sub(data, end): return esc(data) + bytes([0x18, end]) + esc(crc(data + bytes([end])))
def frame(t, com, lengths):
    data, pos = binheader(10, 0), 0
    for n in lengths:
        data += sub(bytes(n), 0x69)
        pos += n
    data += sub(b"end", 0x68)
    print("%.6f COM%d TX %s" % (t, com, " ".join("%02x" % x for x in data)))
frame(1.0, 1, [1024, 512, 256, 128, 256])
frame(1.0, 2, [100 + 400 * k for k in range(20)] + [33])
EOF
"$DECODE" --svg "$WORK/lengths.svg" "$WORK/lengths.tap" || fail "lengths: --svg failed"
python3 - "$WORK/lengths.svg" <<'EOF' || fail "lengths: the block-length scale is not labelled as it should be"
import sys, xml.dom.minidom
doc = xml.dom.minidom.parse(sys.argv[1])
for g in doc.getElementsByTagName("g"):
    labels = [(float(t.getAttribute("y")), t.firstChild.data) for t in g.getElementsByTagName("text")
              if t.getAttribute("class") == "scale"]
    names = [y for y, _ in labels]
    lane = g.getAttribute("data-direction")
    if lane == "COM1 TX" and sorted(n for _, n in labels) != sorted(["1024", "512", "256", "128"]):
        print(lane, labels); sys.exit(1)
    if lane == "COM2 TX":
        texts = [n for _, n in labels]
        ys = sorted(names)
        if "7700" not in texts or "33" not in texts or len(texts) < 4 or \
                any(b - a < 9 for a, b in zip(ys, ys[1:])):
            print(lane, labels); sys.exit(1)
EOF

# ---- A noisy transfer and a clean one -----------------------------------------------------
# run_from_sz TAG LINESIM-OPTIONS...: sz sends a 32 KiB file to Dorvak at 115200 bit/s (a
# 57600 divisor on a doubled UART clock); the tap goes to $WORK/TAG.tap.
run_from_sz() {
  local tag=$1 dir="$WORK/$1"
  shift
  mkdir -p "$dir/in"
  perl -e 'srand(25); binmode STDOUT; print chr(int(rand(256))) for 1 .. 32768' >"$dir/F.BIN"
  "$LINESIM" --bps 115200 --timeout 120 "$@" "exec:cd '$dir' && exec sz -b -q F.BIN" \
    "pty:$dir/b" 2>"$dir/linesim.err" &
  local cable=$!
  for _ in $(seq 500); do [ -e "$dir/b" ] && break; sleep 0.01; done
  DORVAK_TAP="$WORK/$tag.tap" DORVAK_COM1="$dir/b,clock=2" timeout 100 "$BIN" R 1 57600 "$dir/in" \
    </dev/null >"$dir/log" 2>&1 || fail "$tag: the transfer failed (exit status $?)"
  wait "$cable"
  cmp -s "$dir/F.BIN" "$dir/in/F.BIN" || fail "$tag: the file came across damaged or not at all"
}

run_from_sz noisy --ber 1e-4 --flow 2e-4 --seed 7
agrees noisy "$WORK/noisy.tap"
# The seeds make damage certain: the counts above compared something.
for cls in damaged zrpos hold; do
  [ "$(mark "$MARKS" "$cls")" -gt 0 ] || fail "noisy: no $cls marks to compare"
done
grep -q 'line use: 100% = 11520 chars/s (115200 bit/s)' "$WORK/noisy.svg" ||
  fail "noisy: the line's use is not set against its speed from the tap"
# Its middle third alone, and a part that begins before the tap.
read -r first last < <("$DECODE" "$WORK/noisy.tap" |
  sed -nE 's/^line: first byte at ([0-9.]+) s, last at ([0-9.]+) s$/\1 \2/p')
read -r from to < <(awk -v a="$first" -v b="$last" \
  'BEGIN { printf "%.3f %.3f\n", a + (b - a) / 3, a + 2 * (b - a) / 3 }')
agrees_in noisy-third "$WORK/noisy.tap" "$from" "$to"
[ "$(mark "$MARKS" damaged)" -lt "$(mark "$(svg_marks "$WORK/noisy.svg")" damaged)" ] ||
  fail "noisy-third: a third of the tap shows as much damage as all of it"
agrees_in noisy-start "$WORK/noisy.tap" -5 "$(awk -v a="$first" 'BEGIN { printf "%.3f", a + 2 }')"

# Dorvak sends over the noisy line: what its tap shows it sending cannot have been damaged by the
# line, so the subpackets it cut short after a ZRPOS are no CRC errors, here or in the title.
dir=$WORK/to-rz
mkdir -p "$dir/in"
perl -e 'srand(26); binmode STDOUT; print chr(int(rand(256))) for 1 .. 32768' >"$dir/G.BIN"
"$LINESIM" --bps 115200 --timeout 120 --ber 1e-4 --seed 7 "pty:$dir/a" \
  "exec:cd '$dir/in' && exec rz -b -q -y" 2>"$dir/linesim.err" &
cable=$!
for _ in $(seq 500); do [ -e "$dir/a" ] && break; sleep 0.01; done
DORVAK_TAP="$WORK/to-rz.tap" DORVAK_COM1="$dir/a,clock=2" timeout 100 "$BIN" S 1 57600 "$dir/G.BIN" \
  </dev/null >"$dir/log" 2>&1 || fail "to-rz: the transfer failed (exit status $?)"
wait "$cable"
cmp -s "$dir/G.BIN" "$dir/in/g.bin" || fail "to-rz: the file came across damaged or not at all"
agrees to-rz "$WORK/to-rz.tap"
[ "$(mark "$MARKS" cut-short)" -gt 0 ] || fail "to-rz: no subpacket cut short to compare"
text=$("$DECODE" "$WORK/to-rz.tap")
grep -qE '^TX: .*, 0 CRC errors, [1-9][0-9]* cut short by the sender' <<<"$text" ||
  fail "to-rz: Dorvak's own subpackets are counted as CRC errors"
grep -qE 'TX, sent by Dorvak: [^<]*, 0 CRC errors, [1-9][0-9]* cut short by Dorvak' \
  "$WORK/to-rz.svg" || fail "to-rz: the TX panel counts Dorvak's cut subpackets as CRC errors"
crc=$(sed -nE 's/^(TX|RX): .*, ([0-9]+) CRC errors?.*/\2/p' <<<"$text" | awk '{ n += $1 } END { print n + 0 }')
grep -qE "<title>[^<]*errors? \($crc CRC, |<title>[^<]*, 0 errors" "$WORK/to-rz.svg" ||
  fail "to-rz: the title's CRC errors are not the report's $crc"

run_from_sz clean
# (A clean line is not asserted to give a clean transfer: on a busy host the emulated UART may
# overrun, which the tap shows as damage, and the marks must agree with that too.)
agrees clean "$WORK/clean.tap"

# ---- Empty, random and odd input ---------------------------------------------------------
# Whatever a tap holds, the picture is a well-formed document whose marks agree with the text:
# nothing at all, random bytes, the noisy tap with bytes changed at random, and times that jump
# back, lie far apart or close together beyond a double's precision.
agrees empty /dev/null
head -c 65536 /dev/urandom >"$WORK/random.bin"
agrees random "$WORK/random.bin"
for seed in 1 2 3; do
  awk -v seed="$seed" 'BEGIN { srand(seed) } /^#/ { print; next }
    { for (i = 4; i <= NF; i++) if (rand() < 0.01) $i = sprintf("%02x", int(rand() * 256)); print }' \
    "$WORK/noisy.tap" >"$WORK/mutated.tap"
  agrees "mutated-$seed" "$WORK/mutated.tap"
done
printf '%s\n' '1e300 COM1 TX 2a 18 41 0a' '-1e300 COM1 RX 13' '5 COM2 TX 13' '4 COM2 RX 11 13 11' \
  '1e15 COM1 TX 18 18 18 18 18' '1.000000000000001e15 COM1 RX 2a 2a 18 42 30' >"$WORK/odd.tap"
agrees odd "$WORK/odd.tap"
# Spans of no length, or of less than a double can hold: a lone line at a time so large that a
# second is below its precision, at 0 s, at the least number above 0; two lines a denormal
# apart, and two at the ends of the doubles' range.
n=0
for times in 1e17 0 5e-324 "0 5e-324" "1e17 1.00000000000000001e17" "-1.7976931348623157e308 \
    1.7976931348623157e308" "1.7976931348623157e308"; do
  n=$((n + 1))
  for t in $times; do echo "$t COM1 TX 2a 18 41 0a 00 00 00 00 46 ae 61 62 63 18 6b 59 d9 11 13"; done \
    >"$WORK/span-$n.tap"
  agrees "span-$n" "$WORK/span-$n.tap"
done
# Pieces of frames on two ports, with times that now and then jump ahead or back.
for seed in 1 2; do
  awk -v seed="$seed" 'BEGIN {
    srand(seed)
    n = split("2a 18 41 0a 00 00 00 00 46 ae|2a 2a 18 42 30 39 30 30 30 30 30 30 30 30 61 38 37 63 " \
              "0d 8a 11|2a 18 41|2a 2a 18 42|18 68|18 69|18 6b|18 18 18 18 18|61 62 63 18 6b 59 d9|" \
              "11|13|18|2a", piece, "|")
    for (line = 0; line < 400; line++) {
      printf "%.6f COM%d %s", line * 0.01 + (rand() < 0.02 ? 2 : 0) - (rand() < 0.02 ? 3 : 0),
        1 + (rand() < 0.1), rand() < 0.7 ? "TX" : "RX"
      for (i = int(rand() * 12); i > 0; i--)
        printf " %s", rand() < 0.7 ? piece[1 + int(rand() * n)] : sprintf("%02x", int(rand() * 256))
      printf "\n"
    }
  }' >"$WORK/pieces.tap"
  agrees "pieces-$seed" "$WORK/pieces.tap"
done

# Usage. linesim --help lists every option the line simulator takes, each with what it does.
help=$("$LINESIM" --help 2>/dev/null) || fail "linesim --help does not end with status 0"
options=$(grep -oE '"--[a-z-]+"' "${DORVAK_SOURCE_DIR:-$(dirname "$0")/../..}/tools/linesim.cpp" |
  tr -d '"' | sort -u)
[ "$(wc -w <<<"$options")" -ge 12 ] || fail "linesim's options not found in its source"
for option in $options; do
  grep -qE -- "^  $option( [A-Z]+)? +[a-z]" <<<"$help" || fail "linesim --help: nothing on $option"
done
"$DECODE" --svg "$WORK/no-such-dir/x.svg" /dev/null 2>/dev/null
[ $? -eq 2 ] || fail "an unwritable picture does not end with status 2"
for option in --help --version; do
  out=$("$DECODE" "$option" 2>/dev/null)
  [ $? -eq 0 ] && [ -n "$out" ] || fail "$option does not print on standard output with status 0"
done
"$DECODE" --svg >/dev/null 2>&1
[ $? -eq 2 ] || fail "--svg without a file name does not end with status 2"
for bad in "--from nan" "--to inf" "--from 5 --to 4" "--from 3 --to 3" "--from" "--to 1x"; do
  "$DECODE" $bad /dev/null >/dev/null 2>&1
  [ $? -eq 2 ] || fail "tapdecode $bad does not end with status 2"
done
finish
