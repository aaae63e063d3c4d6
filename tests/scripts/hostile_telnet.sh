#!/usr/bin/env bash
# telnet: and rfc2217: lines against hostile servers, in real time. Each server floods the
# line with what decodes to no data (option requests, COM-PORT toggles, an endless
# subnegotiation, NOPs) and never reads. Whatever it sends, the program's memory stays small
# and SIGTERM ends it at once: the machine's clock keeps running through the flood.
source "$(dirname "$0")/common.bash"
command -v python3 >/dev/null || { echo "python3 is not installed"; exit 1; }

SERVER=
stop_all() {
  [ -n "$SERVER" ] && kill "$SERVER" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$WORK"
}
trap stop_all EXIT

# serve PORTFILE HEX: listens on a free loopback port (written to PORTFILE), then sends the
# bytes HEX over and over to whoever connects, reading nothing.
serve() {
  python3 - "$1" "$2" <<'PY' &
import socket, sys
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(1)
open(sys.argv[1] + ".tmp", "w").write(str(listener.getsockname()[1]))
import os; os.rename(sys.argv[1] + ".tmp", sys.argv[1])
chunk = bytes.fromhex(sys.argv[2]) * (65536 // len(bytes.fromhex(sys.argv[2])))
while True:
    conn, _ = listener.accept()
    try:
        while True:
            conn.sendall(chunk)
    except OSError:
        conn.close()
PY
  SERVER=$!
}

rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$1/status" 2>/dev/null; }

# row NAME KIND HEX
row() {
  local name=$1 kind=$2 hex=$3 portfile="$WORK/port.$1"
  serve "$portfile" "$hex"
  for _ in $(seq 50); do [ -s "$portfile" ] && break; sleep 0.1; done
  mkdir -p "$WORK/in.$name"
  DORVAK_COM1="$kind:127.0.0.1:$(cat "$portfile")" \
    "$BIN" R 1 57600 "$WORK/in.$name" </dev/null >"$WORK/$name.log" 2>&1 &
  local pid=$! peak=0 rss
  for _ in $(seq 20); do
    rss=$(rss_kb "$pid")
    [ -n "$rss" ] && [ "$rss" -gt "$peak" ] && peak=$rss
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null || fail "$name: the program ended by itself during the flood"
  # Tens of megabytes would be a queue growing with the flood; the program needs a few.
  [ "$peak" -lt 40000 ] || fail "$name: resident size grew to $peak kB"
  kill -TERM "$pid" 2>/dev/null
  # SIGTERM is handled at the next platform call: well within a second on an idle machine;
  # the bound leaves room for a loaded one, far below the seconds a stuck read loop took.
  local waited=0
  while kill -0 "$pid" 2>/dev/null && [ "$waited" -lt 30 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  if kill -0 "$pid" 2>/dev/null; then
    fail "$name: still running 3 s after SIGTERM"
    kill -KILL "$pid"
  fi
  wait "$pid" 2>/dev/null
  [ -z "$(ls -A "$WORK/in.$name")" ] || fail "$name: a file was written"
  kill "$SERVER" 2>/dev/null
  wait "$SERVER" 2>/dev/null
  SERVER=
}

row request_flood telnet "fffd05"
row offer_flood telnet "fffb18"
row com_port_toggles rfc2217 "fffd2cfffe2c"
row endless_subnegotiation telnet "fffa1841"
row nops telnet "fff1"
finish
