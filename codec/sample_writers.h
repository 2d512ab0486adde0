// sample_writers.h - packing the GIF dialect's 4-, 2- and 1-bit samples:
// PackSample<K> appends one sample to the stage, PackRun<K> a run of
// samples held one per byte (in bulk: 64 at a time with SSE2, else 8 at a
// time, into whole bytes), and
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

#include "compiler.h"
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

#ifdef VORNLZW_HAVE_SSE2
// Packs the samples p[0..n) into whole bytes at w, 64 at a time (8 * K
// bytes each), as PackEight does 8; returns how many it packed, a multiple
// of 64.  For K = 1 it stops in front of a group holding a sample above 1.
// In each 16-bit lane the first sample is the low byte: shifting it up by K
// and ORing in the high byte makes the pair; K = 2 pairs the pairs in each
// 32-bit lane the same way, and K = 1 gathers bit 0 of every byte with a
// movemask, then reverses the bits of each byte (first sample on top).
template <int K>
inline int32_t PackVectors(const uint8_t* p, int32_t n, uint8_t* w) {
    const __m128i lowByte = _mm_set1_epi16(0x00FF);
    int32_t j = 0;
    for (; n - j >= 64; j += 64, w += 8 * K) {
        __m128i v[4];
        for (int q = 0; q < 4; ++q) v[q] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j + 16 * q));
        const auto pairs = [&](__m128i x, int shift) {
            return _mm_or_si128(_mm_and_si128(_mm_slli_epi16(x, shift), lowByte), _mm_srli_epi16(x, 8));
        };
        if constexpr (K == 4) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(w), _mm_packus_epi16(pairs(v[0], 4), pairs(v[1], 4)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(w + 16), _mm_packus_epi16(pairs(v[2], 4), pairs(v[3], 4)));
        } else if constexpr (K == 2) {
            const __m128i lowByte32 = _mm_set1_epi32(0xFF);
            __m128i quads[4];
            for (int q = 0; q < 4; ++q) {
                const __m128i t = pairs(v[q], 2);
                quads[q] = _mm_or_si128(_mm_and_si128(_mm_slli_epi32(t, 4), lowByte32), _mm_srli_epi32(t, 16));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(w), _mm_packus_epi16(_mm_packs_epi32(quads[0], quads[1]),
                                                                              _mm_packs_epi32(quads[2], quads[3])));
        } else {
            const __m128i any = _mm_or_si128(_mm_or_si128(v[0], v[1]), _mm_or_si128(v[2], v[3]));
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(any, _mm_set1_epi8(static_cast<char>(0xFE))),
                                                 _mm_setzero_si128())) != 0xFFFF) [[unlikely]]
                break;
            uint64_t bits = 0;
            for (int q = 0; q < 4; ++q)
                bits |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_slli_epi64(v[q], 7)))} << (16 * q);
            bits = ((bits >> 1) & 0x5555555555555555u) | ((bits & 0x5555555555555555u) << 1);
            bits = ((bits >> 2) & 0x3333333333333333u) | ((bits & 0x3333333333333333u) << 2);
            bits = ((bits >> 4) & 0x0F0F0F0F0F0F0F0Fu) | ((bits & 0x0F0F0F0F0F0F0F0Fu) << 4);
            std::memcpy(w, &bits, 8);
        }
    }
    return j;
}
#endif

// Appends n samples from `samples`, first first, exactly as n PackSample
// calls would: up to each row end, the samples that complete the byte in
// hand one by one, then 64 or 8 at a time into whole bytes, then the rest.  (A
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
#ifdef VORNLZW_HAVE_SSE2
        if (seg - j >= 64 && DecoderUsesVectors()) {
            const int32_t packed = PackVectors<K>(p + j, seg - j, w);
            j += packed;
            w += packed / 8 * K;
        }
#endif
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
