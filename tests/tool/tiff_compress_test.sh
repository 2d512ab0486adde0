#!/bin/bash
# tiff_compress_test.sh - `vornlzw tiff-compress` on the layouts the tool
# reads: for each row of the table below, an uncompressed TIFF of generated
# samples (tiff_layouts.py) is written by libtiff's tiffcp with the row's
# input options, compressed by the tool with the row's options, and
# libtiff's tiffcmp must find the copy equal to its input in samples; the
# copy's Predictor must be the row's, its compression LZW, and the copy (and
# tiff-strips of it) must be byte-identical with 1 and 4 threads.  Then the
# refusals: other compressions, a predictor the samples cannot take, usage
# errors.  Prints one line per case; fails when any is wrong.
#   tiff_compress_test.sh TOOL WORKDIR
set -u
tool=$(realpath "$1")
work=$2
py=/usr/bin/python3
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work" && mkdir -p "$work" || exit 1
cd "$work" || exit 1

# name           kind  bits spp planar order width height | tiffcp options for the input | tool options | predictor
cases=$(cat <<'TABLE'
u8-rgb-raw       uint   8   3   1   II   61   23 | -c none -r 5               |                         | 2
u8-rgb-lzw2      uint   8   3   1   II   61   23 | -c lzw:2 -r 4              |                         | 2
u8-gray-keep1    uint   8   1   1   II   61   23 | -c lzw                     | --predictor none        | 1
u16-gray-mm      uint  16   1   1   MM   61   23 | -c lzw -r 3                |                         | 2
u16-rgb-planes   uint  16   3   2   II   61   23 | -c none -p separate -r 6   |                         | 2
u32-rgb-mm       uint  32   3   1   MM   40   11 | -c none                    | --predictor 2           | 2
u64-gray         uint  64   1   1   II   40   11 | -c lzw:2                   |                         | 2
i16-gray         int   16   1   1   II   61   23 | -c none                    |                         | 2
f16-gray         float 16   1   1   II   61   23 | -c none                    |                         | 3
f24-gray         float 24   1   1   II   61   23 | -c lzw:3                   |                         | 3
f32-rgb          float 32   3   1   II   61   23 | -c none -r 7               |                         | 3
f64-planes       float 64   3   2   II   40   11 | -c lzw:3 -p separate       |                         | 3
f32-gray-mm      float 32   1   1   MM   61   23 | -c none                    |                         | 1
f32-gray-pred2   float 32   1   1   II   61   23 | -c none                    | --predictor 2           | 2
u1-gray          uint   1   1   1   II   61   23 | -c none -r 4               |                         | 1
u4-gray-mm       uint   4   1   1   MM   61   23 | -c lzw                     |                         | 1
u8-rgb-tiles     uint   8   3   1   II   61   37 | -c lzw:2 -t -w 16 -l 16    |                         | 2
u16-tiles-mm     uint  16   1   1   MM   61   37 | -c none -t -w 32 -l 16     |                         | 2
u8-tiles-planes  uint   8   3   2   II   61   37 | -c none -t -w 16 -l 16 -p separate |                 | 2
u1-tiles         uint   1   1   1   II   61   37 | -c lzw -t -w 16 -l 16      |                         | 1
tiles-to-strips  uint   8   3   1   II   61   37 | -c lzw:2 -t -w 16 -l 32    | --rows-per-strip 7      | 2
strips-to-tiles  uint  16   3   1   MM   61   37 | -c none -r 5               | --tile 32x16            | 2
planes-to-tiles  uint   8   3   2   II   61   37 | -c none -p separate        | --tile 16x48            | 2
u1-to-tiles      uint   1   1   1   II   61   37 | -c none                    | --tile 16x16            | 1
f32-restrip      float 32   1   1   II   61   37 | -c lzw:3 -r 3              | --rows-per-strip 10     | 3
to-bigtiff       uint   8   3   1   MM   61   23 | -c none -r 5               | --bigtiff               | 2
from-bigtiff     uint  16   1   1   II   61   23 | -c lzw:2 -8                |                         | 2
bigtiff-tiles    uint   8   1   1   II   61   37 | -c none -8 -t -w 16 -l 16  | --tile 32x32            | 2
TABLE
)

failed=0
check() {  # NAME RESULT
    printf '%-16s %s\n' "$1" "$2"
    [ "$2" = same ] || failed=1
}
# The Predictor libtiff reports for every image of a file, one per line.
predictors() { tiffinfo "$1" 2>/dev/null | sed -n 's/.*Predictor: .* \([0-9]\) (0x.*/\1/p'; }
# Compares a copy with its input; prints "same" or what is wrong.
# tiffcmp reads scanlines, which libtiff does not give for compressed
# tiles: tiled files are compared as the strips libtiff's tiffcp makes of
# them (tiffcp decoding the tiles).
compare() {  # IN OUT PREDICTOR IMAGES
    local in=$1 out=$2 predictor=$3 images=$4 a=$1 b=$2
    if tiffinfo "$in" "$out" 2>/dev/null | grep -q 'Tile Width'; then
        a=$in.strips.tif b=$out.strips.tif
        tiffcp -c none -s -r 100000 "$in" "$a" && tiffcp -c none -s -r 100000 "$out" "$b" ||
            { echo "libtiff could not read the tiles"; return; }
    fi
    if ! tiffcmp "$a" "$b" >"$out.cmp" 2>&1; then
        echo "tiffcmp finds the samples differ: $(grep -v '^Compression\|^Predictor\|^RowsPerStrip' "$out.cmp" | head -2 | tr '\n' ' ')"
    elif [ "$(tiffinfo "$out" 2>/dev/null | grep -c 'Compression Scheme: LZW')" != "$images" ]; then
        echo "not LZW throughout"
    elif [ "$predictor" != 1 ] && [ "$(predictors "$out" | sort -u)" != "$predictor" ]; then
        echo "Predictor $(predictors "$out" | tr '\n' ' ')instead of $predictor"
    elif [ "$predictor" = 1 ] && [ -n "$(predictors "$out" | grep -v '^1$')" ]; then
        echo "Predictor $(predictors "$out" | tr '\n' ' ')instead of none"
    else
        echo same
    fi
}

while IFS='|' read -r layout inopts opts predictor; do
    read -r name kind bits spp planar order width height <<<"$layout"
    [ -n "$name" ] || continue
    predictor=$(echo $predictor)
    orderflag=-L
    [ "$order" = MM ] && orderflag=-B
    result=same
    # shellcheck disable=SC2086
    if ! "$py" "$here/tiff_layouts.py" make "$name.raw.tif" "$kind" "$bits" "$spp" "$planar" "$order" "$width" "$height" ||
       ! tiffcp $orderflag $inopts "$name.raw.tif" "$name.tif" 2>"$name.tiffcp.err"; then
        result="could not be made: $(head -c 200 "$name.tiffcp.err")"
    elif ! "$tool" tiff-compress "$name.tif" "$name.1.tif" $opts --threads 1 >"$name.info" 2>"$name.err" ||
         ! "$tool" tiff-compress "$name.tif" "$name.4.tif" $opts --threads 4 >/dev/null 2>&1; then
        result="refused: $(cat "$name.err")"
    elif ! cmp -s "$name.1.tif" "$name.4.tif"; then
        result="DIFFERS between 1 and 4 threads"
    else
        result=$(compare "$name.tif" "$name.1.tif" "$predictor" 1)
        if [ "$result" = same ] && { ! "$tool" tiff-strips "$name.1.tif" -o "$name.s1" --threads 1 >/dev/null ||
                                     ! "$tool" tiff-strips "$name.1.tif" -o "$name.s4" --threads 4 >/dev/null ||
                                     ! cmp -s "$name.s1" "$name.s4"; }; then
            result="tiff-strips DIFFERS between 1 and 4 threads"
        fi
    fi
    check "$name" "$result"
done <<<"$cases"

# A BigTIFF input stays a BigTIFF, --bigtiff makes one.
for name in from-bigtiff to-bigtiff; do
    [ "$(head -c 4 "$name.1.tif" | od -An -tx1 | tr -d ' \n')" = "$(head -c 2 "$name.1.tif" | od -An -tx1 | tr -d ' \n' |
        sed 's/4949/49492b00/;s/4d4d/4d4d002b/')" ] && check "$name is BigTIFF" same || check "$name is BigTIFF" "not BigTIFF"
done

# Several images, each of its own kind, and the fields libtiff wrote kept.
"$py" "$here/tiff_layouts.py" make a.raw.tif uint 8 3 1 II 30 10 &&
"$py" "$here/tiff_layouts.py" make b.raw.tif float 32 1 1 II 17 9 &&
"$py" "$here/tiff_layouts.py" make c.raw.tif uint 16 1 1 II 20 12 &&
tiffcp -c none a.raw.tif b.raw.tif c.raw.tif multi.tif &&
tiffset -d 1 -s 270 "second image" multi.tif &&
tiffset -d 2 -s 305 "a generator" multi.tif || check "three images" "could not be made"
"$tool" tiff-compress multi.tif multi.1.tif --threads 1 >multi.info &&
"$tool" tiff-compress multi.tif multi.4.tif --threads 4 >/dev/null &&
cmp -s multi.1.tif multi.4.tif && result=$(compare multi.tif multi.1.tif x 3) || result="refused or differs with threads"
[ "$result" = "Predictor 2 3 2 instead of x" ] && result=same
check "three images" "$result"
tiffinfo -d multi.1.tif >/dev/null 2>&1 &&
    [ "$(tiffinfo multi.1.tif 2>/dev/null | grep -c 'ImageDescription: second image\|Software: a generator')" = 2 ] &&
    check "text fields" same || check "text fields" "not kept"
if "$tool" tiff-strips multi.1.tif --all-images -o multi.s1 --threads 1 >/dev/null &&
   "$tool" tiff-strips multi.1.tif --all-images -o multi.s4 --threads 4 >/dev/null && cmp -s multi.s1 multi.s4; then
    check "tiff-strips --all-images" same
else
    check "tiff-strips --all-images" "DIFFERS between 1 and 4 threads"
fi

# Refusals: exit status and the message, and no output left behind.
"$py" "$here/tiff_layouts.py" make r.raw.tif uint 8 3 1 II 32 16 &&
tiffcp -c jpeg r.raw.tif jpeg.tif && tiffcp -c zip r.raw.tif zip.tif &&
tiffcp -c none r.raw.tif plain.tif || check refusals "could not be made"
refusal() {  # NAME STATUS MESSAGE ARGS...
    local name=$1 status=$2 message=$3
    shift 3
    "$tool" tiff-compress "$@" >/dev/null 2>"$name.err"
    local got=$?
    if [ "$got" != "$status" ]; then
        check "$name" "exit status $got instead of $status: $(cat "$name.err")"
    elif ! grep -qF -- "$message" "$name.err"; then
        check "$name" "message $(cat "$name.err")"
    elif [ -e refused.tif ]; then
        check "$name" "left refused.tif"
    else
        check "$name" same
    fi
    rm -f refused.tif
}
refusal "JPEG input" 1 "Compression 7 (JPEG) is neither LZW nor uncompressed" jpeg.tif refused.tif
refusal "Deflate input" 1 "Compression 8 (Deflate)" zip.tif refused.tif
refusal "predictor 3 on integers" 1 "--predictor 3 takes 16-, 24-, 32- or 64-bit floating-point samples" \
    plain.tif refused.tif --predictor 3
refusal "predictor 2 on 1-bit" 1 "--predictor 2 takes 8-, 16-, 32- or 64-bit samples" u1-gray.tif refused.tif --predictor 2
refusal "tile not of 16" 2 "--tile needs WxH, both multiples of 16" plain.tif refused.tif --tile 24x16
refusal "strips and tiles" 2 "choose one of --rows-per-strip and --tile" plain.tif refused.tif --tile 16x16 \
    --rows-per-strip 4
refusal "bad predictor" 2 "--predictor takes none, 2, 3 or auto" plain.tif refused.tif --predictor 4
refusal "bad threads" 2 "--threads needs a number from 1 to 1024" plain.tif refused.tif --threads 0
refusal "output to a pipe" 2 "OUT must be a file" plain.tif -
refusal "output over input" 2 "OUT must not be IN" plain.tif ./plain.tif
printf "GIF89a" >not.tif
refusal "not a TIFF" 1 "not a TIFF file" not.tif refused.tif

# OUT may name a FIFO or a device such as /dev/null: tiff-strips writes to
# it in order (it cannot seek), and a run that fails after it began its
# output removes only a regular file, never such a name.  The second strip
# of an LZW file is made to start with a bad code, so that failure comes
# after OUT is open.
tiffcp -c lzw -r 4 r.raw.tif good.tif && tiffcp -c lzw -r 4 r.raw.tif broken.tif &&
"$py" - broken.tif <<'EOF' || check "failed output" "broken.tif could not be made"
import sys, tifffile
with tifffile.TiffFile(sys.argv[1]) as t:
    offset = t.pages[0].dataoffsets[1]
with open(sys.argv[1], "r+b") as f:
    f.seek(offset)
    f.write(b"\xff" * 8)
EOF
mkfifo out.fifo
"$tool" tiff-strips good.tif -o good.raw --threads 4 >/dev/null
timeout 20 cat out.fifo >fifo.raw &
"$tool" tiff-strips good.tif -o out.fifo --threads 4 >/dev/null
status=$?
wait
if [ $status = 0 ] && cmp -s good.raw fifo.raw; then check "output to a FIFO" same; else
    check "output to a FIFO" "exit status $status, $(cmp good.raw fifo.raw 2>&1)"; fi
"$tool" tiff-strips broken.tif -o broken.raw 2>/dev/null
status=$?
if [ $status != 0 ] && [ ! -e broken.raw ]; then check "failed, regular file" same; else
    check "failed, regular file" "exit status $status, broken.raw left"; fi
timeout 20 cat out.fifo >/dev/null &
"$tool" tiff-strips broken.tif -o out.fifo 2>/dev/null
status=$?
wait
if [ $status != 0 ] && [ -p out.fifo ]; then check "failed, FIFO" same; else
    check "failed, FIFO" "exit status $status, out.fifo $(ls -l out.fifo 2>&1)"; fi
exit $failed
