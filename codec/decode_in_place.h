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

// Where the in-place loop finds what it stages besides the table: the
// short strings words, and the places of long strings staged before.  In
// the history ring (kRing) those are in this lap, or in the previous one
// where this lap has not yet come (32 bytes clear of the copies' overrun);
// otherwise only the bytes staged by this run of the loop will do (with the
// predictor the rest have been undifferenced).
template <bool kRing>
struct InPlacePlaces {
    uint8_t* words;   // the cache's words (null without the cache)
    uint64_t genTag;  // kInStage with this call's generation
    uint8_t* base;    // stageBase, at position stageStart
    int32_t stageStart, rawFrom, prevStart, prevLength;

    uint64_t Word(int32_t c) const {
        uint64_t v;
        std::memcpy(&v, words + 8 * c, 8);
        return v;
    }
    void SetWord(int32_t c, uint64_t w) const { std::memcpy(words + 8 * c, &w, 8); }
    uint64_t Place(int32_t loc) const { return genTag | static_cast<uint32_t>(loc); }
    // Where the n bytes staged at position loc can be copied to `at` from,
    // or null.
    const uint8_t* Source(int32_t loc, int32_t n, const uint8_t* at) const {
        if (loc >= rawFrom) return base + (loc - stageStart);  // written before `at`: loc + n <= here
        if (kRing && loc >= prevStart && loc + n <= prevStart + prevLength) {
            const uint8_t* p = base + (loc - prevStart);
            if (p >= at + 32) return p;
        }
        return nullptr;
    }
    // The same for an entry's word, when it is a place of this generation.
    const uint8_t* SourceOf(uint64_t word, int32_t n, const uint8_t* at) const {
        if ((word & ~uint64_t{0xFFFFFFFF}) != genTag) return nullptr;
        return Source(static_cast<int32_t>(static_cast<uint32_t>(word)), n, at);
    }
    // A string of n bytes from an earlier place: in 32-byte pieces in the
    // ring (its slack takes the overrun; a source behind the destination is
    // at least n bytes behind, one ahead at least 32), exactly otherwise.
    static void Copy(uint8_t* to, const uint8_t* from, int32_t n) {
        if constexpr (kRing) {
            CopyPieces(to, from, n);
        } else {
            std::memcpy(to, from, static_cast<std::size_t>(n));
        }
    }
};

// The in-place loop's staging of code c's string (c below nextCode) at sw,
// given its cache word: its length, or -1 when it is too long for the
// stage, with its first eight bytes in `bytes`.  A short string is one
// 8-byte store (the bytes past it are staged over later); a long one is
// copied from where it was staged before, or walked and then cached at
// `here`.
template <bool kCache, bool kRing>
VORNLZW_ALWAYS_INLINE int32_t StageEntry(const TableView& t, const InPlacePlaces<kRing>& k, int32_t c,
                                         int32_t clear, int32_t here, uint8_t* sw, uint64_t& bytes) {
    const uint64_t word = kCache ? k.Word(c) : 0;
    const auto cached = static_cast<int32_t>(word >> 56);
    if (kCache && static_cast<uint32_t>(cached - 1) < ShortStrings::kMaxLength) {  // a root, or a short string
        bytes = word & ShortStrings::kBytesMask;
        std::memcpy(sw, &bytes, 8);
        return cached;
    }
    if (!kCache && c < clear) {  // a root
        bytes = static_cast<uint64_t>(c);
        *sw = static_cast<uint8_t>(c);
        return 1;
    }
    const int32_t n = t.Length(c);
    if (!FitsStage(n)) [[unlikely]] return -1;
    if (const uint8_t* from = kCache ? k.SourceOf(word, n, sw) : nullptr) {
        InPlacePlaces<kRing>::Copy(sw, from, n);
        bytes = *sw;
        return n;
    }
    bytes = WalkStringWord(t, c, n, sw);
    if constexpr (kCache) {  // cached from now on
        k.SetWord(c, n <= ShortStrings::kMaxLength ? ShortStrings::Word(bytes, n) : k.Place(here));
    }
    return n;
}

// The staging of the code the step defines (c == nextCode): the previous
// string (cur: curLen bytes, curBytes its first eight, staged at curLoc or
// -1) followed by its first byte.  Its length, or -1 when too long.
template <bool kCache, bool kRing>
VORNLZW_ALWAYS_INLINE int32_t StageExtension(const TableView& t, const InPlacePlaces<kRing>& k, int32_t cur,
                                             int32_t curLen, uint64_t curBytes, int32_t curLoc, uint8_t first,
                                             uint8_t* sw, uint64_t& bytes) {
    const int32_t n = curLen;
    if (!FitsStage(n + 1)) [[unlikely]] return -1;
    if (kCache && n < 8) {
        bytes = curBytes | ((curBytes & 0xFF) << (8 * n));
        std::memcpy(sw, &bytes, 8);
    } else if (const uint8_t* from = kCache && curLoc >= 0 ? k.Source(curLoc, n, sw) : nullptr) {
        InPlacePlaces<kRing>::Copy(sw, from, n);
        sw[n] = first;
        bytes = *sw;
    } else {
        // first lies above cur's string (a string of no bytes, which only a
        // reset under a running stream leaves, still takes one byte: its
        // root over first).
        sw[n] = first;
        bytes = WalkStringWord(t, cur & kCodeMask, n, sw);
        const int32_t firstAt = n > 0 ? n : 1;
        if (firstAt < 8) bytes |= uint64_t{first} << (8 * firstAt);
    }
    return n + 1;
}

// The in-place loop: fresh codes one after another while the window holds
// them whole, each string staged by the loop itself at stageWrite and
// entered into the table, until a code needs the skeleton (a control code,
// a bad code, a full table), the stage passes its limit, or the window
// runs short.  Its state lives in registers, the three table arrays are
// reached from one base address (DecoderTableAt); `code` is the last code
// read.  With the short strings cache (kCache) a string of up to 7 bytes is
// one word load and one 8-byte store, a long one staged before is copied
// from there, any other is walked and then cached; without it every string
// is walked.
template <class Order, class Writer, bool kCache>
VORNLZW_ALWAYS_INLINE HotExit HotLoopInPlace(DecodeLocals& L, CodeReader<Order>& reader, int32_t& code) {
    // Byte symbols have 256 roots, or fewer for GIF code sizes 3, 5, 6 and 7
    // (more is a misconfigured block).
    const int32_t clear = L.clearCode;
    if (!InDecoderLayout(L.table) || static_cast<uint32_t>(clear) > 256) [[unlikely]]
        return HotLoopGeneric<Order, Writer>(L, reader, code);
    const TableView t = DecoderTableAt(TableArea(L.table));
    constexpr bool kRing = Writer::kHistoryRing;
    constexpr int32_t kShortMax = ShortStrings::kMaxLength;
    uint8_t* sw = L.stageWrite;
    const int32_t stageStart = L.stageStart;
    const InPlacePlaces<kRing> k{reinterpret_cast<uint8_t*>(L.shortWords),
                                 ShortStrings::Word(uint64_t{L.cacheGen} << 32, ShortStrings::kInStage),
                                 L.stageBase,
                                 stageStart,
                                 kRing ? stageStart : stageStart + static_cast<int32_t>(sw - L.stageBase),
                                 L.prevLapStart,
                                 L.prevLapLength};

    CodeReader<Order> rd = reader;
    const int32_t adjust = L.widthAdjust;
    uint8_t* const limit = L.stageLimit;
    int32_t next = L.nextCode;
    int32_t width = L.codeWidth;
    int32_t threshold = L.widthThreshold;
    int32_t growAt = GrowEntry(threshold, adjust);
    // The next entry that needs a look: where the width grows, else 4096.
    int32_t special = growAt >= next ? growAt : kTableSize;
    int32_t cur = L.curCode;
    // The length of cur's string (what the table holds for it, and what was
    // staged for it), its bytes when it has at most 8, and where it lies.
    int32_t curLen = t.Length(cur & kCodeMask);
    uint64_t curBytes = kCache && curLen <= 8 ? StringWord(t, cur & kCodeMask, curLen) : 0;
    int32_t curLoc = kCache && kRing ? L.curLoc : -1;
    uint8_t first = L.firstByte;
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
        const int32_t here = stageStart + static_cast<int32_t>(sw - k.base);
        if (c < next) [[likely]] {
            total = StageEntry<kCache>(t, k, c, clear, here, sw, bytes);
        } else if (c == next) {  // the code this step defines: cur's string and its first symbol
            total = StageExtension<kCache>(t, k, cur, curLen, curBytes, curLoc, first, sw, bytes);
        } else {
            total = -1;
        }
        if (total < 0) [[unlikely]] {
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
                k.SetWord(next, ShortStrings::Word(curBytes | (uint64_t{root} << (8 * curLen)), curLen + 1));
            } else if (curLoc >= 0 && curLoc + curLen == here) {  // cur's string, then this code's
                k.SetWord(next, k.Place(curLoc));
            } else {
                k.SetWord(next, 0);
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
    L.EndRun(next, width, threshold, cur);
    L.firstByte = first;
    return why;
}

}  // namespace vornlzw

#endif  // VORNLZW_CODEC_DECODE_IN_PLACE_H
