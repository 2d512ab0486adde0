// encode_loop.h - the encoding state machine: one skeleton, EncodeLoop,
// that encoder.cpp instantiates for each dialect with a code writer (bit
// order) and a symbol source (bytes, or 1/2/4-bit samples unpacked from
// bytes) as template parameters.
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
// used up, and LZW_OUTPUT_FULL in RESUME_HELD (window filled inside a
// string's code) or RESUME_CODE (inside a clear code), window rewound.
//
// What makes it fast: a call loads the input and output pointers, the bit
// buffer, the table's base pointers and nextCode/codeWidth/widthThreshold
// into locals, works only on those, and writes them back through one save
// step at each return; nothing about the dialect is decided per symbol.
// The table search is FindExtension, one small inline function: a call
// with at least kIndexedCallBytes of input and of output room builds a hash
// index of the table on its stack (16 KiB, SearchIndex) and searches that;
// shorter calls walk the chains of extensions.  The codes written do not
// depend on how the search finds them, and the work area's tables are
// exactly the same either way.
#ifndef VORNLZW_CODEC_ENCODE_LOOP_H
#define VORNLZW_CODEC_ENCODE_LOOP_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "block.h"
#include "code_writer.h"
#include "table.h"

namespace vornlzw {

// ------------------------------------------------------------ code table
struct SearchIndex;

// The table's arrays and the fields that change as entries are added.
struct EncoderTable {
    int16_t* prefix;
    uint8_t* suffix;
    uint16_t* length;
    int16_t* child;
    int16_t* sibling;
    int32_t nextCode;
    int32_t codeWidth;
    int32_t widthThreshold;
    int32_t widthAdjust;
    int32_t clearCode;
    SearchIndex* index = nullptr;  // this call's index of the table, if it has one

    explicit EncoderTable(const VornLzwBlock& b)
        : prefix(b.prefixTable), suffix(b.suffixTable), length(b.lengthTable), child(b.childTable),
          sibling(b.siblingTable), nextCode(b.nextCode), codeWidth(b.codeWidth),
          widthThreshold(b.widthThreshold), widthAdjust(b.widthAdjust), clearCode(b.clearCode) {}

    void StoreTo(VornLzwBlock& b) const {
        b.nextCode = nextCode;
        b.codeWidth = codeWidth;
        b.widthThreshold = widthThreshold;
    }

    bool Full() const { return nextCode == kTableSize; }

    // As LzwAddString on a table that is not full.
    void Add(int32_t p, uint32_t s);
    void Reset(VornLzwBlock& b);
};

// An index of the table for the length of one call: an open-addressing
// hash from (string code, symbol) to the extension's code, which finds an
// extension in one or two probes where the walk of a chain of extensions
// takes as many steps as the string has extensions (up to 2^n for a root).
// It lives on the stack of a call that has enough input and output to pay
// for building it (from prefixTable/suffixTable, which hold every entry),
// so the work area and its tables stay exactly as they are without it.
// A slot holds a code or -1; a code's own prefix and suffix entries are its
// key, so a slot needs no more than the code.  With 1-bit samples (symbols
// 0 and 1) the 8192 slots are instead a direct table, slot 2c + s for
// string c and symbol s, and a search is a single load.
struct SearchIndex {
    static constexpr uint32_t kSlots = 8192;  // at most 4094 entries: half full at worst
    int16_t slot[kSlots];
    bool binary = false;

    static uint32_t Home(int32_t c, uint32_t s) {
        return ((static_cast<uint32_t>(c) << 8 | s) * 2654435761u) >> 19;  // 13 bits
    }
    void Clear() { std::memset(slot, 0xFF, sizeof slot); }
    void Insert(int32_t c, uint32_t s, int32_t code) {
        uint32_t h;
        if (binary) {
            // Only a table left from another sample size, with the block's
            // bitsPerSample changed under it, holds other symbols; 1-bit
            // samples never reach those entries.
            if (s > 1) return;
            h = static_cast<uint32_t>(c) * 2 + s;
        } else {
            for (h = Home(c, s); slot[h] >= 0; h = (h + 1) & (kSlots - 1)) {
            }
        }
        slot[h] = static_cast<int16_t>(code);
    }
    void Build(const EncoderTable& t) {
        Clear();
        for (int32_t e = t.clearCode + 2; e < t.nextCode; ++e) Insert(t.prefix[e], t.suffix[e], e);
    }
    int32_t FindBinary(int32_t c, uint32_t s) const {
        const int32_t e = slot[static_cast<uint32_t>(c) * 2 + s];
        return e < 0 ? LZW_NIL : e;
    }
    int32_t Find(const EncoderTable& t, int32_t c, uint32_t s) const {
        for (uint32_t h = Home(c, s);; h = (h + 1) & (kSlots - 1)) {
            const int32_t e = slot[h];
            if (e < 0) return LZW_NIL;
            if (t.prefix[e] == c && t.suffix[e] == s) return e;
        }
    }
};

inline void EncoderTable::Add(int32_t p, uint32_t s) {
    const int32_t i = nextCode++;
    child[i] = LZW_NIL;
    sibling[i] = child[p];
    child[p] = static_cast<int16_t>(i);
    suffix[i] = static_cast<uint8_t>(s);
    prefix[i] = static_cast<int16_t>(p);
    length[i] = static_cast<uint16_t>(length[p] + 1);
    if (WidthGrowsAt(i, widthAdjust, widthThreshold)) {
        ++codeWidth;
        widthThreshold <<= 1;
    }
    if (index != nullptr) index->Insert(p, s, i);
}

// As LzwResetTable, through the one reset rule in table.h (rare: once per
// table fill, so going through the block costs nothing).
inline void EncoderTable::Reset(VornLzwBlock& b) {
    StoreTo(b);
    LzwResetTable(b);
    nextCode = b.nextCode;
    codeWidth = b.codeWidth;
    widthThreshold = b.widthThreshold;
    if (index != nullptr) index->Clear();
}

// The code of string c extended by symbol s, or LZW_NIL (c is a code here,
// never LZW_NIL).  Through the call's index when it has one, otherwise the
// walk of c's extensions, newest first, that LzwFindString makes.  Both
// find the same code: the table never holds two extensions of a string by
// the same symbol.
template <bool Indexed, bool Binary, bool ByteRoots>
inline int32_t FindExtension(const EncoderTable& t, int32_t c, uint32_t s) {
    if constexpr (Indexed && Binary) {
        return t.index->FindBinary(c, s);
    } else if constexpr (Indexed) {
        // The newest extension first: in image data it is often the one;
        // but not for one of 256 byte roots, whose chains are long.
        if (!ByteRoots || c >= t.clearCode) {
            const int32_t e = t.child[c];
            if (e == LZW_NIL) return LZW_NIL;
            if (t.suffix[e] == s) return e;
        }
        return t.index->Find(t, c, s);
    } else {
        for (int32_t e = t.child[c]; e != LZW_NIL; e = t.sibling[e]) {
            if (t.suffix[e] == s) return e;
        }
        return LZW_NIL;
    }
}

// ------------------------------------------------------- symbol sources
// Next(s) takes the next symbol, or returns false when the input window
// (inAvail bytes from inCur) is used up.

// One byte per symbol (modes 2 and 3, and mode 1 with 8-bit samples).
struct ByteSymbols {
    const uint8_t* in;
    const uint8_t* inEnd;

    explicit ByteSymbols(const VornLzwBlock& b) : in(b.inCur), inEnd(b.inCur + b.inAvail) {}

    bool Next(uint32_t& s) {
        if (in == inEnd) return false;
        s = *in++;
        return true;
    }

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

    const uint8_t* in;
    const uint8_t* inEnd;
    uint32_t bitOffset;
    uint16_t rowPos;
    uint16_t rowWidth;

    explicit PackedSymbols(const VornLzwBlock& b)
        : in(b.inCur), inEnd(b.inCur + b.inAvail), bitOffset(static_cast<uint32_t>(b.samplesPerPixel)),
          rowPos(b.rowPos), rowWidth(b.rowWidth) {}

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
        ++rowPos;
        if (rowWidth != 0 && rowPos == rowWidth) {
            bitOffset = 8;  // skip the row's padding bits
            rowPos = 0;
        }
        return true;
    }

    void StoreTo(VornLzwBlock& b) const {
        b.inCur = in;
        b.inAvail = static_cast<uint16_t>(inEnd - in);
        b.samplesPerPixel = static_cast<int32_t>(bitOffset);
        b.rowPos = rowPos;
    }
};

// No input at all: lets VornLzwEncodeDone finish a code that a full window
// cut, through the machine's own resume steps, without reading a symbol.
struct NoSymbols {
    explicit NoSymbols(const VornLzwBlock&) {}
    bool Next(uint32_t&) { return false; }
    void StoreTo(VornLzwBlock&) const {}
};

// ------------------------------------------------------------ the machine
template <class Order, class Symbols, bool Indexed>
int32_t EncodeRun(VornLzwBlock& b, SearchIndex* index) {
    const int32_t entryState = b.state;
    CodeWriter<Order> writer(b);
    Symbols symbols(b);
    EncoderTable table(b);
    constexpr bool kBinary = std::is_same_v<Symbols, PackedSymbols<1>>;
    if constexpr (Indexed) {
        table.index = index;
        index->binary = kBinary;
        index->Build(table);
    }
    int32_t curCode = b.curCode;
    uint32_t symbol = 0;

    // The one way out: every field back into the block.
    auto save = [&](int32_t state, int32_t result) {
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
    auto extend = [&](uint32_t s) {
        if (table.Full()) {
            curCode = static_cast<int32_t>(s);
            const int32_t written = writer.PutFresh(static_cast<uint32_t>(table.clearCode), table.codeWidth);
            table.Reset(b);
            return written == LZW_OUTPUT_FULL;
        }
        table.Add(curCode, s);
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
            if (extend(b.curByte)) return save(LZW_ENC_RESUME_CODE, LZW_OUTPUT_FULL);
            break;
        default:  // LZW_ENC_READ
            break;
    }

    // The first symbol of a stream is its own string (its root code).
    if (curCode == LZW_NIL) {
        if (!symbols.Next(symbol)) return save(LZW_ENC_READ, LZW_NEED_INPUT);
        curCode = static_cast<int32_t>(symbol);
    }
    for (;;) {
        if (!symbols.Next(symbol)) return save(LZW_ENC_READ, LZW_NEED_INPUT);
        const int32_t extended = FindExtension<Indexed, kBinary, std::is_same_v<Symbols, ByteSymbols>>(table, curCode, symbol);
        if (extended != LZW_NIL) {
            curCode = extended;
            continue;
        }
        if (writer.PutFresh(static_cast<uint32_t>(curCode), table.codeWidth) == LZW_OUTPUT_FULL) {
            b.curByte = static_cast<uint8_t>(symbol);
            return save(LZW_ENC_RESUME_HELD, LZW_OUTPUT_FULL);
        }
        if (extend(symbol)) return save(LZW_ENC_RESUME_CODE, LZW_OUTPUT_FULL);
    }
}

// A call with this much input and output room builds an index; building
// one costs about as much as a few hundred chain walks.
inline constexpr std::ptrdiff_t kIndexedCallBytes = 2048;

// The index (16 KiB) lives in this frame only, not in the frames of calls
// without one.
template <class Order, class Symbols>
[[gnu::noinline]] int32_t EncodeRunIndexed(VornLzwBlock& b) {
    SearchIndex index;
    return EncodeRun<Order, Symbols, true>(b, &index);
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
    if constexpr (!std::is_same_v<Symbols, NoSymbols>) {  // (no symbols: nothing to search)
        if (b.inAvail >= kIndexedCallBytes && b.outEnd - b.outCur >= kIndexedCallBytes) {
            return EncodeRunIndexed<Order, Symbols>(b);
        }
    }
    return EncodeRun<Order, Symbols, false>(b, nullptr);
}

}  // namespace vornlzw

#endif  // VORNLZW_CODEC_ENCODE_LOOP_H
