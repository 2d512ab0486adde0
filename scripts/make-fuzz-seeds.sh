#!/usr/bin/env bash
# scripts/make-fuzz-seeds.sh - writes the committed seed corpora
# fuzz/corpus/decode and fuzz/corpus/roundtrip afresh with make_fuzz_seeds,
# which encodes a set of small images in every mode and sample layout with
# the library's own encoder.  Build directory: $BUILD_DIR (default
# build/rob), configured here if needed.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build/rob}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORNLZW_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" --target make_fuzz_seeds -j 8 >/dev/null
rm -rf fuzz/corpus/decode fuzz/corpus/roundtrip
"$build/tests/fuzz_replay/make_fuzz_seeds" fuzz/corpus
du -sh fuzz/corpus
