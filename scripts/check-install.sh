#!/usr/bin/env bash
# check-install.sh - proves the installed package works for its users:
# builds vornlzw, installs it into a temporary prefix, checks the installed
# files (headers, both libraries with soname, CMake package, vornlzw.pc,
# tool), then builds the consumer project tests/consumer against the
# installed tree twice - through find_package(vornlzw) and through
# pkg-config - and once more with a bare compiler command from pkg-config,
# and runs every program.  Exit status 0 when all of it works.
#
#   scripts/check-install.sh    (JOBS=N limits the build, default 8;
#                                BUILD_TYPE=... chooses it, default Release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vornlzw-install.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
jobs=${JOBS:-8}
build_type=${BUILD_TYPE:-Release}
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
prefix=$tmp/prefix

step() { echo "== check-install: $*"; }
die() {
    echo "check-install: FAILED: $*" >&2
    exit 1
}

step "build ($build_type) and install into $prefix"
cmake -S "$root" -B "$tmp/build" "${generator[@]}" -DCMAKE_BUILD_TYPE="$build_type" \
    -DVORNLZW_BUILD_TESTS=OFF -DVORNLZW_BUILD_BENCH=OFF -DVORNLZW_BUILD_EXAMPLES=OFF \
    -DVORNLZW_BUILD_FUZZ=OFF >"$tmp/configure.log" || { cat "$tmp/configure.log"; die "configure"; }
cmake --build "$tmp/build" -j "$jobs" >"$tmp/build.log" || { cat "$tmp/build.log"; die "build"; }
cmake --install "$tmp/build" --prefix "$prefix" >"$tmp/install.log" || { cat "$tmp/install.log"; die "install"; }

step "installed files"
pc=$(find "$prefix" -name vornlzw.pc -path '*/pkgconfig/*' | head -n 1)
[ -n "$pc" ] || die "no vornlzw.pc"
libdir=$(dirname "$(dirname "$pc")")
for f in include/vornlzw.h include/vornlzw.hpp bin/vornlzw; do
    [ -f "$prefix/$f" ] || die "missing $f"
done
for f in libvornlzw.a libvornlzw.so libvornlzw.so.1 vornlzw.pc cmake/vornlzw/vornlzwConfig.cmake \
    cmake/vornlzw/vornlzwConfigVersion.cmake cmake/vornlzw/vornlzwTargets.cmake; do
    [ -e "$libdir/$f" ] || [ -e "$libdir/pkgconfig/$f" ] || die "missing $f in $libdir"
done
[ -L "$libdir/libvornlzw.so" ] || die "libvornlzw.so is not the development symlink"
soname=$(readelf -d "$libdir/libvornlzw.so" | sed -n 's/.*SONAME.*\[\(.*\)\].*/\1/p')
[ "$soname" = libvornlzw.so.1 ] || die "soname is '$soname', not libvornlzw.so.1"
[ -f "$libdir/$(readlink "$libdir/libvornlzw.so.1")" ] || die "libvornlzw.so.1 does not lead to the library"

step "installed tool"
seq 1 20000 >"$tmp/text"
"$prefix/bin/vornlzw" encode --gif "$tmp/text" | "$prefix/bin/vornlzw" decode --gif | cmp - "$tmp/text" ||
    die "the installed tool does not round-trip"

consumer=$root/tests/consumer
run_programs() {
    local dir=$1
    for p in consumer_c consumer_cpp consumer_cpp_static; do
        "$dir/$p" || die "$p ($dir) failed"
    done
}

step "consumer through find_package(vornlzw)"
cmake -S "$consumer" -B "$tmp/with-cmake" "${generator[@]}" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null ||
    die "consumer configure with the CMake package"
cmake --build "$tmp/with-cmake" -j "$jobs" >/dev/null || die "consumer build with the CMake package"
run_programs "$tmp/with-cmake"

step "consumer through pkg-config"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
cmake -S "$consumer" -B "$tmp/with-pkg-config" "${generator[@]}" -DVORNLZW_CONSUMER_FIND=pkg-config >/dev/null ||
    die "consumer configure with pkg-config"
cmake --build "$tmp/with-pkg-config" -j "$jobs" >/dev/null || die "consumer build with pkg-config"
run_programs "$tmp/with-pkg-config"

step "bare compiler commands from pkg-config"
[ "$(pkg-config --modversion vornlzw)" = "$(sed -n 's/^project(vornlzw VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")" ] ||
    die "pkg-config version differs from the project's"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror "$consumer/consumer.c" $(pkg-config --cflags --libs vornlzw) -o "$tmp/plain_c"
# shellcheck disable=SC2046
c++ -std=c++20 -Wall -Wextra -Werror "$consumer/consumer.cpp" $(pkg-config --cflags --libs vornlzw) -o "$tmp/plain_cpp"
LD_LIBRARY_PATH="$libdir" "$tmp/plain_c" || die "plain_c failed"
LD_LIBRARY_PATH="$libdir" "$tmp/plain_cpp" || die "plain_cpp failed"

step "all good"
