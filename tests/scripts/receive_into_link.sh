#!/usr/bin/env bash
# A resuming sz (-r) offers a file whose name in the receive folder is a link to a file
# outside it. Nothing may be written or re-dated through the link: the file is skipped with
# a message saying why, the link and the outside file stay as they were, and the run exits
# 1 (the file did not arrive). A link that only matches without regard to case is no
# existing file: the data goes into a new file beside it.
source "$(dirname "$0")/common.bash"

mkdir -p "$WORK/src" "$WORK/rx" "$WORK/outside"
make_file "$WORK/src/readme.txt" text 3000
make_file "$WORK/outside/victim.txt" random 1000
touch -d '2001-02-03 04:05:06' "$WORK/outside/victim.txt"
before=$(sha1sum < "$WORK/outside/victim.txt")
ln -s ../outside/victim.txt "$WORK/rx/README.TXT"

DORVAK_COM1="exec:cd '$WORK/src' && exec sz -q -r readme.txt" \
  timeout 60 "$BIN" R 1 57600 "$WORK/rx" </dev/null >"$WORK/link.log" 2>&1
rc=$?
[ "$rc" -eq 1 ] || fail "link: exit status $rc, not 1"
[ "$(sha1sum < "$WORK/outside/victim.txt")" = "$before" ] || fail "link: the outside file was written"
[ "$(stat -c %Y "$WORK/outside/victim.txt")" = "$(date -d '2001-02-03 04:05:06' +%s)" ] ||
  fail "link: the outside file was re-dated"
[ -L "$WORK/rx/README.TXT" ] || fail "link: the link was replaced"
grep -q "Not a plain file" "$WORK/link.log" || fail "link: no message says why it was skipped"
grep -q "Name refused" "$WORK/link.log" || fail "link: the status does not end with the reason"

# The same offer against a link whose name differs only in case.
rm "$WORK/rx/README.TXT"
ln -s ../outside/victim.txt "$WORK/rx/ReadMe.txt"
DORVAK_COM1="exec:cd '$WORK/src' && exec sz -q -r readme.txt" \
  timeout 60 "$BIN" R 1 57600 "$WORK/rx" </dev/null >"$WORK/twin.log" 2>&1
rc=$?
[ "$rc" -eq 0 ] || fail "case twin: exit status $rc"
[ "$(sha1sum < "$WORK/outside/victim.txt")" = "$before" ] || fail "case twin: the outside file was written"
cmp -s "$WORK/src/readme.txt" "$WORK/rx/README.TXT" || fail "case twin: README.TXT missing or different"
[ -L "$WORK/rx/ReadMe.txt" ] || fail "case twin: the link was replaced"
finish
