// Tests of the differencing predictor of the TIFF dialect with differencing:
// each pixel size's arithmetic, the row rules (rows of pixels, of bytes for
// 24 and 32 bits, rowWidth 0), strings passed through in order, and the
// bulk pass over runs of bytes against the bytewise definition.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "codec_helpers.h"
#include "lzw_test_stream.h"
#include "predictor.h"
#include "table.h"
#include "vornlzw.h"

using namespace vornlzw;

namespace {

struct DiffBlock {
    VornLzwBlock b{};
    DiffBlock(int bits, int samples, uint16_t rowWidth) {
        EXPECT_EQ(VornLzwDecodeInit(&b, LZW_MODE_TIFF_DIFF), LZW_OK);
        VornLzwDecodeSetBitsPerSample(&b, bits);
        VornLzwDecodeSetSamplesPerPixel(&b, samples);
        b.rowWidth = rowWidth;
        LzwResetTable(b);
        // Stale predictor memory must not leak into a row start.
        for (std::size_t i = 0; i < kPredictorBytes; ++i) b.stageBase[kStageSize + i] = 0x5A;
    }
    ~DiffBlock() { VornLzwDecodeDone(&b); }
    std::vector<uint8_t> Staged() const { return {b.stageBase, b.stageWrite}; }
};

struct DiffCase {
    const char* name;
    int bits, samples;
    uint16_t rowWidth;
    std::vector<uint8_t> in, out;
    uint16_t rowPos;  // afterwards
};

TEST(DiffSample, UndoesTheDifferencingOfEveryPixelSize) {
    const DiffCase cases[] = {
        {"8-bit rows of 4", 8, 1, 4, {10, 1, 1, 1, 20, 2, 2, 2}, {10, 11, 12, 13, 20, 22, 24, 26}, 0},
        {"8-bit sum modulo 256", 8, 1, 100, {200, 100}, {200, 44}, 2},
        {"24-bit rows of 2, then a new row", 8, 3, 2, {1, 2, 3, 1, 1, 1, 9, 9, 9, 1}, {1, 2, 3, 2, 3, 4, 9, 9, 9, 10}, 4},
        {"32-bit lanes", 8, 4, 3, {1, 2, 3, 4, 1, 1, 1, 1, 255, 0, 0, 0}, {1, 2, 3, 4, 2, 3, 4, 5, 1, 3, 4, 5}, 0},
        {"1-bit row start, then the same row", 1, 1, 64, {0xC0, 0xC0}, {0x80, 0x80}, 16},
        {"1-bit with the last pixel 1 carried", 1, 1, 64, {0x01, 0x00}, {0x01, 0xFF}, 16},
        {"1-bit rows of 10: a new row on the third byte", 1, 1, 10, {0x01, 0x00, 0x80}, {0x01, 0xFF, 0xFF}, 8},
        {"2-bit fields 1 1 1 1, then 1 0 0 0", 2, 1, 8, {0x55, 0x40}, {0x6C, 0x55}, 0},
        {"4-bit nibbles", 4, 1, 4, {0x12, 0x11, 0x12}, {0x13, 0x45, 0x13}, 2},
        {"4-bit as two 2-bit samples", 2, 2, 4, {0x12}, {0x13}, 2},
        {"8-bit rowWidth 0: unchanged", 8, 1, 0, {5, 6, 7}, {5, 6, 7}, 0},
        {"24-bit rowWidth 0: unchanged", 8, 3, 0, {5, 6, 7, 8}, {5, 6, 7, 8}, 0},
        {"32-bit rowWidth 0: unchanged", 16, 2, 0, {5, 6, 7, 8, 9}, {5, 6, 7, 8, 9}, 0},
        {"4-bit rowWidth 0: within each byte only", 4, 1, 0, {0x12, 0x12}, {0x13, 0x13}, 0},
        {"1-bit rowWidth 0: within each byte only", 1, 1, 0, {0x01, 0x80}, {0x01, 0xFF}, 0},
        {"pixel size 3: unchanged, rowPos still", 3, 1, 5, {1, 2, 250}, {1, 2, 250}, 0},
        {"pixel size 16: nothing staged", 16, 1, 5, {1, 2}, {}, 0},
    };
    for (const DiffCase& c : cases) {
        SCOPED_TRACE(c.name);
        DiffBlock db(c.bits, c.samples, c.rowWidth);
        for (uint8_t v : c.in) DiffSample(db.b, v);
        EXPECT_EQ(db.Staged(), c.out);
        EXPECT_EQ(db.b.rowPos, c.rowPos);
    }
}

// Rows of 32-bit pixels count bytes in 16 bits: a row of 16384 pixels ends
// exactly where the counter wraps, and the next byte starts a new row.
TEST(DiffSample, RowOf16384ThirtyTwoBitPixelsEndsAtTheCounterWrap) {
    DiffBlock db(8, 4, 16384);
    VornLzwBlock& b = db.b;
    for (int i = 0; i < 65536; ++i) {
        if (b.stageWrite - b.stageBase >= 4096) b.stageWrite = b.stageBase;
        DiffSample(b, 1);
    }
    EXPECT_EQ(b.rowPos, 0);
    const uint8_t* last = b.stageWrite - 1;
    EXPECT_EQ(*last, static_cast<uint8_t>(16384));  // 16384 ones summed in its lane
    b.stageWrite = b.stageBase;
    DiffSample(b, 7);
    EXPECT_EQ(b.stageBase[0], 7);  // cleared lanes
    EXPECT_EQ(b.rowPos, 1);
}

// A string comes out in its own order, the root first, through the same
// rules, and firstByte is the root as the table holds it.
TEST(DiffString, PassesTheStringInOrderAndSetsFirstByte) {
    DiffBlock db(8, 1, 0);
    VornLzwBlock& b = db.b;
    b.rowWidth = 100;
    // Entry 258 = 7 3, 259 = 7 3 250, 260 = 7 3 250 1.
    ASSERT_EQ(LzwAddString(b, 7, 3), 0);
    ASSERT_EQ(LzwAddString(b, 258, 250), 0);
    ASSERT_EQ(LzwAddString(b, 259, 1), 0);
    DiffString(b, 260);
    EXPECT_EQ(db.Staged(), (std::vector<uint8_t>{7, 10, 4, 5}));
    EXPECT_EQ(b.firstByte, 7);
    EXPECT_EQ(b.rowPos, 4);
    DiffString(b, 7);  // a root on its own continues the row
    EXPECT_EQ(b.stageBase[4], 12);
    EXPECT_EQ(b.firstByte, 7);
}

// Random images of every pixel size and several row widths, differenced by
// the test's own writer, come back exactly.
TEST(DiffSample, RoundTripsRandomImages) {
    struct Size {
        int bits, samples;
    };
    for (Size s : {Size{1, 1}, Size{2, 1}, Size{4, 1}, Size{8, 1}, Size{8, 3}, Size{8, 4}, Size{16, 2}}) {
        for (uint16_t rowWidth : {uint16_t{0}, uint16_t{1}, uint16_t{5}, uint16_t{33}, uint16_t{300}}) {
            const int pixel = s.bits * s.samples;
            SCOPED_TRACE(testing::Message() << pixel << "-bit pixels, rowWidth " << rowWidth);
            const std::vector<uint8_t> image = vornlzw_test::MixedSymbols(3000, 8, static_cast<uint32_t>(pixel + rowWidth));
            const std::vector<uint8_t> diffs = vornlzw_test::DifferenceRows(image, pixel, rowWidth);
            DiffBlock db(s.bits, s.samples, rowWidth);
            for (uint8_t v : diffs) DiffSample(db.b, v);
            EXPECT_EQ(db.Staged(), image);
        }
    }
}

// The bulk pass the decoder runs over each run of decoded bytes leaves the
// same bytes, row position and remembered pixel as the predictor byte by
// byte, whatever the run lengths (around the 16-byte vectors of the SSE2
// build; the suite runs this under VORNLZW_PORTABLE too) and wherever rows
// end inside a run.
template <int Bits>
void ExpectRunsMatchBytewise(int bits, int samples) {
    const int32_t runLengths[] = {1, 15, 16, 17, 2, 31, 32, 33, 47, 48, 49, 3, 100, 250, 7, 64};
    for (uint16_t rowWidth : {uint16_t{0}, uint16_t{1}, uint16_t{6}, uint16_t{21}, uint16_t{300}}) {
        SCOPED_TRACE(testing::Message() << Bits << "-bit pixels, rowWidth " << rowWidth);
        const std::vector<uint8_t> diffs = vornlzw_test::MixedSymbols(5000, 8, static_cast<uint32_t>(Bits + rowWidth));
        DiffBlock bytewise(bits, samples, rowWidth);
        for (uint8_t v : diffs) DiffSample(bytewise.b, v);
        DiffBlock runs(bits, samples, rowWidth);
        std::vector<uint8_t> out = diffs;
        std::size_t at = 0;
        for (std::size_t k = 0; at < out.size(); ++k) {
            const auto n = std::min<std::size_t>(static_cast<std::size_t>(runLengths[k % std::size(runLengths)]),
                                                 out.size() - at);
            UndiffRun<Bits>(runs.b, out.data() + at, static_cast<int32_t>(n));
            at += n;
        }
        EXPECT_EQ(out, bytewise.Staged());
        EXPECT_EQ(runs.b.rowPos, bytewise.b.rowPos);
        const uint8_t* memRuns = PredictorMemory(runs.b);
        const uint8_t* memBytes = PredictorMemory(bytewise.b);
        EXPECT_EQ(std::vector<uint8_t>(memRuns, memRuns + kPredictorBytes),
                  std::vector<uint8_t>(memBytes, memBytes + kPredictorBytes));
    }
}

TEST(UndiffRun, RunsOfAnyLengthMatchTheBytewisePredictor) {
    ExpectRunsMatchBytewise<8>(8, 1);
    ExpectRunsMatchBytewise<24>(8, 3);
    ExpectRunsMatchBytewise<32>(8, 4);
    ExpectRunsMatchBytewise<4>(4, 1);
    ExpectRunsMatchBytewise<1>(1, 1);
}

}  // namespace
