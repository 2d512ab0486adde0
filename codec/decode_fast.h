// decode_fast.h - the fast loop: the decoder's ordinary codes, which are
// nearly all of them, as few instructions per code as the format allows.
//
// It is compiled once per code width (3 to 12 bits), so that taking a code
// from the bit buffer is two shifts by constants, and it takes several
// codes from each 8-byte load of input: one load tops the buffer up to 56
// bits or more, which hold 56 / W codes, and a budget computed on entry
// (the codes before the width grows or the table fills, and what the
// window holds with 8 bytes to spare at every load) lets it take them
// without a further test of the input.  The codes of one load are unrolled.
//
// Per code (FastCode) the common case is one straight path: a compare with
// nextCode, the code's metadata, whose flags tell a control code or a
// string longer than 8 symbols from the rest, the new entry made from the
// previous code's entry (one shift and OR of its piece, decode_table.h; the
// previous string's first symbol is in its metadata, so no previous string
// is kept in registers), and the string as one 8-byte store.  Longer
// strings are written from their pieces back to front, as a fill when they
// are one symbol repeated, or, when the code is the one being defined
// (KwKwK) and the string at least 48 bytes long, copied from the previous
// string, just written, in 32-byte pieces.
//
// Entry assumptions, checked by FastLoop before it runs and kept by every
// code it takes:
//   - the table is ordered and its pieces match it (L.trusted), curCode <
//     nextCode, the arrays lie at their places in the work area, and no
//     entry it adds grows the code width or fills the table (the budget
//     stops before the code that adds the entry GrowEntry names, and at
//     4096); OneCode takes that code, applying the table rule;
//   - [dst, roomEnd) may be written, with 32 bytes of overrun after it: a
//     load's codes are taken only with room for 8 bytes each, and a longer
//     string only when it fits besides, else the code goes to OneCode;
//   - control codes and codes above nextCode go to OneCode too.
// The run stops after the code that completes a batch (pending bytes past
// kStageLimit), so that the skeleton delivers it (kBatch); only codes
// near that point test it, as a load's codes of up to 8 symbols cannot
// reach it from further away.
//
// A BMI2 build of the same loop (its variable shifts in one instruction,
// without flags) is chosen once per process when the processor has BMI2,
// unless the environment variable VORNLZW_PORTABLE is set to anything but
// "0" (the suite runs the decoder tests so, to test the portable build on
// every machine).
#ifndef VORNLZW_CODEC_DECODE_FAST_H
#define VORNLZW_CODEC_DECODE_FAST_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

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

// Where a fast run writes.
struct FastOut {
    uint8_t* dst;            // next byte of the run
    uint8_t* roomEnd;        // strings end at or before it (32 bytes of overrun after it)
    const uint8_t* floor;    // bytes from here to dst are the stream's, written this call: copy sources
    const uint8_t* stopAt;   // the run stops after the code that takes dst to it
};

// The decoder's five arrays at their fixed offsets in the work area, reached
// from one register (FastLoop checks that the block's arrays lie there).
struct TableAt {
    unsigned char* base;
    static constexpr std::size_t kSuffix = kDecoderLayout.suffix - kDecoderLayout.prefix;
    static constexpr std::size_t kLength = kDecoderLayout.length - kDecoderLayout.prefix;
    static constexpr std::size_t kPieces = kDecoderLayout.pieces - kDecoderLayout.prefix;
    static constexpr std::size_t kMeta = kDecoderLayout.meta - kDecoderLayout.prefix;
    uint16_t Length(int32_t c) const { return Load<uint16_t>(kLength, c); }
    uint64_t Piece(int32_t c) const { return Load<uint64_t>(kPieces, c); }
    uint32_t Meta(int32_t c) const { return Load<uint32_t>(kMeta, c); }
    uint64_t Piece(uint32_t c) const { return Piece(static_cast<int32_t>(c)); }
    uint32_t Meta(uint32_t c) const { return Meta(static_cast<int32_t>(c)); }
    template <class T>
    T Load(std::size_t at, int32_t c) const {
        T v;
        std::memcpy(&v, base + at + sizeof(T) * static_cast<std::size_t>(c), sizeof v);
        return v;
    }
    template <class T>
    void Store(std::size_t at, int32_t c, T v) const {
        std::memcpy(base + at + sizeof(T) * static_cast<std::size_t>(c), &v, sizeof v);
    }
    // Entry n as prefix p (of len symbols) followed by s, as DecodeTable::Put
    // writes it, at the fixed offsets.
    VORNLZW_ALWAYS_INLINE void Put(int32_t n, int32_t p, uint8_t s, uint32_t len, DecodeTable::Words w) const {
        Store<uint8_t>(kSuffix, n, s);
        Store<int16_t>(0, n, static_cast<int16_t>(p));
        Store<uint16_t>(kLength, n, static_cast<uint16_t>(len + 1));
        Store<uint64_t>(kPieces, n, w.piece);
        Store<uint32_t>(kMeta, n, w.meta);
    }
    DecodeTable Table() const {
        return DecodeTable{reinterpret_cast<int16_t*>(base), base + kSuffix, reinterpret_cast<uint16_t*>(base + kLength),
                           reinterpret_cast<uint64_t*>(base + kPieces), reinterpret_cast<uint32_t*>(base + kMeta)};
    }
    static bool Holds(const DecodeTable& t) { return TableAt{reinterpret_cast<unsigned char*>(t.prefix)}.Table() == t; }
};

// One code of a fast run (the loop's body): 0 when it is taken, 1 when it
// is left to OneCode, 2 when it was taken and the run stops after it (the
// batch is complete), 3 when it was taken and the run ends before the stop.
// kNearStop: the stop may come inside this load's codes, so every code
// checks it; otherwise only a string longer than 8 symbols can reach it.
template <class Order, int W, bool kNearStop>
VORNLZW_ALWAYS_INLINE int FastCode(const TableAt& t, int32_t code, int32_t& next, int32_t& cur, uint8_t*& dst,
                                   const FastOut& o) {
    constexpr std::ptrdiff_t kGroupRoom = 8 * (56 / W);
    const uint32_t curLen = t.Length(cur);
    const uint32_t curMeta = t.Meta(cur);
    if (code < next) [[likely]] {
        const uint32_t m = t.Meta(code);
        if ((m & (kControlFlag | kLongFlag)) == 0) [[likely]] {
            // The common code: a string of at most 8 symbols, one store.
            const auto first = static_cast<uint8_t>(m & kFirstMask);
            const uint64_t v = t.Piece(code);
            const uint32_t len = t.Length(code);
            std::memcpy(dst, &v, 8);
            dst += len;
            t.Put(next, cur, first, curLen, DecodeTable::Extend(cur, curLen, t.Piece(cur), curMeta, first));
            ++next;
            cur = code;
            if constexpr (kNearStop) return dst >= o.stopAt ? 2 : 0;
            return 0;
        }
        if (m & kControlFlag) return 1;
    } else if (code > next) [[unlikely]] {
        return 1;
    }
    // A string longer than 8 symbols, or the one this code defines (KwKwK:
    // the previous string and its first symbol).
    const bool isNew = code == next;
    const uint32_t m = isNew ? curMeta : t.Meta(code);
    const uint32_t len = isNew ? curLen + 1 : t.Length(code);
    if (dst + len + kGroupRoom > o.roomEnd) [[unlikely]] return 1;
    const auto first = static_cast<uint8_t>(m & kFirstMask);
    const DecodeTable::Words w = DecodeTable::Extend(cur, curLen, t.Piece(cur), curMeta, first);
    t.Put(next, cur, first, curLen, w);
    ++next;
    cur = code;
    if (isNew && len >= 48 && dst - o.floor >= static_cast<std::ptrdiff_t>(len) - 1 &&
        !DecodeTable::IsRun(w.piece, w.meta, len)) {
        // Copied from the previous string, just written.
        const uint8_t* from = dst - (len - 1);
        VORNLZW_PLAIN_LOOP
        for (uint32_t i = 0; i < len - 1; i += 32) Copy32(dst + i, from + i);
        dst[len - 1] = first;
    } else if (isNew) {
        WritePieces(t, w.piece, w.meta, static_cast<int32_t>(len), dst);
    } else {
        WritePieces(t, t.Piece(code), m, static_cast<int32_t>(len), dst);
    }
    dst += len;
    if constexpr (kNearStop) return dst >= o.stopAt ? 2 : 0;
    // A long string may bring the stop near: then the run ends here too
    // (3), as the rest of this load's codes do not check it.
    if (o.stopAt - dst <= kGroupRoom) [[unlikely]] return dst >= o.stopAt ? 2 : 3;
    return 0;
}

template <class Order, class Writer, int W>
VORNLZW_ALWAYS_INLINE StepExit FastRun(DecodeLocals& L, CodeReader<Order>& reader, FastOut& o, int32_t& codeOut) {
    constexpr int32_t kPerLoad = 56 / W;
    constexpr std::ptrdiff_t kGroupRoom = 8 * kPerLoad;  // a load's codes of up to 8 symbols
    typename CodeReader<Order>::Regs r = reader.Take();
    // Everything in locals: the string stores may alias any memory, so
    // nothing the loop reads may live behind a pointer it could not keep.
    const TableAt t{reinterpret_cast<unsigned char*>(L.table.prefix)};
    const FastOut out = o;
    // The code budget, in loads of kPerLoad codes: the codes before the
    // width grows or the table fills, and no more than the window holds
    // with 8 bytes to spare at every load.
    const int32_t grow = GrowEntry(L.widthThreshold, L.widthAdjust);
    const int32_t byTable = (grow < 0 ? kTableSize : grow) - L.nextCode;
    // The input's codes: those in the buffer's bits and the window's bytes
    // but the last 16, so that every load reads inside the window.
    const std::ptrdiff_t avail = r.end - r.in;
    const int32_t byInput = avail > 16 ? static_cast<int32_t>((8 * (avail - 16) + r.nbits) / W) : 0;
    StepExit why = byTable < byInput ? StepExit::kWidth : StepExit::kInput;
    const int32_t budget = byTable < byInput ? byTable : byInput;
    int32_t loads = budget / kPerLoad;
    const int32_t rest = budget % kPerLoad;
    const uint8_t* in = r.in;
    uint64_t buf = r.buf;
    int32_t nbits = r.nbits;
    int32_t next = L.nextCode;
    int32_t cur = L.curCode;
    uint8_t* dst = o.dst;

    for (; loads > 0; --loads) {
        if (out.roomEnd - dst < kGroupRoom) {
            why = StepExit::kWidth;
            break;
        }
        Order::Merge8(buf, in, nbits);
        in += (63 - nbits) >> 3;
        nbits = (nbits | 56) - kPerLoad * W;  // what the buffer holds after this load's codes
        // This load's codes; false when the run stops.
        auto group = [&](auto nearStop) VORNLZW_FORCE_INLINE {
            VORNLZW_UNROLL(6)
            for (int32_t k = kPerLoad; k > 0; --k) {
                const auto code = static_cast<int32_t>(Order::Extract(buf, W));
                const int got = FastCode<Order, W, decltype(nearStop)::value>(t, code, next, cur, dst, out);
                if (got != 0) [[unlikely]] {
                    if (got == 1) codeOut = code;
                    why = got == 1 ? StepExit::kCode : got == 2 ? StepExit::kBatch : StepExit::kWidth;
                    nbits += (k - 1) * W;  // the codes of this load not taken
                    return false;
                }
            }
            return true;
        };
        const bool goOn = out.stopAt - dst <= kGroupRoom ? group(std::true_type{}) : group(std::false_type{});
        if (!goOn) break;
    }
    // The budget's last codes, fewer than a load's (the codes just before
    // the width grows, or the last the window holds with 8 bytes to
    // spare): one more load, taken a code at a time, so that they do not
    // go to the careful loop.  They fit the budget, so the load is as safe
    // as the full ones.
    if (loads == 0 && rest > 0 && out.roomEnd - dst >= kGroupRoom) {
        Order::Merge8(buf, in, nbits);
        in += (63 - nbits) >> 3;
        nbits = (nbits | 56) - rest * W;
        for (int32_t k = rest; k > 0; --k) {
            const auto code = static_cast<int32_t>(Order::Extract(buf, W));
            const int got = FastCode<Order, W, true>(t, code, next, cur, dst, out);
            if (got != 0) [[unlikely]] {
                if (got == 1) codeOut = code;
                why = got == 1 ? StepExit::kCode : got == 2 ? StepExit::kBatch : StepExit::kWidth;
                nbits += (k - 1) * W;
                break;
            }
        }
    }
    r.in = in;
    r.buf = buf;
    r.nbits = nbits;
    reader.Put(r);
    if (next != L.nextCode) L.firstByte = static_cast<uint8_t>(t.Meta(cur) & kFirstMask);
    L.nextCode = next;
    L.curCode = cur;
    o.dst = dst;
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
VORNLZW_ALWAYS_INLINE StepExit FastBuild(DecodeLocals& L, CodeReader<Order>& reader, FastOut& o, int32_t& code) {
#ifdef VORNLZW_HAVE_BMI2_BUILD
    if (DecoderUsesBmi2()) return FastBmi2<Order, Writer>(L, reader, o, code);
#endif
    return FastPortable<Order, Writer>(L, reader, o, code);
}

// The fast loop to the end of the input window: when the 8-byte loads stop
// short of it, once more over a padded copy of its last bytes, so that the
// last codes of a strip or window do not go to the careful loop one by one.
template <class Order, class Writer>
VORNLZW_ALWAYS_INLINE StepExit FastToEnd(DecodeLocals& L, CodeReader<Order>& reader, FastOut& o, int32_t& code) {
    StepExit why = FastBuild<Order, Writer>(L, reader, o, code);
    if (why != StepExit::kInput || !reader.TailFits()) return why;
    typename CodeReader<Order>::TailCopy tail;
    reader.EnterTail(tail);
    why = FastBuild<Order, Writer>(L, reader, o, code);
    reader.LeaveTail(tail);
    return why;
}

template <class Order, class Writer>
inline StepExit FastLoop(DecodeLocals& L, CodeReader<Order>& reader, int32_t& code) {
    if (!L.trusted || L.curCode >= L.nextCode || L.curCode < 0 || !TableAt::Holds(L.table)) return StepExit::kWidth;
    // The run stops after the code that takes the pending bytes past the
    // limit, for the skeleton to deliver the batch.
    const int32_t toLimit = static_cast<int32_t>(kStageLimit) - L.Pending() + 1;
    FastOut o;
    StepExit why;
    if constexpr (Writer::kPacked) {
        // Samples one per byte into the scratch, packed into the stage after.
        o.dst = L.scratch;
        o.roomEnd = L.scratch + kScratchSize;
        o.floor = L.scratch;
        o.stopAt = L.scratch + SamplesToPass<Writer::kBits>(L, L.stageLimit);
        why = FastToEnd<Order, Writer>(L, reader, o, code);
        Writer::Settle(L, L.scratch, static_cast<int32_t>(o.dst - L.scratch));
    } else if (L.stageWrite == L.stageRead && L.Room() > 0) {
        // Into the window.
        uint8_t* const start = L.dst;
        o.dst = start;
        o.roomEnd = L.wEnd - 32;
        o.floor = Writer::kPredictor ? start : L.floor;
        o.stopAt = start + toLimit;
        why = FastToEnd<Order, Writer>(L, reader, o, code);
        Writer::Settle(L, start, static_cast<int32_t>(o.dst - start));
        L.dst = o.dst;
    } else {
        // The window is full: into the stage.
        uint8_t* const start = L.stageWrite;
        o.dst = start;
        o.roomEnd = L.stageBase + kStageSize - 32;
        o.floor = Writer::kPredictor ? start : L.stageRead;
        o.stopAt = start + toLimit;
        why = FastToEnd<Order, Writer>(L, reader, o, code);
        Writer::Settle(L, start, static_cast<int32_t>(o.dst - start));
        L.stageWrite = o.dst;
    }
    return why;
}

}  // namespace vornlzw

#endif  // VORNLZW_CODEC_DECODE_FAST_H
