// decode_table.h - the code table as the decoder reads and extends it: the
// block's three arrays (prefix, suffix, length) beside two of the decoder's
// own, from which a string is written without walking it symbol by symbol.
//
// Per entry the decoder keeps:
//   piece[c]  the last bytes of c's string: the symbols from position
//             8 * ((len - 1) / 8) to its end, first of them in the low byte,
//             the bytes above them zero (1 to 8 symbols)
//   meta[c]   bits 0-7 the string's first symbol, bit 9 set when the
//             string is longer than 8 symbols, bits 16-27 then the entry
//             whose piece holds the 8 symbols before c's piece, and bit 10
//             when every symbol before c's piece is the first symbol (a
//             run so far); the clear and end codes have bit 8 set instead
// So a string of len symbols is written back to front with ceil(len / 8)
// 8-byte stores, following the links, and an entry is added with one shift
// and one OR of its prefix's piece (a new piece when the prefix's is full).
// A long string of one repeated symbol (bit 10 and a last piece of that
// symbol) is written as a fill instead, without a load per piece: runs of
// one value are the longest strings an image has.  Bit 10 costs nothing on
// the common path: it is worked out only when a piece fills up.
// These arrays are why the decoder needs no output history: every string
// comes from the table.
//
// The pieces describe the table as this decoder built it since the last
// clear code.  The reference behaviour of a string, however, is its prefix
// chain as the block's arrays hold it now; the two agree as long as every
// entry was added after its prefix (an ordered table) since a clear code and
// nobody else changed the table between calls.  A table reset under a
// running stream (InitInputData keeps the previous code), a caller that
// moves nextCode or switches the alphabet breaks that: the TableMarker
// notices it (each call compares it with the block; AddEntry sees an entry
// defined from a later one), and until the next clear code strings are then
// walked down the prefix chain instead (WalkString, prefix_chain.h).
#ifndef VORNLZW_CODEC_DECODE_TABLE_H
#define VORNLZW_CODEC_DECODE_TABLE_H

#include <cstdint>
#include <cstring>

#include "block.h"
#include "compiler.h"
#include "prefix_chain.h"
#include "table.h"

namespace vornlzw {

constexpr uint32_t kFirstMask = 0xFFu;
constexpr uint32_t kControlFlag = 0x100u;
constexpr uint32_t kLongFlag = 0x200u;
constexpr uint32_t kRunFlag = 0x400u;
constexpr int kLinkShift = 16;

// What the pieces were built for, kept in the work area from call to call:
// the table's nextCode and clearCode at the end of the last call, whether
// the pieces then matched the prefix chains, and how many roots (from 0)
// hold their one-symbol pieces.
struct TableMarker {
    int32_t nextCode;
    int32_t clearCode;
    int32_t trusted;
    int32_t roots;
};

// The decoder's table: the block's arrays and its own.
struct DecodeTable {
    int16_t* prefix;
    uint8_t* suffix;
    uint16_t* length;
    uint64_t* piece;
    uint32_t* meta;

    TableView View() const { return TableView{prefix, suffix, length}; }
    bool operator==(const DecodeTable&) const = default;

    // The decoder's two words of the string of entry p (len symbols, its
    // piece and metadata given) followed by symbol s: one shift and OR of
    // p's piece, or a new piece when p's is full.
    struct Words {
        uint64_t piece;
        uint32_t meta;
    };
    static VORNLZW_ALWAYS_INLINE Words Extend(int32_t p, uint32_t len, uint64_t pp, uint32_t pm, uint8_t s) {
        // Where s lands in p's last piece; 0: p's piece is full, and the
        // new string, longer than 8 symbols, starts a piece of its own.
        const uint32_t at = len % 8;
        if (at != 0) [[likely]] return Words{pp | (uint64_t{s} << (8 * at)), pm};
        // p's string so far is a run when its full piece is, and so is
        // everything before it (p is no longer than that piece, or bit 10).
        const uint32_t first = pm & kFirstMask;
        const bool run = ((pm & kLongFlag) == 0 || (pm & kRunFlag) != 0) && pp == RepeatByte(first);
        return Words{uint64_t{s},
                     first | kLongFlag | (run ? kRunFlag : 0u) | (static_cast<uint32_t>(p) << kLinkShift)};
    }
    // Symbol s in all 8 bytes of a word.
    static constexpr uint64_t RepeatByte(uint32_t s) { return uint64_t{s} * 0x0101010101010101u; }
    // Whether a string of len symbols longer than 8, its last piece and
    // metadata given, is one symbol repeated.
    static VORNLZW_ALWAYS_INLINE bool IsRun(uint64_t last, uint32_t m, uint32_t len) {
        return (m & kRunFlag) != 0 && last == (RepeatByte(m & kFirstMask) >> ((64 - 8 * (len % 8)) & 63));
    }
    // Entry n, in all five arrays, as prefix p (of len symbols) followed by s.
    VORNLZW_ALWAYS_INLINE void Put(int32_t n, int32_t p, uint8_t s, uint32_t len, Words w) const {
        suffix[n] = s;
        prefix[n] = static_cast<int16_t>(p);
        length[n] = static_cast<uint16_t>(len + 1);
        piece[n] = w.piece;
        meta[n] = w.meta;
    }
    // Entry n as the string of p followed by symbol s.  The block's arrays
    // get what the table rule gives them whatever p is; the pieces are
    // right only in an ordered table (p < n), which the callers check.
    VORNLZW_ALWAYS_INLINE void Define(int32_t n, int32_t p, uint8_t s) const {
        p &= kCodeMask;
        const uint32_t len = length[p];
        Put(n, p, s, len, Extend(p, len, piece[p], meta[p], s));
    }

    // Roots 0 .. n-1 as one-symbol strings in the decoder's arrays.
    void BuildRoots(int32_t n) const {
        for (int32_t r = 0; r < n; ++r) {
            piece[r] = static_cast<uint64_t>(r);
            meta[r] = static_cast<uint32_t>(r);
        }
    }
    // The clear and end codes marked, so that the fast loop tells them from
    // strings by the metadata it loads anyway.
    void MarkControls(int32_t clear) const {
        meta[clear] = kControlFlag;
        meta[clear + 1] = kControlFlag;
    }

    uint8_t First(int32_t c) const { return static_cast<uint8_t>(meta[c] & kFirstMask); }
    uint64_t Piece(uint32_t c) const { return piece[c]; }
    uint32_t Meta(uint32_t c) const { return meta[c]; }
};

// The decoder's arrays and marker in a decoder's work area (kDecoderLayout).
inline DecodeTable DecodeTableOf(const VornLzwBlock& b) {
    auto* area = reinterpret_cast<unsigned char*>(b.prefixTable);
    return DecodeTable{b.prefixTable, b.suffixTable, b.lengthTable,
                       reinterpret_cast<uint64_t*>(area + kDecoderLayout.pieces),
                       reinterpret_cast<uint32_t*>(area + kDecoderLayout.meta)};
}
inline TableMarker* TableMarkerOf(const VornLzwBlock& b) {
    return reinterpret_cast<TableMarker*>(reinterpret_cast<unsigned char*>(b.prefixTable) + kDecoderLayout.marker);
}

// len bytes (at least 1) of symbol s at out, 32 at a time: up to 31 bytes
// past the end are written too.  A loop, not a call of the C library's
// fill: a call in the fast loop would cost its registers on every code.
VORNLZW_ALWAYS_INLINE void FillRun(uint8_t* out, uint32_t s, uint32_t len) {
    const uint64_t v = DecodeTable::RepeatByte(s);
    uint8_t block[32];
    for (int i = 0; i < 4; ++i) std::memcpy(block + 8 * i, &v, 8);
    VORNLZW_PLAIN_LOOP
    for (uint32_t i = 0; i < len; i += 32) std::memcpy(out + i, block, 32);
}

// A string of len symbols (1 .. kMaxStringLength), whose last piece and
// metadata are given, written at out from its pieces, back to front, or as
// a fill when it is a run; up to 31 bytes past its end are written too.
// T is the decoder's table or the fast loop's view of it (TableAt), read
// through Piece and Meta.
template <class T>
VORNLZW_ALWAYS_INLINE void WritePieces(const T& t, uint64_t last, uint32_t m, int32_t len, uint8_t* out) {
    if (len <= 8) [[likely]] {
        std::memcpy(out, &last, 8);
        return;
    }
    if (DecodeTable::IsRun(last, m, static_cast<uint32_t>(len))) {
        FillRun(out, m & kFirstMask, static_cast<uint32_t>(len));
        return;
    }
    uint8_t* p = out + ((len - 1) & ~7);
    std::memcpy(p, &last, 8);
    uint32_t e = (m >> kLinkShift) & kCodeMask;
    VORNLZW_PLAIN_LOOP
    while (p != out) {
        p -= 8;
        const uint64_t v = t.Piece(e);
        std::memcpy(p, &v, 8);
        e = (t.Meta(e) >> kLinkShift) & kCodeMask;
    }
}
// The same for code c.
VORNLZW_ALWAYS_INLINE void WritePieces(const DecodeTable& t, int32_t c, int32_t len, uint8_t* out) {
    WritePieces(t, t.piece[c], t.meta[c], len, out);
}

}  // namespace vornlzw

#endif  // VORNLZW_CODEC_DECODE_TABLE_H
