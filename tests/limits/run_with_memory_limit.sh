#!/usr/bin/env bash
# Runs a Scilab test script with the address space limited to 2 GiB: a read
# that asked the host for a matrix far larger than its file fails there
# with "No more memory" instead of taking the machine's memory.
# Usage: run_with_memory_limit.sh scilab-cli loader.sce script.sce
set -euo pipefail
scilab=$1
loader=$2
script=$3
# OpenBLAS, which Scilab loads, starts a thread per CPU, each reserving its
# own memory: on 14 CPUs or more Scilab's start never ends under the limit.
export OPENBLAS_NUM_THREADS=1
ulimit -v $((2 * 1024 * 1024))
exec "$scilab" -nb -quit -e "exec('$loader', -1); exec('$script', -1);"
