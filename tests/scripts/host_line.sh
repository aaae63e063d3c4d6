#!/usr/bin/env bash
# The program on a device (one end of a socat pseudo-terminal pair) as a user with a real
# adapter meets it: ended by SIGTERM or SIGHUP in the middle of a transfer, started a second
# time on a device already in use, and left with carrier forced on after the far side has
# gone. The device's settings must come back exactly as another program left them.
source "$(dirname "$0")/common.bash"
command -v socat >/dev/null || { echo "socat is not installed"; exit 1; }

cable=
start_cable() {
  rm -f "$WORK/a" "$WORK/b"
  socat pty,raw,echo=0,link="$WORK/a" pty,raw,echo=0,link="$WORK/b" 2>/dev/null &
  cable=$!
  for _ in $(seq 50); do [ -e "$WORK/a" ] && [ -e "$WORK/b" ] && break; sleep 0.1; done
}
stop_cable() {
  [ -n "$cable" ] && kill "$cable" 2>/dev/null && wait "$cable" 2>/dev/null
  cable=
}
trap 'stop_cable; rm -rf "$WORK"' EXIT

# Waits at most $2 seconds for process $1 to end; its exit status, or 999 if it did not end.
wait_end() {
  for _ in $(seq $(($2 * 10))); do
    kill -0 "$1" 2>/dev/null || { wait "$1"; return $?; }
    sleep 0.1
  done
  kill -9 "$1" 2>/dev/null
  wait "$1" 2>/dev/null
  return 999
}

# A fresh pair for each case (socat ends when a side is closed for good). The device side
# is held open on descriptor 7 for the case: it reads the line's settings, and keeps the
# pair alive across each program's close. The settings are those a terminal program with
# hardware flow control and 7E1 would leave (a pseudo-terminal keeps 8 data bits and no
# parity whatever it is asked, hence the quiet stty).
found=
fresh_cable() {
  exec 7<&- 2>/dev/null
  stop_cable
  start_cable
  exec 7<>"$WORK/a"
  stty crtscts ixon ixoff ixany inpck istrip opost cs7 parenb hupcl 9600 <&7 2>/dev/null
  found=$(stty -g <&7)
}

make_file "$WORK/BIG.BIN" random 200000
for sig in TERM HUP; do
  fresh_cable
  dir="$WORK/$sig"
  mkdir -p "$dir/in"
  (cd "$dir/in" && exec rz -b -q -y <"$WORK/b" >"$WORK/b" 2>/dev/null) &
  receiver=$!
  DORVAK_COM1="$WORK/a" "$BIN" S 1 57600 "$WORK/BIG.BIN" </dev/null >"$dir/log" 2>&1 &
  sender=$!
  # Well into the data phase: part of the file has arrived.
  for _ in $(seq 100); do
    size=$(stat -c %s "$dir/in/big.bin" 2>/dev/null || echo 0)
    [ "$size" -gt 4096 ] && break
    sleep 0.1
  done
  [ "$size" -gt 4096 ] || fail "SIG$sig: the transfer never started"
  kill -"$sig" "$sender"
  wait_end "$sender" 15
  rc=$?
  [ "$rc" -eq 255 ] || fail "SIG$sig during a transfer: exit status $rc, not 255"
  [ "$(stty -g <&7)" = "$found" ] || fail "SIG$sig: the device's settings were not put back"
  kill "$receiver" 2>/dev/null
  wait "$receiver" 2>/dev/null
done

# A second program on the same device is refused at once, with the reason, in one line of
# the plain log; the first goes on.
fresh_cable
mkdir -p "$WORK/first" "$WORK/second"
DORVAK_COM1="$WORK/a" "$BIN" R 1 57600 "$WORK/first" </dev/null >"$WORK/first.log" 2>&1 &
first=$!
# The first holds the device once it has set it up (the lock comes before the settings).
for _ in $(seq 150); do [ "$(stty -g <&7)" != "$found" ] && break; sleep 0.1; done
[ "$(stty -g <&7)" != "$found" ] || fail "the first program never set the device up"
DORVAK_COM1="$WORK/a" timeout 30 "$BIN" R 1 57600 "$WORK/second" </dev/null >"$WORK/second.log" 2>&1
rc=$?
[ "$rc" -ne 0 ] && [ "$rc" -ne 124 ] || fail "second program on the device: exit status $rc"
count=$(grep -c "COM1: $WORK/a: in use by another program" "$WORK/second.log")
[ "$count" -eq 1 ] || fail "second program: the reason is not one line of its log"
kill -0 "$first" 2>/dev/null || fail "the first program did not survive the second"
kill -TERM "$first"
wait_end "$first" 15
rc=$?
[ "$rc" -eq 255 ] || fail "the first program after SIGTERM: exit status $rc"
[ "$(stty -g <&7)" = "$found" ] || fail "after the second program: settings not as found"

# Carrier forced on, far side gone: the program waits for its timeouts asleep.
fresh_cable
exec 7<&-
mkdir -p "$WORK/hung"
DORVAK_COM1="$WORK/a,clocal" "$BIN" R 1 57600 "$WORK/hung" </dev/null >"$WORK/hung.log" 2>&1 &
hung=$!
wait_holds "$hung" "$WORK/a" 15 || fail "hung: the program never opened the device"
stop_cable
sleep 4
read -r -a stat <"/proc/$hung/stat"
ticks=$((stat[13] + stat[14]))
hz=$(getconf CLK_TCK)
# About four seconds hung up; a spinning loop takes nearly all of it.
[ "$ticks" -lt "$hz" ] || fail "hung-up line with clocal: $ticks ticks of processor time in 4 s"
kill -TERM "$hung"
wait_end "$hung" 15
rc=$?
[ "$rc" -eq 255 ] || fail "hung-up line: exit status $rc after SIGTERM"
if [ "$FAILURES" -ne 0 ]; then
  for log in "$WORK"/*.log "$WORK"/*/log; do echo "--- $log"; tail -5 "$log"; done
fi
finish
