// gif_reader_test.cpp - the GIF container reader: giflib-written files of
// 2 to 256 colours, interlaced or not, with several frames, local tables and
// transparency, read back to their indices and colours; hand-made code
// streams for sub-block framing, missing end codes and bad codes; malformed
// and hostile files (every truncation, absurd sizes, bad code sizes); the
// PAM form of a frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vornlzw_containers/gif_reader.h"
#include "vornlzw_containers/pam_writer.h"
#include "test_files.h"

namespace container_tests {
namespace {

using vornlzw_containers::GifColour;
using vornlzw_containers::GifFrame;
using vornlzw_containers::GifLimits;
using vornlzw_containers::GifScreen;
using vornlzw_containers::ReadError;
using vornlzw_containers::ReadGif;
using vornlzw_containers::ReadStatus;

struct ReadResult {
    std::vector<GifFrame> frames;
    ReadStatus status;
};

ReadResult Read(const Bytes& file, GifLimits limits = {}) {
    ReadResult r;
    r.status = ReadGif(file, limits, [&r](const GifScreen&, GifFrame& f) -> ReadStatus {
        r.frames.push_back(f);
        return std::nullopt;
    });
    return r;
}

std::string Message(const ReadStatus& s) { return s ? s->message : std::string("(success)"); }

std::vector<GifColour> Colours(int n, uint32_t seed) {
    std::vector<GifColour> out;
    for (const GifColorType& c : Palette(1 << TableBits(n), seed)) out.push_back({c.Red, c.Green, c.Blue});
    return out;
}

TEST(GifInterlace, RowsOfEachPassInDisplayOrder) {
    // Ten rows: pass 1 gives rows 0 and 8, pass 2 row 4, pass 3 rows 2 and 6,
    // pass 4 the odd rows.
    const std::vector<uint32_t> ten = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9};
    for (uint32_t i = 0; i < ten.size(); ++i) EXPECT_EQ(vornlzw_containers::GifInterlacedRow(i, 10), ten[i]);
    // Every height maps the decoded rows onto every display row exactly once.
    for (uint32_t h = 1; h <= 40; ++h) {
        std::vector<int> hits(h, 0);
        for (uint32_t i = 0; i < h; ++i) {
            const uint32_t y = vornlzw_containers::GifInterlacedRow(i, h);
            ASSERT_LT(y, h) << "height " << h;
            ++hits[y];
        }
        for (uint32_t y = 0; y < h; ++y) EXPECT_EQ(hits[y], 1) << "height " << h << " row " << y;
    }
}

TEST(GifReader, GiflibImagesOfEveryDecodedCodeSize) {
    struct Case {
        int colours, width, height;
        bool interlaced;
    };
    // 2 colours use minimum code size 2 as 4 do; 16 use 4; 256 use 8.  The
    // odd widths leave padding in the packed rows; 1x1 and 1-row images have
    // only pass 1 when interlaced; 160x120 of 256 colours fills the code
    // table several times.
    const Case cases[] = {
        {2, 13, 7, false},  {2, 9, 11, true},    {4, 17, 9, false},  {4, 5, 21, true},
        {16, 31, 5, false}, {16, 7, 13, true},   {256, 23, 19, false}, {256, 40, 37, true},
        {256, 1, 1, true},  {16, 64, 1, true},   {256, 160, 120, false}, {4, 1, 1, false},
    };
    uint32_t seed = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.colours) + " colours, " + std::to_string(c.width) + "x" +
                     std::to_string(c.height) + (c.interlaced ? " interlaced" : ""));
        GifLayout layout;
        layout.width = c.width;
        layout.height = c.height;
        layout.globalColours = c.colours;
        GifFrameLayout f;
        f.width = c.width;
        f.height = c.height;
        f.interlaced = c.interlaced;
        f.pixels = SeededValues(static_cast<size_t>(c.width * c.height), static_cast<unsigned>(c.colours), ++seed);
        layout.frames.push_back(f);
        const ReadResult r = Read(WriteGif(layout));
        ASSERT_FALSE(r.status) << Message(r.status);
        ASSERT_EQ(r.frames.size(), 1u);
        const GifFrame& got = r.frames[0];
        EXPECT_EQ(got.minCodeSize, std::max(2, TableBits(c.colours)));
        EXPECT_EQ(got.interlaced, c.interlaced);
        EXPECT_EQ(got.transparentIndex, -1);
        EXPECT_EQ(got.palette, Colours(c.colours, 1));
        EXPECT_EQ(got.pixels, f.pixels);
    }
}

TEST(GifReader, SeveralFramesWithLocalTablesAndTransparency) {
    GifLayout layout;
    layout.width = 40;
    layout.height = 30;
    layout.globalColours = 256;
    layout.comment = true;  // comment and application extensions are skipped
    const GifFrameLayout frames[] = {
        {0, 0, 40, 30, false, 0, -1, {}},
        {3, 5, 17, 9, true, 16, 7, {}},   // local 16-colour table, transparent index 7
        {10, 2, 8, 8, false, 4, -1, {}},  // the transparency does not carry over
        {0, 0, 5, 3, false, 0, 200, {}},
    };
    uint32_t seed = 50;
    for (GifFrameLayout f : frames) {
        const unsigned colours = f.localColours ? static_cast<unsigned>(f.localColours) : 256u;
        f.pixels = SeededValues(static_cast<size_t>(f.width * f.height), colours, ++seed);
        layout.frames.push_back(f);
    }
    const ReadResult r = Read(WriteGif(layout));
    ASSERT_FALSE(r.status) << Message(r.status);
    ASSERT_EQ(r.frames.size(), layout.frames.size());
    for (size_t i = 0; i < r.frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const GifFrame& got = r.frames[i];
        const GifFrameLayout& want = layout.frames[i];
        EXPECT_EQ(got.index, i);
        EXPECT_EQ(got.left, want.left);
        EXPECT_EQ(got.top, want.top);
        EXPECT_EQ(got.width, want.width);
        EXPECT_EQ(got.height, want.height);
        EXPECT_EQ(got.interlaced, want.interlaced);
        EXPECT_EQ(got.localTable, want.localColours > 0);
        EXPECT_EQ(got.transparentIndex, want.transparent);
        EXPECT_EQ(got.palette, want.localColours ? Colours(want.localColours, 2) : Colours(256, 1));
        EXPECT_EQ(got.pixels, want.pixels);
    }
}

TEST(GifReader, StreamSplitIntoSubBlocksOfAnySize) {
    // One code stream, framed in sub-blocks of 1 to 255 bytes: the decoder is
    // fed block by block and carries codes across every boundary.
    const int w = 61, h = 47;
    const Bytes pixels = SeededValues(w * h, 256, 7);
    const Bytes stream = EncodeGif8(pixels);
    for (const size_t block : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{100}, size_t{255}}) {
        SCOPED_TRACE("sub-blocks of " + std::to_string(block));
        const ReadResult r = Read(WrapGif(w, h, 8, stream, block));
        ASSERT_FALSE(r.status) << Message(r.status);
        ASSERT_EQ(r.frames.size(), 1u);
        EXPECT_EQ(r.frames[0].pixels, pixels);
    }
}

TEST(GifReader, ImageDataEndings) {
    // 2x2 at code size 2 and 3x2 at code size 8, coded as literals.  The
    // zero bits that complete a stream's last byte decode as further codes
    // when they are as many as the code width.
    const Bytes four = {0, 1, 2, 3};
    const Bytes six = {10, 200, 30, 0, 255, 7};
    struct Case {
        const char* name;
        int width, height, codeSize;
        Bytes stream;
        const char* error;  // nullptr: the image reads back
    };
    Bytes withTrailingCodes = LiteralGifStream(8, {10, 200, 30, 0, 255, 7, 1, 2, 3});
    const Case cases[] = {
        {"end code", 2, 2, 2, LiteralGifStream(2, four), nullptr},
        {"no end code", 2, 2, 2, LiteralGifStream(2, four, false), nullptr},
        {"no end code, 8 bits", 3, 2, 8, LiteralGifStream(8, six, false), nullptr},
        {"more pixels than the image", 3, 2, 8, withTrailingCodes, nullptr},
        // 20 bits of codes: the 4 padding bits are too few for another code.
        // The decoder completes the last byte with a zero sample, which must
        // not pass for the missing pixel.
        {"one pixel short, no end code", 2, 2, 4, LiteralGifStream(4, {0, 1, 2}, false), "ends after 1 of 2 rows"},
        {"end code one row early", 3, 2, 8, LiteralGifStream(8, {1, 2, 3}), "end code comes after 1 of 2 rows"},
        {"no leading clear code", 2, 2, 2, LiteralGifStream(2, four, true, false), "invalid LZW code"},
        {"code beyond the table", 3, 2, 8, [] {
             LsbCodes c;
             c.Put(256, 9);
             c.Put(5, 9);
             c.Put(300, 9);
             return c.Finish();
         }(), "invalid LZW code"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadResult r = Read(WrapGif(c.width, c.height, c.codeSize, c.stream, 255, c.codeSize));
        if (c.error == nullptr) {
            ASSERT_FALSE(r.status) << Message(r.status);
            ASSERT_EQ(r.frames.size(), 1u);
            const Bytes& want = c.codeSize == 2 ? four : six;
            EXPECT_EQ(r.frames[0].pixels, want);
        } else {
            ASSERT_TRUE(r.status);
            EXPECT_NE(r.status->message.find(c.error), std::string::npos) << r.status->message;
            EXPECT_TRUE(r.frames.empty());
        }
    }
}

TEST(GifReader, FullCodeTableWithoutClearCodeIsReported) {
    // Literals only: after 3838 of them the table is full, and the stream
    // goes on at 12 bits without a clear code (a deferred clear).
    const int w = 100, h = 60;
    Bytes pixels(w * h);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + i / 13);
    const ReadResult r = Read(WrapGif(w, h, 8, LiteralGifStream(8, pixels)));
    ASSERT_TRUE(r.status);
    EXPECT_NE(r.status->message.find("code table is full and no clear code follows"), std::string::npos)
        << r.status->message;
    EXPECT_TRUE(r.frames.empty());
    // The same pixels with a clear code in time read back.
    const ReadResult ok = Read(WrapGif(w, h, 8, EncodeGif8(pixels)));
    ASSERT_FALSE(ok.status) << Message(ok.status);
    EXPECT_EQ(ok.frames.at(0).pixels, pixels);
}

TEST(GifReader, CodeSizesOutsideTheDecodedOnes) {
    struct Case {
        int codeSize;
        const char* error;
    };
    const Case cases[] = {
        {0, "invalid LZW minimum code size 0"}, {1, "invalid LZW minimum code size 1"},
        {9, "invalid LZW minimum code size 9"}, {12, "invalid LZW minimum code size 12"},
    };
    const size_t codeSizeOffset = 6 + 7 + 768 + 10;
    for (const Case& c : cases) {
        SCOPED_TRACE("code size " + std::to_string(c.codeSize));
        const ReadResult r = Read(WrapGif(2, 2, c.codeSize, LiteralGifStream(2, {0, 1, 2, 3})));
        ASSERT_TRUE(r.status);
        EXPECT_NE(r.status->message.find(c.error), std::string::npos) << r.status->message;
        EXPECT_EQ(r.status->offset, codeSizeOffset);
    }
    // Code sizes 3, 5, 6 and 7 (8 to 128 colours) decode one index a byte.
    for (const int codeSize : {3, 5, 6, 7}) {
        SCOPED_TRACE("code size " + std::to_string(codeSize));
        const ReadResult r = Read(WrapGif(2, 2, codeSize, LiteralGifStream(codeSize, {0, 1, 2, 3})));
        ASSERT_FALSE(r.status) << Message(r.status);
        ASSERT_EQ(r.frames.size(), 1u);
        EXPECT_EQ(r.frames[0].pixels, (Bytes{0, 1, 2, 3}));
    }
    // Listing without decoding reads the data's framing only.
    GifLimits listOnly;
    listOnly.decodePixels = false;
    const ReadResult r = Read(WrapGif(2, 2, 5, LiteralGifStream(5, {0, 1, 2, 3})), listOnly);
    ASSERT_FALSE(r.status) << Message(r.status);
    ASSERT_EQ(r.frames.size(), 1u);
    EXPECT_EQ(r.frames[0].minCodeSize, 5);
    EXPECT_TRUE(r.frames[0].pixels.empty());
}

// A small file with every kind of block: extensions, a transparency index,
// a local table, an interlaced frame.
Bytes SmallAnimation() {
    GifLayout layout;
    layout.width = 6;
    layout.height = 5;
    layout.globalColours = 4;
    layout.comment = true;
    layout.frames.push_back({0, 0, 6, 5, false, 0, 2, SeededValues(30, 4, 1)});
    layout.frames.push_back({1, 1, 3, 4, true, 16, -1, SeededValues(12, 16, 2)});
    return WriteGif(layout);
}

TEST(GifReader, EveryTruncationIsAnError) {
    const Bytes file = SmallAnimation();
    const ReadResult whole = Read(file);
    ASSERT_FALSE(whole.status) << Message(whole.status);
    ASSERT_EQ(whole.frames.size(), 2u);
    for (size_t n = 0; n < file.size(); ++n) {
        const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
        const ReadResult r = Read(cut);
        ASSERT_TRUE(r.status) << "cut at " << n;
        EXPECT_LE(r.status->offset, n) << "cut at " << n << ": " << r.status->message;
        // Frames complete before the cut come out whole and right.
        ASSERT_LE(r.frames.size(), whole.frames.size());
        for (size_t i = 0; i < r.frames.size(); ++i) EXPECT_EQ(r.frames[i].pixels, whole.frames[i].pixels);
    }
}

TEST(GifReader, MalformedFiles) {
    const Bytes stream = LiteralGifStream(8, {1, 2, 3, 4});
    const Bytes good = WrapGif(2, 2, 8, stream);
    const size_t descriptor = 6 + 7 + 768;
    struct Case {
        const char* name;
        Bytes file;
        const char* error;
        uint64_t offset;
        GifLimits limits;
    };
    auto patched = [&good](size_t at, std::initializer_list<uint8_t> bytes) {
        Bytes f = good;
        for (const uint8_t b : bytes) f.at(at++) = b;
        return f;
    };
    GifLimits small;
    small.maxPixels = 3;
    const Case cases[] = {
        {"empty file", {}, "not a GIF file", 0, {}},
        {"PNG signature", {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 0, 0}, "not a GIF file", 0, {}},
        {"GIF90a", patched(3, {'9', '0', 'a'}), "unknown GIF version '90a'", 3, {}},
        {"unknown block", patched(descriptor, {0x2D}), "unknown block type 0x2d", descriptor, {}},
        {"zero width", patched(descriptor + 5, {0, 0}), "the image is empty (0x2)", descriptor, {}},
        {"16000x16000 in a few bytes", patched(descriptor + 5, {0x80, 0x3E, 0x80, 0x3E}), "cannot be coded",
         descriptor, {}},
        {"above the pixel limit", good, "larger than the limit of 3 pixels", descriptor, small},
        {"global table cut", Bytes(good.begin(), good.begin() + 100), "global colour table is truncated", 13, {}},
        {"no trailer", Bytes(good.begin(), good.end() - 1), "ends without a trailer", good.size() - 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadResult r = Read(c.file, c.limits);
        ASSERT_TRUE(r.status);
        EXPECT_NE(r.status->message.find(c.error), std::string::npos) << r.status->message;
        EXPECT_EQ(r.status->offset, c.offset) << r.status->message;
    }
}

TEST(GifReader, BytesAfterTheTrailerAreIgnored) {
    Bytes file = WrapGif(2, 2, 2, LiteralGifStream(2, {3, 2, 1, 0}), 255, 2);
    file.insert(file.end(), {0xDE, 0xAD, 0xBE, 0xEF});
    const ReadResult r = Read(file);
    ASSERT_FALSE(r.status) << Message(r.status);
    ASSERT_EQ(r.frames.size(), 1u);
    EXPECT_EQ(r.frames[0].pixels, (Bytes{3, 2, 1, 0}));
}

TEST(GifReader, HandlerErrorStopsTheReader) {
    const Bytes file = SmallAnimation();
    int calls = 0;
    const ReadStatus s = ReadGif(file, {}, [&calls](const GifScreen&, GifFrame& f) -> ReadStatus {
        ++calls;
        return ReadError{f.descriptorOffset, "stop here"};
    });
    ASSERT_TRUE(s);
    EXPECT_EQ(s->message, "stop here");
    EXPECT_EQ(calls, 1);
}

TEST(PamWriter, RgbAndRgbAlphaFrames) {
    GifFrame f;
    f.width = 3;
    f.height = 1;
    f.palette = {{1, 2, 3}, {4, 5, 6}};
    f.pixels = {1, 0, 9};  // 9 is not in the palette: black
    const auto render = [](const GifFrame& frame) {
        Bytes out;
        EXPECT_TRUE(vornlzw_containers::WritePam(frame, [&out](std::span<const uint8_t> d) {
            out.insert(out.end(), d.begin(), d.end());
            return true;
        }));
        return out;
    };
    const std::string rgbHeader = "P7\nWIDTH 3\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n";
    Bytes want(rgbHeader.begin(), rgbHeader.end());
    want.insert(want.end(), {4, 5, 6, 1, 2, 3, 0, 0, 0});
    EXPECT_EQ(render(f), want);

    f.transparentIndex = 0;
    const std::string rgbaHeader = "P7\nWIDTH 3\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    want.assign(rgbaHeader.begin(), rgbaHeader.end());
    want.insert(want.end(), {4, 5, 6, 255, 1, 2, 3, 0, 0, 0, 0, 255});
    EXPECT_EQ(render(f), want);
}

}  // namespace
}  // namespace container_tests
