// decode_loop.h - the decoding state machine: one skeleton, DecodeLoop,
// from which the six routines DecodeLoopDiff, DecodeLoopTiff, DecodeLoop8,
// DecodeLoop4, DecodeLoop2 and DecodeLoop1 are made.  They differ only in the
// code reader (bit order), in how a string or one symbol is staged (in place,
// packed samples, or through the predictor) and in whether staged bytes are
// drained when the input runs out (TIFF only); each is its own routine, so
// nothing is chosen per code or per symbol.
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
// How a call runs: the block's fields are loaded into locals (DecodeLocals,
// a CodeReader with a 64-bit bit buffer) and stored back before every
// return, so that every field holds at each return exactly what a
// field-by-field decoder would leave.  The skeleton's steps are written
// once, with gotos between them; ordinary codes run in HotLoop, which keeps
// its state in registers and leaves control codes, bad codes, a full table,
// the stage limit and the end of the window to the skeleton.  The short
// strings cache (ShortStrings, in the work area, kept across calls) holds
// each entry's string when it has at most 7 bytes, else where it was last
// staged.  For byte symbols without the predictor (TIFF, GIF with one
// sample per byte) HotLoopRing runs: codes read without tests while the
// window holds a budget of them, runs that end where the width grows, a
// short string in one word load and one 8-byte store, long strings copied
// in 32-byte pieces from the ring (or walked once, as far as a prefix still
// in the ring), the self-referencing code from the previous string just
// behind.  Packed GIF samples go through the same loop one sample per byte
// into a scratch ring above the stage and are packed in bulk
// (HotLoopScratchRing); so do the bytes for the predictor of 8/24/32-bit
// pixels, copied to the stage and undifferenced there.  HotLoopInPlace
// (strings in place, differencing undone when it stops) takes what these
// cannot, 1/2/4-bit pixels take HotLoopGeneric, code by code.
//
// Safety beyond the stream format: a call that begins in state 2 with more
// than 4096 bytes staged (possible only after a full table was reported and
// the caller called on) first copies them out, so the staging buffer never
// overflows; a code whose string would be longer than the staging buffer
// takes (possible only when the table was reset under a running stream) is
// a bad code; and prefix chains are walked by length with every code masked
// to the table, so no table contents can lead outside it or loop.
#ifndef VORNLZW_CODEC_DECODE_LOOP_H
#define VORNLZW_CODEC_DECODE_LOOP_H

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "block.h"
#include "code_reader.h"
#include "compiler.h"
#include "predictor.h"
#include "sample_writers.h"
#include "table.h"

namespace vornlzw {

// ---------------------------------------------------------------- locals

// What a decoding call keeps in locals (registers) instead of the block:
// loaded at the start of the call and stored back before every return, and
// around the rare reads that need the block's byte-by-byte reader.  The
// member names are the block's, so the sample writers and the predictor
// work on it as they do on a block.
struct DecodeLocals {
    const int16_t* prefixTable;
    const uint8_t* suffixTable;
    const uint16_t* lengthTable;
    int16_t* prefixOut;   // the same arrays, for additions
    uint8_t* suffixOut;
    uint16_t* lengthOut;
    uint8_t* stageBase;
    uint8_t* stageRead;
    uint8_t* stageWrite;
    uint8_t* stageLimit;
    uint8_t* outCur;
    int32_t outAvail;
    int32_t nextCode, codeWidth, widthThreshold, widthAdjust, initialWidth;
    int32_t clearCode, endCode, curCode;
    int32_t samplesPerPixel;  // GIF packed samples: the bit offset
    uint16_t rowPos, rowWidth;
    uint8_t firstByte;
    // The short strings cache's words (ShortStrings) while the call keeps it
    // up to date, or null; the call's generation tags its long strings' places.
    uint64_t* shortWords = nullptr;
    uint32_t cacheGen = 0;
    // Where staged strings lie, as positions in the staged output: the
    // position of stageBase is stageStart.  For the history ring (StageBytes)
    // positions run on across calls and laps (ShortStringsMarker) and the
    // previous lap's bytes, from prevLapStart on, lie from stageBase on up
    // to where this lap has overwritten them; for the other writers they
    // count this call's output from stageRead at its start.
    int32_t stageStart = 0;
    int32_t prevLapStart = 0, prevLapLength = 0;
    const uint8_t* prevLapBase = nullptr;  // packed samples: where the previous lap's samples lie
    int32_t curLoc = -1;  // where curCode's string lies, or -1
    // Packed samples: the scratch ring's lap (from runBase to runEnd, where
    // the last run ended, or null; positions p - runPosBase) and curCode
    // and nextCode as that run left them.
    uint8_t* runEnd = nullptr;
    uint8_t* runBase = nullptr;
    const uint8_t* runPosBase = nullptr;
    int32_t runCur = -1, runNext = -1;

    void Load(const VornLzwBlock& b) {
        prefixTable = prefixOut = b.prefixTable;
        suffixTable = suffixOut = b.suffixTable;
        lengthTable = lengthOut = b.lengthTable;
        stageBase = b.stageBase;
        stageRead = b.stageRead;
        stageWrite = b.stageWrite;
        stageLimit = b.stageLimit;
        outCur = b.outCur;
        outAvail = b.outAvail;
        stageStart = -static_cast<int32_t>(b.stageRead - b.stageBase);
        nextCode = b.nextCode;
        codeWidth = b.codeWidth;
        widthThreshold = b.widthThreshold;
        widthAdjust = b.widthAdjust;
        initialWidth = b.initialWidth;
        clearCode = b.clearCode;
        endCode = b.endCode;
        curCode = b.curCode;
        samplesPerPixel = b.samplesPerPixel;
        rowPos = b.rowPos;
        rowWidth = b.rowWidth;
        firstByte = b.firstByte;
    }
    void Store(VornLzwBlock& b) const {
        b.stageRead = stageRead;
        b.stageWrite = stageWrite;
        b.stageLimit = stageLimit;
        b.outCur = outCur;
        b.outAvail = static_cast<uint16_t>(outAvail);
        b.nextCode = nextCode;
        b.codeWidth = codeWidth;
        b.widthThreshold = widthThreshold;
        b.curCode = curCode;
        b.samplesPerPixel = samplesPerPixel;
        b.rowPos = rowPos;
        b.firstByte = firstByte;
    }

    // The table after a clear code.
    void ResetTable() {
        nextCode = clearCode + 2;
        codeWidth = initialWidth;
        widthThreshold = int32_t{1} << initialWidth;
    }
    // Entry nextCode as string p followed by s, with the width growth;
    // false when the table is full.
    bool AddString(int32_t p, uint8_t s) {
        if (nextCode == kTableSize) return false;
        const int32_t i = nextCode++;
        if (shortWords != nullptr) {
            shortWords[i] = 0;  // not cached
            if (p >= i) shortWords = nullptr;  // see TableIsOrdered
        }
        suffixOut[i] = s;
        prefixOut[i] = static_cast<int16_t>(p);
        lengthOut[i] = static_cast<uint16_t>(lengthTable[p & kCodeMask] + 1);
        if (WidthGrowsAt(i, widthAdjust, widthThreshold)) [[unlikely]] {
            ++codeWidth;
            widthThreshold <<= 1;
        }
        return true;
    }
};

// The string of code c (n symbols) written at `out` last symbol first by one
// backward walk of the prefix chain; returns the first symbol.
inline uint8_t WalkString(const DecodeLocals& L, int32_t c, int32_t n, uint8_t* out) {
    const int16_t* prefix = L.prefixTable;
    const uint8_t* suffix = L.suffixTable;
    for (int32_t i = n - 1; i > 0; --i) {
        out[i] = suffix[c];
        c = prefix[c] & kCodeMask;
    }
    out[0] = static_cast<uint8_t>(c);
    return static_cast<uint8_t>(c);
}

// ---------------------------------------------------------------- writers

// TIFF and GIF with 8-bit samples: one byte per symbol, each string written
// in place at stageWrite.
struct StageBytes {
    static constexpr bool kPacked = false;
    static void String(DecodeLocals& L, int32_t c) {
        const int32_t n = L.lengthTable[c];
        L.firstByte = WalkString(L, c, n, L.stageWrite);
        if (n > 0) L.stageWrite += n;
    }
    static void Symbol(DecodeLocals& L, uint32_t s) { *L.stageWrite++ = static_cast<uint8_t>(s); }
};

// GIF with 4-, 2- or 1-bit samples.
template <int K>
struct StagePacked {
    static constexpr bool kPacked = true;
    static constexpr int kBits = K;
    static void String(DecodeLocals& L, int32_t c) { PackString<K>(L, c); }
    static void Symbol(DecodeLocals& L, uint32_t s) { PackSample<K>(L, s); }
};

// TIFF with differencing, for pixels of `Bits` bits.  A string is written in
// place and then undifferenced where it lies, front to back: the same bytes
// as passing its symbols through DiffSample one by one.
template <int Bits>
struct StageUndiff {
    static constexpr bool kPacked = false;
    static constexpr int kBits = Bits;
    static void String(DecodeLocals& L, int32_t c) {
        const int32_t n = L.lengthTable[c];
        uint8_t* const p = L.stageWrite;
        L.firstByte = WalkString(L, c, n, p);
        if (n <= 0) return;
        if constexpr (Bits == 8 || Bits == 24 || Bits == 32) {
            UndiffBytes(L, p, n);
        } else if constexpr (Bits == 1 || Bits == 2 || Bits == 4) {
            for (int32_t i = 0; i < n; ++i) DiffSampleT<Bits>(L, p[i]);  // stageWrite == p + i
        }
        L.stageWrite = p + n;
    }
    static void Symbol(DecodeLocals& L, uint32_t s) { DiffSampleT<Bits>(L, s); }

    // Bytes of 8-bit samples in lanes of Bits / 8, in runs up to each row
    // end.  rowPos is 16 bits wide: rows of 65536 bytes or more restart at
    // its wrap, and the byte that wraps it is taken on its own.
    static void UndiffBytes(DecodeLocals& L, uint8_t* p, int32_t n) {
        constexpr int32_t kLanes = Bits / 8;
        uint8_t* const mem = L.stageBase + kStageSize;
        const int32_t rowLen = kLanes * int32_t{L.rowWidth};
        const int32_t limit = rowLen < 65535 ? rowLen : 65535;
        int32_t pos = L.rowPos;
        while (n > 0) {
            if (pos == 0) {
                for (int32_t i = 0; i < kLanes; ++i) mem[i] = 0;
            }
            const int32_t run0 = pos >= limit ? 1 : limit - pos;
            const int32_t run = run0 < n ? run0 : n;
            if constexpr (kLanes == 1) {
                uint8_t acc = mem[0];
                for (int32_t i = 0; i < run; ++i) {
                    acc = static_cast<uint8_t>(acc + p[i]);
                    p[i] = acc;
                }
                mem[0] = acc;
            } else {
                // The first pixel of the run against the remembered one,
                // every later byte against the same lane one pixel back;
                // then the last pixel is remembered, lane by lane.
                const int32_t lane0 = static_cast<uint16_t>(pos + 1) % kLanes;
                const int32_t head = run < kLanes ? run : kLanes;
                for (int32_t i = 0, lane = lane0; i < head; ++i) {
                    p[i] = static_cast<uint8_t>(p[i] + mem[lane]);
                    if (++lane == kLanes) lane = 0;
                }
                for (int32_t i = kLanes; i < run; ++i) p[i] = static_cast<uint8_t>(p[i] + p[i - kLanes]);
                for (int32_t i = run - head, lane = (lane0 + run - head) % kLanes; i < run; ++i) {
                    mem[lane] = p[i];
                    if (++lane == kLanes) lane = 0;
                }
            }
            p += run;
            n -= run;
            pos += run;
            if (pos == 65536) pos = 0;
            if (pos >= rowLen) pos = 0;
        }
        L.rowPos = static_cast<uint16_t>(pos);
    }
};

// ---------------------------------------------------------------- short strings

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
    for (int32_t e = L.clearCode + 2; e < L.nextCode; ++e) ordered &= L.prefixTable[e] < e;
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
template <int kKind>
inline void OpenShortStrings(const VornLzwBlock& b, DecodeLocals& L) {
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
template <int kKind>
inline void CloseShortStrings(const VornLzwBlock& b, const DecodeLocals& L) {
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

// ---------------------------------------------------------------- copy-out
// Delivers as many staged bytes as the output window has room for.  When
// all of them go out, the next batch starts: with the history ring (kRing)
// where this one ended, or at stageBase once the ring is past kHistoryWrap;
// otherwise at stageBase, where the byte at stageWrite (a packed variant's
// partly filled byte) is carried.  stageLimit follows the batch's start.
// Works on the block (Flush) and on a call's locals, which also keep count
// of where the staged bytes lie (stageStart, the previous lap).
template <bool kRing, class S>
VORNLZW_ALWAYS_INLINE void CopyStagedOut(S& s) {
    const int32_t staged = static_cast<int32_t>(s.stageWrite - s.stageRead);
    const int32_t n = s.outAvail < staged ? s.outAvail : staged;
    std::memcpy(s.outCur, s.stageRead, static_cast<std::size_t>(n));
    s.outCur += n;
    if (n == staged) {
        const auto lap = static_cast<int32_t>(s.stageWrite - s.stageBase);
        if (kRing && lap < static_cast<int32_t>(kHistoryWrap)) {
            s.stageRead = s.stageWrite;
        } else {
            if constexpr (!kRing) *s.stageBase = *s.stageWrite;
            if constexpr (requires { s.stageStart; }) {
                if constexpr (kRing) {
                    s.prevLapStart = s.stageStart;
                    s.prevLapLength = lap;
                    // Positions stay far below 2^31: past 2^30 the cache is
                    // given up (the next call builds it afresh from 0).
                    if (s.stageStart > (int32_t{1} << 30)) s.shortWords = nullptr;
                }
                s.stageStart += lap;
            }
            s.stageRead = s.stageBase;
            s.stageWrite = s.stageBase;
        }
        s.stageLimit = s.stageWrite + kStageLimit;
    } else {
        s.stageRead += n;
    }
    s.outAvail = static_cast<decltype(s.outAvail)>(s.outAvail - n);
}

// ---------------------------------------------------------------- skeleton

// 32 bytes from `from` to `to`, all read before any is written: the string
// copies' pieces, whose source may lie fewer than 32 bytes behind (the
// bytes of the piece past the string are then not the string's, and are
// staged over later).
VORNLZW_ALWAYS_INLINE void Copy32(uint8_t* to, const uint8_t* from) {
    uint8_t piece[32];
    std::memcpy(piece, from, 32);
    std::memcpy(to, piece, 32);
}

// The longest string the staging buffer can take: strings are staged only
// while at most kStageLimit bytes are staged, into kStageSize bytes.  Valid
// streams define strings of at most 4095 - clearCode symbols; longer ones
// arise only from a table reset under a running stream (the previous code
// is kept), and those beyond this length are bad codes.
constexpr int32_t kMaxStringLength = static_cast<int32_t>(kStageSize - kStageLimit);

// Why the code loop stopped: a code it leaves to the skeleton.
// kTake: the code was read but is left to OneCode (a string of no bytes,
// which only a table reset under a running stream can leave).
// kDeclined: the ring loop took nothing; the run goes to another loop.
enum class HotExit { kStage, kBad, kFull, kControl, kSlowRead, kTake, kDeclined };

// The entry at which the width grows (the rule of WidthGrowsAt), or -1
// when it no longer grows.
inline int32_t GrowEntry(int32_t threshold, int32_t widthAdjust) {
    return threshold < kTableSize - 1 ? threshold - widthAdjust : -1;
}

// Processes one ordinary code (below or equal to nextCode, not a control
// code) or reports why it cannot: emits its string, adds the table entry.
// kStage afterwards (the caller runs the stage check).
template <class Writer>
inline HotExit OneCode(DecodeLocals& L, int32_t code) {
    // Where the string goes: known in the history ring.
    const int32_t at = std::is_same_v<Writer, StageBytes> ? L.stageStart + static_cast<int32_t>(L.stageWrite - L.stageBase) : -1;
    if (static_cast<uint32_t>(code - L.clearCode) < 2) return HotExit::kControl;
    if (code < L.nextCode) {
        if (L.lengthTable[code] > kMaxStringLength) [[unlikely]] return HotExit::kBad;
        Writer::String(L, code);
    } else if (code == L.nextCode) {  // the code this step defines
        const int32_t prev = L.curCode & kCodeMask;
        if (L.lengthTable[prev] + 1 > kMaxStringLength) [[unlikely]] return HotExit::kBad;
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

// The scratch ring's owner tag (ShortStringsMarker::owner): its sample or pixel size.
template <class Writer>
constexpr int RingBits() {
    if constexpr (requires { Writer::kBits; }) return Writer::kBits;
    return 0;
}

// Writers whose strings the hot loop writes itself, one byte per symbol in
// place (then, for the predictor, undifferenced where they lie).
template <class Writer>
constexpr bool kWritesInPlace = std::is_same_v<Writer, StageBytes> || std::is_same_v<Writer, StageUndiff<8>> ||
                                std::is_same_v<Writer, StageUndiff<24>> ||
                                std::is_same_v<Writer, StageUndiff<32>> || std::is_same_v<Writer, StageUndiff<3>>;

template <class Order, class Writer>
inline HotExit HotLoopGeneric(DecodeLocals& L, CodeReader<Order>& reader, int32_t& code);
template <class Order, class Writer, bool kCache>
inline HotExit HotLoopInPlace(DecodeLocals& L, CodeReader<Order>& reader, int32_t& code);

template <class Order>
inline HotExit HotLoopRing(DecodeLocals& L, CodeReader<Order>& reader, int32_t& code);
template <class Order, class Writer>
inline HotExit HotLoopScratchRing(DecodeLocals& L, CodeReader<Order>& reader, int32_t& code);

// The writers that take the scratch ring (HotLoopScratchRing): packed
// samples, and the predictor of 8/24/32-bit pixels.
template <class Writer>
constexpr bool kScratchRing = Writer::kPacked || std::is_same_v<Writer, StageUndiff<8>> ||
                              std::is_same_v<Writer, StageUndiff<24>> || std::is_same_v<Writer, StageUndiff<32>>;

template <class Order, class Writer>
inline HotExit HotLoop(DecodeLocals& L, CodeReader<Order>& reader, int32_t& code) {
    if constexpr (kWritesInPlace<Writer>) {
        if constexpr (std::is_same_v<Writer, StageBytes>) {
            if (L.shortWords != nullptr) return HotLoopRing<Order>(L, reader, code);
        }
        if constexpr (kScratchRing<Writer>) {
            if (L.shortWords != nullptr) return HotLoopScratchRing<Order, Writer>(L, reader, code);
        }
        if (L.shortWords != nullptr) return HotLoopInPlace<Order, Writer, true>(L, reader, code);
        return HotLoopInPlace<Order, Writer, false>(L, reader, code);
    } else if constexpr (Writer::kPacked) {
        return HotLoopScratchRing<Order, Writer>(L, reader, code);
    } else {
        return HotLoopGeneric<Order, Writer>(L, reader, code);
    }
}

// The same loop for the writers that pack samples or undo differencing
// inside packed bytes, through the writers themselves.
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

// The hot path: fresh codes one after another while the window holds them
// whole, each emitted and entered into the table, until a code needs the
// skeleton (a control code, a bad code, a full table), the stage passes its
// limit, or the window runs short.  The state it needs lives in plain
// locals, and the three table arrays are reached from one base address
// (they lie at fixed offsets in the work area); `code` is the last code read.
template <class Order, class Writer, bool kCache>
VORNLZW_ALWAYS_INLINE HotExit HotLoopInPlace(DecodeLocals& L, CodeReader<Order>& reader, int32_t& code) {
    constexpr std::ptrdiff_t kSuffixAt = kDecoderLayout.suffix - kDecoderLayout.prefix;
    constexpr std::ptrdiff_t kLengthAt = kDecoderLayout.length - kDecoderLayout.prefix;
    uint8_t* const area = reinterpret_cast<uint8_t*>(L.prefixOut);
    // Byte symbols have 256 roots, or fewer for GIF code sizes 3, 5, 6 and 7
    // (more is a misconfigured block).
    const int32_t clear = L.clearCode;
    if (L.suffixOut != area + kSuffixAt || reinterpret_cast<uint8_t*>(L.lengthOut) != area + kLengthAt ||
        static_cast<uint32_t>(clear) > 256) [[unlikely]]
        return HotLoopGeneric<Order, Writer>(L, reader, code);
    auto prefixAt = [area](int32_t c) -> int32_t {
        int16_t v;
        std::memcpy(&v, area + 2 * c, 2);
        return v & kCodeMask;
    };
    auto suffixAt = [area](int32_t c) -> uint8_t { return area[kSuffixAt + c]; };
    auto lengthAt = [area](int32_t c) -> int32_t {
        uint16_t v;
        std::memcpy(&v, area + kLengthAt + 2 * c, 2);
        return v;
    };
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
    int32_t curLen = lengthAt(cur & kCodeMask);
    uint64_t curBytes = 0;
    if (kCache && curLen <= 8) {
        int32_t s = cur & kCodeMask;
        for (int32_t i = 1; i < curLen; ++i) {
            curBytes = (curBytes << 8) | suffixAt(s);
            s = prefixAt(s);
        }
        curBytes = (curBytes << 8) | static_cast<uint64_t>(s & 0xFF);
    }
    uint8_t first = L.firstByte;
    // Long strings staged before are copied from where they are.  In the
    // history ring: in this lap, or in the previous one where this lap has
    // not yet come (32 bytes clear of the copies' overrun).  With the
    // predictor only the bytes staged by this run of the loop will do (the
    // rest have been undifferenced).
    constexpr bool kRing = std::is_same_v<Writer, StageBytes>;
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
        const int32_t at = static_cast<int32_t>(sw - L.stageBase);
        const int32_t here = stageStart + at;
        if (c < next) [[likely]] {
            const uint64_t word = kCache ? cachedWord(c) : 0;
            const auto cached = static_cast<int32_t>(word >> 56);
            if (kCache && static_cast<uint32_t>(cached - 1) < kShortMax) {  // a root, or a short string
                bytes = word & ShortStrings::kBytesMask;
                total = cached;
                std::memcpy(sw, &bytes, 8);  // the bytes past the string are staged over later
            } else if (const uint8_t* from =
                           kCache && (word & ~uint64_t{0xFFFFFFFF}) == genTag
                               ? source(static_cast<int32_t>(static_cast<uint32_t>(word)), lengthAt(c), sw)
                               : nullptr) {
                // A long string staged before: copied from where it is.
                const int32_t n = lengthAt(c);
                if (n > kMaxStringLength) [[unlikely]] {
                    why = HotExit::kBad;
                    break;
                }
                copyFrom(sw, from, n);
                total = n;
                bytes = *sw;
            } else if (!kCache && c < clear) {  // a root
                bytes = static_cast<uint64_t>(c);
                total = 1;
                *sw = static_cast<uint8_t>(c);
            } else {
                const int32_t n = lengthAt(c);
                if (n > kMaxStringLength) [[unlikely]] {
                    why = HotExit::kBad;
                    break;
                }
                // The walk also gathers the string's bytes in a register
                // (reading them back from the stage would stall on the
                // byte stores just made); past 8 bytes they fall off.
                int32_t s = c;
                uint64_t acc = 0;
                VORNLZW_PLAIN_LOOP
                for (uint8_t* p = sw + n - 1; p > sw; --p) {
                    const uint8_t v = suffixAt(s);
                    *p = v;
                    acc = (acc << 8) | v;
                    s = prefixAt(s);
                }
                *sw = static_cast<uint8_t>(s);
                total = n;
                bytes = (acc << 8) | static_cast<uint64_t>(s);
                if constexpr (kCache) {  // cached from now on
                    if (n <= kShortMax) {
                        cache(c, ShortStrings::Word(bytes, n));
                    } else {
                        cache(c, placeWord(here));
                    }
                }
            }
        } else if (c == next) {  // the code this step defines: cur's string and its first symbol
            const int32_t n = curLen;
            if (n + 1 > kMaxStringLength) [[unlikely]] {
                why = HotExit::kBad;
                break;
            }
            total = n + 1;
            if (kCache && n < 8) {
                bytes = curBytes | ((curBytes & 0xFF) << (8 * n));
                std::memcpy(sw, &bytes, 8);
            } else if (const uint8_t* from = kCache && curLoc >= 0 ? source(curLoc, n, sw) : nullptr) {  // cur's string
                copyFrom(sw, from, n);
                sw[n] = first;
                bytes = *sw;
            } else {
                int32_t s = cur & kCodeMask;
                sw[n] = first;
                uint64_t acc = first;
                VORNLZW_PLAIN_LOOP
                for (uint8_t* p = sw + n - 1; p > sw; --p) {
                    const uint8_t v = suffixAt(s);
                    *p = v;
                    acc = (acc << 8) | v;
                    s = prefixAt(s);
                }
                *sw = static_cast<uint8_t>(s);
                bytes = (acc << 8) | static_cast<uint64_t>(s);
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
        area[kSuffixAt + next] = root;
        const auto prefix16 = static_cast<int16_t>(cur);
        std::memcpy(area + 2 * next, &prefix16, 2);
        const auto len16 = static_cast<uint16_t>(curLen + 1);
        std::memcpy(area + kLengthAt + 2 * next, &len16, 2);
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
    if constexpr (!std::is_same_v<Writer, StageBytes> && !std::is_same_v<Writer, StageUndiff<3>>) {
        if (sw > undiffFrom) Writer::UndiffBytes(L, undiffFrom, static_cast<int32_t>(sw - undiffFrom));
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

// The code loop of the history ring (StageBytes with the short strings
// cache), kept lean for the common case.  Codes are read without a test
// while the window holds a budget of them, and the run of the inner loop
// ends at the entry where the width grows (or the table fills), so that
// no code needs a bounds or width test of its own.  A short string (a
// root included) costs one load of its cache word and one 8-byte store;
// the new entry's word follows from the previous string's word and this
// string's first byte; the previous string always lies just behind the
// one being staged.  Long strings, control codes (their words are 0) and
// bad codes take RingLong.  Anything the loop cannot take - a full table,
// a control or bad code, the stage limit, the end of the budget - leaves
// it as HotLoopInPlace would, with the same state; where the loop would
// need the previous string's place and does not have it, the run is
// handed to HotLoopInPlace.
struct RingPlaces {
    uint8_t* area;              // the table arrays (prefixTable)
    uint8_t* words;             // the short strings words
    uint8_t* base;              // stageBase
    const uint8_t* posBase;     // a staged byte's position is p - posBase
    const uint8_t* prevBase;    // the previous lap: where it starts, its position and length
    int32_t prevStart, prevLength;
    uint64_t genTag;            // kInStage with this generation

    // Where the n bytes staged at position loc can be copied from: in this
    // lap (before the string being staged), or in the previous lap where
    // this one has not yet come, at or past clearOf; null when neither.
    const uint8_t* Source(int32_t loc, int32_t n, const uint8_t* clearOf) const {
        if (loc >= static_cast<int32_t>(base - posBase)) return posBase + loc;
        if (loc >= prevStart && loc + n <= prevStart + prevLength) {
            const uint8_t* p = prevBase + (loc - prevStart);
            if (p >= clearOf) return p;
        }
        return nullptr;
    }
};
constexpr std::ptrdiff_t kSuffixAt = kDecoderLayout.suffix - kDecoderLayout.prefix;
constexpr std::ptrdiff_t kLengthAt = kDecoderLayout.length - kDecoderLayout.prefix;
constexpr std::ptrdiff_t kWordsAt = kDecoderLayout.strings + kShortStringsOffset - kDecoderLayout.prefix;

// Stages the string of code c (c < nextCode) that is not a cached short
// one at sw: copied from where it was staged before, or walked and then
// cached.  Its length (n) with its short word (or 0); n -1 for a bad code,
// -2 for a control code, -3 for a string of no bytes.
struct RingString {
    int64_t n;
    uint64_t word;
};
template <class Unused = void>
VORNLZW_NOINLINE RingString RingLong(const RingPlaces& k, int32_t c, int32_t clear, uint8_t* sw) {
    if (static_cast<uint32_t>(c - clear) < 2) return {-2, 0};
    uint8_t* const area = k.area;
    uint16_t n16;
    std::memcpy(&n16, area + kLengthAt + 2 * c, 2);
    const int32_t n = n16;
    if (n > kMaxStringLength) return {-1, 0};
    if (n == 0) return {-3, 0};
    uint64_t w;
    std::memcpy(&w, k.words + 8 * c, 8);
    if ((w & ~uint64_t{0xFFFFFFFF}) == k.genTag) {
        const auto loc = static_cast<int32_t>(static_cast<uint32_t>(w));
        if (const uint8_t* from = k.Source(loc, n, sw + 32)) {  // 32: the pieces' overrun
            VORNLZW_PLAIN_LOOP
            for (int32_t i = 0; i < n; i += 32) Copy32(sw + i, from + i);
            return {n, 0};
        }
    }
    // Walked once, then cached.  A long string is walked back only as far
    // as a prefix that was staged where it can still be copied from.
    int32_t s = c;
    uint64_t acc = 0;
    const bool isShort = n <= ShortStrings::kMaxLength;
    VORNLZW_PLAIN_LOOP
    for (uint8_t* p = sw + n - 1; p > sw; --p) {
        const uint8_t v = area[kSuffixAt + s];
        *p = v;
        acc = (acc << 8) | v;
        int16_t pre;
        std::memcpy(&pre, area + 2 * s, 2);
        s = pre & kCodeMask;
        if (!isShort && p - sw > 32) {
            uint64_t ws;
            std::memcpy(&ws, k.words + 8 * s, 8);
            if ((ws & ~uint64_t{0xFFFFFFFF}) == k.genTag) {  // s's string: the p - sw bytes before p
                const auto len = static_cast<int32_t>(p - sw);
                const auto at = static_cast<int32_t>(static_cast<uint32_t>(ws));
                if (const uint8_t* from = k.Source(at, len, sw + n + 32)) {  // clear of this string's writes
                    std::memcpy(sw, from, static_cast<std::size_t>(len));
                    s = *sw;
                    break;
                }
            }
        }
    }
    *sw = static_cast<uint8_t>(s);
    w = isShort ? ShortStrings::Word((acc << 8) | static_cast<uint64_t>(s & 0xFF), n)
                : k.genTag | static_cast<uint32_t>(sw - k.posBase);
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
    uint8_t* const area = reinterpret_cast<uint8_t*>(L.prefixOut);
    uint8_t* const words = reinterpret_cast<uint8_t*>(L.shortWords);
    const int32_t clear = L.clearCode;
    const int32_t cur0 = L.curCode;
    uint8_t* sw = t.sw;
    RingPlaces k{area, words, t.base, t.posBase, t.prevBase, t.prevStart, t.prevLength,
                 ShortStrings::Word(uint64_t{L.cacheGen} << 32, ShortStrings::kInStage)};
    auto wordAt = [area](int32_t c) -> uint64_t {  // the words lie at a fixed offset (checked below)
        uint64_t v;
        std::memcpy(&v, area + kWordsAt + 8 * c, 8);
        return v;
    };
    if (L.suffixOut != area + kSuffixAt || reinterpret_cast<uint8_t*>(L.lengthOut) != area + kLengthAt ||
        words != area + kWordsAt || static_cast<uint32_t>(clear) > 256 || L.nextCode < clear + 2 ||
        static_cast<uint32_t>(cur0) >= static_cast<uint32_t>(L.nextCode) || wordAt(clear) != 0 ||
        wordAt(clear + 1) != 0) [[unlikely]]
        return HotExit::kDeclined;

    // The previous string: its word when it is short; when it is long (or
    // 7 bytes, whose extension is long) it must lie just behind sw.
    int32_t cur = cur0;
    uint16_t len16;
    std::memcpy(&len16, area + kLengthAt + 2 * cur, 2);
    int32_t curLen = len16;
    uint64_t curWord = 0;
    const int32_t here0 = static_cast<int32_t>(sw - k.posBase);
    if (curLen == 0 || (curLen >= kShortMax && (L.curLoc < 0 || L.curLoc != here0 - curLen ||
                                                sw - t.base < curLen || curLen > kMaxStringLength)))
        return HotExit::kDeclined;
    if (curLen <= kShortMax) {
        uint64_t bytes = 0;
        int32_t s = cur;
        for (int32_t i = 1; i < curLen; ++i) {
            bytes = (bytes << 8) | area[kSuffixAt + s];
            int16_t pre;
            std::memcpy(&pre, area + 2 * s, 2);
            s = pre & kCodeMask;
        }
        curWord = ShortStrings::Word((bytes << 8) | static_cast<uint64_t>(s & 0xFF), curLen);
    }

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
                if (static_cast<uint32_t>(n - 1) < static_cast<uint32_t>(kShortMax)) [[likely]] {
                    std::memcpy(sw, &w, 8);  // the bytes past the string are staged over later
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
                    if (n > kMaxStringLength) [[unlikely]] {
                        why = HotExit::kBad;
                        goto out;
                    }
                    const uint8_t* prev = sw - curLen;
                    VORNLZW_PLAIN_LOOP
                    for (int32_t i = 0; i < curLen; i += 32) Copy32(sw + i, prev + i);
                    root = *prev;
                    sw[curLen] = root;
                    w = 0;
                }
            } else {
                why = static_cast<uint32_t>(c - clear) < 2 ? HotExit::kControl : HotExit::kBad;
                goto out;
            }
            area[kSuffixAt + next] = root;
            const auto prefix16 = static_cast<int16_t>(cur);
            std::memcpy(area + 2 * next, &prefix16, 2);
            const auto nextLen16 = static_cast<uint16_t>(curLen + 1);
            std::memcpy(area + kLengthAt + 2 * next, &nextLen16, 2);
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
    L.nextCode = next;
    L.codeWidth = width;
    L.widthThreshold = threshold;
    L.curCode = cur;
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

// The ring loop for packed samples: each run decodes one sample per byte
// into a scratch ring above the stage, as far as the samples that take the
// packed stage past its limit, and then packs them in bulk (PackRun); the
// stage's bytes, bit offset and rowPos come out as the samples' one-by-one
// packing gives them.  A run goes on where the last one of the call ended
// when nothing came between (its last string is the previous one) and the
// ring has room; else it starts a new lap, the previous string laid out
// first, the last lap's samples still sources where the new one has not
// come.  Places are positions in this call's samples.
// What a scratch ring run hands on: for packed samples the samples that
// take the stage past its limit and the bulk packing; for the predictor
// the bytes up to the limit, copied to the stage and undifferenced there.
template <class Writer>
struct ScratchEmit {
    static constexpr int K = Writer::kBits;
    static int32_t ToPass(const DecodeLocals& L) { return SamplesToPass<K>(L, L.stageLimit); }
    static void Emit(DecodeLocals& L, const uint8_t* from, int32_t n) { PackRun<K>(L, from, n); }
};
template <int Bits>
struct ScratchEmit<StageUndiff<Bits>> {
    static int32_t ToPass(const DecodeLocals& L) { return static_cast<int32_t>(L.stageLimit - L.stageWrite) + 1; }
    static void Emit(DecodeLocals& L, const uint8_t* from, int32_t n) {
        uint8_t* const to = L.stageWrite;
        std::memcpy(to, from, static_cast<std::size_t>(n));
        StageUndiff<Bits>::UndiffBytes(L, to, n);
        L.stageWrite = to + n;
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

template <class Order, class Writer>
VORNLZW_NOINLINE HotExit HotLoopScratchRing(DecodeLocals& L, CodeReader<Order>& reader, int32_t& code) {
    const int32_t cur = L.curCode;
    if (L.shortWords == nullptr || static_cast<uint32_t>(cur) >= static_cast<uint32_t>(L.nextCode) ||
        L.stageWrite > L.stageLimit || L.stageLimit != L.stageBase + kStageLimit)  // (a ring's batch: not here)
        return ScratchFallback<Order, Writer>(L, reader, code);
    const int32_t curLen = L.lengthTable[cur];
    if (curLen == 0 || curLen > kMaxStringLength) return ScratchFallback<Order, Writer>(L, reader, code);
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
        WalkString(L, cur, curLen, sw0 - curLen);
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

template <class Order, class Writer, bool kDrain>
int32_t DecodeLoop(VornLzwBlock& b) {
    DecodeLocals L;
    L.Load(b);
    CodeReader<Order> reader;
    reader.Load(b);
    // The short strings cache, for the writers that stage one byte per
    // symbol: taken up before anything is added to the table.  The other
    // writers add entries without it, so it matches nothing after them.
    constexpr bool kKeepsCache = (kWritesInPlace<Writer> || Writer::kPacked) && ShortStrings::kUsable;
    constexpr bool kRing = std::is_same_v<Writer, StageBytes>;
    constexpr int kKind = kRing ? 1 : kScratchRing<Writer> ? 2 + RingBits<Writer>() : 0;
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
