// encoder.cpp - the Encode family's own entry points and the four encoding
// state machines.
//
// VornLzwEncode runs the machine of encode_loop.h that fits the block:
//   EncodeLoopTiff     any mode but 1 (TIFF: bytes, MSB-first codes)
//   EncodeLoop8        mode 1, 8-bit samples (GIF: bytes, LSB-first codes)
//   EncodeLoopChecked  mode 1, 3-, 5-, 6- or 7-bit samples, one per byte
//                      (GIF89a minimum code sizes 3, 5, 6, 7), and 1 to 7
//                      bits with LZW_GIF_UNPACKED; a byte that is not
//                      below 2^n stops the call with LZW_BAD_DATA
//   EncodeLoopPacked   mode 1, 1-, 2- or 4-bit samples unpacked from bytes
// VornLzwEncodeDone ends a stream in three resumable steps (the last code,
// the end code, the last partial byte) and gives the work area back.
//
// Settings that no machine can encode are refused without touching memory:
// in mode 1 a sample size outside 1..8 (it would ask for more roots than
// symbols or table entries).  A block without a work area (block.h) gets
// LZW_OK from every entry point here but Init.
#include "block.h"
#include "code_writer.h"
#include "dialect.h"
#include "encode_loop.h"
#include "table.h"

using namespace vornlzw;

namespace {

int32_t EncodeLoopTiff(VornLzwBlock& b) { return EncodeLoop<MsbFirst, ByteSymbols>(b); }

int32_t EncodeLoop8(VornLzwBlock& b) { return EncodeLoop<LsbFirst, ByteSymbols>(b); }

// Mode 1 with 3, 5, 6 or 7 bits per sample: one sample per byte, as with 8
// bits, each byte checked against the smaller root alphabet.
int32_t EncodeLoopChecked(VornLzwBlock& b) { return EncodeLoop<LsbFirst, CheckedByteSymbols>(b); }

int32_t EncodeLoopPacked(VornLzwBlock& b) {
    switch (b.bitsPerSample) {
        case 1: return EncodeLoop<LsbFirst, PackedSymbols<1>>(b);
        case 2: return EncodeLoop<LsbFirst, PackedSymbols<2>>(b);
        case 4: return EncodeLoop<LsbFirst, PackedSymbols<4>>(b);
        default: return LZW_OK;
    }
}

// Mode 1 encodes samples of 1 to 8 bits, packed or (LZW_GIF_UNPACKED) one
// per byte; every other mode encodes bytes.
bool HasEncoder(const VornLzwBlock& b) {
    if (!DialectOf(b.mode).sampleSizes) return true;
    const int32_t size = b.bitsPerSample & ~LZW_GIF_UNPACKED;
    return size >= 1 && size <= 8;
}

// The width at which the decoder will read the end code.  On the last code
// the decoder adds the entry the encoder added last, nextCode - 1, and
// applies its width rule to it before it reads the end code (dialect.h); the
// encoder adds nothing after the last code.  The decoder's test on entry
// nextCode - 1 with its adjust (one more than the encoder's) is the
// encoder's own test on entry nextCode, which is what this applies, without
// adding that entry.  No last code (curCode LZW_NIL): the decoder adds no
// entry either.
int32_t EndCodeWidth(const VornLzwBlock& b) {
    const bool decoderGrows = b.curCode != LZW_NIL && WidthGrowsAt(b.nextCode, b.widthAdjust, b.widthThreshold);
    return b.codeWidth + (decoderGrows ? 1 : 0);
}

// Done's three steps on the working copy; each may stop at a full window
// and leaves the state that resumes it.
template <class Order>
int32_t EndStream(VornLzwBlock& w) {
    // A code cut by Encode's last full window is finished first, through
    // the machine's own resume steps (a held symbol starts the last string),
    // so that no code and no symbol is lost.
    if (w.state == LZW_ENC_RESUME_CODE || w.state == LZW_ENC_RESUME_HELD) {
        if (EncodeLoop<Order, NoSymbols>(w) == LZW_OUTPUT_FULL) return LZW_OUTPUT_FULL;
    }

    // 1. The last string's code.
    if (w.state != LZW_ENC_RESUME_END && w.state != LZW_ENC_FINAL_BYTE && w.curCode != LZW_NIL) {
        const bool resuming = w.state == LZW_ENC_RESUME_LAST;
        if (LzwPutCode<Order>(w, resuming ? w.partialCode : w.curCode, !resuming) == LZW_OUTPUT_FULL) {
            w.state = LZW_ENC_RESUME_LAST;
            return LZW_OUTPUT_FULL;
        }
    }

    // 2. The end code.
    if (w.state != LZW_ENC_FINAL_BYTE) {
        CodeWriter<Order> writer(w);
        const int32_t written = w.state == LZW_ENC_RESUME_END
                                    ? writer.Resume()
                                    : writer.PutFresh(static_cast<uint32_t>(w.endCode), EndCodeWidth(w));
        writer.StoreTo(w);
        if (written == LZW_OUTPUT_FULL) {
            w.state = LZW_ENC_RESUME_END;
            return LZW_OUTPUT_FULL;
        }
    }

    // 3. The last partly filled byte, padded with zero bits.
    if (w.bitCount != 0) {
        if (w.outCur >= w.outEnd) {
            RewindOutput(w);
            w.state = LZW_ENC_FINAL_BYTE;
            return LZW_OUTPUT_FULL;
        }
        *w.outCur++ = w.bitBuffer;
        --w.outAvail;
        w.bitBuffer = 0;
        w.bitCount = 0;
    }
    return LZW_OK;
}

// What Init and InitNoMalloc both leave: the table as after a clear code, no
// bit in hand, no string begun, the start state (the clear code comes
// first), the dialect's width rule.
void ResetEncoder(VornLzwBlock& b) {
    LzwResetTable(b);
    b.bitCount = 0;
    b.bitBuffer = 0;
    b.curCode = LZW_NIL;
    b.state = LZW_ENC_START;
    b.widthAdjust = EncoderWidthAdjust(DialectOf(b.mode));
}

}  // namespace

extern "C" {

int32_t VornLzwEncodeInit(VornLzwBlock* block, int32_t mode) {
    block->mode = static_cast<uint8_t>(mode);
    if (LzwSetUp(*block, WorkAreaKind::Encoder) != LZW_OK) return LZW_NO_MEMORY;
    block->rowPos = 0;
    block->rowWidth = 0;
    ResetEncoder(*block);
    return LZW_OK;
}

int32_t VornLzwEncodeInitNoMalloc(VornLzwBlock* block) {
    if (!HasWorkArea(*block)) return LZW_OK;
    ResetEncoder(*block);
    return LZW_OK;
}

// Stores the size in every case; the table follows only for sizes whose
// roots fit it (LzwSetRootBits), and only while the block has a work area.
int32_t VornLzwEncodeSetBitsPerSample(VornLzwBlock* block, int32_t bits) {
    if (!DialectOf(block->mode).sampleSizes) return LZW_OK;
    block->bitsPerSample = bits;
    if (HasWorkArea(*block) && LzwSetRootBits(*block, bits & ~LZW_GIF_UNPACKED)) {
        block->widthThreshold = int32_t{1} << block->initialWidth;
    }
    return LZW_OK;
}

int32_t VornLzwEncode(VornLzwBlock* block) {
    if (!HasWorkArea(*block) || !HasEncoder(*block)) return LZW_OK;
    return RunOnWorkingCopy(block, [](VornLzwBlock& w) {
        if (!DialectOf(w.mode).sampleSizes) return EncodeLoopTiff(w);
        switch (w.bitsPerSample) {
            case 8: case LZW_GIF_UNPACKED | 8: return EncodeLoop8(w);
            case 1: case 2: case 4: return EncodeLoopPacked(w);
            default: return EncodeLoopChecked(w);  // 3, 5, 6, 7, or one per byte
        }
    });
}

// Writes the byte in hand, padded with zero bits, whatever bitCount is
// (0x00 when no bit is held).  Meant for a writer that is not suspended.
int32_t VornLzwEncodeFlush(VornLzwBlock* block) {
    if (!HasWorkArea(*block)) return LZW_OK;
    return RunOnWorkingCopy(block, [](VornLzwBlock& w) {
        if (w.outCur >= w.outEnd) {
            RewindOutput(w);
            return LZW_OUTPUT_FULL;
        }
        *w.outCur++ = w.bitBuffer;
        --w.outAvail;
        w.bitBuffer = 0;
        w.bitCount = 0;
        return LZW_OK;
    });
}

// With a sample size that has no encoder VornLzwEncode does nothing, so
// Done ends the stream as it does right after Init: the end code alone, then
// the work area is freed.  A block without a work area is left alone.
int32_t VornLzwEncodeDone(VornLzwBlock* block) {
    if (!HasWorkArea(*block)) return LZW_OK;
    const int32_t result = RunOnWorkingCopy(block, [](VornLzwBlock& w) {
        return DialectOf(w.mode).lsbFirst ? EndStream<LsbFirst>(w) : EndStream<MsbFirst>(w);
    });
    if (result == LZW_OUTPUT_FULL) return LZW_OUTPUT_FULL;
    ReleaseWorkArea(*block);
    return LZW_OK;
}

}  // extern "C"
