/* The public header compiled as C99, linked against the shared library. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "vornlzw.h"

/* Takes one block through the start and end of a TIFF decode and a GIF encode from plain C,
   counting mismatches in the fields a caller can see; the exit status is nonzero if one is found. */
int main(void) {
    VornLzwBlock block;
    uint8_t out[16];
    static const uint8_t in[1] = {0};
    int failures = 0;

    memset(&block, 0, sizeof block);
    if (VornLzwDecodeInit(&block, LZW_MODE_TIFF) != LZW_OK) return 1;
    VornLzwDecodeInitInputData(&block, (int32_t)sizeof in, in);
    VornLzwDecodeInitOutputData(&block, (int32_t)sizeof out, out);
    if (block.inAvail != 1 || block.outAvail != 16 || block.state != 1) failures++;
    if (block.clearCode != 256 || block.codeWidth != 9 || LZW_NIL != 16380) failures++;
    VornLzwDecodeDone(&block);
    if (block.prefixTable != NULL) failures++;

    memset(&block, 0, sizeof block);
    if (VornLzwEncodeInit(&block, LZW_MODE_GIF) != LZW_OK) return 1;
    VornLzwEncodeSetBitsPerSample(&block, 4);
    /* Four bits per sample put the clear code at 2^4 = 16, which needs codes of 5 bits. */
    if (block.clearCode != 16 || block.initialWidth != 5) failures++;
    VornLzwEncodeInitOutputData(&block, (int32_t)sizeof out, out);
    /* With no input, only the clear and end codes are written, 10 bits in all, so 16 bytes are
       ample. */
    while (VornLzwEncodeDone(&block) == LZW_OUTPUT_FULL) {
    }
    if (block.prefixTable != NULL) failures++;

    printf("sizeof(VornLzwBlock) = %u\n", (unsigned)sizeof(VornLzwBlock));
    if (failures != 0) printf("%d checks failed\n", failures);
    return failures != 0;
}
