/*
 * pnm2gif.c - encodes a greyscale image into a GIF89a file with vornlzw.
 *
 *   pnm2gif [--bits 4|8] INPUT.pgm OUTPUT.gif
 *
 * INPUT is a binary PGM (P5) with a maximum value of at most 255.  With
 * --bits 8 (the default) the GIF has 256 grey levels; with --bits 4 it has
 * 16, each pixel rounded to the nearest.  The file holds one image with a
 * global colour table of greys.
 *
 * How it uses the library: the encoder writes the bare LZW code stream of
 * GIF; this program adds the GIF framing around it.  4-bit pixels are given
 * to the encoder packed two to a byte, first pixel in the high nibble, each
 * row starting on a new byte (rowWidth).  The encoder's output window is 255
 * bytes, exactly one GIF data sub-block, so each full window is written as
 * a sub-block as it is.  Input is handed over one row at a time by setting
 * inCur and inAvail, which continues the stream.
 *
 * Exit status: 0 success, 1 unsupported input, 2 usage, 3 I/O error.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vornlzw.h"

#define EXIT_INVALID 1
#define EXIT_USAGE 2
#define EXIT_IO 3

/* Reads one header number of a PNM file, skipping white space and comments. */
static int read_number(FILE *f, unsigned *value) {
    int c = getc(f);
    unsigned v = 0, digits = 0;
    for (;;) {
        while (c == ' ' || c == '\t' || c == '\n' || c == '\r') c = getc(f);
        if (c != '#') break;
        while (c != '\n' && c != EOF) c = getc(f);
    }
    while (c >= '0' && c <= '9' && digits < 9) {
        v = v * 10 + (unsigned)(c - '0');
        ++digits;
        c = getc(f);
    }
    *value = v;
    /* The single white-space byte after the last number is consumed here. */
    return digits > 0 && (c == ' ' || c == '\t' || c == '\n' || c == '\r');
}

/* Writes one full or partial sub-block from the encoder's window. */
static int put_sub_block(FILE *out, const uint8_t *bytes, size_t n) {
    if (n == 0) return 1;
    return putc((int)n, out) != EOF && fwrite(bytes, 1, n, out) == n;
}

static void put16(FILE *out, unsigned v) {
    putc((int)(v & 0xFF), out);
    putc((int)((v >> 8) & 0xFF), out);
}

int main(int argc, char **argv) {
    const char *input_path, *output_path;
    unsigned width, height, maxval, x, y, i;
    int bits = 8, argi = 1, status = 0, r;
    uint8_t window[255], *row = NULL, *packed = NULL;
    size_t row_bytes;
    VornLzwBlock block;
    FILE *in, *out;

    if (argc == 5 && strcmp(argv[1], "--bits") == 0) {
        bits = atoi(argv[2]);
        argi = 3;
    }
    if (argc - argi != 2 || (bits != 4 && bits != 8)) {
        fprintf(stderr, "usage: pnm2gif [--bits 4|8] INPUT.pgm OUTPUT.gif\n");
        return EXIT_USAGE;
    }
    input_path = argv[argi];
    output_path = argv[argi + 1];

    in = fopen(input_path, "rb");
    if (in == NULL) {
        fprintf(stderr, "pnm2gif: cannot open '%s'\n", input_path);
        return EXIT_IO;
    }
    if (getc(in) != 'P' || getc(in) != '5' || !read_number(in, &width) || !read_number(in, &height) ||
        !read_number(in, &maxval) || width == 0 || height == 0 || width > 65535 || height > 65535 ||
        maxval == 0 || maxval > 255) {
        fprintf(stderr, "pnm2gif: %s: not a binary PGM (P5) with 8-bit samples of at most 65535 x 65535\n",
                input_path);
        fclose(in);
        return EXIT_INVALID;
    }
    row = malloc(width);
    row_bytes = bits == 8 ? width : (width + 1) / 2;
    packed = malloc(row_bytes);
    out = fopen(output_path, "wb");
    if (row == NULL || packed == NULL || out == NULL) {
        fprintf(stderr, "pnm2gif: %s\n", out == NULL ? "cannot create the output file" : "out of memory");
        free(row);
        free(packed);
        fclose(in);
        if (out != NULL) fclose(out);
        return out == NULL ? EXIT_IO : EXIT_INVALID;
    }

    /* Header, logical screen with a global colour table of 2^bits greys. */
    fwrite("GIF89a", 1, 6, out);
    put16(out, width);
    put16(out, height);
    putc(0x80 | ((bits - 1) << 4) | (bits - 1), out); /* table present, 2^bits entries */
    putc(0, out);                                       /* background colour */
    putc(0, out);                                       /* no aspect ratio */
    for (i = 0; i < (1u << bits); ++i) {
        const int grey = (int)(i * 255u / ((1u << bits) - 1u));
        putc(grey, out);
        putc(grey, out);
        putc(grey, out);
    }
    /* Image descriptor: the whole screen, no local table, not interlaced. */
    putc(0x2C, out);
    put16(out, 0);
    put16(out, 0);
    put16(out, width);
    put16(out, height);
    putc(0, out);
    putc(bits, out); /* LZW minimum code size: the bits per pixel */

    memset(&block, 0, sizeof block);
    if (VornLzwEncodeInit(&block, LZW_MODE_GIF) != LZW_OK) {
        fprintf(stderr, "pnm2gif: out of memory\n");
        status = EXIT_INVALID;
        goto done;
    }
    VornLzwEncodeSetBitsPerSample(&block, bits);
    block.rowWidth = (uint16_t)(bits == 8 ? 0 : width); /* 4-bit rows end on a whole byte */
    VornLzwEncodeInitOutputData(&block, (int32_t)sizeof window, window);
    VornLzwEncodeInitInputData(&block, 0, packed);

    for (y = 0; y < height; ++y) {
        if (fread(row, 1, width, in) != width) {
            fprintf(stderr, "pnm2gif: %s: the file ends inside the image\n", input_path);
            status = EXIT_INVALID;
            break;
        }
        memset(packed, 0, row_bytes);
        for (x = 0; x < width; ++x) {
            const unsigned grey = row[x] * 255u / maxval;
            if (bits == 8)
                packed[x] = (uint8_t)grey;
            else
                packed[x / 2] |= (uint8_t)(((grey * 15u + 127u) / 255u) << (x % 2 == 0 ? 4 : 0));
        }
        block.inCur = packed; /* the next row continues the stream */
        block.inAvail = (uint16_t)row_bytes;
        while ((r = VornLzwEncode(&block)) == LZW_OUTPUT_FULL)
            if (!put_sub_block(out, window, sizeof window)) break;
    }
    /* End the stream even after an error, which also frees the work area. */
    while ((r = VornLzwEncodeDone(&block)) == LZW_OUTPUT_FULL) put_sub_block(out, window, sizeof window);
    put_sub_block(out, window, (size_t)(block.outCur - window));
    putc(0, out);    /* block terminator */
    putc(0x3B, out); /* trailer */

done:
    if (ferror(out)) status = EXIT_IO;
    if (fclose(out) != 0) status = EXIT_IO;
    if (status == EXIT_IO) {
        fprintf(stderr, "pnm2gif: error writing '%s'\n", output_path);
        status = EXIT_IO;
    }
    fclose(in);
    free(row);
    free(packed);
    return status;
}
