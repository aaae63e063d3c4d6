#!/usr/bin/env bash
# telnet: and rfc2217: lines against servers that misbehave on purpose, in real time: each
# one floods a command without end (option requests, COM-PORT toggles, an endless
# subnegotiation, NOPs) and never reads what we send it. Dorvak waits for a sender on that
# line; it must stay small (what it owes the server is bounded) and keep its clock running,
# so that SIGTERM ends it at once, with exit status 255, while the flood goes on.
source "$(dirname "$0")/common.bash"

free_port() {
  perl -MIO::Socket::INET -e \
    'print IO::Socket::INET->new(Listen => 1, LocalAddr => "127.0.0.1", LocalPort => 0)->sockport'
}

# serve PORT OPENING_HEX UNIT_HEX: accepts one connection, sends the opening, then the unit
# again and again as fast as the connection takes it, and never reads.
serve() {
  perl -MIO::Socket::INET -e '
    my ($port, $opening, $unit) = @ARGV;
    my $l = IO::Socket::INET->new(Listen => 1, LocalAddr => "127.0.0.1", LocalPort => $port,
                                  ReuseAddr => 1) or die "listen: $!";
    my $c = $l->accept or die "accept: $!";
    binmode $c;
    my $block = pack("H*", $unit) x (16384 / (length($unit) / 2 || 1));
    syswrite($c, pack("H*", $opening)) if length $opening;
    while (1) { defined syswrite($c, $block) or last; }
  ' "$@" &
}

rss_kb() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status" 2>/dev/null; }

# row NAME KIND OPENING UNIT
row() {
  local name=$1 kind=$2 opening=$3 unit=$4 port server pid rss started ended status
  port=$(free_port)
  serve "$port" "$opening" "$unit"
  server=$!
  for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
  # The probe above took the server's one accept: start it again for Dorvak.
  wait "$server" 2>/dev/null
  serve "$port" "$opening" "$unit"
  server=$!
  sleep 0.3
  mkdir -p "$WORK/$name"
  DORVAK_COM1="$kind:127.0.0.1:$port,clocal" "$BIN" R 1 57600 "$WORK/$name" \
    >"$WORK/$name.log" 2>&1 </dev/null &
  pid=$!
  sleep 3
  rss=$(rss_kb "$pid")
  if [ -z "$rss" ]; then
    fail "$name: Dorvak ended under the flood: $(tail -3 "$WORK/$name.log")"
  else
    # A few megabytes of its own; a queue of answers grew past 100 MB here before.
    [ "$rss" -lt 40000 ] || fail "$name: $rss kB resident under the flood"
    started=$(date +%s%N)
    kill -TERM "$pid"
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    ended=$(date +%s%N)
    if kill -0 "$pid" 2>/dev/null; then
      fail "$name: still running 5 s after SIGTERM"
      kill -KILL "$pid"
    fi
    wait "$pid"
    status=$?
    [ "$status" -eq 255 ] || fail "$name: exit status $status after SIGTERM, not 255"
    echo "$name: ${rss} kB, ended $(((ended - started) / 1000000)) ms after SIGTERM"
  fi
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
}

row do_storm telnet "" fffd05
row will_storm telnet "" fffb18fffd18
row comport_toggles rfc2217 fffd2c fffe2cfffd2c
row endless_subnegotiation rfc2217 fffd2cfffa2c 0607ffff08
row nops telnet "" fff1fff9
finish
