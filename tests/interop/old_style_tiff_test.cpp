// Old-style TIFF LZW strips, as TIFF writers made them before TIFF 6.0:
// codes least significant bit first, 9 to 12 bits, and the width growing
// only when the next free entry needs the wider code (no early change).
// That is exactly the GIF code stream over 256 byte roots, so mode 1 with 8
// bits per sample reads and writes such strips.  Shown both ways: a strip
// made by an encoder written for this test (not the library's) decodes with
// mode 1, and libtiff, which still reads old-style strips (it knows them by
// their first bytes), reads back what mode 1 writes as the image.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lzw_driver.h"
#include "seeded_images.h"
#include "tiff_memory.h"
#include "vornlzw.h"

using namespace vornlzw_interop;

namespace {

// An old-style LZW encoder: clear code 256 first, end code 257 last, a
// clear code instead of a new entry once entry 4095 exists (written after
// the code that found the table full), the code width growing after
// the entry 2^width - 1 has been made (so the code that follows an entry
// numbered 511 is already 10 bits wide), codes packed least significant
// bit first.
std::vector<uint8_t> OldStyleStrip(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> out;
    uint64_t acc = 0;
    int held = 0, width = 9, next = 258;
    auto put = [&](uint32_t code) {
        acc |= static_cast<uint64_t>(code) << held;
        held += width;
        while (held >= 8) {
            out.push_back(static_cast<uint8_t>(acc));
            acc >>= 8;
            held -= 8;
        }
    };
    std::vector<std::vector<int>> child(4096, std::vector<int>(256, -1));
    auto reset = [&] {
        for (auto& c : child) std::fill(c.begin(), c.end(), -1);
        width = 9;
        next = 258;
    };
    put(256);
    int cur = -1;
    for (const uint8_t byte : bytes) {
        if (cur < 0) {
            cur = byte;
            continue;
        }
        if (child[static_cast<size_t>(cur)][byte] >= 0) {
            cur = child[static_cast<size_t>(cur)][byte];
            continue;
        }
        put(static_cast<uint32_t>(cur));
        if (next == 4096) {  // the table is full: clear it instead of adding
            put(256);
            reset();
        } else {
            child[static_cast<size_t>(cur)][byte] = next++;
            if (next == (1 << width) + 1 && width < 12) ++width;
        }
        cur = byte;
    }
    if (cur >= 0) {
        put(static_cast<uint32_t>(cur));
        // The decoder makes an entry for this last code too, and widens
        // before it reads the end code if that entry needs it.
        if (next + 1 == (1 << width) + 1 && width < 12 && next + 1 < 4096) ++width;
    }
    put(257);
    if (held > 0) out.push_back(static_cast<uint8_t>(acc));
    return out;
}

DecoderSettings Gif8() { return NoSettings(); }  // mode 1 starts with 8 bits per sample

struct OldStyleCase {
    const char* name;
    uint32_t width, height;
    uint16_t samples;
    Texture texture;
};

const OldStyleCase kCases[] = {
    {"Gray333", 333, 97, 1, Texture::Mixed},
    {"Rgb200", 200, 120, 3, Texture::Mixed},
    {"NoiseManyClears", 512, 300, 1, Texture::Noise},
};

std::vector<uint8_t> ImageOf(const OldStyleCase& c, uint64_t seed) {
    return MakeSamples(static_cast<size_t>(c.width) * c.height * c.samples, 256, c.texture, seed);
}

TEST(OldStyleTiff, StripsDecodeInGifModeWithEightBits) {
    uint64_t seed = 900;
    for (const OldStyleCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> image = ImageOf(c, seed++);
        const std::vector<uint8_t> strip = OldStyleStrip(image);
        for (const WindowPlan& plan : {WindowPlan::Large(), WindowPlan::Random(seed++)}) {
            SCOPED_TRACE(plan.Describe());
            const DecodeRun run = DecodeAll(LZW_MODE_GIF, Gif8(), strip, plan);
            EXPECT_EQ(run.status, LZW_END) << StatusName(run.status);
            EXPECT_EQ(run.inputUnused, 0u);
            ASSERT_EQ(run.output.size(), image.size());
            EXPECT_TRUE(run.output == image) << "first difference at byte " << FirstDifference(run.output, image);
        }
    }
}

TEST(OldStyleTiff, LibtiffReadsWhatGifModeWritesAsOldStyleStrips) {
    QuietTiff();
    uint64_t seed = 950;
    for (const OldStyleCase& c : kCases) {
        SCOPED_TRACE(c.name);
        TiffShape shape;
        shape.width = c.width;
        shape.height = c.height;
        shape.samplesPerPixel = c.samples;
        shape.rowsPerStrip = 40;
        const std::vector<uint8_t> image = ImageOf(c, seed++);
        std::vector<std::vector<uint8_t>> strips;
        for (uint32_t s = 0; s < shape.Strips(); ++s) {
            const std::vector<uint8_t> bytes(image.begin() + static_cast<std::ptrdiff_t>(shape.StripOffset(s)),
                                             image.begin() + static_cast<std::ptrdiff_t>(shape.StripOffset(s) +
                                                                                          shape.StripBytes(s)));
            strips.push_back(EncodeAll(LZW_MODE_GIF, EncoderSettings{}, bytes, WindowPlan::Random(seed++)));
            // The test's own old-style encoder writes the same strip.
            EXPECT_EQ(strips.back(), OldStyleStrip(bytes)) << "strip " << s;
        }
        TiffMessages().clear();
        const TiffContents tiff = ReadTiff(WriteTiffWithRawStrips(shape, strips));
        ASSERT_TRUE(tiff.opened) << TiffMessages();
        ASSERT_EQ(tiff.decodedStrips.size(), strips.size());
        for (uint32_t s = 0; s < shape.Strips(); ++s) {
            SCOPED_TRACE("strip " + std::to_string(s));
            const std::vector<uint8_t> expected(
                image.begin() + static_cast<std::ptrdiff_t>(shape.StripOffset(s)),
                image.begin() + static_cast<std::ptrdiff_t>(shape.StripOffset(s) + shape.StripBytes(s)));
            EXPECT_TRUE(tiff.decodedStrips[s] == expected)
                << "first difference at byte " << FirstDifference(tiff.decodedStrips[s], expected) << "\n"
                << TiffMessages();
        }
    }
}

}  // namespace
