// gif_tolerant_test.cpp - the GIF reader's tolerant reading against giflib:
// files with each kind of damage that giflib and browsers display (a full
// code table without a clear code, no leading clear code, an early end
// code, an invalid code, a file cut short anywhere in its image data, also
// interlaced), read by giflib row by row (DGifGetLine, up to its first
// error) and by the reader.  Every row giflib gives must come out the same;
// the rows after it hold the fill index; a warning names the frame and the
// row.  Strict reading refuses each of them.  Also the compositor.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vornlzw_containers/gif_reader.h"
#include "vornlzw_containers/pam_writer.h"
#include "test_files.h"

namespace container_tests {
namespace {

using vornlzw_containers::GifCompositor;
using vornlzw_containers::GifFrame;
using vornlzw_containers::GifInterlacedRow;
using vornlzw_containers::GifLimits;
using vornlzw_containers::GifScreen;
using vornlzw_containers::ReadGif;
using vornlzw_containers::ReadStatus;

struct MemoryInput {
    const Bytes* bytes;
    size_t pos = 0;
};

int ReadMemory(GifFileType* gif, GifByteType* out, int n) {
    auto* in = static_cast<MemoryInput*>(gif->UserData);
    const size_t take = std::min(static_cast<size_t>(n), in->bytes->size() - in->pos);
    std::memcpy(out, in->bytes->data() + in->pos, take);
    in->pos += take;
    return static_cast<int>(take);
}

// giflib's reading of the first image: its rows in the order they are
// stored, as many as DGifGetLine gives before its first error.
struct GiflibImage {
    int width = 0, height = 0;
    bool interlaced = false;
    std::vector<Bytes> rows;
};

GiflibImage GiflibRows(const Bytes& file) {
    GiflibImage image;
    MemoryInput in{&file};
    int error = 0;
    GifFileType* gif = DGifOpen(&in, ReadMemory, &error);
    if (gif == nullptr) return image;
    GifRecordType type;
    while (DGifGetRecordType(gif, &type) == GIF_OK && type != TERMINATE_RECORD_TYPE) {
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif, &code, &ext) != GIF_OK) break;
            while (ext != nullptr)
                if (DGifGetExtensionNext(gif, &ext) != GIF_OK) break;
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif) != GIF_OK) break;
        image.width = gif->Image.Width;
        image.height = gif->Image.Height;
        image.interlaced = gif->Image.Interlace;
        Bytes row(static_cast<size_t>(image.width));
        for (int y = 0; y < image.height; ++y) {
            if (DGifGetLine(gif, row.data(), image.width) != GIF_OK) break;
            image.rows.push_back(row);
        }
        break;
    }
    DGifCloseFile(gif, &error);
    return image;
}

struct TolerantRead {
    std::vector<GifFrame> frames;
    ReadStatus status;
    std::vector<std::string> warnings;
};

TolerantRead ReadTolerant(const Bytes& file, bool tolerant = true) {
    TolerantRead r;
    GifLimits limits;
    limits.tolerant = tolerant;
    limits.warn = [&r](uint64_t, const std::string& m) { r.warnings.push_back(m); };
    r.status = ReadGif(file, limits, [&r](const GifScreen&, GifFrame& f) -> ReadStatus {
        r.frames.push_back(f);
        return std::nullopt;
    });
    return r;
}

bool AnyWarningHas(const TolerantRead& r, const std::string& text) {
    for (const std::string& w : r.warnings)
        if (w.find(text) != std::string::npos) return true;
    return false;
}

// Compares the reader's frame with giflib's rows: the same where giflib
// gives them, the fill index below (for the rows no partial row reached).
void ExpectLikeGiflib(const TolerantRead& r, const GiflibImage& g, bool whole) {
    ASSERT_FALSE(r.status) << r.status->message;
    ASSERT_GE(r.frames.size(), 1u);
    const GifFrame& f = r.frames[0];
    ASSERT_EQ(f.width, g.width);
    ASSERT_EQ(f.height, g.height);
    ASSERT_FALSE(g.rows.empty() && whole);
    for (size_t i = 0; i < g.rows.size(); ++i) {
        const uint32_t y = f.interlaced ? GifInterlacedRow(static_cast<uint32_t>(i), f.height) : static_cast<uint32_t>(i);
        const Bytes got(f.pixels.begin() + static_cast<std::ptrdiff_t>(size_t{y} * f.width),
                        f.pixels.begin() + static_cast<std::ptrdiff_t>(size_t{y + 1} * f.width));
        ASSERT_EQ(got, g.rows[i]) << "row " << i << " in the stored order";
    }
    if (whole) {
        EXPECT_EQ(g.rows.size(), static_cast<size_t>(g.height));
        EXPECT_EQ(f.rowsDecoded, f.height);
        return;
    }
    // giflib stops at the row the damage is in; the reader keeps that row's
    // decoded pixels, so its count is at least giflib's.
    EXPECT_GE(f.rowsDecoded, g.rows.size());
    EXPECT_LT(f.rowsDecoded, f.height);
    for (uint32_t i = f.rowsDecoded + 1; i < f.height; ++i) {
        const uint32_t y = f.interlaced ? GifInterlacedRow(i, f.height) : i;
        for (uint32_t x = 0; x < f.width; ++x)
            ASSERT_EQ(f.pixels[size_t{y} * f.width + x], f.fillIndex) << "row " << i;
    }
    EXPECT_TRUE(AnyWarningHas(r, "frame 0: ")) << (r.warnings.empty() ? "" : r.warnings[0]);
    EXPECT_TRUE(AnyWarningHas(r, "row " + std::to_string(f.rowsDecoded)));
}

Bytes Pixels(size_t n, unsigned levels, uint32_t seed) {
    Bytes p(n);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>((i * 7 + i / 13 + seed) % levels);
    return p;
}

TEST(GifTolerant, DamagedStreamsAsGiflibReadsThem) {
    const int w = 100, h = 60;
    const Bytes big = Pixels(size_t{w} * h, 256, 1);
    const Bytes small = Pixels(20 * 6, 4, 2);
    LsbCodes badCode;
    badCode.Put(256, 9);
    for (int i = 0; i < 150; ++i) badCode.Put(static_cast<uint32_t>(i % 200), 9);
    badCode.Put(500, 9);  // far above the table's next code
    struct Case {
        const char* name;
        int width, height, codeSize;
        Bytes stream;
        uint8_t flags;
        bool whole;          // giflib reads every row
        const char* warning; // in a warning of the tolerant reading
        const char* strict;  // in the strict reading's error
    };
    const Case cases[] = {
        {"table full without a clear code (a deferred clear)", w, h, 8, LiteralGifStream(8, big), 0, true,
         "codes follow a full code table without a clear code", "code table is full"},
        {"no leading clear code", 20, 6, 2, LiteralGifStream(2, small, true, false), 0, true,
         "does not begin with a clear code", "does not begin with a clear code"},
        {"no leading clear code, 8 bits", w, h, 8,
         LiteralGifStream(8, Bytes(big.begin(), big.begin() + 3000), true, false),
         0, false, "does not begin with a clear code", "does not begin with a clear code"},
        {"end code after 2 of 6 rows", 20, 6, 2, LiteralGifStream(2, Bytes(small.begin(), small.begin() + 45)), 0,
         false, "the end code comes after 2 of 6 rows", "end code comes after 2 of 6 rows"},
        {"end code early, interlaced", 20, 6, 2, LiteralGifStream(2, Bytes(small.begin(), small.begin() + 70)),
         0x40, false, "the end code comes after 3 of 6 rows", "end code comes after 3 of 6 rows"},
        {"invalid code in the second row", w, h, 8, badCode.Finish(), 0, false,
         "an invalid LZW code comes after 1 of 60 rows", "invalid LZW code"},
        {"no end code, data stops after 2 rows", 20, 6, 2,
         LiteralGifStream(2, Bytes(small.begin(), small.begin() + 50), false), 0, false,
         "the image data ends after 2 of 6 rows", "image data ends after 2 of 6 rows"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = WrapGif(c.width, c.height, c.codeSize, c.stream, 255, 8, c.flags);
        const GiflibImage g = GiflibRows(file);
        const TolerantRead r = ReadTolerant(file);
        ExpectLikeGiflib(r, g, c.whole);
        EXPECT_TRUE(AnyWarningHas(r, c.warning)) << (r.warnings.empty() ? "no warning" : r.warnings.back());
        const TolerantRead strict = ReadTolerant(file, false);
        ASSERT_TRUE(strict.status);
        EXPECT_NE(strict.status->message.find(c.strict), std::string::npos) << strict.status->message;
    }
}

TEST(GifTolerant, FilesCutShortAnywhereInTheImageData) {
    // giflib-written files, plain and interlaced, cut at every byte from the
    // image data's start to the trailer: the rows before the cut are giflib's.
    for (const bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "plain");
        GifLayout layout;
        layout.width = 37;
        layout.height = 21;
        layout.globalColours = 16;
        layout.frames.push_back({0, 0, 37, 21, interlaced, 0, -1, SeededValues(37 * 21, 16, 9)});
        const Bytes file = WriteGif(layout);
        const size_t dataStart = 6 + 7 + 48 + 10 + 1;  // after the minimum code size
        const GiflibImage whole = GiflibRows(file);
        ASSERT_EQ(whole.rows.size(), 21u);
        for (size_t n = dataStart; n < file.size(); ++n) {
            SCOPED_TRACE("cut at " + std::to_string(n));
            const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
            const GiflibImage g = GiflibRows(cut);
            const TolerantRead r = ReadTolerant(cut);
            const bool complete = r.frames.size() == 1 && r.frames[0].rowsDecoded == 21;
            ExpectLikeGiflib(r, complete ? whole : g, complete);
            EXPECT_TRUE(AnyWarningHas(r, "the file ends"));
            EXPECT_TRUE(ReadTolerant(cut, false).status);
        }
    }
}

TEST(GifTolerant, CompositorAppliesOffsetsTransparencyAndDisposal) {
    // A 4x3 screen; frame 0 fills it with colour 1; frame 1 (2x2 at 1,1,
    // index 3 transparent) draws colour 2 except one pixel, disposal 2;
    // frame 2 (1x1 at 0,0, disposal 3) draws colour 3; frame 3 draws nothing
    // new (a 1x1 transparent pixel at 3,2).
    GifScreen screen;
    screen.width = 4;
    screen.height = 3;
    const std::vector<vornlzw_containers::GifColour> palette = {{0, 0, 0}, {10, 10, 10}, {20, 20, 20}, {30, 30, 30}};
    const auto frame = [&](uint16_t left, uint16_t top, uint16_t fw, uint16_t fh, Bytes pixels, int transparent,
                           int disposal) {
        GifFrame f;
        f.left = left, f.top = top, f.width = fw, f.height = fh;
        f.pixels = std::move(pixels);
        f.transparentIndex = transparent;
        f.disposal = disposal;
        f.palette = palette;
        return f;
    };
    GifCompositor c(screen);
    const auto grey = [&c]() {
        Bytes out;
        c.Write([&out](std::span<const uint8_t> d) {
            out.insert(out.end(), d.begin(), d.end());
            return true;
        });
        const std::string text(out.begin(), out.end());
        Bytes v;  // the red channel, 0xFF marking a transparent pixel
        const size_t at = text.find("ENDHDR\n") + 7;
        for (size_t i = at; i + 3 < out.size(); i += 4) v.push_back(out[i + 3] == 0 ? 0xFF : out[i]);
        return v;
    };
    c.Draw(frame(0, 0, 4, 3, Bytes(12, 1), -1, 1));
    EXPECT_EQ(grey(), Bytes(12, 10));
    c.Draw(frame(1, 1, 2, 2, {2, 3, 2, 2}, 3, 2));
    EXPECT_EQ(grey(), (Bytes{10, 10, 10, 10, 10, 20, 10, 10, 10, 20, 20, 10}));
    c.Draw(frame(0, 0, 1, 1, {3}, -1, 3));  // frame 1's rectangle cleared first
    EXPECT_EQ(grey(), (Bytes{30, 10, 10, 10, 10, 0xFF, 0xFF, 10, 10, 0xFF, 0xFF, 10}));
    c.Draw(frame(3, 2, 1, 1, {0}, 0, 0));  // frame 2 restored to what was beneath
    EXPECT_EQ(grey(), (Bytes{10, 10, 10, 10, 10, 0xFF, 0xFF, 10, 10, 0xFF, 0xFF, 10}));
    c.Draw(frame(2, 1, 5, 5, Bytes(25, 2), -1, 0));  // clipped to the screen
    EXPECT_EQ(grey(), (Bytes{10, 10, 10, 10, 10, 0xFF, 20, 20, 10, 0xFF, 20, 20}));
}

}  // namespace
}  // namespace container_tests
