#!/usr/bin/env bash
# sfsetstring run by nobody on root's files that nobody may write (mode 666)
# but whose directories nobody may not change: a sticky directory, as /tmp
# is, and one nobody cannot write at all. The edits go through, and the file
# stays the same file: inode, owner, group, mode, extended attribute, the
# other name of a hard link. nobody does not own the files, so no read lease
# can be taken: the check for writers is the fallback one.
# Another owner needs root: without it the test is skipped (exit status 77).
# The sets themselves are others_files.sce, run by run_unprivileged.sh.
# Usage: others_files.sh scilab-cli loader.sce
set -euo pipefail
scilab=$1
loader=$2
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: another owner needs root"
  exit 77
fi
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
chmod 755 "$root"
mkdir -m 1777 "$root/sticky"
mkdir -m 755 "$root/closed"
# nobody's journals, where this script can see that none is left.
mkdir -m 700 "$root/journals" && chown 65534:65534 "$root/journals"
attributes=yes
for dir in sticky closed; do
  sox -n -r 8000 -c 1 -b 16 "$root/$dir/take.wav" synth 0.1 sine 440
  chmod 666 "$root/$dir/take.wav"
  setfattr -n user.note -v kept "$root/$dir/take.wav" 2>/dev/null || attributes=no
done
ln "$root/closed/take.wav" "$root/closed/other-name.wav"
before() { stat -c '%i %u %g %a' "$root/$1/take.wav"; }
sticky_status=$(before sticky)
closed_status=$(before closed)

fail() { echo "$*" >&2; exit 1; }
SONATIL_OTHERS_FILES=$root SONATIL_JOURNAL_DIR=$root/journals "$(dirname "$0")/run_unprivileged.sh" "$scilab" "$loader" "$(dirname "$0")/others_files.sce" ||
  fail "the sets as nobody failed"
[ "$(before sticky)" = "$sticky_status" ] || fail "sticky: $(before sticky), was $sticky_status"
[ "$(before closed)" = "$closed_status" ] || fail "closed: $(before closed), was $closed_status"
for dir in sticky closed; do
  if [ $attributes = yes ]; then
    [ "$(getfattr --absolute-names --only-values -n user.note "$root/$dir/take.wav")" = kept ] || fail "$dir: extended attribute lost"
  fi
  [ "$(ls -A "$root/$dir" | grep -v '^take.wav$\|^other-name.wav$' || true)" = "" ] || fail "$dir: debris: $(ls -A "$root/$dir")"
done
[ -z "$(ls -A "$root/journals")" ] || fail "journals left: $(ls -A "$root/journals")"
echo "nobody set texts in a sticky and a closed directory: same files, owners and modes; attributes checked: $attributes"
