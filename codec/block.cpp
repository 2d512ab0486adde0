// block.cpp - the entry points that the Decode and the Encode family share,
// and the release of a work area that both Done calls make.
//
// Each operation is written once and exported under a name of each family;
// it works alike on a decoder's and an encoder's block.
#include "block.h"
#include "dialect.h"
#include "table.h"

using namespace vornlzw;

namespace {

// Sets the input window and resets the code table, as at a clear code.
// Nothing else changes: state, curCode, the bit offset, a partly read or
// written code and the staged bytes stay as they were.  A block without a
// work area has no table: it takes the window alone.
int32_t SetInputWindow(VornLzwBlock* block, int32_t length, const uint8_t* data) {
    if (HasWorkArea(*block)) LzwResetTable(*block);
    block->inBase = data;
    block->inCur = data;
    block->inEnd = data + length;
    block->inAvail = static_cast<uint16_t>(length);
    return LZW_OK;
}

int32_t SetOutputWindow(VornLzwBlock* block, int32_t length, uint8_t* buffer) {
    block->outBase = buffer;
    block->outCur = buffer;
    block->outEnd = buffer + length;
    block->outAvail = static_cast<uint16_t>(length);
    return LZW_OK;
}

// Only the predictor's pixels have samples; in mode 1 the field is the bit
// offset and must not be disturbed.
int32_t SetSamplesPerPixel(VornLzwBlock* block, int32_t samples) {
    if (DialectOf(block->mode).predictor) block->samplesPerPixel = samples;
    return LZW_OK;
}

}  // namespace

void vornlzw::ReleaseWorkArea(VornLzwBlock& b) {
    if (HasWorkArea(b)) MemFree(b.prefixTable);
    ForgetWorkArea(b);
}

extern "C" {

int32_t VornLzwDecodeInitInputData(VornLzwBlock* block, int32_t length, const uint8_t* data) {
    return SetInputWindow(block, length, data);
}
int32_t VornLzwEncodeInitInputData(VornLzwBlock* block, int32_t length, const uint8_t* data) {
    return SetInputWindow(block, length, data);
}
int32_t VornLzwDecodeInitOutputData(VornLzwBlock* block, int32_t length, uint8_t* buffer) {
    return SetOutputWindow(block, length, buffer);
}
int32_t VornLzwEncodeInitOutputData(VornLzwBlock* block, int32_t length, uint8_t* buffer) {
    return SetOutputWindow(block, length, buffer);
}
int32_t VornLzwDecodeSetSamplesPerPixel(VornLzwBlock* block, int32_t samples) {
    return SetSamplesPerPixel(block, samples);
}
int32_t VornLzwEncodeSetSamplesPerPixel(VornLzwBlock* block, int32_t samples) {
    return SetSamplesPerPixel(block, samples);
}

}  // extern "C"
