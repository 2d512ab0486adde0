// tiff_reader_test.cpp - the TIFF container reader: libtiff-written LZW
// images (grey, RGB, RGBA, 1 and 16-bit samples, predictor 2, several strips,
// both byte orders, several images) decoded to the samples libtiff was
// given; what it refuses (other compressions, tiles, planar configuration 2,
// predictors it cannot undo); hand-made strips without end codes or with bad
// codes; malformed files (every truncation, bad offsets, loops, absurd
// sizes); files of older writers as libtiff reads them.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "code_stream.h"
#include "test_files.h"
#include "vornlzw_containers/tiff_reader.h"

namespace container_tests {
namespace {

using vornlzw_containers::DecodeTiffPage;
using vornlzw_containers::ParseTiff;
using vornlzw_containers::ReadStatus;
using vornlzw_containers::TiffLimits;
using vornlzw_containers::TiffPage;

std::string Message(const ReadStatus& s) { return s ? s->message : std::string("(success)"); }

struct Decoded {
    std::vector<TiffPage> pages;
    Bytes samples;  // every decoded page, one after the other
    ReadStatus status;
};

Decoded Decode(const Bytes& file, bool allPages = false, TiffLimits limits = {}) {
    Decoded d;
    d.status = ParseTiff(file, limits, allPages, d.pages);
    if (d.status) return d;
    for (const TiffPage& page : d.pages) {
        d.status = DecodeTiffPage(file, page, [&d](std::span<const uint8_t> data) {
            d.samples.insert(d.samples.end(), data.begin(), data.end());
            return true;
        });
        if (d.status) break;
    }
    return d;
}

TiffLayout Image(uint32_t width, uint32_t height, uint16_t bits, uint16_t samples, uint16_t predictor,
               uint32_t rowsPerStrip, bool bigEndian, uint32_t seed) {
    TiffLayout s;
    s.width = width;
    s.height = height;
    s.bitsPerSample = bits;
    s.samplesPerPixel = samples;
    s.predictor = predictor;
    s.rowsPerStrip = rowsPerStrip;
    s.bigEndian = bigEndian;
    const uint64_t bytes = RowBytes(s) * height;
    // Smooth rows (a ramp plus noise) as photographs have, so that
    // differencing has something to do; any value is allowed.
    s.samples = SeededValues(static_cast<size_t>(bytes), 256, seed);
    for (size_t i = 0; i < s.samples.size(); ++i) s.samples[i] = static_cast<uint8_t>(s.samples[i] / 8 + i % 97);
    if (bits < 8) {
        // Padding bits at the end of each row are zero in what libtiff writes.
        const uint64_t used = uint64_t{width} * samples * bits;
        const auto rowBytes = static_cast<size_t>(RowBytes(s));
        if (used % 8 != 0)
            for (size_t y = 0; y < height; ++y)
                s.samples[y * rowBytes + rowBytes - 1] &= static_cast<uint8_t>(0xFF << (8 - used % 8));
    }
    return s;
}

// What the reader gives for samples handed to libtiff: each sample in the
// file's byte order (libtiff takes them in the host's, little-endian here),
// and with PlanarConfiguration 2 one plane after the other.
Bytes InFileLayout(const TiffLayout& s) {
    Bytes out = s.samples;
    const size_t b = s.bitsPerSample / 8;
    if (s.bigEndian && b > 1)
        for (size_t i = 0; i + b <= out.size(); i += b) std::reverse(out.begin() + static_cast<long>(i), out.begin() + static_cast<long>(i + b));
    if (s.planar == PLANARCONFIG_SEPARATE) {
        Bytes planes;
        for (size_t plane = 0; plane < s.samplesPerPixel; ++plane)
            for (size_t i = plane * b; i < out.size(); i += s.samplesPerPixel * b)
                planes.insert(planes.end(), out.begin() + static_cast<long>(i), out.begin() + static_cast<long>(i + b));
        out = planes;
    }
    return out;
}

TEST(TiffReader, LibtiffImagesDecodeToTheirSamples) {
    struct Case {
        const char* name;
        uint32_t width, height;
        uint16_t bits, samples, predictor;
        uint32_t rowsPerStrip;
        uint16_t format = SAMPLEFORMAT_UINT;
        uint16_t planar = PLANARCONFIG_CONTIG;
        uint32_t tileSize = 0;
    };
    const Case cases[] = {
        {"8-bit grey", 37, 23, 8, 1, 1, 0},
        {"8-bit grey, predictor 2", 37, 23, 8, 1, 2, 0},
        {"RGB, predictor 2, 5 strips, last one short", 29, 17, 8, 3, 2, 4},
        {"RGBA, predictor 2", 19, 11, 8, 4, 2, 3},
        {"RGB, no predictor, one row per strip", 16, 6, 8, 3, 1, 1},
        {"16-bit grey (raw samples in file order)", 21, 9, 16, 1, 1, 4},
        {"1-bit, 13 pixels a row", 13, 10, 1, 1, 1, 3},
        {"4-bit grey", 9, 8, 4, 1, 1, 0},
        {"large grey strips, predictor 2", 300, 260, 8, 1, 2, 250},
        {"16-bit grey, predictor 2", 33, 12, 16, 1, 2, 5},
        {"16-bit grey and alpha, predictor 2", 33, 12, 16, 2, 2, 0},
        {"32-bit RGB, predictor 2", 17, 6, 32, 3, 2, 0},
        {"64-bit grey, predictor 2", 17, 6, 64, 1, 2, 0},
        {"8-bit grey and alpha, predictor 2", 33, 12, 8, 2, 2, 0},
        {"RGB in planes, predictor 2", 29, 17, 8, 3, 2, 4, SAMPLEFORMAT_UINT, PLANARCONFIG_SEPARATE},
        {"16-bit RGB in planes, predictor 2", 29, 17, 16, 3, 2, 0, SAMPLEFORMAT_UINT, PLANARCONFIG_SEPARATE},
        {"RGB tiles, edge tiles cropped, predictor 2", 40, 37, 8, 3, 2, 0, SAMPLEFORMAT_UINT, PLANARCONFIG_CONTIG, 16},
        {"16-bit tiles, predictor 2", 33, 20, 16, 1, 2, 0, SAMPLEFORMAT_UINT, PLANARCONFIG_CONTIG, 16},
        {"one tile larger than the image", 5, 3, 8, 1, 1, 0, SAMPLEFORMAT_UINT, PLANARCONFIG_CONTIG, 32},
    };
    uint32_t seed = 100;
    for (const Case& c : cases)
        for (const bool bigEndian : {false, true})
        for (const bool bigTiff : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (bigEndian ? ", MM" : ", II") + (bigTiff ? ", BigTIFF" : ""));
            TiffLayout layout =
                Image(c.width, c.height, c.bits, c.samples, c.predictor, c.rowsPerStrip, bigEndian, ++seed);
            layout.sampleFormat = c.format;
            layout.planar = c.planar;
            layout.tileSize = c.tileSize;
            layout.bigTiff = bigTiff;
            const Decoded d = Decode(WriteTiff({layout}));
            ASSERT_FALSE(d.status) << Message(d.status);
            ASSERT_EQ(d.pages.size(), 1u);
            const TiffPage& p = d.pages[0];
            EXPECT_EQ(p.bigEndian, bigEndian);
            EXPECT_EQ(p.bigTiff, bigTiff);
            EXPECT_EQ(p.width, c.width);
            EXPECT_EQ(p.height, c.height);
            EXPECT_EQ(p.bitsPerSample, c.bits);
            EXPECT_EQ(p.samplesPerPixel, c.samples);
            EXPECT_EQ(p.predictor, c.predictor);
            EXPECT_EQ(p.tiled, c.tileSize != 0);
            if (c.rowsPerStrip != 0 && c.planar == PLANARCONFIG_CONTIG) {
                EXPECT_EQ(p.chunks.size(), (c.height + c.rowsPerStrip - 1) / c.rowsPerStrip);
            }
            EXPECT_EQ(d.samples, InFileLayout(layout));
        }
}

// Uncompressed strips and tiles are read only where the caller asks for
// them, and then come out as they are, in both kinds of file.
TEST(TiffReader, UncompressedChunksWhenAllowed) {
    TiffLimits uncompressed;
    uncompressed.allowUncompressed = true;
    for (const uint32_t tileSize : {0u, 16u})
        for (const bool bigTiff : {false, true}) {
            SCOPED_TRACE(std::string(tileSize ? "tiles" : "strips") + (bigTiff ? ", BigTIFF" : ""));
            TiffLayout layout = Image(37, 21, 8, 3, 1, 5, false, 7);
            layout.compression = COMPRESSION_NONE;
            layout.tileSize = tileSize;
            layout.bigTiff = bigTiff;
            const Bytes file = WriteTiff({layout});
            const Decoded refused = Decode(file);
            ASSERT_TRUE(refused.status);
            EXPECT_NE(refused.status->message.find("Compression 1 (none) is not LZW"), std::string::npos);
            const Decoded d = Decode(file, false, uncompressed);
            ASSERT_FALSE(d.status) << Message(d.status);
            EXPECT_EQ(d.pages[0].compression, 1u);
            EXPECT_EQ(d.samples, InFileLayout(layout));
        }
    // Fewer bytes than the strip's rows.
    TiffLayout layout = Image(16, 4, 8, 1, 1, 0, false, 8);
    layout.compression = COMPRESSION_NONE;
    Bytes file = WriteTiff({layout});
    std::vector<TiffPage> pages;
    ASSERT_FALSE(ParseTiff(file, uncompressed, false, pages));
    file.resize(static_cast<size_t>(pages[0].chunks[0].offset + 60));
    const Decoded d = Decode(file, false, uncompressed);
    ASSERT_TRUE(d.status);
}

TEST(TiffReader, FloatingPointPredictor) {
    // Floats of 32 and 64 bits written by libtiff with Predictor 3 in
    // little-endian files.  (libtiff 4.5 on a little-endian host forms the
    // byte planes of MM files least significant byte first, unlike TIFF
    // Technical Note 3, so that its MM files do not hold what it was given;
    // tiff_layouts_test.sh compares those with libtiff's own reading.)
    for (const uint16_t bits : {uint16_t{32}, uint16_t{64}})
        for (const uint16_t samples : {uint16_t{1}, uint16_t{3}}) {
            SCOPED_TRACE(std::to_string(bits) + "-bit floats x " + std::to_string(samples));
            TiffLayout layout = Image(23, 9, bits, samples, 3, 4, false, bits + samples);
            layout.sampleFormat = SAMPLEFORMAT_IEEEFP;
            const Decoded d = Decode(WriteTiff({layout}));
            ASSERT_FALSE(d.status) << Message(d.status);
            EXPECT_EQ(d.samples, layout.samples);
        }
}

TEST(TiffReader, FirstImageOrTheWholeChain) {
    const TiffLayout first = Image(10, 7, 8, 1, 2, 3, false, 1);
    const TiffLayout second = Image(5, 4, 8, 3, 1, 0, false, 2);
    const Bytes file = WriteTiff({first, second});
    const Decoded one = Decode(file);
    ASSERT_FALSE(one.status) << Message(one.status);
    ASSERT_EQ(one.pages.size(), 1u);
    EXPECT_EQ(one.samples, first.samples);

    const Decoded all = Decode(file, true);
    ASSERT_FALSE(all.status) << Message(all.status);
    ASSERT_EQ(all.pages.size(), 2u);
    EXPECT_EQ(all.pages[1].index, 1u);
    EXPECT_EQ(all.pages[1].samplesPerPixel, 3u);
    Bytes both = first.samples;
    both.insert(both.end(), second.samples.begin(), second.samples.end());
    EXPECT_EQ(all.samples, both);
}

TEST(TiffReader, RefusesWhatItCannotDecode) {
    struct Case {
        const char* name;
        TiffLayout layout;
        const char* error;
    };
    std::vector<Case> cases;
    TiffLayout s = Image(8, 8, 8, 1, 1, 0, false, 3);
    s.compression = COMPRESSION_NONE;
    cases.push_back({"uncompressed", s, "image 0: Compression 1 (none) is not LZW"});
    s.compression = COMPRESSION_ADOBE_DEFLATE;
    cases.push_back({"deflate", s, "Compression 8 (Deflate) is not LZW"});
    s = Image(8, 8, 8, 1, 1, 0, false, 3);
    s.compression = COMPRESSION_PACKBITS;
    cases.push_back({"packbits", s, "Compression 32773 (PackBits) is not LZW"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = Decode(WriteTiff({c.layout}));
        ASSERT_TRUE(d.status);
        EXPECT_NE(d.status->message.find(c.error), std::string::npos) << d.status->message;
        EXPECT_TRUE(d.samples.empty());
    }
}

TEST(TiffReader, RefusalsNameTheTagAndValue) {
    const Bytes eight = {1, 2, 3, 4, 250, 251, 252, 253};  // 4x2 grey
    struct Case {
        const char* name;
        std::vector<HandTiff::Entry> extra;
        const char* error;
    };
    const Case cases[] = {
        {"JPEG", {{259, 3, 1, 7}}, "Compression 7 (JPEG) is not LZW"},
        {"old-style JPEG", {{259, 3, 1, 6}}, "Compression 6 (old-style JPEG) is not LZW"},
        {"YCbCr, default subsampling", {{262, 3, 1, 6}, {277, 3, 1, 3}}, "YCbCrSubSampling 2,2"},
        {"YCbCr 4,1", {{262, 3, 1, 6}, {277, 3, 1, 3}, {530, 3, 2, 4 | (1u << 16)}}, "YCbCrSubSampling 4,1"},
        {"floating-point predictor on bytes", {{317, 3, 1, 3}}, "Predictor 3 (floating point) with BitsPerSample 8"},
        {"differencing 12-bit samples", {{258, 3, 1, 12}, {317, 3, 1, 2}},
         "Predictor 2 (horizontal differencing) with BitsPerSample 12"},
        {"unknown predictor", {{317, 3, 1, 4}}, "Predictor 4 is not defined"},
        {"planar configuration 3", {{284, 3, 1, 3}}, "PlanarConfiguration 3 is not defined"},
        {"fill order 2", {{266, 3, 1, 2}}, "FillOrder 2 is not supported"},
        {"sample format 5", {{339, 3, 1, 5}}, "SampleFormat 5 is not supported"},
        // Tiles with only StripOffsets and StripByteCounts are found by them
        // (the TiffOlderWriters tests), so the 8 bytes are one 16x16 tile.
        {"tiles located by the strip tags", {{322, 3, 1, 16}, {323, 3, 1, 16}},
         "tile 0: the end code comes after 8 of 256 bytes"},
        {"tile rows not whole bytes", {{258, 3, 1, 1}, {322, 3, 1, 3}, {323, 3, 1, 16}, {324, 4, 1, 8}, {325, 4, 1, 4}},
         "TileWidth 3 does not make tile rows of whole bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandTiff t;
        t.strip = LiteralTiffStrip(eight);
        t.extra = c.extra;
        const Decoded d = Decode(t.Build());
        ASSERT_TRUE(d.status);
        EXPECT_NE(d.status->message.find(c.error), std::string::npos) << d.status->message;
    }
}

TEST(TiffReader, OldStyleStripsCodesLeastSignificantBitFirst) {
    // Strips written before TIFF 6.0: the same codes, packed least
    // significant bit first, so that they begin 0x00 and a byte with its
    // lowest bit set.  Literals, a string code and the end code.
    const auto lsb = [](const std::vector<uint32_t>& codes) {
        std::vector<vornlzw_test::Code> nine;
        for (const uint32_t c : codes) nine.push_back({c, 9});
        return vornlzw_test::PackLsb(nine);
    };
    // 1 2 | 1 2 (code 258 = "1 2") | 3 4 5 6 -> 4x2 grey
    HandTiff t;
    t.strip = lsb({256, 1, 2, 258, 3, 4, 5, 6, 257});
    ASSERT_TRUE(vornlzw_containers::IsOldStyleLzw(t.strip));
    ASSERT_FALSE(vornlzw_containers::IsOldStyleLzw(LiteralTiffStrip({1, 2})));
    const Decoded d = Decode(t.Build());
    ASSERT_FALSE(d.status) << Message(d.status);
    EXPECT_EQ(d.samples, (Bytes{1, 2, 1, 2, 3, 4, 5, 6}));
}

TEST(TiffReader, StripEndings) {
    const Bytes eight = {1, 2, 3, 4, 250, 251, 252, 253};  // 4x2 grey
    struct Case {
        const char* name;
        Bytes strip;
        const char* error;  // nullptr: decodes to `eight`
    };
    MsbCodes beyond;
    beyond.Put(256, 9);
    beyond.Put(1, 9);
    beyond.Put(400, 9);
    const Case cases[] = {
        {"end code", LiteralTiffStrip(eight), nullptr},
        {"no end code", LiteralTiffStrip(eight, false), nullptr},
        {"codes after the strip's bytes", LiteralTiffStrip({1, 2, 3, 4, 250, 251, 252, 253, 9, 9, 9}), nullptr},
        {"one byte short, no end code", LiteralTiffStrip({1, 2, 3, 4, 250, 251, 252}, false),
         "ends after 7 of 8 bytes"},
        {"end code early", LiteralTiffStrip({1, 2, 3}), "end code comes after 3 of 8 bytes"},
        {"no leading clear code", LiteralTiffStrip(eight, true, false), "does not start with a clear code"},
        {"code beyond the table", beyond.Finish(), "invalid LZW code after 1 of 8 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandTiff t;
        t.strip = c.strip;
        const Decoded d = Decode(t.Build());
        if (c.error == nullptr) {
            ASSERT_FALSE(d.status) << Message(d.status);
            EXPECT_EQ(d.samples, eight);
        } else {
            ASSERT_TRUE(d.status);
            EXPECT_NE(d.status->message.find(c.error), std::string::npos) << d.status->message;
        }
    }
}

TEST(TiffReader, DifferencingOfFourBitPixels) {
    // libtiff does not difference samples below 8 bits; the library does,
    // pixel by pixel within each row.  Two rows of six 4-bit pixels:
    // 1 5 2 15 0 7 and 8 8 8 9 3 3, stored as differences mod 16.
    HandTiff t;
    t.width = 6;
    t.height = 2;
    t.strip = LiteralTiffStrip({0x14, 0xDD, 0x17, 0x80, 0x01, 0xA0});
    t.extra = {{258, 3, 1, 4}, {317, 3, 1, 2}};
    const Decoded d = Decode(t.Build());
    ASSERT_FALSE(d.status) << Message(d.status);
    EXPECT_EQ(d.samples, (Bytes{0x15, 0x2F, 0x07, 0x88, 0x89, 0x33}));
}

TEST(TiffReader, EveryTruncationFailsOrLosesNothing) {
    // libtiff puts the strips first, the IFD next and the tag arrays last; a
    // cut either breaks something the reader needs (an error) or only drops
    // the values of a tag it does not use (the same samples).
    const TiffLayout layout = Image(6, 5, 8, 3, 2, 2, true, 9);
    const Bytes file = WriteTiff({layout});
    ASSERT_FALSE(Decode(file).status);
    size_t errors = 0;
    for (size_t n = 0; n < file.size(); ++n) {
        const Decoded d = Decode(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n)));
        if (d.status) {
            ++errors;
            EXPECT_LE(d.status->offset, file.size()) << "cut at " << n;
        } else {
            EXPECT_EQ(d.samples, layout.samples) << "cut at " << n;
        }
    }
    EXPECT_GT(errors, file.size() / 2);
}

TEST(TiffReader, MalformedFiles) {
    using E = HandTiff::Entry;
    const Bytes strip = LiteralTiffStrip({1, 2, 3, 4, 5, 6, 7, 8});
    struct Case {
        const char* name;
        std::vector<E> entries;
        const char* error;
        TiffLimits limits = {};
    };
    TiffLimits few;
    few.maxPixels = 7;
    const Case cases[] = {
        {"strip beyond the file", {{273, 4, 1, 5000}}, "run past the end of the file"},
        {"strip running over the end", {{279, 4, 1, 4000}}, "run past the end of the file"},
        {"strip of no bytes", {{279, 4, 1, 0}}, "strip 0 has no data"},
        {"values beyond the file", {{273, 4, 2, 0x7FFFFFF0}, {278, 4, 1, 1}}, "run past the end of the file"},
        {"too few strip offsets", {{278, 4, 1, 1}}, "StripOffsets has 1 values for 2 strips"},
        {"missing width", {{256, 4, 0, 0}}, "ImageWidth has no values"},
        {"width as a RATIONAL", {{256, 5, 1, 0}}, "ImageWidth has field type 5"},
        {"absurd size", {{256, 4, 1, 0xFFFFFFFF}, {257, 4, 1, 0xFFFFFFFF}}, "larger than the limit"},
        {"above the pixel limit", {}, "larger than the limit of 7 pixels", few},
        {"too big for its data", {{256, 4, 1, 60000}, {257, 4, 1, 4000}, {278, 4, 1, 4000}}, "cannot hold its"},
        {"rows per strip 0", {{278, 4, 1, 0}}, "RowsPerStrip 0 is not valid"},
        {"different sample sizes", {{277, 3, 1, 2}, {258, 3, 2, 8 | (16u << 16)}}, "samples of different kinds are not supported (BitsPerSample 8 and 16)"},
        {"predictor 7", {{317, 3, 1, 7}}, "Predictor 7 is not defined"},
        {"fill order 2", {{266, 3, 1, 2}}, "FillOrder 2 is not supported"},
        {"packed differencing rows too wide", {{317, 3, 1, 2}, {258, 3, 1, 4}, {256, 4, 1, 70000}, {257, 4, 1, 1}},
         "too wide for horizontal differencing of packed samples"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandTiff t;
        t.strip = strip;
        t.extra = c.entries;
        const Decoded d = Decode(t.Build(), false, c.limits);
        ASSERT_TRUE(d.status);
        EXPECT_NE(d.status->message.find(c.error), std::string::npos) << d.status->message;
        EXPECT_GE(d.status->offset, 8u) << "points into the IFD or the strip";
    }

    // Header and IFD chain faults.
    HandTiff t;
    t.strip = strip;
    const Bytes good = t.Build();
    ASSERT_FALSE(Decode(good).status) << Message(Decode(good).status);
    struct HeaderCase {
        const char* name;
        Bytes file;
        const char* error;
        bool allPages;
    };
    Bytes noIfd = good, ifdOutside = good, wrongMagic = good;
    wrongMagic[2] = 41;
    noIfd[4] = noIfd[5] = noIfd[6] = noIfd[7] = 0;
    ifdOutside[7] = 0x70;
    HandTiff loop = t;
    loop.nextIfd = t.IfdOffset();
    HandTiff nextOutside = t;
    nextOutside.nextIfd = 0x10000;
    const HeaderCase headers[] = {
        {"no byte order", {'I', 'M', 42, 0, 8, 0, 0, 0}, "not a TIFF file", false},
        {"version 41", wrongMagic, "version 41, 42 or 43 expected", false},
        {"BigTIFF with 4-byte offsets", {'I', 'I', 43, 0, 4, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0}, "offsets of 4 bytes", false},
        {"BigTIFF header cut short", {'M', 'M', 0, 43, 0, 8, 0, 0, 0, 0}, "BigTIFF header is truncated", false},
        {"no IFD", noIfd, "no image file directory", false},
        {"IFD outside the file", ifdOutside, "lies outside the file", false},
        {"IFD chain loop", loop.Build(), "loops back to offset", true},
        {"next IFD outside the file", nextOutside.Build(), "lies outside the file", true},
    };
    for (const HeaderCase& c : headers) {
        SCOPED_TRACE(c.name);
        const Decoded d = Decode(c.file, c.allPages);
        ASSERT_TRUE(d.status);
        EXPECT_NE(d.status->message.find(c.error), std::string::npos) << d.status->message;
    }
    // Without --all-images the chain after the first IFD is not followed.
    EXPECT_FALSE(Decode(loop.Build()).status);
}

TEST(TiffReader, WriterRefusalStopsTheDecoding) {
    const Bytes file = WriteTiff({Image(12, 12, 8, 1, 1, 3, false, 4)});
    std::vector<TiffPage> pages;
    ASSERT_FALSE(ParseTiff(file, {}, false, pages));
    int calls = 0;
    const ReadStatus s = DecodeTiffPage(file, pages[0], [&calls](std::span<const uint8_t>) {
        ++calls;
        return false;
    });
    ASSERT_TRUE(s);
    EXPECT_NE(s->message.find("could not be written"), std::string::npos) << s->message;
    EXPECT_EQ(calls, 1);
}

// ------------------------------------------------------------ older writers
// TIFFs that writers before TIFF 6.0 made and that libtiff still reads, read
// as libtiff reads them: old-style strips whose code table fills up without
// a clear code (libtiff decodes up to 1023 codes in a row with the table
// frozen and refuses the strip at the next one its rows need), and tiled
// images whose tiles are located by StripOffsets and StripByteCounts.
// libtiff reads each file too (TIFFReadEncodedStrip, TIFFReadEncodedTile),
// and the reader must give what it gives, or refuse where it refuses.

// The first image read by libtiff, strip by strip or tile by tile (tiles
// whole, in file order); empty when libtiff refuses a strip or tile.
Bytes ReadWithLibtiff(const Bytes& file, bool& refused) {
    const std::string path = TempPath("older_writer.tif");
    WriteBytes(path, file);
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    refused = tif == nullptr;
    Bytes out;
    if (tif == nullptr) return out;
    const bool tiled = TIFFIsTiled(tif) != 0;
    const tmsize_t size = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
    const uint32_t chunks = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    Bytes chunk(static_cast<size_t>(size));
    for (uint32_t i = 0; i < chunks && !refused; ++i) {
        const tmsize_t n = tiled ? TIFFReadEncodedTile(tif, i, chunk.data(), size)
                                 : TIFFReadEncodedStrip(tif, i, chunk.data(), size);
        refused = n < 0;
        if (!refused) out.insert(out.end(), chunk.begin(), chunk.begin() + n);
    }
    TIFFClose(tif);
    std::remove(path.c_str());
    return out;
}

// An old-style strip (codes least significant bit first) of literal codes
// whose table fills up without a clear code: for each run, a clear code,
// the 3839 literals that fill the table, then `frozen` more; the end code
// after the last run.  `pixels` gets the literals.
Bytes OldStyleFrozenStrip(const std::vector<uint32_t>& runs, Bytes& pixels) {
    std::mt19937 rng(2024);
    LsbCodes w;
    int width = 9;
    for (const uint32_t frozen : runs) {
        w.Put(256, width);  // the clear code at the width the reader is at
        width = 9;
        uint32_t next = 258;
        for (uint32_t k = 0; k < 3839 + frozen; ++k) {
            const auto v = static_cast<uint8_t>(rng());
            w.Put(v, width);
            pixels.push_back(v);
            if (k > 0 && next < 4096) {
                if (next + 1 == (1u << width) && width < 12) ++width;
                ++next;
            }
        }
    }
    w.Put(257, width);
    return w.Finish();
}

TEST(TiffOlderWriters, OldStyleStripsPastAFullTableAsLibtiffReadsThem) {
    struct Case {
        const char* name;
        std::vector<uint32_t> runs;  // codes after each full table
        uint32_t unused;             // literals at the end that the image does not need
    };
    const Case cases[] = {
        {"table just full", {0}, 0},
        {"one code after", {1}, 0},
        {"1023 codes after", {1023}, 0},
        {"1024 codes after", {1024}, 0},
        {"1024 codes after, the last not needed", {1024}, 1},
        {"1025 codes after, two not needed", {1025}, 2},
        {"1025 codes after, one not needed", {1025}, 1},
        {"two runs below the limit", {1000, 1023}, 0},
        {"the second run over it", {1000, 1024}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes pixels;
        HandTiff t;
        t.strip = OldStyleFrozenStrip(c.runs, pixels);
        ASSERT_TRUE(vornlzw_containers::IsOldStyleLzw(t.strip));
        pixels.resize(pixels.size() - c.unused);
        t.width = static_cast<uint32_t>(pixels.size());  // one row of literals
        t.height = 1;
        const Bytes file = t.Build();
        bool libtiffRefused = false;
        const Bytes expected = ReadWithLibtiff(file, libtiffRefused);
        const Decoded ours = Decode(file);
        ASSERT_EQ(ours.status.has_value(), libtiffRefused) << (ours.status ? ours.status->message : "read");
        if (libtiffRefused) {
            EXPECT_NE(ours.status->message.find("more than 1023 old-style LZW codes"), std::string::npos)
                << ours.status->message;
            continue;
        }
        EXPECT_EQ(expected, pixels);
        EXPECT_TRUE(ours.samples == expected);
    }
}

// Renames the tags of a little-endian file's first IFD.
void RenameTags(Bytes& file, uint16_t from, uint16_t to) {
    const auto u16 = [&file](size_t at) { return static_cast<uint16_t>(file[at] | file[at + 1] << 8); };
    const size_t ifd = size_t{file[4]} | size_t{file[5]} << 8 | size_t{file[6]} << 16 | size_t{file[7]} << 24;
    for (size_t i = 0, n = u16(ifd); i < n; ++i) {
        const size_t at = ifd + 2 + 12 * i;
        if (u16(at) == from) {
            file[at] = static_cast<uint8_t>(to);
            file[at + 1] = static_cast<uint8_t>(to >> 8);
        }
    }
}

TEST(TiffOlderWriters, TilesLocatedByStripOffsetsAndStripByteCounts) {
    TiffLayout layout;
    layout.width = 70;
    layout.height = 50;
    layout.samplesPerPixel = 3;
    layout.tileSize = 32;
    layout.samples = SeededValues(size_t{70} * 50 * 3, 256, 77);
    const Bytes tiled = WriteTiff({layout});
    const Decoded reference = Decode(tiled);
    ASSERT_FALSE(reference.status) << reference.status->message;

    struct Case {
        const char* name;
        bool offsets, counts;  // which of the two tags names the strip tag
    };
    for (const Case c : {Case{"both", true, true}, Case{"offsets only", true, false},
                         Case{"counts only", false, true}}) {
        SCOPED_TRACE(c.name);
        Bytes file = tiled;
        if (c.offsets) RenameTags(file, 324, 273);  // TileOffsets -> StripOffsets
        if (c.counts) RenameTags(file, 325, 279);   // TileByteCounts -> StripByteCounts
        bool libtiffRefused = false;
        const Bytes libtiffTiles = ReadWithLibtiff(file, libtiffRefused);
        ASSERT_FALSE(libtiffRefused);
        bool originalRefused = false;
        EXPECT_TRUE(libtiffTiles == ReadWithLibtiff(tiled, originalRefused));
        const Decoded ours = Decode(file);
        ASSERT_FALSE(ours.status) << ours.status->message;
        EXPECT_TRUE(ours.samples == reference.samples);
    }
    // With neither pair of tags the tiles cannot be found.
    Bytes neither = tiled;
    RenameTags(neither, 324, 65000);
    RenameTags(neither, 273, 65001);
    const Decoded lost = Decode(neither);
    ASSERT_TRUE(lost.status);
    EXPECT_NE(lost.status->message.find("the required TileOffsets tag is missing"), std::string::npos)
        << lost.status->message;
}

}  // namespace
}  // namespace container_tests
