# Shared by the real-time interop scripts: the binary, a scratch folder, test files and
# a failure count. Sourced, not run.
set -u
BIN=$(realpath -m "${DORVAK_BINARY_DIR:-build}/dorvak")
[ -x "$BIN" ] || { echo "no program at $BIN"; exit 1; }
command -v rz >/dev/null && command -v sz >/dev/null || { echo "lrzsz is not installed"; exit 1; }
WORK=$(mktemp -d /tmp/dorvak-interop.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
FAILURES=0

fail() {
  echo "FAIL: $*"
  FAILURES=$((FAILURES + 1))
}

# make_file PATH KIND SIZE: random, text, or every byte value in turn.
make_file() {
  case "$2" in
    random) head -c "$3" /dev/urandom > "$1" ;;
    text) yes 'The quick brown fox jumps over the lazy dog @ 0123456789.' | head -c "$3" > "$1" ;;
    bytes) perl -e 'binmode STDOUT; print chr($_ % 256) for 0 .. $ARGV[0] - 1' "$3" > "$1" ;;
  esac
}

# Waits at most $3 seconds until process $1 (or a child of it, as under `timeout`) holds $2
# open (a path, or "socket" for any socket); false if it never did. A fixed sleep before
# acting on a program that should be running races with its start, which a loaded machine
# makes slow.
wait_holds() {
  local target=$2 pid
  [ "$target" = socket ] || target=$(readlink -f "$2")
  for _ in $(seq $(($3 * 10))); do
    for pid in "$1" $(ps -o pid= --ppid "$1" 2>/dev/null); do
      ls -l "/proc/$pid/fd" 2>/dev/null
    done |
      awk -v t="$target" '$NF == t || (t == "socket" && $NF ~ /^socket:/) { found = 1 }
                          END { exit !found }' && return 0
    sleep 0.1
  done
  return 1
}

finish() {
  if [ "$FAILURES" -ne 0 ]; then
    echo "$FAILURES failure(s)"
    exit 1
  fi
  echo "all passed"
}
