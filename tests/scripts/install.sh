#!/usr/bin/env bash
# cmake --install puts dorvak and tapdecode in the prefix's bin/ and their manual pages in
# share/man/man1; the installed program answers --help and --version without a transfer.
set -u
BUILD=$(realpath -m "${DORVAK_BINARY_DIR:-build}")
PREFIX=$(mktemp -d /tmp/dorvak-install.XXXXXX)
trap 'rm -rf "$PREFIX"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null || fail "cmake --install failed"
for f in bin/dorvak bin/tapdecode; do
  [ -x "$PREFIX/$f" ] || fail "$f is not installed"
done
page="$PREFIX/share/man/man1/dorvak.1"
[ -f "$page" ] || fail "the manual page is not installed"
for section in "SYNOPSIS" "WIRING" "EXIT STATUS" "EXAMPLES"; do
  grep -q "^\.SH $section" "$page" 2>/dev/null || fail "the manual page has no $section"
done
if command -v man >/dev/null; then
  man -l "$page" 2>/dev/null | grep -q "DORVAK_COM1" || fail "the manual page does not render"
fi

out=$(cd "$PREFIX" && DORVAK_COM1=/nonexistent "$PREFIX/bin/dorvak" --help </dev/null 2>&1)
rc=$?
[ $rc -eq 0 ] || fail "--help exits $rc"
grep -qF "dorvak S <port> <Baud> <Path:Filename>" <<<"$out" || fail "--help shows no usage"
grep -qF "DORVAK_COM1" <<<"$out" || fail "--help shows no wiring"
[ "$("$PREFIX/bin/dorvak" -h </dev/null | head -1)" = "$(head -1 <<<"$out")" ] || fail "-h differs from --help"
version=$("$PREFIX/bin/dorvak" --version </dev/null)
[ $? -eq 0 ] && grep -q "version 1.2" <<<"$version" || fail "--version: '$version'"

# The tap reader's manual page and its own --help and --version.
tpage="$PREFIX/share/man/man1/tapdecode.1"
grep -q "^\.SH SYNOPSIS" "$tpage" 2>/dev/null || fail "tapdecode's manual page is not installed"
"$PREFIX/bin/tapdecode" --help </dev/null | grep -q -- "--svg OUT.svg" ||
  fail "tapdecode --help shows no usage on standard output"
"$PREFIX/bin/tapdecode" --version </dev/null | grep -q "Dorvak 1.2" || fail "tapdecode --version"

if [ $failures -ne 0 ]; then echo "$failures failure(s)"; exit 1; fi
echo "all passed"
