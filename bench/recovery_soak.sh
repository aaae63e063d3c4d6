#!/usr/bin/env bash
# The recovery runs of tests/scripts/recovery.sh, longer and with many seeds: bigger files,
# more damage, inserted XON/XOFF, a sender that runs far ahead of the line (a deep buffer,
# as on a network path), cuts at many points, and two line speeds. Every run is held to the
# same rule (the identical file, or exit status 1 and no false success; never a hang or a
# crash); how often each case recovers is counted and printed, since that is the quality to
# watch, not a pass mark. Exit status 1 when any run broke the rule.
#
#   bench/recovery_soak.sh [build-dir]       (default: build)
#   SOAK_SEEDS=4            seeds per case
#   SOAK_SIZE=40000         file size in bytes
#   SOAK_HEADER_SIZE=6000   file size for the cases with noise from the first character,
#                           where the header exchanges are the point
#   SOAK_BAUDS=57600        e.g. "57600 19200"; a slower line takes proportionally longer
#   SOAK_KINDS="to_rz from_sz dorvak_pair"
# About 25 minutes with the defaults; the three kinds of pair run side by side.
set -u
root="$(cd "$(dirname "$0")/.." && pwd)"
export DORVAK_BINARY_DIR="${1:-${DORVAK_BINARY_DIR:-$root/build}}"
if [ ! -x "$DORVAK_BINARY_DIR/dorvak" ] || [ ! -x "$DORVAK_BINARY_DIR/linesim" ]; then
  cmake -S "$root" -B "$DORVAK_BINARY_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
    cmake --build "$DORVAK_BINARY_DIR" --target dorvak linesim -j2 >/dev/null || exit 1
fi
# A session still running after this long has hung. At a bit error rate of 3e-4 lrzsz
# alone needs about three minutes for 40 KB, so the bound is wider than the tests' one.
export RECOVERY_SESSION_LIMIT=${RECOVERY_SESSION_LIMIT:-300}
source "$root/tests/scripts/common.bash"
source "$root/tests/scripts/recovery.bash"
SEEDS=${SOAK_SEEDS:-4}
SIZE=${SOAK_SIZE:-40000}
HEADER_SIZE=${SOAK_HEADER_SIZE:-6000}
BAUDS=${SOAK_BAUDS:-57600}
KINDS=${SOAK_KINDS:-to_rz from_sz dorvak_pair}

# name | linesim options (SEED is replaced); the handshake is spared where "skip" says so.
CASES=(
  "ber1e-5|--noise-after skip --ber 1e-5"
  "ber1e-4|--noise-after skip --ber 1e-4"
  "ber3e-4|--noise-after skip --ber 3e-4"
  "drop1e-4|--noise-after skip --drop 1e-4"
  "drop1e-3|--noise-after skip --drop 1e-3"
  "flow1e-4|--noise-after skip --flow 1e-4"
  "mixed|--noise-after skip --ber 5e-5 --drop 5e-5 --flow 5e-5"
  "deep-buffer|--noise-after skip --drop 1e-4 --buffer 65536"
  "headers5e-4|--noise-after 0 --ber 5e-4"
  "headers1e-3|--noise-after 0 --ber 1e-3"
)

# Outcome counts per case, as lines "case yes|no|bad" in the kind's tally file.
soak_kind() {  # soak_kind KIND
  local kind=$1 skip=1200 baud entry name options seed index
  [ "$kind" = from_sz ] && skip=300
  for baud in $BAUDS; do
    BAUD=$baud
    for index in "${!CASES[@]}"; do
      entry=${CASES[$index]}
      name=${entry%%|*}
      options=${entry#*|}
      for seed in $(seq "$SEEDS"); do
        # shellcheck disable=SC2086
        local size=$SIZE
        [ "${name#headers}" != "$name" ] && size=$HEADER_SIZE
        transfer "$kind" "$baud-$name-$seed" "$size" lenient ${options//skip/$skip} --seed "$seed"
        echo "$kind $baud $index $name $JUDGED" >>"$WORK/tally"
        rm -rf "$WORK/$kind-$baud-$name-$seed"
      done
    done
    if [ "$kind" != to_rz ]; then
      for seed in $(seq "$SEEDS"); do
        local cut=$((SIZE * (seed * 9 % 10 + 1) / 11))
        local before=$FAILURES
        rm -rf "$WORK/$kind-cut"
        resume_after_cut "$kind" "$SIZE" "$cut" "$seed"
        [ "$FAILURES" = "$before" ] && JUDGED=yes || JUDGED=bad
        echo "$kind $baud ${#CASES[@]} cut-resume $JUDGED" >>"$WORK/tally"
      done
    fi
  done
  report_failures
}

start=$SECONDS
pids=()
for kind in $KINDS; do
  soak_kind "$kind" >"$WORK/$kind.out" 2>&1 &
  pids+=($!)
done
for pid in "${pids[@]}"; do
  wait "$pid" || FAILURES=$((FAILURES + 1))
done
for kind in $KINDS; do grep -v '^ok:' "$WORK/$kind.out"; done

echo
echo "| pair | bit/s | case | identical | failed cleanly | rule broken |"
echo "|---|---:|---|---:|---:|---:|"
sort -k1,1 -k2,2nr -k3,3n "$WORK/tally" |
  awk '{ key = $1 " | " $2 " | " $4; if (!(key in seen)) order[++n] = key; seen[key] = 1; count[key, $5]++ }
       END { for (i = 1; i <= n; i++) printf "| %s | %d | %d | %d |\n", order[i],
               count[order[i], "yes"], count[order[i], "no"], count[order[i], "bad"] }'
echo
echo "$(( (SECONDS - start) / 60 )) minutes"
finish
