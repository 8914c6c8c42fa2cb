#!/usr/bin/env bash
# sfwrite killed (SIGKILL) at random moments of a long write over an
# existing file: the name holds the old file byte for byte, or the whole new
# one; the hidden file a killed call leaves beside it is removed by the next
# call in that directory once it is stale, and nothing else is.
#
#   sfwrite_killed.sh SCILAB_CLI LOADER KILLS
set -euo pipefail
scilab=$1 loader=$2 kills=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
file=$dir/take.mp3
frames=$((44100 * 300))
run() { "$scilab" -nb -quit -e "exec('$loader', -1); $1"; }
hidden() { ls -A "$dir" | grep '^\.sonatil-write-' || true; }

run "sfwrite('$file', 0.25 * ones(1000, 2), 44100, 'mpeg-layer3');"
old=$(md5sum < "$file")
left=0
for ((k = 1; k <= kills; k++)); do
  # Five minutes of MP3: seconds of work.
  setsid "$scilab" -nb -quit -e "exec('$loader', -1); rand('seed', $k);
    sfwrite('$file', rand($frames, 2) - 0.5, 44100, 'mpeg-layer3');" >"$dir/log" 2>&1 &
  pid=$!
  for ((wait = 0; wait < 3000 && $(hidden | wc -l) <= left; wait++)); do sleep 0.01; done
  sleep "$((RANDOM % 3)).$((RANDOM % 10))"
  kill -KILL -- "-$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  now=$(md5sum < "$file")
  if [ "$now" = "$old" ]; then
    left=$(hidden | wc -l)
    echo "kill $k: the old file, $left hidden file(s) beside it"
  else
    # The kill came after the rename: the new file, whole.
    shape=$(run "mprintf('%d %d', size(sfread('$file', [], 'int32'), 1), size(sfread('$file', [1 2]), 2))")
    if [ "$shape" != "$frames 2" ]; then
      echo "kill $k: the file is neither the old one nor the whole new one ($shape)" >&2
      exit 1
    fi
    old=$now
    echo "kill $k: the whole new file"
  fi
done
[ "$left" -gt 0 ] || { echo "no kill came during a write: no hidden file to clean up" >&2; exit 1; }

# Fresh hidden files stay (another call may be writing them); stale ones go
# with the next call in the directory, and the file is untouched.
touch "$dir/unrelated.txt"
run "sfwrite('$dir/other.wav', 0.5 * ones(10, 1), 8000);"
[ "$(hidden | wc -l)" -eq "$left" ] || { echo "a fresh hidden file was removed" >&2; exit 1; }
hidden | while read -r name; do touch -d '2 minutes ago' "$dir/$name"; done
run "sfwrite('$dir/other.wav', 0.5 * ones(10, 1), 8000);"
[ -z "$(hidden)" ] || { echo "a stale hidden file was left: $(hidden)" >&2; exit 1; }
[ "$(md5sum < "$file")" = "$old" ] || { echo "the file changed" >&2; exit 1; }
[ "$(ls -A "$dir" | sort | tr '\n' ' ')" = "log other.wav take.mp3 unrelated.txt " ] || { ls -A "$dir" >&2; exit 1; }
echo "$kills kills: the file whole every time, the hidden files removed once stale"
