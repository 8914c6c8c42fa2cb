#!/usr/bin/env bash
# Runs a Scilab test script as nobody (run_unprivileged.sh) beside a sticky
# directory that only root can prepare: mode 1777, holding a file of root's
# with mode 666, which nobody may write but not rename over. The directory
# is in $SONATIL_STICKY_DIR; without root it is not made.
# Usage: run_in_sticky_directory.sh scilab-cli loader.sce script.sce
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ "$(id -u)" -eq 0 ]; then
  sticky=$(mktemp -d)
  trap 'rm -rf "$sticky"' EXIT
  chmod 1777 "$sticky"
  head -c 1000 /dev/zero > "$sticky/root.wav"
  chmod 666 "$sticky/root.wav"
  export SONATIL_STICKY_DIR=$sticky
fi
"$here/run_unprivileged.sh" "$@"
