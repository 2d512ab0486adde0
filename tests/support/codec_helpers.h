// codec_helpers.h - named one-call forms of the codec's building blocks, for
// the unit tests and bench/micro_bench.cpp; the library itself runs the
// templates and the decoder's and encoder's own tables instead.
//
//   LzwGetCodeLsb/Msb    one code read on the block's fields (code_reader.h)
//   LzwPutCodeMsb/Lsb    one code written on the block's fields (code_writer.h)
//   PackSample4/2/1, PackString4/2/1
//                        one sample or one code's string packed (sample_writers.h)
//   DiffStringT<Bits>    one code's string through the predictor, byte by byte
//   DiffSample, DiffString
//                        the predictor with its case taken from the pixel size
//   LzwAddString         one table entry added on the block, with the width rule
//   LzwFindString        the encoder's plain search of the child/sibling chains
//
// They sit in the library's namespace so that tests read as the library's
// own code does.
#ifndef VORNLZW_TESTS_CODEC_HELPERS_H
#define VORNLZW_TESTS_CODEC_HELPERS_H

#include <cstdint>

#include "code_reader.h"
#include "code_writer.h"
#include "predictor.h"
#include "prefix_chain.h"
#include "sample_writers.h"
#include "table.h"

namespace vornlzw {

inline int32_t LzwGetCodeLsb(VornLzwBlock& b, int32_t& code, bool fresh) {
    return LzwGetCode<ReadLsbFirst>(b, code, fresh);
}
inline int32_t LzwGetCodeMsb(VornLzwBlock& b, int32_t& code, bool fresh) {
    return LzwGetCode<ReadMsbFirst>(b, code, fresh);
}

// Modes 2 and 3 (TIFF order).
inline int32_t LzwPutCodeMsb(VornLzwBlock& b, int32_t code, bool fresh) { return LzwPutCode<MsbFirst>(b, code, fresh); }

// Mode 1 (GIF order).
inline int32_t LzwPutCodeLsb(VornLzwBlock& b, int32_t code, bool fresh) { return LzwPutCode<LsbFirst>(b, code, fresh); }

template <class S> inline void PackSample4(S& st, uint32_t s) { PackSample<4>(st, s); }
template <class S> inline void PackSample2(S& st, uint32_t s) { PackSample<2>(st, s); }
template <class S> inline void PackSample1(S& st, uint32_t s) { PackSample<1>(st, s); }
// Code c's string packed, as the decoder packs a string: laid out one
// sample per byte by the prefix chain, then packed as a run; firstByte
// becomes its first sample.
template <int K, class S>
inline void PackStringT(S& st, int32_t c) {
    uint8_t samples[kTableSize + 1];
    const TableView t = TableOf(st);
    const int32_t n = t.Length(c);
    st.firstByte = WalkString(t, c, n, samples);
    PackRun<K>(st, samples, n);
}
template <class S> inline void PackString4(S& st, int32_t c) { PackStringT<4>(st, c); }
template <class S> inline void PackString2(S& st, int32_t c) { PackStringT<2>(st, c); }
template <class S> inline void PackString1(S& st, int32_t c) { PackStringT<1>(st, c); }

// Code c's string through the predictor, first byte first: laid out last
// byte first at the top of the staging region, then passed on in order.
// firstByte becomes the string's first byte as the table holds it.
template <int Bits, class S>
inline void DiffStringT(S& st, int32_t c) {
    const int16_t* prefix = st.prefixTable;
    const uint8_t* suffix = st.suffixTable;
    const int32_t n = st.lengthTable[c];
    uint8_t* const top = st.stageBase + kStageSize;
    uint8_t* p = top;
    for (int32_t i = 1; i < n; ++i) {
        *--p = suffix[c];
        c = prefix[c] & kCodeMask;
    }
    DiffSampleT<Bits>(st, static_cast<uint32_t>(c) & 0xFF);
    st.firstByte = static_cast<uint8_t>(c);
    for (; p < top; ++p) DiffSampleT<Bits>(st, *p);
}

// DiffSampleT and DiffStringT with the case taken from the block's pixel size.
template <class S>
inline void DiffSample(S& st, uint32_t v) {
    switch (PixelBits(st)) {
        case 1: DiffSampleT<1>(st, v); break;
        case 2: DiffSampleT<2>(st, v); break;
        case 3: DiffSampleT<3>(st, v); break;
        case 4: DiffSampleT<4>(st, v); break;
        case 8: DiffSampleT<8>(st, v); break;
        case 24: DiffSampleT<24>(st, v); break;
        case 32: DiffSampleT<32>(st, v); break;
        default: break;
    }
}

template <class S>
inline void DiffString(S& st, int32_t c) {
    switch (PixelBits(st)) {
        case 1: DiffStringT<1>(st, c); break;
        case 2: DiffStringT<2>(st, c); break;
        case 3: DiffStringT<3>(st, c); break;
        case 4: DiffStringT<4>(st, c); break;
        case 8: DiffStringT<8>(st, c); break;
        case 24: DiffStringT<24>(st, c); break;
        case 32: DiffStringT<32>(st, c); break;
        default: DiffStringT<0>(st, c); break;
    }
}

// Adds entry nextCode as the string of p followed by symbol s and applies
// the width growth.  0, or -1 (nothing changed) when the table is full.
inline int32_t LzwAddString(VornLzwBlock& b, int32_t p, int32_t s) {
    if (b.nextCode == kTableSize) return -1;
    const int32_t i = b.nextCode++;
    if (b.childTable != nullptr) {
        b.childTable[i] = LZW_NIL;
        b.siblingTable[i] = b.childTable[p];
        b.childTable[p] = static_cast<int16_t>(i);
    }
    b.suffixTable[i] = static_cast<uint8_t>(s);
    b.prefixTable[i] = static_cast<int16_t>(p);
    b.lengthTable[i] = static_cast<uint16_t>(b.lengthTable[p] + 1);
    if (WidthGrowsAt(i, b.widthAdjust, b.widthThreshold)) {
        ++b.codeWidth;
        b.widthThreshold <<= 1;
    }
    return 0;
}

// Encoder: the code of string c extended by symbol s, or LZW_NIL.  With c
// LZW_NIL (no string begun) the symbol's own root code.
inline int32_t LzwFindString(const VornLzwBlock& b, int32_t c, int32_t s) {
    if (c == LZW_NIL) return s;
    for (int32_t e = b.childTable[c]; e != LZW_NIL; e = b.siblingTable[e]) {
        if (b.suffixTable[e] == s) return e;
    }
    return LZW_NIL;
}

}  // namespace vornlzw

#endif  // VORNLZW_TESTS_CODEC_HELPERS_H
