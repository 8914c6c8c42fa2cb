#!/usr/bin/env bash
# Scilab killed with kill -9 in the middle of a long write through a handle:
# for WAV, RF64, W64, AIFF, CAF and AU the file reads back every block that
# an sfwrite call had finished; FLAC, Ogg and MP3 files read back as far as
# their encoders had written (killed_handle_writes.sce says how far). Then a
# Scilab that exits with a handle open: its file is closed whole.
#
#   killed_handle_writes.sh SCILAB_CLI LOADER CHECK_SCRIPT
set -euo pipefail
scilab=$1 loader=$2 check=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
frames=4410  # a block: a tenth of a second at 44.1 kHz
formats=(wav-int16 rf64-int16 w64-int16 aiff-int16 caf-int16 au-int16 flac-int16 ogg-vorbis mpeg-layer3)

for format in "${formats[@]}"; do
  extension=${format%%-*}
  [ "$extension" != mpeg ] || extension=mp3  # as sox knows MP3 files
  file=$dir/killed.$extension
  marker=$dir/blocks-$format
  # Each block is the next stretch of one tone; the marker counts the blocks
  # whose sfwrite has returned. Scilab runs in a process group of its own
  # (scilab-cli starts scilab-cli-bin as a child): the kill takes both.
  setsid "$scilab" -nb -quit -e "exec('$loader', -1);
    h = sfopen('$file', 'w', 44100, 2, '$format');
    k = 0;
    while %t
      k = k + 1;
      sfwrite(h, 0.5 * sin(((k - 1) * $frames + (1:$frames))' * [0.01 0.02]));
      mputl(string(k), '$marker');
    end" >"$dir/writer-$format.log" 2>&1 &
  pid=$!
  # Killed somewhere after the 40th block: at a moment no test chooses. The
  # marker may be caught half written: the last count read whole is the
  # least number of blocks finished.
  blocks=0
  until [ "$blocks" -ge 40 ]; do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "$format: the writer ended before it was killed" >&2
      cat "$dir/writer-$format.log" >&2
      exit 1
    fi
    sleep 0.02
    count=$(cat "$marker" 2>/dev/null || true)
    if [[ $count =~ ^[0-9]+$ ]]; then blocks=$count; fi
  done
  kill -9 -- -"$pid"
  wait "$pid" 2>/dev/null || true
  count=$(cat "$marker" 2>/dev/null || true)
  if [[ $count =~ ^[0-9]+$ ]] && [ "$count" -gt "$blocks" ]; then blocks=$count; fi
  SONATIL_KILLED_FILE=$file SONATIL_KILLED_FORMAT=$format SONATIL_KILLED_FRAMES=$((blocks * frames)) \
    "$scilab" -nb -quit -e "exec('$loader', -1); exec('$check', -1);"
done

# Scilab exits with a FLAC handle open: the close at exit writes the frame count.
file=$dir/left-open.flac
"$scilab" -nb -quit -e "exec('$loader', -1);
  h = sfopen('$file', 'w', 44100, 2, 'flac-int16');
  sfwrite(h, 0.25 * ones(10000, 2));"
"$scilab" -nb -quit -e "exec('$loader', -1);
  if sfinfo('$file').frames <> 10000 then exit(1), end
  if or(sfread('$file') <> 0.25) then exit(1), end"
