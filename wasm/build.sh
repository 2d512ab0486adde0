#!/bin/sh
# build.sh - builds vornlzw.wasm from the library's codec/ sources and the
# WebAssembly-only shim (src/shim.c) with clang's wasm32 target and wasm-ld:
# no emscripten, no JavaScript runtime of its own; malloc, free, memcpy and
# memset come from Debian's wasi-libc (static, no imports).  The module
# imports nothing and exports its memory, the shim and the C interface.
#
#   wasm/build.sh [OUT.wasm]     (default: wasm/lib/vornlzw.wasm)
#
# Needs clang (14), lld (wasm-ld), wasi-libc and libc++-14-dev-wasm32 (the
# C++ headers the codec includes: <cstdint>, <cstring>, <bit>, <algorithm>).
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
[ -f "$libdir/libc.a" ] || { echo "build.sh: wasi-libc not found in $libdir" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
target="--target=wasm32-wasi --sysroot=$sysroot -O3 -mbulk-memory -mnontrapping-fptoint -msign-ext -mmutable-globals"
warn="-Wall -Wextra -Wpedantic -Wconversion -Wshadow -Werror"
objs=""
for src in "$root"/codec/*.cpp; do
  o="$tmp/$(basename "$src" .cpp).o"
  # shellcheck disable=SC2086
  "$CLANGXX" $target $warn -std=c++20 -fno-exceptions -fno-rtti -isystem "$sysroot/include/wasm32-wasi/c++/v1" \
    -I"$root/include" -c "$src" -o "$o"
  objs="$objs $o"
done
# shellcheck disable=SC2086
"$CLANG" $target $warn -std=c11 -I"$root/include" -c "$here/src/shim.c" -o "$tmp/shim.o"

# shellcheck disable=SC2086
"$WASMLD" --no-entry --strip-all --gc-sections --export-dynamic -z stack-size=65536 \
  --initial-memory=1048576 --max-memory=4294967296 \
  --export=VornLzwDecodeInit --export=VornLzwDecodeInitNoMalloc --export=VornLzwDecodeSetBitsPerSample \
  --export=VornLzwDecodeSetSamplesPerPixel --export=VornLzwDecodeInitInputData --export=VornLzwDecodeInitOutputData \
  --export=VornLzwDecode --export=VornLzwDecodeFlush --export=VornLzwDecodeDone \
  --export=VornLzwEncodeInit --export=VornLzwEncodeInitNoMalloc --export=VornLzwEncodeSetBitsPerSample \
  --export=VornLzwEncodeSetSamplesPerPixel --export=VornLzwEncodeInitInputData --export=VornLzwEncodeInitOutputData \
  --export=VornLzwEncode --export=VornLzwEncodeFlush --export=VornLzwEncodeDone \
  $objs "$tmp/shim.o" "$libdir/libc.a" "$sysroot/lib/llvm-14/lib/clang/14.0.6/lib/wasi/libclang_rt.builtins-wasm32.a" \
  -o "$tmp/vornlzw.wasm"
mkdir -p "$(dirname "$out")"
mv "$tmp/vornlzw.wasm" "$out.tmp" && mv "$out.tmp" "$out"
