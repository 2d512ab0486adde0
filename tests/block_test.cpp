// Tests of the control block and the operations both families share: the
// window set-up, samples per pixel, the working-call pattern and the rewind.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "block.h"
#include "table.h"
#include "vornlzw.h"

using namespace vornlzw;

namespace {

// The layout is part of the ABI: fields in order, with their widths.
static_assert(sizeof(VornLzwBlock::mode) == 1);
// The counts are 16 bits wide, so a window length above 65535 wraps when it is stored. The window
// tests below depend on this width.
static_assert(sizeof(VornLzwBlock::outAvail) == 2 && sizeof(VornLzwBlock::inAvail) == 2);
static_assert(sizeof(VornLzwBlock::rowPos) == 2 && sizeof(VornLzwBlock::rowWidth) == 2);
static_assert(sizeof(VornLzwBlock::bitBuffer) == 1 && sizeof(VornLzwBlock::curByte) == 1 &&
              sizeof(VornLzwBlock::firstByte) == 1);
// These checks pin relative order only, one pair at a time, so they hold whatever the pointer
// size. The exact offsets are checked separately for 64-bit targets.
static_assert(offsetof(VornLzwBlock, mode) == 0);
static_assert(offsetof(VornLzwBlock, outBase) < offsetof(VornLzwBlock, outAvail));
static_assert(offsetof(VornLzwBlock, outAvail) < offsetof(VornLzwBlock, samplesPerPixel));
static_assert(offsetof(VornLzwBlock, bitsPerSample) < offsetof(VornLzwBlock, inBase));
static_assert(offsetof(VornLzwBlock, inAvail) < offsetof(VornLzwBlock, workCopy));
static_assert(offsetof(VornLzwBlock, siblingTable) < offsetof(VornLzwBlock, curCode));
static_assert(offsetof(VornLzwBlock, bitCount) < offsetof(VornLzwBlock, bitBuffer));
static_assert(offsetof(VornLzwBlock, firstByte) < offsetof(VornLzwBlock, pendingBits));
static_assert(offsetof(VornLzwBlock, state) < offsetof(VornLzwBlock, stageRead));
static_assert(offsetof(VornLzwBlock, stageBase) < offsetof(VornLzwBlock, widthAdjust));
static_assert(offsetof(VornLzwBlock, rowPos) < offsetof(VornLzwBlock, rowWidth));

#if UINTPTR_MAX == UINT64_MAX
// The offsets on LP64 platforms (x86-64, AArch64 Linux), frozen.
static_assert(sizeof(VornLzwBlock) == 224);
static_assert(offsetof(VornLzwBlock, outAvail) == 32 && offsetof(VornLzwBlock, samplesPerPixel) == 36);
static_assert(offsetof(VornLzwBlock, inAvail) == 72 && offsetof(VornLzwBlock, workCopy) == 80);
static_assert(offsetof(VornLzwBlock, curCode) == 128 && offsetof(VornLzwBlock, bitCount) == 164);
static_assert(offsetof(VornLzwBlock, bitBuffer) == 168 && offsetof(VornLzwBlock, pendingBits) == 172);
static_assert(offsetof(VornLzwBlock, state) == 176 && offsetof(VornLzwBlock, stageRead) == 184);
// rowWidth is two bytes at offset 222, so it ends exactly at the block size of 224 and there is no
// tail padding. A field added after it would change the size.
static_assert(offsetof(VornLzwBlock, widthAdjust) == 216 && offsetof(VornLzwBlock, rowWidth) == 222);
#endif

// Selects which set of entry points a test goes through, so that one test body can cover both
// directions on the same block type.
enum class Family { Decode, Encode };

int32_t InitBlock(Family f, VornLzwBlock* b, int mode) {
    return f == Family::Decode ? VornLzwDecodeInit(b, mode) : VornLzwEncodeInit(b, mode);
}
// Clears prefixTable alone. The block's other pointers keep their values, so a block must go
// through Init again before further use.
void FreeBlock(VornLzwBlock* b) {
    MemFree(b->prefixTable);
    b->prefixTable = nullptr;
}

// One window length with the count expected from it, which is the length modulo 65536: 65537 -
// 65536 leaves 1.
struct WindowCase {
    const char* name;
    int32_t length;
    uint16_t avail;  // what the 16-bit count holds
};

const WindowCase kWindowCases[] = {
    {"empty", 0, 0},
    {"one byte", 1, 1},
    {"largest", 65535, 65535},
    {"65536 looks empty", 65536, 0},
    {"65537 looks like one byte", 65537, 1},
};

TEST(Windows, InputWindowLengthsAndTableReset) {
    // Longer than the largest case, 65537, so that the end pointer computed for every case stays
    // inside the buffer.
    std::vector<uint8_t> data(70000, 0x55);
    for (Family f : {Family::Decode, Family::Encode}) {
        for (const WindowCase& c : kWindowCases) {
            SCOPED_TRACE(c.name);
            VornLzwBlock b{};
            ASSERT_EQ(InitBlock(f, &b, 2), LZW_OK);
            // Mid-stream values that the window set-up must keep or reset.
            b.nextCode = 1000;
            // Together with nextCode 1000 this is a consistent 10-bit state, as 1024 is 2 to the
            // power 10. All three values differ from the ones expected after the reset, so a
            // skipped reset shows up.
            b.codeWidth = 10;
            b.widthThreshold = 1024;
            b.state = 3;
            b.curCode = 300;
            b.partialCode = 77;
            b.pendingBits = 5;
            b.bitCount = 2;
            b.curByte = 0xAB;
            // Decode blocks have a null childTable, so the chain entry may be written and checked
            // only for the encoder.
            const bool hasChains = f == Family::Encode;
            if (hasChains) b.childTable[65] = 400;
            // The decode name is called for encoder blocks as well; the next test checks that both
            // names have the same effect.
            EXPECT_EQ(VornLzwDecodeInitInputData(&b, c.length, data.data()), LZW_OK);
            EXPECT_EQ(b.inBase, data.data());
            EXPECT_EQ(b.inCur, data.data());
            // The end pointer takes the full length even where the count wraps. For 65536 bytes,
            // inEnd lies 65536 past the base while inAvail is 0, so the two disagree.
            EXPECT_EQ(b.inEnd, data.data() + c.length);
            EXPECT_EQ(b.inAvail, c.avail);
            EXPECT_EQ(b.nextCode, 258);
            EXPECT_EQ(b.codeWidth, 9);
            EXPECT_EQ(b.widthThreshold, 512);
            if (hasChains) {
                EXPECT_EQ(b.childTable[65], LZW_NIL);
            }
            // From here on the fields must survive: a new input window resets the code table but
            // keeps the position within the stream, including bits already taken from the previous
            // window.
            EXPECT_EQ(b.state, 3);
            EXPECT_EQ(b.curCode, 300);
            EXPECT_EQ(b.partialCode, 77);
            EXPECT_EQ(b.pendingBits, 5);
            EXPECT_EQ(b.bitCount, 2);
            EXPECT_EQ(b.curByte, 0xAB);
            FreeBlock(&b);
        }
    }
}

TEST(Windows, BothFamilyNamesAreOneOperation) {
    std::vector<uint8_t> data(10);
    for (Family f : {Family::Decode, Family::Encode}) {
        VornLzwBlock x{}, y{};
        ASSERT_EQ(InitBlock(f, &x, 1), LZW_OK);
        ASSERT_EQ(VornLzwDecodeSetBitsPerSample(&x, 8), LZW_OK);
        // A byte copy gives y the same table pointers and padding as x, which the memcmp below
        // needs. Both blocks then share one set of tables, so only x is freed.
        std::memcpy(&y, &x, sizeof x);
        // A value that the input set-up must change. If just one of the two names reset it, the
        // blocks would differ in the comparison.
        x.nextCode = y.nextCode = 900;
        VornLzwDecodeInitInputData(&x, 7, data.data());
        VornLzwEncodeInitInputData(&y, 7, data.data());
        VornLzwDecodeInitOutputData(&x, 9, data.data());
        VornLzwEncodeInitOutputData(&y, 9, data.data());
        EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0);
        FreeBlock(&x);
    }
}

TEST(Windows, OutputWindowLengths) {
    std::vector<uint8_t> out(70000);
    for (const WindowCase& c : kWindowCases) {
        SCOPED_TRACE(c.name);
        VornLzwBlock b{};
        ASSERT_EQ(VornLzwDecodeInit(&b, 2), LZW_OK);
        const int32_t nextCode = b.nextCode = 700;
        EXPECT_EQ(VornLzwEncodeInitOutputData(&b, c.length, out.data()), LZW_OK);
        EXPECT_EQ(b.outBase, out.data());
        EXPECT_EQ(b.outCur, out.data());
        EXPECT_EQ(b.outEnd, out.data() + c.length);
        EXPECT_EQ(b.outAvail, c.avail);
        EXPECT_EQ(b.nextCode, nextCode) << "the output window leaves the table alone";
        FreeBlock(&b);
    }
}

TEST(Windows, RewindRestoresTheWholeWindow) {
    std::vector<uint8_t> out(65535);
    // Init is not called, so no tables are allocated and nothing has to be freed at the end.
    VornLzwBlock b{};
    VornLzwDecodeInitOutputData(&b, 65535, out.data());
    // Puts the window in its completely filled state: cursor at the end, no room left. 65535 is
    // the largest size the count can give back without wrapping.
    b.outCur = out.data() + 65535;
    b.outAvail = 0;
    RewindOutput(b);
    EXPECT_EQ(b.outCur, b.outBase);
    EXPECT_EQ(b.outAvail, 65535);
}

TEST(SamplesPerPixel, StoredInModeThreeOnly) {
    for (int mode : {1, 2, 3}) {
        for (Family f : {Family::Decode, Family::Encode}) {
            VornLzwBlock b{};
            ASSERT_EQ(InitBlock(f, &b, mode), LZW_OK);
            // Differs from the 3 passed below, so a stored value can be told from an ignored one.
            // The call returns LZW_OK in either case.
            b.samplesPerPixel = 5;  // in mode 1, the bit offset
            const int32_t result = f == Family::Decode ? VornLzwDecodeSetSamplesPerPixel(&b, 3)
                                                       : VornLzwEncodeSetSamplesPerPixel(&b, 3);
            EXPECT_EQ(result, LZW_OK);
            EXPECT_EQ(b.samplesPerPixel, mode == 3 ? 3 : 5) << "mode " << mode;
            FreeBlock(&b);
        }
    }
}

TEST(WorkingCall, RunsOnTheCopyAndCopiesBack) {
    VornLzwBlock b{};
    ASSERT_EQ(VornLzwDecodeInit(&b, 2), LZW_OK);
    b.rowWidth = 33;  // set by the caller between calls
    // Records the address the callback works on, to be compared with workCopy after the call.
    VornLzwBlock* callerSeen = nullptr;
    const int32_t r = RunOnWorkingCopy(&b, [&](VornLzwBlock& w) {
        callerSeen = &w;
        EXPECT_EQ(w.rowWidth, 33);
        EXPECT_EQ(b.state, 1);
        // The change goes to the copy, so b still reads 1 on the next line and becomes 7 only once
        // the callback has returned.
        w.state = 7;
        EXPECT_EQ(b.state, 1) << "the caller's block changes only at the end";
        return 42;
    });
    EXPECT_EQ(r, 42);
    EXPECT_EQ(callerSeen, b.workCopy);
    EXPECT_EQ(b.state, 7);
    FreeBlock(&b);
}

// In each mode the decoder's widthAdjust is one higher than the encoder's, and mode 1 is one lower
// than modes 2 and 3. bitCount depends on direction alone: 8 for decoding, 0 for encoding.
TEST(Lifecycle, InitSetsTheDefaultsOfEachDirection) {
    struct Row {
        Family f;
        int mode;
        int32_t bitCount, widthAdjust;
    } rows[] = {
        {Family::Decode, 1, 8, 1}, {Family::Decode, 2, 8, 2}, {Family::Decode, 3, 8, 2},
        {Family::Encode, 1, 0, 0}, {Family::Encode, 2, 0, 1}, {Family::Encode, 3, 0, 1},
    };
    for (const Row& row : rows) {
        VornLzwBlock b;
        // With this fill, a field that Init forgot would hold a nonzero pattern, such as 0xA5A5 in
        // rowPos, and fail the zero checks.
        std::memset(&b, 0xA5, sizeof b);  // Init reads nothing before it sets it
        ASSERT_EQ(InitBlock(row.f, &b, row.mode | 0x100), LZW_OK);
        EXPECT_EQ(b.mode, row.mode) << "only the low 8 bits are stored";
        EXPECT_EQ(b.state, 1);
        EXPECT_EQ(b.curCode, LZW_NIL);
        EXPECT_EQ(b.bitCount, row.bitCount);
        EXPECT_EQ(b.bitBuffer, 0);
        EXPECT_EQ(b.widthAdjust, row.widthAdjust);
        EXPECT_EQ(b.rowPos, 0);
        EXPECT_EQ(b.rowWidth, 0);
        EXPECT_EQ(b.childTable == nullptr, row.f == Family::Decode);
        FreeBlock(&b);
    }
}

// FreeBlock is not needed here because Done itself releases the tables. It also nulls the
// pointers, which leaves the second call nothing to release, as with the zeroed block.
TEST(Lifecycle, DecodeDoneTwiceAndOnAZeroedBlock) {
    VornLzwBlock zeroed{};
    EXPECT_EQ(VornLzwDecodeDone(&zeroed), LZW_OK);
    VornLzwBlock b{};
    ASSERT_EQ(VornLzwDecodeInit(&b, 2), LZW_OK);
    EXPECT_EQ(VornLzwDecodeDone(&b), LZW_OK);
    EXPECT_EQ(b.prefixTable, nullptr);
    EXPECT_EQ(b.stageBase, nullptr);
    EXPECT_EQ(VornLzwDecodeDone(&b), LZW_OK) << "a second Done gives nothing back";
}

}  // namespace
