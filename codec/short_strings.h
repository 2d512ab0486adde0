// short_strings.h - the decoder's short strings cache: for every table
// entry, its string and length in one word when it has at most 7 symbols,
// else where the string was last staged; with the marker that says which
// table state the cache matches, so that it outlives a call, and the
// history ring's and scratch ring's positions that the next call goes on
// from.  The code loops (decode_loop.h, decode_ring.h) read and write the
// words; this file sets the cache up for a call and closes it at a return.
#ifndef VORNLZW_CODEC_SHORT_STRINGS_H
#define VORNLZW_CODEC_SHORT_STRINGS_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "block.h"
#include "prefix_chain.h"
#include "table.h"

namespace vornlzw {

// The cache's region of the work area (kShortStringsBytes, table.h): the
// marker, then from kShortStringsOffset a word for every entry.
constexpr std::size_t kShortStringsOffset = 128;  // the words start two cache lines after the marker

// What the cache was last left matching.  A marker as constructed matches
// nothing: the first call builds the cache.
struct ShortStringsMarker {
    const int16_t* table = nullptr;  // prefixTable of the table the cache was made for
    int32_t clearCode = -1;          // its clearCode
    int32_t nextCode = -1;           // its nextCode when a call last left it; -1: matches nothing
    uint32_t generation = 0;         // tags where long strings were staged (see ShortStrings)
    // The history ring as the last call left it: stageWrite, the stream
    // position of stageBase in this lap, the previous lap's start and
    // length, and curCode with the position of its string.
    const uint8_t* stageWrite = nullptr;
    int32_t lapStart = 0, prevLapStart = 0, prevLapLength = 0;
    int32_t curCode = -1, curLoc = -1;
    // Which routine left the ring's state (DecodeLoop's ring kind), and for
    // packed samples the scratch ring: offsets from stageBase of the lap's
    // start, its end (-1: none) and of its position origin, the previous
    // lap's start, and curCode and nextCode as its last run left them.
    int32_t owner = 0;
    int32_t runBase = 0, runEnd = -1, runPosBase = 0, prevLapBase = 0, runCur = -1, runNext = -1;
};

// The decoder's short strings marker, found from its working copy (the
// working entry points run on it, so it always lies in the work area); the
// words and lengths follow it.
inline ShortStringsMarker* LzwShortStringsMarker(const VornLzwBlock& b) {
    return reinterpret_cast<ShortStringsMarker*>(reinterpret_cast<unsigned char*>(b.workCopy) -
                                                 kDecoderLayout.workCopy + kDecoderLayout.strings);
}

// A cache of the strings of up to 7 symbols that the table holds: their
// bytes and their length in one little-endian word, so that the code loop
// stages such a string with one load and one 8-byte store instead of a walk
// of its prefix chain; and, for longer strings staged before, where they
// lie (kInStage, tagged with a generation: a new one for every call, or,
// for the rings, for every break in their continuity, so that places that
// may no longer hold the string are never taken; a place is also checked
// against the part of the ring still unwritten over).  An entry is cached when it is
// defined or first walked; every addition writes its word (0 for "not
// cached"), so a redefined entry is never taken from the cache.  The table
// itself is kept exactly as without the cache.
//
// The cache lives in the decoder's work area (32 KiB) and outlives a call:
// every entry below nextCode is either not cached or cached right.  Each
// call of the byte-symbol routines checks the marker: the cache was left
// by a call that kept it up to date for the same table (work area and
// clearCode), and nextCode has not moved past where that call left it
// (a reset only moves it back, and entries at or above nextCode are
// rewritten before they are used).  Anything else, such as a call of a
// routine that does not keep the cache (packed samples, differencing of
// small pixels), a rebuilt alphabet or a nextCode set further by the
// caller, makes the call rebuild it: words cleared, roots entered.
// A cached string stays right as long as no entry of its prefix chain is
// redefined while it is in use.  That holds when every entry's prefix is an
// earlier entry (after a clear code entries are redefined in order, each
// before any later one can be used again), as in every table a stream
// builds from its clear code on.  Only a table reset under a running
// stream (a new input window set with InitInputData keeps the previous code
// as the next prefix) can add an entry whose prefix comes after it; then the
// cache is not used: not rebuilt while the table holds such an entry, and
// given up (the marker left matching nothing) when one is added.
template <class S>
inline bool TableIsOrdered(const S& L) {
    bool ordered = true;
    for (int32_t e = L.clearCode + 2; e < L.nextCode; ++e) ordered &= TableOf(L).prefix[e] < e;
    return ordered;
}

struct ShortStrings {
    // A word: the string's bytes, first in the low byte, and its length
    // (1..kMaxLength) in the top byte; 0: not cached.  Length kInStage: a
    // longer string staged before, of the generation in bits
    // 32..55; the low 32 bits hold where (DecodeLocals::stageStart).
    static constexpr int32_t kMaxLength = 7;
    static constexpr uint8_t kInStage = 255;
    static constexpr uint32_t kGenerationMask = 0xFFFFFF;
    static constexpr uint64_t kBytesMask = (uint64_t{1} << 56) - 1;
    static constexpr bool kUsable = std::endian::native == std::endian::little;
    static constexpr uint64_t Word(uint64_t bytes, int32_t n) { return bytes | uint64_t(n) << 56; }
    uint64_t words[kTableSize];
};
static_assert(kShortStringsOffset + sizeof(ShortStrings) == kShortStringsBytes);
static_assert(sizeof(ShortStringsMarker) <= kShortStringsOffset);

inline ShortStrings* ShortStringsOf(const VornLzwBlock& b) {
    return reinterpret_cast<ShortStrings*>(reinterpret_cast<unsigned char*>(LzwShortStringsMarker(b)) +
                                           kShortStringsOffset);
}

// Sets the cache up for a call (or leaves it unused) and marks it as
// matching nothing until the call stores the table state it leaves.
// With the history ring (kRing) the places stay valid from call to call
// while the ring goes on where the last call left it; a new generation
// starts when it does not (a restart with InitNoMalloc, Flush), and the
// positions start again from 0.  The packed routines' scratch ring goes on
// the same way (kKind: 1 the history ring, 2 + K packed K-bit samples, 0
// neither: every call a new generation).
template <int kKind, class Locals>
inline void OpenShortStrings(const VornLzwBlock& b, Locals& L) {
    constexpr bool kRing = kKind == 1;
    ShortStringsMarker& m = *LzwShortStringsMarker(b);
    bool usable = m.nextCode >= 0 && m.table == b.prefixTable && m.clearCode == b.clearCode &&
                  b.nextCode <= m.nextCode;
    const bool goesOn = kKind != 0 && usable && m.owner == kKind && m.stageWrite == b.stageWrite;
    if (usable && !goesOn && (++m.generation & ShortStrings::kGenerationMask) == 0) usable = false;  // places could repeat
    m.nextCode = -1;
    ShortStrings& cache = *ShortStringsOf(b);
    if (!usable) {
        if (!TableIsOrdered(L)) return;
        std::memset(cache.words, 0, sizeof cache.words);
        for (int32_t r = 0; r < L.clearCode && r < 256; ++r) {  // the roots
            cache.words[r] = ShortStrings::Word(static_cast<uint64_t>(r), 1);
        }
        m.table = b.prefixTable;
        m.clearCode = b.clearCode;
        m.generation = 1;
    }
    L.shortWords = cache.words;
    L.cacheGen = m.generation & ShortStrings::kGenerationMask;
    if constexpr (kRing) {
        if (goesOn) {
            L.stageStart = m.lapStart;
            L.prevLapStart = m.prevLapStart;
            L.prevLapLength = m.prevLapLength;
            if (m.curCode == b.curCode) L.curLoc = m.curLoc;
        } else {
            L.stageStart = 0;
            L.prevLapStart = 0;
            L.prevLapLength = 0;
        }
    } else if constexpr (kKind >= 2) {
        if (goesOn) {
            uint8_t* const base = b.stageBase;
            L.runBase = base + m.runBase;
            L.runPosBase = base + m.runPosBase;
            L.prevLapBase = base + m.prevLapBase;
            L.prevLapStart = m.prevLapStart;
            L.prevLapLength = m.prevLapLength;
            // The last run's end, when nothing came between.
            if (m.runEnd >= 0 && m.runCur == b.curCode && m.runNext == b.nextCode) {
                L.runEnd = base + m.runEnd;
                L.runCur = m.runCur;
                L.runNext = m.runNext;
            } else if (m.runEnd >= 0) {
                L.runEnd = base + m.runEnd;  // a new lap after it
                L.runCur = -1;
                L.runNext = -1;
            }
        }
    }
}

// At a return: the cache matches the table the call leaves, unless the call
// gave it up; the ring's state for the next call.
template <int kKind, class Locals>
inline void CloseShortStrings(const VornLzwBlock& b, const Locals& L) {
    constexpr bool kRing = kKind == 1;
    if (L.shortWords == nullptr) return;
    ShortStringsMarker& m = *LzwShortStringsMarker(b);
    m.nextCode = L.nextCode;
    m.stageWrite = nullptr;  // a routine without a ring may have written over it
    m.owner = kKind;
    if constexpr (kKind >= 2) {
        if (L.runEnd != nullptr) {
            const uint8_t* const base = b.stageBase;
            m.stageWrite = L.stageWrite;
            m.runBase = static_cast<int32_t>(L.runBase - base);
            m.runEnd = static_cast<int32_t>(L.runEnd - base);
            m.runPosBase = static_cast<int32_t>(L.runPosBase - base);
            m.prevLapBase = static_cast<int32_t>(L.prevLapBase - base);
            m.prevLapStart = L.prevLapStart;
            m.prevLapLength = L.prevLapLength;
            m.runCur = L.runCur;
            m.runNext = L.runNext;
        }
    }
    if constexpr (kRing) {
        m.stageWrite = L.stageWrite;
        m.lapStart = L.stageStart;
        m.prevLapStart = L.prevLapStart;
        m.prevLapLength = L.prevLapLength;
        m.curCode = L.curCode;
        m.curLoc = L.curLoc;
    }
}

}  // namespace vornlzw

#endif  // VORNLZW_CODEC_SHORT_STRINGS_H
