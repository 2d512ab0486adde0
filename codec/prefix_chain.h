// prefix_chain.h - the decoder's view of the code table, and the one walk
// down a prefix chain that every way of staging a string is built on.
//
// A code's string is its prefix's string followed by its suffix, so the
// table yields a string last symbol first: suffix, then the prefix's
// suffix, and so on down to a root, which is the first symbol.  WalkBack
// is that walk; what is done with each symbol (stored in place, gathered
// into a word, packed into sample bytes) and where the walk may stop early
// (where the rest of the string can be copied from the output history)
// are the caller's.  The hot loops inline it; the careful paths call it
// through WalkString.
//
// Safety: every prefix is masked to the table (kCodeMask) and the walk is
// bounded by the length asked for, so no table contents can lead a walk
// outside the table or into a loop.
#ifndef VORNLZW_CODEC_PREFIX_CHAIN_H
#define VORNLZW_CODEC_PREFIX_CHAIN_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "compiler.h"
#include "table.h"

namespace vornlzw {

constexpr int32_t kCodeMask = kTableSize - 1;

// The table's three parallel arrays as the decoder reads and extends them.
struct TableView {
    int16_t* prefix;
    uint8_t* suffix;
    uint16_t* length;

    int32_t Prefix(int32_t c) const { return prefix[c] & kCodeMask; }
    uint8_t Suffix(int32_t c) const { return suffix[c]; }
    int32_t Length(int32_t c) const { return length[c]; }
    // Entry i as the string of code p followed by symbol s, n symbols long
    // (one more than p's string).
    void Define(int32_t i, int32_t p, uint8_t s, int32_t n) const {
        suffix[i] = s;
        prefix[i] = static_cast<int16_t>(p);
        length[i] = static_cast<uint16_t>(n);
    }
};

// The table of a block, or of a decoding call's locals (which hold it as
// `table`).
template <class S>
inline TableView TableOf(const S& st) {
    if constexpr (requires { st.table; }) {
        return st.table;
    } else {
        return TableView{st.prefixTable, st.suffixTable, st.lengthTable};
    }
}

// In the decoder's work area the three arrays lie at fixed offsets from the
// prefix array (kDecoderLayout), so that a hot loop reaches all three from
// one register.  A loop checks that the block's pointers are so first; a
// block whose pointers were changed takes the careful path.
constexpr std::ptrdiff_t kSuffixAt = kDecoderLayout.suffix - kDecoderLayout.prefix;
constexpr std::ptrdiff_t kLengthAt = kDecoderLayout.length - kDecoderLayout.prefix;
inline uint8_t* TableArea(const TableView& t) { return reinterpret_cast<uint8_t*>(t.prefix); }
inline bool InDecoderLayout(const TableView& t) {
    return t.suffix == TableArea(t) + kSuffixAt && reinterpret_cast<uint8_t*>(t.length) == TableArea(t) + kLengthAt;
}
inline TableView DecoderTableAt(uint8_t* area) {
    return TableView{reinterpret_cast<int16_t*>(area), area + kSuffixAt, reinterpret_cast<uint16_t*>(area + kLengthAt)};
}

// Never ends a walk early.
struct WalkToRoot {
    constexpr bool operator()(int32_t /*have*/, int32_t /*code*/) const { return false; }
};

// Walks the chain of code c for the string's n symbols, last first: for
// i = n-1 down to 1, put(i, symbol i) and a step to the prefix; after each
// step stop(i, code) may end the walk, when the first i symbols (the
// string of `code`) are had some other way.  Returns the code where the
// walk ended: with the walk complete, the root, whose value is symbol 0
// (not put: the caller places it, as it places the first symbols of an
// early stop).
template <class Put, class Stop = WalkToRoot>
VORNLZW_ALWAYS_INLINE int32_t WalkBack(const TableView& t, int32_t c, int32_t n, Put put, Stop stop = {}) {
    VORNLZW_PLAIN_LOOP
    for (int32_t i = n - 1; i > 0; --i) {
        put(i, t.Suffix(c));
        c = t.Prefix(c);
        if (stop(i, c)) break;
    }
    return c;
}

// The string of code c (n symbols) written at out[0..n-1]; returns its
// first symbol.
inline uint8_t WalkString(const TableView& t, int32_t c, int32_t n, uint8_t* out) {
    const auto first = static_cast<uint8_t>(WalkBack(t, c, n, [out](int32_t i, uint8_t v) { out[i] = v; }));
    out[0] = first;
    return first;
}

// The string of code c (n symbols) written at out[0..n-1], and its first
// eight bytes (fewer when it is shorter) in a little-endian word, first
// byte lowest: the walk gathers them in a register, as reading them back
// from memory would wait on the byte stores just made.
VORNLZW_ALWAYS_INLINE uint64_t WalkStringWord(const TableView& t, int32_t c, int32_t n, uint8_t* out) {
    uint64_t acc = 0;
    const int32_t root = WalkBack(t, c, n, [out, &acc](int32_t i, uint8_t v) {
        out[i] = v;
        acc = (acc << 8) | v;
    });
    out[0] = static_cast<uint8_t>(root);
    return (acc << 8) | static_cast<uint64_t>(root);  // (a root: below 256 in any table a stream builds)
}

// The first eight bytes of code c's string of n symbols as WalkStringWord
// gives them, nothing written.
inline uint64_t StringWord(const TableView& t, int32_t c, int32_t n) {
    uint64_t acc = 0;
    const int32_t root = WalkBack(t, c, n, [&acc](int32_t, uint8_t v) { acc = (acc << 8) | v; });
    return (acc << 8) | static_cast<uint8_t>(root);
}

}  // namespace vornlzw

#endif  // VORNLZW_CODEC_PREFIX_CHAIN_H
