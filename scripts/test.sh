#!/usr/bin/env bash
# test.sh - the Quick start's test command: installs what the test suite
# needs and this machine lacks, then builds and runs every test with
# `cmake --workflow --preset default`.
#
# What the suite (and CI, .ci/run) needs is listed in scripts/packages/*.txt,
# one Debian package a line (# starts a comment).  Missing packages are
# installed with apt-get when run as root (after apt-get update); a normal
# user is shown the one `sudo apt-get install ...` line and the script stops
# (scripts/lib/ensure-packages.sh).  Then each scripts/setup.d/*.sh runs in
# order, for set-up that is not a Debian package (for example npm packages
# from a lock file).
#
#   scripts/test.sh                 (extra arguments go to cmake --workflow)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# shellcheck source=lib/ensure-packages.sh
. scripts/lib/ensure-packages.sh

wanted=()
for list in scripts/packages/*.txt; do
  [ -e "$list" ] || continue
  while read -r line; do
    line=${line%%#*}
    for pkg in $line; do wanted+=("$pkg"); done
  done <"$list"
done
ensure_packages "${wanted[@]}" || exit 1

for step in scripts/setup.d/*.sh; do
  [ -e "$step" ] || continue
  echo "== set-up: $step"
  bash "$step"
done

exec cmake --workflow --preset default "$@"
