#!/usr/bin/env bash
# examples_test.sh - runs the GIF examples as a user would and checks the
# images they make, byte for byte.
#
#   bash examples_test.sh CASE WORK-DIR GIF2PNM PNM2GIF [GIF_FILES]
#
# GIF_FILES is the giflib-based helper of tests/interop, for the cases that
# check the examples against giflib.
set -uo pipefail
case_name=$1
work=$2
gif2pnm=$3
pnm2gif=$4
gif_files=${5:-}
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# make_pgm FILE WIDTH HEIGHT STEP: a PGM whose grey levels are multiples of
# STEP (17 keeps them exact in 16 grey levels).
make_pgm() {
    local file=$1 width=$2 height=$3 step=$4 x y v o s=""
    for ((y = 0; y < height; y++)); do
        for ((x = 0; x < width; x++)); do
            v=$((((x / 4 + y / 3 + (x * y) % 7) * step) % 256))
            v=$((v - v % step))
            printf -v o '%03o' "$v"
            s+="\\$o"
        done
    done
    { printf 'P5\n%d %d\n255\n' "$width" "$height"; printf '%b' "$s"; } >"$file"
}

case "$case_name" in
pgm_gif_pgm)
    # PGM -> GIF -> PGM gives back the image, for both depths and for odd
    # widths (the 4-bit rows then end in a padding nibble).
    for size in "64 40" "37 23" "1 1" "300 2"; do
        read -r w h <<<"$size"
        make_pgm "in_${w}x$h.pgm" "$w" "$h" 17
        for bits in 8 4; do
            "$pnm2gif" --bits "$bits" "in_${w}x$h.pgm" "b$bits.gif" || fail "pnm2gif --bits $bits ${w}x$h"
            "$gif2pnm" "b$bits.gif" "b$bits.pgm" || fail "gif2pnm of --bits $bits ${w}x$h"
            cmp -s "in_${w}x$h.pgm" "b$bits.pgm" || fail "PGM -> GIF ($bits bits) -> PGM ${w}x$h differs"
        done
    done
    # Any grey level survives 8 bits.
    make_pgm any.pgm 50 50 1
    "$pnm2gif" any.pgm any.gif && "$gif2pnm" any.gif any.back.pgm && cmp -s any.pgm any.back.pgm ||
        fail "8-bit PGM with every level"
    ;;

unsupported_code_size)
    # A minimal GIF whose LZW minimum code size is 9, which GIF does not
    # allow: refused with a message that names the valid sizes.
    {
        printf 'GIF89a\x01\x00\x01\x00\x82\x00\x00'
        head -c 24 /dev/zero
        printf '\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x09\x02\x08\x01\x00\x3b'
    } >nine.gif
    "$gif2pnm" nine.gif out.pnm 2>err
    status=$?
    [ "$status" = 1 ] || fail "exit status $status for minimum code size 9"
    grep -q "minimum code size 9 is not valid GIF data: it must be 2 to 8" err || fail "no clear message: $(cat err)"
    [ -e out.pnm ] && fail "output written for an invalid image"
    ;;

bad_files)
    make_pgm in.pgm 20 20 17
    "$pnm2gif" in.pgm good.gif || fail "pnm2gif"
    printf 'not a gif at all' >text.gif
    "$gif2pnm" text.gif out.pnm 2>err && fail "accepted a text file"
    grep -q "not a GIF file" err || fail "no message for a text file"
    head -c 30 good.gif >cut.gif
    "$gif2pnm" cut.gif out.pnm 2>err && fail "accepted a cut file"
    grep -q "the file ends" err || fail "no message for a cut file: $(cat err)"
    "$gif2pnm" missing.gif out.pnm 2>err && fail "accepted a missing file"
    grep -q "cannot open 'missing.gif'" err || fail "missing file not named"
    "$pnm2gif" --bits 5 in.pgm x.gif 2>err && fail "pnm2gif accepted --bits 5"
    printf 'P6\n1 1\n255\nabc' >colour.ppm
    "$pnm2gif" colour.ppm x.gif 2>err && fail "pnm2gif accepted a PPM"
    grep -q "not a binary PGM" err || fail "no message for a PPM"
    ;;

giflib_writes_gif2pnm_reads)
    # GIFs from giflib with 1 to 8 bits per pixel, plain and interlaced,
    # come out of gif2pnm as giflib's own image.
    for bits in 1 2 3 4 5 6 7 8; do
        for interlaced in 0 1; do
            "$gif_files" write "$bits" "$interlaced" -1 "g$bits$interlaced.gif" "want$bits$interlaced.ppm" ||
                fail "giflib could not write $bits bits"
            "$gif2pnm" "g$bits$interlaced.gif" "got$bits$interlaced.ppm" || fail "gif2pnm $bits bits"
            cmp -s "want$bits$interlaced.ppm" "got$bits$interlaced.ppm" ||
                fail "gif2pnm differs from giflib's image: $bits bits, interlaced $interlaced"
        done
    done
    # A transparent colour: PAM with an alpha channel.
    "$gif_files" write 4 0 3 t.gif want.pam || fail "giflib could not write the transparent GIF"
    "$gif2pnm" t.gif got.pam || fail "gif2pnm to PAM"
    cmp -s want.pam got.pam || fail "PAM with transparency differs"
    ;;

giflib_reads_pnm2gif)
    make_pgm in.pgm 123 45 17
    for bits in 8 4; do
        "$pnm2gif" --bits "$bits" in.pgm "b$bits.gif" || fail "pnm2gif --bits $bits"
        "$gif_files" read "b$bits.gif" "giflib$bits.pgm" || fail "giflib cannot read the $bits-bit GIF"
        cmp -s in.pgm "giflib$bits.pgm" || fail "giflib reads another image from the $bits-bit GIF"
    done
    ;;

*)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac

if [ "$failures" != 0 ]; then
    echo "$case_name: $failures failure(s); files in $work" >&2
    exit 1
fi
echo "$case_name: ok"
