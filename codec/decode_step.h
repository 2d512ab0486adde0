// decode_step.h - the state of one decoding call and the careful way
// through it: DecodeLocals (the block's fields a call works on), where
// decoded bytes go (the output window first, the stage for what a full
// window cannot take), the three writers (bytes, bytes through the
// predictor, packed samples), the table rule (AddEntry) and OneCode, which
// takes any code however rare: control codes, bad codes, a full table,
// strings cut by the window's end, an unordered table.
//
// Where output goes.  Decoded bytes are delivered in batches: once more
// than kStageLimit (4096) bytes are pending, at the end code, at a bad code
// and (TIFF) when the input runs out.  The bytes of a batch are written
// straight into the caller's window, from outCur on, while it has room: the
// window's bytes [outCur, dst) are written but not yet delivered (the
// caller sees outCur only at a return, so delivering a batch is moving
// outCur to dst).  What does not fit any more goes to the stage
// [stageRead, stageWrite) behind them; the stage is non-empty only while
// the window is full.  So pending output is the window's part followed by
// the stage's.
//
// Between calls the block holds every pending byte in the stage, as if all
// had been staged: a call moves them into the window first (Unstage) and,
// at a return, what it wrote into the window without delivering back into
// the stage (Restage, at most one batch).  The packed samples writer keeps
// its packed bytes in the stage throughout (it lays out each run one
// sample per byte in the scratch and packs it there), and copies them out
// at each delivery.
#ifndef VORNLZW_CODEC_DECODE_STEP_H
#define VORNLZW_CODEC_DECODE_STEP_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "block.h"
#include "compiler.h"
#include "decode_table.h"
#include "predictor.h"
#include "prefix_chain.h"
#include "sample_writers.h"
#include "table.h"

namespace vornlzw {

// The longest string the decoder takes: strings are staged only while at
// most kStageLimit bytes are pending, into kStageSize bytes.  Valid streams
// define strings of at most 4095 - clearCode symbols; longer ones arise only
// from a table reset under a running stream (the previous code is kept),
// and those beyond this length are bad codes.
constexpr int32_t kMaxStringLength = static_cast<int32_t>(kStageSize - kStageLimit);

// What a decoding call keeps in locals instead of the block, loaded at its
// start and stored back before every return.  The member names are the
// block's, so that the sample writers and the predictor work on it as on a
// block.
struct DecodeLocals {
    DecodeTable table;
    uint8_t* stageBase;
    uint8_t* stageRead;
    uint8_t* stageWrite;
    uint8_t* stageLimit;
    uint8_t* scratch;
    uint8_t* outCur;  // delivered up to here
    uint8_t* dst;     // the window's bytes [outCur, dst) are written, not delivered
    uint8_t* wEnd;    // the end of the window's room (outCur + outAvail)
    uint8_t* floor;   // the bytes from here to dst were written by this call
    int32_t nextCode, codeWidth, widthThreshold, widthAdjust, initialWidth;
    int32_t clearCode, endCode, curCode;
    int32_t samplesPerPixel;  // GIF packed samples: the bit offset
    uint16_t rowPos, rowWidth;
    uint8_t firstByte;
    bool trusted;  // the pieces match the prefix chains (decode_table.h)

    void Load(const VornLzwBlock& b) {
        table = DecodeTableOf(b);
        stageBase = b.stageBase;
        stageRead = b.stageRead;
        stageWrite = b.stageWrite;
        stageLimit = b.stageLimit;
        scratch = b.stageBase + (kDecoderLayout.scratch - kDecoderLayout.stage);
        outCur = b.outCur;
        dst = b.outCur;
        wEnd = b.outCur + b.outAvail;
        floor = b.outCur;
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
        const TableMarker& m = *TableMarkerOf(b);
        trusted = m.trusted != 0 && m.nextCode == nextCode && m.clearCode == clearCode;
    }
    void Store(VornLzwBlock& b) const {
        b.stageRead = stageRead;
        b.stageWrite = stageWrite;
        b.outCur = outCur;
        b.outAvail = static_cast<uint16_t>(wEnd - outCur);
        b.nextCode = nextCode;
        b.codeWidth = codeWidth;
        b.widthThreshold = widthThreshold;
        b.curCode = curCode;
        b.samplesPerPixel = samplesPerPixel;
        b.rowPos = rowPos;
        b.firstByte = firstByte;
        *TableMarkerOf(b) = TableMarker{nextCode, clearCode, trusted ? 1 : 0, TableMarkerOf(b)->roots};
    }

    int32_t Room() const { return static_cast<int32_t>(wEnd - dst); }
    // Bytes decoded and not yet delivered.
    int32_t Pending() const { return static_cast<int32_t>((dst - outCur) + (stageWrite - stageRead)); }

    // The table after a clear code: the pieces match again (every entry is
    // redefined before it is used), and the roots are made to hold their
    // pieces if an alphabet of fewer roots overwrote them.
    void ResetTable(VornLzwBlock& b) {
        nextCode = clearCode + 2;
        codeWidth = initialWidth;
        widthThreshold = int32_t{1} << initialWidth;
        trusted = true;
        TableMarker& m = *TableMarkerOf(b);
        if (m.roots < clearCode) table.BuildRoots(clearCode);
        m.roots = clearCode;
        table.MarkControls(clearCode);
    }

    // The table rule, the one place an entry is added with its width
    // growth: entry nextCode as string p followed by s; false when the
    // table is full.  An entry defined from a later one leaves the table
    // unordered.
    bool AddEntry(int32_t p, uint8_t s) {
        if (nextCode == kTableSize) return false;
        const int32_t n = nextCode++;
        if ((p & kCodeMask) >= n) trusted = false;
        table.Define(n, p, s);
        if (WidthGrowsAt(n, widthAdjust, widthThreshold)) [[unlikely]] {
            ++codeWidth;
            widthThreshold <<= 1;
        }
        return true;
    }

    // Start of a call: the stage's pending bytes into the window, as far
    // as it has room.
    void Unstage() {
        const int32_t staged = static_cast<int32_t>(stageWrite - stageRead);
        if (staged == 0) return;
        const int32_t k = staged < Room() ? staged : Room();
        std::memcpy(dst, stageRead, static_cast<std::size_t>(k));
        dst += k;
        stageRead += k;
        if (stageRead == stageWrite) {
            stageRead = stageBase;
            stageWrite = stageBase;
        }
    }
    // Before a return: the window's undelivered bytes into the stage, in
    // front of what is staged already.
    void Restage() {
        const auto wp = static_cast<std::size_t>(dst - outCur);
        if (wp == 0) return;
        const auto sp = static_cast<std::size_t>(stageWrite - stageRead);
        std::memmove(stageBase + wp, stageRead, sp);
        std::memcpy(stageBase, outCur, wp);
        stageRead = stageBase;
        stageWrite = stageBase + wp + sp;
        dst = outCur;
    }
    // n decoded bytes at p to their place: the window while it has room,
    // the stage after.
    void Put(const uint8_t* p, int32_t n) {
        const int32_t k = n < Room() ? n : Room();
        std::memcpy(dst, p, static_cast<std::size_t>(k));
        dst += k;
        std::memcpy(stageWrite, p + k, static_cast<std::size_t>(n - k));
        stageWrite += n - k;
    }
    // Delivers as much pending output as the window has room for: its own
    // part at once, then staged bytes.  When all are delivered the stage
    // starts again at stageBase, carrying the byte at stageWrite (a packed
    // writer's partly filled byte).
    void CopyOut() {
        outCur = dst;
        const int32_t staged = static_cast<int32_t>(stageWrite - stageRead);
        const int32_t n = staged < Room() ? staged : Room();
        std::memcpy(outCur, stageRead, static_cast<std::size_t>(n));
        outCur += n;
        dst = outCur;
        if (n == staged) {
            *stageBase = *stageWrite;
            stageRead = stageBase;
            stageWrite = stageBase;
        } else {
            stageRead += n;
        }
    }
};

// ---------------------------------------------------------------- writers
// How a routine hands on a decoded string laid out one symbol per byte
// (Emit), what it does with the bytes of a fast run (Settle), and what its
// fast loop may do (decode_fast.h):
//   kPacked       samples of kBits bits packed into bytes (GIF 1/2/4): the
//                 fast loop lays out samples in the scratch, and each run
//                 is packed into the stage
//   kPredictor    the window's bytes are undifferenced after they are
//                 written (Settle), so no string may be copied from them
//                 once that is done
struct BytesWriter {
    static constexpr bool kPacked = false;
    static constexpr bool kPredictor = false;
    static void Emit(DecodeLocals& L, uint8_t* p, int32_t n) { L.Put(p, n); }
    static void Settle(DecodeLocals&, uint8_t*, int32_t) {}
};

template <int Bits>
struct UndiffWriter {
    static constexpr bool kPacked = false;
    static constexpr bool kPredictor = true;
    static void Emit(DecodeLocals& L, uint8_t* p, int32_t n) {
        UndiffRun<Bits>(L, p, n);
        L.Put(p, n);
    }
    // The bytes a fast run wrote into the window, undifferenced where they lie.
    static void Settle(DecodeLocals& L, uint8_t* p, int32_t n) { UndiffRun<Bits>(L, p, n); }
};

template <int K>
struct PackedWriter {
    static constexpr bool kPacked = true;
    static constexpr bool kPredictor = false;
    static constexpr int kBits = K;
    static void Emit(DecodeLocals& L, uint8_t* p, int32_t n) { PackRun<K>(L, p, n); }
    static void Settle(DecodeLocals& L, uint8_t* p, int32_t n) { PackRun<K>(L, p, n); }
    // One sample: the padding of a partly filled byte.
    static void Symbol(DecodeLocals& L, uint32_t s) { PackSample<K>(L, s); }
};

// ---------------------------------------------------------------- one code

// Why a code loop stopped, or what one code asks of the skeleton.
enum class StepExit { kStage, kBad, kFull, kControl, kCode, kInput, kWidth, kBatch };

// Code c's string, len symbols, laid out in the scratch (with up to 32
// bytes of overrun); its first symbol.  From the pieces while they match
// the table, else by the prefix chain as the block's arrays hold it.
inline uint8_t LayOut(const DecodeLocals& L, int32_t c, int32_t len) {
    if (L.trusted) {
        WritePieces(L.table, c, len, L.scratch);
        return L.table.First(c);
    }
    return WalkString(L.table.View(), c, len, L.scratch);
}

// The previous code's string (n symbols) into the scratch from where it was
// just written, the last n pending bytes: the window's bytes written this
// call (from floor) followed by the stage's.  One or two copies instead of
// a walk of n / 8 linked pieces, for the long strings the careful loop
// takes at the end of a window.  Only for a writer whose pending bytes are
// the strings themselves (neither packed nor undifferenced); false when
// they are not all there.
inline bool CopyPrevious(DecodeLocals& L, int32_t n) {
    const auto staged = static_cast<int32_t>(L.stageWrite - L.stageRead);
    const int32_t fromWindow = n > staged ? n - staged : 0;
    if (L.dst - L.floor < fromWindow) return false;
    std::memcpy(L.scratch, L.dst - fromWindow, static_cast<std::size_t>(fromWindow));
    std::memcpy(L.scratch + fromWindow, L.stageWrite - (n - fromWindow), static_cast<std::size_t>(n - fromWindow));
    return true;
}

// The string of code c after a clear code (a root).
template <class Writer>
inline void FirstString(DecodeLocals& L, int32_t c) {
    const int32_t len = L.table.length[c];
    L.firstByte = LayOut(L, c, len);
    Writer::Emit(L, L.scratch, len);
    L.curCode = c;
}

// One ordinary, control or bad code, as the table and the writer take it:
// its string out, its entry added.  kStage when it is done, kControl for
// the clear and end codes (nothing done), kBad for a code the table does
// not hold or a string too long, kFull when the string went out but the
// table had no room for the entry.
template <class Writer>
inline StepExit OneCode(DecodeLocals& L, int32_t code) {
    if (code == L.endCode || code == L.clearCode) return StepExit::kControl;
    int32_t len;
    if (code < L.nextCode) {
        len = L.table.length[code];
        if (len > kMaxStringLength) return StepExit::kBad;
        L.firstByte = LayOut(L, code, len);
    } else if (code == L.nextCode) {  // the code this step defines: the previous string and its first symbol
        const int32_t prev = L.curCode & kCodeMask;
        len = L.table.length[prev] + 1;
        if (len > kMaxStringLength) return StepExit::kBad;
        if (!(!Writer::kPacked && !Writer::kPredictor && L.trusted && len > 48 && CopyPrevious(L, len - 1))) {
            L.firstByte = LayOut(L, prev, len - 1);
        } else {
            L.firstByte = L.table.First(prev);
        }
        L.scratch[len - 1] = L.firstByte;
    } else {
        return StepExit::kBad;
    }
    Writer::Emit(L, L.scratch, len);
    if (!L.AddEntry(L.curCode, L.firstByte)) return StepExit::kFull;
    L.curCode = code;
    return StepExit::kStage;
}

}  // namespace vornlzw

#endif  // VORNLZW_CODEC_DECODE_STEP_H
