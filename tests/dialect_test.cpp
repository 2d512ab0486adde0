// Tests of what the block's mode decides in both directions: the width rule
// that Init and InitNoMalloc leave, the reset the two share, and how modes
// other than 1, 2 and 3 behave (the decoder's side of those is in
// decoder_test.cpp: Decode does nothing for them).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "dialect.h"
#include "lzw_test_stream.h"
#include "table.h"
#include "vornlzw.h"

using namespace vornlzw;

namespace {

using vornlzw_test::Bytes;

enum class Family { Decode, Encode };

int32_t Init(Family f, VornLzwBlock* b, int mode) {
    return f == Family::Decode ? VornLzwDecodeInit(b, mode) : VornLzwEncodeInit(b, mode);
}
int32_t InitNoMalloc(Family f, VornLzwBlock* b) {
    return f == Family::Decode ? VornLzwDecodeInitNoMalloc(b) : VornLzwEncodeInitNoMalloc(b);
}

struct ModeRow {
    int mode;
    int32_t decoderAdjust, encoderAdjust;
};
// Unknown modes keep the TIFF width rule in both directions.
const ModeRow kModes[] = {
    {1, 1, 0}, {2, 2, 1}, {3, 2, 1}, {0, 2, 1}, {4, 2, 1}, {255, 2, 1},
};

TEST(Dialect, EachModeGetsItsWidthRuleAndInitNoMallocRestoresWhatInitLeft) {
    for (const ModeRow& row : kModes) {
        for (Family f : {Family::Decode, Family::Encode}) {
            SCOPED_TRACE(testing::Message() << "mode " << row.mode << (f == Family::Decode ? " decoder" : " encoder"));
            VornLzwBlock b;
            std::memset(&b, 0xA5, sizeof b);
            ASSERT_EQ(Init(f, &b, row.mode), LZW_OK);
            EXPECT_EQ(b.widthAdjust, f == Family::Decode ? row.decoderAdjust : row.encoderAdjust);
            EXPECT_EQ(b.widthAdjust, f == Family::Decode ? DecoderWidthAdjust(DialectOf(b.mode))
                                                         : EncoderWidthAdjust(DialectOf(b.mode)));
            VornLzwBlock afterInit;
            std::memcpy(&afterInit, &b, sizeof b);

            // A stream in progress: every field the reset owns moved.
            b.nextCode = 1000;
            b.codeWidth = 11;
            b.widthThreshold = 2048;
            b.bitCount = 3;
            b.bitBuffer = 0x5A;
            b.curCode = 77;
            b.state = 5;
            b.widthAdjust = 9;
            if (f == Family::Decode) {
                b.stageRead = b.stageBase + 10;
                b.stageWrite = b.stageBase + 20;
                b.stageLimit = b.stageBase + 30;
            }
            ASSERT_EQ(InitNoMalloc(f, &b), LZW_OK);
            EXPECT_EQ(std::memcmp(&afterInit, &b, sizeof b), 0);
            MemFree(b.prefixTable);
        }
    }
}

// The encoder has always treated every mode but 1 as mode 2: TIFF bit
// order and width rule, bytes over 256 roots, the sample settings ignored.
TEST(Dialect, UnknownModesEncodeAsTiff) {
    const Bytes input = vornlzw_test::MixedSymbols(3000, 8, 7);
    vornlzw_test::EncodeOptions tiff;
    tiff.dialect = vornlzw_test::Dialect::Tiff;
    const Bytes expected = vornlzw_test::TestStream(input, tiff);
    for (int mode : {0, 4, 255}) {
        SCOPED_TRACE(mode);
        VornLzwBlock b{};
        ASSERT_EQ(VornLzwEncodeInit(&b, mode), LZW_OK);
        VornLzwBlock before;
        std::memcpy(&before, &b, sizeof b);
        EXPECT_EQ(VornLzwEncodeSetBitsPerSample(&b, 4), LZW_OK);
        EXPECT_EQ(VornLzwEncodeSetSamplesPerPixel(&b, 3), LZW_OK);
        EXPECT_EQ(std::memcmp(&before, &b, sizeof b), 0) << "neither setting applies";

        Bytes out(expected.size() + 64);
        VornLzwEncodeInitInputData(&b, static_cast<int32_t>(input.size()), input.data());
        VornLzwEncodeInitOutputData(&b, static_cast<int32_t>(out.size()), out.data());
        EXPECT_EQ(VornLzwEncode(&b), LZW_NEED_INPUT);
        ASSERT_EQ(VornLzwEncodeDone(&b), LZW_OK);
        out.resize(static_cast<std::size_t>(b.outCur - out.data()));
        EXPECT_EQ(out, expected);
    }
}

// Samples per pixel belong to the predictor's dialect only; elsewhere the
// field is left alone (in mode 1 it is the bit offset of the byte in hand).
TEST(Dialect, OnlyThePredictorTakesSamplesPerPixel) {
    for (const ModeRow& row : kModes) {
        for (Family f : {Family::Decode, Family::Encode}) {
            SCOPED_TRACE(testing::Message() << "mode " << row.mode << (f == Family::Decode ? " decoder" : " encoder"));
            VornLzwBlock b{};
            ASSERT_EQ(Init(f, &b, row.mode), LZW_OK);
            b.samplesPerPixel = 5;
            if (f == Family::Decode) {
                VornLzwDecodeSetSamplesPerPixel(&b, 3);
            } else {
                VornLzwEncodeSetSamplesPerPixel(&b, 3);
            }
            EXPECT_EQ(b.samplesPerPixel, row.mode == LZW_MODE_TIFF_DIFF ? 3 : 5);
            MemFree(b.prefixTable);
        }
    }
}

}  // namespace
