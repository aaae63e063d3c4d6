#!/usr/bin/env bash
# Recovery on a bad line, in real time at 57600 bit/s through linesim: Dorvak -> rz,
# sz -> Dorvak and Dorvak -> Dorvak with bit errors and lost characters in the data phase,
# a carrier cut in mid-file and the run that resumes it, and noise from the first character
# on. The rule for every run: the file arrives identical, or the session fails and says so
# with exit status 1 -- never a different file with exit status 0, never a hang or a crash.
# A partial file that a failed Dorvak receiver leaves holds only good data (a prefix).
# The three kinds of pair run side by side, each its cases in turn; about two minutes.
# Longer runs with more seeds: bench/recovery_soak.sh.
source "$(dirname "$0")/common.bash"
source "$(dirname "$0")/recovery.bash"

SIZE=24000

# Bit errors and drops after the handshake: every session must recover (exit 0, identical).
data_noise() {  # data_noise KIND
  local kind=$1 skip=1200
  [ "$kind" = from_sz ] && skip=300
  transfer "$kind" ber5 "$SIZE" strict --noise-after "$skip" --ber 1e-5 --seed 11
  transfer "$kind" ber4 "$SIZE" strict --noise-after "$skip" --ber 1e-4 --seed 12
  transfer "$kind" drop "$SIZE" strict --noise-after "$skip" --drop 3e-4 --seed 13
}

# Noise from the first character on, headers included: finish or fail cleanly.
header_noise() {  # header_noise KIND
  transfer "$1" headers "$SIZE" lenient --noise-after 0 --ber 5e-4 --seed 21
}

# A cut in mid-file leaves a good partial file; the next session continues it.
cut_and_resume() {  # cut_and_resume KIND
  local kind=$1 size=40000
  resume_after_cut "$kind" "$size" 20000
}

run_group() {  # run_group KIND: the cases of one kind of pair, in turn
  data_noise "$1"
  header_noise "$1"
  [ "$1" != to_rz ] && cut_and_resume "$1"
  report_failures
}

pids=()
for kind in to_rz from_sz dorvak_pair; do
  run_group "$kind" >"$WORK/$kind.out" 2>&1 &
  pids+=($!)
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || FAILURES=$((FAILURES + 1))
done
cat "$WORK"/to_rz.out "$WORK"/from_sz.out "$WORK"/dorvak_pair.out
finish
