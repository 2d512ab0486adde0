// encoder.cpp - the Encode family's own entry points.
// (The encoding state machine is not in yet: VornLzwEncode, Flush and Done
// are placeholders.)
#include "block.h"
#include "table.h"

using namespace vornlzw;

extern "C" {

int32_t VornLzwEncodeInit(VornLzwBlock* block, int32_t mode) {
    block->mode = static_cast<uint8_t>(mode);
    if (LzwSetUp(*block, Direction::Encoder) != LZW_OK) return LZW_NO_MEMORY;
    block->bitCount = 0;
    block->bitBuffer = 0;
    block->rowPos = 0;
    block->rowWidth = 0;
    block->curCode = LZW_NIL;
    block->state = LZW_ENC_START;
    block->widthAdjust = block->mode == LZW_MODE_GIF ? 0 : 1;
    return LZW_OK;
}

int32_t VornLzwEncodeInitNoMalloc(VornLzwBlock* block) {
    LzwResetTable(*block);
    block->bitCount = 0;
    block->bitBuffer = 0;
    block->curCode = LZW_NIL;
    block->state = LZW_ENC_START;
    block->widthAdjust = block->mode == LZW_MODE_GIF ? 0 : 1;
    return LZW_OK;
}

int32_t VornLzwEncodeSetBitsPerSample(VornLzwBlock* block, int32_t bits) {
    if (block->mode != LZW_MODE_GIF) return LZW_OK;
    block->bitsPerSample = bits;
    if (LzwSetRootBits(*block, bits)) block->widthThreshold = int32_t{1} << block->initialWidth;
    return LZW_OK;
}

int32_t VornLzwEncode(VornLzwBlock*) { return LZW_OK; }

int32_t VornLzwEncodeFlush(VornLzwBlock*) { return LZW_OK; }

int32_t VornLzwEncodeDone(VornLzwBlock* block) {
    if (block->prefixTable != nullptr) MemFree(block->prefixTable);
    block->prefixTable = nullptr;
    block->suffixTable = nullptr;
    block->lengthTable = nullptr;
    block->childTable = nullptr;
    block->siblingTable = nullptr;
    block->stageBase = nullptr;
    return LZW_OK;
}

}  // extern "C"
