#!/usr/bin/env bash
# Many small files in one run, on the paced line (tools/linesim, 10 bits a character): what
# a batch costs per file beyond the line's own time, for lrzsz and for Dorvak in both
# directions. Usage: bench/batch.sh [FILES] [BYTES] [BPS]   (30 1000 57600)
# Writes bench/results/batch.md. A measurement, never a test.
set -u
cd "$(dirname "$0")/.."
FILES=${1:-30}
BYTES=${2:-1000}
BPS=${3:-57600}
BUILD=${DORVAK_BINARY_DIR:-build}
BIN=$(realpath "$BUILD/dorvak")
LINESIM=$(realpath "$BUILD/linesim")
[ -x "$BIN" ] && [ -x "$LINESIM" ] || { echo "build dorvak and linesim first ($BUILD)"; exit 1; }
command -v sz >/dev/null || { echo "lrzsz is not installed"; exit 1; }
WORK=$(mktemp -d /tmp/dorvak-batch.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/src"
for i in $(seq -w 1 "$FILES"); do head -c "$BYTES" /dev/urandom >"$WORK/src/f$i.bin"; done
now() { date +%s.%N; }
LIMIT=$(( FILES * BYTES * 30 / BPS + 60 ))

run() {  # run PAIR: prints seconds, and whether every file arrived
  local pair=$1 in="$WORK/in-${1//[^a-z]/_}" t0 t1
  rm -rf "$in"; mkdir -p "$in"
  local ls=("$LINESIM" --bps "$BPS" --timeout "$LIMIT")
  local rz="exec:cd '$in' && exec rz -b -q -y"
  local sz="exec:cd '$WORK/src' && exec sz -b -q f*.bin"
  t0=$(now)
  case "$pair" in
    sz-rz) "${ls[@]}" "$sz" "$rz" 2>/dev/null ;;
    dorvak-rz)
      "${ls[@]}" "pty:$WORK/a" "$rz" 2>/dev/null &
      local line=$!
      for _ in $(seq 300); do [ -e "$WORK/a" ] && break; sleep 0.01; done
      DORVAK_COM1="$WORK/a" "$BIN" S 1 "$BPS" "$WORK/src/f*.bin" </dev/null >/dev/null 2>&1
      wait "$line" ;;
    sz-dorvak)
      "${ls[@]}" "$sz" "pty:$WORK/b" 2>/dev/null &
      local line=$!
      for _ in $(seq 300); do [ -e "$WORK/b" ] && break; sleep 0.01; done
      DORVAK_COM1="$WORK/b" "$BIN" R 1 "$BPS" "$in" </dev/null >/dev/null 2>&1
      wait "$line" ;;
  esac
  t1=$(now)
  local ok=yes
  for f in "$WORK"/src/*; do
    local name; name=$(basename "$f")
    cmp -s "$f" "$in/$name" || cmp -s "$f" "$in/${name^^}" || ok=no
  done
  rm -f "$WORK/a" "$WORK/b"
  echo "$(echo "$t1 - $t0" | bc) $ok"
}

line=$(echo "scale=2; $FILES * $BYTES * 10 / $BPS" | bc)
{
  echo "# A batch of $FILES files of $BYTES bytes at $BPS bit/s"
  echo
  echo "Line time of the data alone: $line s. Per file: the run's seconds beyond that, over $FILES."
  echo
  echo "| pair | seconds | per file beyond the line (ms) | every file identical |"
  echo "|---|---:|---:|---|"
  for pair in sz-rz dorvak-rz sz-dorvak; do
    read -r seconds ok < <(run "$pair")
    per=$(echo "($seconds - $line) * 1000 / $FILES" | bc)
    echo "| ${pair/-/ -> } | $seconds | $per | $ok |"
  done
} | tee bench/results/batch.md
