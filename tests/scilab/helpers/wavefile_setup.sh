#!/usr/bin/env bash
# Installs the npm package wavefile into DIR/node_modules, unless it is
# there already: a scratch directory of the test's own, never the sources.
#   wavefile_setup.sh DIR
set -euo pipefail
dir=$1
if [ ! -f "$dir/node_modules/wavefile/package.json" ]; then
  mkdir -p "$dir"
  npm install --prefix "$dir" --no-audit --no-fund --no-save --silent wavefile@11 >/dev/null
fi
echo "$dir/node_modules"
