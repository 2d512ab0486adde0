// decode_fast.h - the fast loop: the decoder's ordinary codes, which are
// nearly all of them, as few instructions per code as the format allows.
//
// It is compiled once per code width (3 to 12 bits), so that taking a code
// from the bit buffer is a shift and a mask by constants, and it takes
// several codes from each 8-byte load of input: with at least 8 bytes of
// window left, one load tops the buffer up to 56 bits or more, which hold
// 56 / W codes, and as many codes as the width will not change during are
// taken without a further test of the input.  Per code the work is one
// compare for the unusual codes, the entry's length and metadata, the new
// entry (one shift and OR of its prefix's piece, decode_table.h) and the
// string: one 8-byte store when it has at most 8 symbols (most codes of
// photographs and noise), a fill when it repeats one symbol, a copy of the
// previous string when it is that string plus its first symbol (KwKwK) and
// at least 48 bytes long, else its pieces back to front.  The previous
// code's first symbol is the new entry's first symbol and is kept in its
// metadata, so no previous string is kept in registers.
//
// Entry assumptions, checked by FastLoop before it runs and kept by every
// code it takes:
//   - the table is ordered and its pieces match it (L.trusted), curCode <
//     nextCode, and no entry it adds grows the code width or fills the
//     table (it stops before the code that adds the entry GrowEntry names,
//     and at 4096); OneCode takes that code, applying the table rule;
//   - [dst, roomEnd) may be written: strings are written whole with up to
//     32 bytes of overrun, so a string of len symbols is taken only when
//     len <= roomEnd - dst (the room of the window, or of the scratch for
//     packed samples), else the code is handed to OneCode;
//   - control codes, codes above nextCode and codes of strings too long
//     are handed to OneCode too.
// It stops (kInput) when fewer than 8 bytes of window are left: the last
// codes of a window are read by the skeleton's careful reader.
//
// Delivering a batch (more than 4096 bytes pending) is moving outCur to
// dst, done here for the writers that write into the window; for packed
// samples the loop stops (kBatch) after the code that takes the stage past
// its limit, once its samples are packed.
//
// A BMI2 build of the same loop (its variable shifts in one instruction,
// without flags) is chosen once per process when the processor has BMI2,
// unless the environment variable VORNLZW_PORTABLE is set to anything but
// "0" (what CI runs the decoder tests with, so the portable build is tested
// on every machine).
#ifndef VORNLZW_CODEC_DECODE_FAST_H
#define VORNLZW_CODEC_DECODE_FAST_H

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "code_reader.h"
#include "compiler.h"
#include "decode_step.h"
#include "decode_table.h"
#include "table.h"

namespace vornlzw {

// 32 bytes from `from` to `to`, all read before any is written.
VORNLZW_ALWAYS_INLINE void Copy32(uint8_t* to, const uint8_t* from) {
    uint8_t piece[32];
    std::memcpy(piece, from, 32);
    std::memcpy(to, piece, 32);
}

// Where a fast run writes and what it delivers.
struct FastOut {
    uint8_t* dst;            // next byte of the run
    uint8_t* roomEnd;        // strings end at or before it (32 bytes of overrun after it)
    const uint8_t* floor;    // bytes from here to dst are this run's own: copy sources
    uint8_t* outCur;         // window writers: the last batch's end
    const uint8_t* stopAt;   // packed: stop once dst reaches it
};

template <class Order, class Writer, int W>
VORNLZW_ALWAYS_INLINE StepExit FastRun(DecodeLocals& L, CodeReader<Order>& reader, FastOut& o, int32_t& codeOut) {
    constexpr int32_t kPerLoad = 56 / W;
    typename CodeReader<Order>::Regs r = reader.Take();
    const DecodeTable t = L.table;
    const int32_t budgetEnd = [&] {
        const int32_t g = GrowEntry(L.widthThreshold, L.widthAdjust);
        return g < 0 ? kTableSize : g;
    }();
    const uint32_t clear = static_cast<uint32_t>(L.clearCode);
    int32_t next = L.nextCode;
    int32_t cur = L.curCode;
    uint8_t first = L.firstByte;
    uint8_t* dst = o.dst;
    uint8_t* outCur = o.outCur;
    StepExit why;

    for (;;) {
        if (r.end - r.in < 8) {
            why = StepExit::kInput;
            break;
        }
        int32_t budget = budgetEnd - next;
        if (budget <= 0) {
            why = StepExit::kWidth;
            break;
        }
        if (budget > kPerLoad) budget = kPerLoad;
        Order::Merge8(r.buf, r.in, r.nbits);
        r.in += (63 - r.nbits) >> 3;
        r.nbits |= 56;
        for (; budget > 0; --budget) {
            const auto code = static_cast<int32_t>(Order::Extract(r.buf, W));
            r.nbits -= W;
            const bool isNew = code == next;
            if (code > next || static_cast<uint32_t>(code) - clear < 2) [[unlikely]] {
                codeOut = code;
                why = StepExit::kCode;
                goto out;
            }
            const int32_t src = isNew ? cur : code;
            const int32_t len = t.length[src] + (isNew ? 1 : 0);
            if (len > o.roomEnd - dst) [[unlikely]] {
                codeOut = code;
                why = StepExit::kCode;
                goto out;
            }
            first = t.First(src);
            t.Define(next, cur, first);
            ++next;
            if (len <= 8) [[likely]] {
                const uint64_t v = t.piece[code];
                std::memcpy(dst, &v, 8);
            } else if (isNew && len >= 48 && (t.meta[code] & kRepeatFlag) == 0 && dst - o.floor >= len - 1) {
                // KwKwK: the previous string, just written, and its first symbol.
                const uint8_t* from = dst - (len - 1);
                VORNLZW_PLAIN_LOOP
                for (int32_t i = 0; i < len - 1; i += 32) Copy32(dst + i, from + i);
                dst[len - 1] = first;
            } else {
                WritePieces(t, code, len, dst);
            }
            dst += len;
            cur = code;
            if constexpr (Writer::kPacked) {
                if (dst >= o.stopAt) {
                    why = StepExit::kBatch;
                    goto out;
                }
            } else {
                if (dst - outCur > static_cast<std::ptrdiff_t>(kStageLimit)) outCur = dst;
            }
        }
    }
out:
    reader.Put(r);
    L.nextCode = next;
    L.curCode = cur;
    L.firstByte = first;
    o.dst = dst;
    o.outCur = outCur;
    return why;
}

// The fast loop at the block's code width.
template <class Order, class Writer>
VORNLZW_ALWAYS_INLINE StepExit FastAtWidth(DecodeLocals& L, CodeReader<Order>& reader, FastOut& o, int32_t& code) {
    switch (L.codeWidth) {
        case 3: return FastRun<Order, Writer, 3>(L, reader, o, code);
        case 4: return FastRun<Order, Writer, 4>(L, reader, o, code);
        case 5: return FastRun<Order, Writer, 5>(L, reader, o, code);
        case 6: return FastRun<Order, Writer, 6>(L, reader, o, code);
        case 7: return FastRun<Order, Writer, 7>(L, reader, o, code);
        case 8: return FastRun<Order, Writer, 8>(L, reader, o, code);
        case 9: return FastRun<Order, Writer, 9>(L, reader, o, code);
        case 10: return FastRun<Order, Writer, 10>(L, reader, o, code);
        case 11: return FastRun<Order, Writer, 11>(L, reader, o, code);
        case 12: return FastRun<Order, Writer, 12>(L, reader, o, code);
        default: return StepExit::kWidth;  // a width the stream cannot have: the careful reader
    }
}

template <class Order, class Writer>
StepExit FastPortable(DecodeLocals& L, CodeReader<Order>& reader, FastOut& o, int32_t& code) {
    return FastAtWidth<Order, Writer>(L, reader, o, code);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VORNLZW_HAVE_BMI2_BUILD 1
template <class Order, class Writer>
__attribute__((target("bmi2"))) StepExit FastBmi2(DecodeLocals& L, CodeReader<Order>& reader, FastOut& o,
                                                  int32_t& code) {
    return FastAtWidth<Order, Writer>(L, reader, o, code);
}
#endif

// Whether this process runs the BMI2 build: decided once, on first use.
bool DecoderUsesBmi2();

// The fast loop for one routine: a run over the ordinary codes from the
// current position, written where L's window (or, for packed samples, the
// scratch) has room; afterwards the run's bytes are settled (packed into
// the stage, or undifferenced).  What stopped it: kInput, kWidth (the
// skeleton reads the next code carefully), kCode (that code to OneCode),
// kBatch (packed: the stage passed its limit).
template <class Order, class Writer>
inline StepExit FastLoop(DecodeLocals& L, CodeReader<Order>& reader, int32_t& code) {
    if (!L.trusted || L.curCode >= L.nextCode || L.curCode < 0) return StepExit::kWidth;
    FastOut o;
    if constexpr (Writer::kPacked) {
        o.dst = L.scratch;
        o.roomEnd = L.scratch + kScratchSize;
        o.floor = L.scratch;
        o.outCur = L.outCur;
        o.stopAt = L.scratch + SamplesToPass<Writer::kBits>(L, L.stageLimit);
    } else {
        if (L.stageWrite != L.stageRead) return StepExit::kWidth;  // the window is full
        o.dst = L.dst;
        o.roomEnd = L.wEnd - 32;
        o.floor = Writer::kPredictor ? L.dst : L.floor;
        o.outCur = L.outCur;
        o.stopAt = nullptr;
    }
    uint8_t* const start = o.dst;
    StepExit why;
#ifdef VORNLZW_HAVE_BMI2_BUILD
    if (DecoderUsesBmi2()) {
        why = FastBmi2<Order, Writer>(L, reader, o, code);
    } else {
        why = FastPortable<Order, Writer>(L, reader, o, code);
    }
#else
    why = FastPortable<Order, Writer>(L, reader, o, code);
#endif
    if constexpr (Writer::kPacked) {
        PackRun<Writer::kBits>(L, start, static_cast<int32_t>(o.dst - start));
    } else {
        Writer::Settle(L, start, static_cast<int32_t>(o.dst - start));
        L.dst = o.dst;
        L.outCur = o.outCur;
    }
    return why;
}

}  // namespace vornlzw

#endif  // VORNLZW_CODEC_DECODE_FAST_H
