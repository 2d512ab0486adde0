// decode_loop.h - the decoding state machine: one skeleton, DecodeLoop,
// from which the six routines DecodeLoopDiff, DecodeLoopTiff, DecodeLoop8,
// DecodeLoop4, DecodeLoop2 and DecodeLoop1 are made.  They differ only in the
// code reader (bit order), in how a string or one symbol is staged (in place,
// packed samples, or through the predictor) and in whether staged bytes are
// drained when the input runs out (TIFF only); each is its own routine, so
// nothing is chosen per code or per symbol.
//
// Every decoded string goes into the staging buffer first (8192 bytes in
// the work area); once more than 4096 bytes are staged, at the end code and
// at a bad code they are copied into the caller's output window in bulk.  A
// call can stop inside a code (input used up) or inside a copy-out (window
// full); `state` records where the next call goes on:
//
//   1 START        nothing read; the first code must be the clear code
//   9 RESUME_START the input ran out inside the first code
//   2 READ         between codes
//   3 RESUME_READ  the input ran out inside an ordinary code
//   4 RESUME_CLEAR the input ran out inside a code after a clear code
//   5 COPY_OUT     a copy-out is unfinished; savedCode is the code it belongs
//                  to (an ordinary code, the end code, or -1 for a bad code)
//   6 DRAIN        TIFF: a drain at the end of the input filled the window
//  10 DONE         end code processed or bad code reported; calls return 3
//
// Safety beyond the stream format: a call that begins in state 2 with more
// than 4096 bytes staged (possible only after a full table was reported and
// the caller called on) first copies them out, so the staging buffer never
// overflows; a code whose string would be longer than any string a valid
// stream can define (possible only when the table was reset under a running
// stream) is a bad code; and prefix chains are walked by length with every
// code masked to the table.
#ifndef VORNLZW_CODEC_DECODE_LOOP_H
#define VORNLZW_CODEC_DECODE_LOOP_H

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "block.h"
#include "code_reader.h"
#include "predictor.h"
#include "sample_writers.h"
#include "table.h"

namespace vornlzw {

// ---------------------------------------------------------------- writers

// Modes 2 and GIF with 8-bit samples: one byte per symbol.  A string is
// written in place, last byte first, following the prefix chain back from
// the end of the room its length reserves.
struct StageBytes {
    static constexpr bool kPacked = false;
    template <class S>
    static void String(S& st, int32_t c) {
        const int16_t* prefix = st.prefixTable;
        const uint8_t* suffix = st.suffixTable;
        const int32_t n = st.lengthTable[c];
        uint8_t* const start = st.stageWrite;
        uint8_t* p = start + n;
        st.stageWrite = p;
        while (p > start + 1) {
            *--p = suffix[c];
            c = prefix[c] & kCodeMask;
        }
        *start = static_cast<uint8_t>(c);
        st.firstByte = static_cast<uint8_t>(c);
    }
    template <class S>
    static void Symbol(S& st, uint32_t s) { *st.stageWrite++ = static_cast<uint8_t>(s); }
};

// GIF with 4-, 2- or 1-bit samples.
template <int K>
struct StagePacked {
    static constexpr bool kPacked = true;
    template <class S>
    static void String(S& st, int32_t c) { PackString<K>(st, c); }
    template <class S>
    static void Symbol(S& st, uint32_t s) { PackSample<K>(st, s); }
};

// TIFF with differencing, for pixels of `Bits` bits.
template <int Bits>
struct StageUndiff {
    static constexpr bool kPacked = false;
    template <class S>
    static void String(S& st, int32_t c) { DiffStringT<Bits>(st, c); }
    template <class S>
    static void Symbol(S& st, uint32_t s) { DiffSampleT<Bits>(st, s); }
};

// ---------------------------------------------------------------- skeleton

// The longest string the staging buffer can take: strings are staged only
// while at most kStageLimit bytes are staged, into kStageSize bytes.  Valid
// streams define strings of at most 4095 - clearCode symbols; longer ones
// arise only from a table reset under a running stream (the previous code
// is kept), and those beyond this length are bad codes.
constexpr int32_t kMaxStringLength = static_cast<int32_t>(kStageSize - kStageLimit);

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
        if (b.lengthTable[code] > kMaxStringLength) {
            code = -1;
            goto stage_check;
        }
        Writer::String(b, code);
    } else if (code == b.nextCode) {  // the code this step defines
        const int32_t prev = b.curCode & kCodeMask;
        if (b.lengthTable[prev] + 1 > kMaxStringLength) {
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

// ---------------------------------------------------------------- routines

inline int32_t DecodeLoopTiff(VornLzwBlock& b) { return DecodeLoop<ReadMsbFirst, StageBytes, true>(b); }
inline int32_t DecodeLoop8(VornLzwBlock& b) { return DecodeLoop<ReadLsbFirst, StageBytes, false>(b); }
inline int32_t DecodeLoop4(VornLzwBlock& b) { return DecodeLoop<ReadLsbFirst, StagePacked<4>, false>(b); }
inline int32_t DecodeLoop2(VornLzwBlock& b) { return DecodeLoop<ReadLsbFirst, StagePacked<2>, false>(b); }
inline int32_t DecodeLoop1(VornLzwBlock& b) { return DecodeLoop<ReadLsbFirst, StagePacked<1>, false>(b); }

// Mode 3: the predictor case is chosen once per call from the pixel size,
// which cannot change during a stream.  Sizes without a case decode nothing
// (VornLzwDecode does not call this for them).
inline int32_t DecodeLoopDiff(VornLzwBlock& b) {
    switch (PixelBits(b)) {
        case 1: return DecodeLoop<ReadMsbFirst, StageUndiff<1>, false>(b);
        case 2: return DecodeLoop<ReadMsbFirst, StageUndiff<2>, false>(b);
        case 3: return DecodeLoop<ReadMsbFirst, StageUndiff<3>, false>(b);
        case 4: return DecodeLoop<ReadMsbFirst, StageUndiff<4>, false>(b);
        case 8: return DecodeLoop<ReadMsbFirst, StageUndiff<8>, false>(b);
        case 24: return DecodeLoop<ReadMsbFirst, StageUndiff<24>, false>(b);
        case 32: return DecodeLoop<ReadMsbFirst, StageUndiff<32>, false>(b);
        default: return LZW_OK;
    }
}

}  // namespace vornlzw

#endif  // VORNLZW_CODEC_DECODE_LOOP_H
