// sample_writers.h - packing the GIF dialect's 4-, 2- and 1-bit samples:
// PackSample<K> appends one sample to the stage, PackRun<K> a run of
// samples held one per byte (in bulk: 8 at a time into whole bytes), and
// SamplesToPass<K> says how many samples take the stage past a limit.  The
// decoder lays out its strings one sample per byte and packs each run with
// PackRun (decode_step.h, decode_fast.h).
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
// (stageWrite, samplesPerPixel, rowPos, rowWidth).
#ifndef VORNLZW_CODEC_SAMPLE_WRITERS_H
#define VORNLZW_CODEC_SAMPLE_WRITERS_H

#include <bit>
#include <cstdint>
#include <cstring>

#include "table.h"

namespace vornlzw {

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

// 8 samples of K bits, one per byte of v (the first in the low byte), packed
// first sample in the high bits: 8 / K... bytes, K of them, in the low bytes
// of the result (the first in the low byte).  For K = 1 only samples 0 and
// 1 (the caller checks), for K = 2 and 4 samples below 2^K.
template <int K>
constexpr uint64_t PackEight(uint64_t v) {
    if constexpr (K == 1) {
        return (v * 0x8040201008040201u) >> 56;  // bit 0 of byte i lands on bit 7 - i of the top byte
    } else {
        // Pairs of bytes into one: the first sample above the second.
        const uint64_t t = ((v & 0x00FF00FF00FF00FFu) << K) | ((v >> 8) & 0x00FF00FF00FF00FFu);
        if constexpr (K == 4) {
            const uint64_t u = (t | (t >> 8)) & 0x0000FFFF0000FFFFu;
            return (u | (u >> 16)) & 0xFFFFFFFFu;
        } else {
            const uint64_t u = ((t & 0x0000FFFF0000FFFFu) << 4) | ((t >> 16) & 0x0000FFFF0000FFFFu);
            return (u & 0xFF) | ((u >> 24) & 0xFF00);
        }
    }
}

// Appends n samples from `samples`, first first, exactly as n PackSample
// calls would: up to each row end, the samples that complete the byte in
// hand one by one, then 8 at a time into whole bytes, then the rest.  (A
// 1-bit sample above 1, which only a 2-bit root can give, is ORed in where
// it lands, as PackSample does: such groups take the one-by-one way.)
template <int K, class S>
inline void PackRun(S& st, const uint8_t* samples, int32_t n) {
    uint8_t* w = st.stageWrite;
    int32_t shift = st.samplesPerPixel == 0 ? 8 : st.samplesPerPixel;  // 8: the byte holds no sample
    uint32_t acc = shift == 8 ? 0 : *w;
    uint16_t rowPos = st.rowPos;
    const uint16_t rowWidth = st.rowWidth;
    auto one = [&](uint8_t v) {
        shift -= K;
        acc |= uint32_t{v} << shift;
        if (shift == 0) {
            *w++ = static_cast<uint8_t>(acc);
            acc = 0;
            shift = 8;
        }
    };
    int32_t i = 0;
    while (i < n) {
        // The samples up to the row end (rowPos counts modulo 65536 and the
        // row ends when it reaches rowWidth).
        int32_t seg = n - i;
        bool rowEnds = false;
        if (rowWidth != 0) {
            int32_t toEnd = static_cast<uint16_t>(rowWidth - rowPos);
            if (toEnd == 0) toEnd = 65536;
            if (toEnd <= seg) {
                seg = toEnd;
                rowEnds = true;
            }
        }
        const uint8_t* p = samples + i;
        int32_t j = 0;
        while (shift != 8 && j < seg) one(p[j++]);
        if constexpr (std::endian::native == std::endian::little) {
            for (; seg - j >= 8; j += 8) {
                uint64_t v;
                std::memcpy(&v, p + j, 8);
                if (K == 1 && (v & 0xFEFEFEFEFEFEFEFEu) != 0) [[unlikely]] {
                    for (int32_t e = j + 8; j < e; ++j) one(p[j]);
                    j -= 8;
                    continue;
                }
                const uint64_t packed = PackEight<K>(v);
                std::memcpy(w, &packed, K);
                w += K;
            }
        }
        while (j < seg) one(p[j++]);
        rowPos = static_cast<uint16_t>(rowPos + seg);
        i += seg;
        if (rowEnds) {  // the row end closes the byte in hand
            rowPos = 0;
            if (shift != 8) {
                *w++ = static_cast<uint8_t>(acc);
                acc = 0;
                shift = 8;
            }
        }
    }
    if (shift != 8) *w = static_cast<uint8_t>(acc);
    st.stageWrite = w;
    st.samplesPerPixel = shift == 8 ? 0 : shift;
    st.rowPos = rowPos;
}

// The fewest further samples after which stageWrite lies past `limit` (at
// least 1; stageWrite is at or before it), under the row rules of
// PackSample.
template <int K, class S>
inline int32_t SamplesToPass(const S& st, const uint8_t* limit) {
    constexpr int32_t kPerByte = 8 / K;
    int32_t need = static_cast<int32_t>(limit - st.stageWrite) + 1;  // bytes to complete
    int32_t used = st.samplesPerPixel == 0 ? 0 : (8 - st.samplesPerPixel) / K;  // samples in the byte in hand
    if (st.rowWidth == 0) return need * kPerByte - used;
    int32_t toEnd = static_cast<uint16_t>(st.rowWidth - st.rowPos);
    if (toEnd == 0) toEnd = 65536;
    int32_t m = 0;
    for (;;) {
        const int32_t full = (used + toEnd) / kPerByte;
        const int32_t bytes = full + ((used + toEnd) % kPerByte != 0 ? 1 : 0);
        if (bytes >= need) return m + (need <= full ? need * kPerByte - used : toEnd);
        need -= bytes;
        m += toEnd;
        used = 0;
        toEnd = st.rowWidth;
    }
}

}  // namespace vornlzw

#endif  // VORNLZW_CODEC_SAMPLE_WRITERS_H
