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

finish() {
  if [ "$FAILURES" -ne 0 ]; then
    echo "$FAILURES failure(s)"
    exit 1
  fi
  echo "all passed"
}
