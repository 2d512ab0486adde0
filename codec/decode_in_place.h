// decode_in_place.h - the decoder's code-by-code paths: OneCode, the exact
// step for a single ordinary code, which the skeleton (decode_loop.h) uses
// for a code cut by the input window; HotLoopGeneric, OneCode in a loop
// for the writers that pack samples or difference packed pixels; and
// HotLoopInPlace, the fast loop for writers of one byte per symbol
// (kInPlace) that the ring loops (decode_ring.h) hand a run to when they
// cannot take it.
//
// Every loop here reads fresh codes while the input window holds them
// whole and stops at the first code it leaves to the skeleton (HotExit),
// with the state exactly as the code-by-code step would leave it.
#ifndef VORNLZW_CODEC_DECODE_IN_PLACE_H
#define VORNLZW_CODEC_DECODE_IN_PLACE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "code_reader.h"
#include "compiler.h"
#include "decode_locals.h"
#include "prefix_chain.h"
#include "sample_writers.h"
#include "short_strings.h"
#include "table.h"

namespace vornlzw {

// Processes one ordinary code (below or equal to nextCode, not a control
// code) or reports why it cannot: emits its string, adds the table entry.
// kStage afterwards (the caller runs the stage check).
template <class Writer>
inline HotExit OneCode(DecodeLocals& L, int32_t code) {
    // Where the string goes: known in the history ring.
    const int32_t at =
        Writer::kHistoryRing ? L.stageStart + static_cast<int32_t>(L.stageWrite - L.stageBase) : -1;
    if (static_cast<uint32_t>(code - L.clearCode) < 2) return HotExit::kControl;
    if (code < L.nextCode) {
        if (!FitsStage(L.table.Length(code))) [[unlikely]] return HotExit::kBad;
        Writer::String(L, code);
    } else if (code == L.nextCode) {  // the code this step defines
        const int32_t prev = L.curCode & kCodeMask;
        if (!FitsStage(L.table.Length(prev) + 1)) [[unlikely]] return HotExit::kBad;
        const uint8_t first = L.firstByte;
        Writer::String(L, prev);
        Writer::Symbol(L, first);
    } else {
        return HotExit::kBad;
    }
    if (!L.AddString(L.curCode, L.firstByte)) [[unlikely]] return HotExit::kFull;
    L.curCode = code;
    L.curLoc = at;
    return HotExit::kStage;
}

// OneCode for every code the window holds whole, through the writers
// themselves, until one is left to the skeleton or the stage passes its
// limit.
template <class Order, class Writer>
inline HotExit HotLoopGeneric(DecodeLocals& L, CodeReader<Order>& reader, int32_t& code) {
    CodeReader<Order> rd = reader;
    HotExit why;
    int32_t c = 0;
    for (;;) {
        if (!rd.Get(L.codeWidth, c)) [[unlikely]] {
            why = HotExit::kSlowRead;
            break;
        }
        why = OneCode<Writer>(L, c);
        if (why != HotExit::kStage || L.stageWrite > L.stageLimit) break;
    }
    code = c;
    reader = rd;
    return why;
}

// The in-place loop: fresh codes one after another while the window holds
// them whole, each string staged by the loop itself at stageWrite and
// entered into the table, until a code needs the skeleton (a control code,
// a bad code, a full table), the stage passes its limit, or the window
// runs short.  Its state lives in registers, the three table arrays are
// reached from one base address (DecoderTableAt); `code` is the last code
// read.  With the short strings cache (kCache) a string of up to 7 bytes is
// one word load and one 8-byte store, a long one staged before in this
// run (or in the history ring) is copied from there, any other is walked
// and then cached; without it every string is walked.
template <class Order, class Writer, bool kCache>
VORNLZW_ALWAYS_INLINE HotExit HotLoopInPlace(DecodeLocals& L, CodeReader<Order>& reader, int32_t& code) {
    // Byte symbols have 256 roots, or fewer for GIF code sizes 3, 5, 6 and 7
    // (more is a misconfigured block).
    const int32_t clear = L.clearCode;
    if (!InDecoderLayout(L.table) || static_cast<uint32_t>(clear) > 256) [[unlikely]]
        return HotLoopGeneric<Order, Writer>(L, reader, code);
    uint8_t* const area = TableArea(L.table);
    const TableView t = DecoderTableAt(area);
    uint8_t* const cacheBase = reinterpret_cast<uint8_t*>(L.shortWords);
    constexpr int32_t kShortMax = ShortStrings::kMaxLength;
    auto cachedWord = [cacheBase](int32_t c) -> uint64_t {
        uint64_t v;
        std::memcpy(&v, cacheBase + 8 * c, 8);
        return v;
    };
    auto cache = [cacheBase](int32_t c, uint64_t word) { std::memcpy(cacheBase + 8 * c, &word, 8); };
    // A place of this call, with the call's generation (kInStage entries).
    const uint64_t genTag = ShortStrings::Word(uint64_t{L.cacheGen} << 32, ShortStrings::kInStage);
    auto placeWord = [genTag](int32_t loc) -> uint64_t { return genTag | static_cast<uint32_t>(loc); };

    CodeReader<Order> rd = reader;
    const int32_t adjust = L.widthAdjust;
    uint8_t* const limit = L.stageLimit;
    uint8_t* sw = L.stageWrite;
    int32_t next = L.nextCode;
    int32_t width = L.codeWidth;
    int32_t threshold = L.widthThreshold;
    int32_t growAt = GrowEntry(threshold, adjust);
    // The next entry that needs a look: where the width grows, else 4096.
    int32_t special = growAt >= next ? growAt : kTableSize;
    int32_t cur = L.curCode;
    // The length of cur's string (what the table holds for it, and what was
    // staged for it), and its bytes when it has at most 8.
    int32_t curLen = t.Length(cur & kCodeMask);
    uint64_t curBytes = kCache && curLen <= 8 ? StringWord(t, cur & kCodeMask, curLen) : 0;
    uint8_t first = L.firstByte;
    // Long strings staged before are copied from where they are.  In the
    // history ring: in this lap, or in the previous one where this lap has
    // not yet come (32 bytes clear of the copies' overrun).  With the
    // predictor only the bytes staged by this run of the loop will do (the
    // rest have been undifferenced).
    constexpr bool kRing = Writer::kHistoryRing;
    uint8_t* const base = L.stageBase;
    const int32_t stageStart = L.stageStart;
    const int32_t rawFrom = kRing ? stageStart : stageStart + static_cast<int32_t>(sw - base);
    const int32_t prevStart = L.prevLapStart, prevLength = L.prevLapLength;
    auto source = [base, stageStart, rawFrom, prevStart, prevLength](int32_t loc, int32_t n,
                                                                    const uint8_t* at) -> const uint8_t* {
        if (loc >= rawFrom) return base + (loc - stageStart);  // written before `at`: loc + n <= here
        if (kRing && loc >= prevStart && loc + n <= prevStart + prevLength) {
            const uint8_t* p = base + (loc - prevStart);
            if (p >= at + 32) return p;
        }
        return nullptr;
    };
    // A string of n bytes from an earlier place: in 32-byte pieces in the
    // ring (its slack takes the overrun; a source behind the destination is
    // at least n bytes behind, one ahead at least 32), exactly otherwise.
    auto copyFrom = [](uint8_t* to, const uint8_t* from, int32_t n) {
        if constexpr (kRing) {
            VORNLZW_PLAIN_LOOP
            for (int32_t i = 0; i < n; i += 32) Copy32(to + i, from + i);
        } else {
            std::memcpy(to, from, static_cast<std::size_t>(n));
        }
    };
    int32_t curLoc = kCache && kRing ? L.curLoc : -1;
    // The predictor runs over the bytes staged by the loop once it stops:
    // nothing reads staged bytes before that, and the predictor sees the
    // same bytes in the same order as string by string.
    uint8_t* const undiffFrom = sw;
    bool unordered = false;
    HotExit why;
    int32_t c = 0;

    for (;;) {
        if (!rd.Get(width, c)) [[unlikely]] {
            why = HotExit::kSlowRead;
            break;
        }
        if (static_cast<uint32_t>(c - clear) < 2) [[unlikely]] {
            why = HotExit::kControl;
            break;
        }
        uint64_t bytes;
        int32_t total;  // bytes staged for this code: the length of its string
        const int32_t here = stageStart + static_cast<int32_t>(sw - base);
        if (c < next) [[likely]] {
            const uint64_t word = kCache ? cachedWord(c) : 0;
            const auto cached = static_cast<int32_t>(word >> 56);
            if (kCache && static_cast<uint32_t>(cached - 1) < kShortMax) {  // a root, or a short string
                bytes = word & ShortStrings::kBytesMask;
                total = cached;
                std::memcpy(sw, &bytes, 8);  // the bytes past the string are staged over later
            } else if (!kCache && c < clear) {  // a root
                bytes = static_cast<uint64_t>(c);
                total = 1;
                *sw = static_cast<uint8_t>(c);
            } else {
                total = t.Length(c);
                if (!FitsStage(total)) [[unlikely]] {
                    why = HotExit::kBad;
                    break;
                }
                const uint8_t* from = kCache && (word & ~uint64_t{0xFFFFFFFF}) == genTag
                                          ? source(static_cast<int32_t>(static_cast<uint32_t>(word)), total, sw)
                                          : nullptr;
                if (from != nullptr) {  // a long string staged before: copied from where it is
                    copyFrom(sw, from, total);
                    bytes = *sw;
                } else {
                    bytes = WalkStringWord(t, c, total, sw);
                    if constexpr (kCache) {  // cached from now on
                        cache(c, total <= kShortMax ? ShortStrings::Word(bytes, total) : placeWord(here));
                    }
                }
            }
        } else if (c == next) {  // the code this step defines: cur's string and its first symbol
            const int32_t n = curLen;
            total = n + 1;
            if (!FitsStage(total)) [[unlikely]] {
                why = HotExit::kBad;
                break;
            }
            if (kCache && n < 8) {
                bytes = curBytes | ((curBytes & 0xFF) << (8 * n));
                std::memcpy(sw, &bytes, 8);
            } else if (const uint8_t* from = kCache && curLoc >= 0 ? source(curLoc, n, sw) : nullptr) {  // cur's string
                copyFrom(sw, from, n);
                sw[n] = first;
                bytes = *sw;
            } else {
                // first lies above cur's string (a string of no bytes, which
                // only a reset under a running stream leaves, still takes
                // one byte: its root over first).
                sw[n] = first;
                bytes = WalkStringWord(t, cur & kCodeMask, n, sw);
                const int32_t firstAt = n > 0 ? n : 1;
                if (firstAt < 8) bytes |= uint64_t{first} << (8 * firstAt);
            }
        } else {
            why = HotExit::kBad;
            break;
        }
        const auto root = static_cast<uint8_t>(bytes);
        sw += total;
        first = root;
        if (next >= special) [[unlikely]] {  // the table is full, or the width grows here
            if (next == kTableSize) {
                why = HotExit::kFull;
                break;
            }
            ++width;
            threshold <<= 1;
            growAt = GrowEntry(threshold, adjust);
            special = growAt > next ? growAt : kTableSize;
        }
        if (kCache && cur >= next) [[unlikely]] {  // an entry out of order: the cache stops (TableIsOrdered)
            unordered = true;
        }
        t.Define(next, cur, root, curLen + 1);
        if constexpr (kCache) {
            if (curLen < kShortMax) {
                cache(next, ShortStrings::Word(curBytes | (uint64_t{root} << (8 * curLen)), curLen + 1));
            } else if (curLoc >= 0 && curLoc + curLen == here) {  // cur's string, then this code's
                cache(next, placeWord(curLoc));
            } else {
                cache(next, 0);
            }
        }
        ++next;
        cur = c;
        curLen = total;
        curBytes = bytes;
        curLoc = here;
        if (sw > limit || (kCache && unordered)) [[unlikely]] {
            why = HotExit::kStage;
            break;
        }
    }
    if constexpr (Writer::kUndiffAfterLoop) {
        if (sw > undiffFrom) UndiffBytes<Writer::kBits>(L, undiffFrom, static_cast<int32_t>(sw - undiffFrom));
    }
    if (kCache && unordered) L.shortWords = nullptr;
    L.curLoc = kRing ? curLoc : -1;
    code = c;
    reader = rd;
    L.stageWrite = sw;
    L.nextCode = next;
    L.codeWidth = width;
    L.widthThreshold = threshold;
    L.curCode = cur;
    L.firstByte = first;
    return why;
}

}  // namespace vornlzw

#endif  // VORNLZW_CODEC_DECODE_IN_PLACE_H
