// decode_locals.h - the state of one decoding call and what every code
// loop shares: DecodeLocals (the block's fields a call works on, loaded
// into locals at its start and stored back before every return), the
// copy-out of staged bytes into the output window, the 32-byte copy piece,
// the longest string the stage takes, and the reasons a code loop stops.
//
// A call's state lives in two sets of locals: DecodeLocals and the
// CodeReader (code_reader.h) with its 64-bit bit buffer.  The code loops
// copy what they need of them into registers on entry and store it back at
// their one exit; nothing else holds a call's state.
#ifndef VORNLZW_CODEC_DECODE_LOCALS_H
#define VORNLZW_CODEC_DECODE_LOCALS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "block.h"
#include "compiler.h"
#include "prefix_chain.h"
#include "table.h"

namespace vornlzw {

// What a decoding call keeps in locals (registers) instead of the block:
// loaded at the start of the call and stored back before every return, and
// around the rare reads that need the block's byte-by-byte reader.  The
// member names are the block's, so the sample writers and the predictor
// work on it as they do on a block.
struct DecodeLocals {
    TableView table;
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
        table = TableOf(b);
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

    // What a code loop's run leaves at its exit: the table's next entry and
    // code width, and the last code taken.
    void EndRun(int32_t next, int32_t width, int32_t threshold, int32_t cur) {
        nextCode = next;
        codeWidth = width;
        widthThreshold = threshold;
        curCode = cur;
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
        table.Define(i, p, s, table.Length(p & kCodeMask) + 1);
        if (WidthGrowsAt(i, widthAdjust, widthThreshold)) [[unlikely]] {
            ++codeWidth;
            widthThreshold <<= 1;
        }
        return true;
    }
};

// 32 bytes from `from` to `to`, all read before any is written: the string
// copies' pieces, whose source may lie fewer than 32 bytes behind (the
// bytes of the piece past the string are then not the string's, and are
// staged over later).
VORNLZW_ALWAYS_INLINE void Copy32(uint8_t* to, const uint8_t* from) {
    uint8_t piece[32];
    std::memcpy(piece, from, 32);
    std::memcpy(to, piece, 32);
}

// A string of n bytes copied in 32-byte pieces (up to 31 bytes past its end
// are written too: the ring's slack takes them, and they are staged over).
// The source lies at least n bytes behind the destination or at least 32
// ahead, so every piece reads bytes already final.
VORNLZW_ALWAYS_INLINE void CopyPieces(uint8_t* to, const uint8_t* from, int32_t n) {
    VORNLZW_PLAIN_LOOP
    for (int32_t i = 0; i < n; i += 32) Copy32(to + i, from + i);
}

// The longest string the staging buffer can take: strings are staged only
// while at most kStageLimit bytes are staged, into kStageSize bytes.  Valid
// streams define strings of at most 4095 - clearCode symbols; longer ones
// arise only from a table reset under a running stream (the previous code
// is kept), and those beyond this length are bad codes.
constexpr int32_t kMaxStringLength = static_cast<int32_t>(kStageSize - kStageLimit);
// The one test of it, made wherever a string longer than the short strings
// is about to be staged (shorter ones always fit).
constexpr bool FitsStage(int32_t n) { return n <= kMaxStringLength; }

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

}  // namespace vornlzw

#endif  // VORNLZW_CODEC_DECODE_LOCALS_H
