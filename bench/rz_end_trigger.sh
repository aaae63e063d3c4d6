#!/usr/bin/env bash
# What leaves rz spinning at the end of a noisy send, shown without noise: rz on pipes is fed
# hand-made frames. The file is 16 KiB; a bad subpacket at 8 KiB makes rz ask for 8 KiB, and
# the frame that answers it is taken to be lost, as noise takes one. Then
#   end-header: a ZDATA header at the file's end with an empty subpacket, and a ZEOF (what
#               Dorvak's end-of-file nudge was);
#   last-block: a ZDATA header one block before the end with that block, an empty subpacket
#               and a ZEOF (what the nudge is now);
# rz answers either with its position; the data from 8 KiB to the end and the ZEOF follow.
# After end-header rz never answers that ZEOF and loops at full CPU making no system call;
# after last-block it takes the whole file and answers ZRINIT. Prints one line per case;
# exit status 1 when last-block does not end well. About 20 s.
#
#   bench/rz_end_trigger.sh [end-header|last-block]...     (default: both)
set -u
command -v rz >/dev/null || { echo "rz (lrzsz) is not installed"; exit 1; }
command -v perl >/dev/null || { echo "perl is needed"; exit 1; }
WORK=$(mktemp -d /tmp/dorvak-rz-trigger.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

# Writes the bytes rz is fed for one case (the pauses are marks the feeder waits at).
frames() {  # frames CASE OUT
  perl -e '
    use strict; use warnings;
    my ($case, $out) = @ARGV;
    my @table = map { my $c = $_; $c = $c & 1 ? 0xEDB88320 ^ ($c >> 1) : $c >> 1 for 1 .. 8; $c } 0 .. 255;
    sub crc32 { my $c = 0xFFFFFFFF; $c = $table[($c ^ $_) & 0xFF] ^ ($c >> 8) for unpack "C*", shift; $c ^ 0xFFFFFFFF }
    # ZDLE, DLE, XON, XOFF and CR with or without the high bit go escaped.
    sub esc { join "", map { my $b = $_; (grep { $b == $_ } 0x18, 0x10, 0x11, 0x13, 0x0d, 0x90, 0x91, 0x93, 0x8d)
                  ? chr(0x18) . chr($b ^ 0x40) : chr($b) } unpack "C*", shift }
    sub header { my ($type, $pos) = @_; my $h = pack("C V", $type, $pos); "*\x18C" . esc($h . pack("V", crc32($h))) }
    sub sub32 { my ($data, $end, $bad) = @_; my $c = crc32($data . $end) ^ ($bad ? 1 : 0); esc($data) . "\x18" . $end . esc(pack "V", $c) }
    my ($N, $P, $B) = (16384, 8192, 1024);
    srand(7); my $file = join "", map { chr int rand 256 } 1 .. $N;
    open my $keep, ">", "$out.file" or die; binmode $keep; print $keep $file; close $keep;
    my ($ZFILE, $ZDATA, $ZEOF) = (4, 10, 11);
    sub blocks { my ($from, $to, $badAt) = @_; my $s = "";
                 for (my $p = $from; $p < $to; $p += $B) { $s .= sub32(substr($file, $p, $B), "i", defined $badAt && $p == $badAt) } $s }
    my $pause = "\x00PAUSE\x00";
    my $s = header($ZFILE, 0) . sub32("noisy.bin\x00$N\x00", "k") . $pause;
    $s .= header($ZDATA, 0) . blocks(0, $P + $B, $P) . $pause;
    if ($case eq "end-header") {
      $s .= header($ZDATA, $N) . sub32("", "h") . header($ZEOF, $N) . $pause;
    } else {
      $s .= header($ZDATA, $N - $B) . blocks($N - $B, $N) . sub32("", "h") . header($ZEOF, $N) . $pause;
    }
    $s .= header($ZDATA, $P) . blocks($P, $N) . sub32("", "h") . header($ZEOF, $N);
    open my $fh, ">", $out or die; binmode $fh; print $fh $s; close $fh;
  ' "$1" "$2"
}

# Feeds rz the bytes at about 57600 bit/s, waiting half a second at each mark; then tells
# how rz stands: ended, answered ZRINIT, or spinning (more than half a core for a second).
feed() {  # feed CASE
  local case=$1 dir="$WORK/$1"
  mkdir -p "$dir"
  frames "$case" "$dir/frames"
  perl -e '
    use strict; use warnings; use IPC::Open2; use IO::Select; use Time::HiRes qw(sleep time);
    my ($frames, $dir) = @ARGV;
    open my $fh, "<", $frames or die; binmode $fh; local $/; my $all = <$fh>; close $fh;
    chdir $dir or die;
    my $pid = open2(my $from, my $to, "rz", "-q", "-b", "-y");
    binmode $to; binmode $from; $to->autoflush(1);
    my $said = ""; my $sel = IO::Select->new($from);
    my $listen = sub { my $until = time + shift;
      while ((my $left = $until - time) > 0) {
        last unless $sel->can_read($left); my $n = sysread $from, my $buf, 4096; last unless $n; $said .= $buf } };
    for my $part (split /\x00PAUSE\x00/, $all, -1) {
      for (my $i = 0; $i < length $part; $i += 64) {
        my $chunk = substr $part, $i, 64; print $to $chunk; $listen->(length($chunk) / 5760) }
      $listen->(0.5);
    }
    $listen->(2);
    my $ticks = sub { open my $s, "<", "/proc/$pid/stat" or return undef; my $l = <$s>;
                      $l =~ s/^.*\) //; my @f = split " ", $l; $f[11] + $f[12] };
    my $t0 = $ticks->(); sleep 1; my $t1 = $ticks->();
    my $zrinits = () = $said =~ /\*\*\x18B01/g;
    my $state = !defined $t1 ? "ended" : ($t1 - $t0 > 50 ? "spinning" : "waiting");
    # The first ZRINIT is its greeting; another one answers the ZEOF.
    my $answered = $zrinits >= 2 ? "answered the ZEOF with ZRINIT" : "never answered the ZEOF";
    kill "KILL", $pid; waitpid $pid, 0;
    my $same = system("cmp", "-s", "noisy.bin", "$frames.file") == 0;
    print "$state, $answered, ", $same ? "file identical" : "file not complete";
    exit($state ne "spinning" && $zrinits >= 2 && $same ? 0 : 1);
  ' "$dir/frames" "$dir"
}

status=0
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(end-header last-block)
for c in "${cases[@]}"; do
  printf '%-11s rz: ' "$c"
  feed "$c" || { [ "$c" = last-block ] && status=1; }
  echo
done
exit "$status"
