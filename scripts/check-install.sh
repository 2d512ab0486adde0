#!/usr/bin/env bash
# check-install.sh - proves the installed package works for its users:
# builds vornlzw as the README's source install does (library, tool and
# examples; tests and benchmarks off, with GoogleTest, Google Benchmark,
# libtiff and giflib hidden from CMake, so that nothing needs them),
# installs it into a temporary prefix, checks the installed files (headers,
# both libraries with soname, CMake package, vornlzw.pc, tool, manual page),
# then builds the consumer project tests/consumer against the installed tree
# through find_package(vornlzw) and through pkg-config, the C-only project
# tests/consumer/c_only, bare compiler commands from pkg-config, and the
# README's lzw_pipe example, and runs every program.  None of the consumer
# builds through CMake sets a language standard: C++20 comes with the
# vornlzw targets.  Exit status 0 when all of it works.
#
#   scripts/check-install.sh    (JOBS=N limits the build, default 6;
#                                BUILD_TYPE=... chooses it, default Release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vornlzw-install.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
jobs=${JOBS:-6}
build_type=${BUILD_TYPE:-Release}
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
prefix=$tmp/prefix

step() { echo "== check-install: $*"; }
die() {
    echo "check-install: FAILED: $*" >&2
    exit 1
}
# The version written in vornlzw.h.
version=$(sed -n 's/^#define VORNLZW_VERSION_STRING "\(.*\)"$/\1/p' "$root/include/vornlzw.h")
[ -n "$version" ] || die "no VORNLZW_VERSION_STRING in include/vornlzw.h"

step "library-only build ($build_type) without the test dependencies, install into $prefix"
hidden=()
for pkg in GTest TIFF GIF benchmark; do hidden+=("-DCMAKE_DISABLE_FIND_PACKAGE_$pkg=ON"); done
cmake -S "$root" -B "$tmp/build" "${generator[@]}" -DCMAKE_BUILD_TYPE="$build_type" \
    -DVORNLZW_BUILD_TESTS=OFF -DVORNLZW_BUILD_BENCH=OFF "${hidden[@]}" >"$tmp/configure.log" 2>&1 ||
    { cat "$tmp/configure.log"; die "configure"; }
cmake --build "$tmp/build" -j "$jobs" >"$tmp/build.log" || { cat "$tmp/build.log"; die "build"; }
cmake --install "$tmp/build" --prefix "$prefix" >"$tmp/install.log" || { cat "$tmp/install.log"; die "install"; }

step "installed files"
pc=$(find "$prefix" -name vornlzw.pc -path '*/pkgconfig/*' | head -n 1)
[ -n "$pc" ] || die "no vornlzw.pc"
libdir=$(dirname "$(dirname "$pc")")
for f in include/vornlzw.h include/vornlzw.hpp include/vornlzw_predictors.hpp bin/vornlzw share/man/man1/vornlzw.1.gz; do
    [ -f "$prefix/$f" ] || die "missing $f"
done
for f in libvornlzw.a libvornlzw.so libvornlzw.so.1 "libvornlzw.so.$version" vornlzw.pc cmake/vornlzw/vornlzwConfig.cmake \
    cmake/vornlzw/vornlzwConfigVersion.cmake cmake/vornlzw/vornlzwTargets.cmake; do
    [ -e "$libdir/$f" ] || [ -e "$libdir/pkgconfig/$f" ] || die "missing $f in $libdir"
done
[ -L "$libdir/libvornlzw.so" ] || die "libvornlzw.so is not the development symlink"
soname=$(readelf -d "$libdir/libvornlzw.so" | sed -n 's/.*SONAME.*\[\(.*\)\].*/\1/p')
[ "$soname" = libvornlzw.so.1 ] || die "soname is '$soname', not libvornlzw.so.1"
[ -f "$libdir/$(readlink "$libdir/libvornlzw.so.1")" ] || die "libvornlzw.so.1 does not lead to the library"
gzip -dc "$prefix/share/man/man1/vornlzw.1.gz" | grep -q "^\.TH VORNLZW 1 .*\"vornlzw $version\"" ||
    die "the installed manual page does not name version $version"

step "installed tool"
[ "$("$prefix/bin/vornlzw" --version)" = "vornlzw $version" ] || die "vornlzw --version is not vornlzw $version"
seq 1 20000 >"$tmp/text"
"$prefix/bin/vornlzw" encode --gif "$tmp/text" | "$prefix/bin/vornlzw" decode --gif | cmp - "$tmp/text" ||
    die "the installed tool does not round-trip"

consumer=$root/tests/consumer
run_programs() {
    local dir=$1
    shift
    for p in "$@"; do
        "$dir/$p" >/dev/null || die "$p ($dir) failed"
    done
}

step "consumer through find_package(vornlzw), no language standard set"
cmake -S "$consumer" -B "$tmp/with-cmake" "${generator[@]}" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null ||
    die "consumer configure with the CMake package"
cmake --build "$tmp/with-cmake" -j "$jobs" >/dev/null || die "consumer build with the CMake package"
# No LD_LIBRARY_PATH: CMake gives the programs a RUNPATH to the prefix's library.
run_programs "$tmp/with-cmake" consumer_c consumer_cpp consumer_cpp_static

step "C-only consumer through find_package(vornlzw)"
cmake -S "$consumer/c_only" -B "$tmp/c-only" "${generator[@]}" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null ||
    die "C-only consumer configure"
cmake --build "$tmp/c-only" -j "$jobs" >/dev/null || die "C-only consumer build"
run_programs "$tmp/c-only" c_only_vornlzw c_only_vornlzw_static

step "consumer through pkg-config"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
[ "$(pkg-config --modversion vornlzw)" = "$version" ] || die "pkg-config version differs from vornlzw.h's $version"
cmake -S "$consumer" -B "$tmp/with-pkg-config" "${generator[@]}" -DVORNLZW_CONSUMER_FIND=pkg-config >/dev/null ||
    die "consumer configure with pkg-config"
cmake --build "$tmp/with-pkg-config" -j "$jobs" >/dev/null || die "consumer build with pkg-config"
run_programs "$tmp/with-pkg-config" consumer_c consumer_cpp consumer_cpp_static

step "bare compiler commands from pkg-config, and the README's lzw_pipe"
# shellcheck disable=SC2046
cc -Wall -Wextra -Werror "$consumer/consumer.c" $(pkg-config --cflags --libs vornlzw) -o "$tmp/plain_c"
# shellcheck disable=SC2046
c++ -std=c++20 -Wall -Wextra -Werror "$consumer/consumer.cpp" $(pkg-config --cflags --libs vornlzw) -o "$tmp/plain_cpp"
LD_LIBRARY_PATH="$libdir" "$tmp/plain_c" >/dev/null || die "plain_c failed"
LD_LIBRARY_PATH="$libdir" "$tmp/plain_cpp" >/dev/null || die "plain_cpp failed"
# Outside the dynamic linker's directories a program finds the library
# through LD_LIBRARY_PATH or a RUNPATH given at link time (README).
cd "$tmp"
cp "$root/examples/lzw_pipe.c" .
# shellcheck disable=SC2046
cc -std=c99 lzw_pipe.c $(pkg-config --cflags --libs vornlzw) -o lzw_pipe
[ "$(seq 1 100000 | LD_LIBRARY_PATH="$libdir" ./lzw_pipe | LD_LIBRARY_PATH="$libdir" ./lzw_pipe -d | tail -n 1)" = 100000 ] ||
    die "lzw_pipe with LD_LIBRARY_PATH"
# shellcheck disable=SC2046
cc -std=c99 lzw_pipe.c $(pkg-config --cflags --libs vornlzw) -Wl,-rpath,"$(pkg-config --variable=libdir vornlzw)" -o lzw_pipe
[ "$(seq 1 100000 | ./lzw_pipe | ./lzw_pipe -d | tail -n 1)" = 100000 ] || die "lzw_pipe with a RUNPATH"

step "all good"
