#!/bin/sh
# build.sh - builds vornlzw.wasm from the library's codec/ sources, the GIF
# reader of the containers layer (containers/src/gif_*.cpp) and the
# WebAssembly-only shim (src/shim.cpp, over the C++ layer vornlzw.hpp) with
# clang's wasm32 target and wasm-ld: no emscripten, no JavaScript runtime of
# its own; malloc, free, memcpy and memset come from Debian's wasi-libc
# (static, no imports).  The module imports nothing and exports its memory
# (up to 4 GiB, the most wasm32 addresses) and the shim.
#
#   wasm/build.sh [OUT.wasm]     (default: wasm/lib/vornlzw.wasm)
#
# Needs these Debian packages (scripts/packages/wasm.txt lists them with the
# rest of the JavaScript package's tools):
#   clang-14 (or clang)         the compiler, with its wasm32 target
#   lld-14 (or lld)             wasm-ld
#   wasi-libc                   the C library for wasm32-wasi
#   libc++-14-dev-wasm32        the C++ headers (<span>, <optional>, <algorithm>, ...)
#   libclang-rt-14-dev-wasm32   the compiler's builtins (libclang_rt.builtins-wasm32.a)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
out=${1:-$here/lib/vornlzw.wasm}
CLANG=${CLANG:-clang-14}
CLANGXX=${CLANGXX:-clang++-14}
WASMLD=${WASMLD:-wasm-ld-14}
command -v "$CLANG" >/dev/null 2>&1 || CLANG=clang
command -v "$CLANGXX" >/dev/null 2>&1 || CLANGXX=clang++
command -v "$WASMLD" >/dev/null 2>&1 || WASMLD=wasm-ld
sysroot=${WASI_SYSROOT:-/usr}
libdir=$sysroot/lib/wasm32-wasi
[ -f "$libdir/libc.a" ] || { echo "build.sh: wasi-libc not found in $libdir (apt-get install wasi-libc)" >&2; exit 1; }
cxxinc=$sysroot/include/wasm32-wasi/c++/v1
[ -f "$cxxinc/span" ] || { echo "build.sh: the wasm32 C++ headers are missing in $cxxinc (apt-get install libc++-14-dev-wasm32)" >&2; exit 1; }
builtins=$(ls "$sysroot"/lib/llvm-14/lib/clang/*/lib/wasi/libclang_rt.builtins-wasm32.a 2>/dev/null | head -n 1)
[ -n "$builtins" ] || { echo "build.sh: libclang_rt.builtins-wasm32.a is missing (apt-get install libclang-rt-14-dev-wasm32)" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
target="--target=wasm32-wasi --sysroot=$sysroot -O3 -mbulk-memory -mnontrapping-fptoint -msign-ext -mmutable-globals ${WASM_EXTRA_FLAGS:-}"
warn="-Wall -Wextra -Wpedantic -Wconversion -Wshadow -Werror"
objs=""
cxx="-std=c++20 -fno-exceptions -fno-rtti -isystem $cxxinc -I$root/include -I$root/containers/include"
for src in "$root"/codec/*.cpp "$root"/containers/src/gif_reader.cpp "$root"/containers/src/gif_compositor.cpp \
    "$here/src/shim.cpp"; do
  o="$tmp/$(basename "$src" .cpp).o"
  # shellcheck disable=SC2086
  "$CLANGXX" $target $warn $cxx -c "$src" -o "$o"
  objs="$objs $o"
done

# shellcheck disable=SC2086
"$WASMLD" --no-entry --strip-all --gc-sections -z stack-size=65536 \
  --initial-memory=1048576 --max-memory=4294967296 \
  $objs "$libdir/libc++.a" "$libdir/libc++abi.a" "$libdir/libc.a" "$builtins" \
  ${WASM_LD_EXTRA:-} -o "$tmp/vornlzw.wasm"
mkdir -p "$(dirname "$out")"
mv "$tmp/vornlzw.wasm" "$out.tmp" && mv "$out.tmp" "$out"
