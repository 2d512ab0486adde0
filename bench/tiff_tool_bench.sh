#!/bin/bash
# tiff_tool_bench.sh - the tool's threaded TIFF commands on one large image,
# side by side with libtiff's tiffcp (a benchmark, not a test):
#   tiff-compress IN OUT --threads N   against  tiffcp -c lzw, tiffcp -c lzw:2
#   tiff-strips IN.lzw -o RAW --threads N  against  tiffcp -c none
# for N = 1, 2, 4, 8 and the machine's cores; each run RUNS times, the
# median wall time reported, with the output size and the peak resident
# memory (/usr/bin/time -v) of the median run.  The test image is made on
# first use by a small generator (photograph-like: smooth gradients, soft
# shapes and sensor noise; RGBA, 8 bits, strips of 16 rows, uncompressed)
# under build/ and kept out of git.
#   bench/tiff_tool_bench.sh TOOL [WORKDIR [RUNS [SIDE]]]
# SIDE is the image's width and height (16384: 1 GiB of samples).
set -eu
tool=$(realpath "$1")
work=${2:-build/tiff-bench}
runs=${3:-3}
side=${4:-16384}
cores=$(nproc)
mkdir -p "$work"
cd "$work"
py=/usr/bin/python3

if [ ! -s "photo-$side.tif" ]; then
    echo "making photo-$side.tif (${side}x${side} RGBA, 8 bits)..." >&2
    "$py" - "$side" "photo-$side.tif" <<'PY'
import sys
import numpy as np
import tifffile
side, path = int(sys.argv[1]), sys.argv[2]
rows = 16
rng = np.random.default_rng(7)
x = np.arange(side, dtype=np.float32)
def band(y0):
    y = np.arange(y0, y0 + rows, dtype=np.float32)[:, None]
    # Smooth light across the frame, a few soft discs, and noise of a few levels.
    base = 90 + 60 * np.sin(x / 2900.0 + y / 4100.0) + 30 * np.cos((x - y) / 1700.0)
    for cx, cy, r, v in ((0.3, 0.4, 0.12, 70), (0.7, 0.6, 0.2, -50), (0.5, 0.2, 0.07, 90)):
        d = np.hypot(x - cx * side, y - cy * side) / (r * side)
        base = base + v * np.clip(1.5 - d, 0, 1)
    out = np.empty((rows, side, 4), np.uint8)
    for c, gain in enumerate((1.0, 0.85, 0.7)):
        noise = rng.normal(0, 1.6, (rows, side)).astype(np.float32)
        out[..., c] = np.clip(base * gain + 20 * c + noise, 0, 255).astype(np.uint8)
    out[..., 3] = 255
    return out
with tifffile.TiffWriter(path) as tif:
    tif.write(shape=(side, side, 4), dtype=np.uint8, photometric='rgb', extrasamples=[2],
              rowsperstrip=rows, data=(band(y0) for y0 in range(0, side, rows)))
PY
fi
in=photo-$side.tif

# One timed run: prints "seconds peak-KiB".
timed() {
    /usr/bin/time -v "$@" >/dev/null 2>time.log || { cat time.log >&2; exit 1; }
    local wall peak
    wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' time.log |
           awk -F: '{ if (NF == 3) print $1 * 3600 + $2 * 60 + $3; else print $1 * 60 + $2 }')
    peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' time.log)
    echo "$wall $peak"
}
# RUNS runs; prints the median's "seconds peak-KiB".
median() {
    local i
    for ((i = 0; i < runs; i++)); do timed "$@"; done | sort -n | sed -n "$(((runs + 1) / 2))p"
}
row() {  # LABEL OUTPUT COMMAND...
    local label=$1 out=$2
    shift 2
    local size=-
    [ "$out" = /dev/null ] || rm -f "$out"
    read -r wall peak <<<"$(median "$@")"
    [ "$out" = /dev/null ] || size=$(stat -c %s "$out")
    printf '| %-34s | %8.2f | %13s | %9d |\n' "$label" "$wall" "$size" "$((peak / 1024))"
    echo "$wall" >"${timefile:-$out}.time"
}

echo "Machine: $cores cores (shared with other work: timings are noisy); $runs runs each, median."
echo "Input: $in, $(stat -c %s "$in") bytes"
echo
echo "| compress | wall s | output bytes | peak MiB |"
echo "|---|---:|---:|---:|"
row "tiffcp -c lzw" lzw.tif tiffcp -c lzw "$in" lzw.tif
row "tiffcp -c lzw:2" lzw2.tif tiffcp -c lzw:2 "$in" lzw2.tif
for n in 1 2 4 8 "$cores"; do
    row "vornlzw tiff-compress --threads $n" "ours-$n.tif" "$tool" tiff-compress "$in" "ours-$n.tif" --threads "$n"
done
for n in 2 4 8 "$cores"; do cmp -s ours-1.tif "ours-$n.tif" || echo "ours-$n.tif differs from ours-1.tif!"; done
echo
echo "Same predictor (2) as tiffcp -c lzw:2: ours at 1 thread $(awk -v a="$(cat lzw2.tif.time)" -v b="$(cat ours-1.tif.time)" 'BEGIN { printf "%.2f", a / b }')x tiffcp, at $cores threads $(awk -v a="$(cat lzw2.tif.time)" -v b="$(cat "ours-$cores.tif.time")" 'BEGIN { printf "%.2f", a / b }')x."
echo
echo "| decode (of ours-1.tif) | wall s | output bytes | peak MiB |"
echo "|---|---:|---:|---:|"
row "tiffcp -c none" none.tif tiffcp -c none ours-1.tif none.tif
for n in 1 2 4 8 "$cores"; do
    row "vornlzw tiff-strips --threads $n" "strips-$n.raw" "$tool" tiff-strips ours-1.tif -o "strips-$n.raw" --threads "$n"
done
for n in 2 4 8 "$cores"; do cmp -s strips-1.raw "strips-$n.raw" || echo "strips-$n.raw differs from strips-1.raw!"; done
echo
echo "Decoding: $cores threads $(awk -v a="$(cat strips-1.raw.time)" -v b="$(cat "strips-$cores.raw.time")" 'BEGIN { printf "%.2f", a / b }')x one thread."
rm -f strips-*.raw none.tif
# The same without the file system: writing 1 GiB to the page cache (and the
# disk behind it) bounds the decoding above.
echo
echo "| decode to /dev/null | wall s | output bytes | peak MiB |"
echo "|---|---:|---:|---:|"
for n in 1 2 4 8 "$cores"; do
    timefile=null-$n row "vornlzw tiff-strips --threads $n" /dev/null "$tool" tiff-strips ours-1.tif -o /dev/null --threads "$n"
done
echo
echo "Decoding to /dev/null: $cores threads $(awk -v a="$(cat null-1.time)" -v b="$(cat "null-$cores.time")" 'BEGIN { printf "%.2f", a / b }')x one thread."
