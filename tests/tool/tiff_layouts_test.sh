#!/bin/bash
# tiff_layouts_test.sh - tiff-strips on every LZW layout that libtiff writes:
# for each row of the table below, an uncompressed TIFF of generated samples
# (tiff_layouts.py) is compressed by libtiff's tiffcp with the row's options,
# decoded by `vornlzw tiff-strips`, and compared byte for byte with the
# strips of `tiffcp -c none` of the same LZW file (tiled files made into
# strips with -s), which is what libtiff reads from it.  (For MM files with
# Predictor 3, libtiff 4.5 on a little-endian host writes the byte planes
# least significant first and reads them back the same way, so what it reads
# is not what it was given; the tool reads them as libtiff does.)  Prints one line per
# layout; fails when any differs.
#   tiff_layouts_test.sh TOOL WORKDIR
set -u
tool=$(realpath "$1")
work=$2
py=/usr/bin/python3
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work" && mkdir -p "$work" || exit 1
cd "$work" || exit 1

# name            kind  bits spp planar order width height  tiffcp options
cases=$(cat <<'TABLE'
u8-gray           uint   8   1   1   II   61   23   -c lzw
u8-gray-pred      uint   8   1   1   II   61   23   -c lzw:2
u8-rgb-pred       uint   8   3   1   II   61   23   -c lzw:2
u8-rgba-pred-mm   uint   8   4   1   MM   61   23   -c lzw:2
u8-5spp-pred      uint   8   5   1   II   33   17   -c lzw:2
u1-gray           uint   1   1   1   II   61   23   -c lzw
u4-gray           uint   4   1   1   MM   61   23   -c lzw
u16-gray-pred     uint  16   1   1   II   61   23   -c lzw:2
u16-gray-pred-mm  uint  16   1   1   MM   61   23   -c lzw:2
u16-rgb-pred      uint  16   3   1   II   61   23   -c lzw:2
u16-ga-pred-mm    uint  16   2   1   MM   61   23   -c lzw:2
i16-gray-pred     int   16   1   1   II   61   23   -c lzw:2
u32-gray-pred     uint  32   1   1   II   61   23   -c lzw:2
u32-rgb-pred-mm   uint  32   3   1   MM   40   11   -c lzw:2
u64-gray-pred     uint  64   1   1   II   40   11   -c lzw:2
u64-gray-pred-mm  uint  64   1   1   MM   40   11   -c lzw:2
u16-gray-none     uint  16   1   1   MM   61   23   -c lzw
f16-gray-fp       float 16   1   1   II   61   23   -c lzw:3
f24-gray-fp       float 24   1   1   II   61   23   -c lzw:3
f32-gray-fp       float 32   1   1   II   61   23   -c lzw:3
f32-rgb-fp        float 32   3   1   II   61   23   -c lzw:3
f64-gray-fp       float 64   1   1   II   40   11   -c lzw:3
f32-gray-fp-mm    float 32   1   1   MM   61   23   -c lzw:3
f64-rgb-fp-mm     float 64   3   1   MM   40   11   -c lzw:3
f32-gray-pred2    float 32   1   1   II   61   23   -c lzw:2
f32-gray-none-mm  float 32   1   1   MM   61   23   -c lzw
u8-rgb-strips5    uint   8   3   1   II   61   23   -c lzw:2 -r 5
u16-rgb-strips3   uint  16   3   1   MM   61   23   -c lzw:2 -r 3
u8-rgb-planes     uint   8   3   2   II   61   23   -c lzw:2 -p separate
u16-rgb-planes    uint  16   3   2   II   61   23   -c lzw:2 -p separate -r 4
f32-rgb-planes    float 32   3   2   II   61   23   -c lzw:3 -p separate
u8-rgb-tiles      uint   8   3   1   II   61   37   -c lzw:2 -t -w 16 -l 16
u16-gray-tiles-mm uint  16   1   1   MM   61   37   -c lzw:2 -t -w 32 -l 16
f32-gray-tiles    float 32   1   1   II   61   37   -c lzw:3 -t -w 16 -l 32
u8-rgb-tiles-pl   uint   8   3   2   II   61   37   -c lzw:2 -t -w 16 -l 16 -p separate
u1-gray-tiles     uint   1   1   1   II   61   37   -c lzw -t -w 16 -l 16
u8-gray-bigtile   uint   8   1   1   II   20   10   -c lzw:2 -t -w 64 -l 64
TABLE
)

failed=0
while read -r name kind bits spp planar order width height opts; do
    [ -n "$name" ] || continue
    orderflag=-L
    [ "$order" = MM ] && orderflag=-B
    result=same
    # shellcheck disable=SC2086
    if ! "$py" "$here/tiff_layouts.py" make "$name.raw.tif" "$kind" "$bits" "$spp" "$planar" "$order" "$width" "$height"; then
        result="could not be made"
    elif ! tiffcp $orderflag $opts "$name.raw.tif" "$name.tif" 2>"$name.tiffcp.err"; then
        result="tiffcp refused: $(head -c 200 "$name.tiffcp.err")"
    elif ! tiffcp $orderflag -c none -s -r "$height" "$name.tif" "$name.ref.tif" 2>/dev/null ||
         ! "$py" "$here/tiff_layouts.py" strips "$name.ref.tif" "$name.ref"; then
        result="libtiff could not read it back"
    elif ! "$tool" tiff-strips "$name.tif" -o "$name.out" >"$name.info" 2>"$name.err"; then
        result="refused: $(cat "$name.err")"
    elif ! cmp -s "$name.out" "$name.ref"; then
        result="DIFFERS: $(cmp "$name.out" "$name.ref" 2>&1 | head -1)"
    fi
    printf '%-18s %-5s %2s bits x %s, planar %s, %s, tiffcp %-34s %s\n' "$name" "$kind" "$bits" "$spp" "$planar" \
        "$order" "$opts" "$result"
    [ "$result" = same ] || failed=1
done <<<"$cases"

# --pam on the 8- and 16-bit gray and colour layouts above.
for name in u8-gray-pred u8-rgb-pred u8-rgba-pred-mm u16-gray-pred u16-gray-pred-mm u16-ga-pred-mm u16-rgb-planes \
            u8-rgb-tiles-pl; do
    read -r _ _ bits spp planar order width height _ <<<"$(grep "^$name " <<<"$cases")"
    if "$py" "$here/tiff_layouts.py" pam "$name.ref" "$name.want.pam" "$width" "$height" "$bits" "$spp" "$planar" \
           "$order" && "$tool" tiff-strips --pam "$name.tif" -o "$name.pam" >/dev/null &&
       cmp -s "$name.pam" "$name.want.pam"; then
        echo "--pam $name: same"
    else
        echo "--pam $name: DIFFERS"
        failed=1
    fi
done
if "$tool" tiff-strips --pam f32-gray-fp.tif -o f.pam 2>pam.err || ! grep -q "8- or 16-bit samples" pam.err; then
    echo "--pam on floats: not refused"
    failed=1
fi

# Several images in one file: --all-images gives them one after the other.
"$py" "$here/tiff_layouts.py" make a.raw.tif uint 8 3 1 II 30 10 &&
"$py" "$here/tiff_layouts.py" make b.raw.tif uint 16 1 1 II 17 9 &&
tiffcp -c lzw:2 a.raw.tif b.raw.tif multi.tif &&
tiffcp -c none multi.tif multi.ref.tif &&
"$py" "$here/tiff_layouts.py" strips multi.ref.tif multi.ref all &&
"$tool" tiff-strips multi.tif --all-images -o multi.out >/dev/null &&
cmp -s multi.out multi.ref && echo "two images, --all-images: same" ||
    { echo "two images, --all-images: DIFFERS"; failed=1; }

# Bare strips: one strip of each layout, cut out of the file, through
# `vornlzw decode --tiff-predictor` with the options that describe it (the
# same as libtiff's decode), then encoded again by `vornlzw encode` and
# decoded once more, both through small windows.
# name          kind  bits spp order tiffcp  vornlzw options
strips=$(cat <<'TABLE'
u16-rgb         uint   16   3  II   lzw:2   --bits 16 --samples-per-pixel 3
u16-gray-mm     uint   16   1  MM   lzw:2   --bits 16 --byte-order big
u32-gray-mm     uint   32   1  MM   lzw:2   --bits 32 --byte-order big
u64-ga          uint   64   2  II   lzw:2   --bits 64 --samples-per-pixel 2
u8-5spp         uint    8   5  II   lzw:2   --samples-per-pixel 5
f16-gray        float  16   1  II   lzw:3   --float --bits 16
f24-gray        float  24   1  II   lzw:3   --float --bits 24
f32-ga          float  32   2  II   lzw:3   --float --bits 32 --samples-per-pixel 2
f64-gray-mm     float  64   1  MM   lzw:3   --float --bits 64 --byte-order big
TABLE
)
while read -r name kind bits spp order compression options; do
    [ -n "$name" ] || continue
    orderflag=-L
    [ "$order" = MM ] && orderflag=-B
    result=same
    # shellcheck disable=SC2086
    if ! "$py" "$here/tiff_layouts.py" make "s-$name.raw.tif" "$kind" "$bits" "$spp" 1 "$order" 61 23 ||
       ! tiffcp $orderflag -c "$compression" -r 23 "s-$name.raw.tif" "s-$name.tif" ||
       ! tiffcp $orderflag -c none "s-$name.tif" "s-$name.ref.tif" ||
       ! "$py" "$here/tiff_layouts.py" strips "s-$name.ref.tif" "s-$name.ref" ||
       ! "$py" "$here/tiff_layouts.py" strips "s-$name.tif" "s-$name.lzw" lzw; then
        result="could not be made"
    elif ! "$tool" decode --tiff-predictor $options --row-width 61 --window 100 "s-$name.lzw" "s-$name.out" 2>"s-$name.err"; then
        result="decode refused: $(cat "s-$name.err")"
    elif ! cmp -s "s-$name.out" "s-$name.ref"; then
        result="DIFFERS from libtiff's decode"
    elif ! "$tool" encode --tiff-predictor $options --row-width 61 --window 77 "s-$name.ref" "s-$name.enc" ||
         ! "$tool" decode --tiff-predictor $options --row-width 61 "s-$name.enc" "s-$name.back" ||
         ! cmp -s "s-$name.back" "s-$name.ref"; then
        result="DIFFERS after encode and decode"
    fi
    printf 'bare strip %-12s decode/encode --tiff-predictor %-42s %s\n' "$name" "$options" "$result"
    [ "$result" = same ] || failed=1
done <<<"$strips"

# A stream that stops inside a row: the whole rows come out undone, the rest
# as it is, with a warning; encoding such data gives it back the same way.
head -c 1000 s-u16-rgb.ref >partial.ref  # 2 rows of 366 bytes and 268 more
if "$tool" encode --tiff-predictor --bits 16 --samples-per-pixel 3 --row-width 61 partial.ref partial.enc 2>partial.err &&
   grep -q "ends inside a row; its last 268 bytes" partial.err &&
   "$tool" decode --tiff-predictor --bits 16 --samples-per-pixel 3 --row-width 61 partial.enc partial.out 2>partial.err &&
   grep -q "ends inside a row; its last 268 bytes" partial.err && cmp -s partial.out partial.ref; then
    echo "partial last row: same"
else
    echo "partial last row: DIFFERS"
    failed=1
fi

exit $failed
