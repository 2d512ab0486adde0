#!/usr/bin/env bash
# scripts/fuzz.sh TARGET SECONDS - runs the libFuzzer target fuzz_TARGET
# (decode or roundtrip) for SECONDS on several cores at once.
#
# Builds build/fuzz with the `fuzz` preset (clang, ASan + UBSan, coverage)
# if needed.  The fuzzers share one working corpus, fuzz/corpus-work/TARGET
# (not committed), which starts from the committed seeds in
# fuzz/corpus/TARGET, the inputs kept from earlier runs in fuzz/grown/TARGET
# and the regression cases in fuzz/regressions/TARGET.
# Inputs that make a check fail land in fuzz/findings/TARGET/; a finding
# worth keeping goes into fuzz/regressions/TARGET/, which the test suite
# replays.  Logs: fuzz/corpus-work/TARGET-logs/.
#
# Environment: FUZZ_WORKERS (default: the number of cores, at most 6),
# FUZZ_MAX_LEN (default 16384 bytes), FUZZ_ARGS (more libFuzzer flags).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -ne 2 ] || { [ "$1" != decode ] && [ "$1" != roundtrip ]; }; then
  echo "usage: $0 decode|roundtrip SECONDS" >&2
  exit 2
fi
target=$1
seconds=$2
cores=$(nproc)
workers=${FUZZ_WORKERS:-$(( cores < 6 ? cores : 6 ))}
max_len=${FUZZ_MAX_LEN:-16384}

if [ ! -f build/fuzz/build.ninja ]; then
  cmake --preset fuzz >/dev/null
fi
cmake --build build/fuzz --target "fuzz_$target" -j "$workers" >/dev/null

work=fuzz/corpus-work/$target
logs=fuzz/corpus-work/$target-logs
findings=fuzz/findings/$target
mkdir -p "$work" "$logs" "$findings"
seeds=()
for dir in fuzz/corpus/$target fuzz/grown/$target fuzz/regressions/$target; do
  [ -d "$dir" ] && seeds+=("$dir")
done

binary=$PWD/build/fuzz/fuzz/fuzz_$target
echo "fuzz_$target: $workers workers for $seconds s; corpus $work; findings $findings"
# Each job runs for the whole time; -jobs equal to -workers keeps them all
# busy at once.  The logs go to $logs/fuzz-N.log.
(cd "$logs" && "$binary" \
    -max_total_time="$seconds" -jobs="$workers" -workers="$workers" \
    -max_len="$max_len" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$OLDPWD/$findings/" ${FUZZ_ARGS:-} \
    "$OLDPWD/$work" "${seeds[@]/#/$OLDPWD/}") || status=$?
status=${status:-0}

# Summary: the last coverage line of each job and any findings.
for log in "$logs"/fuzz-*.log; do
  [ -f "$log" ] || continue
  line=$(grep -E '#[0-9]+.*(cov|DONE)' "$log" | tail -1 || true)
  echo "$(basename "$log"): ${line:-no progress line}"
done
found=$(find "$findings" -type f | wc -l)
echo "findings in $findings: $found"
# To keep what this run found that the committed inputs do not reach
# (edges only, files of at most 2 kB):
#   build/fuzz/fuzz/fuzz_TARGET -merge=1 -use_counters=0 -max_len=2048 \
#     NEW_DIR_WITH_A_COPY_OF_corpus_AND_grown fuzz/corpus-work/TARGET
# and copy the files it adds into fuzz/grown/TARGET.
exit "$status"
