#!/usr/bin/env bash
# scripts/valgrind.sh [BUILD_DIR] - runs the round-trip, decoder, encoder,
# hostile-stream and fuzz-replay tests under valgrind memcheck and fails on
# any memory error or leak.  Uses an uninstrumented build (default
# build/default, the one `cmake --workflow --preset default` makes),
# configured and built here if needed.  Environment: VALGRIND_JOBS (programs
# run at once, default 6), VALGRIND_ARGS (more valgrind flags, e.g.
# --track-origins=yes when chasing an error), VALGRIND_TESTS (a space-separated
# list of test program names to run instead of the default set).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
jobs=${VALGRIND_JOBS:-6}

if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORNLZW_BUILD_BENCH=OFF >/dev/null
fi

# Every GoogleTest program made from tests/*_test.cpp (the interop tests
# against libtiff and giflib and the tool tests live in subdirectories and
# are left out: their work lies in other libraries and processes), then the
# replay of the committed fuzz corpora.
if [ -n "${VALGRIND_TESTS:-}" ]; then
  names=($VALGRIND_TESTS)
else
  names=()
  for src in tests/*_test.cpp; do names+=("$(basename "$src" .cpp)"); done
fi
cmake --build "$build" -j 8 --target "${names[@]}" fuzz_replay_decode fuzz_replay_roundtrip >/dev/null
programs=()
for name in "${names[@]}"; do programs+=("$build/tests/$name"); done

logs=$build/valgrind
rm -rf "$logs"
mkdir -p "$logs"
run_one() {
  local prog=$1 logs=$2 name
  name=$(basename "$prog")
  shift 2
  if valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
       --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible \
       --log-file="$logs/$name.log" ${VALGRIND_ARGS:-} "$prog" "$@" >"$logs/$name.out" 2>&1; then
    echo "ok      $name"
  else
    echo "FAILED  $name (see $logs/$name.log and $name.out)"
    return 1
  fi
}
export -f run_one

status=0
{
  for p in "${programs[@]}"; do printf '%s\0%s\0' "$p" "$logs"; done
} | xargs -0 -n 2 -P "$jobs" bash -c 'run_one "$0" "$1"' || status=1

# The fuzz replays, with the committed corpora and regression cases.
for target in decode roundtrip; do
  prog=$build/tests/fuzz_replay/fuzz_replay_$target
  [ -x "$prog" ] || continue
  dirs=()
  for d in fuzz/corpus/$target fuzz/grown/$target fuzz/regressions/$target; do [ -d "$d" ] && dirs+=("$d"); done
  [ ${#dirs[@]} -gt 0 ] || continue
  run_one "$prog" "$logs" "${dirs[@]}" || status=1
done

if [ $status -eq 0 ]; then
  echo "valgrind: no errors and no leaks"
else
  echo "valgrind: errors or leaks found"
fi
exit $status
