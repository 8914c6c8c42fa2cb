#!/usr/bin/env bash
# Runs a Scilab test script with a file system of its own, a 1 MiB tmpfs
# mounted for the run, in $SONATIL_SMALL_DISK. Mounting needs root: without
# it the test is skipped (exit status 77).
# Usage: run_on_small_disk.sh scilab-cli loader.sce script.sce
set -euo pipefail
scilab=$1
loader=$2
script=$3
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: mounting a tmpfs needs root"
  exit 77
fi
disk=$(mktemp -d)
mount -t tmpfs -o size=1m sonatil-small-disk "$disk"
trap 'umount "$disk" && rmdir "$disk"' EXIT
export SONATIL_SMALL_DISK=$disk SONATIL_SMALL_DISK_BYTES=1048576
"$scilab" -nb -quit -e "exec('$loader', -1); exec('$script', -1);"
