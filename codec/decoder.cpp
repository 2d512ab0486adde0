// decoder.cpp - the Decode family's own entry points.
// (The decoding state machine is not in yet: VornLzwDecode and
// VornLzwDecodeFlush are placeholders.)
#include "block.h"
#include "table.h"

using namespace vornlzw;

extern "C" {

int32_t VornLzwDecodeInit(VornLzwBlock* block, int32_t mode) {
    block->mode = static_cast<uint8_t>(mode);
    if (LzwSetUp(*block, Direction::Decoder) != LZW_OK) return LZW_NO_MEMORY;
    block->rowPos = 0;
    block->rowWidth = 0;
    block->bitCount = 8;
    block->bitBuffer = 0;
    block->curCode = LZW_NIL;
    block->state = LZW_DEC_START;
    block->widthAdjust = block->mode == LZW_MODE_GIF ? 1 : 2;
    return LZW_OK;
}

int32_t VornLzwDecodeInitNoMalloc(VornLzwBlock* block) {
    LzwResetTable(*block);
    block->bitCount = 8;
    block->bitBuffer = 0;
    block->curCode = LZW_NIL;
    block->state = LZW_DEC_START;
    block->widthAdjust = block->mode == LZW_MODE_GIF ? 1 : 2;
    block->stageRead = block->stageBase;
    block->stageWrite = block->stageBase;
    return LZW_OK;
}

int32_t VornLzwDecodeSetBitsPerSample(VornLzwBlock* block, int32_t bits) {
    block->bitsPerSample = bits;
    if (block->mode == LZW_MODE_GIF) LzwSetRootBits(*block, bits);
    return LZW_OK;
}

int32_t VornLzwDecode(VornLzwBlock*) { return LZW_OK; }

int32_t VornLzwDecodeFlush(VornLzwBlock*) { return LZW_OK; }

int32_t VornLzwDecodeDone(VornLzwBlock* block) {
    if (block->prefixTable != nullptr) MemFree(block->prefixTable);
    block->stageBase = nullptr;
    block->prefixTable = nullptr;
    block->suffixTable = nullptr;
    block->lengthTable = nullptr;
    block->childTable = nullptr;
    block->siblingTable = nullptr;
    return LZW_OK;
}

}  // extern "C"
