// GIF sizes 1, 2 and 4 with LZW_GIF_UNPACKED: one sample per byte instead
// of packed samples.  The code stream must be the one the packed setting
// writes for the same samples, the decoder must give each index in a byte
// of its own whatever the windows, and the encoder must refuse a byte that
// is not a sample of the size.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <vector>

#include "vornlzw.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Samples with runs, so that the table fills and long strings occur.
Bytes Samples(int bits, std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes s(n);
    uint8_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (rng() % 5 == 0) v = static_cast<uint8_t>(rng() & ((1u << bits) - 1));
        s[i] = v;
    }
    return s;
}

// Packs samples as mode 1 does, the first sample in the most significant bits.
Bytes Pack(int bits, const Bytes& samples) {
    const std::size_t perByte = 8 / static_cast<std::size_t>(bits);
    Bytes out((samples.size() + perByte - 1) / perByte, 0);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const int shift = 8 - bits * static_cast<int>(i % perByte + 1);
        out[i / perByte] = static_cast<uint8_t>(out[i / perByte] | (samples[i] << shift));
    }
    return out;
}

Bytes Encode(int32_t bitsSetting, const Bytes& in) {
    VornLzwBlock b{};
    EXPECT_EQ(VornLzwEncodeInit(&b, LZW_MODE_GIF), LZW_OK);
    VornLzwEncodeSetBitsPerSample(&b, bitsSetting);
    Bytes window(4096), out;
    VornLzwEncodeInitOutputData(&b, static_cast<int32_t>(window.size()), window.data());
    std::size_t pos = 0;
    VornLzwEncodeInitInputData(&b, 0, in.data());
    for (;;) {
        const int32_t r = VornLzwEncode(&b);
        if (r == LZW_OUTPUT_FULL) {
            out.insert(out.end(), b.outBase, b.outEnd);
            VornLzwEncodeInitOutputData(&b, static_cast<int32_t>(window.size()), window.data());
            continue;
        }
        EXPECT_EQ(r, LZW_NEED_INPUT);
        if (pos == in.size()) break;
        const std::size_t n = std::min<std::size_t>(in.size() - pos, 60000);
        b.inBase = b.inCur = in.data() + pos;
        b.inEnd = b.inBase + n;
        b.inAvail = static_cast<uint16_t>(n);
        pos += n;
    }
    while (VornLzwEncodeDone(&b) == LZW_OUTPUT_FULL) {
        out.insert(out.end(), b.outBase, b.outEnd);
        VornLzwEncodeInitOutputData(&b, static_cast<int32_t>(window.size()), window.data());
    }
    out.insert(out.end(), b.outBase, b.outCur);
    return out;
}

// Decodes through input and output windows of the given sizes.
Bytes Decode(int32_t bitsSetting, const Bytes& stream, std::size_t inWindow, std::size_t outWindow) {
    VornLzwBlock b{};
    EXPECT_EQ(VornLzwDecodeInit(&b, LZW_MODE_GIF), LZW_OK);
    VornLzwDecodeSetBitsPerSample(&b, bitsSetting);
    Bytes window(outWindow), out;
    VornLzwDecodeInitOutputData(&b, static_cast<int32_t>(outWindow), window.data());
    std::size_t pos = std::min(stream.size(), inWindow);
    VornLzwDecodeInitInputData(&b, static_cast<int32_t>(pos), stream.data());
    for (;;) {
        const int32_t r = VornLzwDecode(&b);
        if (r == LZW_OUTPUT_FULL) {
            out.insert(out.end(), b.outBase, b.outEnd);
            VornLzwDecodeInitOutputData(&b, static_cast<int32_t>(outWindow), window.data());
            continue;
        }
        if (r == LZW_END) break;
        EXPECT_EQ(r, LZW_NEED_INPUT);
        if (r != LZW_NEED_INPUT || pos == stream.size()) break;
        const std::size_t n = std::min(stream.size() - pos, inWindow);
        b.inBase = b.inCur = stream.data() + pos;
        b.inEnd = b.inBase + n;
        b.inAvail = static_cast<uint16_t>(n);
        pos += n;
    }
    out.insert(out.end(), b.outBase, b.outCur);
    VornLzwDecodeDone(&b);
    return out;
}

struct Case {
    int bits;
    std::size_t samples;  // a whole number of bytes when packed
};
// GoogleTest would print the raw bytes, padding included.
void PrintTo(const Case& c, std::ostream* os) { *os << c.bits << " bits, " << c.samples << " samples"; }

class GifUnpacked : public ::testing::TestWithParam<Case> {};

TEST_P(GifUnpacked, SameStreamAsPackedAndIndicesOnePerByte) {
    const Case c = GetParam();
    const Bytes samples = Samples(c.bits, c.samples, static_cast<uint32_t>(static_cast<std::size_t>(c.bits) * 7919 + c.samples));
    const Bytes packedStream = Encode(c.bits, Pack(c.bits, samples));
    const Bytes unpackedStream = Encode(LZW_GIF_UNPACKED | c.bits, samples);
    EXPECT_EQ(unpackedStream, packedStream) << "the flag changes how samples are held, not the stream";

    struct Windows { std::size_t in, out; };
    for (const Windows w : {Windows{65535, 65535}, Windows{1, 1}, Windows{3, 4096}, Windows{65535, 7}}) {
        EXPECT_EQ(Decode(LZW_GIF_UNPACKED | c.bits, packedStream, w.in, w.out), samples)
            << "windows " << w.in << "/" << w.out;
    }
    // The packed setting still packs.
    EXPECT_EQ(Decode(c.bits, packedStream, 65535, 65535), Pack(c.bits, samples));
}

INSTANTIATE_TEST_SUITE_P(Sizes, GifUnpacked,
                         ::testing::Values(Case{1, 0}, Case{1, 8}, Case{1, 400000}, Case{2, 4}, Case{2, 200000},
                                           Case{4, 2}, Case{4, 100000}),
                         [](const auto& p) {
                             return "bits" + std::to_string(p.param.bits) + "_" +
                                    std::to_string(p.param.samples);
                         });

// A byte at or above 2^bits is not a sample: LZW_BAD_DATA with inCur at it,
// and everything before it encoded.  At 1 bit that holds for 2 and 3 too,
// although the stream has four roots.
TEST(GifUnpackedEncoder, RefusesAByteThatIsNotASample) {
    for (const int bits : {1, 2, 4}) {
        const uint8_t bad = static_cast<uint8_t>(1u << bits);
        Bytes in = {0, 1, 1, 0, bad, 0};
        VornLzwBlock b{};
        ASSERT_EQ(VornLzwEncodeInit(&b, LZW_MODE_GIF), LZW_OK);
        VornLzwEncodeSetBitsPerSample(&b, LZW_GIF_UNPACKED | bits);
        Bytes window(256);
        VornLzwEncodeInitOutputData(&b, 256, window.data());
        VornLzwEncodeInitInputData(&b, static_cast<int32_t>(in.size()), in.data());
        EXPECT_EQ(VornLzwEncode(&b), LZW_BAD_DATA) << bits;
        EXPECT_EQ(b.inCur, in.data() + 4) << bits;
        EXPECT_EQ(b.inAvail, 2) << bits;
        ASSERT_EQ(VornLzwEncodeDone(&b), LZW_OK);
        const Bytes stream(window.data(), b.outCur);
        EXPECT_EQ(Decode(LZW_GIF_UNPACKED | bits, stream, 65535, 65535), Bytes(in.begin(), in.begin() + 4)) << bits;
    }
}

}  // namespace
