#!/bin/sh
# Compiles the toolbox's macros into OUTPUT_DIR with genlib, as the Scilab that
# loads them does. A build step reads no terminal: scilab-cli sets up a
# terminal it finds on its standard input, and the kernel stops (SIGTTOU) a
# process that does so from a background job, as make's jobs of a build run
# under `timeout`, `&` or a CI harness are, so that the build hung for good.
#
#   compile_macros.sh SCILAB OUTPUT_DIR SOURCE.sci...
set -eu
scilab=$1 output=$2
shift 2
rm -rf "$output"
mkdir -p "$output"
cp "$@" "$output"
# In a Scilab string, quotes are doubled.
directory=$(printf '%s' "$output" | sed "s/'/''/g; s/\"/\"\"/g")
"$scilab" -nb -quit -e "if ~genlib('sonatillib', '$directory', %t, %f) then exit(1); end" < /dev/null
