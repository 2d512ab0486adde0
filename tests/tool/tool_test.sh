#!/usr/bin/env bash
# tool_test.sh - runs the vornlzw command-line tool the way a user does and
# checks its output files, messages and exit statuses.
#
#   bash tool_test.sh CASE PATH-TO-vornlzw WORK-DIRECTORY [PATH-TO-tolerant_samples]
#
# Each CASE is one ctest case (tests/tool/CMakeLists.txt).  The work
# directory is emptied first and kept afterwards, so a failing case leaves
# its files behind for a look.
set -uo pipefail

case_name=$1
tool=$2
work=$3
samples=${4:-}
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# expect_status WANT COMMAND...: runs the command with stderr in ./err.
expect_status() {
    local want=$1
    shift
    "$@" 2>err
    local got=$?
    if [ "$got" != "$want" ]; then
        fail "exit status $got, expected $want: $*"
        sed 's/^/    stderr: /' err >&2
    fi
}

expect_in_err() {
    grep -qF -- "$1" err || { fail "stderr lacks '$1'"; sed 's/^/    stderr: /' err >&2; }
}

same_files() {
    cmp -s "$1" "$2" || fail "$1 and $2 differ"
}

# Test data: text (compressible), zeros, a ramp and random bytes, ~420 KB,
# long enough for many windows and many clears of the code table.
make_data() {
    {
        seq 1 40000
        head -c 70000 /dev/zero
        for i in $(seq 0 255); do printf "\\$(printf %03o "$i")"; done
        head -c 100000 /dev/urandom
        seq 40000 -3 1
    } >"$1"
}

# Dialect option sets that must round-trip any data exactly.  (GIF rows
# drop the padding bits of a row's last byte, so the rows here end on whole
# bytes; the predictor round-trips padding as well.)
round_trip_settings=(
    "--gif"
    "--gif --bits 4"
    "--gif --bits 4 --row-width 640"
    "--gif --bits 2 --row-width 64"
    "--gif --bits 1"
    "--gif --bits 1 --row-width 800"
    "--tiff"
    "--tiff-predictor --row-width 500"
    "--tiff-predictor --samples-per-pixel 3 --row-width 333"
    "--tiff-predictor --samples-per-pixel 4 --row-width 100"
    "--tiff-predictor --bits 4 --row-width 77"
    "--tiff-predictor --bits 2 --row-width 30"
    "--tiff-predictor --bits 1 --row-width 13"
)

case "$case_name" in
help_documents_exit_statuses)
    expect_status 0 "$tool" --help
    "$tool" --help >help 2>&1
    for text in "Exit status" "  0  success" "  1  invalid LZW data" "  2  bad command line" \
        "  3  the LZW data ends without an end code" "  4  input or output error" "  5  out of memory" \
        "--window N" "--allow-truncated" "--tolerant" "--strict" "--stats"; do
        grep -qF -- "$text" help || fail "--help lacks '$text'"
    done
    expect_status 0 "$tool" --version
    expect_status 2 "$tool"
    expect_in_err "missing command"
    ;;

round_trip_files)
    make_data input
    for settings in "${round_trip_settings[@]}"; do
        # shellcheck disable=SC2086
        expect_status 0 "$tool" encode $settings input packed
        # shellcheck disable=SC2086
        expect_status 0 "$tool" decode $settings packed output
        cmp -s input output || fail "round trip with $settings"
        [ "$(stat -c %s packed)" -lt "$(stat -c %s input)" ] || fail "no compression with $settings"
    done
    # The predictor dialect differences before it encodes: its stream is not
    # the plain TIFF one, and decoding it as plain TIFF gives differences.
    "$tool" encode --tiff input plain 2>/dev/null
    "$tool" encode --tiff-predictor --row-width 500 input predicted 2>/dev/null
    cmp -s plain predicted && fail "--tiff-predictor encoded like --tiff"
    "$tool" decode --tiff predicted differences 2>/dev/null
    cmp -s differences input && fail "predictor stream decodes to the input without the predictor"
    # An empty input encodes to a valid stream that decodes to nothing.
    : >empty
    expect_status 0 "$tool" encode --gif empty empty.lzw
    expect_status 0 "$tool" decode --gif empty.lzw empty.out
    same_files empty empty.out
    ;;

round_trip_pipes)
    make_data big
    head -c 30000 big >small
    # Standard input to standard output, with every window size from the
    # smallest; '-' and -o name the streams explicitly.
    for window in 1 2 3 255 4096 65535; do
        "$tool" encode --tiff --window "$window" <small | "$tool" decode --tiff --window "$window" >out
        same_files small out
    done
    "$tool" encode --gif --bits 4 - <big | "$tool" decode --gif --bits 4 - -o out
    same_files big out
    "$tool" encode --tiff-predictor --samples-per-pixel 3 --row-width 640 -- - <big |
        "$tool" decode --tiff-predictor --samples-per-pixel 3 --row-width 640 --window=1000 >out
    same_files big out
    # Pipes that deliver a few bytes at a time.
    "$tool" encode --gif <big | dd bs=7 status=none | "$tool" decode --gif | cmp -s - big ||
        fail "decode from a pipe of small reads"
    ;;

gif_code_sizes)
    # GIF with 3, 5, 6 and 7 bits per sample: one sample a byte, round trips
    # of samples below 2^bits; a byte above them stops the encoder there,
    # and what was written decodes to the bytes before it.
    for bits in 3 5 6 7; do
        max=$(( (1 << bits) - 1 ))
        for i in $(seq 0 3000); do printf "\\$(printf %03o $(( (i * 7 + i / 13) % (max + 1) )))"; done >"samples$bits"
        expect_status 0 "$tool" encode --gif --bits "$bits" "samples$bits" "packed$bits"
        expect_status 0 "$tool" decode --gif --bits "$bits" "packed$bits" "back$bits"
        same_files "samples$bits" "back$bits"
        { head -c 1000 "samples$bits"; printf "\\$(printf %03o $(( max + 1 )))"; head -c 50 "samples$bits"; } >"bad$bits"
        expect_status 1 "$tool" encode --gif --bits "$bits" "bad$bits" "cut$bits"
        expect_in_err "input offset 1000: the byte 0x$(printf %02x $(( max + 1 ))) is not a $bits-bit sample"
        expect_status 0 "$tool" decode --gif --bits "$bits" "cut$bits" "front$bits"
        head -c 1000 "samples$bits" >"want$bits"
        same_files "want$bits" "front$bits"
    done
    # --unpacked: one sample per byte at 1, 2 and 4 bits too.  The stream is
    # the packed setting's: encoded unpacked, it decodes packed to the same
    # samples packed (a row of 8 / bits samples per byte).
    for bits in 1 2 4; do
        max=$(( (1 << bits) - 1 ))
        for i in $(seq 0 2047); do printf "\\$(printf %03o $(( (i * 7 + i / 13) & max )))"; done >"one$bits"
        expect_status 0 "$tool" encode --gif --bits "$bits" --unpacked "one$bits" "stream$bits"
        expect_status 0 "$tool" decode --gif --bits "$bits" --unpacked --window 5 "stream$bits" "oneback$bits"
        same_files "one$bits" "oneback$bits"
        expect_status 0 "$tool" decode --gif --bits "$bits" "stream$bits" "packedback$bits"
        [ "$(wc -c <"packedback$bits")" = $(( 2048 * bits / 8 )) ] || fail "--bits $bits: packed size"
        expect_status 0 "$tool" encode --gif --bits "$bits" "packedback$bits" "restream$bits"
        same_files "stream$bits" "restream$bits"
        printf '\x00\x01\xff' >"big$bits"
        expect_status 1 "$tool" encode --gif --bits "$bits" --unpacked "big$bits" "cutone$bits"
        expect_in_err "input offset 2: the byte 0xff is not a $bits-bit sample"
    done
    ;;

bad_data)
    # Codes 256 'A' 'B' 'C' 511 at 9 bits: 511 is undefined; it starts at
    # bit 36, in byte 4.  TIFF (MSB first) and GIF (LSB first) bit orders.
    printf '\x80\x10\x48\x44\x3f\xf8' >bad.tiff
    expect_status 1 "$tool" decode --tiff bad.tiff out
    expect_in_err "input offset 4 (bit 36)"
    expect_in_err "bad.tiff"
    printf 'ABC' >want
    same_files want out
    printf '\x00\x83\x08\x19\xf2\x1f' >bad.gif
    expect_status 1 "$tool" decode --gif bad.gif out
    expect_in_err "input offset 4 (bit 36)"
    same_files want out
    # The same through a pipe with one-byte windows.
    "$tool" decode --gif --window 1 <bad.gif >out 2>err
    [ $? = 1 ] || fail "bad data through a pipe: wrong status"
    same_files want out
    # A stream that does not begin with a clear code.
    printf '\x00\x00\x00' >noclear
    expect_status 1 "$tool" decode --tiff noclear out
    expect_in_err "input offset 0"
    expect_in_err "clear code"
    [ -s out ] && fail "output written for a stream without a clear code"
    # A GIF stream (8-bit) that fills the code table without a clear code
    # and sends one more code: refused where that code begins.
    acc=0 bits=0 width=9 next=258 end_bit=9 bytes="" pos=""
    put_code() { # value width: LSB first
        acc=$((acc | ($1 << bits)))
        bits=$((bits + $2))
        while ((bits >= 8)); do
            printf -v pos '%03o' $((acc & 255))
            bytes+="\\$pos"
            acc=$((acc >> 8))
            bits=$((bits - 8))
        done
    }
    put_code 256 9
    for ((i = 0; i <= 3839; i++)); do
        put_code $(((i * 7) % 256)) "$width"
        end_bit=$((end_bit + width))
        if ((i > 0 && next < 4096)); then
            next=$((next + 1))
            ((next == (1 << width) && width < 12)) && width=$((width + 1))
        fi
    done
    put_code 257 "$width"
    ((bits > 0)) && { printf -v pos '%03o' $((acc & 255)); bytes+="\\$pos"; }
    printf '%b' "$bytes" >full.gif
    expect_status 1 "$tool" decode --gif --strict full.gif out
    expect_in_err "the code table is full"
    expect_in_err "(bit $((end_bit - 12)))"
    [ "$(stat -c %s out)" = 3840 ] || fail "the 3840 bytes before the full table are not all written"
    # (--tolerant, the GIF default, decodes on: see the tolerant case.)
    # Valid codes as far as they go, then garbage: everything decoded before
    # the bad code is written.  (The code cut at byte 2000 may still be
    # valid with the garbage bits, so only what the first 1990 bytes decode
    # to is known for sure.)
    seq 1 5000 >text
    "$tool" encode --tiff text packed 2>/dev/null
    head -c 2000 packed >broken
    head -c 64 /dev/zero | tr '\0' '\377' >>broken
    expect_status 1 "$tool" decode --tiff broken out
    expect_in_err "invalid LZW data at input offset"
    head -c 1990 packed | "$tool" decode --tiff --allow-truncated >known 2>/dev/null
    [ -s known ] || fail "nothing decoded from the valid part"
    cmp -s -n "$(stat -c %s known)" known text || fail "valid part does not decode to a prefix of the data"
    cmp -s -n "$(stat -c %s known)" known out || fail "bytes decoded before the bad code are missing"
    ;;

truncated)
    seq 1 30000 >text
    "$tool" encode --gif text packed 2>/dev/null
    head -c "$(($(stat -c %s packed) / 2))" packed >half
    expect_status 3 "$tool" decode --gif --strict half out
    expect_in_err "truncated"
    expect_in_err "--allow-truncated"
    [ -s out ] || fail "nothing written from a truncated stream"
    cmp -s -n "$(stat -c %s out)" out text || fail "truncated output is not a prefix of the data"
    [ "$(stat -c %s out)" -lt "$(stat -c %s text)" ] || fail "truncated output is complete"
    cp out out_strict
    # Accepted with a warning: --allow-truncated, and --tolerant (the GIF default).
    for accept in "--strict --allow-truncated" "--tolerant" ""; do
        # shellcheck disable=SC2086
        expect_status 0 "$tool" decode --gif $accept half out
        expect_in_err "warning: truncated"
        same_files out_strict out
    done
    # TIFF is strict by default.
    "$tool" encode --tiff text packed.tiff 2>/dev/null
    head -c "$(($(stat -c %s packed.tiff) / 2))" packed.tiff >half.tiff
    expect_status 3 "$tool" decode --tiff half.tiff out
    expect_status 0 "$tool" decode --tiff --tolerant half.tiff out
    expect_in_err "warning: truncated"
    # Through a pipe with tiny windows: the same bytes.
    "$tool" decode --gif --allow-truncated --window 5 <half >out_pipe 2>err || fail "pipe: wrong status"
    same_files out_strict out_pipe
    # Packed 4-bit samples whose last byte is half filled are flushed too.
    printf '\x12\x34\x50' >nibbles
    "$tool" encode --gif --bits 4 nibbles nibbles.lzw 2>/dev/null
    head -c "$(($(stat -c %s nibbles.lzw) - 1))" nibbles.lzw >nibbles.cut
    "$tool" decode --gif --bits 4 --allow-truncated nibbles.cut nibbles.out 2>/dev/null
    [ -s nibbles.out ] || fail "nothing flushed from a cut 4-bit stream"
    # An empty input is a stream without an end code.
    : >empty
    expect_status 3 "$tool" decode --tiff empty out
    expect_in_err "truncated"
    ;;

trailing_bytes)
    seq 1 1000 >text
    "$tool" encode --tiff text packed 2>/dev/null
    cat packed >with_tail
    printf 'tail' >>with_tail
    expect_status 0 "$tool" decode --tiff with_tail out
    expect_in_err "4 bytes after the end code ignored"
    same_files text out
    # Through tiny windows, with more windows after the end code.
    head -c 3000 /dev/zero >>with_tail
    expect_status 0 "$tool" decode --tiff --stats --window 7 with_tail out
    expect_in_err "3004 bytes after the end code ignored"
    expect_in_err "3004 bytes after the end code"
    same_files text out
    ;;

refused_settings)
    printf 'data' >input
    # Each line: the arguments (before INPUT OUTPUT), a tab, the message part.
    while IFS=$'\t' read -r args message; do
        rm -f out
        # shellcheck disable=SC2086
        expect_status 2 "$tool" $args input out
        expect_in_err "$message"
        [ -e out ] && fail "output created although refused: $args"
    done <<'EOF'
encode --gif --bits 9	--gif supports --bits 1 to 8
decode --gif --bits 16	--gif supports --bits 1 to 8
decode --tiff-predictor --bits 12 --row-width 10	--tiff-predictor supports --bits 8, 16, 32 or 64
decode --tiff-predictor --bits 4 --samples-per-pixel 2 --row-width 10	takes --bits 1, 2 or 4 with --samples-per-pixel 1
decode --tiff-predictor --bits 4 --row-width 70000	with 4-bit samples takes rows of at most 65534 pixels
decode --tiff-predictor --float --row-width 10	--float supports --bits 16, 24, 32 or 64
encode --tiff-predictor --float --bits 48 --row-width 10	--float supports --bits 16, 24, 32 or 64
decode --tiff-predictor --bits 16 --byte-order middle --row-width 10	--byte-order takes little or big
decode --tiff --float	--float applies to --tiff-predictor only
encode --gif --byte-order big	--byte-order applies to --tiff-predictor only
decode --tiff --unpacked	--unpacked applies to --gif only
decode --gif --bits 2 --unpacked --row-width 9	--unpacked takes no --row-width
decode --gif --bits 65	--bits takes a whole number from 1 to 64
encode --tiff-predictor	--tiff-predictor needs --row-width
decode --tiff-predictor --row-width 0	--tiff-predictor needs --row-width
decode --tiff --bits 4	--tiff takes no --bits
encode --gif --samples-per-pixel 3	applies to --tiff-predictor only
decode --gif --window 70000	--window takes a whole number from 1 to 65535
decode --gif --window 0	--window takes a whole number from 1 to 65535
decode --gif --window 12k	--window takes a whole number from 1 to 65535
decode	choose the dialect
decode --gif --tiff	choose one dialect
encode --gif --allow-truncated	applies to decode only
decode --gif --stats --stats	given twice
decode --gif --bogus	unknown option
decode --gif extra	too many operands
frobnicate	unknown command
EOF
    expect_status 2 "$tool" decode --gif input -o out2 out3
    expect_in_err "the output is given twice"
    ;;

io_errors)
    expect_status 4 "$tool" decode --gif does-not-exist out
    expect_in_err "cannot open 'does-not-exist'"
    [ -e out ] && fail "output created although the input cannot be opened"
    seq 1 100 >text
    expect_status 4 "$tool" encode --gif text no-such-dir/out
    expect_in_err "cannot create 'no-such-dir/out'"
    mkdir adir
    expect_status 4 "$tool" encode --gif adir out
    expect_in_err "error reading 'adir'"
    expect_status 2 "$tool" encode --gif text text
    expect_in_err "is both input and output"
    cmp -s text <(seq 1 100) || fail "input overwritten"
    if [ -w /dev/full ]; then
        expect_status 4 "$tool" encode --gif text /dev/full
        expect_in_err "error writing '/dev/full'"
        "$tool" encode --gif text >/dev/full 2>err
        [ $? = 4 ] || fail "writing to a full standard output: wrong status"
        expect_in_err "error writing standard output"
    fi
    ;;

stats)
    seq 1 20000 >text
    "$tool" encode --tiff --stats text packed 2>err || fail "encode --stats failed"
    expect_in_err "bytes in"
    expect_in_err "ratio"
    expect_in_err "MB/s"
    expect_in_err "$(stat -c %s text) bytes in, $(stat -c %s packed) bytes out"
    grep -q $'\r' err && fail "progress line written although standard error is no terminal"
    "$tool" decode --tiff --stats <packed >out 2>err || fail "decode --stats failed"
    expect_in_err "$(stat -c %s packed) bytes in, $(stat -c %s text) bytes out"
    same_files text out
    ;;

tolerant)
    # Hand-made streams that giflib reads (see tolerant_peers_test.cpp).
    "$samples" || fail "tolerant_samples failed"
    # A deferred clear: tolerant by default with --gif, refused with --strict.
    expect_status 0 "$tool" decode --gif deferred.gif.lzw out
    expect_in_err "codes follow a full code table without a clear code"
    same_files deferred.gif.raw out
    expect_status 0 "$tool" decode --gif --window 3 <deferred.gif.lzw >out_pipe
    same_files deferred.gif.raw out_pipe
    expect_status 1 "$tool" decode --gif --strict deferred.gif.lzw out
    expect_in_err "the code table is full"
    expect_in_err "--tolerant accepts this"
    # TIFF is strict unless asked.
    expect_status 1 "$tool" decode --tiff deferred.tiff.lzw out
    expect_status 0 "$tool" decode --tiff --tolerant --stats deferred.tiff.lzw out
    expect_in_err "codes with a full table"
    same_files deferred.tiff.raw out
    # No clear code first, also with the first code cut by 1-byte windows.
    for window in 65535 1; do
        expect_status 0 "$tool" decode --gif --bits 4 --window "$window" noclear.gif.lzw out
        expect_in_err "does not begin with a clear code; decoded as if it did"
        same_files noclear.gif.raw out
        expect_status 0 "$tool" decode --tiff --tolerant --window "$window" noclear.tiff.lzw out
        same_files noclear.tiff.raw out
    done
    expect_status 1 "$tool" decode --tiff noclear.tiff.lzw out
    expect_in_err "does not begin with a clear code"
    expect_status 1 "$tool" decode --gif --bits 4 --strict noclear.gif.lzw out
    # The options themselves.
    expect_status 2 "$tool" decode --gif --tolerant --strict noclear.gif.lzw out
    expect_in_err "choose one of --tolerant and --strict"
    expect_status 2 "$tool" encode --gif --tolerant noclear.gif.raw out
    expect_in_err "applies to decode only"
    ;;

demo)
    "$tool" demo >demo.txt 2>err || fail "vornlzw demo failed: $(cat demo.txt err)"
    [ "$(grep -c 'round trip exact' demo.txt)" = 5 ] || fail "not every dialect round-tripped: $(cat demo.txt)"
    grep -q "MB/s" demo.txt || fail "no speed in the demo"
    expect_status 2 "$tool" demo extra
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
