// reference_decoder.h - test-only reference model of the decoding state
// machine, written as plainly as the format allows: every step works on the
// block's own fields, codes come from the block readers, a packed string is
// laid out and packed one sample at a time, and a differenced string is laid
// out and passed through the predictor one byte at a time.  Differential
// tests run it side by side with the library's decoder, which keeps its
// state in locals and takes shortcuts, and compare every field at every
// return.
#ifndef VORNLZW_TESTS_REFERENCE_DECODER_H
#define VORNLZW_TESTS_REFERENCE_DECODER_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "block.h"
#include "code_reader.h"
#include "codec_helpers.h"
#include "predictor.h"
#include "sample_writers.h"
#include "table.h"

namespace vornlzw_ref {

using namespace vornlzw;

constexpr int32_t kRefMaxStringLength = 4096;

// The string of code c, first symbol first, walked by its recorded length
// (at most 4097 symbols, which the decoders reject beyond 4096).
struct String {
    uint8_t bytes[4097];
    std::size_t size = 0;
};
inline void StringOf(const VornLzwBlock& b, int32_t c, String& s) {
    s.size = std::min<std::size_t>(b.lengthTable[c], sizeof s.bytes);
    for (std::size_t i = s.size; i-- > 1;) {
        s.bytes[i] = b.suffixTable[c];
        c = b.prefixTable[c] & kCodeMask;
    }
    if (s.size != 0) s.bytes[0] = static_cast<uint8_t>(c);
}

struct StageBytes {
    static constexpr bool kPacked = false;
    static void String(VornLzwBlock& b, int32_t c) {
        vornlzw_ref::String s;
        StringOf(b, c, s);
        std::copy(s.bytes, s.bytes + s.size, b.stageWrite);
        b.stageWrite += s.size;
        b.firstByte = s.size == 0 ? static_cast<uint8_t>(c) : s.bytes[0];
    }
    static void Symbol(VornLzwBlock& b, uint32_t s) { *b.stageWrite++ = static_cast<uint8_t>(s); }
};

template <int K>
struct StagePacked {
    static constexpr bool kPacked = true;
    static void String(VornLzwBlock& b, int32_t c) {
        vornlzw_ref::String s;
        StringOf(b, c, s);
        for (std::size_t i = 0; i < s.size; ++i) PackSample<K>(b, s.bytes[i]);
        b.firstByte = s.size == 0 ? static_cast<uint8_t>(c) : s.bytes[0];
    }
    static void Symbol(VornLzwBlock& b, uint32_t s) { PackSample<K>(b, s); }
};

template <int Bits>
struct StageUndiff {
    static constexpr bool kPacked = false;
    static void String(VornLzwBlock& b, int32_t c) { DiffStringT<Bits>(b, c); }
    static void Symbol(VornLzwBlock& b, uint32_t s) { DiffSampleT<Bits>(b, s); }
};

template <class Order, class Writer, bool kDrain>
int32_t DecodeLoop(VornLzwBlock& b) {
    int32_t code = 0;   // the current code; -1 for a bad code
    bool fresh = true;  // the next read begins a fresh code
    int32_t stagedAtCopy = 0;

    switch (b.state) {
        case LZW_DEC_START: goto first_code;
        case LZW_DEC_RESUME_START: fresh = false; goto first_code;
        case LZW_DEC_READ:
            if (b.stageWrite > b.stageLimit) {  // left staged by a full table
                code = b.curCode;
                goto stage_check;
            }
            goto next_code;
        case LZW_DEC_RESUME_READ: fresh = false; goto next_code;
        case LZW_DEC_RESUME_CLEAR: fresh = false; goto after_clear;
        case LZW_DEC_COPY_OUT: code = b.savedCode; goto stage_check;
        case LZW_DEC_DRAIN: goto drain;
        default: return LZW_END;
    }

first_code:
    if (LzwGetCode<Order>(b, code, fresh) != 0) {
        b.state = LZW_DEC_RESUME_START;
        return LZW_NEED_INPUT;
    }
    if (code != b.clearCode) {
        b.state = LZW_DEC_START;
        return LZW_BAD_DATA;
    }
    b.state = LZW_DEC_READ;
    LzwResetTable(b);
    fresh = true;

after_clear:
    do {
        if (LzwGetCode<Order>(b, code, fresh) != 0) {
            b.state = LZW_DEC_RESUME_CLEAR;
            return LZW_NEED_INPUT;
        }
        fresh = true;
    } while (code == b.clearCode);
    if (code == b.endCode) goto stage_check;
    if (code < b.clearCode) {
        Writer::String(b, code);
        b.curCode = code;
    } else {
        code = -1;
    }
    goto stage_check;

next_code:
    if (LzwGetCode<Order>(b, code, fresh) != 0) {
        if constexpr (kDrain) goto drain;
        b.state = LZW_DEC_RESUME_READ;
        return LZW_NEED_INPUT;
    }
    if (code == b.endCode) goto stage_check;
    if (code == b.clearCode) {
        LzwResetTable(b);
        fresh = true;
        goto after_clear;
    }
    if (code < b.nextCode) {
        if (b.lengthTable[code] > kRefMaxStringLength) {
            code = -1;
            goto stage_check;
        }
        Writer::String(b, code);
    } else if (code == b.nextCode) {  // the code this step defines
        const int32_t prev = b.curCode & kCodeMask;
        if (b.lengthTable[prev] + 1 > kRefMaxStringLength) {
            code = -1;
            goto stage_check;
        }
        const uint8_t first = b.firstByte;
        Writer::String(b, prev);
        Writer::Symbol(b, first);
    } else {
        code = -1;
        goto stage_check;
    }
    if (LzwAddString(b, b.curCode, b.firstByte) != 0) return LZW_BAD_DATA;  // table full
    b.curCode = code;

stage_check:
    if (!(b.stageWrite > b.stageLimit || code == -1 ||
          (code == b.endCode && (b.stageWrite != b.stageBase || (Writer::kPacked && b.samplesPerPixel != 0)))))
        goto after_code;

    // Copy-out.
    if constexpr (Writer::kPacked) {
        if (code == b.endCode || code == -1) {
            while (b.samplesPerPixel != 0) Writer::Symbol(b, 0);
        }
    }
    stagedAtCopy = static_cast<int32_t>(b.stageWrite - b.stageRead);
    {
        const int32_t n = std::min<int32_t>(b.outAvail, stagedAtCopy);
        std::memcpy(b.outCur, b.stageRead, static_cast<std::size_t>(n));
        b.outCur += n;
        if (n == stagedAtCopy) {
            *b.stageBase = *b.stageWrite;  // keeps a partly filled byte
            b.stageRead = b.stageBase;
            b.stageWrite = b.stageBase;
        } else {
            b.stageRead += n;
        }
        b.outAvail = static_cast<uint16_t>(b.outAvail - n);
    }
    if (b.outAvail != 0 && code != -1) {
        b.state = LZW_DEC_READ;
        goto after_code;
    }
    {
        // The window is full, or a bad code was met.
        const bool left = b.stageWrite != b.stageRead;
        if (code == b.endCode) {
            if (!left) {
                b.state = LZW_DEC_DONE;
                return LZW_END;
            }
            RewindOutput(b);
            b.savedCode = code;
            b.state = LZW_DEC_COPY_OUT;
            return LZW_OUTPUT_FULL;
        }
        if (code == -1) {
            if (stagedAtCopy == 0) {
                b.state = LZW_DEC_DONE;
                return LZW_BAD_DATA;
            }
            if (left || b.outAvail == 0) RewindOutput(b);
            b.savedCode = -1;
            b.state = LZW_DEC_COPY_OUT;
            return LZW_OUTPUT_FULL;
        }
        RewindOutput(b);
        b.savedCode = code;
        b.state = left ? LZW_DEC_COPY_OUT : LZW_DEC_READ;
        return LZW_OUTPUT_FULL;
    }

after_code:
    if (code == b.endCode) {
        b.state = LZW_DEC_DONE;
        return LZW_END;
    }
    fresh = true;
    goto next_code;

drain: {
    const int32_t staged = static_cast<int32_t>(b.stageWrite - b.stageRead);
    const int32_t n = std::min<int32_t>(b.outAvail, staged);
    std::memcpy(b.outCur, b.stageRead, static_cast<std::size_t>(n));
    b.outCur += n;
    if (n == staged) {
        *b.stageBase = *b.stageWrite;
        b.stageRead = b.stageBase;
        b.stageWrite = b.stageBase;
    } else {
        b.stageRead += n;
    }
    b.outAvail = static_cast<uint16_t>(b.outAvail - n);
    if (b.outAvail != 0) {
        b.state = LZW_DEC_RESUME_READ;
        return LZW_NEED_INPUT;
    }
    RewindOutput(b);
    b.state = LZW_DEC_DRAIN;
    return LZW_OUTPUT_FULL;
}
}


// The reference's Decode on a caller's block: the same choice of routine as
// the library's, run on the working copy.
inline int32_t RefDecode(VornLzwBlock* block) {
    int32_t (*routine)(VornLzwBlock&) = nullptr;
    switch (block->mode) {
        case LZW_MODE_GIF:
            switch (block->bitsPerSample) {
                case 1: routine = DecodeLoop<ReadLsbFirst, StagePacked<1>, false>; break;
                case 2: routine = DecodeLoop<ReadLsbFirst, StagePacked<2>, false>; break;
                case 4: routine = DecodeLoop<ReadLsbFirst, StagePacked<4>, false>; break;
                case 3:  // one sample per byte over 8, 32, 64 or 128 roots
                case 5:
                case 6:
                case 7:
                case 8: routine = DecodeLoop<ReadLsbFirst, StageBytes, false>; break;
                default: break;
            }
            break;
        case LZW_MODE_TIFF: routine = DecodeLoop<ReadMsbFirst, StageBytes, true>; break;
        case LZW_MODE_TIFF_DIFF:
            switch (PixelBits(*block)) {
                case 1: routine = DecodeLoop<ReadMsbFirst, StageUndiff<1>, false>; break;
                case 2: routine = DecodeLoop<ReadMsbFirst, StageUndiff<2>, false>; break;
                case 3: routine = DecodeLoop<ReadMsbFirst, StageUndiff<3>, false>; break;
                case 4: routine = DecodeLoop<ReadMsbFirst, StageUndiff<4>, false>; break;
                case 8: routine = DecodeLoop<ReadMsbFirst, StageUndiff<8>, false>; break;
                case 24: routine = DecodeLoop<ReadMsbFirst, StageUndiff<24>, false>; break;
                case 32: routine = DecodeLoop<ReadMsbFirst, StageUndiff<32>, false>; break;
                default: break;
            }
            break;
        default: break;
    }
    if (routine == nullptr) return LZW_OK;
    return RunOnWorkingCopy(block, routine);
}

}  // namespace vornlzw_ref

#endif  // VORNLZW_TESTS_REFERENCE_DECODER_H
