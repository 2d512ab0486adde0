// tiff_older_writers_test.cpp - TIFFs that writers before TIFF 6.0 made and
// that libtiff still reads, read by the TIFF reader as libtiff reads them:
// old-style strips whose code table fills up without a clear code (libtiff
// decodes up to 1023 codes in a row with the table frozen and refuses the
// strip at the next one its rows need), and tiled images whose tiles are located by StripOffsets and
// StripByteCounts.  libtiff reads each file too (TIFFReadEncodedStrip,
// TIFFReadEncodedTile), and the reader must give what it gives, or refuse
// where it refuses.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "test_files.h"
#include "vornlzw_containers/tiff_reader.h"

namespace container_tests {
namespace {

using vornlzw_containers::DecodeTiffPage;
using vornlzw_containers::ParseTiff;
using vornlzw_containers::ReadStatus;
using vornlzw_containers::TiffLimits;
using vornlzw_containers::TiffPage;

// The first image read by the reader: its samples, or the refusal.
struct Read {
    Bytes samples;
    ReadStatus status;
};

Read ReadWithReader(const Bytes& file) {
    Read r;
    std::vector<TiffPage> pages;
    r.status = ParseTiff(file, TiffLimits{}, false, pages);
    if (!r.status)
        r.status = DecodeTiffPage(file, pages[0], [&r](std::span<const uint8_t> d) {
            r.samples.insert(r.samples.end(), d.begin(), d.end());
            return true;
        });
    return r;
}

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
        w.Put(256, 9);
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
        const Read ours = ReadWithReader(file);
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
    const size_t ifd = file[4] | file[5] << 8 | file[6] << 16 | static_cast<size_t>(file[7]) << 24;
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
    const Read reference = ReadWithReader(tiled);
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
        const Read ours = ReadWithReader(file);
        ASSERT_FALSE(ours.status) << ours.status->message;
        EXPECT_TRUE(ours.samples == reference.samples);
    }
}

}  // namespace
}  // namespace container_tests
