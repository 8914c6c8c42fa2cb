#!/usr/bin/env bash
# The build's one Scilab step run as a background job of a terminal, as make
# runs it under `timeout`, `&` or a CI harness: it finishes, where a Scilab
# that sets up the terminal is stopped by the kernel (SIGTTOU) for good.
# Skipped (77) where no terminal can be made, as in a root without /dev/pts.
# Usage: macros_in_background_job.sh SCILAB MACRO_SOURCE...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
scilab=$1
shift
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
if ! script -qec true /dev/null >/dev/null 2>&1; then
  echo "no terminal can be made here: skipped"
  exit 77
fi
{
  printf '#!/bin/sh\ntimeout 60'
  printf ' %q' "$here/../../cmake/compile_macros.sh" "$scilab" "$scratch/macros"
  for source in "$@"; do
    printf ' %q' "$(realpath "$source")"
  done
  printf ' > %q 2>&1\necho $? > %q\n' "$scratch/log" "$scratch/status"
} > "$scratch/job"
chmod +x "$scratch/job"
# An interactive shell on a terminal of its own starts the job in the background.
(cd "$scratch" && script -qec "bash --norc --noprofile -ic './job & wait \$!'" /dev/null > /dev/null)
status=$(cat "$scratch/status")
if [ "$status" != 0 ] || [ ! -f "$scratch/macros/lib" ]; then
  echo "compiling the macros in a background job ended with status $status (124: stopped until killed):"
  cat "$scratch/log"
  exit 1
fi
