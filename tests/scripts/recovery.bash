# Shared by recovery.sh and bench/recovery_soak.sh: one transfer through linesim between
# Dorvak and lrzsz or two Dorvaks, and the judgement of its outcome. Sourced after
# common.bash (BIN, WORK, fail, make_file), not run.
LINESIM=${DORVAK_BINARY_DIR:-build}/linesim
[ -x "$LINESIM" ] || { echo "no line simulator at $LINESIM"; exit 1; }
BAUD=${RECOVERY_BAUD:-57600}
# Wall-clock bounds: a session that is still running after this has hung.
SESSION_LIMIT=${RECOVERY_SESSION_LIMIT:-150}
trap 'for p in $(jobs -p); do kill "$p" 2>/dev/null; done; rm -rf "$WORK"' EXIT

# Waits for linesim's pty link; without it (a usage error) the run is reported as such.
cable_ready() {  # cable_ready LINK
  for _ in $(seq 300); do [ -e "$1" ] && return 0; sleep 0.01; done
  OUTCOMES="linesim:did-not-start"
  GOT=/nonexistent
  return 1
}

# The runners. Each takes a run folder (the sent file is its PAYLOAD.BIN, the receiver's
# folder its in/), a tag for its logs, and linesim's damage options; it sets OUTCOMES to
# "role:exit-status" words for every Dorvak of the pair and GOT to the received file.

run_to_rz() {  # run_to_rz DIR TAG LINESIM-OPTIONS...
  local dir=$1 tag=$2
  shift 2
  "$LINESIM" --bps "$BAUD" --timeout $((SESSION_LIMIT + 20)) "$@" "pty:$dir/a-$tag" \
    "exec:cd '$dir/in' && exec rz -b -q -y" 2>"$dir/linesim-$tag.err" &
  local cable=$!
  cable_ready "$dir/a-$tag" || return
  DORVAK_COM1="$dir/a-$tag" timeout "$SESSION_LIMIT" "$BIN" S 1 "$BAUD" "$dir/PAYLOAD.BIN" \
    </dev/null >"$dir/send-$tag.log" 2>&1
  OUTCOMES="sender:$?"
  wait "$cable"
  GOT="$dir/in/payload.bin"
}

# SZ_OPTIONS (e.g. -r to ask for a resume) go to sz.
run_from_sz() {  # run_from_sz DIR TAG LINESIM-OPTIONS...
  local dir=$1 tag=$2
  shift 2
  "$LINESIM" --bps "$BAUD" --timeout $((SESSION_LIMIT + 20)) "$@" \
    "exec:cd '$dir' && exec sz -b -q ${SZ_OPTIONS:-} PAYLOAD.BIN" "pty:$dir/b-$tag" \
    2>"$dir/linesim-$tag.err" &
  local cable=$!
  cable_ready "$dir/b-$tag" || return
  DORVAK_COM1="$dir/b-$tag" timeout "$SESSION_LIMIT" "$BIN" R 1 "$BAUD" "$dir/in" \
    </dev/null >"$dir/recv-$tag.log" 2>&1
  OUTCOMES="receiver:$?"
  wait "$cable"
  GOT="$dir/in/PAYLOAD.BIN"
}

run_dorvak_pair() {  # run_dorvak_pair DIR TAG LINESIM-OPTIONS...
  local dir=$1 tag=$2
  shift 2
  "$LINESIM" --bps "$BAUD" --timeout $((SESSION_LIMIT + 20)) "$@" "pty:$dir/a-$tag" \
    "pty:$dir/b-$tag" 2>"$dir/linesim-$tag.err" &
  local cable=$!
  cable_ready "$dir/a-$tag" && cable_ready "$dir/b-$tag" || return
  DORVAK_COM1="$dir/b-$tag" timeout "$SESSION_LIMIT" "$BIN" R 1 "$BAUD" "$dir/in" \
    </dev/null >"$dir/recv-$tag.log" 2>&1 &
  local receiver=$!
  sleep 0.3
  DORVAK_COM1="$dir/a-$tag" timeout "$SESSION_LIMIT" "$BIN" S 1 "$BAUD" "$dir/PAYLOAD.BIN" \
    </dev/null >"$dir/send-$tag.log" 2>&1
  local sender=$?
  wait "$receiver"
  OUTCOMES="sender:$sender receiver:$?"
  kill "$cable" 2>/dev/null  # two pty ends: nothing tells the cable it is no longer needed
  wait "$cable"
  GOT="$dir/in/PAYLOAD.BIN"
}

# Characters linesim carried from end A to end B. (An lrzsz program's progress output may
# share the report's line.)
carried_forward() {  # carried_forward LINESIM-REPORT
  awk '{ sub(/^.*linesim: /, "linesim: ") } $1 == "linesim:" && $3 == "A->B" { print $4 }' "$1"
}

is_prefix() {  # is_prefix PART WHOLE
  local n
  n=$(stat -c %s "$1")
  [ "$n" -le "$(stat -c %s "$2")" ] && cmp -s -n "$n" "$1" "$2"
}

# Shows what went wrong in a run: the end of each log.
show_logs() {  # show_logs DIR
  local f
  for f in "$1"/*.log "$1"/*.err; do
    [ -e "$f" ] || continue
    echo "--- $(basename "$f")"
    tail -5 "$f"
  done
}

# The rule of every run, for each Dorvak of the pair: exit 0 or 1 (anything else is a hang
# killed by the time limit, or a crash); exit 0 only with the identical file. In strict mode
# the session must also have recovered. A Dorvak receiver's leftover holds only good data.
# Sets JUDGED: yes (identical file), no (no file, failure reported) or bad (a rule broken).
judge() {  # judge LABEL strict|lenient SENT GOT OUTCOMES...
  local label=$1 mode=$2 sent=$3 got=$4 word role rc identical=no bad=0
  shift 4
  [ -f "$got" ] && cmp -s "$sent" "$got" && identical=yes
  for word in "$@"; do
    role=${word%%:*}
    rc=${word#*:}
    if [ "$role" = linesim ]; then
      fail "$label: linesim $rc"
      bad=1
    elif [ "$rc" != 0 ] && [ "$rc" != 1 ]; then
      fail "$label: $role exit status $rc (hung or crashed)"
      bad=1
    elif [ "$rc" = 0 ] && [ "$identical" = no ]; then
      fail "$label: $role reported success but the file differs or is missing"
      bad=1
    elif [ "$mode" = strict ] && [ "$rc" != 0 ]; then
      fail "$label: $role did not recover (exit status $rc)"
      bad=1
    fi
    if [ "$role" = receiver ] && [ "$rc" = 1 ] && [ -f "$got" ] && ! is_prefix "$got" "$sent"; then
      fail "$label: the receiver left a file that is not a prefix of the one sent"
      bad=1
    fi
  done
  local what="identical file"
  [ "$identical" = yes ] || what="no file delivered, failure reported"
  [ "$bad" = 0 ] && echo "ok: $label: $* ($what)"
  JUDGED=$identical
  [ "$bad" = 0 ] || JUDGED=bad
  return "$bad"
}

# One transfer of a new random file of SIZE bytes, judged.
transfer() {  # transfer KIND LABEL SIZE strict|lenient LINESIM-OPTIONS...
  local kind=$1 label="$1 $2" size=$3 mode=$4 dir="$WORK/$1-$2"
  shift 4
  mkdir -p "$dir/in"
  make_file "$dir/PAYLOAD.BIN" random "$size"
  "run_$kind" "$dir" run "$@"
  judge "$label ($*)" "$mode" "$dir/PAYLOAD.BIN" "$GOT" $OUTCOMES || show_logs "$dir"
}

# The index (from 1) of the ZDLE that ends the first data subpacket from end A, in a
# linesim log: the first ZDLE ZCRCG or ZDLE ZCRCE after the first binary ZDATA header.
first_frame_end() {  # first_frame_end LINESIM-LOG
  awk '$2 == "A>B" {
         for (i = 3; i <= NF; i++) {
           n++
           if (!data && last3 " " $i ~ /^2a 18 4[13] 0a$/) data = n
           if (data && !found && prev == "18" && ($i == "69" || $i == "68")) { print n - 1; found = 1 }
           last3 = prev2 " " prev " " $i; prev2 = prev; prev = $i
         }
       }' "$1"
}

# A ZDLE lost just before a frame end joins two subpackets into one. The joined one must
# not pass as good data: the transfer still ends with the identical file, or fails. The
# first run, on a clean line, finds where that ZDLE goes; the second loses exactly it.
lose_frame_end() {  # lose_frame_end KIND SIZE
  local kind=$1 size=$2 dir="$WORK/$1-frame-end" at
  mkdir -p "$dir/in"
  make_file "$dir/PAYLOAD.BIN" random "$size"
  "run_$kind" "$dir" clean --log "$dir/clean.line"
  judge "$kind clean line" strict "$dir/PAYLOAD.BIN" "$GOT" $OUTCOMES || show_logs "$dir"
  at=$(first_frame_end "$dir/clean.line")
  [ -n "$at" ] || { fail "$kind: no data subpacket found on the clean line"; return; }
  rm -f "$dir"/in/*
  "run_$kind" "$dir" lost "--drop-at" "$at" --log "$dir/lost.line"
  judge "$kind frame end lost (character $at)" lenient "$dir/PAYLOAD.BIN" "$GOT" $OUTCOMES ||
    show_logs "$dir"
  # The log names the lost ZDLE: the character that would have come as the at-th.
  local mark
  mark=$(awk '$2 == "A>B!" { print $3, $4, $5 }' "$dir/lost.line")
  [ "$mark" = "drop $at 18" ] || fail "$kind: the log marks \"${mark}\", not \"drop $at 18\""
}

# A cut after CUT characters in all: every Dorvak says it failed and the receiver keeps a
# good partial file; a second session on a clean line continues it (it carries fewer
# characters than the file holds) to the identical file.
resume_after_cut() {  # resume_after_cut KIND SIZE CUT [SEED]
  local kind=$1 size=$2 cut=$3 dir="$WORK/$1-cut" word partial forward
  mkdir -p "$dir/in"
  make_file "$dir/PAYLOAD.BIN" random "$size"
  SZ_OPTIONS=-r "run_$kind" "$dir" cut --cut-after "$cut" --seed "${4:-1}"
  local before=$FAILURES
  for word in $OUTCOMES; do
    [ "${word#*:}" = 1 ] || fail "$kind cut: ${word%%:*} exit status ${word#*:}, not 1"
  done
  partial=$(stat -c %s "$GOT" 2>/dev/null || echo 0)
  if [ "$partial" -le 0 ] || [ "$partial" -ge "$size" ]; then
    fail "$kind cut: partial file of $partial bytes after a cut at $cut characters"
  elif ! is_prefix "$GOT" "$dir/PAYLOAD.BIN"; then
    fail "$kind cut: the partial file is not a prefix of the one sent"
  fi
  SZ_OPTIONS=-r "run_$kind" "$dir" resume
  judge "$kind resume after a cut at $partial bytes" strict "$dir/PAYLOAD.BIN" "$GOT" \
    $OUTCOMES
  forward=$(carried_forward "$dir/linesim-resume.err")
  if [ -z "$forward" ] || [ "$forward" -ge "$size" ]; then
    fail "$kind resume: ${forward:-?} characters sent for a $size-byte file: not resumed"
  fi
  [ "$FAILURES" = "$before" ] || show_logs "$dir"
}

# Ends a group of cases run in a subshell: its status says whether any failed.
report_failures() {
  [ "$FAILURES" = 0 ]
}
