#!/usr/bin/env bash
# Runs a Scilab test script as a user without privileges: root reads and
# writes any file, so permission failures are only seen by another user.
# As root the script runs as nobody, with a scratch HOME of its own.
# Usage: run_unprivileged.sh scilab-cli loader.sce script.sce
set -euo pipefail
scilab=$1
loader=$2
script=$3
run=("$scilab" -nb -quit -e "exec('$loader', -1); exec('$script', -1);")
if [ "$(id -u)" -ne 0 ]; then
  exec "${run[@]}"
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
chown 65534:65534 "$home"
cd "$home"
HOME=$home setpriv --reuid=65534 --regid=65534 --clear-groups "${run[@]}"
