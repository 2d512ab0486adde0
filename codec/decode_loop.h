// decode_loop.h - the decoding state machine: one skeleton, DecodeLoop,
// from which the six routines DecodeLoopDiff, DecodeLoopTiff, DecodeLoop8,
// DecodeLoop4, DecodeLoop2 and DecodeLoop1 are made.  They differ only in the
// code reader (bit order), in the stage writer (sample_writers.h: strings
// in place, packed samples, or through the predictor) and in whether staged
// bytes are drained when the input runs out (TIFF only); each is its own
// routine, so nothing is chosen per code or per symbol.
//
// The decoder's files, in the order a code goes through them:
//   code_reader.h      input bytes to codes (CodeReader, the careful LzwGetCode)
//   decode_loop.h      this skeleton: control codes, the stage check, returns
//   decode_ring.h      the fast ring loops (RingCore) for byte symbols
//   decode_in_place.h  the in-place and code-by-code loops they fall back to
//   prefix_chain.h     the table as the decoder sees it; the one backward walk
//   short_strings.h    the short strings cache and the ring state across calls
//   sample_writers.h   the stage writers, sample packing
//   predictor.h        undoing horizontal differencing
//   decode_locals.h    the call's locals, the copy-out into the output window
//
// Every decoded string goes into the staging region first (in the work
// area); once more than 4096 bytes are staged (past stageLimit), at the end
// code and at a bad code they are copied into the caller's output window in
// bulk.  For one byte per symbol without the predictor the region is a
// history ring: each batch of staged bytes starts where the last one ended
// (stageLimit 4096 past the batch's start) until the ring is past 64 KiB,
// so the last 64 KiB or more of output stay there as copy sources whatever
// the windows.  The other routines start every batch at stageBase.  A
// call can stop inside a code (input used up) or inside a copy-out (window
// full); `state` records where the next call goes on (LZW_DEC_STATE_* in
// vornlzw.h):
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
// How a call runs: the block's fields are loaded into locals (DecodeLocals
// and a CodeReader) and stored back before every return, so that every
// field holds at each return exactly what a field-by-field decoder would
// leave.  Ordinary codes run in a code loop (HotLoop, chosen from the
// writer's traits), which leaves control codes, bad codes, a full table,
// the stage limit and the end of the window to the skeleton; a code cut by
// the input window is read byte by byte and taken by OneCode.
//
// Safety beyond the stream format: a call that begins in state 2 with more
// than 4096 bytes staged (possible only after a full table was reported and
// the caller called on) first copies them out, so the staging buffer never
// overflows; a code whose string would be longer than the staging buffer
// takes (possible only when the table was reset under a running stream) is
// a bad code (FitsStage); and prefix chains are walked by length with every
// code masked to the table, so no table contents can lead outside it or loop.
#ifndef VORNLZW_CODEC_DECODE_LOOP_H
#define VORNLZW_CODEC_DECODE_LOOP_H

#include <cstdint>

#include "block.h"
#include "code_reader.h"
#include "decode_in_place.h"
#include "decode_locals.h"
#include "decode_ring.h"
#include "predictor.h"
#include "sample_writers.h"
#include "short_strings.h"
#include "table.h"

namespace vornlzw {

// The code loop for a routine, chosen from its writer's traits.
template <class Order, class Writer>
inline HotExit HotLoop(DecodeLocals& L, CodeReader<Order>& reader, int32_t& code) {
    const bool cached = L.shortWords != nullptr;
    if constexpr (Writer::kHistoryRing) {
        if (cached) {
            const HotExit why = HotLoopRing<Order>(L, reader, code);
            if (why == HotExit::kSlowRead && L.shortWords != nullptr) return RingTail<Order>(L, reader, code);
            return why;
        }
    }
    if constexpr (Writer::kScratchRing) {
        if (cached || Writer::kPacked) return HotLoopScratchRing<Order, Writer>(L, reader, code);
    }
    if constexpr (Writer::kInPlace) {
        if (cached) return HotLoopInPlace<Order, Writer, true>(L, reader, code);
        return HotLoopInPlace<Order, Writer, false>(L, reader, code);
    } else {
        return HotLoopGeneric<Order, Writer>(L, reader, code);
    }
}

// The skeleton: one decoding call, from the state the block was left in to
// the next return, every step written once with gotos between them.
template <class Order, class Writer, bool kDrain>
int32_t DecodeLoop(VornLzwBlock& b) {
    DecodeLocals L;
    L.Load(b);
    CodeReader<Order> reader;
    reader.Load(b);
    // The short strings cache, for the writers that stage one byte per
    // symbol: taken up before anything is added to the table.  The other
    // writers add entries without it, so it matches nothing after them.
    constexpr bool kKeepsCache = (Writer::kInPlace || Writer::kPacked) && ShortStrings::kUsable;
    constexpr bool kRing = Writer::kHistoryRing;
    constexpr int kKind = kRingKind<Writer>;
    if constexpr (kKeepsCache) {
        OpenShortStrings<kKind>(b, L);
    } else {
        LzwShortStringsMarker(b)->nextCode = -1;
    }

    int32_t code = 0;   // the current code; -1 for a bad code
    bool fresh = true;  // the next read begins a fresh code
    int32_t stagedAtCopy = 0;

    // Stores the locals into the block before a return.
    auto finish = [&](int32_t state, int32_t result) {
        if constexpr (kKeepsCache) CloseShortStrings<kKind>(b, L);
        L.Store(b);
        reader.Store(b);
        b.state = state;
        return result;
    };
    // One read: the locals' reader when the window holds the whole code,
    // else the block's reader, which gathers byte by byte (and sets state 2
    // when it continues a cut code).  0, or 1 when the window ran dry.
    auto read = [&](int32_t& c, bool isFresh) -> int32_t {
        if (isFresh && reader.Get(L.codeWidth, c)) [[likely]] return 0;
        L.Store(b);
        reader.Store(b);
        const int32_t r = LzwGetCode<Order>(b, c, isFresh);
        reader.Load(b);
        return r;
    };
    auto copyOut = [&]() { CopyStagedOut<kRing>(L); };
    auto rewind = [&]() {
        L.outCur = b.outBase;
        L.outAvail = static_cast<uint16_t>(b.outEnd - b.outBase);
    };

    switch (b.state) {
        case LZW_DEC_START: goto first_code;
        case LZW_DEC_RESUME_START: fresh = false; goto first_code;
        case LZW_DEC_READ:
            if (L.stageWrite > L.stageLimit) {  // left staged by a full table
                code = L.curCode;
                goto stage_check;
            }
            goto next_code;
        case LZW_DEC_RESUME_READ: fresh = false; goto next_code;
        case LZW_DEC_RESUME_CLEAR: fresh = false; goto after_clear;
        case LZW_DEC_COPY_OUT: code = b.savedCode; goto stage_check;
        case LZW_DEC_DRAIN: goto drain;
        default:
            if constexpr (kKeepsCache) CloseShortStrings<kKind>(b, L);
            return LZW_END;
    }

first_code:
    if (read(code, fresh) != 0) return finish(LZW_DEC_RESUME_START, LZW_NEED_INPUT);
    if (code != L.clearCode) return finish(LZW_DEC_START, LZW_BAD_DATA);
    b.state = LZW_DEC_READ;
    L.ResetTable();
    fresh = true;

after_clear:
    do {
        if (read(code, fresh) != 0) return finish(LZW_DEC_RESUME_CLEAR, LZW_NEED_INPUT);
        fresh = true;
    } while (code == L.clearCode);
    if (code == L.endCode) goto stage_check;
    if (code < L.clearCode) {
        L.curLoc = kRing ? L.stageStart + static_cast<int32_t>(L.stageWrite - L.stageBase) : -1;
        Writer::String(L, code);
        L.curCode = code;
    } else {
        code = -1;
    }
    goto stage_check;

next_code:
    if (fresh) {
        switch (HotLoop<Order, Writer>(L, reader, code)) {
            case HotExit::kStage: goto stage_check;
            case HotExit::kBad: code = -1; goto stage_check;
            case HotExit::kFull: return finish(LZW_DEC_READ, LZW_BAD_DATA);  // table full
            case HotExit::kControl:
                if (code == L.endCode) goto stage_check;
                L.ResetTable();
                goto after_clear;
            case HotExit::kSlowRead: break;
            case HotExit::kTake: fresh = true; goto one_code;
            case HotExit::kDeclined: break;  // not returned by HotLoop
        }
    }
    // A code the window does not hold whole, or one cut by the last call.
    if (read(code, fresh) != 0) {
        if constexpr (kDrain) goto drain;
        return finish(LZW_DEC_RESUME_READ, LZW_NEED_INPUT);
    }
    fresh = true;
one_code:
    switch (OneCode<Writer>(L, code)) {
        case HotExit::kBad: code = -1; goto stage_check;
        case HotExit::kFull: return finish(LZW_DEC_READ, LZW_BAD_DATA);
        case HotExit::kControl:
            if (code == L.endCode) goto stage_check;
            L.ResetTable();
            goto after_clear;
        default: goto stage_check;
    }

stage_check:
    if (!(L.stageWrite > L.stageLimit || code == -1 ||
          (code == L.endCode && (L.stageWrite != L.stageBase || (Writer::kPacked && L.samplesPerPixel != 0)))))
        goto after_code;

    // Copy-out.
    if constexpr (Writer::kPacked) {
        if (code == L.endCode || code == -1) {
            while (L.samplesPerPixel != 0) Writer::Symbol(L, 0);
        }
    }
    stagedAtCopy = static_cast<int32_t>(L.stageWrite - L.stageRead);
    copyOut();
    if (L.outAvail != 0 && code != -1) {
        b.state = LZW_DEC_READ;
        goto after_code;
    }
    {
        // The window is full, or a bad code was met.
        const bool left = L.stageWrite != L.stageRead;
        if (code == L.endCode) {
            if (!left) return finish(LZW_DEC_DONE, LZW_END);
            rewind();
            b.savedCode = code;
            return finish(LZW_DEC_COPY_OUT, LZW_OUTPUT_FULL);
        }
        if (code == -1) {
            if (stagedAtCopy == 0) return finish(LZW_DEC_DONE, LZW_BAD_DATA);
            if (left || L.outAvail == 0) rewind();
            b.savedCode = -1;
            return finish(LZW_DEC_COPY_OUT, LZW_OUTPUT_FULL);
        }
        rewind();
        b.savedCode = code;
        return finish(left ? LZW_DEC_COPY_OUT : LZW_DEC_READ, LZW_OUTPUT_FULL);
    }

after_code:
    if (code == L.endCode) return finish(LZW_DEC_DONE, LZW_END);
    fresh = true;
    goto next_code;

drain:
    copyOut();
    if (L.outAvail != 0) return finish(LZW_DEC_RESUME_READ, LZW_NEED_INPUT);
    rewind();
    return finish(LZW_DEC_DRAIN, LZW_OUTPUT_FULL);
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
