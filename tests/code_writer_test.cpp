// Tests of the encoder's code writers: the bit order of each, cuts inside a
// code and on a byte boundary, resumption, and that any window sizes give
// the bytes of an independent packer (code_stream.h).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "code_stream.h"
#include "codec_helpers.h"
#include "code_writer.h"
#include "vornlzw.h"

using namespace vornlzw;
using vornlzw_test::Code;

namespace {

enum class Order { Msb, Lsb };

int32_t Put(Order o, VornLzwBlock& b, int32_t code, bool fresh) {
    return o == Order::Msb ? LzwPutCodeMsb(b, code, fresh) : LzwPutCodeLsb(b, code, fresh);
}

// A writer's block over an output window of `size` bytes, with an empty bit
// buffer.  The writers need no work area.
struct WriterBlock {
    std::vector<uint8_t> window;
    VornLzwBlock b{};
    explicit WriterBlock(std::size_t size) : window(size == 0 ? 1 : size) { SetWindow(size); }
    void SetWindow(std::size_t size) {
        b.outBase = window.data();
        b.outCur = b.outBase;
        b.outEnd = b.outBase + size;
        b.outAvail = static_cast<uint16_t>(size);
    }
    std::vector<uint8_t> Written() const { return {b.outBase, b.outCur}; }
};

TEST(CodeWriter, WorkedBitPatterns) {
    struct Row {
        const char* name;
        Order order;
        std::vector<uint8_t> bytes;
    } rows[] = {
        {"msb: 256 then 0 at 9 bits", Order::Msb, {0x80, 0x00}},
        {"lsb: 256 then 0 at 9 bits", Order::Lsb, {0x00, 0x01}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriterBlock w(16);
        w.b.codeWidth = 9;
        ASSERT_EQ(Put(row.order, w.b, 256, true), LZW_OK);
        ASSERT_EQ(Put(row.order, w.b, 0, true), LZW_OK);
        EXPECT_EQ(w.Written(), row.bytes);
        EXPECT_EQ(w.b.bitCount, 2);
        EXPECT_EQ(w.b.bitBuffer, 0);
        EXPECT_EQ(w.b.pendingBits, 0);
        EXPECT_EQ(w.b.outAvail, 14);
    }
}

// Bits in hand go first: MSB order fills the byte from bit 7 down, LSB from
// bit 0 up, and the bits left over stay where the next code continues.
TEST(CodeWriter, BitOrderWithBitsInHand) {
    struct Row {
        const char* name;
        Order order;
        uint8_t buffer;
        int32_t count;
        int32_t code, width;
        std::vector<uint8_t> bytes;
        uint8_t bufferAfter;
        int32_t countAfter;
    } rows[] = {
        // 101 then 1 0000 0011 (9 bits): 1011 0000 | 0011 ....
        {"msb 3 in hand, 9-bit code", Order::Msb, 0xA0, 3, 0x103, 9, {0xB0}, 0x30, 4},
        // 101 in bits 0..2, the code's low 5 bits (00011) above them: 0x1D; its high 4 bits (1000) wait.
        {"lsb 3 in hand, 9-bit code", Order::Lsb, 0x05, 3, 0x103, 9, {0x1D}, 0x08, 4},
        {"msb 7 in hand, 12-bit code, three bytes touched", Order::Msb, 0xFE, 7, 0xABC, 12, {0xFF, 0x57}, 0x80, 3},
        {"lsb 7 in hand, 12-bit code, three bytes touched", Order::Lsb, 0x7F, 7, 0xABC, 12, {0x7F, 0x5E}, 0x05, 3},
        {"msb ends on a byte boundary", Order::Msb, 0xE0, 3, 0x15, 5, {0xF5}, 0x00, 0},
        {"lsb ends on a byte boundary", Order::Lsb, 0x07, 3, 0x15, 5, {0xAF}, 0x00, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriterBlock w(8);
        w.b.bitBuffer = row.buffer;
        w.b.bitCount = row.count;
        w.b.codeWidth = row.width;
        ASSERT_EQ(Put(row.order, w.b, row.code, true), LZW_OK);
        EXPECT_EQ(w.Written(), row.bytes);
        EXPECT_EQ(w.b.bitBuffer, row.bufferAfter);
        EXPECT_EQ(w.b.bitCount, row.countAfter);
    }
}

// Where a full window cuts a code, the fields that say how to go on, and
// the bytes of the resuming call.
TEST(CodeWriter, CutsAndResumption) {
    struct Row {
        const char* name;
        Order order;
        uint8_t buffer;
        int32_t count;
        int32_t code, width;
        std::size_t window;             // bytes free before the call
        std::vector<uint8_t> beforeCut; // written before the window filled
        int32_t bitCount, pendingBits;  // left by the cut
        int32_t partialCode;            // meaningful when pendingBits > 0
        uint8_t heldByte;               // the complete byte waiting in bitBuffer
        std::vector<uint8_t> onResume;  // written by the resuming call (large window)
        uint8_t bufferAfter;
        int32_t countAfter;
    } rows[] = {
        {"msb cut inside, no room", Order::Msb, 0xA0, 3, 0x103, 9, 0, {}, 3, 4, 0x3, 0xB0, {0xB0}, 0x30, 4},
        {"lsb cut inside, no room", Order::Lsb, 0x05, 3, 0x103, 9, 0, {}, 3, 4, 0x8, 0x1D, {0x1D}, 0x08, 4},
        {"msb cut inside the second byte", Order::Msb, 0xFE, 7, 0xABC, 12, 1, {0xFF}, 0, 3, 0x4, 0x57, {0x57}, 0x80, 3},
        {"lsb cut inside the second byte", Order::Lsb, 0x7F, 7, 0xABC, 12, 1, {0x7F}, 0, 3, 0x5, 0x5E, {0x5E}, 0x05, 3},
        // 7 in hand + 9 bits = 16: the last bit completes the second byte.
        {"msb cut on a byte boundary", Order::Msb, 0xFE, 7, 0x1FF, 9, 1, {0xFF}, 8, 0, 0, 0xFF, {0xFF}, 0x00, 0},
        {"lsb cut on a byte boundary", Order::Lsb, 0x7F, 7, 0x1FF, 9, 1, {0xFF}, 8, 0, 0, 0xFF, {0xFF}, 0x00, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriterBlock w(row.window);
        w.b.bitBuffer = row.buffer;
        w.b.bitCount = row.count;
        w.b.codeWidth = row.width;
        ASSERT_EQ(Put(row.order, w.b, row.code, true), LZW_OUTPUT_FULL);
        EXPECT_EQ(std::vector<uint8_t>(w.window.begin(), w.window.begin() + static_cast<long>(row.window)),
                  row.beforeCut);
        EXPECT_EQ(w.b.outCur, w.b.outBase) << "rewound";
        EXPECT_EQ(w.b.outAvail, row.window);
        EXPECT_EQ(w.b.bitCount, row.bitCount);
        EXPECT_EQ(w.b.pendingBits, row.pendingBits);
        if (row.pendingBits > 0) {
            EXPECT_EQ(w.b.partialCode, row.partialCode);
        }
        EXPECT_EQ(w.b.bitBuffer, row.heldByte);

        // Still no room: nothing changes but the rewind.
        const VornLzwBlock before = w.b;
        w.SetWindow(0);
        EXPECT_EQ(Put(row.order, w.b, w.b.partialCode, false), LZW_OUTPUT_FULL);
        EXPECT_EQ(w.b.bitBuffer, before.bitBuffer);
        EXPECT_EQ(w.b.bitCount, before.bitCount);
        EXPECT_EQ(w.b.pendingBits, before.pendingBits);
        EXPECT_EQ(w.b.partialCode, before.partialCode);

        w.SetWindow(8);
        ASSERT_EQ(Put(row.order, w.b, w.b.partialCode, false), LZW_OK);
        EXPECT_EQ(w.Written(), row.onResume);
        EXPECT_EQ(w.b.bitBuffer, row.bufferAfter);
        EXPECT_EQ(w.b.bitCount, row.countAfter);
        EXPECT_EQ(w.b.pendingBits, 0);
    }
}

TEST(CodeWriter, ZeroByteWindowWritesNothing) {
    for (Order o : {Order::Msb, Order::Lsb}) {
        WriterBlock w(0);
        w.b.codeWidth = 3;
        EXPECT_EQ(Put(o, w.b, 5, true), LZW_OK) << "3 bits complete no byte";
        EXPECT_EQ(Put(o, w.b, 2, true), LZW_OK) << "6 bits complete no byte";
        EXPECT_EQ(w.b.bitCount, 6);
        EXPECT_EQ(Put(o, w.b, 7, true), LZW_OUTPUT_FULL) << "the 8th bit completes a byte";
        EXPECT_EQ(w.b.outCur, w.b.outBase);
        EXPECT_EQ(w.b.outAvail, 0);
    }
}

// Random codes of every width through random windows (from 0 bytes up,
// mostly small so that the careful path runs often) give exactly the bytes
// of the reference packer, and the fields are consistent at each return.
TEST(CodeWriter, AnyWindowSizesGiveTheSameBytes) {
    std::mt19937 rng(20240611);
    for (Order o : {Order::Msb, Order::Lsb}) {
        for (int round = 0; round < 200; ++round) {
            std::vector<Code> codes;
            const int n = 1 + static_cast<int>(rng() % 300);
            for (int i = 0; i < n; ++i) {
                const int width = 3 + static_cast<int>(rng() % 10);
                codes.push_back({static_cast<uint32_t>(rng() & ((1u << width) - 1)), width});
            }
            const int maxWindow = round % 4 == 0 ? 1 : round % 4 == 1 ? 3 : round % 4 == 2 ? 9 : 70;

            WriterBlock w(static_cast<std::size_t>(maxWindow));
            std::vector<uint8_t> out;
            auto newWindow = [&] { w.SetWindow(rng() % static_cast<unsigned>(maxWindow + 1)); };
            newWindow();
            for (const Code& c : codes) {
                w.b.codeWidth = c.width;
                int32_t r = Put(o, w.b, static_cast<int32_t>(c.value), true);
                while (r == LZW_OUTPUT_FULL) {
                    ASSERT_EQ(w.b.outCur, w.b.outBase);
                    out.insert(out.end(), w.b.outBase, w.b.outEnd);
                    newWindow();
                    r = Put(o, w.b, w.b.partialCode, false);
                }
                ASSERT_EQ(r, LZW_OK);
                ASSERT_GE(w.b.bitCount, 0);
                ASSERT_LE(w.b.bitCount, 7);
                ASSERT_EQ(w.b.pendingBits, 0);
                ASSERT_EQ(w.b.outAvail, w.b.outEnd - w.b.outCur);
            }
            out.insert(out.end(), w.b.outBase, w.b.outCur);
            if (w.b.bitCount > 0) out.push_back(w.b.bitBuffer);
            const auto expected = o == Order::Msb ? vornlzw_test::PackMsb(codes) : vornlzw_test::PackLsb(codes);
            ASSERT_EQ(out, expected) << "round " << round;
        }
    }
}

}  // namespace
