// Round trips: streams written by the encoder decode back to the input
// through the library's decoder, in every dialect and sample size, with and
// without rows, from empty inputs to several MiB, through large, one-byte
// and random windows on both sides.  Mode 3 input is differenced here
// first (TIFF Predictor 2), so that the decoder's predictor gives the
// original pixels back.  Also the streams whose last code makes the decoder
// widen its codes just before it reads the end code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "test_inputs.h"
#include "vornlzw.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Config {
    const char* name;
    int mode;
    int bits;            // mode 1: sample size; mode 3: bits per sample of the predictor
    int samplesPerPixel; // mode 3 only
    uint16_t rowWidth;   // samples (mode 1) or pixels (mode 3) per row; 0: none
};

bool IsGif(const Config& c) { return c.mode == LZW_MODE_GIF; }
// GIF sample sizes 3, 5, 6 and 7: one sample per byte, below 2^n.
bool OnePerByteBelow8(const Config& c) { return IsGif(c) && (c.bits == 3 || c.bits == 5 || c.bits == 6 || c.bits == 7); }
bool IsPacked(const Config& c) { return IsGif(c) && c.bits != 8 && !OnePerByteBelow8(c); }

// ------------------------------------------------------------ windows
using Plan = std::function<std::size_t()>;
Plan Fixed(std::size_t n) {
    return [n] { return n; };
}
Plan Random(std::size_t lo, std::size_t hi, uint32_t seed) {
    auto rng = std::make_shared<std::mt19937>(seed);
    return [rng, lo, hi] { return lo + (*rng)() % (hi - lo + 1); };
}

struct Windows {
    const char* name;
    Plan encIn, encOut, decIn, decOut;
};

// ------------------------------------------------------------ drivers
// Encodes, continuing the stream in later input windows by setting inCur
// and inAvail directly.
Bytes Encode(const Config& c, const Bytes& in, Plan inChunks, Plan outWindows) {
    VornLzwBlock b{};
    EXPECT_EQ(VornLzwEncodeInit(&b, c.mode), LZW_OK);
    if (IsGif(c)) VornLzwEncodeSetBitsPerSample(&b, c.bits);
    if (IsPacked(c)) b.rowWidth = c.rowWidth;
    Bytes window(65535), out;
    auto newWindow = [&] { VornLzwEncodeInitOutputData(&b, static_cast<int32_t>(outWindows()), window.data()); };
    newWindow();
    std::size_t pos = std::min(in.size(), inChunks());
    VornLzwEncodeInitInputData(&b, static_cast<int32_t>(pos), in.data());
    for (;;) {
        const int32_t r = VornLzwEncode(&b);
        if (r == LZW_OUTPUT_FULL) {
            out.insert(out.end(), b.outBase, b.outEnd);
            newWindow();
            continue;
        }
        EXPECT_EQ(r, LZW_NEED_INPUT);
        if (r != LZW_NEED_INPUT || pos == in.size()) break;
        const std::size_t n = std::min(in.size() - pos, inChunks());
        b.inBase = b.inCur = in.data() + pos;
        b.inEnd = b.inBase + n;
        b.inAvail = static_cast<uint16_t>(n);
        pos += n;
    }
    int32_t r;
    while ((r = VornLzwEncodeDone(&b)) == LZW_OUTPUT_FULL) {
        out.insert(out.end(), b.outBase, b.outEnd);
        newWindow();
    }
    EXPECT_EQ(r, LZW_OK);
    out.insert(out.end(), b.outBase, b.outCur);
    return out;
}

struct Decoded {
    Bytes bytes;
    int32_t result = 0;     // LZW_END for a complete stream
    int32_t codesAfterClear = 0;  // codes of the last table, from the decoder's nextCode
};

Decoded Decode(const Config& c, const Bytes& stream, Plan inChunks, Plan outWindows) {
    Decoded d;
    VornLzwBlock b{};
    EXPECT_EQ(VornLzwDecodeInit(&b, c.mode), LZW_OK);
    if (c.mode != LZW_MODE_TIFF) VornLzwDecodeSetBitsPerSample(&b, c.bits);
    if (c.mode == LZW_MODE_TIFF_DIFF) VornLzwDecodeSetSamplesPerPixel(&b, c.samplesPerPixel);
    b.rowWidth = c.rowWidth;
    Bytes window(65535);
    auto newWindow = [&] { VornLzwDecodeInitOutputData(&b, static_cast<int32_t>(outWindows()), window.data()); };
    newWindow();
    std::size_t pos = std::min(stream.size(), inChunks());
    VornLzwDecodeInitInputData(&b, static_cast<int32_t>(pos), stream.data());
    for (int guard = 0; guard < 100000000; ++guard) {
        d.result = VornLzwDecode(&b);
        if (d.result == LZW_OUTPUT_FULL) {
            d.bytes.insert(d.bytes.end(), b.outBase, b.outEnd);
            newWindow();
            continue;
        }
        if (d.result != LZW_NEED_INPUT || pos == stream.size()) break;
        const std::size_t n = std::min(stream.size() - pos, inChunks());
        b.inBase = b.inCur = stream.data() + pos;
        b.inEnd = b.inBase + n;
        b.inAvail = static_cast<uint16_t>(n);
        pos += n;
    }
    if (d.result == LZW_END) d.bytes.insert(d.bytes.end(), b.outBase, b.outCur);
    d.codesAfterClear = b.nextCode - b.clearCode - 1;
    VornLzwDecodeDone(&b);
    return d;
}

// ------------------------------------------------------------ inputs
using vornlzw_test::Flat;
using vornlzw_test::Gradient;
using vornlzw_test::Noise;

// Bytes per row of packed samples (mode 1) or of pixels (mode 3).
std::size_t RowBytes(const Config& c) {
    if (c.rowWidth == 0) return 1;
    const int pixelBits = IsGif(c) ? c.bits : c.bits * c.samplesPerPixel;
    return (static_cast<std::size_t>(c.rowWidth) * static_cast<std::size_t>(pixelBits) + 7) / 8;
}

// The input cut to whole rows, with the padding bits at the end of each
// packed row cleared: what the decoder gives back.
Bytes WholeRows(const Config& c, Bytes in) {
    const std::size_t rowBytes = RowBytes(c);
    in.resize(in.size() / rowBytes * rowBytes);
    if (IsPacked(c) && c.rowWidth != 0) {
        const int usedBits = (c.rowWidth * c.bits) % 8;
        if (usedBits != 0) {
            for (std::size_t r = rowBytes - 1; r < in.size(); r += rowBytes) {
                in[r] = static_cast<uint8_t>(in[r] & (0xFF << (8 - usedBits)));
            }
        }
    }
    return in;
}

// TIFF Predictor 2: each pixel stored as its difference from the pixel to
// its left in the row, per byte lane for 8-bit samples, per pixel modulo
// its range for packed pixels (whose rows end on whole bytes, padding
// pixels included).  Rows of rowWidth pixels.
Bytes Difference(const Config& c, const Bytes& pixels) {
    Bytes out = pixels;
    const std::size_t rowBytes = RowBytes(c);
    const int pixelBits = c.bits * c.samplesPerPixel;
    for (std::size_t row = 0; row < pixels.size(); row += rowBytes) {
        const std::size_t end = std::min(pixels.size(), row + rowBytes);
        if (pixelBits >= 8) {
            const std::size_t bpp = static_cast<std::size_t>(pixelBits / 8);
            for (std::size_t i = row + bpp; i < end; ++i) out[i] = static_cast<uint8_t>(pixels[i] - pixels[i - bpp]);
            continue;
        }
        const unsigned k = static_cast<unsigned>(pixelBits), mask = (1u << k) - 1;
        unsigned left = 0;
        for (std::size_t i = row; i < end; ++i) {
            unsigned byte = 0;
            for (int shift = 8 - static_cast<int>(k); shift >= 0; shift -= static_cast<int>(k)) {
                const unsigned p = (pixels[i] >> shift) & mask;
                byte |= ((p - left) & mask) << shift;
                left = p;
            }
            out[i] = static_cast<uint8_t>(byte);
        }
    }
    return out;
}

// What goes into the encoder, and what the decoder must give back.
struct Case {
    Bytes encoderInput;
    Bytes expected;
};

Case MakeCase(const Config& c, const Bytes& raw) {
    Case k;
    k.expected = WholeRows(c, raw);
    if (OnePerByteBelow8(c)) {  // samples of n bits, one per byte
        for (auto& x : k.expected) x = static_cast<uint8_t>(x & ((1u << c.bits) - 1));
    }
    k.encoderInput = c.mode == LZW_MODE_TIFF_DIFF ? Difference(c, k.expected) : k.expected;
    return k;
}

const Config kConfigs[] = {
    {"tiff", LZW_MODE_TIFF, 8, 1, 0},
    {"gif8", LZW_MODE_GIF, 8, 1, 0},
    {"gif4", LZW_MODE_GIF, 4, 1, 0},
    {"gif2", LZW_MODE_GIF, 2, 1, 0},
    {"gif1", LZW_MODE_GIF, 1, 1, 0},
    {"gif4_rows5", LZW_MODE_GIF, 4, 1, 5},
    {"gif2_rows7", LZW_MODE_GIF, 2, 1, 7},
    {"gif1_rows10", LZW_MODE_GIF, 1, 1, 10},
    {"gif1_rows3", LZW_MODE_GIF, 1, 1, 3},
    {"gif3", LZW_MODE_GIF, 3, 1, 0},
    {"gif5", LZW_MODE_GIF, 5, 1, 0},
    {"gif6", LZW_MODE_GIF, 6, 1, 0},
    {"gif7", LZW_MODE_GIF, 7, 1, 0},
    {"diff8_rows640", LZW_MODE_TIFF_DIFF, 8, 1, 640},
    {"diff24_rows100", LZW_MODE_TIFF_DIFF, 8, 3, 100},
    {"diff32_rows33", LZW_MODE_TIFF_DIFF, 8, 4, 33},
    {"diff4_rows9", LZW_MODE_TIFF_DIFF, 4, 1, 9},
    {"diff1_rows21", LZW_MODE_TIFF_DIFF, 1, 1, 21},
};

void ExpectRoundTrip(const Config& c, const Bytes& raw, const Windows& w) {
    const Case k = MakeCase(c, raw);
    const Bytes stream = Encode(c, k.encoderInput, w.encIn, w.encOut);
    const Decoded d = Decode(c, stream, w.decIn, w.decOut);
    ASSERT_EQ(d.result, LZW_END) << "stream of " << stream.size() << " bytes";
    ASSERT_EQ(d.bytes.size(), k.expected.size());
    ASSERT_TRUE(d.bytes == k.expected) << "first difference at byte "
                                       << (std::mismatch(d.bytes.begin(), d.bytes.end(), k.expected.begin()).first -
                                           d.bytes.begin());
}

const Windows kLarge{"large windows", Fixed(65535), Fixed(65535), Fixed(65535), Fixed(65535)};

// ------------------------------------------------------------ tests
TEST(RoundTrip, EveryConfigAndInputSize) {
    struct Input {
        const char* name;
        Bytes bytes;
    };
    const std::vector<Input> inputs = {
        {"empty", {}},
        {"one byte", {0xC3}},
        {"100 bytes", Noise(100, 1)},
        {"flat 256 KiB", Flat(256 << 10, 0x5A)},
        {"image-like 256 KiB", Gradient(256 << 10, 2)},
        {"noise 256 KiB", Noise(256 << 10, 3)},
    };
    for (const Config& c : kConfigs) {
        for (const Input& in : inputs) {
            SCOPED_TRACE(std::string(c.name) + ", " + in.name);
            ExpectRoundTrip(c, in.bytes, kLarge);
        }
    }
}

// Several MiB of noise fill the table over a thousand times.
TEST(RoundTrip, SeveralMiBOfNoise) {
    const Bytes noise = Noise(5 << 20, 4);
    for (const Config& c : {kConfigs[0], kConfigs[1], kConfigs[4]}) {
        SCOPED_TRACE(c.name);
        ExpectRoundTrip(c, noise, kLarge);
    }
}

TEST(RoundTrip, AnyWindowsOnBothSides) {
    const Windows windows[] = {
        {"one-byte windows", Fixed(1), Fixed(1), Fixed(1), Fixed(1)},
        {"small random windows", Random(1, 9, 1), Random(1, 7, 2), Random(1, 5, 3), Random(1, 11, 4)},
        {"random windows", Random(1, 5000, 5), Random(1, 3000, 6), Random(1, 4000, 7), Random(1, 9000, 8)},
    };
    const Bytes inputs[] = {Gradient(40000, 9), Noise(30000, 10)};
    for (const Config& c : kConfigs) {
        for (const Windows& w : windows) {
            for (const Bytes& in : inputs) {
                SCOPED_TRACE(std::string(c.name) + ", " + w.name);
                ExpectRoundTrip(c, in, w);
            }
        }
    }
}

// The decoder widens its codes after the last code when the entry it adds
// for that code reaches the next width: in TIFF after the 254th, 766th and
// 1790th code after a clear code, in GIF with 2^n roots after the
// (2^w - 2^n - 1)th.  The end code that follows must be read at the new
// width.  For each such count, the noise prefix with exactly that many codes
// (found by bisection, the decoder's table size telling the count) and its
// neighbours must round-trip.
TEST(RoundTrip, LastCodeWidensTheDecoder) {
    for (const Config& c : kConfigs) {
        if (c.mode == LZW_MODE_TIFF_DIFF) continue;  // the same stream as mode 2
        const int n = !IsGif(c) ? 8 : c.bits == 1 ? 2 : c.bits;
        const int roots = 1 << n, decoderAdjust = IsGif(c) ? 1 : 2;
        // Enough noise for 2043 codes, not enough to fill the table (where
        // the count would start again): by samples, then by bytes.
        const std::size_t samples = c.bits == 8   ? 3500
                                    : c.bits == 7 ? 3800
                                    : c.bits == 6 ? 4200
                                    : c.bits == 5 ? 5000
                                    : c.bits == 4 ? 7000
                                    : c.bits == 3 ? 9000
                                    : c.bits == 2 ? 20000
                                                  : 28000;
        const std::size_t perByte = !IsPacked(c) ? 1 : c.rowWidth != 0 ? c.rowWidth / RowBytes(c) : 8u / static_cast<unsigned>(c.bits);
        const Bytes noise = Noise(samples / perByte, 11);
        auto codes = [&](std::size_t len) {
            const Case k = MakeCase(c, Bytes(noise.begin(), noise.begin() + static_cast<long>(len)));
            const Decoded d = Decode(c, Encode(c, k.encoderInput, Fixed(65535), Fixed(65535)), Fixed(65535), Fixed(65535));
            EXPECT_EQ(d.result, LZW_END) << c.name << ", " << len << " bytes";
            EXPECT_TRUE(d.bytes == k.expected) << c.name << ", " << len << " bytes";
            return d.codesAfterClear;
        };
        int exact = 0;
        for (int w = n + 1; w <= 11; ++w) {
            const int target = (1 << w) - roots - decoderAdjust;
            std::size_t lo = 0, hi = noise.size();
            while (lo < hi) {
                const std::size_t mid = (lo + hi) / 2;
                if (codes(mid) < target) lo = mid + 1; else hi = mid;
            }
            if (codes(lo) == target) ++exact;
            if (lo + 1 <= noise.size()) codes(lo + 1);
            if (lo > 0) codes(lo - 1);
        }
        // Byte input reaches every count; packed input adds several samples
        // per byte and may jump over a few.
        if (!IsPacked(c)) {
            EXPECT_EQ(exact, 11 - n) << c.name;
        }
    }
}

}  // namespace
