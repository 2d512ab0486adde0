// lzw_test_stream.h - test-only makers of decoder input and of the output
// the decoder must give for it, independent of the library's encoder:
//   TestEncode        a tiny LZW encoder producing the code list of a symbol
//                     sequence in either dialect (clear code first, a clear
//                     code whenever the table fills, the end code last)
//   PackRows          1/2/4-bit samples packed as the GIF decoder stages them
//   DifferenceRows    horizontal differencing as a TIFF Predictor 2 writer
//                     applies it, for every pixel size the decoder undoes
// Streams are packed with PackLsb/PackMsb of code_stream.h.
#ifndef VORNLZW_TESTS_LZW_TEST_STREAM_H
#define VORNLZW_TESTS_LZW_TEST_STREAM_H

#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "code_stream.h"

namespace vornlzw_test {

using Bytes = std::vector<uint8_t>;

enum class Dialect { Gif, Tiff };

struct EncodeOptions {
    Dialect dialect = Dialect::Tiff;
    int rootBits = 8;          // n: 2^n roots (GIF 1-bit samples use 2)
    bool endCode = true;       // finish with the end code
};

// The codes an encoder writes for `symbols`, with their widths.  Width
// growth as both dialects' encoders apply it: after the k-th code following
// a clear code the entry clearCode+1+k is added and the width grows when
// that entry plus the offset (GIF 0, TIFF 1) reaches 2^width, never past 12
// bits.  When the table is full after a code, a clear code follows.
inline std::vector<Code> TestEncode(const Bytes& symbols, const EncodeOptions& o) {
    const int clear = 1 << o.rootBits;
    const int end = clear + 1;
    const int adjust = o.dialect == Dialect::Gif ? 0 : 1;
    std::vector<Code> codes;
    std::map<std::pair<int, int>, int> dict;
    int next = clear + 2;
    int width = o.rootBits + 1;
    int threshold = 1 << width;
    auto reset = [&] {
        dict.clear();
        next = clear + 2;
        width = o.rootBits + 1;
        threshold = 1 << width;
    };
    auto grow = [&](int entry) {
        if (entry + adjust == threshold && entry + adjust < 4095) {
            ++width;
            threshold <<= 1;
        }
    };
    codes.push_back({static_cast<uint32_t>(clear), width});
    int cur = -1;
    for (uint8_t s : symbols) {
        if (cur < 0) {
            cur = s;
            continue;
        }
        auto it = dict.find({cur, s});
        if (it != dict.end()) {
            cur = it->second;
            continue;
        }
        codes.push_back({static_cast<uint32_t>(cur), width});
        if (next == 4096) {
            codes.push_back({static_cast<uint32_t>(clear), width});
            reset();
        } else {
            dict[{cur, s}] = next;
            grow(next++);
        }
        cur = s;
    }
    if (cur >= 0) {
        codes.push_back({static_cast<uint32_t>(cur), width});
        if (next == 4096) {
            codes.push_back({static_cast<uint32_t>(clear), width});
            reset();
        } else {
            grow(next);  // the entry the decoder adds for the last code
        }
    }
    if (o.endCode) codes.push_back({static_cast<uint32_t>(end), width});
    return codes;
}

inline Bytes TestStream(const Bytes& symbols, const EncodeOptions& o) {
    const std::vector<Code> codes = TestEncode(symbols, o);
    return o.dialect == Dialect::Gif ? PackLsb(codes) : PackMsb(codes);
}

// Hand-made code lists with the widths a decoder reads them at: after a
// clear code (and at the start) codes are initialWidth bits wide; every
// code but the first after a clear code adds an entry, and the width grows
// when that entry plus the decoder's offset (GIF 1, TIFF 2) reaches 2^width.
inline std::vector<Code> WithDecoderWidths(const std::vector<uint32_t>& values, Dialect d, int rootBits = 8) {
    const uint32_t clear = 1u << rootBits;
    const int adjust = d == Dialect::Gif ? 1 : 2;
    int width = rootBits + 1;
    int threshold = 1 << width;
    int next = static_cast<int>(clear) + 2;
    bool firstAfterClear = true;
    std::vector<Code> codes;
    for (uint32_t v : values) {
        codes.push_back({v, width});
        if (v == clear) {
            width = rootBits + 1;
            threshold = 1 << width;
            next = static_cast<int>(clear) + 2;
            firstAfterClear = true;
        } else if (v == clear + 1) {
        } else if (firstAfterClear) {
            firstAfterClear = false;
        } else if (next < 4096) {
            const int e = next++;
            if (e + adjust == threshold && e + adjust < 4095) {
                ++width;
                threshold <<= 1;
            }
        }
    }
    return codes;
}

inline Bytes Pack(const std::vector<Code>& codes, Dialect d) {
    return d == Dialect::Gif ? PackLsb(codes) : PackMsb(codes);
}

inline Bytes HandStream(const std::vector<uint32_t>& values, Dialect d, int rootBits = 8) {
    return Pack(WithDecoderWidths(values, d, rootBits), d);
}

// The codes that make the longest strings: a clear code, the root `symbol`,
// then every code from clearCode+2 to 4095, each naming the string being
// defined (the previous string and its first symbol again).  Code c's
// string is `symbol` repeated c - clearCode times.
inline std::vector<uint32_t> LongestChain(int rootBits, uint32_t symbol) {
    const uint32_t clear = 1u << rootBits;
    std::vector<uint32_t> v{clear, symbol};
    for (uint32_t c = clear + 2; c < 4096; ++c) v.push_back(c);
    return v;
}

// k-bit samples packed first sample in the high bits; with rowWidth not 0
// each row starts on a fresh byte.  A partly filled last byte is completed
// with zero bits.
inline Bytes PackRows(const Bytes& samples, int k, int rowWidth) {
    Bytes out;
    int filled = 8;  // bits used of out.back()
    int inRow = 0;
    for (uint8_t s : samples) {
        if (filled == 8) {
            out.push_back(0);
            filled = 0;
        }
        filled += k;
        out.back() = static_cast<uint8_t>(out.back() | (s << (8 - filled)));
        if (rowWidth != 0 && ++inRow == rowWidth) {
            inRow = 0;
            filled = 8;
        }
    }
    return out;
}

// Forward horizontal differencing of `image` (bytes as the decoder must
// deliver them) for a pixel size of `bits`: 1, 2, 4 (packed; every row, and
// with rowWidth 0 every byte, ends on a whole byte), 8, 24 or 32.
inline Bytes DifferenceRows(const Bytes& image, int bits, int rowWidth) {
    Bytes out(image.size());
    if (bits >= 8) {
        const std::size_t lanes = static_cast<std::size_t>(bits / 8);
        const std::size_t rowBytes = rowWidth == 0 ? 1 : lanes * static_cast<std::size_t>(rowWidth);
        for (std::size_t i = 0; i < image.size(); ++i) {
            const std::size_t inRow = i % rowBytes;
            const uint8_t left = inRow >= lanes ? image[i - lanes] : 0;
            out[i] = static_cast<uint8_t>(image[i] - left);
        }
        return out;
    }
    const int perByte = 8 / bits;
    const std::size_t rowBytes =
        rowWidth == 0 ? 1 : static_cast<std::size_t>((rowWidth + perByte - 1) / perByte);
    const unsigned mask = (1u << bits) - 1;
    unsigned left = 0;
    for (std::size_t i = 0; i < image.size(); ++i) {
        if (i % rowBytes == 0) left = 0;
        unsigned v = 0;
        for (int shift = 8 - bits; shift >= 0; shift -= bits) {
            const unsigned px = (image[i] >> shift) & mask;
            v |= ((px - left) & mask) << shift;
            left = px;
        }
        out[i] = static_cast<uint8_t>(v);
    }
    return out;
}

// 32-bit random numbers (std::mt19937 yields them in a wider type here).
struct Rng {
    std::mt19937 engine;
    explicit Rng(uint32_t seed) : engine(seed) {}
    uint32_t operator()() { return static_cast<uint32_t>(engine()); }
};

// Test data: symbols below 2^bits, with runs, ramps and repeats of earlier
// stretches (so that strings grow long and varied), and noise.
inline Bytes MixedSymbols(std::size_t n, int bits, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out;
    out.reserve(n);
    const unsigned mask = (1u << bits) - 1;
    while (out.size() < n) {
        const auto kind = static_cast<unsigned>(rng() % 5);
        const std::size_t len = 1 + static_cast<std::size_t>(rng() % 40);
        const auto v = static_cast<unsigned>(rng() & mask);
        const std::size_t back = 1 + static_cast<std::size_t>(rng() % 300);
        for (std::size_t i = 0; i < len && out.size() < n; ++i) {
            if (kind == 0) out.push_back(static_cast<uint8_t>(v));                      // run
            else if (kind == 1) out.push_back(static_cast<uint8_t>((v + i) & mask));    // ramp
            else if (kind == 2 && out.size() >= back) out.push_back(out[out.size() - back]);  // repeat
            else out.push_back(static_cast<uint8_t>(rng() & mask));                     // noise
        }
    }
    return out;
}

}  // namespace vornlzw_test

#endif  // VORNLZW_TESTS_LZW_TEST_STREAM_H
