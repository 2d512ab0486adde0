/*
 * roundtrip.c - encodes a generated image in each dialect, decodes it back,
 * checks the bytes and prints the sizes.  The smallest complete use of the
 * C interface: Init, windows, Encode/Decode in a loop, Done.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vornlzw.h"

/* Encodes in[0..n) into out (capacity cap); returns the stream's size or -1. */
static long encode(int mode, int bits, const uint8_t *in, long n, uint8_t *out, long cap) {
    VornLzwBlock b;
    uint8_t window[4096];
    long produced = 0;
    int32_t r;
    memset(&b, 0, sizeof b);
    if (VornLzwEncodeInit(&b, mode) != LZW_OK) return -1;
    if (mode == LZW_MODE_GIF) VornLzwEncodeSetBitsPerSample(&b, bits);
    VornLzwEncodeInitOutputData(&b, (int32_t)sizeof window, window);
    VornLzwEncodeInitInputData(&b, 0, in);
    while (n > 0) {
        long chunk = n > 65535 ? 65535 : n;
        /* Later windows continue the stream: set the input fields directly,
           since InitInputData would also reset the code table. */
        b.inCur = in;
        b.inAvail = (uint16_t)chunk;
        while ((r = VornLzwEncode(&b)) == LZW_OUTPUT_FULL) {
            if (produced + (long)sizeof window > cap) return -1;
            memcpy(out + produced, window, sizeof window);
            produced += (long)sizeof window;
        }
        in += chunk;
        n -= chunk;
    }
    while ((r = VornLzwEncodeDone(&b)) == LZW_OUTPUT_FULL) {
        if (produced + (long)sizeof window > cap) return -1;
        memcpy(out + produced, window, sizeof window);
        produced += (long)sizeof window;
    }
    {
        long tail = (long)(b.outCur - b.outBase);
        if (produced + tail > cap) return -1;
        memcpy(out + produced, window, (size_t)tail);
        produced += tail;
    }
    return produced;
}

/* Decodes in[0..n) into out (capacity cap); returns the decoded size or -1. */
static long decode(int mode, int bits, const uint8_t *in, long n, uint8_t *out, long cap) {
    VornLzwBlock b;
    long produced = 0;
    int32_t r = LZW_NEED_INPUT;
    memset(&b, 0, sizeof b);
    if (VornLzwDecodeInit(&b, mode) != LZW_OK) return -1;
    if (mode == LZW_MODE_GIF) VornLzwDecodeSetBitsPerSample(&b, bits);
    VornLzwDecodeInitInputData(&b, 0, in);
    while (r == LZW_NEED_INPUT && n > 0) {
        long chunk = n > 65535 ? 65535 : n;
        b.inCur = in;
        b.inAvail = (uint16_t)chunk;
        in += chunk;
        n -= chunk;
        for (;;) {
            long room = cap - produced > 65535 ? 65535 : cap - produced;
            VornLzwDecodeInitOutputData(&b, (int32_t)room, out + produced);
            r = VornLzwDecode(&b);
            if (r == LZW_OUTPUT_FULL) { produced += room; continue; }
            produced += (long)(b.outCur - b.outBase);
            break;
        }
    }
    VornLzwDecodeDone(&b);
    return r == LZW_END ? produced : -1;
}

int main(void) {
    static const struct { const char *name; int mode, bits; } dialects[] = {
        {"gif 8-bit", LZW_MODE_GIF, 8},
        {"gif 4-bit", LZW_MODE_GIF, 4},
        {"tiff", LZW_MODE_TIFF, 8},
    };
    const long size = 1 << 20;
    uint8_t *image = malloc((size_t)size), *packed = malloc((size_t)size * 2), *back = malloc((size_t)size);
    long i;
    size_t d;
    int failed = 0;
    if (!image || !packed || !back) return 2;
    for (i = 0; i < size; i++) {
        long x = i % 1024, y = i / 1024;
        image[i] = (uint8_t)((x / 8 + y / 8) * 3 + ((x * y) >> 12));
    }
    for (d = 0; d < sizeof dialects / sizeof dialects[0]; d++) {
        long enc = encode(dialects[d].mode, dialects[d].bits, image, size, packed, size * 2);
        long dec = enc < 0 ? -1 : decode(dialects[d].mode, dialects[d].bits, packed, enc, back, size);
        int ok = dec == size && memcmp(image, back, (size_t)size) == 0;
        printf("%-10s %8ld bytes -> %8ld bytes (%.2f:1), decoded %s\n", dialects[d].name, size, enc,
               enc > 0 ? (double)size / (double)enc : 0.0, ok ? "identical" : "DIFFERENT");
        failed |= !ok;
    }
    free(image);
    free(packed);
    free(back);
    return failed;
}
