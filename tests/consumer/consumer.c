/*
 * consumer.c - a C program using an installed vornlzw through vornlzw.h:
 * encodes a buffer in the GIF and the TIFF dialect with the streaming
 * calls, decodes it back and checks the result.  Exit status 0 on success.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vornlzw.h>

#define DATA_SIZE 50000

/* Encodes data into out (room for out_size bytes); returns the length. */
static size_t encode(int32_t mode, const uint8_t *data, size_t size, uint8_t *out, size_t out_size) {
    VornLzwBlock block;
    int32_t status;
    memset(&block, 0, sizeof block);
    if (VornLzwEncodeInit(&block, mode) != LZW_OK) return 0;
    VornLzwEncodeInitInputData(&block, (int32_t)size, data); /* size < 65536 */
    VornLzwEncodeInitOutputData(&block, (int32_t)out_size, out);
    /* The output window is large enough for all of it: Encode uses up the
       input (LZW_NEED_INPUT), Done writes the end and frees the work area. */
    status = VornLzwEncode(&block);
    if (VornLzwEncodeDone(&block) != LZW_OK || status != LZW_NEED_INPUT) return 0;
    return (size_t)(block.outCur - out);
}

/* Decodes stream into out; returns the length, or 0 on an error. */
static size_t decode(int32_t mode, const uint8_t *stream, size_t size, uint8_t *out, size_t out_size) {
    VornLzwBlock block;
    int32_t status;
    size_t length;
    memset(&block, 0, sizeof block);
    if (VornLzwDecodeInit(&block, mode) != LZW_OK) return 0;
    VornLzwDecodeInitInputData(&block, (int32_t)size, stream);
    VornLzwDecodeInitOutputData(&block, (int32_t)out_size, out);
    status = VornLzwDecode(&block);
    length = status == LZW_END ? (size_t)(block.outCur - out) : 0;
    VornLzwDecodeDone(&block);
    return length;
}

int main(void) {
    static uint8_t data[DATA_SIZE], packed[65535], unpacked[65535];
    const int32_t modes[2] = {LZW_MODE_GIF, LZW_MODE_TIFF};
    size_t i, m;
    for (i = 0; i < DATA_SIZE; ++i) data[i] = (uint8_t)((i / 100) ^ (i % 7));
    for (m = 0; m < 2; ++m) {
        const size_t n = encode(modes[m], data, DATA_SIZE, packed, sizeof packed);
        const size_t back = n > 0 ? decode(modes[m], packed, n, unpacked, sizeof unpacked) : 0;
        if (back != DATA_SIZE || memcmp(unpacked, data, DATA_SIZE) != 0) {
            fprintf(stderr, "consumer_c: round trip failed in mode %d\n", (int)modes[m]);
            return EXIT_FAILURE;
        }
        printf("consumer_c: mode %d: %u bytes -> %u bytes -> round trip exact\n", (int)modes[m],
               (unsigned)DATA_SIZE, (unsigned)n);
    }
    return EXIT_SUCCESS;
}
