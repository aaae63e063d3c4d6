#!/usr/bin/env bash
# telnet: and rfc2217: lines against ser2net, in real time. ser2net serves one end of a
# pseudo-terminal pair on a loopback port, lrzsz works the other end. Dorvak -> rz and
# sz -> Dorvak through the telnet accepter and the RFC 2217 accepter with files full of 0xFF
# (telnet's IAC) and every byte value; on the RFC 2217 line the served pty's speed and stop
# bits are the ones Dorvak asked for while the transfer runs, ser2net going away is a lost
# carrier, and an rfc2217: line to a server without the option says it runs as plain telnet.
source "$(dirname "$0")/common.bash"
command -v ser2net >/dev/null || { echo "ser2net is not installed"; exit 1; }
command -v socat >/dev/null || { echo "socat is not installed"; exit 1; }

SPEED=57600
SERVED="$WORK/served"  # ser2net's end of the pair
FAR="$WORK/far"        # lrzsz's end

free_port() {
  perl -MIO::Socket::INET -e \
    'print IO::Socket::INET->new(Listen => 1, LocalAddr => "127.0.0.1", LocalPort => 0)->sockport'
}

socat pty,raw,echo=0,link="$SERVED" pty,raw,echo=0,link="$FAR" 2>/dev/null &
SOCAT=$!
for _ in $(seq 50); do [ -e "$SERVED" ] && [ -e "$FAR" ] && break; sleep 0.1; done

TELNET_PORT=$(free_port)
RFC2217_PORT=$(free_port)
# The served port starts at a speed and stop bits Dorvak does not use, so that the check
# below sees Dorvak's settings and not ser2net's.
cat >"$WORK/ser2net.yaml" <<EOF
connection: &telnet
  accepter: telnet,tcp,127.0.0.1,$TELNET_PORT
  connector: serialdev,$SERVED,9600n82,local
connection: &rfc2217
  accepter: telnet(rfc2217),tcp,127.0.0.1,$RFC2217_PORT
  connector: serialdev,$SERVED,9600n82,local
EOF

SER2NET=
start_ser2net() {
  ser2net -n -c "$WORK/ser2net.yaml" -P "$WORK/ser2net.pid" >>"$WORK/ser2net.log" 2>&1 &
  SER2NET=$!
  for _ in $(seq 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$RFC2217_PORT") 2>/dev/null && return 0
    sleep 0.1
  done
  fail "ser2net did not start: $(cat "$WORK/ser2net.log")"
}

stop_all() {
  [ -n "$SER2NET" ] && kill "$SER2NET" 2>/dev/null
  kill "$SOCAT" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$WORK"
}
trap stop_all EXIT

# Watches the served pty's termios while a transfer runs: one `stty -a` line per sample.
watch_served() {  # watch_served OUTFILE (runs until killed)
  while :; do
    stty -F "$SERVED" -a 2>/dev/null | tr '\n' ' '
    echo
    sleep 0.2
  done >"$1"
}

# The line tap records serial bytes: a file of 0xFF shows each of its bytes once (plus a few
# in headers and checks), never doubled as telnet's IAC IAC.
check_tap_ff() {  # check_tap_ff NAME TAP TX|RX SIZE
  local count
  count=$(awk -v dir="$3" '$3 == dir { for (i = 4; i <= NF; i++) if ($i == "ff") n++ } END { print n + 0 }' "$2")
  [ "$count" -ge "$4" ] && [ "$count" -lt $(($4 * 3 / 2)) ] ||
    fail "$1: the tap shows $count 0xFF bytes $3 for a file of $4"
}

to_rz() {  # to_rz NAME ENDPOINT KIND SIZE
  local name=$1 endpoint=$2 dir="$WORK/$1"
  mkdir -p "$dir/in"
  test_file "$dir/$name.bin" "$3" "$4"
  (cd "$dir/in" && exec timeout 60 rz -b -q -y <"$FAR" >"$FAR" 2>/dev/null) &
  local rz=$!
  DORVAK_TAP="$dir/tap" DORVAK_COM1="$endpoint" \
    timeout 60 "$BIN" S 1 "$SPEED" "$dir/$name.bin" </dev/null >"$dir/log" 2>&1
  local rc=$?
  wait "$rz"
  [ "$rc" -eq 0 ] || fail "$name: exit status $rc ($(tail -3 "$dir/log" | tr '\n' ' '))"
  cmp -s "$dir/$name.bin" "$dir/in/$name.bin" || fail "$name: received file differs or is missing"
  [ "$3" = ff ] && check_tap_ff "$name" "$dir/tap" TX "$4"
}

from_sz() {  # from_sz NAME ENDPOINT KIND SIZE
  local name=$1 endpoint=$2 dir="$WORK/$1"
  mkdir -p "$dir/src" "$dir/out"
  test_file "$dir/src/$name.bin" "$3" "$4"
  (cd "$dir/src" && exec timeout 60 sz -q "$name.bin" <"$FAR" >"$FAR" 2>/dev/null) &
  local sz=$!
  DORVAK_TAP="$dir/tap" DORVAK_COM1="$endpoint" \
    timeout 60 "$BIN" R 1 "$SPEED" "$dir/out" </dev/null >"$dir/log" 2>&1
  local rc=$?
  wait "$sz"
  [ "$rc" -eq 0 ] || fail "$name: exit status $rc ($(tail -3 "$dir/log" | tr '\n' ' '))"
  cmp -s "$dir/src/$name.bin" "$dir/out/${name^^}.BIN" ||
    fail "$name: received file differs or is missing"
  [ "$3" = ff ] && check_tap_ff "$name" "$dir/tap" RX "$4"
}

# test_file PATH KIND SIZE: as make_file, or ff for a file of nothing but 0xFF.
test_file() {
  if [ "$2" = ff ]; then
    head -c "$3" /dev/zero | tr '\0' '\377' >"$1"
  else
    make_file "$@"
  fi
}

start_ser2net

TELNET="telnet:127.0.0.1:$TELNET_PORT"
RFC2217="rfc2217:127.0.0.1:$RFC2217_PORT,clocal"

# Through the telnet accepter.
to_rz telnet_to_rz "$TELNET" ff 6000
from_sz telnet_from_sz "$TELNET" ff 6000
to_rz telnet_allbytes "$TELNET" bytes 4096

# Through the RFC 2217 accepter, watching the served port's settings.
watch_served "$WORK/termios" &
WATCH=$!
to_rz rfc2217_to_rz "$RFC2217" ff 12000
from_sz rfc2217_from_sz "$RFC2217" ff 12000
kill "$WATCH"
wait "$WATCH" 2>/dev/null
grep -q "speed $SPEED baud.* -cstopb" "$WORK/termios" ||
  fail "rfc2217: the served pty never showed $SPEED bit/s with one stop bit: $(sort -u "$WORK/termios" | cut -c1-60)"

# An rfc2217: line to the plain telnet accepter: the option is refused, the log says so and
# the line carries on.
dir="$WORK/refused"
mkdir -p "$dir"
DORVAK_COM1="rfc2217:127.0.0.1:$TELNET_PORT" timeout 30 "$BIN" R 1 "$SPEED" "$dir" </dev/null \
  >"$dir/log" 2>&1 &
refused=$!
# The notice comes as soon as the server answers; the program then waits for a sender.
for _ in $(seq 150); do grep -q "refused the COM-PORT option" "$dir/log" && break; sleep 0.1; done
kill "$refused" 2>/dev/null
wait "$refused" 2>/dev/null
grep -q "refused the COM-PORT option" "$dir/log" ||
  fail "refused: the log does not say the line runs as plain telnet"

# Without ,clocal the server's DCD counts: the served pty has no modem lines, ser2net says
# DCD is off, and Dorvak ends with no carrier instead of waiting for a sender.
dir="$WORK/no_dcd"
mkdir -p "$dir"
DORVAK_COM1="rfc2217:127.0.0.1:$RFC2217_PORT" timeout 30 "$BIN" R 1 "$SPEED" "$dir" </dev/null \
  >"$dir/log" 2>&1
rc=$?
[ "$rc" -eq 1 ] && grep -q -E "Lost carrier|No Carrier" "$dir/log" ||
  fail "no DCD: expected a lost carrier, got status $rc ($(tail -3 "$dir/log" | tr '\n' ' '))"

# ser2net going away while Dorvak waits for a sender: a lost carrier, soon.
dir="$WORK/dropped"
mkdir -p "$dir"
DORVAK_COM1="$RFC2217" timeout 30 "$BIN" R 1 "$SPEED" "$dir" </dev/null >"$dir/log" 2>&1 &
dorvak=$!
wait_holds "$dorvak" socket 15 || fail "dropped: Dorvak never connected"
sleep 0.5  # into the wait for a sender
kill "$SER2NET"
SER2NET=
dropped_at=$(date +%s%N)
wait "$dorvak"
rc=$?
took_ms=$((($(date +%s%N) - dropped_at) / 1000000))
# Not a timing check: a bound far above the second or two it takes, against a hang.
[ "$took_ms" -lt 10000 ] || fail "dropped: Dorvak took ${took_ms} ms to notice the connection going"
grep -q -E "Lost carrier|No Carrier" "$dir/log" || fail "dropped: no lost carrier in the log"
echo "dropped connection: Dorvak ended ${took_ms} ms after ser2net went away (status $rc)"

finish
