#!/usr/bin/env bash
# Noisy sends to rz, counted by how they end: Dorvak -> rz through linesim with bit errors
# from the first data on, a 4 KiB transmit buffer (the tail of the file and its ZEOF are
# queued when a late ZRPOS comes), several runs of each seed. A run is good only when both
# ends exit 0 with the identical file. An rz that keeps a core busy for a few seconds while
# making no progress is counted as a spin and ended, so that a hang costs seconds, not the
# sender's 80 s of patience; an rz still there (idle) when Dorvak has ended is counted as
# stuck.
#
#   bench/rz_noisy_end.sh [build-dir]        (default: build)
#   SOAK_SEEDS="1 2 3"  SOAK_RUNS=8  SOAK_SIZE=131072  SOAK_BER=1e-4  SOAK_BAUD=57600
#   SOAK_BUFFER=4096    SOAK_JOBS=2 (runs side by side)   SOAK_DORVAK=path (another build)
#   SOAK_KEEP=DIR       keeps each run's tap, line log and logs there
# Prints one line per run (with the end-of-file nudges it had, read from Dorvak's tap by
# tapdecode) and the totals; about 70 s per run at the defaults.
set -u
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
DORVAK=${SOAK_DORVAK:-$build/dorvak}
LINESIM=$build/linesim
TAPDECODE=$build/tapdecode
SEEDS=${SOAK_SEEDS:-1 2 3}
RUNS=${SOAK_RUNS:-8}
SIZE=${SOAK_SIZE:-131072}
BER=${SOAK_BER:-1e-4}
BAUD=${SOAK_BAUD:-57600}
BUFFER=${SOAK_BUFFER:-4096}
JOBS=${SOAK_JOBS:-2}
LIMIT=300  # a run still going after this is a hang of Dorvak's own
for tool in "$DORVAK" "$LINESIM"; do
  [ -x "$tool" ] || { echo "no $tool (build the dorvak and linesim targets)"; exit 1; }
done
command -v rz >/dev/null || { echo "rz (lrzsz) is not installed"; exit 1; }
WORK=$(mktemp -d /tmp/dorvak-rz-end.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

# CPU ticks (user + system) a process has used so far, or nothing once it is gone.
ticks() {
  awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat" 2>/dev/null
}

# The process linesim started for its exec: end (a shell, leader of its own process group),
# and rz, the shell's child.
exec_child() {  # exec_child LINESIM-PID
  ps -o pid= --ppid "$1" 2>/dev/null | head -1 | tr -d ' '
}

# Watches rz: a second at more than half a core, five times in a row, is a spin; rz is then
# ended (its process group, which linesim made for it) and the spin noted.
watch_rz() {  # watch_rz LINESIM-PID DIR
  local cable=$1 dir=$2 child receiver before after busy=0
  while kill -0 "$cable" 2>/dev/null; do
    child=$(exec_child "$cable")
    receiver=
    [ -n "$child" ] && receiver=$(exec_child "$child")
    if [ -n "$receiver" ]; then
      before=$(ticks "$receiver")
      sleep 1
      after=$(ticks "$receiver")
      if [ -n "$before" ] && [ -n "$after" ] && [ $((after - before)) -gt 50 ]; then
        busy=$((busy + 1))
      else
        busy=0
      fi
      if [ "$busy" -ge 5 ]; then
        echo spin >"$dir/rz.state"
        kill -- "-$child" 2>/dev/null
        return
      fi
    else
      sleep 0.2
    fi
  done
}

# End-of-file nudges in a run: a ZDATA header sent half a second or more after a ZEOF, with
# nothing heard between (the receiver was silent).
nudges() {  # nudges TAP
  [ -x "$TAPDECODE" ] || { echo "?"; return; }
  "$TAPDECODE" "$1" 2>/dev/null |
    awk '$2 == "RX" { last = "" }
         $2 == "TX" { if ($3 == "ZDATA" && last == "ZEOF" && $1 - at >= 0.5) n++; last = $3; at = $1 }
         END { print n + 0 }'
}

one_run() {  # one_run SEED RUN
  local seed=$1 run=$2 dir="$WORK/$1-$2" cable watcher sender rz state identical=no
  mkdir -p "$dir/in"
  head -c "$SIZE" /dev/urandom >"$dir/noisy.bin"
  "$LINESIM" --bps "$BAUD" --ber "$BER" --seed "$seed" --buffer "$BUFFER" \
    --timeout $((LIMIT + 20)) --log "$dir/line.log" "pty:$dir/com" \
    "exec:cd '$dir/in' && rz -q -b -y; echo \$? >'$dir/rz.rc'" 2>"$dir/linesim.err" &
  cable=$!
  for _ in $(seq 300); do [ -e "$dir/com" ] && break; sleep 0.01; done
  watch_rz "$cable" "$dir" &
  watcher=$!
  DORVAK_COM1="$dir/com" DORVAK_TAP="$dir/tap" timeout "$LIMIT" "$DORVAK" S 1 "$BAUD" \
    "$dir/noisy.bin" </dev/null >"$dir/send.log" 2>&1
  sender=$?
  # rz has the cancel or its ZFIN by now; one still there after a few seconds is stuck.
  for _ in $(seq 50); do kill -0 "$cable" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$cable" 2>/dev/null; then
    local child
    child=$(exec_child "$cable")
    [ -s "$dir/rz.state" ] || echo stuck >"$dir/rz.state"
    [ -n "$child" ] && kill -- "-$child" 2>/dev/null
  fi
  wait "$cable" 2>/dev/null
  kill "$watcher" 2>/dev/null
  wait "$watcher" 2>/dev/null
  rz=$(cat "$dir/rz.rc" 2>/dev/null)
  state=$(cat "$dir/rz.state" 2>/dev/null)
  [ -n "$state" ] && rz=$state
  cmp -s "$dir/noisy.bin" "$dir/in/noisy.bin" && identical=yes
  local verdict=bad
  [ "$sender" = 0 ] && [ "$rz" = 0 ] && [ "$identical" = yes ] && verdict=good
  printf 'seed %s run %s: dorvak %s, rz %s, file %s, nudges %s: %s\n' "$seed" "$run" \
    "$sender" "${rz:-?}" "$([ "$identical" = yes ] && echo identical || echo different)" \
    "$(nudges "$dir/tap")" "$verdict" | tee "$dir/verdict"
  if [ -n "${SOAK_KEEP:-}" ]; then
    mkdir -p "$SOAK_KEEP/$seed-$run"
    gzip -c "$dir/tap" >"$SOAK_KEEP/$seed-$run/tap.gz" 2>/dev/null
    gzip -c "$dir/line.log" >"$SOAK_KEEP/$seed-$run/line.log.gz" 2>/dev/null
    cp "$dir/send.log" "$dir/linesim.err" "$dir/verdict" "$SOAK_KEEP/$seed-$run/" 2>/dev/null
  fi
  rm -f "$dir/noisy.bin" "$dir/in/noisy.bin" "$dir/tap" "$dir/line.log"
}

echo "dorvak -> rz, $SIZE bytes at $BAUD bit/s, BER $BER, buffer $BUFFER, seeds $SEEDS," \
  "$RUNS runs each; $DORVAK"
running=0
for run in $(seq "$RUNS"); do
  for seed in $SEEDS; do
    one_run "$seed" "$run" &
    running=$((running + 1))
    if [ "$running" -ge "$JOBS" ]; then
      wait -n
      running=$((running - 1))
    fi
  done
done
wait
total=$(cat "$WORK"/*/verdict | wc -l)
good=$(grep -c ': good$' "$WORK"/*/verdict | awk -F: '{ s += $NF } END { print s }')
spins=$(grep -c 'rz spin' "$WORK"/*/verdict | awk -F: '{ s += $NF } END { print s }')
nudged=$(cat "$WORK"/*/verdict | grep -vc 'nudges 0:')
echo "good (both ends 0, identical file): $good of $total; rz spinning: $spins;" \
  "runs with an end-of-file nudge: $nudged"
