// TIFF interop with libtiff, both ways.  libtiff writes LZW TIFFs in memory
// (8-bit grey, RGB and RGBA with and without horizontal differencing, 1-bit
// bilevel, odd widths, several strips, strips large enough that the table
// fills and clears many times) and the library decodes every raw strip in
// mode 2 or 3; and the library's mode 2 output, filed by libtiff as raw
// strips, is read back by libtiff's own decoder.  Every case runs with the
// largest windows and with small random ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "code_lister.h"
#include "lzw_driver.h"
#include "sample_packing.h"
#include "seeded_images.h"
#include "tiff_memory.h"
#include "vornlzw.h"

using namespace vornlzw_interop;

namespace {

struct TiffCase {
    const char* name;
    TiffShape shape;
    Texture texture;
};

// The image bytes, rows in order, as libtiff takes them.
std::vector<uint8_t> MakeTiffImage(const TiffCase& c, uint64_t seed) {
    const TiffShape& s = c.shape;
    if (s.bitsPerSample == 1) {
        const std::vector<uint8_t> pixels =
            MakeSamples(static_cast<size_t>(s.width) * s.height, 2, c.texture, seed);
        return PackBilevelRows(pixels, s.width);
    }
    return MakeSamples(s.ImageBytes(), 256, c.texture, seed);
}

std::vector<uint8_t> StripOf(const TiffShape& s, const std::vector<uint8_t>& image, uint32_t strip) {
    const auto from = image.begin() + static_cast<std::ptrdiff_t>(s.StripOffset(strip));
    return {from, from + static_cast<std::ptrdiff_t>(s.StripBytes(strip))};
}

// Mode and settings that decode a strip of this file to its image bytes.
struct DecoderChoice {
    int32_t mode;
    DecoderSettings settings;
};

DecoderChoice DecoderFor(const TiffShape& s) {
    if (s.predictor != PREDICTOR_HORIZONTAL) return {LZW_MODE_TIFF, NoSettings()};
    return {LZW_MODE_TIFF_DIFF, [s](VornLzwBlock& b) {
                VornLzwDecodeSetBitsPerSample(&b, s.bitsPerSample);
                VornLzwDecodeSetSamplesPerPixel(&b, s.samplesPerPixel);
                b.rowWidth = static_cast<uint16_t>(s.width);
            }};
}

constexpr uint16_t kPlain = PREDICTOR_NONE;
constexpr uint16_t kDiff = PREDICTOR_HORIZONTAL;

// width, height, bits, samples, predictor, rows per strip
const TiffCase kTheirWriterCases[] = {
    {"Grey8", {333, 257, 8, 1, kPlain, 40}, Texture::Mixed},
    {"Grey8Differenced", {333, 257, 8, 1, kDiff, 40}, Texture::Smooth},
    {"Rgb8", {333, 150, 8, 3, kPlain, 37}, Texture::Mixed},
    {"Rgb8Differenced", {333, 150, 8, 3, kDiff, 37}, Texture::Smooth},
    {"Rgba8", {333, 120, 8, 4, kPlain, 50}, Texture::Mixed},
    {"Rgba8Differenced", {333, 120, 8, 4, kDiff, 50}, Texture::Smooth},
    {"Bilevel", {333, 400, 1, 1, kPlain, 96}, Texture::Mixed},
    {"OnePixel", {1, 1, 8, 1, kPlain, 0}, Texture::Noise},
    // Noise: the table fills and is cleared about every 5 KiB, so these
    // strips cross dozens of clear codes.
    {"Grey8NoiseOneStrip", {1001, 300, 8, 1, kPlain, 0}, Texture::Noise},
    {"Rgb8NoiseTwoStrips", {333, 300, 8, 3, kDiff, 150}, Texture::Noise},
    {"BilevelNoise", {2000, 500, 1, 1, kPlain, 250}, Texture::Noise},
};

struct TiffRun {
    TiffCase tiff;
    WindowPlan windows;
};

std::vector<TiffRun> WithWindowPlans(const TiffCase* cases, size_t n) {
    std::vector<TiffRun> runs;
    for (size_t i = 0; i < n; ++i) {
        runs.push_back({cases[i], WindowPlan::Large()});
        runs.push_back({cases[i], WindowPlan::Random(1000 + i)});
    }
    return runs;
}

std::string RunName(const testing::TestParamInfo<TiffRun>& info) {
    return std::string(info.param.tiff.name) + (info.param.windows.random ? "_RandomWindows" : "_LargeWindows");
}

void PrintTo(const TiffRun& r, std::ostream* os) { *os << r.tiff.name << ", " << r.windows.Describe(); }

// ------------------------------------------------------------ their writer

class LibtiffWritesWeDecode : public testing::TestWithParam<TiffRun> {};

TEST_P(LibtiffWritesWeDecode, EveryRawStripDecodesToTheImageStrip) {
    const TiffRun& run = GetParam();
    const TiffShape& shape = run.tiff.shape;
    const std::vector<uint8_t> image = MakeTiffImage(run.tiff, 42);
    ASSERT_EQ(image.size(), shape.ImageBytes());

    TiffMessages().clear();
    const MemoryFile file = WriteTiffWithLibtiff(shape, image);
    ASSERT_FALSE(file.bytes.empty()) << TiffMessages();
    const TiffContents tiff = ReadTiff(file);
    ASSERT_TRUE(tiff.opened) << TiffMessages();
    ASSERT_EQ(tiff.compression, COMPRESSION_LZW);
    ASSERT_EQ(tiff.shape.predictor, shape.predictor);
    ASSERT_EQ(tiff.shape.bitsPerSample, shape.bitsPerSample);
    ASSERT_EQ(tiff.shape.samplesPerPixel, shape.samplesPerPixel);
    ASSERT_EQ(tiff.rawStrips.size(), shape.Strips());

    // The decoder's settings come from the file's tags, as a reader's would.
    const DecoderChoice dec = DecoderFor(tiff.shape);
    for (uint32_t s = 0; s < shape.Strips(); ++s) {
        SCOPED_TRACE("strip " + std::to_string(s));
        const std::vector<uint8_t> expected = StripOf(shape, image, s);
        ASSERT_EQ(tiff.decodedStrips[s], expected) << "libtiff's own reading disagrees: harness fault";
        const DecodeRun got = DecodeAll(dec.mode, dec.settings, tiff.rawStrips[s], run.windows);
        EXPECT_EQ(got.status, LZW_END) << StatusName(got.status);
        EXPECT_EQ(got.inputUnused, 0u) << "the end code is in the strip's last byte";
        ASSERT_EQ(got.output.size(), expected.size());
        EXPECT_TRUE(got.output == expected) << "first difference at byte " << FirstDifference(got.output, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Images, LibtiffWritesWeDecode,
                         testing::ValuesIn(WithWindowPlans(kTheirWriterCases, std::size(kTheirWriterCases))),
                         RunName);

// ------------------------------------------------------------ our encoder

const TiffCase kOurEncoderCases[] = {
    {"Grey8", {333, 257, 8, 1, kPlain, 40}, Texture::Mixed},
    {"Rgb8", {333, 150, 8, 3, kPlain, 37}, Texture::Mixed},
    {"Rgba8", {333, 120, 8, 4, kPlain, 50}, Texture::Mixed},
    // The test differences the rows itself; libtiff undoes it on reading.
    {"Rgb8Differenced", {333, 150, 8, 3, kDiff, 37}, Texture::Smooth},
    {"Bilevel", {333, 400, 1, 1, kPlain, 96}, Texture::Mixed},
    {"OnePixel", {1, 1, 8, 1, kPlain, 0}, Texture::Noise},
    {"Grey8NoiseOneStrip", {1001, 300, 8, 1, kPlain, 0}, Texture::Noise},
    {"Rgba8NoiseTwoStrips", {333, 200, 8, 4, kPlain, 100}, Texture::Noise},
};

class WeEncodeLibtiffReads : public testing::TestWithParam<TiffRun> {};

TEST_P(WeEncodeLibtiffReads, RawStripsOfOurCodesReadBackAsTheImage) {
    const TiffRun& run = GetParam();
    const TiffShape& shape = run.tiff.shape;
    const std::vector<uint8_t> image = MakeTiffImage(run.tiff, 7);
    const std::vector<uint8_t> stored = shape.predictor == kDiff
        ? DifferenceRows(image, shape.RowBytes(), shape.samplesPerPixel)
        : image;

    std::vector<std::vector<uint8_t>> strips;
    for (uint32_t s = 0; s < shape.Strips(); ++s) {
        strips.push_back(EncodeAll(LZW_MODE_TIFF, {}, StripOf(shape, stored, s), run.windows));
        ASSERT_FALSE(strips.back().empty()) << "strip " << s << ": the encoder wrote nothing";
        // libtiff stops reading once it has the strip's bytes; a stricter
        // reader also wants every code explained and the end code in place.
        EXPECT_EQ(StreamProblems(ListCodes(strips.back(), StreamRules::Tiff())), "") << "strip " << s;
    }

    TiffMessages().clear();
    const MemoryFile file = WriteTiffWithRawStrips(shape, strips);
    ASSERT_FALSE(file.bytes.empty()) << TiffMessages();
    const TiffContents tiff = ReadTiff(file);
    ASSERT_TRUE(tiff.opened) << TiffMessages();
    ASSERT_EQ(tiff.rawStrips.size(), strips.size());
    for (uint32_t s = 0; s < shape.Strips(); ++s) {
        SCOPED_TRACE("strip " + std::to_string(s));
        ASSERT_EQ(tiff.rawStrips[s], strips[s]) << "libtiff did not file the strip as given";
        const std::vector<uint8_t> expected = StripOf(shape, image, s);
        EXPECT_EQ(tiff.decodedResults[s], static_cast<tmsize_t>(expected.size())) << TiffMessages();
        EXPECT_TRUE(tiff.decodedStrips[s] == expected)
            << "first difference at byte " << FirstDifference(tiff.decodedStrips[s], expected) << "\n"
            << TiffMessages();
    }
    EXPECT_EQ(TiffMessages(), "") << "libtiff complained";
}

INSTANTIATE_TEST_SUITE_P(Images, WeEncodeLibtiffReads,
                         testing::ValuesIn(WithWindowPlans(kOurEncoderCases, std::size(kOurEncoderCases))),
                         RunName);

}  // namespace
