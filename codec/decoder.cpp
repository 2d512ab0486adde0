// decoder.cpp - the Decode family's own entry points: Init, InitNoMalloc,
// SetBitsPerSample, Decode, Flush and Done.  Decode picks the decoding
// routine of decode_loop.h for the block's mode and sample size and runs it
// on the working copy; Flush delivers what is still staged when a stream
// stops without its end code.  Also the one choice made per process: whether
// the fast loop runs its BMI2 build (decode_fast.h) and the predictor its
// SSE2 one (predictor.h).
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "block.h"
#include "decode_loop.h"
#include "dialect.h"
#include "sample_writers.h"
#include "table.h"

using namespace vornlzw;

namespace vornlzw {

namespace {

// The builds this process runs, decided on first use: kDecided, with
// kBmi2 for the fast loop's BMI2 build and kVectors for the SSE2
// passes (undoing the predictor, packing samples), unless VORNLZW_PORTABLE
// (set, and not "0") asks for the portable code throughout.
constexpr int kDecided = 1, kBmi2 = 2, kVectors = 4;

int DecoderBuilds() {
    // 0 until the first call decides.  Calls that race to decide all reach
    // the same answer, so a relaxed atomic is enough; a guarded static
    // would call the C++ runtime, which C programs linking the static
    // library do not have.
    static std::atomic<int> choice{0};
    int c = choice.load(std::memory_order_relaxed);
    if (c == 0) {
        c = kDecided;
        const char* portable = std::getenv("VORNLZW_PORTABLE");
        if (portable == nullptr || *portable == '\0' || std::strcmp(portable, "0") == 0) {
#ifdef VORNLZW_HAVE_SSE2
            c |= kVectors;
#endif
#ifdef VORNLZW_HAVE_BMI2_BUILD
            __builtin_cpu_init();
            if (__builtin_cpu_supports("bmi2")) c |= kBmi2;
#endif
        }
        choice.store(c, std::memory_order_relaxed);
    }
    return c;
}

}  // namespace

bool DecoderUsesBmi2() { return (DecoderBuilds() & kBmi2) != 0; }
bool DecoderUsesVectors() { return (DecoderBuilds() & kVectors) != 0; }

}  // namespace vornlzw

namespace {

// The routine for the block's settings, or null when they have none: a mode
// other than 1, 2 and 3; in mode 1 a sample size outside 1..8; in mode 3 a
// pixel size the predictor has no case for.
using Routine = int32_t (*)(VornLzwBlock&);

// Mode 1's routine for its sample size.
Routine SampleRoutineFor(int32_t bitsPerSample) {
    switch (bitsPerSample) {
        case 1: return DecodeLoop1;
        case 2: return DecodeLoop2;
        case 4: return DecodeLoop4;
        // GIF minimum code sizes 3, 5, 6 and 7 (8, 32, 64 and 128
        // colours) do not tile a byte: one sample per output byte,
        // as with 8 bits, over the smaller root alphabet.
        case 3:
        case 5:
        case 6:
        case 7:
        case 8: return DecodeLoop8;
        // Any size with the one-sample-per-byte flag: the same loop,
        // the packed sizes over their own root alphabet.
        case LZW_GIF_UNPACKED | 1:
        case LZW_GIF_UNPACKED | 2:
        case LZW_GIF_UNPACKED | 3:
        case LZW_GIF_UNPACKED | 4:
        case LZW_GIF_UNPACKED | 5:
        case LZW_GIF_UNPACKED | 6:
        case LZW_GIF_UNPACKED | 7:
        case LZW_GIF_UNPACKED | 8: return DecodeLoop8;
        default: return nullptr;
    }
}

Routine RoutineFor(const VornLzwBlock& b) {
    const Dialect& d = DialectOf(b.mode);
    if (!d.decodes) return nullptr;
    if (d.sampleSizes) return SampleRoutineFor(b.bitsPerSample);
    if (d.predictor) return PredictorHandles(PixelBits(b)) ? DecodeLoopDiff : nullptr;
    return DecodeLoopTiff;
}

bool PacksSamples(const VornLzwBlock& b) {
    return DialectOf(b.mode).sampleSizes && (b.bitsPerSample == 1 || b.bitsPerSample == 2 || b.bitsPerSample == 4);
}

// Completes a partly filled byte with zero samples (they count in rowPos).
void CompleteByte(VornLzwBlock& b) {
    while (b.samplesPerPixel != 0) {
        switch (b.bitsPerSample) {
            case 1: PackSample<1>(b, 0); break;
            case 2: PackSample<2>(b, 0); break;
            default: PackSample<4>(b, 0); break;
        }
    }
}

int32_t Flush(VornLzwBlock& b) {
    if (PacksSamples(b)) CompleteByte(b);
    DecodeLocals L;
    L.Load(b);
    L.CopyOut();
    L.Store(b);
    if (b.outAvail == 0 && b.stageWrite != b.stageRead) {
        RewindOutput(b);
        return LZW_OUTPUT_FULL;
    }
    return LZW_OK;
}

// What Init and InitNoMalloc both leave: the table as after a clear code, no
// input byte in hand (bitCount 8), no previous code, the start state, the
// dialect's width rule, nothing staged.
void ResetDecoder(VornLzwBlock& b) {
    LzwResetTable(b);
    b.bitCount = 8;
    b.bitBuffer = 0;
    b.curCode = LZW_NIL;
    b.state = LZW_DEC_START;
    b.widthAdjust = DecoderWidthAdjust(DialectOf(b.mode));
    b.stageRead = b.stageBase;
    b.stageWrite = b.stageBase;
    b.stageLimit = b.stageBase + kStageLimit;
}

}  // namespace

extern "C" {

int32_t VornLzwDecodeInit(VornLzwBlock* block, int32_t mode) {
    block->mode = static_cast<uint8_t>(mode);
    if (LzwSetUp(*block, WorkAreaKind::Decoder) != LZW_OK) return LZW_NO_MEMORY;
    DecodeTableOf(*block).BuildRoots(256);
    *TableMarkerOf(*block) = TableMarker{-1, -1, 0, 256};
    block->rowPos = 0;
    block->rowWidth = 0;
    ResetDecoder(*block);
    return LZW_OK;
}

int32_t VornLzwDecodeInitNoMalloc(VornLzwBlock* block) {
    if (!HasWorkArea(*block)) return LZW_OK;
    ResetDecoder(*block);
    return LZW_OK;
}

int32_t VornLzwDecodeSetBitsPerSample(VornLzwBlock* block, int32_t bits) {
    block->bitsPerSample = bits;
    // Sizes whose roots would not fit the table leave it alone; Decode then
    // finds no routine for them.  Without a work area there is no table.
    if (HasWorkArea(*block) && DialectOf(block->mode).sampleSizes) LzwSetRootBits(*block, bits & ~LZW_GIF_UNPACKED);
    return LZW_OK;
}

int32_t VornLzwDecode(VornLzwBlock* block) {
    if (!HasWorkArea(*block)) return LZW_OK;
    const Routine routine = RoutineFor(*block);
    if (routine == nullptr) return LZW_OK;
    return RunOnWorkingCopy(block, routine);
}

int32_t VornLzwDecodeFlush(VornLzwBlock* block) {
    if (!HasWorkArea(*block)) return LZW_OK;
    if (block->state == LZW_DEC_DONE) return LZW_OK;
    const bool pending = block->stageWrite != block->stageRead || (PacksSamples(*block) && block->samplesPerPixel != 0);
    if (!pending) return LZW_OK;
    return RunOnWorkingCopy(block, Flush);
}

int32_t VornLzwDecodeDone(VornLzwBlock* block) {
    ReleaseWorkArea(*block);
    return LZW_OK;
}

}  // extern "C"
