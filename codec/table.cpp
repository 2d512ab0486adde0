// table.cpp - set-up of a new work area and the allocation wrappers.
#include "table.h"

#include <cstdlib>

#include "dialect.h"

namespace vornlzw {

// Builds a block's starting state: default code parameters first, then one allocation carved into
// tables by the layout offsets, then the byte roots. The allocation wrappers keep malloc and free
// in one place.
void* MemAlloc(std::size_t size) { return std::malloc(size); }

void MemFree(void* p) { std::free(p); }

void LzwBuildRoots(VornLzwBlock& b, int32_t roots) {
    for (int32_t r = 0; r < roots; ++r) {
        b.suffixTable[r] = static_cast<uint8_t>(r);
        b.lengthTable[r] = 1;
        b.prefixTable[r] = LZW_NIL;
    }
    // One test covers both arrays, since LzwSetUp sets or nulls them together; it must do so
    // before calling here.
    if (b.childTable != nullptr) {
        for (int32_t r = 0; r < roots; ++r) {
            b.childTable[r] = LZW_NIL;
            b.siblingTable[r] = LZW_NIL;
        }
    }
}

int32_t LzwSetUp(VornLzwBlock& b, WorkAreaKind d) {
    if (DialectOf(b.mode).sampleSizes) {  // 8-bit samples, bit offset 0
        b.bitsPerSample = 8;
        b.samplesPerPixel = 0;
    }
    b.codeWidth = 9;
    b.initialWidth = 9;
    b.clearCode = 256;
    b.endCode = 257;
    b.widthThreshold = 512;
    b.nextCode = 258;

    const WorkAreaLayout& l = d == WorkAreaKind::Encoder ? kEncoderLayout : kDecoderLayout;
    auto* area = static_cast<unsigned char*>(MemAlloc(l.total));
    if (area == nullptr) {
        // Whatever the block held before, it now shows that it holds no work
        // area: no entry point then reaches for one, and Done frees nothing.
        ForgetWorkArea(b);
        return LZW_NO_MEMORY;
    }

    b.prefixTable = reinterpret_cast<int16_t*>(area + l.prefix);
    b.suffixTable = area + l.suffix;
    b.lengthTable = reinterpret_cast<uint16_t*>(area + l.length);
    b.workCopy = reinterpret_cast<VornLzwBlock*>(area + l.workCopy);
    if (d == WorkAreaKind::Encoder) {
        b.childTable = reinterpret_cast<int16_t*>(area + l.child);
        b.siblingTable = reinterpret_cast<int16_t*>(area + l.sibling);
        *LzwSearchMarker(b) = SearchMarker{-1, -1};
    } else {
        b.childTable = nullptr;
        b.siblingTable = nullptr;
        b.stageBase = area + l.stage;
        b.stageRead = b.stageBase;
        b.stageWrite = b.stageBase;
        b.stageLimit = b.stageBase + kStageLimit;
    }

    LzwBuildRoots(b, 256);
    b.prefixTable[256] = LZW_NIL;
    b.prefixTable[257] = LZW_NIL;
    return LZW_OK;
}

}  // namespace vornlzw
