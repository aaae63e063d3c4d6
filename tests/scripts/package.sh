#!/usr/bin/env bash
# cpack -G DEB makes a Debian package of exactly what cmake --install puts in place, with
# its dependencies stated and the project's version; unpacked into a scratch root, its
# dorvak answers --version with that version.
set -u
BUILD=$(realpath -m "${DORVAK_BINARY_DIR:-build}")
for tool in cpack dpkg dpkg-deb; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed, no package is made"; exit 0; }
done
WORK=$(mktemp -d /tmp/dorvak-package.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
finish() {
  if [ $failures -ne 0 ]; then echo "$failures failure(s)"; exit 1; fi
  echo "all passed"
  exit 0
}

[ -f "$BUILD/CPackConfig.cmake" ] || { fail "no CPackConfig.cmake in $BUILD"; finish; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$BUILD/CMakeCache.txt")
[ -n "$version" ] || fail "the project has no version in $BUILD/CMakeCache.txt"

# Into the scratch folder, so the build folder gets no package or staging files.
if ! cpack --config "$BUILD/CPackConfig.cmake" -G DEB -B "$WORK/out" >"$WORK/cpack.log" 2>&1; then
  cat "$WORK/cpack.log"
  fail "cpack -G DEB failed"
  finish
fi
debs=("$WORK"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { fail "not one .deb: ${debs[*]}"; finish; }
deb=${debs[0]}
echo "made $(basename "$deb")"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = dorvak ] || fail "package name '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "package version '$(field Version)', project $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture '$(field Architecture)'"
# The C and C++ runtimes, nothing else.
depends=$(field Depends)
grep -q "libc6" <<<"$depends" || fail "Depends does not name libc6: '$depends'"
grep -q "libstdc++6" <<<"$depends" || fail "Depends does not name libstdc++6: '$depends'"
runtimes=(-e libc6 -e libstdc++6 -e libgcc-s1)
# A sanitizer build links the sanitizers' runtimes too.
grep -q '^DORVAK_SANITIZE:BOOL=ON' "$BUILD/CMakeCache.txt" && runtimes+=(-e 'libasan[0-9]*' -e 'libubsan[0-9]*')
others=$(tr ',' '\n' <<<"$depends" | sed 's/(.*)//; s/ //g' | grep -v -x "${runtimes[@]}")
[ -z "$others" ] || fail "Depends names more than the runtimes: $others"

# The listing holds what cmake --install installs under the same prefix, no more, no less.
dpkg -c "$deb" >"$WORK/listing" || fail "dpkg -c failed"
awk '$1 !~ /^d/ {print $6}' "$WORK/listing" | sed 's|^\./||' | sort >"$WORK/packaged"
cmake --install "$BUILD" --prefix "$WORK/direct/usr" >/dev/null || fail "cmake --install failed"
(cd "$WORK/direct" && find . -type f -o -type l | sed 's|^\./||' | sort) >"$WORK/installed"
diff "$WORK/installed" "$WORK/packaged" >"$WORK/diff" || { fail "package differs from the install rules:"; cat "$WORK/diff"; }
for f in usr/bin/dorvak usr/bin/tapdecode usr/share/man/man1/dorvak.1; do
  grep -qx "$f" "$WORK/packaged" || fail "$f is not in the package"
done
grep -q '^-rwxr-xr-x root/root .* \./usr/bin/dorvak$' "$WORK/listing" || fail "usr/bin/dorvak: not an executable owned by root"

dpkg -x "$deb" "$WORK/root" || fail "dpkg -x failed"
out=$("$WORK/root/usr/bin/dorvak" --version </dev/null 2>&1)
rc=$?
[ $rc -eq 0 ] || fail "the packaged dorvak --version exits $rc: $out"
[ "$out" = "Dorvak ZMODEM file transfer, version $version" ] || fail "the packaged dorvak says '$out', project $version"
built=$("$BUILD/dorvak" --version </dev/null 2>&1)
[ "$out" = "$built" ] || fail "packaged '$out', built '$built'"
"$WORK/root/usr/bin/dorvak" --ports </dev/null >"$WORK/ports" 2>&1
rc=$?
[ $rc -eq 0 ] && grep -q "^COM1  " "$WORK/ports" || fail "the packaged dorvak --ports exits $rc: $(cat "$WORK/ports")"
# An empty tap is a short report, not a failure to start (127: a library missing).
"$WORK/root/usr/bin/tapdecode" </dev/null >/dev/null 2>&1
[ $? -le 1 ] || fail "the packaged tapdecode does not run"
# The manual page's header carries the version too; it must not fall behind.
grep -q "^\.TH DORVAK 1 .*\"Dorvak $version\"" "$WORK/root/usr/share/man/man1/dorvak.1" \
  || fail "the manual page's .TH line does not say Dorvak $version"
finish
