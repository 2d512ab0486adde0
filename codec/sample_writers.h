// sample_writers.h - the packed sample writers of the GIF dialect with 4-,
// 2- and 1-bit samples: PackSample<K> appends one sample to the staging
// buffer, PackString<K> the whole string of a code.
//
// Output layout: samples are packed into bytes first sample in the most
// significant bits, and when rowWidth is not 0 every row of rowWidth samples
// starts on a fresh byte (the low bits of a row's last byte stay 0).
//
// The byte at stageWrite is the byte being filled; stageWrite moves past it
// only once it is complete (full, or closed by the end of its row).  The
// bit offset (the block's samplesPerPixel field in this dialect) is the
// shift of the sample packed last into that byte, 0 while it holds none.
// rowPos counts the samples of the current row.
//
// The writers are templates over the state they work on: the block itself,
// or the locals of a decoding call, which carry members of the same names
// (stageWrite, samplesPerPixel, rowPos, rowWidth, firstByte, stageBase and
// the table addresses).
#ifndef VORNLZW_CODEC_SAMPLE_WRITERS_H
#define VORNLZW_CODEC_SAMPLE_WRITERS_H

#include <cstdint>
#include <cstring>

#include "table.h"

namespace vornlzw {

// Codes are masked to the table when a prefix chain is walked, so that no
// table contents whatever can lead a walk outside the table.
constexpr int32_t kCodeMask = kTableSize - 1;

// Appends sample `s` (below 2^K) under the row rules.
template <int K, class S>
inline void PackSample(S& st, uint32_t s) {
    static_assert(K == 1 || K == 2 || K == 4);
    uint8_t* p = st.stageWrite;
    int32_t off = st.samplesPerPixel;
    if (off == 0) {
        *p = 0;
        off = 8;
    }
    off -= K;
    *p = static_cast<uint8_t>(*p | (s << off));
    st.rowPos = static_cast<uint16_t>(st.rowPos + 1);
    if (st.rowWidth != 0 && st.rowPos == st.rowWidth) {  // the row is complete
        off = 0;
        st.rowPos = 0;
    }
    if (off == 0) st.stageWrite = p + 1;
    st.samplesPerPixel = off;
}

// Appends n samples from `samples`, first first, exactly as n PackSample
// calls would, with the byte being filled kept in a register.
template <int K, class S>
inline void PackRun(S& st, const uint8_t* samples, int32_t n) {
    uint8_t* w = st.stageWrite;
    int32_t shift = st.samplesPerPixel == 0 ? 8 : st.samplesPerPixel;  // 8: the byte holds no sample
    uint32_t acc = shift == 8 ? 0 : *w;
    uint16_t rowPos = st.rowPos;
    const uint16_t rowWidth = st.rowWidth;
    for (int32_t i = 0; i < n; ++i) {
        shift -= K;
        acc |= uint32_t{samples[i]} << shift;
        rowPos = static_cast<uint16_t>(rowPos + 1);
        if (shift == 0 || (rowWidth != 0 && rowPos == rowWidth)) {  // full, or closed by the row end
            if (rowWidth != 0 && rowPos == rowWidth) rowPos = 0;
            *w++ = static_cast<uint8_t>(acc);
            acc = 0;
            shift = 8;
        }
    }
    if (shift != 8) *w = static_cast<uint8_t>(acc);
    st.stageWrite = w;
    st.samplesPerPixel = shift == 8 ? 0 : shift;
    st.rowPos = rowPos;
}

// Appends every sample of code c's string, first sample first, exactly as
// that many PackSample calls would, and sets firstByte to the first sample.
// A string that stays inside its row is written in one backward walk of the
// prefix chain straight into place; a string that reaches the end of its
// row is laid out at the top of the staging region and packed from there in
// order, so that the row end falls where it belongs.
template <int K, class S>
inline void PackString(S& st, int32_t c) {
    static_assert(K == 1 || K == 2 || K == 4);
    constexpr int32_t kPerByte = 8 / K;
    const int16_t* prefix = st.prefixTable;
    const uint8_t* suffix = st.suffixTable;
    const int32_t n = st.lengthTable[c];

    if (st.rowWidth != 0 && int32_t{st.rowPos} + n >= int32_t{st.rowWidth}) {
        uint8_t* const top = st.stageBase + kStageSize;
        uint8_t* p = top;
        for (int32_t i = 1; i < n; ++i) {
            *--p = suffix[c];
            c = prefix[c] & kCodeMask;
        }
        *--p = static_cast<uint8_t>(c);
        st.firstByte = static_cast<uint8_t>(c);
        PackRun<K>(st, p, static_cast<int32_t>(top - p));
        return;
    }

    // In one walk from the last sample back to the first, each byte
    // gathered in a register: the bytes after the first hold only this
    // string's samples (and zero bits past its end); the first byte is
    // ORed into when it already holds samples.
    const int32_t off = st.samplesPerPixel;
    const int32_t placed = off == 0 ? 0 : (8 - off) / K;  // samples already in the byte
    const int32_t last = placed + n - 1;                   // position of the last sample
    const int32_t j = last / kPerByte;                     // its byte, from stageWrite
    uint8_t* const w = st.stageWrite;
    const int32_t newOff = 8 - K * (last % kPerByte + 1);

    uint8_t* q = w + j;
    int32_t shift = newOff;
    uint32_t acc = 0;
    for (int32_t i = 1; i < n; ++i) {
        acc |= uint32_t{suffix[c]} << shift;
        c = prefix[c] & kCodeMask;
        shift += K;
        if (shift == 8) {
            *q-- = static_cast<uint8_t>(acc);
            acc = 0;
            shift = 0;
        }
    }
    acc |= static_cast<uint32_t>(c) << shift;
    *q = static_cast<uint8_t>(q == w && placed != 0 ? (*q | acc) : acc);
    st.firstByte = static_cast<uint8_t>(c);
    st.stageWrite = w + j + (newOff == 0 ? 1 : 0);
    st.samplesPerPixel = newOff;
    st.rowPos = static_cast<uint16_t>(st.rowPos + n);
}

// The names the decoder uses for the three sample sizes.
template <class S> inline void PackSample4(S& st, uint32_t s) { PackSample<4>(st, s); }
template <class S> inline void PackSample2(S& st, uint32_t s) { PackSample<2>(st, s); }
template <class S> inline void PackSample1(S& st, uint32_t s) { PackSample<1>(st, s); }
template <class S> inline void PackString4(S& st, int32_t c) { PackString<4>(st, c); }
template <class S> inline void PackString2(S& st, int32_t c) { PackString<2>(st, c); }
template <class S> inline void PackString1(S& st, int32_t c) { PackString<1>(st, c); }

}  // namespace vornlzw

#endif  // VORNLZW_CODEC_SAMPLE_WRITERS_H
