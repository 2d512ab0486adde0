// decode_ring.h - the decoder's ring loops, its fastest paths.  RingCore
// is the code loop over a ring of staged bytes whose earlier strings stay
// copy sources: the history ring (HotLoopRing: TIFF, GIF with one sample
// per byte), or the scratch ring above the stage into which packed GIF
// samples and the bytes for the predictor of 8/24/32-bit pixels are
// decoded one per byte and handed on in bulk (HotLoopScratchRing).
//
// RingCore reads codes without a test while the input window holds a
// budget of them, and each run of its inner loop ends where the code width
// grows (or the table fills), so that no code needs a bounds or width test
// of its own.  A short string costs one load of its cache word and one
// 8-byte store; the new entry's word follows from the previous string's
// word and this string's first byte; the previous string always lies just
// behind the one being staged.  A long string still in the ring is copied
// from its place in 32-byte pieces; long strings out of reach, control
// codes (their words are 0) and bad codes take RingLong, out of line.  Whatever the loop
// cannot take it leaves as HotLoopInPlace (decode_in_place.h) would, with
// the same state; a run it cannot start goes to that loop instead.
#ifndef VORNLZW_CODEC_DECODE_RING_H
#define VORNLZW_CODEC_DECODE_RING_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "code_reader.h"
#include "compiler.h"
#include "decode_in_place.h"
#include "decode_locals.h"
#include "prefix_chain.h"
#include "predictor.h"
#include "sample_writers.h"
#include "short_strings.h"
#include "table.h"

namespace vornlzw {

// What a ring run reaches its strings through: the table and the cache's
// words, and the ring's laps, where earlier strings can be copied from.
struct RingPlaces {
    uint8_t* area;              // the table arrays (prefixTable)
    uint8_t* words;             // the short strings words
    const uint8_t* posBase;     // a staged byte's position is p - posBase
    const uint8_t* prevBase;    // the previous lap: where it starts, its position and length
    int32_t lapStart;           // the position of this lap's first byte
    int32_t prevStart, prevLength;
    uint64_t genTag;            // kInStage with this generation

    // Where the n bytes staged at position loc can be copied from: in this
    // lap (before the string being staged), or in the previous lap where
    // this one has not yet come, at or past clearOf; null when neither.
    const uint8_t* Source(int32_t loc, int32_t n, const uint8_t* clearOf) const {
        if (loc >= lapStart) return posBase + loc;
        if (loc >= prevStart && loc + n <= prevStart + prevLength) {
            const uint8_t* p = prevBase + (loc - prevStart);
            if (p >= clearOf) return p;
        }
        return nullptr;
    }
};
// The cache's words, like the table's arrays, lie at a fixed offset from
// the prefix array (checked when a run starts).
constexpr std::ptrdiff_t kWordsAt = kDecoderLayout.strings + kShortStringsOffset - kDecoderLayout.prefix;

// Stages at sw the string of code c (c < nextCode) that the ring loop could
// take neither from the cache nor from the ring: walked and then cached.
// Its length (n) with its short word (or 0); n -1 for a bad code, -2 for a
// control code, -3 for a string of no bytes.
struct RingString {
    int64_t n;
    uint64_t word;
};
template <class Unused = void>
VORNLZW_NOINLINE RingString RingLong(const RingPlaces& k, int32_t c, int32_t clear, uint8_t* sw) {
    if (static_cast<uint32_t>(c - clear) < 2) return {-2, 0};
    const TableView t = DecoderTableAt(k.area);
    const int32_t n = t.Length(c);
    if (!FitsStage(n)) return {-1, 0};
    if (n == 0) return {-3, 0};
    // Walked once, then cached.  A long string is walked back only as far
    // as a prefix that was staged where it can still be copied from.  Every
    // long prefix passed on the way lies at sw afterwards too: its place
    // becomes sw, so that the next string built on it is copied.
    uint64_t acc = 0;
    const bool isShort = n <= ShortStrings::kMaxLength;
    bool copied = false;
    const uint64_t placeHere = k.genTag | static_cast<uint32_t>(sw - k.posBase);
    const int32_t s = WalkBack(
        t, c, n,
        [sw, &acc](int32_t i, uint8_t v) {
            sw[i] = v;
            acc = (acc << 8) | v;
        },
        [&k, sw, n, placeHere, &copied](int32_t have, int32_t prefix) {  // prefix's string: the `have` bytes before
            if (n <= 32 || have <= ShortStrings::kMaxLength) return false;  // short walks: not worth it
            uint64_t ws;
            std::memcpy(&ws, k.words + 8 * prefix, 8);
            if (have > 32 && (ws & ~uint64_t{0xFFFFFFFF}) == k.genTag) {
                const auto at = static_cast<int32_t>(static_cast<uint32_t>(ws));
                if (const uint8_t* from = k.Source(at, have, sw + n + 32)) {  // clear of this string's writes
                    std::memcpy(sw, from, static_cast<std::size_t>(have));
                    copied = true;
                    return true;
                }
            }
            std::memcpy(k.words + 8 * prefix, &placeHere, 8);
            return false;
        });
    if (!copied) *sw = static_cast<uint8_t>(s);
    const uint64_t w = isShort ? ShortStrings::Word((acc << 8) | static_cast<uint64_t>(s & 0xFF), n) : placeHere;
    std::memcpy(k.words + 8 * c, &w, 8);
    return {n, isShort ? w : 0};
}

// Where the ring loop stages: from sw on, until it passes limit; strings
// from base on (and in the previous lap) are copy sources.
struct RingTarget {
    uint8_t* sw;
    uint8_t* limit;
    uint8_t* base;
    const uint8_t* posBase;
    const uint8_t* prevBase;
    int32_t prevStart, prevLength;
};

template <class Order>
VORNLZW_ALWAYS_INLINE HotExit RingCore(DecodeLocals& L, CodeReader<Order>& reader, int32_t& code, RingTarget& t) {
    constexpr int32_t kShortMax = ShortStrings::kMaxLength;
    uint8_t* const area = TableArea(L.table);
    const TableView tv = DecoderTableAt(area);
    uint8_t* const words = reinterpret_cast<uint8_t*>(L.shortWords);
    const int32_t clear = L.clearCode;
    const int32_t cur0 = L.curCode;
    uint8_t* sw = t.sw;
    RingPlaces k{area,
                 words,
                 t.posBase,
                 t.prevBase,
                 static_cast<int32_t>(t.base - t.posBase),
                 t.prevStart,
                 t.prevLength,
                 ShortStrings::Word(uint64_t{L.cacheGen} << 32, ShortStrings::kInStage)};
    auto wordAt = [area](int32_t c) -> uint64_t {  // the words lie at a fixed offset (checked below)
        uint64_t v;
        std::memcpy(&v, area + kWordsAt + 8 * c, 8);
        return v;
    };
    if (!InDecoderLayout(L.table) || words != area + kWordsAt || static_cast<uint32_t>(clear) > 256 || L.nextCode < clear + 2 ||
        static_cast<uint32_t>(cur0) >= static_cast<uint32_t>(L.nextCode) || wordAt(clear) != 0 ||
        wordAt(clear + 1) != 0) [[unlikely]]
        return HotExit::kDeclined;

    // The previous string: its word when it is short; when it is long (or
    // 7 bytes, whose extension is long) it must lie just behind sw.
    int32_t cur = cur0;
    int32_t curLen = tv.Length(cur);
    uint64_t curWord = 0;
    const int32_t here0 = static_cast<int32_t>(sw - k.posBase);
    if (curLen == 0 || (curLen >= kShortMax && (L.curLoc < 0 || L.curLoc != here0 - curLen ||
                                                sw - t.base < curLen || !FitsStage(curLen))))
        return HotExit::kDeclined;
    if (curLen <= kShortMax) curWord = ShortStrings::Word(StringWord(tv, cur, curLen), curLen);

    CodeReader<Order> rd = reader;
    const int32_t adjust = L.widthAdjust;
    uint8_t* const limit = t.limit;
    int32_t next = L.nextCode;
    int32_t width = L.codeWidth;
    int32_t threshold = L.widthThreshold;
    HotExit why = HotExit::kSlowRead;
    int32_t c = 0;
    const int32_t next0 = next;

    for (;;) {
        // The entry after which the width grows (or the last before the
        // table is full), and the codes the window holds for certain at
        // 12 bits each.
        const int32_t growAt = GrowEntry(threshold, adjust);
        int32_t stop = growAt >= next ? growAt + 1 : kTableSize;
        if (stop > kTableSize) stop = kTableSize;
        const int64_t bits = rd.Bits();
        if (bits < 128 || next >= kTableSize) break;  // the careful path reads it (a full table: it reports it)
        const int64_t budget = (bits - 128) / kMaxCodeWidth + 1;
        if (next + budget < stop) stop = next + static_cast<int32_t>(budget);
        do {
            c = rd.GetWithin(width);
            uint64_t w;
            int32_t n;
            uint8_t root;
            if (c < next) [[likely]] {
                w = wordAt(c);
                n = static_cast<int32_t>(w >> 56);
                root = static_cast<uint8_t>(w);
                const uint8_t* from;
                if (static_cast<uint32_t>(n - 1) < static_cast<uint32_t>(kShortMax)) [[likely]] {
                    std::memcpy(sw, &w, 8);  // the bytes past the string are staged over later
                } else if ((w & ~uint64_t{0xFFFFFFFF}) == k.genTag &&
                           FitsStage(n = tv.Length(c)) && n > 0 &&
                           (from = k.Source(static_cast<int32_t>(static_cast<uint32_t>(w)), n, sw + 32)) != nullptr) {
                    // A long string staged before, still in the ring (32: the
                    // pieces' overrun stays clear of it).
                    CopyPieces(sw, from, n);
                    w = 0;
                    root = *sw;
                } else {
                    const RingString r = RingLong(k, c, clear, sw);
                    if (r.n < 0) [[unlikely]] {
                        why = r.n == -2 ? HotExit::kControl : r.n == -3 ? HotExit::kTake : HotExit::kBad;
                        goto out;
                    }
                    n = static_cast<int32_t>(r.n);
                    w = r.word;
                    root = *sw;
                }
            } else if (c == next) {  // the code this step defines: the previous string and its first byte
                n = curLen + 1;
                root = static_cast<uint8_t>(curWord);
                if (curLen < kShortMax) {
                    w = curWord + (uint64_t{1} << 56) + ((curWord & 0xFF) << (8 * curLen));
                    std::memcpy(sw, &w, 8);
                } else {
                    if (!FitsStage(n)) [[unlikely]] {
                        why = HotExit::kBad;
                        goto out;
                    }
                    const uint8_t* prev = sw - curLen;
                    CopyPieces(sw, prev, curLen);
                    root = *prev;
                    sw[curLen] = root;
                    w = 0;
                }
            } else {
                why = static_cast<uint32_t>(c - clear) < 2 ? HotExit::kControl : HotExit::kBad;
                goto out;
            }
            tv.Define(next, cur, root, curLen + 1);
            const uint64_t nw = curLen < kShortMax
                                    ? curWord + (uint64_t{1} << 56) + (uint64_t{root} << (8 * curLen))
                                    : k.genTag | static_cast<uint32_t>(sw - curLen - k.posBase);
            std::memcpy(area + kWordsAt + 8 * next, &nw, 8);
            ++next;
            cur = c;
            curLen = n;
            curWord = w;
            sw += n;
            if (sw > limit) [[unlikely]] {
                if (next == growAt + 1) {
                    ++width;
                    threshold <<= 1;
                }
                why = HotExit::kStage;
                goto out;
            }
        } while (next < stop);
        if (next == growAt + 1) {  // the entry just added widens the codes
            ++width;
            threshold <<= 1;
        }
    }
out:
    if (next != next0) {  // the last string taken lies just behind sw
        L.curLoc = static_cast<int32_t>(sw - curLen - k.posBase);
        L.firstByte = *(sw - curLen);
    }
    code = c;
    reader = rd;
    t.sw = sw;
    L.EndRun(next, width, threshold, cur);
    return why;
}

template <class Order>
VORNLZW_NOINLINE HotExit HotLoopRing(DecodeLocals& L, CodeReader<Order>& reader, int32_t& code) {
    RingTarget t{L.stageWrite,   L.stageLimit,  L.stageBase,  L.stageBase - L.stageStart,
                 L.stageBase, L.prevLapStart, L.prevLapLength};
    const HotExit why = RingCore<Order>(L, reader, code, t);
    if (why == HotExit::kDeclined) return HotLoopInPlace<Order, StageBytes, true>(L, reader, code);
    L.stageWrite = t.sw;
    return why;
}

// The last codes of a window, which the ring loop's budget does not cover:
// the in-place loop reads them one by one and still copies long strings
// from the ring (code by code they would be walked).  Out of line, so that
// the ring loop's code stays as it is.
template <class Order>
VORNLZW_NOINLINE HotExit RingTail(DecodeLocals& L, CodeReader<Order>& reader, int32_t& code) {
    return HotLoopInPlace<Order, StageBytes, true>(L, reader, code);
}

// What a scratch ring run hands on: for packed samples the samples that
// take the stage past its limit and the bulk packing; for the predictor
// the bytes up to the limit, copied to the stage and undifferenced there.
template <class Writer>
struct ScratchEmit {
    // How many bytes of one symbol each the run decodes before it stops.
    static int32_t ToPass(const DecodeLocals& L) {
        if constexpr (Writer::kPacked) {
            return SamplesToPass<Writer::kBits>(L, L.stageLimit);
        } else {
            return static_cast<int32_t>(L.stageLimit - L.stageWrite) + 1;
        }
    }
    static void Emit(DecodeLocals& L, const uint8_t* from, int32_t n) {
        if constexpr (Writer::kPacked) {
            PackRun<Writer::kBits>(L, from, n);
        } else {
            uint8_t* const to = L.stageWrite;
            std::memcpy(to, from, static_cast<std::size_t>(n));
            UndiffBytes<Writer::kBits>(L, to, n);
            L.stageWrite = to + n;
        }
    }
};

// The loop a scratch ring run hands back to when it cannot run.  For the
// predictor that is HotLoopInPlace without the cache, which is given up for
// the call (its places would be taken for the scratch ring's).
template <class Order, class Writer>
HotExit ScratchFallback(DecodeLocals& L, CodeReader<Order>& reader, int32_t& code) {
    if constexpr (Writer::kPacked) {
        return HotLoopGeneric<Order, Writer>(L, reader, code);
    } else {
        L.shortWords = nullptr;
        L.runEnd = nullptr;
        return HotLoopInPlace<Order, Writer, false>(L, reader, code);
    }
}

// The ring loop for the scratch ring (packed samples, and the bytes for
// the predictor of 8/24/32-bit pixels): each run decodes one sample per byte
// into a scratch ring above the stage, as far as the samples that take the
// packed stage past its limit, and then packs them in bulk (PackRun); the
// stage's bytes, bit offset and rowPos come out as the samples' one-by-one
// packing gives them.  A run goes on where the last one of the call ended
// when nothing came between (its last string is the previous one) and the
// ring has room; else it starts a new lap, the previous string laid out
// first, the last lap's samples still sources where the new one has not
// come.  Places are positions in this call's samples.
template <class Order, class Writer>
VORNLZW_NOINLINE HotExit HotLoopScratchRing(DecodeLocals& L, CodeReader<Order>& reader, int32_t& code) {
    const int32_t cur = L.curCode;
    if (L.shortWords == nullptr || static_cast<uint32_t>(cur) >= static_cast<uint32_t>(L.nextCode) ||
        L.stageWrite > L.stageLimit || L.stageLimit != L.stageBase + kStageLimit)  // (a ring's batch: not here)
        return ScratchFallback<Order, Writer>(L, reader, code);
    const int32_t curLen = L.table.Length(cur);
    if (curLen == 0 || !FitsStage(curLen)) return ScratchFallback<Order, Writer>(L, reader, code);
    uint8_t* const scratch = L.stageBase + kStageSize + kStageSlack;
    uint8_t* const scratchEnd = L.stageBase + kStageRegion;
    const int32_t m = ScratchEmit<Writer>::ToPass(L);
    static_assert(kStageSize + kStageSlack + kMaxStringLength + 64 + 8 * (kStageLimit + 1) + kMaxStringLength + 64 <=
                  kStageRegion);
    uint8_t* sw0;
    if (L.runEnd != nullptr && L.runCur == cur && L.runNext == L.nextCode &&
        scratchEnd - L.runEnd >= m + kMaxStringLength + 64) {
        sw0 = L.runEnd;  // the previous string lies just behind
    } else {
        // A new lap: the last one's samples become the previous lap.
        int32_t pos0 = 2 * kMaxStringLength;
        if (L.runEnd != nullptr) {
            L.prevLapBase = L.runBase;
            L.prevLapStart = static_cast<int32_t>(L.runBase - L.runPosBase);
            L.prevLapLength = static_cast<int32_t>(L.runEnd - L.runBase);
            pos0 = static_cast<int32_t>(L.runEnd - L.runPosBase) + 2 * kMaxStringLength;
            // Positions stay far below 2^31: past 2^30 the cache is given
            // up (the next call builds it afresh).
            if (pos0 > (int32_t{1} << 30)) {
                L.shortWords = nullptr;
                L.runEnd = nullptr;
                return ScratchFallback<Order, Writer>(L, reader, code);
            }
        }
        sw0 = scratch + kMaxStringLength + 64;
        WalkString(L.table, cur, curLen, sw0 - curLen);
        L.runBase = sw0 - curLen;
        L.runPosBase = sw0 - pos0;
    }
    L.curLoc = static_cast<int32_t>(sw0 - L.runPosBase) - curLen;
    RingTarget t{sw0, sw0 + m - 1, L.runBase, L.runPosBase, L.prevLapBase, L.prevLapStart, L.prevLapLength};
    const HotExit why = RingCore<Order>(L, reader, code, t);
    L.curLoc = -1;
    if (why == HotExit::kDeclined) {
        L.runEnd = nullptr;
        return ScratchFallback<Order, Writer>(L, reader, code);
    }
    const auto n = static_cast<int32_t>(t.sw - sw0);
    if (n > 0) ScratchEmit<Writer>::Emit(L, sw0, n);
    L.runEnd = t.sw;
    L.runCur = L.curCode;
    L.runNext = L.nextCode;
    return why;
}

}  // namespace vornlzw

#endif  // VORNLZW_CODEC_DECODE_RING_H
