// Tests of the packed sample writers of the GIF dialect (4-, 2- and 1-bit
// samples): the byte layout with and without rows, and that a whole string
// written in one go (in place, or laid out and packed across a row end)
// leaves exactly what packing its samples one at a time leaves.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "codec_helpers.h"
#include "sample_writers.h"
#include "table.h"
#include "vornlzw.h"

using namespace vornlzw;

namespace {

// A GIF decoder's block for k-bit samples with a full table.  Seed 0 makes
// one chain (entry e extends e-1, so every length up to the longest is
// there); any other seed random strings (each new entry mostly extends the
// newest, else a random earlier code, by a random sample).
struct PackBlock {
    VornLzwBlock b{};
    PackBlock(int k, uint16_t rowWidth, uint32_t tableSeed) {
        EXPECT_EQ(VornLzwDecodeInit(&b, LZW_MODE_GIF), LZW_OK);
        VornLzwDecodeSetBitsPerSample(&b, k);
        LzwResetTable(b);
        b.rowWidth = rowWidth;
        std::mt19937 rng(tableSeed);
        const int32_t roots = k == 1 ? 2 : 1 << k;
        while (b.nextCode < kTableSize) {
            int32_t p = b.nextCode - 1;
            if (tableSeed != 0 && rng() % 4 == 0) p = static_cast<int32_t>(rng() % static_cast<uint32_t>(b.nextCode));
            if (p >= roots && p < b.clearCode + 2) p = 0;  // samples only, no control codes
            LzwAddString(b, p, static_cast<int32_t>(rng() % static_cast<uint32_t>(roots)));
        }
    }
    ~PackBlock() { VornLzwDecodeDone(&b); }

    // The string of code c, first sample first.
    std::vector<uint8_t> StringOf(int32_t c) const {
        std::vector<uint8_t> s(b.lengthTable[c]);
        for (std::size_t i = s.size(); i-- > 0;) {
            s[i] = b.suffixTable[c];
            c = b.prefixTable[c];
        }
        return s;
    }
};

void PackOne(int k, VornLzwBlock& b, uint32_t s) {
    if (k == 4) PackSample4(b, s);
    else if (k == 2) PackSample2(b, s);
    else PackSample1(b, s);
}

void PackWhole(int k, VornLzwBlock& b, int32_t c) {
    if (k == 4) PackString4(b, c);
    else if (k == 2) PackString2(b, c);
    else PackString1(b, c);
}

struct LayoutCase {
    const char* name;
    int k;
    uint16_t rowWidth;
    std::vector<uint8_t> samples;
    std::vector<uint8_t> staged;  // complete bytes
    int32_t bitOffset;            // afterwards
    uint8_t partial;              // the byte at stageWrite when bitOffset is not 0
    uint16_t rowPos;
};

TEST(PackSample, LaysSamplesOutByRows) {
    const LayoutCase cases[] = {
        {"4-bit 1 2 3, no rows", 4, 0, {1, 2, 3}, {0x12}, 4, 0x30, 3},
        {"2-bit rows of 3", 2, 3, {1, 2, 3, 3, 2, 1}, {0x6C, 0xE4}, 0, 0, 0},
        {"1-bit rows of 10", 1, 10, {1, 0, 1, 1, 0, 0, 1, 0, 1, 1, 1}, {0xB2, 0xC0}, 7, 0x80, 1},
        {"4-bit rows of 1", 4, 1, {0xA, 0xB}, {0xA0, 0xB0}, 0, 0, 0},
        {"2-bit full byte, no rows", 2, 0, {3, 0, 1, 2}, {0xC6}, 0, 0, 4},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        PackBlock pb(c.k, c.rowWidth, 1);
        VornLzwBlock& b = pb.b;
        std::memset(b.stageBase, 0xEE, kStageSize);  // the writers must clear what they use
        for (uint8_t s : c.samples) PackOne(c.k, b, s);
        ASSERT_EQ(b.stageWrite - b.stageBase, static_cast<long>(c.staged.size()));
        EXPECT_EQ(std::vector<uint8_t>(b.stageBase, b.stageWrite), c.staged);
        EXPECT_EQ(b.samplesPerPixel, c.bitOffset);
        if (c.bitOffset != 0) {
            EXPECT_EQ(*b.stageWrite, c.partial);
        }
        EXPECT_EQ(b.rowPos, c.rowPos);
    }
}

// Whole strings against one sample at a time, for each sample size and row
// width, from every starting position in a byte and a row: same staged
// bytes, partly filled byte, bit offset, rowPos and firstByte.
TEST(PackString, MatchesPackingTheSamplesOneByOne) {
    for (int k : {4, 2, 1}) {
        for (uint16_t rowWidth : {uint16_t{0}, uint16_t{1}, uint16_t{3}, uint16_t{10}, uint16_t{37}, uint16_t{1000}}) {
            SCOPED_TRACE(testing::Message() << k << "-bit, rowWidth " << rowWidth);
          for (uint32_t tableSeed : {0u, 99u}) {
            PackBlock whole(k, rowWidth, tableSeed);
            PackBlock single(k, rowWidth, tableSeed);
            std::memset(whole.b.stageBase, 0xEE, kStageSize);
            std::memset(single.b.stageBase, 0x11, kStageSize);
            std::mt19937 rng(static_cast<uint32_t>(k * 1000 + rowWidth));
            for (int step = 0; step < 400; ++step) {
                // Strings short and long (up to the longest, 4091 samples).
                const int32_t c = step % 50 == 0 ? kTableSize - 1  // the longest in a chain
                                                 : whole.b.clearCode + 2 +
                                                       static_cast<int32_t>(rng() % static_cast<uint32_t>(
                                                                                kTableSize - whole.b.clearCode - 2));
                const std::vector<uint8_t> samples = single.StringOf(c);
                PackWhole(k, whole.b, c);
                for (uint8_t s : samples) PackOne(k, single.b, s);
                single.b.firstByte = samples.front();
                ASSERT_EQ(whole.b.stageWrite - whole.b.stageBase, single.b.stageWrite - single.b.stageBase)
                    << "step " << step;
                ASSERT_EQ(0, std::memcmp(whole.b.stageBase, single.b.stageBase,
                                         static_cast<std::size_t>(whole.b.stageWrite - whole.b.stageBase)))
                    << "step " << step;
                ASSERT_EQ(whole.b.samplesPerPixel, single.b.samplesPerPixel) << "step " << step;
                if (whole.b.samplesPerPixel != 0) {
                    ASSERT_EQ(*whole.b.stageWrite, *single.b.stageWrite);
                }
                ASSERT_EQ(whole.b.rowPos, single.b.rowPos) << "step " << step;
                ASSERT_EQ(whole.b.firstByte, single.b.firstByte) << "step " << step;
                // Keep the stage from overflowing, carrying the partly filled
                // byte as the decoder's copy-out does.
                if (whole.b.stageWrite - whole.b.stageBase > 2048) {
                    for (PackBlock* pb : {&whole, &single}) {
                        *pb->b.stageBase = *pb->b.stageWrite;
                        pb->b.stageWrite = pb->b.stageBase;
                    }
                }
            }
          }
        }
    }
}

TEST(PackString, LongStringInsideARowAndStringEndingAtTheRowEnd) {
    // 300 2-bit samples inside a row of 1000: one walk, rowPos +300, the bit
    // offset at the shift of the last sample (300 = 75 whole bytes: 0).
    PackBlock pb(2, 1000, 0);
    VornLzwBlock& b = pb.b;
    const int32_t c300 = b.clearCode + 300;
    ASSERT_EQ(b.lengthTable[c300], 300);
    PackSample2(b, 1);  // one sample first: the string starts at shift 4
    PackString2(b, c300);
    EXPECT_EQ(b.rowPos, 301);
    EXPECT_EQ(b.stageWrite - b.stageBase, 75);
    EXPECT_EQ(b.samplesPerPixel, 6);  // sample 301 is the 1st of byte 76

    // A string that ends exactly at the row end closes the row; the next
    // string starts on a fresh byte with rowPos 0.
    PackBlock rb(4, 5, 0);
    VornLzwBlock& r = rb.b;
    const int32_t c4 = r.clearCode + 4;
    ASSERT_EQ(r.lengthTable[c4], 4);
    PackSample4(r, 0xF);
    PackString4(r, c4);
    EXPECT_EQ(r.rowPos, 0);
    EXPECT_EQ(r.samplesPerPixel, 0);
    EXPECT_EQ(r.stageWrite - r.stageBase, 3);  // 5 samples: 2 full bytes, 1 closed by the row end
    EXPECT_EQ(r.stageBase[2] & 0x0F, 0);
}

}  // namespace

namespace {

// Runs of samples packed in bulk against one sample at a time, for each
// sample size and row width, from every starting position reached by the
// runs before (a 1-bit run also holds samples 2 and 3, which a 2-bit root
// can give; they are ORed in where they land): same staged bytes, partly
// filled byte, bit offset and rowPos.  And the number of samples that takes
// the stage past a limit, as SamplesToPass gives it.
void PackRunAny(int k, VornLzwBlock& b, const uint8_t* s, int32_t n) {
    if (k == 4) PackRun<4>(b, s, n);
    else if (k == 2) PackRun<2>(b, s, n);
    else PackRun<1>(b, s, n);
}
int32_t SamplesToPassAny(int k, const VornLzwBlock& b, const uint8_t* limit) {
    if (k == 4) return SamplesToPass<4>(b, limit);
    if (k == 2) return SamplesToPass<2>(b, limit);
    return SamplesToPass<1>(b, limit);
}

TEST(PackRun, MatchesPackingTheSamplesOneByOneAndSamplesToPassFindsTheLimit) {
    for (int k : {4, 2, 1}) {
        for (uint16_t rowWidth : {uint16_t{0}, uint16_t{1}, uint16_t{3}, uint16_t{9}, uint16_t{37}, uint16_t{1000}}) {
            SCOPED_TRACE(testing::Message() << k << "-bit, rowWidth " << rowWidth);
            PackBlock bulk(k, rowWidth, 0);
            PackBlock single(k, rowWidth, 0);
            std::memset(bulk.b.stageBase, 0xEE, kStageSize);
            std::memset(single.b.stageBase, 0x11, kStageSize);
            std::mt19937 rng(static_cast<uint32_t>(k * 7919 + rowWidth));
            const uint32_t values = k == 1 ? (rowWidth == 37 ? 4u : 2u) : 1u << k;
            for (int step = 0; step < 300; ++step) {
                std::vector<uint8_t> run(rng() % 400);
                for (uint8_t& v : run) {
                    v = static_cast<uint8_t>(rng() % values);
                    // Long 1-bit rows with a rare 2 or 3: groups of 64 packed in
                    // bulk beside groups that must take the one-by-one way.
                    if (k == 1 && rowWidth == 1000 && rng() % 128 == 0) v |= 2;
                }
                // The samples that take the stage past a limit a little ahead.
                uint8_t* const limit = single.b.stageWrite + rng() % 24;
                const int32_t m = SamplesToPassAny(k, single.b, limit);
                ASSERT_GE(m, 1);
                PackRunAny(k, bulk.b, run.data(), static_cast<int32_t>(run.size()));
                for (std::size_t i = 0; i < run.size(); ++i) {
                    PackOne(k, single.b, run[i]);
                    if (static_cast<int32_t>(i) + 1 == m - 1) {
                        ASSERT_LE(single.b.stageWrite, limit) << "step " << step;
                    }
                    if (static_cast<int32_t>(i) + 1 == m) {
                        ASSERT_GT(single.b.stageWrite, limit) << "step " << step;
                    }
                }
                ASSERT_EQ(bulk.b.stageWrite - bulk.b.stageBase, single.b.stageWrite - single.b.stageBase) << "step " << step;
                ASSERT_EQ(0, std::memcmp(bulk.b.stageBase, single.b.stageBase,
                                         static_cast<std::size_t>(bulk.b.stageWrite - bulk.b.stageBase)))
                    << "step " << step;
                ASSERT_EQ(bulk.b.samplesPerPixel, single.b.samplesPerPixel) << "step " << step;
                if (bulk.b.samplesPerPixel != 0) {
                    ASSERT_EQ(*bulk.b.stageWrite, *single.b.stageWrite);
                }
                ASSERT_EQ(bulk.b.rowPos, single.b.rowPos) << "step " << step;
                if (bulk.b.stageWrite - bulk.b.stageBase > 2048) {  // start the stage afresh, as a copy-out does
                    for (PackBlock* pb : {&bulk, &single}) {
                        *pb->b.stageBase = *pb->b.stageWrite;
                        pb->b.stageWrite = pb->b.stageBase;
                    }
                }
            }
        }
    }
}

}  // namespace
