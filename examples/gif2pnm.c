/*
 * gif2pnm.c - decodes the first image of a GIF file into a PNM or PAM file,
 * using nothing but vornlzw and its own parser of the GIF89a block
 * structure.
 *
 *   gif2pnm INPUT.gif OUTPUT.pnm    writes PGM (P5) when the palette is all
 *                                   grey, PPM (P6) otherwise
 *   gif2pnm INPUT.gif OUTPUT.pam    writes PAM (P7), RGB_ALPHA when the image
 *                                   has a transparent colour, else RGB
 *
 * The output is the first image's own rectangle (not composed onto the
 * logical screen); interlaced images come out in display order.
 *
 * How it uses the library: the GIF image data is a chain of sub-blocks of
 * at most 255 bytes that together carry one LZW code stream.  The first
 * sub-block goes in through VornLzwDecodeInitInputData; each later one is
 * given by setting inCur and inAvail in the block, which continues the same
 * stream.  The decoder packs samples of less than 8 bits into bytes with
 * each row starting on a new byte (rowWidth), so the rows are unpacked to
 * colour indices here.  The library decodes every GIF LZW minimum code size,
 * 2 to 8: sizes 2 and 4 come packed, the others one index a byte.
 *
 * A standalone C example on purpose: it shows the C interface driven by
 * hand, with a parser of its own, and does not use the container layer's
 * GIF reader (containers/, C++), which the tool and the bindings share and
 * which reads damaged files as browsers do.
 *
 * Exit status: 0 success, 1 invalid or unsupported GIF, 2 usage, 3 I/O error.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vornlzw.h"

#define EXIT_INVALID 1
#define EXIT_USAGE 2
#define EXIT_IO 3

static const char *g_input_name = "";

static int fail(int status, const char *message) {
    fprintf(stderr, "gif2pnm: %s: %s\n", g_input_name, message);
    return status;
}

/* Reads exactly n bytes; returns 0 at a premature end of the file. */
static int read_bytes(FILE *f, uint8_t *buffer, size_t n) { return fread(buffer, 1, n, f) == n; }

static unsigned le16(const uint8_t *p) { return (unsigned)p[0] | ((unsigned)p[1] << 8); }

/* Skips a chain of data sub-blocks up to and including the terminator. */
static int skip_sub_blocks(FILE *f) {
    uint8_t size, buffer[255];
    for (;;) {
        if (!read_bytes(f, &size, 1)) return 0;
        if (size == 0) return 1;
        if (!read_bytes(f, buffer, size)) return 0;
    }
}

struct Image {
    unsigned width, height;
    int interlaced;
    int transparent; /* palette index, or -1 */
    uint8_t palette[256][3];
    unsigned colours;
    uint8_t *indices; /* width * height colour indices, display order */
};

/* Gives the decoder the next slice of the image as its output window, at
   most 65535 bytes from `offset` on; returns 0 when the image is full. */
static int next_slice(VornLzwBlock *block, uint8_t *rows, size_t total, size_t offset) {
    const size_t left = total - offset;
    if (left == 0) return 0;
    VornLzwDecodeInitOutputData(block, (int32_t)(left > 65535 ? 65535 : left), rows + offset);
    return 1;
}

/* Decodes the LZW data of the image (the sub-block chain after the minimum
   code size byte) into packed rows (height rows of row_bytes each). */
static int decode_image_data(FILE *f, int bits, unsigned width, unsigned height, uint8_t *rows,
                             size_t row_bytes, int *truncated) {
    VornLzwBlock block;
    uint8_t sub_block[255];
    const size_t total = row_bytes * height;
    size_t slice = 0; /* where the current output window starts in rows */
    int first = 1, status = LZW_NEED_INPUT, ended = 0;
    uint8_t size = 0;

    memset(&block, 0, sizeof block);
    *truncated = 0;
    if (VornLzwDecodeInit(&block, LZW_MODE_GIF) != LZW_OK) return fail(EXIT_INVALID, "out of memory");
    VornLzwDecodeSetBitsPerSample(&block, bits);
    block.rowWidth = (uint16_t)width; /* every row starts on a new byte */
    next_slice(&block, rows, total, 0);

    for (;;) {
        if (status == LZW_NEED_INPUT) {
            if (!read_bytes(f, &size, 1) || (size > 0 && !read_bytes(f, sub_block, size))) {
                VornLzwDecodeDone(&block);
                return fail(EXIT_INVALID, "the file ends inside the image data");
            }
            if (size == 0) break; /* block terminator without an end code */
            if (first) {
                VornLzwDecodeInitInputData(&block, size, sub_block);
                first = 0;
            } else { /* continue the same stream: no table reset */
                block.inBase = block.inCur = sub_block;
                block.inEnd = sub_block + size;
                block.inAvail = size;
            }
        }
        status = VornLzwDecode(&block);
        if (status == LZW_OUTPUT_FULL && block.outCur == block.outBase) {
            /* The window is full (and rewound): move on to the next slice.
               A full image with data left over is accepted as complete. */
            slice += (size_t)(block.outEnd - block.outBase);
            if (!next_slice(&block, rows, total, slice)) {
                ended = 1;
                break;
            }
        } else if (status == LZW_END) {
            ended = 1;
            break;
        } else if (status == LZW_BAD_DATA) {
            VornLzwDecodeDone(&block);
            return fail(EXIT_INVALID, "invalid LZW data in the image");
        } else if (status != LZW_NEED_INPUT && status != LZW_OUTPUT_FULL) {
            VornLzwDecodeDone(&block);
            return fail(EXIT_INVALID, "the decoder refused the settings");
        }
        /* NEED_INPUT: the window stays, the decoder goes on at outCur.
           OUTPUT_FULL with outCur moved: the bytes decoded before a bad
           code were delivered, and the next call reports it. */
    }
    if (!ended) {
        /* The data stops without an end code: deliver what the decoder
           still holds, and report the image as incomplete. */
        *truncated = 1;
        while ((status = VornLzwDecodeFlush(&block)) == LZW_OUTPUT_FULL) {
            slice += (size_t)(block.outEnd - block.outBase);
            if (!next_slice(&block, rows, total, slice)) break;
        }
    }
    if (block.outBase != NULL && block.outCur != block.outBase) slice += (size_t)(block.outCur - block.outBase);
    VornLzwDecodeDone(&block);
    if (slice < total) *truncated = 1;
    /* Skip what follows the end of the image data up to the terminator. */
    if (size != 0 && !skip_sub_blocks(f)) return fail(EXIT_INVALID, "the file ends inside the image data");
    return 0;
}

/* Unpacks the decoded rows into one colour index per pixel, in display
   order (undoing the four passes of an interlaced image). */
static void unpack_rows(const uint8_t *rows, size_t row_bytes, int bits, struct Image *image) {
    static const unsigned start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    unsigned pass = 0, y = 0, stored;
    for (stored = 0; stored < image->height; ++stored) {
        const uint8_t *row = rows + (size_t)stored * row_bytes;
        uint8_t *target;
        unsigned x;
        if (image->interlaced) {
            while (pass < 4 && start[pass] + y * step[pass] >= image->height) {
                ++pass;
                y = 0;
            }
            target = image->indices + (size_t)(start[pass] + y * step[pass]) * image->width;
            ++y;
        } else {
            target = image->indices + (size_t)stored * image->width;
        }
        for (x = 0; x < image->width; ++x) {
            const unsigned size = (unsigned)bits, per_byte = 8u / size;
            const unsigned shift = 8u - size * (x % per_byte + 1u), mask = (1u << size) - 1u;
            target[x] = (uint8_t)(((unsigned)row[x / per_byte] >> shift) & mask);
        }
    }
}

static int write_image(const struct Image *image, const char *path) {
    const size_t length = strlen(path);
    const int pam = length >= 4 && strcmp(path + length - 4, ".pam") == 0;
    int grey = 1, status = 0;
    unsigned i;
    size_t p, pixels = (size_t)image->width * image->height;
    FILE *out = fopen(path, "wb");
    if (out == NULL) {
        fprintf(stderr, "gif2pnm: cannot create '%s'\n", path);
        return EXIT_IO;
    }
    for (i = 0; i < image->colours; ++i)
        if (image->palette[i][0] != image->palette[i][1] || image->palette[i][1] != image->palette[i][2]) grey = 0;
    if (pam)
        fprintf(out, "P7\nWIDTH %u\nHEIGHT %u\nDEPTH %d\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n", image->width,
                image->height, image->transparent >= 0 ? 4 : 3, image->transparent >= 0 ? "RGB_ALPHA" : "RGB");
    else
        fprintf(out, "P%d\n%u %u\n255\n", grey ? 5 : 6, image->width, image->height);
    for (p = 0; p < pixels; ++p) {
        const uint8_t index = image->indices[p];
        const uint8_t *rgb = image->palette[index];
        if (!pam && grey) {
            putc(rgb[0], out);
        } else {
            putc(rgb[0], out);
            putc(rgb[1], out);
            putc(rgb[2], out);
            if (pam && image->transparent >= 0) putc(index == image->transparent ? 0 : 255, out);
        }
    }
    if (ferror(out)) status = EXIT_IO;
    if (fclose(out) != 0) status = EXIT_IO;
    if (status != 0) fprintf(stderr, "gif2pnm: error writing '%s'\n", path);
    return status;
}

int main(int argc, char **argv) {
    uint8_t header[13], descriptor[9], byte, extension[258];
    struct Image image;
    uint8_t global_palette[256][3];
    unsigned global_colours = 0, i;
    int status, truncated = 0;
    FILE *f;

    if (argc != 3) {
        fprintf(stderr, "usage: gif2pnm INPUT.gif OUTPUT.pnm|OUTPUT.pam\n");
        return EXIT_USAGE;
    }
    g_input_name = argv[1];
    f = fopen(argv[1], "rb");
    if (f == NULL) {
        fprintf(stderr, "gif2pnm: cannot open '%s'\n", argv[1]);
        return EXIT_IO;
    }
    memset(&image, 0, sizeof image);
    memset(global_palette, 0, sizeof global_palette);
    image.transparent = -1;

    /* Header and logical screen descriptor. */
    if (!read_bytes(f, header, 13) || (memcmp(header, "GIF87a", 6) != 0 && memcmp(header, "GIF89a", 6) != 0)) {
        fclose(f);
        return fail(EXIT_INVALID, "not a GIF file");
    }
    if (header[10] & 0x80) {
        global_colours = 2u << (header[10] & 7);
        if (!read_bytes(f, &global_palette[0][0], 3 * global_colours)) {
            fclose(f);
            return fail(EXIT_INVALID, "the file ends in the global colour table");
        }
    }

    /* Blocks up to the first image; extensions are skipped, except that a
       Graphic Control Extension gives the transparent colour. */
    for (;;) {
        if (!read_bytes(f, &byte, 1)) {
            fclose(f);
            return fail(EXIT_INVALID, "the file ends before any image");
        }
        if (byte == 0x2C) break;
        if (byte == 0x3B) {
            fclose(f);
            return fail(EXIT_INVALID, "the file holds no image");
        }
        if (byte != 0x21 || !read_bytes(f, extension, 1)) {
            fclose(f);
            return fail(EXIT_INVALID, "unknown block in the file");
        }
        if (extension[0] == 0xF9) { /* Graphic Control Extension: size 4 */
            if (!read_bytes(f, extension + 1, 1) || extension[1] != 4 || !read_bytes(f, extension + 2, 4)) {
                fclose(f);
                return fail(EXIT_INVALID, "malformed graphic control extension");
            }
            image.transparent = (extension[2] & 1) ? extension[5] : -1;
        }
        if (!skip_sub_blocks(f)) {
            fclose(f);
            return fail(EXIT_INVALID, "the file ends inside an extension");
        }
    }

    /* Image descriptor and local colour table. */
    if (!read_bytes(f, descriptor, 9)) {
        fclose(f);
        return fail(EXIT_INVALID, "the file ends in the image descriptor");
    }
    image.width = le16(descriptor + 4);
    image.height = le16(descriptor + 6);
    image.interlaced = (descriptor[8] & 0x40) != 0;
    if (descriptor[8] & 0x80) {
        image.colours = 2u << (descriptor[8] & 7);
        if (!read_bytes(f, &image.palette[0][0], 3 * image.colours)) {
            fclose(f);
            return fail(EXIT_INVALID, "the file ends in the local colour table");
        }
    } else {
        image.colours = global_colours;
        memcpy(image.palette, global_palette, sizeof image.palette);
    }
    if (image.colours == 0) { /* no palette at all: show the indices as grey levels */
        image.colours = 256;
        for (i = 0; i < 256; ++i) image.palette[i][0] = image.palette[i][1] = image.palette[i][2] = (uint8_t)i;
    }
    if (image.width == 0 || image.height == 0) {
        fclose(f);
        return fail(EXIT_INVALID, "the image is empty");
    }

    /* The LZW minimum code size decides the sample size. */
    if (!read_bytes(f, &byte, 1)) {
        fclose(f);
        return fail(EXIT_INVALID, "the file ends before the image data");
    }
    if (byte < 2 || byte > 8) {
        char message[160];
        snprintf(message, sizeof message,
                 "LZW minimum code size %u is not valid GIF data: it must be 2 to 8",
                 (unsigned)byte);
        fclose(f);
        return fail(EXIT_INVALID, message);
    }
    {
        const int bits = byte;
        /* Sizes that do not tile a byte (3, 5, 6, 7) come one index a byte. */
        const int layout_bits = bits == 2 || bits == 4 ? bits : 8;
        const size_t row_bytes = ((size_t)image.width * (size_t)layout_bits + 7) / 8;
        uint8_t *rows = calloc(row_bytes * image.height, 1);
        image.indices = malloc((size_t)image.width * image.height);
        if (rows == NULL || image.indices == NULL) {
            free(rows);
            free(image.indices);
            fclose(f);
            return fail(EXIT_INVALID, "out of memory");
        }
        status = decode_image_data(f, bits, image.width, image.height, rows, row_bytes, &truncated);
        fclose(f);
        if (status == 0) {
            unpack_rows(rows, row_bytes, layout_bits, &image);
            if (truncated) fprintf(stderr, "gif2pnm: %s: warning: the image data is incomplete\n", g_input_name);
            status = write_image(&image, argv[2]);
        }
        free(rows);
        free(image.indices);
    }
    return status;
}
