#!/usr/bin/env bash
# demo.sh - the Quick start's one command: builds the library and the
# vornlzw tool (optimised, in build/demo), then
#   1. runs `vornlzw demo`: a generated image round-tripped through every
#      dialect, with sizes, ratios and speed, and
#   2. does the same with the tool on a file, as a user would: encode and
#      decode through files and pipes with --stats, and compare.
# Exit status 0 when every round trip gave back its input.  Needs a C/C++
# compiler and CMake, and installs them (as root) or says how when missing.
#
#   scripts/demo.sh [BUILD-DIR]    (JOBS=N limits the build, default 8;
#                                   BUILD_TYPE=... chooses it, default RelWithDebInfo)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/demo}
# It needs a C and C++ compiler and CMake (Ninja when it is there); when one
# is missing, root gets it installed and a user is told the apt-get line.
# shellcheck source=lib/ensure-packages.sh
. "$root/scripts/lib/ensure-packages.sh"
need=()
{ command -v cc && command -v c++; } >/dev/null || need+=(build-essential)
command -v cmake >/dev/null || need+=(cmake)
[ ${#need[@]} -eq 0 ] || ensure_packages "${need[@]}" || exit 1
jobs=${JOBS:-8}
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

echo "== building the tool in $build"
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" -DVORNLZW_BUILD_TESTS=OFF \
    -DVORNLZW_BUILD_BENCH=OFF -DVORNLZW_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target vornlzw_cli >/dev/null
tool=$build/tools/vornlzw

echo
"$tool" demo

echo
echo "== the tool on a file (statistics on standard error)"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vornlzw-demo.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
# A sample "image" of 1024 x 1024 8-bit pixels: diagonal ramps with a
# little texture (printable bytes, so that any awk writes them alike).  The
# tool reads any bytes; the dialect options say how to treat them.
awk 'BEGIN { for (y = 0; y < 1024; y++) { row = ""; for (x = 0; x < 1024; x++)
        row = row sprintf("%c", (int((x + y) / 8) * 8 + (x * y) % 3) % 95 + 32); printf "%s", row } }' \
    >"$tmp/sample.raw"
for options in "--gif" "--tiff" "--tiff-predictor --row-width 1024"; do
    # shellcheck disable=SC2086
    "$tool" encode $options --stats "$tmp/sample.raw" "$tmp/sample.lzw"
    # shellcheck disable=SC2086
    "$tool" decode $options --stats <"$tmp/sample.lzw" >"$tmp/sample.out"
    cmp -s "$tmp/sample.raw" "$tmp/sample.out" || { echo "demo: round trip with $options FAILED" >&2; exit 1; }
    echo "   $options: round trip exact"
done
