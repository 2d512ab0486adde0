// GIF interop with giflib, both ways.  giflib writes GIFs in memory with
// palettes of 2, 4, 8, 16, 32, 64, 128 and 256 colours and the library decodes the first
// image's data sub-blocks in mode 1 into packed samples; and the library's
// mode 1 output, wrapped into a GIF by the test, is read back by giflib's
// DGifSlurp.  Every case runs with the largest windows and with small
// random ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "code_lister.h"
#include "gif_memory.h"
#include "lzw_driver.h"
#include "sample_packing.h"
#include "seeded_images.h"
#include "vornlzw.h"

using namespace vornlzw_interop;

namespace {

struct GifCase {
    const char* name;
    int width;
    int height;
    int colours;        // palette entries; pixels are below this
    int bitsPerSample;  // the library's sample size for them
    int minCodeSize;    // the code-size byte that belongs to the palette
    Texture texture;
};

// Two colours make a code size of 2 (four roots); the library reads and
// writes such streams with 1-bit samples, or as 2-bit samples of 0 and 1.
const GifCase kGifCases[] = {
    {"TwoColoursAs1Bit", 333, 123, 2, 1, 2, Texture::Mixed},
    {"TwoColoursAs2Bit", 333, 123, 2, 2, 2, Texture::Mixed},
    {"FourColours", 333, 123, 4, 2, 2, Texture::Mixed},
    {"SixteenColours", 333, 123, 16, 4, 4, Texture::Mixed},
    {"Colours256", 333, 123, 256, 8, 8, Texture::Mixed},
    {"OnePixel1Bit", 1, 1, 2, 1, 2, Texture::Noise},
    {"OddPixels4Bit", 3, 5, 16, 4, 4, Texture::Noise},
    // Noise fills the table quickly: these cross many clear codes.
    {"TwoColoursNoise1Bit", 1999, 97, 2, 1, 2, Texture::Noise},
    {"FourColoursNoise", 997, 151, 4, 2, 2, Texture::Noise},
    {"SixteenColoursNoise", 501, 333, 16, 4, 4, Texture::Noise},
    {"Colours256Noise", 333, 300, 256, 8, 8, Texture::Noise},
    // Palettes of 8, 32, 64 and 128 colours: code sizes that do not tile a
    // byte, one sample per byte.
    {"Colours8", 333, 123, 8, 3, 3, Texture::Mixed},
    {"Colours32", 333, 123, 32, 5, 5, Texture::Mixed},
    {"Colours64", 333, 123, 64, 6, 6, Texture::Mixed},
    {"Colours128", 333, 123, 128, 7, 7, Texture::Mixed},
    {"Colours8Noise", 501, 333, 8, 3, 3, Texture::Noise},
    {"Colours128Noise", 333, 300, 128, 7, 7, Texture::Noise},
};

struct GifRun {
    GifCase gif;
    WindowPlan windows;
};

std::vector<GifRun> AllRuns() {
    std::vector<GifRun> runs;
    uint64_t seed = 2000;
    for (const GifCase& c : kGifCases) {
        runs.push_back({c, WindowPlan::Large()});
        runs.push_back({c, WindowPlan::Random(seed++)});
    }
    return runs;
}

std::string RunName(const testing::TestParamInfo<GifRun>& info) {
    return std::string(info.param.gif.name) + (info.param.windows.random ? "_RandomWindows" : "_LargeWindows");
}

void PrintTo(const GifRun& r, std::ostream* os) { *os << r.gif.name << ", " << r.windows.Describe(); }

std::vector<uint8_t> MakePixels(const GifCase& c, uint64_t seed) {
    return MakeSamples(static_cast<size_t>(c.width) * static_cast<size_t>(c.height), c.colours, c.texture, seed);
}

DecoderSettings GifDecoderSettings(int bitsPerSample, int width) {
    return [=](VornLzwBlock& b) {
        VornLzwDecodeSetBitsPerSample(&b, bitsPerSample);
        b.rowWidth = static_cast<uint16_t>(width);
    };
}

// ------------------------------------------------------------ their writer

class GiflibWritesWeDecode : public testing::TestWithParam<GifRun> {};

TEST_P(GiflibWritesWeDecode, FirstImageDecodesToThePackedPixels) {
    const GifRun& run = GetParam();
    const GifCase& c = run.gif;
    const std::vector<uint8_t> pixels = MakePixels(c, 11);

    std::string error;
    const std::vector<uint8_t> file = WriteGifWithGiflib(c.width, c.height, c.colours, pixels, &error);
    ASSERT_FALSE(file.empty()) << error;
    const GifImageData image = ParseFirstGifImage(file);
    ASSERT_TRUE(image.ok) << image.error;
    ASSERT_EQ(image.width, c.width);
    ASSERT_EQ(image.height, c.height);
    ASSERT_FALSE(image.interlaced);
    ASSERT_TRUE(image.trailerSeen);
    // giflib writes the code size of the palette, but never below 2.
    ASSERT_EQ(image.minCodeSize, c.minCodeSize);

    const DecodeRun got =
        DecodeAll(LZW_MODE_GIF, GifDecoderSettings(c.bitsPerSample, c.width), image.codes, run.windows);
    const std::vector<uint8_t> expected = PackSamples(pixels, c.bitsPerSample, static_cast<size_t>(c.width));
    EXPECT_EQ(got.status, LZW_END) << StatusName(got.status);
    EXPECT_EQ(got.inputUnused, 0u) << "the end code is in the image data's last byte";
    ASSERT_EQ(got.output.size(), expected.size());
    EXPECT_TRUE(got.output == expected) << "first difference at byte " << FirstDifference(got.output, expected);
}

INSTANTIATE_TEST_SUITE_P(Images, GiflibWritesWeDecode, testing::ValuesIn(AllRuns()), RunName);

// ------------------------------------------------------------ our encoder

class WeEncodeGiflibReads : public testing::TestWithParam<GifRun> {};

TEST_P(WeEncodeGiflibReads, WrappedCodeStreamSlurpsBackAsThePixels) {
    const GifRun& run = GetParam();
    const GifCase& c = run.gif;
    const std::vector<uint8_t> pixels = MakePixels(c, 23);

    EncoderSettings settings;
    settings.bitsPerSample = c.bitsPerSample;
    settings.rowWidth = static_cast<uint16_t>(c.width);
    const std::vector<uint8_t> packed = PackSamples(pixels, c.bitsPerSample, static_cast<size_t>(c.width));
    const std::vector<uint8_t> codes = EncodeAll(LZW_MODE_GIF, settings, packed, run.windows);
    ASSERT_FALSE(codes.empty()) << "the encoder wrote nothing";
    // giflib stops reading once it has every pixel; a stricter reader also
    // wants every code explained and the end code in place.
    EXPECT_EQ(StreamProblems(ListCodes(codes, StreamRules::Gif(c.minCodeSize))), "");

    const std::vector<uint8_t> file =
        WrapCodeStreamAsGif(c.width, c.height, GifTableBits(c.colours), c.minCodeSize, codes);
    // The wrapper is the test's own: make sure it parses back to the stream.
    const GifImageData parsed = ParseFirstGifImage(file);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    ASSERT_EQ(parsed.codes, codes);

    const GifReadBack back = ReadGifWithGiflib(file);
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_EQ(back.images, 1);
    ASSERT_EQ(back.width, c.width);
    ASSERT_EQ(back.height, c.height);
    EXPECT_TRUE(back.pixels == pixels) << "first difference at pixel " << FirstDifference(back.pixels, pixels);
}

INSTANTIATE_TEST_SUITE_P(Images, WeEncodeGiflibReads, testing::ValuesIn(AllRuns()), RunName);

}  // namespace
