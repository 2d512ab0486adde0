// prefix_chain.h - the code table as its prefix chains give it, and the one
// walk down a chain.
//
// A code's string is its prefix's string followed by its suffix, so the
// table yields a string last symbol first: suffix, then the prefix's
// suffix, and so on down to a root, which is the first symbol.  The decoder
// writes strings from its pieces (decode_table.h); it walks the chain
// (WalkString) only while the pieces may not match it, after the table was
// changed under a running stream, where the chain as the block's arrays hold
// it now is what defines a string.
//
// Safety: every prefix is masked to the table (kCodeMask) and the walk is
// bounded by the length asked for, so no table contents can lead a walk
// outside the table or into a loop.
#ifndef VORNLZW_CODEC_PREFIX_CHAIN_H
#define VORNLZW_CODEC_PREFIX_CHAIN_H

#include <cstdint>

#include "table.h"

namespace vornlzw {

constexpr int32_t kCodeMask = kTableSize - 1;

// The table's three parallel arrays.
struct TableView {
    int16_t* prefix;
    uint8_t* suffix;
    uint16_t* length;

    int32_t Prefix(int32_t c) const { return prefix[c] & kCodeMask; }
    uint8_t Suffix(int32_t c) const { return suffix[c]; }
    int32_t Length(int32_t c) const { return length[c]; }
};

// The table of a block, or of a state that holds it as `table`.
template <class S>
inline TableView TableOf(const S& st) {
    if constexpr (requires { st.table; }) {
        return st.table.View();
    } else {
        return TableView{st.prefixTable, st.suffixTable, st.lengthTable};
    }
}

// The string of code c (n symbols) written at out[0..n-1], walked from its
// last symbol back to its root; returns its first symbol.  With n = 0 the
// code itself stands for the first symbol (and is written at out[0]).
inline uint8_t WalkString(const TableView& t, int32_t c, int32_t n, uint8_t* out) {
    for (int32_t i = n - 1; i > 0; --i) {
        out[i] = t.Suffix(c);
        c = t.Prefix(c);
    }
    const auto first = static_cast<uint8_t>(c);
    out[0] = first;
    return first;
}

}  // namespace vornlzw

#endif  // VORNLZW_CODEC_PREFIX_CHAIN_H
