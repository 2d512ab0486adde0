// gif_file_test.cpp - ReadGifFile, the whole-file form of the GIF reader that
// the bindings call: the loop count, the per-frame truncated flag, the
// warnings and where they point, the endings of the tolerant reading (an
// unknown block, a later frame that cannot be decoded) against the strict
// reading's error, compositing (disposal 4 as 3, the screen widened to hold
// the first frame, as Chromium composes), and the limit on what is kept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_files.h"
#include "vornlzw_containers/gif_compositor.h"
#include "vornlzw_containers/gif_reader.h"

namespace container_tests {
namespace {

using vornlzw_containers::GifFile;
using vornlzw_containers::GifReadOptions;
using vornlzw_containers::ReadGifFile;

void U16(Bytes& f, int v) {
    f.push_back(static_cast<uint8_t>(v));
    f.push_back(static_cast<uint8_t>(v >> 8));
}

// An image of w x h at (left, top), minimum code size 2, its literal
// stream (end code unless `early` cuts it after that many pixels) in one
// sub-block; `codeSize` overrides the code-size byte.
Bytes Image(int left, int top, int w, int h, const Bytes& pixels, size_t early = 0, int codeSize = 2) {
    Bytes f = {0x2C};
    U16(f, left);
    U16(f, top);
    U16(f, w);
    U16(f, h);
    f.push_back(0);
    f.push_back(static_cast<uint8_t>(codeSize));
    const Bytes shown = early ? Bytes(pixels.begin(), pixels.begin() + static_cast<std::ptrdiff_t>(early)) : pixels;
    const Bytes stream = LiteralGifStream(2, shown);
    f.push_back(static_cast<uint8_t>(stream.size()));
    f.insert(f.end(), stream.begin(), stream.end());
    f.push_back(0);
    return f;
}

// Screen 6x4, a global table of 4 colours, background 1, a NETSCAPE loop
// count of 3, then the blocks.
Bytes File(const std::vector<Bytes>& blocks) {
    Bytes f = {'G', 'I', 'F', '8', '9', 'a'};
    U16(f, 6);
    U16(f, 4);
    f.insert(f.end(), {0x81, 1, 0});
    for (int i = 0; i < 4; ++i) f.insert(f.end(), {static_cast<uint8_t>(60 * i), 0, static_cast<uint8_t>(255 - 60 * i)});
    const char app[] = "\x21\xff\x0bNETSCAPE2.0\x03\x01\x03\x00";  // and its terminator, the string's end
    f.insert(f.end(), app, app + sizeof app);
    for (const Bytes& b : blocks) f.insert(f.end(), b.begin(), b.end());
    f.push_back(0x3B);
    return f;
}

const Bytes kFirst = {0, 1, 2, 3, 3, 2, 1, 0};  // 4x2
const Bytes kSecond = {2, 2, 2, 2, 1, 1};       // 3x2
// A Graphic Control Extension: disposal, delay 25, transparent index 0.
const Bytes kControl = {0x21, 0xF9, 0x04, 0x09, 25, 0, 0, 0};

TEST(GifFile, OneCallGivesScreenLoopFramesWarningsAndError) {
    struct Case {
        const char* name;
        std::vector<Bytes> blocks;
        size_t tolerantFrames;       // frames of the tolerant reading (-1: an error in both)
        std::string warning;         // part of its last warning ("" none)
        size_t warningAt;            // the block the warning points at
    };
    const Bytes first = Image(0, 0, 4, 2, kFirst);
    const Bytes second = Image(2, 1, 3, 2, kSecond);
    const Case cases[] = {
        {"two frames", {first, kControl, second}, 2, "", 0},
        {"unknown block", {first, {0x99, 1, 2}, second}, 1, "unknown block type 0x99", 1},
        {"later frame of code size 12", {first, Image(0, 0, 3, 2, kSecond, 0, 12), second}, 1,
         "invalid LZW minimum code size 12", 1},
        {"first frame of code size 12", {Image(0, 0, 3, 2, kSecond, 0, 12), first}, size_t(-1), "", 0},
        {"first frame cut short", {kControl, Image(0, 0, 4, 2, kFirst, 5), second}, 2, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = File(c.blocks);
        size_t blockOffset = file.size() - 1;  // where block c.warningAt starts
        for (size_t i = c.blocks.size(); i-- > c.warningAt;) blockOffset -= c.blocks[i].size();

        const GifFile tolerant = ReadGifFile(file);
        GifReadOptions strictly;
        strictly.strict = true;
        const GifFile strict = ReadGifFile(file, strictly);
        for (const GifFile* g : {&tolerant, &strict}) {
            EXPECT_EQ(g->screen.width, 6);
            EXPECT_EQ(g->screen.height, 4);
            ASSERT_TRUE(g->loopCount);
            EXPECT_EQ(*g->loopCount, 3);
        }
        if (c.tolerantFrames == size_t(-1)) {
            for (const GifFile* g : {&tolerant, &strict}) {
                ASSERT_TRUE(g->error);
                EXPECT_TRUE(g->frames.empty());
                EXPECT_TRUE(g->warnings.empty());
            }
            continue;
        }
        ASSERT_FALSE(tolerant.error) << tolerant.error->message;
        ASSERT_EQ(tolerant.frames.size(), c.tolerantFrames);
        EXPECT_EQ(tolerant.frames[0].pixels.size(), 8u);
        const bool damaged = !c.warning.empty() || tolerant.frames[0].truncated;
        EXPECT_EQ(strict.error.has_value(), damaged);
        if (damaged) {
            EXPECT_TRUE(strict.frames.empty());
            ASSERT_FALSE(tolerant.warnings.empty());
        } else {
            EXPECT_EQ(strict.frames.size(), tolerant.frames.size());
            EXPECT_TRUE(tolerant.warnings.empty());
        }
        if (!c.warning.empty()) {
            EXPECT_NE(tolerant.warnings.back().message.find(c.warning), std::string::npos)
                << tolerant.warnings.back().message;
            EXPECT_GE(tolerant.warnings.back().offset, blockOffset);
        }
    }
}

TEST(GifFile, ACutFrameIsTruncatedAndFilledWithItsTransparentIndex) {
    const GifFile g = ReadGifFile(File({kControl, Image(0, 0, 4, 2, kFirst, 5), Image(2, 1, 3, 2, kSecond)}));
    ASSERT_FALSE(g.error);
    ASSERT_EQ(g.frames.size(), 2u);
    EXPECT_TRUE(g.frames[0].truncated);
    EXPECT_FALSE(g.frames[1].truncated);
    EXPECT_EQ(g.frames[0].pixels, (Bytes{0, 1, 2, 3, 3, 0, 0, 0}));  // the rest transparent (index 0)
    EXPECT_EQ(g.frames[0].transparentIndex, 0);
    EXPECT_EQ(g.frames[0].delay, 25);
    EXPECT_EQ(g.frames[0].disposal, 2);
    EXPECT_EQ(g.frames[1].pixels, kSecond);
    EXPECT_EQ(g.frames[1].transparentIndex, -1);
    ASSERT_EQ(g.warnings.size(), 1u);
    EXPECT_NE(g.warnings[0].message.find("frame 0: the end code comes after 1 of 2 rows"), std::string::npos)
        << g.warnings[0].message;
}

TEST(GifFile, CompositeGivesTheScreenAfterEachFrame) {
    const Bytes file = File({kControl, Image(0, 0, 4, 2, kFirst), Image(2, 1, 3, 2, kSecond)});
    GifReadOptions options;
    options.composite = true;
    const GifFile g = ReadGifFile(file, options);
    ASSERT_FALSE(g.error);
    ASSERT_EQ(g.frames.size(), 2u);
    vornlzw_containers::GifCompositor screen(g.screen);
    for (const auto& frame : g.frames) {
        screen.Draw(frame);
        EXPECT_EQ(frame.composite, screen.Canvas());
        EXPECT_EQ(frame.composite.size(), 6u * 4 * 4);
    }
    // Frame 0 is disposed of (2: to transparent) before frame 1 is drawn.
    EXPECT_EQ(g.frames[1].composite[4 * 1 + 3], 0);        // (1, 0): cleared
    EXPECT_EQ(g.frames[1].composite[4 * (6 + 2) + 3], 255); // (2, 1): frame 1
    EXPECT_TRUE(ReadGifFile(file).frames[0].composite.empty());
}

// A file with a w x h screen whose global table is red, green, blue,
// yellow, then the blocks.
Bytes FileOnScreen(int w, int h, const std::vector<Bytes>& blocks) {
    Bytes f = {'G', 'I', 'F', '8', '9', 'a'};
    U16(f, w);
    U16(f, h);
    f.insert(f.end(), {0x81, 0, 0});
    f.insert(f.end(), {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0});
    for (const Bytes& b : blocks) f.insert(f.end(), b.begin(), b.end());
    f.push_back(0x3B);
    return f;
}

// A Graphic Control Extension with that disposal method and no transparency.
Bytes Disposal(int disposal) { return {0x21, 0xF9, 0x04, static_cast<uint8_t>(disposal << 2), 0, 0, 0, 0}; }

// The composite's pixel (x, y) of a canvas `width` wide as RGBA.
std::vector<int> PixelAt(const std::vector<uint8_t>& composite, size_t width, size_t x, size_t y) {
    const size_t at = (y * width + x) * 4;
    return {composite[at], composite[at + 1], composite[at + 2], composite[at + 3]};
}

TEST(GifFile, DisposalFourRestoresWhatWasBeneathAsThreeDoes) {
    // A 2x1 screen: frame 0 red at both pixels (disposal 1), frame 1 green at
    // (0,0) (disposal 4, or 3, or 1 to compare), frame 2 blue at (1,0).
    const std::vector<int> red = {255, 0, 0, 255}, green = {0, 255, 0, 255}, blue = {0, 0, 255, 255};
    struct Case {
        int disposal;
        std::vector<int> at_frame_2;  // pixel (0,0) once frame 2 is drawn
    };
    for (const Case& c : {Case{4, red}, Case{3, red}, Case{1, green}, Case{0, green}, Case{5, green}}) {
        SCOPED_TRACE(c.disposal);
        const Bytes file = FileOnScreen(2, 1, {Disposal(1), Image(0, 0, 2, 1, {0, 0}), Disposal(c.disposal),
                                               Image(0, 0, 1, 1, {1}), Image(1, 0, 1, 1, {2})});
        GifReadOptions options;
        options.composite = true;
        const GifFile g = ReadGifFile(file, options);
        ASSERT_FALSE(g.error) << g.error->message;
        ASSERT_EQ(g.frames.size(), 3u);
        EXPECT_EQ(g.frames[1].disposal, c.disposal);  // the file's own value is reported
        EXPECT_EQ(PixelAt(g.frames[1].composite, 2, 0, 0), green);
        EXPECT_EQ(PixelAt(g.frames[2].composite, 2, 0, 0), c.at_frame_2);
        EXPECT_EQ(PixelAt(g.frames[2].composite, 2, 1, 0), blue);
    }
}

TEST(GifFile, TheCanvasIsWidenedToHoldTheFirstFrameOnly) {
    GifReadOptions options;
    options.composite = true;
    const std::vector<int> clear = {0, 0, 0, 0}, green = {0, 255, 0, 255}, blue = {0, 0, 255, 255};
    {
        // A 0x0 screen and one 3x2 frame at (1,1): a 4x3 canvas, the frame at
        // its place; the screen itself stays 0x0.
        const GifFile g = ReadGifFile(FileOnScreen(0, 0, {Image(1, 1, 3, 2, {1, 1, 1, 2, 2, 2})}), options);
        ASSERT_FALSE(g.error) << g.error->message;
        EXPECT_EQ(g.screen.width, 0);
        EXPECT_EQ(g.screen.height, 0);
        EXPECT_EQ(g.canvasWidth, 4u);
        EXPECT_EQ(g.canvasHeight, 3u);
        ASSERT_EQ(g.frames[0].composite.size(), 4u * 3 * 4);
        EXPECT_EQ(PixelAt(g.frames[0].composite, 4, 0, 0), clear);
        EXPECT_EQ(PixelAt(g.frames[0].composite, 4, 1, 1), green);
        EXPECT_EQ(PixelAt(g.frames[0].composite, 4, 3, 2), blue);
    }
    {
        // A 3x2 screen: the first frame (2x1 at (2,0)) widens it to 4x2 only;
        // a later frame reaching further (at (3,1), 2x2) is clipped.
        const GifFile g = ReadGifFile(
            FileOnScreen(3, 2, {Image(2, 0, 2, 1, {1, 1}), Image(3, 1, 2, 2, {2, 2, 2, 2})}), options);
        ASSERT_FALSE(g.error) << g.error->message;
        EXPECT_EQ(g.canvasWidth, 4u);
        EXPECT_EQ(g.canvasHeight, 2u);
        for (const auto& frame : g.frames) EXPECT_EQ(frame.composite.size(), 4u * 2 * 4);
        EXPECT_EQ(PixelAt(g.frames[1].composite, 4, 3, 0), green);
        EXPECT_EQ(PixelAt(g.frames[1].composite, 4, 3, 1), blue);
        vornlzw_containers::GifCompositor screen(g.screen);
        EXPECT_EQ(screen.Width(), 3u);  // the screen's size until a frame is drawn
        screen.Draw(g.frames[0]);
        screen.Draw(g.frames[1]);
        EXPECT_EQ(screen.Canvas(), g.frames[1].composite);
    }
    {
        // A frame that fits leaves the screen as it is (6x4 here).
        const GifFile g = ReadGifFile(File({Image(0, 0, 4, 2, kFirst)}), options);
        EXPECT_EQ(g.canvasWidth, 6u);
        EXPECT_EQ(g.canvasHeight, 4u);
    }
    {
        // The widened canvas is held to the pixel limit, as the screen is.
        options.maxPixels = 100;
        const GifFile g = ReadGifFile(FileOnScreen(8, 8, {Image(60, 0, 2, 2, {1, 1, 1, 1})}), options);
        ASSERT_TRUE(g.error);
        EXPECT_NE(g.error->message.find("62x8"), std::string::npos) << g.error->message;
        EXPECT_EQ(g.canvasWidth, 0u);
    }
}

// Where a bad code or an early end code is reported, in a frame whose data
// is longer than the 64 KiB runs the reader joins its sub-blocks into: a
// 256x240 frame of 9-bit codes (a clear code before every 250 literals), one
// code replaced, cut into sub-blocks of several sizes.  A bad code points
// just past the byte that holds its last bit; an end code to the end of the
// sub-block that holds its last bit.  Strict and tolerant agree.
TEST(GifFile, BadAndEndCodesArePlacedInTheFileWhateverTheSubBlocks) {
    constexpr int kWidth = 256, kHeight = 240;
    for (const bool end : {false, true}) {
        for (const size_t replaced : {size_t{1000}, size_t{58252}, size_t{58253}, size_t{58254}, size_t{61000}}) {
            for (const size_t subBlock : {size_t{255}, size_t{254}, size_t{7}, size_t{1}}) {
                SCOPED_TRACE(::testing::Message() << (end ? "end code" : "bad code") << " as code " << replaced
                                                  << ", sub-blocks of " << subBlock);
                LsbCodes codes;
                size_t index = 0;
                for (size_t pixel = 0; pixel < size_t{kWidth} * kHeight; ++index) {
                    uint32_t code = 256;  // a clear code before every 250 literals
                    if (index % 251 != 0) code = static_cast<uint32_t>(pixel++ * 7 % 256);
                    if (index == replaced) code = end ? 257 : 511;  // 511: never defined here
                    codes.Put(code, 9);
                }
                codes.Put(257, 9);
                const Bytes stream = codes.Finish();
                ASSERT_GT(stream.size(), 65535u);
                const Bytes file = WrapGif(kWidth, kHeight, 8, stream, subBlock);
                const uint64_t dataStart = file.size() - 1 - 1 - (stream.size() + (stream.size() + subBlock - 1) / subBlock);
                const size_t lastByte = (replaced * 9 + 8) / 8;  // the stream byte with the code's last bit
                const uint64_t fileByte = dataStart + lastByte / subBlock * (subBlock + 1) + 1 + lastByte % subBlock;
                const size_t blockLeft = std::min(subBlock, stream.size() - lastByte / subBlock * subBlock) -
                                         lastByte % subBlock;  // bytes of its sub-block from it on
                const uint64_t expected = end ? fileByte + blockLeft : fileByte + 1;
                const GifFile tolerant = ReadGifFile(file);
                ASSERT_FALSE(tolerant.error) << tolerant.error->message;
                ASSERT_EQ(tolerant.warnings.size(), 1u);
                EXPECT_EQ(tolerant.warnings[0].offset, expected) << tolerant.warnings[0].message;
                EXPECT_NE(tolerant.warnings[0].message.find(end ? "the end code comes after" : "invalid LZW code"),
                          std::string::npos)
                    << tolerant.warnings[0].message;
                GifReadOptions strict;
                strict.strict = true;
                const GifFile refused = ReadGifFile(file, strict);
                ASSERT_TRUE(refused.error);
                EXPECT_EQ(refused.error->offset, expected) << refused.error->message;
            }
        }
    }
}

TEST(GifFile, WhatIsKeptHasALimit) {
    GifReadOptions options;
    options.maxTotalBytes = 10;  // the first frame's 8 indices fit, the second's 6 do not
    const GifFile g = ReadGifFile(File({Image(0, 0, 4, 2, kFirst), Image(2, 1, 3, 2, kSecond)}), options);
    ASSERT_TRUE(g.error);
    EXPECT_NE(g.error->message.find("limit of 10 bytes"), std::string::npos) << g.error->message;
    EXPECT_TRUE(g.frames.empty());
}

}  // namespace
}  // namespace container_tests
