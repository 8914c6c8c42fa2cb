#!/usr/bin/env bash
# Runs a Scilab test script with files limited to 64 KiB and SIGXFSZ ignored,
# so that the file system refuses the bytes beyond the limit and the writes
# fail with "File too large" instead of killing the process.
# Usage: run_with_file_limit.sh scilab-cli loader.sce script.sce
set -euo pipefail
scilab=$1
loader=$2
script=$3
trap '' XFSZ
ulimit -f 64
export SONATIL_FILE_LIMIT_BYTES=65536
exec "$scilab" -nb -quit -e "exec('$loader', -1); exec('$script', -1);"
