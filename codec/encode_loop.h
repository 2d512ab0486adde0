// encode_loop.h - the encoding state machine: one skeleton, EncodeLoop,
// that encoder.cpp instantiates for each dialect with a code writer (bit
// order) and a symbol source (bytes, bytes checked against a smaller root
// alphabet, or 1/2/4-bit samples unpacked from bytes) as template parameters.
//
// The machine follows the table along the longest string already in it.
// When the next symbol does not extend that string, it writes the string's
// code, adds the string extended by the symbol as entry nextCode, and starts
// a new string with the symbol.  A stream begins with a clear code; when the
// table is full (nextCode 4096) the code of the ended string is followed by
// a clear code at 12 bits instead of an addition, and the table starts
// afresh.  The last code and the end code are written by VornLzwEncodeDone.
//
// States (block.h), and what a call that enters in each does first:
//   LZW_ENC_START        write the clear code, then read
//   LZW_ENC_READ         read
//   LZW_ENC_RESUME_CODE  finish a cut clear code, then read
//   LZW_ENC_RESUME_HELD  finish the cut code of an ended string, then add
//                        the string extended by the held symbol (curByte),
//                        or clear a full table, then read
//   any other            return LZW_OK and change nothing (Done's states)
// A call returns LZW_NEED_INPUT in LZW_ENC_READ when the input window is
// used up, LZW_BAD_DATA in LZW_ENC_READ in front of a byte that is not a
// root (CheckedByteSymbols only), and LZW_OUTPUT_FULL in RESUME_HELD (window
// filled inside a string's code) or RESUME_CODE (inside a clear code),
// window rewound.
//
// What makes it fast: a call loads the input and output pointers, the bit
// buffer, the table's base pointers and nextCode/codeWidth/widthThreshold
// into locals, works only on those, and writes them back through one save
// step at each return; nothing about the dialect is decided per symbol.
// The table search goes through the search index in the work area (table.h):
// a hash from (string code, symbol) to the extension's code, kept up to date
// by every addition and reset the machine makes, so it serves every call,
// however small its windows.  Its marker records the table state it
// matches; a call that finds the table changed behind its back (a reset by
// InitInputData or InitNoMalloc, new roots from SetBitsPerSample, fields
// stored by the caller) builds the index again from the table first.
// The loop keeps the table's prefix and suffix arrays (the index is built
// again from them, and checks its hits against them); it no longer keeps
// the child and sibling chains nor the lengths of the work area: nothing
// the encoder does reads them, and keeping them cost about 6 % on every
// image.  (LzwResetTable still empties the roots' chains at every reset;
// only the tests' plain table model, which adds entries one by one on the
// block, still links them.)  The codes
// written do not depend on how the search finds them.  Where the symbols
// are the input bytes, a string that begins after a long one may be taken
// whole by the long-string jump (below), which arrives at the same code the
// walk would.  Codes go out through the writer's 64-bit accumulator
// (code_writer.h).
#ifndef VORNLZW_CODEC_ENCODE_LOOP_H
#define VORNLZW_CODEC_ENCODE_LOOP_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "block.h"
#include "compiler.h"
#include "code_writer.h"
#include "table.h"

namespace vornlzw {

// ------------------------------------------------------------ code table
// The table's arrays, the search index and the fields that change as
// entries are added.
//
// The index: open addressing with linear probing over kSearchSlots 32-bit
// slots, each (key << 12 | code) with key = string code << 8 | symbol, or
// kSearchEmpty.  A probe is one load and one compare, and a hit gives the
// code from the same word.  The home slot is four times the string code
// exclusive-or a masked multiple of the symbol: the string code is what
// every byte of a match waits for, so its part of the hash is one shift,
// while the symbol's part is computed beside it.  The
// slots are emptied at each table reset (kSearchSlots * 4 bytes, a few
// percent of a table's worth of input).
//
// A hit is checked against the table (a defined entry whose prefix and
// suffix are the key), off the path that the next byte waits on: whatever
// a caller left in the index, the codes written are the table's.  A hit that
// fails the check, or a probe sequence with no empty slot, means the index
// is not the one this machine made: it is built again from the table and
// the search repeats.  Probe sequences are bounded, and the code taken from
// a slot is 12 bits, so no contents of the region can lead outside the table.
//
// The rare paths are functions of their own that take the arrays, not the
// table: the table lives in registers for the whole call only as long as
// its address never leaves the call.
inline uint32_t SearchKey(int32_t c, uint32_t s) { return static_cast<uint32_t>(c) << 8 | s; }

// The symbol's part is an odd multiple (neighbouring symbols land far
// apart), masked and computed beside the string code's part; the string
// code's part, four times the code (c < kTableSize: EncodeRun keeps the
// string in hand a code), is below kSearchSlots by itself, so the byte's
// wait is one shift and one exclusive or, with no mask after them.
inline uint32_t SearchHome(uint32_t c, uint32_t s) {
    static_assert(kTableSize * 4 <= kSearchSlots, "the string code's part needs no mask");
    return c << 2 ^ ((s * 40503u) & static_cast<uint32_t>(kSearchSlots - 1));
}

// Puts entry e (its key from the table) into a free slot; false when none
// is found within the bound.
inline bool SearchInsert(uint32_t* slots, const int16_t* prefix, const uint8_t* suffix, int32_t e) {
    const uint32_t c = static_cast<uint32_t>(prefix[e] & 0xFFF), s = suffix[e];
    uint32_t h = SearchHome(c, s);
    for (uint32_t probes = 0; probes < kSearchSlots; ++probes, h = (h + 1) & (kSearchSlots - 1)) {
        if (slots[h] == kSearchEmpty) {
            slots[h] = SearchKey(static_cast<int32_t>(c), s) << 12 | static_cast<uint32_t>(e);
            return true;
        }
    }
    return false;
}

// The index of entries clearCode + 2 .. nextCode - 1, from the table
// (within its 4096 entries whatever the fields say), and its marker.
VORNLZW_NOINLINE inline void SearchRebuild(uint32_t* slots, SearchMarker* marker, const int16_t* prefix,
                                            const uint8_t* suffix, int32_t clearCode, int32_t nextCode) {
    std::memset(slots, 0xFF, kSearchSlots * sizeof(uint32_t));
    const int32_t first = clearCode + 2 < 0 ? 0 : clearCode + 2;
    const int32_t end = nextCode < kTableSize ? nextCode : kTableSize;
    for (int32_t e = first; e < end; ++e) SearchInsert(slots, prefix, suffix, e);
    *marker = SearchMarker{nextCode, clearCode};
}

// An index that does not hold what this machine put there: made again from
// the table, then searched (it now answers as the table does).
struct SearchResult {
    int32_t code;   // the extension, or LZW_NIL
    uint32_t slot;  // for LZW_NIL: the empty slot that ended the search
};
VORNLZW_NOINLINE inline SearchResult SearchAfterRebuild(uint32_t* slots, SearchMarker* marker, const int16_t* prefix,
                                                         const uint8_t* suffix, int32_t clearCode, int32_t nextCode,
                                                         int32_t c, uint32_t s) {
    SearchRebuild(slots, marker, prefix, suffix, clearCode, nextCode);
    const uint32_t shifted = SearchKey(c, s) << 12;
    uint32_t h = SearchHome(static_cast<uint32_t>(c), s);
    for (uint32_t probes = 0; probes < kSearchSlots; ++probes, h = (h + 1) & (kSearchSlots - 1)) {
        const uint32_t v = slots[h];
        if (v == kSearchEmpty) return {LZW_NIL, h};
        if ((v ^ shifted) < static_cast<uint32_t>(kTableSize)) return {static_cast<int32_t>(v ^ shifted), kSearchSlots};
    }
    return {LZW_NIL, kSearchSlots};  // cannot happen: the index is at most a quarter full
}

struct EncoderTable {
    int16_t* prefix;  // the start of the work area; every other array at its offset from it
    int32_t nextCode;
    int32_t codeWidth;
    int32_t widthThreshold;
    int32_t widthAdjust;
    int32_t growAt;  // the entry whose addition grows the width (GrowEntry), -1: none
    int32_t clearCode;
    uint32_t missSlot = kSearchSlots;  // the empty slot where the last failed search ended

    static constexpr uint32_t kMask = kSearchSlots - 1;

    // Every array at its fixed offset from the start of the work area
    // (prefixTable), where LzwSetUp put it: one base register serves them
    // all, which leaves registers for the symbol source and the writer.
    explicit EncoderTable(const VornLzwBlock& b)
        : prefix(b.prefixTable), nextCode(b.nextCode),
          codeWidth(b.codeWidth), widthThreshold(b.widthThreshold), widthAdjust(b.widthAdjust),
          growAt(GrowEntry(b.widthThreshold, b.widthAdjust)), clearCode(b.clearCode) {
        if (static_cast<uint32_t>(clearCode) < static_cast<uint32_t>(kTableSize - 1)) {
            prefix[clearCode] = LZW_NIL;  // entries that hold no string
            prefix[clearCode + 1] = LZW_NIL;
        }
        if (Marker()->nextCode != nextCode || Marker()->clearCode != clearCode) Rebuild();
    }

    void StoreTo(VornLzwBlock& b) const {
        b.nextCode = nextCode;
        b.codeWidth = codeWidth;
        b.widthThreshold = widthThreshold;
        *Marker() = SearchMarker{nextCode, clearCode};
    }

    bool Full() const { return nextCode == kTableSize; }
    unsigned char* Base() const { return reinterpret_cast<unsigned char*>(prefix); }
    uint8_t* Suffix() const { return Base() + kEncoderLayout.suffix; }
    uint16_t* Length() const { return reinterpret_cast<uint16_t*>(Base() + kEncoderLayout.length); }
    int16_t* Child() const { return reinterpret_cast<int16_t*>(Base() + kEncoderLayout.child); }
    int16_t* Sibling() const { return reinterpret_cast<int16_t*>(Base() + kEncoderLayout.sibling); }
    SearchMarker* Marker() const { return reinterpret_cast<SearchMarker*>(Base() + kEncoderLayout.index); }
    uint32_t* Slots() const {
        return reinterpret_cast<uint32_t*>(Base() + kEncoderLayout.index + kSearchSlotsOffset);
    }
    void Rebuild() const { SearchRebuild(Slots(), Marker(), prefix, Suffix(), clearCode, nextCode); }
    uint32_t* Starts() const { return reinterpret_cast<uint32_t*>(Base() + kEncoderLayout.index + kJumpStartsOffset); }
    void ClearHints() const { std::memset(Hints(), 0, 256 * sizeof(uint16_t)); }
    uint16_t* Hints() const { return reinterpret_cast<uint16_t*>(Base() + kEncoderLayout.index + kJumpHintsOffset); }

    // The code of string c extended by symbol s, or LZW_NIL (c is a code
    // here, never LZW_NIL).  A miss leaves in missSlot the empty slot where
    // Add puts that extension.
    VORNLZW_FORCE_INLINE int32_t Find(int32_t c, uint32_t s) {
        const uint32_t shifted = SearchKey(c, s) << 12;
        uint32_t h = SearchHome(static_cast<uint32_t>(c), s);
        for (uint32_t probes = 0; probes < kSearchSlots; ++probes) {
            const uint32_t v = Slots()[h];
            const uint32_t e = v ^ shifted;  // the code, if the slot's key is this one
            if (e < static_cast<uint32_t>(kTableSize)) [[likely]] {
                if (Defined(static_cast<int32_t>(e)) && prefix[e] == c && Suffix()[e] == s) [[likely]] {
                    return static_cast<int32_t>(e);
                }
                if (v != kSearchEmpty) break;  // (the key of 4095 and 255 looks like an empty slot)
            }
            if (v == kSearchEmpty) {
                missSlot = h;
                return LZW_NIL;
            }
            h = (h + 1) & kMask;
        }
        const SearchResult r = SearchAfterRebuild(Slots(), Marker(), prefix, Suffix(), clearCode, nextCode, c, s);
        missSlot = r.slot;
        return r.code;
    }

    // Adds entry nextCode as string p followed by s, with the width growth
    // (WidthGrowsAt), on a table that is not full.  `slot` is missSlot of
    // the failed search for (p, s) when no addition came between, otherwise
    // kSearchSlots (search for a free slot).
    void Add(int32_t p, uint32_t s, uint32_t slot = kSearchSlots);
    void Reset(VornLzwBlock& b);

private:
    // Below nextCode and, with the prefix check that follows it, a defined
    // string: roots and the two control codes have the prefix LZW_NIL,
    // which is no code (the constructor pins the control codes' entries).
    bool Defined(int32_t e) const { return static_cast<uint32_t>(e) < static_cast<uint32_t>(nextCode); }

};

VORNLZW_FORCE_INLINE inline void EncoderTable::Add(int32_t p, uint32_t s, uint32_t slot) {
    const int32_t i = nextCode++;
    Suffix()[i] = static_cast<uint8_t>(s);
    prefix[i] = static_cast<int16_t>(p);
    if (i == growAt) {  // WidthGrowsAt(i, widthAdjust, widthThreshold), one compare per addition
        ++codeWidth;
        widthThreshold <<= 1;
        growAt = GrowEntry(widthThreshold, widthAdjust);
    }
    if (slot < kSearchSlots) {  // empty: the failed search ended there, and nothing was added since
        Slots()[slot] = SearchKey(p, s) << 12 | static_cast<uint32_t>(i);
    } else if (!SearchInsert(Slots(), prefix, Suffix(), i)) {
        Rebuild();  // an index full of what this machine never put there
    }
}

// As LzwResetTable, through the one reset rule in table.h (rare: once per
// table fill, so going through the block costs nothing).
VORNLZW_FORCE_INLINE inline void EncoderTable::Reset(VornLzwBlock& b) {
    StoreTo(b);
    LzwResetTable(b);
    nextCode = b.nextCode;
    codeWidth = b.codeWidth;
    widthThreshold = b.widthThreshold;
    growAt = GrowEntry(widthThreshold, widthAdjust);
    std::memset(Slots(), 0xFF, kSearchSlots * sizeof(uint32_t));
}

// ------------------------------------------------------- symbol sources
// Next(s) takes the next symbol, or returns false when the input window
// (inAvail bytes from inCur) is used up or the next byte cannot be coded;
// Stopped() then says which (LZW_NEED_INPUT or LZW_BAD_DATA).

// One byte per symbol (modes 2 and 3, and mode 1 with 8-bit samples).
struct ByteSymbols {
    static constexpr bool kBytes = true;  // a symbol is the byte itself (the long-string jump applies)
    const uint8_t* in;
    const uint8_t* inEnd;

    explicit ByteSymbols(const VornLzwBlock& b) : in(b.inCur), inEnd(b.inCur + b.inAvail) {}

    bool Next(uint32_t& s) {
        if (in == inEnd) return false;
        s = *in++;
        return true;
    }
    static constexpr int32_t Stopped() { return LZW_NEED_INPUT; }

    void StoreTo(VornLzwBlock& b) const {
        b.inCur = in;
        b.inAvail = static_cast<uint16_t>(inEnd - in);
    }
};

// One byte per symbol with fewer roots than byte values (mode 1 with 3, 5,
// 6 or 7 bits per sample, or 1 to 7 with LZW_GIF_UNPACKED, one sample in
// the low bits of each byte): a byte that is not a sample (not below 2^n;
// at 1 bit that is 2, below the four roots) cannot be coded, so the
// machine stops in front of it with LZW_BAD_DATA and leaves it unconsumed
// (inCur at it).  The string matched so far stays in hand: a caller that
// steps over the byte continues the stream, and Done ends it with every
// byte before the bad one encoded.  Only this variant pays for the test.
struct CheckedByteSymbols {
    static constexpr bool kBytes = true;
    const uint8_t* in;
    const uint8_t* inEnd;
    uint32_t limit;

    explicit CheckedByteSymbols(const VornLzwBlock& b)
        : in(b.inCur), inEnd(b.inCur + b.inAvail), limit(uint32_t{1} << (b.bitsPerSample & 7)) {}

    bool Next(uint32_t& s) {
        if (in == inEnd) return false;
        s = *in;
        if (s >= limit) return false;
        ++in;
        return true;
    }
    int32_t Stopped() const { return in == inEnd ? LZW_NEED_INPUT : LZW_BAD_DATA; }

    void StoreTo(VornLzwBlock& b) const {
        b.inCur = in;
        b.inAvail = static_cast<uint16_t>(inEnd - in);
    }
};

// Samples of Bits (1, 2 or 4) bits packed into bytes, the first sample in
// the most significant bits.  The bit offset (the block's samplesPerPixel
// in mode 1) counts the bits already taken from the byte at inCur; at 8 the
// byte is used up but stays counted in inAvail until the next symbol is
// needed.  A row ends after rowWidth samples (0: no rows); the rest of its
// last byte is padding and the next row starts with the next byte.
template <int Bits>
struct PackedSymbols {
    static_assert(Bits == 1 || Bits == 2 || Bits == 4, "samples must tile a byte");
    static constexpr bool kBytes = false;

    const uint8_t* in;
    const uint8_t* inEnd;
    uint32_t bitOffset;
    // Samples until the row ends: one register in the loop instead of
    // rowPos and rowWidth.  Without rows it counts down from kNoRows, which
    // no call reaches (at most 65535 * 8 samples).  StoreTo gives rowPos
    // back exactly as counting it up modulo 65536 would.
    uint32_t rowLeft;
    uint16_t rowPosAtEntry;
    uint16_t rowWidth;
    static constexpr uint32_t kNoRows = 0xFFFFFFFFu;

    explicit PackedSymbols(const VornLzwBlock& b)
        : in(b.inCur), inEnd(b.inCur + b.inAvail), bitOffset(static_cast<uint32_t>(b.samplesPerPixel)),
          rowLeft(kNoRows), rowPosAtEntry(b.rowPos), rowWidth(b.rowWidth) {
        if (rowWidth != 0) {
            // The row ends when rowPos, counting up modulo 65536, meets
            // rowWidth: after (rowWidth - rowPos) mod 65536 samples, 0 being 65536.
            const uint32_t left = static_cast<uint16_t>(rowWidth - rowPosAtEntry);
            rowLeft = left == 0 ? 65536u : left;
        }
    }

    bool Next(uint32_t& s) {
        // Pass over a used-up byte.  An offset beyond 8 (only a caller can
        // store one) counts as used up too; and if the caller has declared
        // the window empty meanwhile, there is no byte to pass over.
        if (bitOffset >= 8) {
            bitOffset = 0;
            if (in != inEnd) ++in;
        }
        if (in == inEnd) return false;
        s = static_cast<uint32_t>(static_cast<uint8_t>(*in << bitOffset) >> (8 - Bits));
        bitOffset += Bits;
        if (--rowLeft == 0) {
            bitOffset = 8;  // skip the row's padding bits
            rowLeft = rowWidth;
        }
        return true;
    }
    static constexpr int32_t Stopped() { return LZW_NEED_INPUT; }

    void StoreTo(VornLzwBlock& b) const {
        b.inCur = in;
        b.inAvail = static_cast<uint16_t>(inEnd - in);
        b.samplesPerPixel = static_cast<int32_t>(bitOffset);
        b.rowPos = rowWidth != 0 ? static_cast<uint16_t>(rowWidth - rowLeft)
                                 : static_cast<uint16_t>(rowPosAtEntry + (kNoRows - rowLeft));
    }
};

// No input at all: lets VornLzwEncodeDone finish a code that a full window
// cut, through the machine's own resume steps, without reading a symbol.
struct NoSymbols {
    static constexpr bool kBytes = false;
    explicit NoSymbols(const VornLzwBlock&) {}
    bool Next(uint32_t&) { return false; }
    static constexpr int32_t Stopped() { return LZW_NEED_INPUT; }
    void StoreTo(VornLzwBlock&) const {}
};

// ------------------------------------------------------- long strings
// The long-string jump, for sources whose symbols are the bytes: when a
// string begins, the newest entry that begins with the same symbol (its
// hint) is a candidate.  If it was added in this call, its string occurred
// in this call's input at the offset its start records; when the input from
// here holds the same bytes, eight at a time, the walk along the table would
// pass through every prefix of that string (a table holds the prefixes of
// each of its strings) and arrive at the candidate, so the machine moves to
// it at once and goes on from there byte by byte.  The occurrence is
// recorded as offset | length << 16 (a window has at most 65535 bytes),
// only for strings of at least kJumpMinLength symbols begun in this call;
// the hints are cleared at the start of each call and at each reset (0 is
// no entry), so a hint always names an entry with such a record.
inline constexpr uintptr_t kJumpMinLength = 9;  // shorter strings are walked

inline uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// The n >= 8 bytes at a and at b are the same.
inline bool SameBytes(const uint8_t* a, const uint8_t* b, uint32_t n) {
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        if (Load64(a + i) != Load64(b + i)) return false;
    }
    return i == n || Load64(a + n - 8) == Load64(b + n - 8);
}

// ------------------------------------------------------------ the machine
template <class Order, class Symbols>
int32_t EncodeRun(VornLzwBlock& b) {
    const int32_t entryState = b.state;
    CodeWriter<Order> writer(b);
    Symbols symbols(b);
    EncoderTable table(b);
    int32_t curCode = b.curCode;
    // The string in hand is a code or none; a block whose field says
    // otherwise (only a caller can store one) is held to a code, so that
    // every search stays inside the index.
    if (curCode != LZW_NIL && static_cast<uint32_t>(curCode) >= static_cast<uint32_t>(kTableSize)) {
        curCode &= kTableSize - 1;
    }
    uint32_t symbol = 0;
    // The long-string jump's bookkeeping (bytes sources only): the input at
    // entry, the first entry this call added (after a reset in this call,
    // the first of the new table), and where the string in hand began in
    // this call's input (null: in an earlier call).
    const uint8_t* callBase = nullptr;
    if constexpr (Symbols::kBytes) {
        callBase = symbols.in;
        table.ClearHints();
    }
    uintptr_t strStart = 0;
    bool longEnded = false;  // the last string ended was recorded: the next may be long too

    // The one way out: every field back into the block.
    auto save = [&](int32_t state, int32_t result) VORNLZW_FORCE_INLINE {
        writer.StoreTo(b);
        symbols.StoreTo(b);
        table.StoreTo(b);
        b.curCode = curCode;
        b.state = state;
        return result;
    };

    // After the code of an ended string: add the string extended by the
    // symbol, or, with the table full, write a clear code (12 bits wide
    // here) and reset the table at once, whether or not the clear code was
    // cut.  The symbol starts the next string.  True when the window filled
    // inside the clear code.
    auto extend = [&](uint32_t s, uint32_t slot) VORNLZW_FORCE_INLINE {
        if (table.Full()) {
            curCode = static_cast<int32_t>(s);
            const int32_t written = writer.PutFresh(static_cast<uint32_t>(table.clearCode), table.codeWidth);
            table.Reset(b);
            if constexpr (Symbols::kBytes) table.ClearHints();
            return written == LZW_OUTPUT_FULL;
        }
        if constexpr (Symbols::kBytes) {
            // The new entry's string ends with s, the symbol just taken; a
            // string long enough to jump, begun in this call, is recorded.
            const uintptr_t length = reinterpret_cast<uintptr_t>(symbols.in) - strStart;
            longEnded = length - kJumpMinLength <= 0xFFFF - kJumpMinLength;
            if (longEnded) [[unlikely]] {
                const int32_t i = table.nextCode;
                const uint8_t* first = reinterpret_cast<const uint8_t*>(strStart);
                table.Starts()[i] = static_cast<uint32_t>(first - callBase) | static_cast<uint32_t>(length) << 16;
                table.Hints()[*first] = static_cast<uint16_t>(i);
            }
        }
        table.Add(curCode, s, slot);
        curCode = static_cast<int32_t>(s);
        return false;
    };

    switch (entryState) {
        case LZW_ENC_START:
            if (writer.PutFresh(static_cast<uint32_t>(table.clearCode), table.codeWidth) == LZW_OUTPUT_FULL) {
                return save(LZW_ENC_RESUME_CODE, LZW_OUTPUT_FULL);
            }
            break;
        case LZW_ENC_RESUME_CODE:
            if (writer.Resume() == LZW_OUTPUT_FULL) return save(LZW_ENC_RESUME_CODE, LZW_OUTPUT_FULL);
            break;
        case LZW_ENC_RESUME_HELD:
            if (writer.Resume() == LZW_OUTPUT_FULL) return save(LZW_ENC_RESUME_HELD, LZW_OUTPUT_FULL);
            if (extend(b.curByte, kSearchSlots)) return save(LZW_ENC_RESUME_CODE, LZW_OUTPUT_FULL);
            break;
        default:  // LZW_ENC_READ
            break;
    }

    // A string begins with `symbol`, just taken (bytes sources): the jump,
    // tried only after a long string (where strings are short, this costs
    // one predictable branch per code).
    auto begin = [&]() VORNLZW_FORCE_INLINE {
        if constexpr (Symbols::kBytes) {
            strStart = reinterpret_cast<uintptr_t>(symbols.in - 1);
            const uint32_t e = table.Hints()[symbol];
            if (longEnded && e != 0) [[unlikely]] {  // an entry this call added since the hints were cleared
                const uint32_t occurrence = table.Starts()[e];
                const uint32_t length = occurrence >> 16, start = occurrence & 0xFFFF;
                if (static_cast<std::size_t>(symbols.inEnd - symbols.in) >= length - 1 &&
                    SameBytes(symbols.in, callBase + start + 1, length - 1)) {
                    symbols.in += length - 1;
                    curCode = static_cast<int32_t>(e);
                }
            }
        }
    };

    // The first symbol of a stream is its own string (its root code).
    if (curCode == LZW_NIL) {
        if (!symbols.Next(symbol)) return save(LZW_ENC_READ, symbols.Stopped());
        curCode = static_cast<int32_t>(symbol);
        begin();
    }
    for (;;) {
        if (!symbols.Next(symbol)) return save(LZW_ENC_READ, symbols.Stopped());
        // Whether the string goes on is the branch that a photograph's bytes
        // make hard to foresee; where it ends, the next search is for this
        // symbol followed by the next byte.  That slot's load is started here,
        // before the branch, so that a mispredicted end finds it in the cache
        // rather than waiting for it after the pipeline is flushed.
        if constexpr (Symbols::kBytes) {
            if (symbols.in != symbols.inEnd) VORNLZW_PREFETCH(&table.Slots()[SearchHome(symbol, *symbols.in)]);
        }
        const int32_t extended = table.Find(curCode, symbol);
        if (extended != LZW_NIL) {
            curCode = extended;
            continue;
        }
        if (writer.PutFresh(static_cast<uint32_t>(curCode), table.codeWidth) == LZW_OUTPUT_FULL) {
            b.curByte = static_cast<uint8_t>(symbol);
            return save(LZW_ENC_RESUME_HELD, LZW_OUTPUT_FULL);
        }
        if (extend(symbol, table.missSlot)) return save(LZW_ENC_RESUME_CODE, LZW_OUTPUT_FULL);
        begin();
    }
}

// The state machine: runs in the states it owns and leaves every other
// state (those of VornLzwEncodeDone) alone.
template <class Order, class Symbols>
int32_t EncodeLoop(VornLzwBlock& b) {
    const int32_t state = b.state;
    if (state != LZW_ENC_START && state != LZW_ENC_READ && state != LZW_ENC_RESUME_CODE &&
        state != LZW_ENC_RESUME_HELD) {
        return LZW_OK;
    }
    return EncodeRun<Order, Symbols>(b);
}

}  // namespace vornlzw

#endif  // VORNLZW_CODEC_ENCODE_LOOP_H
