// decode_loop.h - the decoding state machine: one skeleton, DecodeLoop,
// from which the routines DecodeLoopTiff, DecodeLoop8, DecodeLoop4/2/1 and
// DecodeLoopDiff are made.  They differ only in the code reader (bit
// order), in the writer (decode_step.h: bytes, packed samples, or through
// the predictor) and in whether pending bytes are delivered when the input
// runs out (TIFF only); each is its own routine, so nothing is chosen per
// code or per symbol.
//
// The decoder's files, in the order a code goes through them:
//   code_reader.h    input bytes to codes (CodeReader, the careful LzwGetCode)
//   decode_loop.h    this skeleton: the careful loop, control codes, returns
//   decode_fast.h    the fast loop over ordinary codes, per code width
//   decode_step.h    a call's locals, where output goes, the writers, the
//                    table rule, one code taken carefully (OneCode)
//   decode_table.h   the table's pieces: strings written 8 bytes at a time
//   prefix_chain.h   the walk down a prefix chain (an unordered table)
//   sample_writers.h packing samples into bytes
//   predictor.h      undoing horizontal differencing
//
// The skeleton is the careful loop.  It runs the fast loop while it can and
// takes one code at a time itself (OneCode) where the fast loop cannot: the
// codes around a change of width, control codes, bad codes, a full table,
// the last codes of an input window (read byte by byte when the window does
// not hold them whole, also across calls) and strings that reach the end of
// the output window.  A call can stop inside a code (input used up) or with
// pending bytes the window could not take (window full); `state` records
// where the next call goes on (LZW_DEC_STATE_* in vornlzw.h):
//
//   1 START        nothing read; the first code must be the clear code
//   9 RESUME_START the input ran out inside the first code
//   2 READ         between codes
//   3 RESUME_READ  the input ran out inside an ordinary code
//   4 RESUME_CLEAR the input ran out inside a code after a clear code
//   5 COPY_OUT     a delivery is unfinished; savedCode is the code it belongs
//                  to (an ordinary code, the end code, or -1 for a bad code)
//   6 DRAIN        TIFF: a delivery at the end of the input filled the window
//  10 DONE         end code processed or bad code reported; calls return 3
//
// Every field holds at each return exactly what a decoder that staged every
// byte and delivered the batches by copying would leave: the block's
// fields are loaded into locals (DecodeLocals and a CodeReader) and stored
// back before every return, and the bytes written into the window but not
// yet delivered are put back into the stage (decode_step.h).
//
// Safety beyond the stream format: a call that begins in state 2 with more
// than 4096 bytes pending (possible only after a full table was reported and
// the caller called on) first delivers them, so the stage never overflows;
// a code whose string would be longer than the stage takes (possible only
// when the table was reset under a running stream) is a bad code; and an
// unordered table's prefix chains are walked by length with every code
// masked to the table, so no table contents lead outside it or loop.
#ifndef VORNLZW_CODEC_DECODE_LOOP_H
#define VORNLZW_CODEC_DECODE_LOOP_H

#include <cstdint>

#include "block.h"
#include "code_reader.h"
#include "decode_fast.h"
#include "decode_step.h"
#include "table.h"

namespace vornlzw {

// The skeleton: one decoding call, from the state the block was left in to
// the next return, every step written once with gotos between them.
template <class Order, class Writer, bool kDrain>
int32_t DecodeLoop(VornLzwBlock& b) {
    if (b.state == LZW_DEC_DONE || b.state < LZW_DEC_START ||
        (b.state > LZW_DEC_DRAIN && b.state != LZW_DEC_RESUME_START))
        return LZW_END;
    DecodeLocals L;
    L.Load(b);
    CodeReader<Order> reader;
    reader.Load(b);
    // Pending bytes in the stage above the limit: left by a full table
    // (state READ) or by a window that could not take them (COPY_OUT).
    const bool overLimit = L.stageWrite > L.stageLimit;
    if constexpr (!Writer::kPacked) L.Unstage();

    int32_t code = 0;   // the current code; -1 for a bad code
    bool fresh = true;  // the next read begins a fresh code
    int32_t pendingAtCopy = 0;

    // Stores the locals into the block before a return.
    auto finish = [&](int32_t state, int32_t result) {
        if constexpr (!Writer::kPacked) L.Restage();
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
        reader.Store(b);
        b.codeWidth = L.codeWidth;
        const int32_t r = LzwGetCode<Order>(b, c, isFresh);
        reader.Load(b);
        return r;
    };
    auto rewind = [&]() {
        L.outCur = b.outBase;
        L.dst = b.outBase;
        L.wEnd = b.outBase + static_cast<uint16_t>(b.outEnd - b.outBase);
    };

    switch (b.state) {
        case LZW_DEC_START: goto first_code;
        case LZW_DEC_RESUME_START: fresh = false; goto first_code;
        case LZW_DEC_READ:
            if (overLimit) {
                code = L.curCode;
                goto copy_out;
            }
            goto next_code;
        case LZW_DEC_RESUME_READ: fresh = false; goto next_code;
        case LZW_DEC_RESUME_CLEAR: fresh = false; goto after_clear;
        case LZW_DEC_COPY_OUT: code = b.savedCode; goto copy_out;
        default: goto drain;  // LZW_DEC_DRAIN
    }

first_code:
    if (read(code, fresh) != 0) return finish(LZW_DEC_RESUME_START, LZW_NEED_INPUT);
    if (code != L.clearCode) return finish(LZW_DEC_START, LZW_BAD_DATA);
    b.state = LZW_DEC_READ;
    L.ResetTable(b);
    fresh = true;

after_clear:
    do {
        if (read(code, fresh) != 0) return finish(LZW_DEC_RESUME_CLEAR, LZW_NEED_INPUT);
        fresh = true;
    } while (code == L.clearCode);
    if (code == L.endCode) goto stage_check;
    if (code < L.clearCode) {
        FirstString<Writer>(L, code);
    } else {
        code = -1;
    }
    goto stage_check;

next_code:
    if (fresh) {
        switch (FastLoop<Order, Writer>(L, reader, code)) {
            case StepExit::kBatch: code = L.curCode; goto stage_check;
            case StepExit::kCode: goto one_code;
            default: break;  // the next code is read carefully
        }
    }
    // A code the window does not hold whole, one cut by the last call, or
    // one the fast loop leaves to this loop.
    if (read(code, fresh) != 0) {
        if constexpr (kDrain) goto drain;
        return finish(LZW_DEC_RESUME_READ, LZW_NEED_INPUT);
    }
    fresh = true;
one_code:
    switch (OneCode<Writer>(L, code)) {
        case StepExit::kBad: code = -1; goto stage_check;
        case StepExit::kFull: return finish(LZW_DEC_READ, LZW_BAD_DATA);  // table full
        case StepExit::kControl:
            if (code == L.endCode) goto stage_check;
            L.ResetTable(b);
            goto after_clear;
        default: goto stage_check;
    }

stage_check:
    if (!(L.Pending() > static_cast<int32_t>(kStageLimit) || code == -1 ||
          (code == L.endCode && (L.Pending() != 0 || (Writer::kPacked && L.samplesPerPixel != 0)))))
        goto after_code;

copy_out:
    if constexpr (Writer::kPacked) {
        if (code == L.endCode || code == -1) {
            while (L.samplesPerPixel != 0) Writer::Symbol(L, 0);
        }
    }
    pendingAtCopy = L.Pending();
    L.CopyOut();
    if (L.Room() != 0 && code != -1) {
        b.state = LZW_DEC_READ;
        goto after_code;
    }
    {
        // The window is full, or a bad code was met.
        const bool left = L.Pending() != 0;
        if (code == L.endCode) {
            if (!left) return finish(LZW_DEC_DONE, LZW_END);
            rewind();
            b.savedCode = code;
            return finish(LZW_DEC_COPY_OUT, LZW_OUTPUT_FULL);
        }
        if (code == -1) {
            if (pendingAtCopy == 0) return finish(LZW_DEC_DONE, LZW_BAD_DATA);
            if (left || L.Room() == 0) rewind();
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
    L.CopyOut();
    if (L.Room() != 0) return finish(LZW_DEC_RESUME_READ, LZW_NEED_INPUT);
    rewind();
    return finish(LZW_DEC_DRAIN, LZW_OUTPUT_FULL);
}

// ---------------------------------------------------------------- routines

inline int32_t DecodeLoopTiff(VornLzwBlock& b) { return DecodeLoop<ReadMsbFirst, BytesWriter, true>(b); }
inline int32_t DecodeLoop8(VornLzwBlock& b) { return DecodeLoop<ReadLsbFirst, BytesWriter, false>(b); }
inline int32_t DecodeLoop4(VornLzwBlock& b) { return DecodeLoop<ReadLsbFirst, PackedWriter<4>, false>(b); }
inline int32_t DecodeLoop2(VornLzwBlock& b) { return DecodeLoop<ReadLsbFirst, PackedWriter<2>, false>(b); }
inline int32_t DecodeLoop1(VornLzwBlock& b) { return DecodeLoop<ReadLsbFirst, PackedWriter<1>, false>(b); }

// Mode 3: the predictor case is chosen once per call from the pixel size,
// which cannot change during a stream.  Sizes without a case decode nothing
// (VornLzwDecode does not call this for them).
inline int32_t DecodeLoopDiff(VornLzwBlock& b) {
    switch (PixelBits(b)) {
        case 1: return DecodeLoop<ReadMsbFirst, UndiffWriter<1>, false>(b);
        case 2: return DecodeLoop<ReadMsbFirst, UndiffWriter<2>, false>(b);
        case 3: return DecodeLoop<ReadMsbFirst, UndiffWriter<3>, false>(b);
        case 4: return DecodeLoop<ReadMsbFirst, UndiffWriter<4>, false>(b);
        case 8: return DecodeLoop<ReadMsbFirst, UndiffWriter<8>, false>(b);
        case 24: return DecodeLoop<ReadMsbFirst, UndiffWriter<24>, false>(b);
        case 32: return DecodeLoop<ReadMsbFirst, UndiffWriter<32>, false>(b);
        default: return LZW_OK;
    }
}

}  // namespace vornlzw

#endif  // VORNLZW_CODEC_DECODE_LOOP_H
