#!/usr/bin/env bash
# Scilab sessions that set different texts on one file at the same moment,
# round after round: every session answers %t and every text is kept.
#
#   concurrent_sessions.sh SCILAB_CLI LOADER SESSIONS ROUNDS
set -euo pipefail
scilab=$1 loader=$2 sessions=$3 rounds=$4
keys=(title artist comment date copyright album)
[ "$sessions" -le ${#keys[@]} ] || { echo "at most ${#keys[@]} sessions" >&2; exit 2; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
file=$dir/shared.wav
# sfsetstring's journals, where this script can see that none is left.
export SONATIL_JOURNAL_DIR=$dir/journals
# 20 MB, so that each set takes long enough for unserialised ones to overlap.
sox -n -r 44100 -c 2 -b 16 "$file" synth 120 sine 440 sine 660

for round in $(seq "$rounds"); do
  pids=()
  for ((i = 0; i < sessions; i++)); do
    # Each session says it is ready, then waits for the word to go.
    "$scilab" -nb -quit -e "exec('$loader', -1);
      mputl('', '$dir/ready-$i');
      while ~isfile('$dir/go-$round'), sleep(1), end
      if ~sfsetstring('$file', '${keys[i]}', 'round $round, session $i') then exit(3), end" \
      >"$dir/session-$i.log" 2>&1 &
    pids+=($!)
  done
  for ((i = 0; i < sessions; i++)); do
    while [ ! -e "$dir/ready-$i" ]; do sleep 0.01; done
  done
  touch "$dir/go-$round"
  for ((i = 0; i < sessions; i++)); do
    if ! wait "${pids[i]}"; then
      echo "round $round: session $i failed" >&2
      cat "$dir/session-$i.log" >&2
      exit 1
    fi
  done
  rm -f "$dir"/ready-*
  expected=""
  for ((i = 0; i < sessions; i++)); do
    expected+="${keys[i]}=round $round, session $i"$'\n'
  done
  actual=$("$scilab" -nb -quit -e "exec('$loader', -1);
    keys = ['${keys[*]:0:sessions}'];
    keys = strsplit(keys, ' ');
    for k = 1:size(keys, '*')
      t = sfgetstring('$file', keys(k));
      if t == [] then t = '(none)'; end
      mprintf('%s=%s\n', keys(k), t)
    end") || true
  if [ "$actual" != "${expected%$'\n'}" ]; then
    echo "round $round: texts lost" >&2
    echo "expected:" >&2; echo "$expected" >&2
    echo "actual:" >&2; echo "$actual" >&2
    exit 1
  fi
  if [ -n "$(ls -A "$SONATIL_JOURNAL_DIR" 2>/dev/null)" ] || ls -A "$dir" | grep -q '^\.sonatil-'; then
    echo "round $round: a journal or a hidden copy was left" >&2
    exit 1
  fi
done
echo "$rounds rounds of $sessions sessions: every text kept"
