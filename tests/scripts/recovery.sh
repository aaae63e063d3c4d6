#!/usr/bin/env bash
# Recovery on a bad line, in real time at 57600 bit/s through linesim: Dorvak -> rz,
# sz -> Dorvak and Dorvak -> Dorvak with bit errors and lost characters in the data phase,
# one lost ZDLE that joins two data subpackets, noise from the first character on, and a
# carrier cut in mid-file with the session that resumes it. The rule for every run: the
# file arrives identical, or the session fails and says so with exit status 1 -- never a
# different file with exit status 0, never a hang or a crash; a partial file that a failed
# Dorvak receiver leaves holds only good data (a prefix of the file sent).
# The three kinds of pair run side by side, each its cases in turn: two to three minutes.
# Longer runs with more seeds, and how often each case recovers: bench/recovery_soak.sh.
source "$(dirname "$0")/common.bash"
source "$(dirname "$0")/recovery.bash"

SIZE=24000

# Bit errors and drops after the handshake. Rare errors must always be recovered from, and
# so must 1e-4 when Dorvak sends to rz; elsewhere the session may also fail cleanly (see
# bench/recovery_soak.sh for how often each case recovers).
data_noise() {  # data_noise KIND
  local kind=$1 skip=1200 often=lenient
  [ "$kind" = from_sz ] && skip=300
  [ "$kind" = to_rz ] && often=strict
  transfer "$kind" ber5 "$SIZE" strict --noise-after "$skip" --ber 1e-5 --seed 11
  transfer "$kind" ber4 "$SIZE" "$often" --noise-after "$skip" --ber 1e-4 --seed 12
  transfer "$kind" drop "$SIZE" lenient --noise-after "$skip" --drop 3e-4 --seed 13
}

# Noise from the first character on, headers included: finish or fail cleanly. A small
# file: the header exchanges are the point, and a noisy data phase takes minutes.
header_noise() {  # header_noise KIND
  transfer "$1" headers 6000 lenient --noise-after 0 --ber 5e-4 --seed 21
}

# A cut in mid-file leaves a good partial file; the next session continues it.
cut_and_resume() {  # cut_and_resume KIND
  local kind=$1 size=40000
  resume_after_cut "$kind" "$size" 20000
}

run_group() {  # run_group KIND: the cases of one kind of pair, in turn
  # A lost ZDLE joins two subpackets into one. In CRC-16 its check would still pass (the
  # register is zero after a good subpacket) and rz takes subpackets longer than 1024
  # bytes; the data goes in CRC-32 whenever the receiver offers it, so the join is caught.
  lose_frame_end "$1" "$SIZE"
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
