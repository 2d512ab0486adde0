// sample_writers.h - the packed sample writers of the GIF dialect with 4-,
// 2- and 1-bit samples: PackSample<K> appends one sample to the staging
// buffer, PackString<K> the whole string of a code, PackRun<K> a run of
// samples held one per byte (in bulk: 8 at a time into whole bytes), and
// SamplesToPass<K> says how many samples take the stage past a limit.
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

#include <bit>
#include <cstdint>
#include <cstring>

#include "predictor.h"
#include "prefix_chain.h"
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
    const TableView table = TableOf(st);
    const int32_t n = table.Length(c);

    if (st.rowWidth != 0 && int32_t{st.rowPos} + n >= int32_t{st.rowWidth}) {
        uint8_t* const p = st.stageBase + kStageSize - n;
        st.firstByte = WalkString(table, c, n, p);
        PackRun<K>(st, p, n);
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
    c = WalkBack(table, c, n, [&](int32_t, uint8_t v) {
        acc |= uint32_t{v} << shift;
        shift += K;
        if (shift == 8) {
            *q-- = static_cast<uint8_t>(acc);
            acc = 0;
            shift = 0;
        }
    });
    acc |= static_cast<uint32_t>(c) << shift;
    *q = static_cast<uint8_t>(q == w && placed != 0 ? (*q | acc) : acc);
    st.firstByte = static_cast<uint8_t>(c);
    st.stageWrite = w + j + (newOff == 0 ? 1 : 0);
    st.samplesPerPixel = newOff;
    st.rowPos = static_cast<uint16_t>(st.rowPos + n);
}

// ---------------------------------------------------------------- stage writers

// How a decoding routine stages a code's string (String) and one symbol
// (Symbol, the first symbol of the code that the step defines), one writer
// per setting, on the state of a call (DecodeLocals) or a block.  Each
// declares what the code loops may do for it, so that the loop for a
// routine is chosen from its writer's traits, once, at compile time:
//   kPacked          samples of kBits bits packed into bytes (GIF 1/2/4)
//   kInPlace         one byte per symbol, written where it lies, so that a
//                    code loop may stage strings itself (walk, word store,
//                    copy from earlier output)
//   kHistoryRing     the stage is kept as a history ring (table.h) whose
//                    bytes stay copy sources from call to call
//   kScratchRing     the ring loop may decode one byte per symbol into the
//                    scratch ring above the stage and hand runs on in bulk
//                    (packed, or undifferenced)
//   kUndiffAfterLoop the in-place loop leaves its bytes differenced and
//                    undoes the differencing over all of them when it stops
struct StageTraits {
    static constexpr bool kPacked = false;
    static constexpr int kBits = 0;
    static constexpr bool kInPlace = false;
    static constexpr bool kHistoryRing = false;
    static constexpr bool kScratchRing = false;
    static constexpr bool kUndiffAfterLoop = false;
};

// TIFF and GIF with one sample per byte: each string written in place.
struct StageBytes : StageTraits {
    static constexpr bool kInPlace = true;
    static constexpr bool kHistoryRing = true;
    template <class S>
    static void String(S& L, int32_t c) {
        const int32_t n = L.table.Length(c);
        L.firstByte = WalkString(L.table, c, n, L.stageWrite);
        if (n > 0) L.stageWrite += n;
    }
    template <class S>
    static void Symbol(S& L, uint32_t s) { *L.stageWrite++ = static_cast<uint8_t>(s); }
};

// GIF with 4-, 2- or 1-bit samples.
template <int K>
struct StagePacked : StageTraits {
    static constexpr bool kPacked = true;
    static constexpr int kBits = K;
    static constexpr bool kScratchRing = true;
    template <class S>
    static void String(S& L, int32_t c) { PackString<K>(L, c); }
    template <class S>
    static void Symbol(S& L, uint32_t s) { PackSample<K>(L, s); }
};

// TIFF with differencing, for pixels of `Bits` bits.  A string is written in
// place and then undifferenced where it lies, front to back: the same bytes
// as passing its symbols through DiffSampleT one by one.  Pixels of 1, 2 and
// 4 bits share bytes, so they go code by code; 3 passes bytes unchanged.
template <int Bits>
struct StageUndiff : StageTraits {
    static constexpr int kBits = Bits;
    static constexpr bool kWholeBytes = Bits == 8 || Bits == 24 || Bits == 32;
    static constexpr bool kInPlace = kWholeBytes || Bits == 3;
    static constexpr bool kScratchRing = kWholeBytes;
    static constexpr bool kUndiffAfterLoop = kWholeBytes;
    template <class S>
    static void String(S& L, int32_t c) {
        const int32_t n = L.table.Length(c);
        uint8_t* const p = L.stageWrite;
        L.firstByte = WalkString(L.table, c, n, p);
        if (n <= 0) return;
        if constexpr (kWholeBytes) {
            UndiffBytes<Bits>(L, p, n);
        } else if constexpr (Bits == 1 || Bits == 2 || Bits == 4) {
            for (int32_t i = 0; i < n; ++i) DiffSampleT<Bits>(L, p[i]);  // stageWrite == p + i
        }
        L.stageWrite = p + n;
    }
    template <class S>
    static void Symbol(S& L, uint32_t s) { DiffSampleT<Bits>(L, s); }
};

// Which ring a routine keeps across calls (ShortStringsMarker::owner): 1 the
// history ring, 2 + kBits the scratch ring of that sample or pixel size, 0
// none (every call starts a new generation of places).
template <class Writer>
constexpr int kRingKind = Writer::kHistoryRing ? 1 : Writer::kScratchRing ? 2 + Writer::kBits : 0;

}  // namespace vornlzw

#endif  // VORNLZW_CODEC_SAMPLE_WRITERS_H
