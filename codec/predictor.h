// predictor.h - the differencing predictor of LZW_MODE_TIFF_DIFF: undoes
// horizontal differencing (TIFF 6.0 Predictor 2) on the decoded bytes.
//
// What the decoder uses of it:
//   PredictorHandles(PixelBits(b))  decoder.cpp: whether mode 3 has a
//             routine for the block's pixel size (otherwise Decode does
//             nothing); PixelBits alone picks the routine's case, once per
//             call (DecodeLoopDiff, decode_loop.h).
//   UndiffRun<Bits>  a run of decoded bytes undifferenced in place, at
//             every pixel size: each fast run where it lies in the window
//             or stage, and each careful string in the scratch before it
//             goes out (UndiffWriter, decode_step.h).  For 8-, 24- and
//             32-bit pixels it is UndiffBytes, in bulk: 16 bytes at a time
//             with SSE2 (AddLanes), else one by one.
//   DiffSampleT<Bits>  one byte through the predictor: the definition the
//             bulk passes keep to (the tests' reference model uses it).
//   PredictorMemory    where the remembered pixel lies.
// Strings of 3-bit pixels pass unchanged.
//
// Pixel sizes (bitsPerSample x samplesPerPixel):
//   1, 2, 4   pixels packed into bytes, first pixel in the high bits; each
//             pixel is added (modulo its range; for 1 bit an exclusive or) to
//             its left neighbour, the first of a byte to the last pixel of the
//             byte before.  rowPos counts pixels, in steps of a whole byte, so
//             every row ends on a byte boundary.
//   8         each byte is added to the byte before.
//   24, 32    each byte is added to the same byte lane of the pixel before;
//             rowPos counts bytes (a 16-bit counter: rows of at most 65535
//             resp. 65536 bytes).
//   3         bytes pass unchanged and rowPos does not move.
//   others    no case: nothing is staged (the decoder does not run for them).
// Whenever a byte starts a row (rowPos 0) the remembered pixel is cleared.
// With rowWidth 0 every byte is a row of its own.
//
// The remembered pixel (the predictor memory) is the 4 bytes right after the
// staging region.  Templates over the state worked on, as in
// sample_writers.h.
#ifndef VORNLZW_CODEC_PREDICTOR_H
#define VORNLZW_CODEC_PREDICTOR_H

#include <cstdint>
#include <cstring>

#include "compiler.h"
#include "prefix_chain.h"
#include "table.h"

namespace vornlzw {

// The pixel sizes the predictor has a case for.
constexpr bool PredictorHandles(int64_t pixelBits) {
    return pixelBits == 1 || pixelBits == 2 || pixelBits == 3 || pixelBits == 4 || pixelBits == 8 ||
           pixelBits == 24 || pixelBits == 32;
}

template <class S>
inline uint8_t* PredictorMemory(S& st) { return st.stageBase + kStageSize; }

// Undoes the differencing inside one byte of packed pixels of `Bits` bits,
// the first pixel against `left` (the pixel before, in its low bits).
template <int Bits>
constexpr uint32_t UndiffPacked(uint32_t v, uint32_t left) {
    if constexpr (Bits == 1) {
        v ^= v >> 1;  // every bit becomes the exclusive or of itself and all bits above
        v ^= v >> 2;
        v ^= v >> 4;
        return (v ^ (0u - (left & 1))) & 0xFF;
    } else {
        constexpr uint32_t kMask = (1u << Bits) - 1;
        uint32_t out = 0;
        uint32_t prev = left & kMask;
        for (int shift = 8 - Bits; shift >= 0; shift -= Bits) {
            prev = (((v >> shift) & kMask) + prev) & kMask;
            out |= prev << shift;
        }
        return out;
    }
}

// One decoded byte through the predictor for pixels of `Bits` bits.
template <int Bits, class S>
inline void DiffSampleT(S& st, uint32_t v) {
    uint8_t* mem = PredictorMemory(st);
    if constexpr (Bits == 1 || Bits == 2 || Bits == 4) {
        if (st.rowPos == 0) mem[0] = 0;
        v = UndiffPacked<Bits>(v, mem[0]);
        mem[0] = static_cast<uint8_t>(v & ((1u << Bits) - 1));
        st.rowPos = static_cast<uint16_t>(st.rowPos + 8 / Bits);
        if (st.rowPos >= st.rowWidth) st.rowPos = 0;
        *st.stageWrite++ = static_cast<uint8_t>(v);
    } else if constexpr (Bits == 8 || Bits == 24 || Bits == 32) {
        constexpr int32_t kLanes = Bits / 8;
        const uint16_t before = st.rowPos;
        st.rowPos = static_cast<uint16_t>(before + 1);
        if (before == 0) {
            for (int32_t i = 0; i < kLanes; ++i) mem[i] = 0;
        }
        const int32_t lane = kLanes == 1 ? 0 : st.rowPos % kLanes;
        v = (v + mem[lane]) & 0xFF;
        *st.stageWrite++ = static_cast<uint8_t>(v);
        mem[lane] = static_cast<uint8_t>(v);
        if (int32_t{st.rowPos} >= kLanes * int32_t{st.rowWidth}) st.rowPos = 0;
    } else if constexpr (Bits == 3) {
        *st.stageWrite++ = static_cast<uint8_t>(v);
    }
    // Any other size: nothing is staged.
}

// Bytes [from, n) at p each added to the byte K before it (the later bytes
// of a row of K-byte pixels), one after another.
template <int K>
inline void AddLanesPlain(uint8_t* p, int32_t from, int32_t n) {
    if constexpr (K == 1) {
        if (from >= n) return;
        uint8_t acc = p[from - 1];
        for (int32_t i = from; i < n; ++i) {
            acc = static_cast<uint8_t>(acc + p[i]);
            p[i] = acc;
        }
    } else {
        for (int32_t i = from; i < n; ++i) p[i] = static_cast<uint8_t>(p[i] + p[i - K]);
    }
}

#ifdef VORNLZW_HAVE_SSE2
// The same 16 bytes at a time: within a vector, a prefix sum over byte lanes
// K apart (log2(16 / K) shifts and adds), then the last pixel before the
// vector added to every lane, which the vector's own last pixel becomes for
// the next.  Returns where it stopped (fewer than 16 bytes are left).
template <int S>
inline __m128i AddShifted(__m128i x) { return _mm_add_epi8(x, _mm_slli_si128(x, S)); }
// The pixel in v's low K bytes (the bytes above them zero) repeated
// through all 16 bytes.
template <int K>
inline __m128i RepeatPixel(__m128i v) {
    if constexpr (K == 1) {
        v = _mm_unpacklo_epi8(v, v);
        v = _mm_shufflelo_epi16(v, 0);
        return _mm_shuffle_epi32(v, 0);
    } else if constexpr (K == 3) {
        v = _mm_or_si128(v, _mm_slli_si128(v, 3));
        v = _mm_or_si128(v, _mm_slli_si128(v, 6));
        return _mm_or_si128(v, _mm_slli_si128(v, 12));
    } else {
        return _mm_shuffle_epi32(v, 0);
    }
}
template <int K>
inline int32_t AddLanesSse2(uint8_t* p, int32_t i, int32_t n) {
    if (n - i < 16) return i;
    uint32_t before = 0;
    std::memcpy(&before, p + i - K, K);
    __m128i carry = RepeatPixel<K>(_mm_cvtsi32_si128(static_cast<int>(before)));
    for (; n - i >= 16; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        if constexpr (K == 1) x = AddShifted<8>(AddShifted<4>(AddShifted<2>(AddShifted<1>(x))));
        if constexpr (K == 3) x = AddShifted<12>(AddShifted<6>(AddShifted<3>(x)));
        if constexpr (K == 4) x = AddShifted<8>(AddShifted<4>(x));
        x = _mm_add_epi8(x, carry);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), x);
        carry = RepeatPixel<K>(_mm_srli_si128(x, 16 - K));
    }
    return i;
}
#endif

// Bytes [from, n) at p each added to the byte K before it: in vectors when
// this process uses them, the rest one by one.
template <int K>
inline void AddLanes(uint8_t* p, int32_t from, int32_t n) {
#ifdef VORNLZW_HAVE_SSE2
    if (DecoderUsesVectors()) from = AddLanesSse2<K>(p, from, n);
#endif
    AddLanesPlain<K>(p, from, n);
}

// Undoes the differencing of n bytes at p in place, for pixels of 8, 24 or
// 32 bits (Bits / 8 byte lanes): the same bytes as DiffSampleT one byte
// at a time, in runs up to each row end.  rowPos is 16 bits wide: rows of
// 65536 bytes or more restart at its wrap, and the byte that wraps it is
// taken on its own.
template <int Bits, class S>
inline void UndiffBytes(S& L, uint8_t* p, int32_t n) {
    constexpr int32_t kLanes = Bits / 8;
    uint8_t* const mem = PredictorMemory(L);
    const int32_t rowLen = kLanes * int32_t{L.rowWidth};
    const int32_t limit = rowLen < 65535 ? rowLen : 65535;
    int32_t pos = L.rowPos;
    while (n > 0) {
        if (pos == 0) {
            for (int32_t i = 0; i < kLanes; ++i) mem[i] = 0;
        }
        const int32_t run0 = pos >= limit ? 1 : limit - pos;
        const int32_t run = run0 < n ? run0 : n;
        if constexpr (kLanes == 1) {
            p[0] = static_cast<uint8_t>(p[0] + mem[0]);
            AddLanes<1>(p, 1, run);
            mem[0] = p[run - 1];
        } else {
            // The first pixel of the run against the remembered one,
            // every later byte against the same lane one pixel back;
            // then the last pixel is remembered, lane by lane.
            const int32_t lane0 = static_cast<uint16_t>(pos + 1) % kLanes;
            const int32_t head = run < kLanes ? run : kLanes;
            for (int32_t i = 0, lane = lane0; i < head; ++i) {
                p[i] = static_cast<uint8_t>(p[i] + mem[lane]);
                if (++lane == kLanes) lane = 0;
            }
            AddLanes<kLanes>(p, kLanes, run);
            for (int32_t i = run - head, lane = (lane0 + run - head) % kLanes; i < run; ++i) {
                mem[lane] = p[i];
                if (++lane == kLanes) lane = 0;
            }
        }
        p += run;
        n -= run;
        pos += run;
        if (pos == 65536) pos = 0;
        if (pos >= rowLen) pos = 0;
    }
    L.rowPos = static_cast<uint16_t>(pos);
}

// Undoes the differencing of n bytes at p in place, for any pixel size the
// predictor handles: the same bytes and state as DiffSampleT byte by byte.
template <int Bits, class S>
inline void UndiffRun(S& st, uint8_t* p, int32_t n) {
    if constexpr (Bits == 8 || Bits == 24 || Bits == 32) {
        UndiffBytes<Bits>(st, p, n);
    } else if constexpr (Bits == 1 || Bits == 2 || Bits == 4) {
        uint8_t* const mem = PredictorMemory(st);
        uint8_t left = mem[0];
        uint16_t pos = st.rowPos;
        for (int32_t i = 0; i < n; ++i) {
            if (pos == 0) left = 0;
            const uint32_t v = UndiffPacked<Bits>(p[i], left);
            left = static_cast<uint8_t>(v & ((1u << Bits) - 1));
            pos = static_cast<uint16_t>(pos + 8 / Bits);
            if (pos >= st.rowWidth) pos = 0;
            p[i] = static_cast<uint8_t>(v);
        }
        mem[0] = left;
        st.rowPos = pos;
    }
    // 3-bit pixels pass unchanged.
}

// The pixel size as the block gives it.
template <class S>
inline int64_t PixelBits(const S& st) {
    return int64_t{st.bitsPerSample} * int64_t{st.samplesPerPixel};
}

}  // namespace vornlzw

#endif  // VORNLZW_CODEC_PREDICTOR_H
