// Tests of the code readers LzwGetCodeLsb and LzwGetCodeMsb: the bit order
// of both dialects, the fields they leave, and codes cut after any byte and
// finished by a later call.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codec_helpers.h"
#include "code_reader.h"
#include "code_stream.h"

using namespace vornlzw;
using vornlzw_test::Code;

namespace {

using Reader = int32_t (*)(VornLzwBlock&, int32_t&, bool);

struct Order {
    const char* name;
    Reader read;
    std::vector<uint8_t> (*pack)(const std::vector<Code>&);
};

const Order kOrders[] = {
    {"lsb", LzwGetCodeLsb, vornlzw_test::PackLsb},
    {"msb", LzwGetCodeMsb, vornlzw_test::PackMsb},
};

// A block as a decoder leaves it before its first code.
VornLzwBlock FreshBlock(const std::vector<uint8_t>& in, int32_t width) {
    VornLzwBlock b{};
    b.bitCount = 8;
    b.codeWidth = width;
    b.inBase = in.data();
    b.inCur = in.data();
    b.inEnd = in.data() + in.size();
    b.inAvail = static_cast<uint16_t>(in.size());
    b.state = LZW_DEC_READ;
    return b;
}

struct ExampleCase {
    const char* name;
    Reader read;
    std::vector<uint8_t> bytes;
    std::vector<int32_t> codes;   // all 9 bits wide
    uint8_t curByte;
    int32_t bitCount;
};

TEST(CodeReader, ReadsTheExamplesOfBothBitOrders) {
    const ExampleCase cases[] = {
        {"msb 256 1 2", LzwGetCodeMsb, {0x80, 0x00, 0x40, 0x40}, {256, 1, 2}, 0x40, 3},
        {"lsb 256 257", LzwGetCodeLsb, {0x00, 0x03, 0x02}, {256, 257}, 0x02, 2},
    };
    for (const ExampleCase& c : cases) {
        SCOPED_TRACE(c.name);
        VornLzwBlock b = FreshBlock(c.bytes, 9);
        for (int32_t want : c.codes) {
            int32_t code = -5;
            ASSERT_EQ(c.read(b, code, true), 0);
            EXPECT_EQ(code, want);
        }
        EXPECT_EQ(b.curByte, c.curByte);
        EXPECT_EQ(b.bitCount, c.bitCount);
        EXPECT_EQ(b.inAvail, 0);
        EXPECT_EQ(b.inCur, c.bytes.data() + c.bytes.size());
    }
}

// The fields a cut leaves, and the resumed read that finishes the code.
TEST(CodeReader, CutAfterOneByteAndResumed) {
    for (const Order& o : kOrders) {
        SCOPED_TRACE(o.name);
        const std::vector<uint8_t> bytes = o.pack({{0x1A5, 9}, {0x0F3, 9}});
        std::vector<uint8_t> first(bytes.begin(), bytes.begin() + 1);
        VornLzwBlock b = FreshBlock(first, 9);
        b.state = LZW_DEC_RESUME_READ;
        int32_t code = -5;
        ASSERT_EQ(o.read(b, code, true), 1);
        EXPECT_EQ(code, -5);  // untouched
        EXPECT_EQ(b.pendingBits, 8);
        EXPECT_EQ(b.bitCount, 0);
        EXPECT_EQ(b.inAvail, 0);
        EXPECT_EQ(b.state, LZW_DEC_RESUME_READ);

        // A resumed read on a still empty window: state 2, nothing else moves.
        const int32_t partial = b.partialCode;
        ASSERT_EQ(o.read(b, code, false), 1);
        EXPECT_EQ(b.state, LZW_DEC_READ);
        EXPECT_EQ(b.partialCode, partial);
        EXPECT_EQ(b.pendingBits, 8);
        EXPECT_EQ(code, -5);

        b.inCur = bytes.data() + 1;
        b.inAvail = static_cast<uint16_t>(bytes.size() - 1);
        b.state = LZW_DEC_RESUME_READ;
        ASSERT_EQ(o.read(b, code, false), 0);
        EXPECT_EQ(code, 0x1A5);
        EXPECT_EQ(b.state, LZW_DEC_READ);
        EXPECT_EQ(b.pendingBits, 9);
        EXPECT_EQ(b.bitCount, 1);
        ASSERT_EQ(o.read(b, code, true), 0);
        EXPECT_EQ(code, 0x0F3);
        EXPECT_EQ(b.bitCount, 2);
    }
}

TEST(CodeReader, EmptyWindowOnAFreshCodeAndCodesEndingOnByteBoundaries) {
    for (const Order& o : kOrders) {
        SCOPED_TRACE(o.name);
        const std::vector<uint8_t> none;
        VornLzwBlock b = FreshBlock(none, 12);
        b.pendingBits = 7;
        int32_t code = -5;
        ASSERT_EQ(o.read(b, code, true), 1);
        EXPECT_EQ(b.pendingBits, 0);
        EXPECT_EQ(b.partialCode, 0);
        EXPECT_EQ(b.bitCount, 8);

        // Two 12-bit codes fill three bytes exactly; an 8-bit code then
        // starts on the fourth byte.
        const std::vector<uint8_t> bytes = o.pack({{0xABC, 12}, {0x123, 12}, {0x5A, 8}});
        ASSERT_EQ(bytes.size(), 4u);
        b = FreshBlock(bytes, 12);
        ASSERT_EQ(o.read(b, code, true), 0);
        EXPECT_EQ(code, 0xABC);
        ASSERT_EQ(o.read(b, code, true), 0);
        EXPECT_EQ(code, 0x123);
        EXPECT_EQ(b.bitCount, 8);
        EXPECT_EQ(b.curByte, bytes[2]);
        EXPECT_EQ(b.inAvail, 1);
        b.codeWidth = 8;
        ASSERT_EQ(o.read(b, code, true), 0);
        EXPECT_EQ(code, 0x5A);
        EXPECT_EQ(b.bitCount, 8);
        EXPECT_EQ(b.curByte, 0x5A);
    }
}

// Codes of every width from 3 to 12, the width changing between codes, read
// from windows cut after every byte, in random pieces and all at once: the
// same codes, and the same reader fields after the last one.
TEST(CodeReader, AnyWindowScheduleYieldsTheSameCodes) {
    std::mt19937 rng(7);
    std::vector<Code> codes;
    for (int i = 0; i < 3000; ++i) {
        const int w = 3 + static_cast<int>(rng() % 10);
        codes.push_back({static_cast<uint32_t>(rng()) & ((1u << w) - 1), w});
    }
    for (const Order& o : kOrders) {
        SCOPED_TRACE(o.name);
        const std::vector<uint8_t> bytes = o.pack(codes);
        for (std::size_t maxPiece : {std::size_t{1}, std::size_t{2}, std::size_t{5}, bytes.size()}) {
            SCOPED_TRACE(maxPiece);
            std::mt19937 cut(static_cast<uint32_t>(maxPiece));
            std::vector<uint8_t> none;
            VornLzwBlock b = FreshBlock(none, 3);
            std::size_t pos = 0;
            std::vector<uint8_t> piece;
            auto feed = [&] {
                const std::size_t n = std::min<std::size_t>(1 + cut() % maxPiece, bytes.size() - pos);
                piece.assign(bytes.begin() + static_cast<long>(pos), bytes.begin() + static_cast<long>(pos + n));
                b.inCur = piece.data();
                b.inAvail = static_cast<uint16_t>(n);
                pos += n;
            };
            for (std::size_t i = 0; i < codes.size(); ++i) {
                b.codeWidth = codes[i].width;
                int32_t code = -5;
                bool fresh = true;
                while (o.read(b, code, fresh) == 1) {
                    ASSERT_LT(pos, bytes.size()) << "code " << i;
                    feed();
                    fresh = false;
                }
                ASSERT_EQ(code, static_cast<int32_t>(codes[i].value)) << "code " << i;
            }
            EXPECT_EQ(b.curByte, bytes.back());
            EXPECT_EQ(pos, bytes.size());
            EXPECT_EQ(b.inAvail, 0);
        }
    }
}

}  // namespace
