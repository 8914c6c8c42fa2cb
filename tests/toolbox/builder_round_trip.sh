#!/usr/bin/env bash
# builder.sce as a user runs it, in a copy of the sources: first where cmake
# and make are missing, then in a Scilab with Java; the loader.sce that it
# leaves loads the toolbox with its help and demos, test_run passes on it,
# and unloader.sce takes the commands away.
# Usage: builder_round_trip.sh SOURCE_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
copy=$scratch/sonatil
mkdir "$copy"
tar -C "$source" --exclude=./.git --exclude=./build --exclude='./build-*' -cf - . | tar -C "$copy" -xf -
# Without what an earlier builder.sce left in the sources.
if command -v git >/dev/null && git -C "$source" rev-parse 2>/dev/null; then
  git -C "$source" ls-files --others --ignored --exclude-standard --directory | (cd "$copy" && xargs -r rm -rf)
fi
export SONATIL_TOOLBOX=$copy
unset SONATIL_TEST_DATA SONATIL_LOADER SONATIL_LIBSNDFILE_VERSION SONATIL_COMMANDS

# Every program but cmake and make: the builder runs with this PATH.
bin=$scratch/bin
mkdir "$bin"
for program in /usr/bin/* /bin/*; do
  case ${program##*/} in
    cmake | make) ;;
    *) ln -sf "$program" "$bin/" ;;
  esac
done
(cd "$copy" && SONATIL_PATH=$bin scilab-cli -nb -quit -f "$here/builder_without_tools.sce")

(cd "$copy" && xvfb-run -a -n 120 scilab-adv-cli -nb -quit -e "exec builder.sce")
xvfb-run -a -n 120 scilab-adv-cli -nb -quit -f "$here/builder_built.sce"
