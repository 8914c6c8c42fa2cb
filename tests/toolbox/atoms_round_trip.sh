#!/usr/bin/env bash
# The ATOMS archive as a user gets it: made by scripts/package, installed
# offline into the "user" section of a scratch home, loaded, used, checked
# with test_run, and removed, which ATOMS finishes at the next start.
# Usage: atoms_round_trip.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
archive=$(SONATIL_BUILD_DIR=$1 "$here/../../scripts/package" "$scratch")
mkdir "$scratch/home"
export HOME=$scratch/home SONATIL_ARCHIVE=$archive
unset SONATIL_TEST_DATA SONATIL_LOADER SONATIL_LIBSNDFILE_VERSION SONATIL_COMMANDS
scilab-cli -nb -quit -f "$here/atoms_install_and_use.sce"
scilab-cli -nb -quit -f "$here/atoms_removed.sce"
