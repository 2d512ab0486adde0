/*
 * lzw_pipe.c - TIFF LZW from standard input to standard output with the C
 * interface: `lzw_pipe` compresses, `lzw_pipe -d` decompresses.  Memory
 * stays the same whatever the size of the data: one input and one output
 * window, refilled and emptied until the stream ends.
 * Exit status: 0 success, 1 invalid or truncated data, 2 out of memory.
 */
#include <stdio.h>
#include <string.h>

#include "vornlzw.h"

static uint8_t in[65535], out[65535];

/* Writes what the output window holds and hands the window back empty.
   After LZW_OUTPUT_FULL the whole window is output (it has been rewound);
   otherwise the bytes up to outCur are. */
static void take(VornLzwBlock *b, int32_t status) {
    const int full = status == LZW_OUTPUT_FULL && b->outCur == b->outBase;
    fwrite(out, 1, full ? sizeof out : (size_t)(b->outCur - out), stdout);
    VornLzwEncodeInitOutputData(b, (int32_t)sizeof out, out); /* the same call as ...Decode... */
}

/* Gives the next input window: the first one through InitInputData (which
   resets the code table, as a stream's start needs), later ones by setting
   the block's input fields, which continues the stream. */
static size_t give(VornLzwBlock *b, int first) {
    const size_t n = fread(in, 1, sizeof in, stdin);
    if (first) {
        VornLzwEncodeInitInputData(b, (int32_t)n, in);
    } else {
        b->inBase = b->inCur = in;
        b->inEnd = in + n;
        b->inAvail = (uint16_t)n;
    }
    return n;
}

static int compress(void) {
    VornLzwBlock b;
    int32_t r;
    memset(&b, 0, sizeof b);
    if (VornLzwEncodeInit(&b, LZW_MODE_TIFF) != LZW_OK) return 2;
    take(&b, LZW_OK);
    give(&b, 1); /* even an empty input gets a clear code this way */
    do {
        while ((r = VornLzwEncode(&b)) == LZW_OUTPUT_FULL) take(&b, r);
    } while (give(&b, 0) > 0);
    while ((r = VornLzwEncodeDone(&b)) == LZW_OUTPUT_FULL) take(&b, r); /* also frees the work area */
    take(&b, r);
    return 0;
}

static int decompress(void) {
    VornLzwBlock b;
    int32_t r = LZW_NEED_INPUT;
    memset(&b, 0, sizeof b);
    if (VornLzwDecodeInit(&b, LZW_MODE_TIFF) != LZW_OK) return 2;
    take(&b, LZW_OK);
    if (give(&b, 1) > 0) {
        do {
            while ((r = VornLzwDecode(&b)) == LZW_OUTPUT_FULL) take(&b, r);
        } while (r == LZW_NEED_INPUT && give(&b, 0) > 0);
    }
    if (r == LZW_NEED_INPUT) /* the input ended without an end code */
        while ((r = VornLzwDecodeFlush(&b)) == LZW_OUTPUT_FULL) take(&b, r);
    take(&b, r);
    VornLzwDecodeDone(&b);
    if (r == LZW_END) return 0;
    fprintf(stderr, "lzw_pipe: %s\n", r == LZW_BAD_DATA ? "invalid LZW data" : "LZW data without an end code");
    return 1;
}

int main(int argc, char **argv) {
    const int status = argc > 1 && strcmp(argv[1], "-d") == 0 ? decompress() : compress();
    return fflush(stdout) == 0 ? status : 1;
}
