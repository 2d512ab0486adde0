#!/usr/bin/env bash
# test.sh - the Quick start's test command: installs what the test suite
# needs and this machine lacks, then builds and runs every test with
# `cmake --workflow --preset default`.
#
# What the suite needs is listed in scripts/packages/*.txt, one Debian
# package a line (# starts a comment).  Missing packages are installed with
# apt-get when run as root (after apt-get update); a normal user is shown
# the one `sudo apt-get install ...` line and the script stops.  Then each
# scripts/setup.d/*.sh runs in order, for set-up that is not a Debian
# package (for example npm packages from a lock file).
#
#   scripts/test.sh                 (extra arguments go to cmake --workflow)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

wanted=()
for list in scripts/packages/*.txt; do
  [ -e "$list" ] || continue
  while read -r line; do
    line=${line%%#*}
    for pkg in $line; do wanted+=("$pkg"); done
  done <"$list"
done

missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$pkg")
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    echo "== installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}"
  else
    echo "test.sh: the test suite needs packages this machine lacks; install them with" >&2
    echo "  sudo apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
fi

for step in scripts/setup.d/*.sh; do
  [ -e "$step" ] || continue
  echo "== set-up: $step"
  bash "$step"
done

exec cmake --workflow --preset default "$@"
