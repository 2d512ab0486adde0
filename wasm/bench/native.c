/*
 * native.c - the native library's figure for wasm/bench/bench.js: decodes
 * each LZW stream file given (TIFF or GIF dialect, bits) through the C
 * interface with one 64 KiB output window, as often as fills about 0.2 s,
 * five times, and prints the median MB/s of decoded bytes per file.
 *
 *   native DIALECT BITS SIZE FILE   (DIALECT 1 = GIF, 2 = TIFF; repeated)
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "vornlzw.h"

static double now(void) {
    struct timespec t;
    /* The monotonic clock is not moved by changes to the system time, so differences between two
       calls are true durations. */
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static uint8_t window[65535];

static size_t decode_once(int mode, int bits, const uint8_t *in, size_t n) {
    VornLzwBlock b;
    memset(&b, 0, sizeof b);
    if (VornLzwDecodeInit(&b, mode) != LZW_OK) exit(2);
    if (mode == LZW_MODE_GIF) VornLzwDecodeSetBitsPerSample(&b, bits | LZW_GIF_UNPACKED);
    size_t done = 0, out = 0;
    int32_t r = LZW_NEED_INPUT;
    /* A window is capped at 65535 because inAvail is 16 bits wide: 150000 input bytes go in as
       65535, 65535 and 18930. */
    size_t len = n - done > 65535 ? 65535 : n - done;
    VornLzwDecodeInitInputData(&b, (int32_t)len, in);
    done += len;
    VornLzwDecodeInitOutputData(&b, (int32_t)sizeof window, window);
    for (;;) {
        r = VornLzwDecode(&b);
        if (r == LZW_OUTPUT_FULL) {
            /* A full window can come back with outCur rewound to outBase; the difference would
               then be 0, so the whole window size is counted instead. */
            out += b.outCur == b.outBase ? sizeof window : (size_t)(b.outCur - b.outBase);
            VornLzwDecodeInitOutputData(&b, (int32_t)sizeof window, window);
            continue;
        }
        if (r == LZW_NEED_INPUT && done < n) {
            len = n - done > 65535 ? 65535 : n - done;
            /* Later windows are set through the fields, since VornLzwDecodeInitInputData would
               reset the code table in mid-stream. */
            b.inBase = b.inCur = in + done;
            b.inEnd = in + done + len;
            b.inAvail = (uint16_t)len;
            done += len;
            continue;
        }
        break;
    }
    /* Adds the partly filled last window, which no LZW_OUTPUT_FULL has counted. */
    out += (size_t)(b.outCur - b.outBase);
    VornLzwDecodeDone(&b);
    return out;
}

static int cmp(const void *a, const void *b) {
    const double x = *(const double *)a, y = *(const double *)b;
    /* Yields -1, 0 or 1; returning the difference as an int would make rates less than 1 apart
       look equal. */
    return x < y ? -1 : x > y;
}

int main(int argc, char **argv) {
    /* Arguments are taken in fours; an incomplete last group is ignored. */
    for (int a = 1; a + 3 < argc; a += 4) {
        const int mode = atoi(argv[a]), bits = atoi(argv[a + 1]);
        const size_t size = (size_t)atol(argv[a + 2]);
        FILE *f = fopen(argv[a + 3], "rb");
        if (!f) return 1;
        fseek(f, 0, SEEK_END);
        const long n = ftell(f);
        fseek(f, 0, SEEK_SET);
        uint8_t *in = (uint8_t *)malloc((size_t)n);
        if (!in || fread(in, 1, (size_t)n, f) != (size_t)n) return 1;
        fclose(f);
        /* One untimed pass checks the decoded size, so a refused or short stream gives no figure. */
        if (decode_once(mode, bits, in, (size_t)n) != size) {
            fprintf(stderr, "native: %s decodes to another size\n", argv[a + 3]);
            return 1;
        }
        double rates[5];
        for (int k = 0; k < 5; ++k) {
            int reps = 0;
            const double t0 = now();
            double t;
            do {
                decode_once(mode, bits, in, (size_t)n);
                ++reps;
            } while ((t = now() - t0) < 0.2);
            /* With size 1000000, 50 repetitions in 0.2 s give 250 MB/s. */
            rates[k] = (double)size * reps / t / 1e6;
        }
        qsort(rates, 5, sizeof rates[0], cmp);
        printf("%.1f\n", rates[2]);
        free(in);
    }
    return 0;
}
