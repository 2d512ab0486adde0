/*
 * gif_files.c - GIF files made and read by giflib (called only through its
 * public API), to check the examples gif2pnm and pnm2gif against a second,
 * independent GIF codec.
 *
 *   gif_files write BITS INTERLACED TRANSPARENT OUT.gif EXPECTED.ppm|.pam
 *       writes a 37 x 23 GIF with a palette of 2^BITS colours (interlaced
 *       when INTERLACED is 1, with a transparent index unless TRANSPARENT is
 *       -1) and the image that gif2pnm should make of it
 *   gif_files read IN.gif OUT.pgm
 *       decodes the first image and writes its palette's grey levels as PGM
 *
 * Exit status 0 on success, 1 on any failure.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <gif_lib.h>

#define WIDTH 37
#define HEIGHT 23

static int write_gif(int bits, int interlaced, int transparent, const char *gif_path, const char *expected_path) {
    GifColorType colours[256];
    GifByteType pixels[HEIGHT][WIDTH];
    const int count = 1 << bits;
    const size_t length = strlen(expected_path);
    const int pam = length >= 4 && strcmp(expected_path + length - 4, ".pam") == 0;
    int error = 0, i, x, y, pass;
    ColorMapObject *map;
    GifFileType *gif;
    FILE *expected;

    for (i = 0; i < count; ++i) {
        colours[i].Red = (GifByteType)(i * 37 + 5);
        colours[i].Green = (GifByteType)(i * 91);
        colours[i].Blue = (GifByteType)(255 - i * 11);
    }
    /* Stripes, a diagonal and a block: runs of every length and all colours. */
    for (y = 0; y < HEIGHT; ++y)
        for (x = 0; x < WIDTH; ++x)
            pixels[y][x] = (GifByteType)((x / 3 + y + (x == y ? 5 : 0) + (x > 20 && y > 10 ? x * y : 0)) % count);

    map = GifMakeMapObject(count, colours);
    gif = EGifOpenFileName(gif_path, 0, &error);
    if (map == NULL || gif == NULL) return 1;
    EGifSetGifVersion(gif, 1);
    if (EGifPutScreenDesc(gif, WIDTH, HEIGHT, bits, 0, map) != GIF_OK) return 1;
    if (transparent >= 0) {
        GifByteType control[4] = {1, 0, 0, (GifByteType)transparent};
        if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) != GIF_OK) return 1;
    }
    if (EGifPutImageDesc(gif, 0, 0, WIDTH, HEIGHT, interlaced != 0, NULL) != GIF_OK) return 1;
    if (interlaced) { /* giflib takes the rows in the order they are stored */
        static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
        for (pass = 0; pass < 4; ++pass)
            for (y = start[pass]; y < HEIGHT; y += step[pass])
                if (EGifPutLine(gif, pixels[y], WIDTH) != GIF_OK) return 1;
    } else {
        for (y = 0; y < HEIGHT; ++y)
            if (EGifPutLine(gif, pixels[y], WIDTH) != GIF_OK) return 1;
    }
    if (EGifCloseFile(gif, &error) != GIF_OK) return 1;
    GifFreeMapObject(map);

    expected = fopen(expected_path, "wb");
    if (expected == NULL) return 1;
    if (pam)
        fprintf(expected, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n", WIDTH, HEIGHT,
                transparent >= 0 ? 4 : 3, transparent >= 0 ? "RGB_ALPHA" : "RGB");
    else
        fprintf(expected, "P6\n%d %d\n255\n", WIDTH, HEIGHT);
    for (y = 0; y < HEIGHT; ++y) {
        for (x = 0; x < WIDTH; ++x) {
            const GifColorType *c = &colours[pixels[y][x]];
            putc(c->Red, expected);
            putc(c->Green, expected);
            putc(c->Blue, expected);
            if (pam && transparent >= 0) putc(pixels[y][x] == transparent ? 0 : 255, expected);
        }
    }
    return fclose(expected) != 0;
}

static int read_gif(const char *gif_path, const char *pgm_path) {
    int error = 0, i;
    GifFileType *gif = DGifOpenFileName(gif_path, &error);
    const SavedImage *image;
    const ColorMapObject *map;
    FILE *out;
    if (gif == NULL) {
        fprintf(stderr, "gif_files: giflib cannot open %s: %s\n", gif_path, GifErrorString(error));
        return 1;
    }
    if (DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) {
        fprintf(stderr, "gif_files: giflib cannot read %s: %s\n", gif_path, GifErrorString(gif->Error));
        DGifCloseFile(gif, &error);
        return 1;
    }
    image = &gif->SavedImages[0];
    map = image->ImageDesc.ColorMap != NULL ? image->ImageDesc.ColorMap : gif->SColorMap;
    out = fopen(pgm_path, "wb");
    if (out == NULL || map == NULL) return 1;
    fprintf(out, "P5\n%d %d\n255\n", image->ImageDesc.Width, image->ImageDesc.Height);
    for (i = 0; i < image->ImageDesc.Width * image->ImageDesc.Height; ++i)
        putc(map->Colors[image->RasterBits[i] % map->ColorCount].Red, out);
    DGifCloseFile(gif, &error);
    return fclose(out) != 0;
}

int main(int argc, char **argv) {
    if (argc == 7 && strcmp(argv[1], "write") == 0)
        return write_gif(atoi(argv[2]), atoi(argv[3]), atoi(argv[4]), argv[5], argv[6]);
    if (argc == 4 && strcmp(argv[1], "read") == 0) return read_gif(argv[2], argv[3]);
    fprintf(stderr, "usage: gif_files write BITS INTERLACED TRANSPARENT OUT.gif EXPECTED | read IN.gif OUT.pgm\n");
    return 1;
}
