// Tests of the work area and the code table: set-up, width growth, reset,
// additions and the encoder's search, through the internal interface.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec_helpers.h"
#include "table.h"
#include "vornlzw.h"

using namespace vornlzw;

namespace {

// A block initialised for a direction, mode and (mode 1) sample size, ended
// by its destructor.
struct TableBlock {
    // Zeroed before the init call, so whatever a mode does not set reads as 0 or null in the
    // tests.
    VornLzwBlock b{};
    WorkAreaKind dir;
    // The closing reset gives each test an empty table whose first free entry is clearCode + 2,
    // whichever set-up calls came before it. The sample size is set only when it differs from the
    // 8 that mode 1 starts with.
    TableBlock(WorkAreaKind d, int mode, int bits = 8) : dir(d) {
        if (d == WorkAreaKind::Decoder) {
            EXPECT_EQ(VornLzwDecodeInit(&b, mode), LZW_OK);
            if (bits != 8) VornLzwDecodeSetBitsPerSample(&b, bits);
        } else {
            EXPECT_EQ(VornLzwEncodeInit(&b, mode), LZW_OK);
            if (bits != 8) VornLzwEncodeSetBitsPerSample(&b, bits);
        }
        LzwResetTable(b);
    }
    ~TableBlock() {
        // The tables are carved out of one allocation that begins at prefixTable, which is why the
        // encoder's branch can give everything back by freeing that single address.
        if (dir == WorkAreaKind::Decoder) VornLzwDecodeDone(&b);
        else MemFree(b.prefixTable);  // the encoder's Done writes codes first
    }
};

struct GrowthRow {
    // Becomes part of the GoogleTest test name through RowName, so it must be unique among the
    // rows and hold only letters, digits and underscores.
    const char* name;
    WorkAreaKind dir;
    int mode;
    int bits;
    // 1 << bits for samples of 2 to 8 bits, but 4 for one-bit samples, which use the two-bit
    // table.
    int32_t clearCode;
    int32_t initialWidth;
    // For the same mode the decoder's entries are one lower than the encoder's (511 against 512 in
    // mode 1), because the decoder defines its entries one code later and must still change width
    // at the same code of the stream.
    std::vector<int32_t> growsAt;      // entries whose addition widens the code
    // Counted from 1 after the clear code, and therefore equal for the encoder and decoder of one
    // mode. Only the first change and the last three are listed, without repeating one that is
    // both.
    std::vector<int32_t> firstCodeAt;  // first code after a clear code read/written wider
};

// GoogleTest finds this by argument type and prints the row's name in failure messages; without it
// the row would appear as a dump of raw bytes.
void PrintTo(const GrowthRow& row, std::ostream* os) { *os << row.name; }

std::string RowName(const testing::TestParamInfo<GrowthRow>& info) { return info.param.name; }

class WidthGrowth : public testing::TestWithParam<GrowthRow> {};

// Fills the table from a reset to full, recording where the width grows,
// that entry 4095 fills the table and that the next addition returns -1
// and changes nothing.
TEST_P(WidthGrowth, GrowsAtTheRightEntriesAndFillsAt4095) {
    const GrowthRow& row = GetParam();
    TableBlock t(row.dir, row.mode, row.bits);
    VornLzwBlock& b = t.b;
    ASSERT_EQ(b.clearCode, row.clearCode);
    ASSERT_EQ(b.initialWidth, row.initialWidth);
    ASSERT_EQ(b.codeWidth, row.initialWidth);
    ASSERT_EQ(b.nextCode, row.clearCode + 2);
    ASSERT_EQ(b.widthThreshold, 1 << row.initialWidth);

    std::vector<int32_t> grows;
    int32_t prefix = 0;
    int32_t lastAdded = -1;
    // Each new entry extends the one before, so the fill is one long chain. With clearCode 256 it
    // runs from entry 258 to 4095, which is 3838 additions.
    while (b.nextCode < kTableSize) {
        // Entry and width are noted before the call because the addition moves nextCode on and may
        // widen the code.
        const int32_t entry = b.nextCode;
        const int32_t width = b.codeWidth;
        ASSERT_EQ(LzwAddString(b, prefix, 1), 0);
        lastAdded = entry;
        // Widths may only rise by one bit at a time. The expected lists hold nothing after the
        // change to 12 bits, so a step to 13 near the end of the table would also fail the test.
        if (b.codeWidth != width) {
            EXPECT_EQ(b.codeWidth, width + 1) << "at entry " << entry;
            EXPECT_EQ(b.widthThreshold, 1 << b.codeWidth);
            grows.push_back(entry);
        }
        prefix = entry;
    }
    EXPECT_EQ(grows, row.growsAt);
    EXPECT_EQ(lastAdded, 4095);
    EXPECT_EQ(b.codeWidth, 12);
    EXPECT_EQ(b.nextCode, 4096);

    // The decoder defines entry clearCode + k at its k-th code after a clear
    // code; the encoder defines clearCode + 1 + k after writing its k-th.
    std::vector<int32_t> firstCodes;
    for (int32_t e : grows) {
        // Turns an entry into a position in the stream. In mode 1 with 8 bits the decoder's 511
        // gives 511 - 256 + 1 = 256 and the encoder's 512 gives 512 - 256 = 256; in mode 2 the
        // pair 510 and 511 both give 255. Equal results mean the two sides switch width together.
        firstCodes.push_back(row.dir == WorkAreaKind::Decoder ? e - row.clearCode + 1 : e - row.clearCode);
    }
    // The table lists the first change and the changes to 10, 11 and 12 bits.
    ASSERT_GE(firstCodes.size(), 3u);
    std::vector<int32_t> listed = {firstCodes.front()};
    // With 8-bit samples there are just three changes, so the first of the last three is already
    // listed and is skipped. With 4-bit samples the positions 16, 48, 112, 240, 496, 1008, 2032
    // shrink to 16, 496, 1008, 2032. The size check above keeps size() - 3 from wrapping round.
    for (std::size_t i = firstCodes.size() - 3; i < firstCodes.size(); ++i) {
        if (firstCodes[i] != listed.back()) listed.push_back(firstCodes[i]);
    }
    EXPECT_EQ(listed, row.firstCodeAt);

    // The copy points at the same tables as b, so the comparison covers the counters, widths and
    // addresses held in the block itself.
    VornLzwBlock before = b;
    EXPECT_EQ(LzwAddString(b, prefix, 2), -1);
    EXPECT_EQ(std::memcmp(&before, &b, sizeof b), 0) << "a full table must change nothing";
}

const WorkAreaKind D = WorkAreaKind::Decoder;
const WorkAreaKind E = WorkAreaKind::Encoder;

// Modes 2 and 3 share their numbers and widen one entry before mode 1. The one-bit rows repeat the
// two-bit rows because both build the same table. A new row needs values for both directions, as
// each direction has its own growth entries.
INSTANTIATE_TEST_SUITE_P(
    EveryDirectionModeAndSampleSize, WidthGrowth,
    testing::Values(
        GrowthRow{"decoder_gif_8", D, 1, 8, 256, 9, {511, 1023, 2047}, {256, 768, 1792}},
        GrowthRow{"encoder_gif_8", E, 1, 8, 256, 9, {512, 1024, 2048}, {256, 768, 1792}},
        GrowthRow{"decoder_tiff", D, 2, 8, 256, 9, {510, 1022, 2046}, {255, 767, 1791}},
        GrowthRow{"decoder_tiff_diff", D, 3, 8, 256, 9, {510, 1022, 2046}, {255, 767, 1791}},
        GrowthRow{"encoder_tiff", E, 2, 8, 256, 9, {511, 1023, 2047}, {255, 767, 1791}},
        GrowthRow{"encoder_tiff_diff", E, 3, 8, 256, 9, {511, 1023, 2047}, {255, 767, 1791}},
        GrowthRow{"decoder_gif_4", D, 1, 4, 16, 5, {31, 63, 127, 255, 511, 1023, 2047}, {16, 496, 1008, 2032}},
        GrowthRow{"encoder_gif_4", E, 1, 4, 16, 5, {32, 64, 128, 256, 512, 1024, 2048}, {16, 496, 1008, 2032}},
        GrowthRow{"decoder_gif_2", D, 1, 2, 4, 3, {7, 15, 31, 63, 127, 255, 511, 1023, 2047}, {4, 508, 1020, 2044}},
        GrowthRow{"encoder_gif_2", E, 1, 2, 4, 3, {8, 16, 32, 64, 128, 256, 512, 1024, 2048}, {4, 508, 1020, 2044}},
        GrowthRow{"decoder_gif_1", D, 1, 1, 4, 3, {7, 15, 31, 63, 127, 255, 511, 1023, 2047}, {4, 508, 1020, 2044}},
        GrowthRow{"encoder_gif_1", E, 1, 1, 4, 3, {8, 16, 32, 64, 128, 256, 512, 1024, 2048}, {4, 508, 1020, 2044}}),
    RowName);

// Reset, addition and search.
TEST(CodeTable, ResetAfterGrowthRestoresInitialWidth) {
    for (WorkAreaKind dir : {D, E}) {
        TableBlock t(dir, 2);
        // 600 additions define entries 258 to 857, past the change to 10 bits and short of the one
        // to 11. The same pair is added over and over, which works because an addition does not
        // look for an existing equal string.
        for (int i = 0; i < 600; ++i) ASSERT_EQ(LzwAddString(t.b, 65, 66), 0);
        ASSERT_EQ(t.b.codeWidth, 10);
        LzwResetTable(t.b);
        EXPECT_EQ(t.b.nextCode, 258);
        EXPECT_EQ(t.b.codeWidth, 9);
        EXPECT_EQ(t.b.widthThreshold, 512);
        // The entry number is used again after the reset, so the values checked below must come
        // from this addition. They are the same pair as before.
        ASSERT_EQ(LzwAddString(t.b, 65, 66), 0);
        EXPECT_EQ(t.b.nextCode, 259) << "the first addition after a reset defines clearCode + 2";
        EXPECT_EQ(t.b.prefixTable[258], 65);
        EXPECT_EQ(t.b.suffixTable[258], 66);
    }
}

// A new entry's length is that of its prefix plus one. The root 'a' has length 1, so entry 258 has
// 2, entry 259 has 3, and the last of the 39 additions, entry 296, has 40.
TEST(CodeTable, LengthsGrowAlongAChain) {
    TableBlock t(D, 2);
    int32_t prefix = 'a';
    for (int expected = 2; expected <= 40; ++expected) {
        const int32_t entry = t.b.nextCode;
        ASSERT_EQ(LzwAddString(t.b, prefix, 'b'), 0);
        EXPECT_EQ(t.b.lengthTable[entry], expected);
        prefix = entry;
    }
}

TEST(CodeTable, SetUpBuildsByteRootsAndNilControlCodes) {
    for (WorkAreaKind dir : {D, E}) {
        for (int mode : {1, 2, 3}) {
            TableBlock t(dir, mode);
            for (int r = 0; r < 256; ++r) {
                ASSERT_EQ(t.b.suffixTable[r], r);
                ASSERT_EQ(t.b.lengthTable[r], 1);
                ASSERT_EQ(t.b.prefixTable[r], LZW_NIL);
                // Only the encoder has child and sibling tables; in a decoder block both pointers
                // are null and must not be indexed.
                if (dir == E) {
                    ASSERT_EQ(t.b.childTable[r], LZW_NIL);
                    ASSERT_EQ(t.b.siblingTable[r], LZW_NIL);
                }
            }
            EXPECT_EQ(t.b.prefixTable[256], LZW_NIL);
            EXPECT_EQ(t.b.prefixTable[257], LZW_NIL);
            EXPECT_EQ(t.b.clearCode, 256);
            EXPECT_EQ(t.b.endCode, 257);
        }
    }
}

// One-bit samples keep bitsPerSample at 1 but get four roots. Clear code 4 and end code 5 need
// three bits, so the first width is 3 and the first free entry is 6, exactly as for two-bit
// samples.
TEST(CodeTable, OneBitSamplesBuildTheTwoBitTable) {
    for (WorkAreaKind dir : {D, E}) {
        TableBlock one(dir, 1, 1), two(dir, 1, 2);
        EXPECT_EQ(one.b.bitsPerSample, 1);
        EXPECT_EQ(two.b.bitsPerSample, 2);
        for (auto* b : {&one.b, &two.b}) {
            EXPECT_EQ(b->clearCode, 4);
            EXPECT_EQ(b->endCode, 5);
            EXPECT_EQ(b->initialWidth, 3);
            EXPECT_EQ(b->codeWidth, 3);
            EXPECT_EQ(b->nextCode, 6);
            for (int r = 0; r < 4; ++r) {
                EXPECT_EQ(b->suffixTable[r], r);
                EXPECT_EQ(b->prefixTable[r], LZW_NIL);
                EXPECT_EQ(b->lengthTable[r], 1);
            }
        }
    }
}

struct SearchCase {
    const char* name;
    std::vector<std::pair<int32_t, int32_t>> added;  // (prefix, symbol) in order of addition
    // The code of the string matched so far, or LZW_NIL when no string has been begun; in that
    // case the search answers with the symbol's own root.
    int32_t code;
    int32_t symbol;
    int32_t expected;
};

// In mode 2 the n-th added string gets code 257 + n, so the third is 260. Asking for both the
// oldest and the newest of three siblings checks the two ends of the chain, whichever end new
// entries join.
TEST(CodeTable, FindStringFollowsTheExtensionChains) {
    const std::vector<SearchCase> cases = {
        {"no string begun gives the root", {}, LZW_NIL, 0x41, 0x41},
        {"no string begun, symbol 0", {}, LZW_NIL, 0, 0},
        {"a root with no extensions", {}, 0x41, 0x42, LZW_NIL},
        {"the only extension", {{0x41, 0x42}}, 0x41, 0x42, 258},
        {"the oldest of three", {{0x41, 1}, {0x41, 2}, {0x41, 3}}, 0x41, 1, 258},
        {"the newest of three", {{0x41, 1}, {0x41, 2}, {0x41, 3}}, 0x41, 3, 260},
        {"a symbol not among the extensions", {{0x41, 1}, {0x41, 2}}, 0x41, 9, LZW_NIL},
        {"another root's extension is not found", {{0x41, 1}, {0x42, 2}}, 0x41, 2, LZW_NIL},
        {"an extension of a defined string", {{0x41, 1}, {258, 7}}, 258, 7, 259},
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.name);
        TableBlock t(E, 2);
        for (auto [p, s] : c.added) ASSERT_EQ(LzwAddString(t.b, p, s), 0);
        EXPECT_EQ(LzwFindString(t.b, c.code, c.symbol), c.expected);
    }
}

// A search after the reset must not reach entry 258 from the old table, since that number will
// soon stand for another string. Clearing the roots' first children cuts off every old chain.
TEST(CodeTable, EncoderResetEmptiesTheRootChains) {
    TableBlock t(E, 2);
    ASSERT_EQ(LzwAddString(t.b, 0x41, 0x42), 0);
    ASSERT_EQ(LzwFindString(t.b, 0x41, 0x42), 258);
    LzwResetTable(t.b);
    EXPECT_EQ(LzwFindString(t.b, 0x41, 0x42), LZW_NIL);
    for (int r = 0; r < 256; ++r) ASSERT_EQ(t.b.childTable[r], LZW_NIL);
}

// The addition has to skip the linking step in a decoder, where it would write through null
// pointers, and still store the prefix.
TEST(CodeTable, DecoderAdditionsLeaveNoChains) {
    TableBlock t(D, 2);
    EXPECT_EQ(t.b.childTable, nullptr);
    EXPECT_EQ(t.b.siblingTable, nullptr);
    ASSERT_EQ(LzwAddString(t.b, 0x41, 0x42), 0);
    EXPECT_EQ(t.b.prefixTable[258], 0x41);
}

// The work area: one allocation, carved in the documented order.
TEST(WorkArea, SizesAndRegionOrder) {
    // The literals pin the layout: prefixes take 4096 x 2 bytes, suffixes 4096 x 1 and lengths
    // 4096 x 2, which puts the next region at 20480. A change to any region moves those after it,
    // so the numbers here must change with it.
    const std::size_t blockSize = sizeof(VornLzwBlock);
    EXPECT_EQ(kDecoderLayout.suffix, 8192u);
    EXPECT_EQ(kDecoderLayout.length, 12288u);
    EXPECT_EQ(kDecoderLayout.stage, 20480u);
    EXPECT_EQ(kDecoderLayout.predictor, 20480u + 8192u);  // right after the stage
    // The scratch after the predictor memory's cache line, with its slack.
    EXPECT_EQ(kDecoderLayout.scratch, 20480u + 8192u + 64u);
    EXPECT_EQ(kStageRegion, 8192u + 64u + 8192u + 64u);
    // The pieces (4096 words) from the next cache line, the metadata (4096
    // 32-bit words), the marker (one cache line).
    EXPECT_EQ(kDecoderLayout.pieces, 20480u + kStageRegion);
    EXPECT_EQ(kDecoderLayout.meta, kDecoderLayout.pieces + 4096u * 8u);
    EXPECT_EQ(kDecoderLayout.marker, kDecoderLayout.meta + 4096u * 4u);
    EXPECT_EQ(kDecoderLayout.workCopy, AlignUp(kDecoderLayout.marker + 64u, alignof(VornLzwBlock)));
    EXPECT_EQ(kDecoderLayout.total, kDecoderLayout.workCopy + blockSize);
    EXPECT_EQ(kEncoderLayout.child, 20480u);
    EXPECT_EQ(kEncoderLayout.sibling, 28672u);
    EXPECT_EQ(kEncoderLayout.index, 36864u);
    // The marker, 16384 32-bit slots, then the long-string jump's records
    // (4096 32-bit words) and hints (256 16-bit codes).
    EXPECT_EQ(kEncoderLayout.stage, 36864u + 64u + 16384u * 4u + 4096u * 4u + 256u * 2u);
    // 36864 + 64 + 65536 + 16384 + 512 = 119360, the same offset as the stage above, so the
    // encoder's stage takes no room of its own.
    EXPECT_EQ(kEncoderLayout.workCopy, 119360u);
    EXPECT_EQ(kEncoderLayout.total, 119360u + blockSize);
    RecordProperty("decoder_work_area_bytes", static_cast<int>(kDecoderLayout.total));
    RecordProperty("encoder_work_area_bytes", static_cast<int>(kEncoderLayout.total));
}

TEST(WorkArea, DecoderAddressesPointIntoOneArea) {
    TableBlock t(D, 3);
    auto* base = reinterpret_cast<unsigned char*>(t.b.prefixTable);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(t.b.suffixTable), base + kDecoderLayout.suffix);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(t.b.lengthTable), base + kDecoderLayout.length);
    EXPECT_EQ(t.b.stageBase, base + kDecoderLayout.stage);
    EXPECT_EQ(t.b.stageRead, t.b.stageBase);
    EXPECT_EQ(t.b.stageWrite, t.b.stageBase);
    // The stage starts empty, with read and write both at its base, and its limit lies 4096 bytes
    // on, inside the first 8192 bytes of the region.
    EXPECT_EQ(t.b.stageLimit, t.b.stageBase + 4096);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(t.b.workCopy), base + kDecoderLayout.workCopy);
}

TEST(WorkArea, EncoderAddressesPointIntoOneArea) {
    TableBlock t(E, 2);
    auto* base = reinterpret_cast<unsigned char*>(t.b.prefixTable);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(t.b.suffixTable), base + kEncoderLayout.suffix);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(t.b.lengthTable), base + kEncoderLayout.length);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(t.b.childTable), base + kEncoderLayout.child);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(t.b.siblingTable), base + kEncoderLayout.sibling);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(t.b.workCopy), base + kEncoderLayout.workCopy);
}

TEST(WorkArea, SetUpDefaultsByMode) {
    for (WorkAreaKind dir : {D, E}) {
        for (int mode : {1, 2, 3}) {
            // LzwSetUp is called directly here, without an init call first, so that the planted 16
            // and 3 show which fields it overwrites. The code width is 9 in all three modes
            // despite the 16-bit samples.
            VornLzwBlock b{};
            b.mode = static_cast<uint8_t>(mode);
            b.bitsPerSample = 16;
            b.samplesPerPixel = 3;
            ASSERT_EQ(LzwSetUp(b, dir), LZW_OK);
            EXPECT_EQ(b.codeWidth, 9);
            EXPECT_EQ(b.initialWidth, 9);
            EXPECT_EQ(b.clearCode, 256);
            EXPECT_EQ(b.endCode, 257);
            EXPECT_EQ(b.widthThreshold, 512);
            EXPECT_EQ(b.nextCode, 258);
            // Mode 1 starts at 8-bit samples with the bit offset 0; the
            // others keep what the caller set.
            EXPECT_EQ(b.bitsPerSample, mode == 1 ? 8 : 16);
            EXPECT_EQ(b.samplesPerPixel, mode == 1 ? 0 : 3);
            MemFree(b.prefixTable);
        }
    }
}

}  // namespace
