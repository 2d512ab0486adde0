// Tests of the decoder through its entry points: the streams and results
// that pin the behaviour down, the sequences of returns and states callers
// rely on, Flush and the restart operations, settings without a decoder,
// the safety of the staging buffer, and that every window schedule yields
// the same bytes and the same final status for streams of every dialect.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "block.h"
#include "decode_driver.h"
#include "decode_fast.h"
#include "lzw_test_stream.h"
#include "reference_decoder.h"
#include "table.h"
#include "vornlzw.h"

using namespace vornlzw;
using namespace vornlzw_test;

namespace {

// A decoder with input and output windows over whole buffers; Done at the end.
struct Decoder {
    VornLzwBlock b{};
    Bytes in;
    Bytes out;
    Decoder(const DecoderSetup& s, Bytes stream, std::size_t outSize = 65535) : in(std::move(stream)), out(outSize) {
        InitDecoder(b, s);
        VornLzwDecodeInitInputData(&b, static_cast<int32_t>(in.size()), in.data());
        VornLzwDecodeInitOutputData(&b, static_cast<int32_t>(out.size()), out.data());
    }
    ~Decoder() { VornLzwDecodeDone(&b); }
    int32_t Decode() { return VornLzwDecode(&b); }
    Bytes Delivered() const { return {b.outBase, b.outCur}; }
    std::size_t Staged() const { return static_cast<std::size_t>(b.stageWrite - b.stageRead); }
};

const DecoderSetup kTiff{LZW_MODE_TIFF};
const DecoderSetup kGif8{LZW_MODE_GIF};

Bytes Repeat(uint8_t v, std::size_t n) { return Bytes(n, v); }

// A byte-exact copy of a block (padding included), for comparisons.
VornLzwBlock Snapshot(const VornLzwBlock& b) {
    VornLzwBlock c;
    std::memcpy(&c, &b, sizeof c);
    return c;
}
bool SameBytes(const VornLzwBlock& a, const VornLzwBlock& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// ------------------------------------------------------------ the streams

struct StreamCase {
    const char* name;
    DecoderSetup setup;
    Bytes stream;
    std::vector<int32_t> returns;  // with one 64 KiB window
    Bytes out;
    int32_t state;
};

TEST(DecodeStreams, ResultsOfSmallStreams) {
    const Dialect T = Dialect::Tiff, G = Dialect::Gif;
    const StreamCase cases[] = {
        {"clear and end", kTiff, HandStream({256, 257}, T), {LZW_END}, {}, LZW_DEC_DONE},
        {"gif clear and end", kGif8, HandStream({256, 257}, G), {LZW_END}, {}, LZW_DEC_DONE},
        {"tiff 0 0", kTiff, {0x80, 0x00, 0x00, 0x10, 0x10}, {LZW_END}, {0, 0}, LZW_DEC_DONE},
        {"gif 0 0", kGif8, {0x00, 0x01, 0x00, 0x08, 0x08}, {LZW_END}, {0, 0}, LZW_DEC_DONE},
        {"first code not clear", kTiff, HandStream({65, 257}, T), {LZW_BAD_DATA}, {}, LZW_DEC_START},
        {"self-referencing code", kTiff, HandStream({256, 7, 258, 257}, T), {LZW_END}, {7, 7, 7}, LZW_DEC_DONE},
        {"clear codes in a row", kTiff, HandStream({256, 256, 256, 1, 2, 258, 256, 256, 3, 258, 257}, T),
         {LZW_END}, {1, 2, 1, 2, 3, 3, 3}, LZW_DEC_DONE},
        {"code above nextCode", kTiff, HandStream({256, 1, 2, 300, 257}, T), {LZW_OUTPUT_FULL, LZW_BAD_DATA},
         {1, 2}, LZW_DEC_DONE},
        {"non-root after clear", kTiff, HandStream({256, 1, 256, 258, 257}, T), {LZW_OUTPUT_FULL, LZW_BAD_DATA},
         {1}, LZW_DEC_DONE},
        {"bad code first after clear", kTiff, HandStream({256, 300}, T), {LZW_BAD_DATA}, {}, LZW_DEC_DONE},
        {"end right after clear, gif 4-bit", {LZW_MODE_GIF, 4}, HandStream({16, 17}, G, 4), {LZW_END}, {},
         LZW_DEC_DONE},
        {"gif 4-bit odd samples padded", {LZW_MODE_GIF, 4}, HandStream({16, 1, 2, 3, 17}, G, 4), {LZW_END},
         {0x12, 0x30}, LZW_DEC_DONE},
        {"gif 1-bit rows of 3", {LZW_MODE_GIF, 1, 1, 3}, HandStream({4, 1, 1, 0, 1, 5}, G, 2), {LZW_END},
         {0xC0, 0x80}, LZW_DEC_DONE},
        // Code sizes that do not tile a byte: one sample per output byte.
        {"gif 3-bit", {LZW_MODE_GIF, 3}, HandStream({8, 7, 3, 10, 9}, G, 3), {LZW_END}, {7, 3, 7, 3},
         LZW_DEC_DONE},
        {"gif 5-bit code above nextCode", {LZW_MODE_GIF, 5}, HandStream({32, 31, 40, 33}, G, 5),
         {LZW_OUTPUT_FULL, LZW_BAD_DATA}, {31}, LZW_DEC_DONE},
        {"gif 6-bit end code pads nothing", {LZW_MODE_GIF, 6, 1, 3}, HandStream({64, 63, 1, 65}, G, 6), {LZW_END},
         {63, 1}, LZW_DEC_DONE},
        {"gif 7-bit self-referencing code", {LZW_MODE_GIF, 7}, HandStream({128, 100, 130, 129}, G, 7), {LZW_END},
         {100, 100, 100}, LZW_DEC_DONE},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        Decoder d(c.setup, c.stream);
        std::vector<int32_t> returns;
        Bytes out;
        for (int i = 0; i < 10; ++i) {
            const int32_t r = d.Decode();
            returns.push_back(r);
            out.insert(out.end(), d.b.outBase, d.b.outCur);
            VornLzwDecodeInitOutputData(&d.b, static_cast<int32_t>(d.out.size()), d.out.data());
            if (r != LZW_OUTPUT_FULL) break;
        }
        EXPECT_EQ(returns, c.returns);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(d.b.state, c.state);
        if (c.state == LZW_DEC_DONE) {
            EXPECT_EQ(d.Decode(), LZW_END);  // and nothing moves any more
        }
    }
}

TEST(DecodeStreams, TableEntriesOfTheExamples) {
    Decoder d(kTiff, {0x80, 0x00, 0x00, 0x10, 0x10});
    ASSERT_EQ(d.Decode(), LZW_END);
    EXPECT_EQ(d.b.nextCode, 259);
    EXPECT_EQ(d.b.lengthTable[258], 2);
    EXPECT_EQ(d.b.prefixTable[258], 0);
    EXPECT_EQ(d.b.suffixTable[258], 0);

    // A run of clear codes resets once; the code after the first root
    // defines entry 258.
    Decoder e(kTiff, HandStream({256, 256, 256, 9, 4, 257}, Dialect::Tiff));
    ASSERT_EQ(e.Decode(), LZW_END);
    EXPECT_EQ(e.b.nextCode, 259);
    EXPECT_EQ(e.b.prefixTable[258], 9);
    EXPECT_EQ(e.b.suffixTable[258], 4);
}

// ------------------------------------------------ returns, states, windows

TEST(DecodeReturns, EndCodeFillingTheWindowExactly) {
    const Bytes data = MixedSymbols(5000, 8, 3);
    const Bytes stream = TestStream(data, {});
    Decoder d(kTiff, stream, data.size());
    ASSERT_EQ(d.Decode(), LZW_END);
    EXPECT_EQ(d.b.outCur, d.b.outEnd);  // not rewound
    EXPECT_EQ(d.b.outAvail, 0);
    EXPECT_EQ(d.b.state, LZW_DEC_DONE);
    EXPECT_EQ(d.out, data);
}

TEST(DecodeReturns, OutputNeedingSeveralWindowsAtTheEndCode) {
    Decoder d(kTiff, HandStream({256, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 257}, Dialect::Tiff), 4);
    Bytes out;
    for (int32_t want : {LZW_OUTPUT_FULL, LZW_OUTPUT_FULL}) {
        ASSERT_EQ(d.Decode(), want);
        EXPECT_EQ(d.b.state, LZW_DEC_COPY_OUT);
        EXPECT_EQ(d.b.savedCode, 257);
        EXPECT_EQ(d.b.outCur, d.b.outBase);  // rewound, the whole window to take
        EXPECT_EQ(d.b.outAvail, 4);
        out.insert(out.end(), d.out.begin(), d.out.end());
    }
    ASSERT_EQ(d.Decode(), LZW_END);
    EXPECT_EQ(d.b.outCur - d.b.outBase, 2);
    out.insert(out.end(), d.b.outBase, d.b.outCur);
    EXPECT_EQ(out, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST(DecodeReturns, BadCodeAfterOutputThatFits) {
    Decoder d(kTiff, HandStream({256, 1, 2, 3, 999}, Dialect::Tiff), 100);
    ASSERT_EQ(d.Decode(), LZW_OUTPUT_FULL);
    EXPECT_EQ(d.Delivered(), (Bytes{1, 2, 3}));  // not rewound: outCur just past the bytes
    EXPECT_EQ(d.b.state, LZW_DEC_COPY_OUT);
    EXPECT_EQ(d.b.savedCode, -1);
    ASSERT_EQ(d.Decode(), LZW_BAD_DATA);
    EXPECT_EQ(d.b.state, LZW_DEC_DONE);
    EXPECT_EQ(d.Delivered(), (Bytes{1, 2, 3}));
    EXPECT_EQ(d.Decode(), LZW_END);
    EXPECT_EQ(VornLzwDecodeFlush(&d.b), LZW_OK);

    // The same bytes into a window they fill exactly: rewound, then -1.
    Decoder e(kTiff, HandStream({256, 1, 2, 3, 999}, Dialect::Tiff), 3);
    ASSERT_EQ(e.Decode(), LZW_OUTPUT_FULL);
    EXPECT_EQ(e.b.outCur, e.b.outBase);
    EXPECT_EQ(e.out, (Bytes{1, 2, 3}));
    ASSERT_EQ(e.Decode(), LZW_BAD_DATA);
    EXPECT_EQ(e.Delivered(), Bytes{});
}

TEST(DecodeReturns, CopyOutForAnOrdinaryCode) {
    // A run of one byte value: the k-th code stands for k bytes, so the
    // first copy-out (more than 4096 bytes staged) comes after 91 codes,
    // with 91 * 92 / 2 = 4186 bytes.
    const Bytes data = Repeat(42, 20000);
    for (std::size_t window : {std::size_t{4186}, std::size_t{4185}}) {
        SCOPED_TRACE(window);
        Decoder d(kTiff, TestStream(data, {}), window);
        ASSERT_EQ(d.Decode(), LZW_OUTPUT_FULL);
        EXPECT_EQ(d.b.outCur, d.b.outBase);
        EXPECT_EQ(d.b.outAvail, window);
        EXPECT_EQ(d.b.savedCode, 256 + 91);  // the k-th code is 256 + k
        Bytes out(d.out);
        if (window == 4186) {
            EXPECT_EQ(d.b.state, LZW_DEC_READ);  // the last staged byte filled the window
            EXPECT_EQ(d.Staged(), 0u);
        } else {
            EXPECT_EQ(d.b.state, LZW_DEC_COPY_OUT);
            EXPECT_EQ(d.Staged(), 1u);
        }
        int32_t r;
        while ((r = d.Decode()) == LZW_OUTPUT_FULL) out.insert(out.end(), d.out.begin(), d.out.end());
        ASSERT_EQ(r, LZW_END);
        out.insert(out.end(), d.b.outBase, d.b.outCur);
        EXPECT_EQ(out, data);
    }
}

TEST(DecodeReturns, InputRunningOutLeavesStagedBytesExceptInTiff) {
    const Bytes data = MixedSymbols(3000, 8, 11);
    for (Dialect dia : {Dialect::Tiff, Dialect::Gif}) {
        SCOPED_TRACE(dia == Dialect::Tiff ? "tiff" : "gif");
        Bytes stream = TestStream(data, {dia, 8, false});
        stream.resize(stream.size() / 2);
        Decoder d(dia == Dialect::Tiff ? kTiff : kGif8, stream);
        ASSERT_EQ(d.Decode(), LZW_NEED_INPUT);
        EXPECT_EQ(d.b.state, LZW_DEC_RESUME_READ);
        EXPECT_EQ(d.b.inAvail, 0);
        const std::size_t delivered = static_cast<std::size_t>(d.b.outCur - d.b.outBase);
        if (dia == Dialect::Tiff) {
            EXPECT_EQ(d.Staged(), 0u);  // the drain delivered everything
            EXPECT_GT(delivered, 0u);
        } else {
            EXPECT_EQ(delivered, 0u);  // under 4096 bytes: all still staged
            EXPECT_GT(d.Staged(), 0u);
            EXPECT_LE(d.Staged(), 4096u);
        }
        EXPECT_EQ(VornLzwDecodeFlush(&d.b), LZW_OK);
        const Bytes out = d.Delivered();
        ASSERT_LE(out.size(), data.size());
        EXPECT_EQ(out, Bytes(data.begin(), data.begin() + static_cast<long>(out.size())));
    }
}

TEST(DecodeReturns, TiffDrainFillingTheWindow) {
    const Bytes data = MixedSymbols(3000, 8, 12);
    Bytes stream = TestStream(data, {Dialect::Tiff, 8, false});
    for (std::size_t window : {std::size_t{1000}, std::size_t{1100}}) {
        SCOPED_TRACE(window);
        Decoder d(kTiff, stream, window);
        Bytes out;
        // The drain at the end of the input fills the window: 2, state 6,
        // as often as the 3000 bytes need (three times for 1000, since the
        // last window is filled exactly); then 1 without reading input.
        for (std::size_t i = 0; i < 3000 / window; ++i) {
            ASSERT_EQ(d.Decode(), LZW_OUTPUT_FULL);
            EXPECT_EQ(d.b.state, LZW_DEC_DRAIN);
            EXPECT_EQ(d.b.outCur, d.b.outBase);
            out.insert(out.end(), d.out.begin(), d.out.end());
        }
        const uint8_t* inCur = d.b.inCur;
        const int32_t partial = d.b.partialCode;
        ASSERT_EQ(d.Decode(), LZW_NEED_INPUT);
        EXPECT_EQ(d.b.inCur, inCur);
        EXPECT_EQ(d.b.partialCode, partial);
        EXPECT_EQ(d.b.state, LZW_DEC_RESUME_READ);
        EXPECT_EQ(d.Staged(), 0u);
        out.insert(out.end(), d.b.outBase, d.b.outCur);
        ASSERT_EQ(VornLzwDecodeFlush(&d.b), LZW_OK);
        EXPECT_EQ(out, data);
    }
}

// ---------------------------------------------------------------- Flush

TEST(DecodeFlush, CompletesAPartlyFilledByteWithZeroSamples) {
    // 4-bit samples 1 2 3 and no end code: 0x12 staged, 0x3_ partly filled.
    Decoder d({LZW_MODE_GIF, 4}, HandStream({16, 1, 2, 3}, Dialect::Gif, 4));
    ASSERT_EQ(d.Decode(), LZW_NEED_INPUT);
    ASSERT_EQ(VornLzwDecodeFlush(&d.b), LZW_OK);
    EXPECT_EQ(d.Delivered(), (Bytes{0x12, 0x30}));
    EXPECT_EQ(d.b.samplesPerPixel, 0);
    EXPECT_EQ(d.b.rowPos, 4);  // the padding sample counts
    EXPECT_EQ(d.b.state, LZW_DEC_RESUME_READ);  // Flush leaves the state alone

    // The partly filled byte as the only pending output (two clear codes
    // first, so that the stream's padding bits make no further code).
    Decoder e({LZW_MODE_GIF, 4}, HandStream({16, 16, 9}, Dialect::Gif, 4));
    ASSERT_EQ(e.Decode(), LZW_NEED_INPUT);
    EXPECT_EQ(e.Staged(), 0u);
    ASSERT_EQ(VornLzwDecodeFlush(&e.b), LZW_OK);
    EXPECT_EQ(e.Delivered(), Bytes{0x90});
}

TEST(DecodeFlush, OverSeveralWindowsAndExactFit) {
    const Bytes data = MixedSymbols(2500, 8, 21);
    const Bytes stream = TestStream(data, {Dialect::Gif, 8, false});
    for (std::size_t window : {std::size_t{1000}, std::size_t{500}}) {
        SCOPED_TRACE(window);
        Decoder d(kGif8, stream, window);
        ASSERT_EQ(d.Decode(), LZW_NEED_INPUT);  // all 2500 bytes still staged
        Bytes out;
        int32_t r;
        int fulls = 0;
        while ((r = VornLzwDecodeFlush(&d.b)) == LZW_OUTPUT_FULL) {
            EXPECT_EQ(d.b.outCur, d.b.outBase);
            out.insert(out.end(), d.out.begin(), d.out.end());
            ++fulls;
        }
        ASSERT_EQ(r, LZW_OK);
        out.insert(out.end(), d.b.outBase, d.b.outCur);
        EXPECT_EQ(out, data);
        if (window == 500) {
            // The last staged byte fills the fifth window exactly: 0, no rewind.
            EXPECT_EQ(fulls, 4);
            EXPECT_EQ(d.b.outCur, d.b.outEnd);
        } else {
            EXPECT_EQ(fulls, 2);
        }
        EXPECT_EQ(VornLzwDecodeFlush(&d.b), LZW_OK);  // nothing pending any more
    }
}

TEST(DecodeFlush, AfterTheEndCodeChangesNothing) {
    Decoder d({LZW_MODE_GIF, 4}, HandStream({16, 1, 2, 3, 17}, Dialect::Gif, 4));
    ASSERT_EQ(d.Decode(), LZW_END);
    const VornLzwBlock before = Snapshot(d.b);
    EXPECT_EQ(VornLzwDecodeFlush(&d.b), LZW_OK);
    EXPECT_TRUE(SameBytes(before, d.b));
}

// ------------------------------------------------------- restart and Done

TEST(DecodeLifecycle, InitNoMallocDropsStagedOutputAndKeepsSettings) {
    Decoder d({LZW_MODE_GIF, 4}, HandStream({16, 1, 2}, Dialect::Gif, 4));
    ASSERT_EQ(d.Decode(), LZW_NEED_INPUT);
    ASSERT_EQ(d.Staged(), 1u);  // 0x12, not delivered
    uint8_t* const area = reinterpret_cast<uint8_t*>(d.b.prefixTable);
    ASSERT_EQ(VornLzwDecodeInitNoMalloc(&d.b), LZW_OK);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(d.b.prefixTable), area);
    EXPECT_EQ(d.b.stageWrite, d.b.stageBase);
    EXPECT_EQ(d.b.clearCode, 16);  // 4-bit setting kept
    EXPECT_EQ(d.b.bitsPerSample, 4);
    EXPECT_EQ(d.b.state, LZW_DEC_START);
    EXPECT_EQ(d.b.bitCount, 8);

    // The next stream's output starts at the head of the staging buffer.
    const Bytes next = HandStream({16, 5, 6, 17}, Dialect::Gif, 4);
    VornLzwDecodeInitInputData(&d.b, static_cast<int32_t>(next.size()), next.data());
    ASSERT_EQ(d.Decode(), LZW_END);
    EXPECT_EQ(d.Delivered(), Bytes{0x56});

    // Init goes back to 8 bits and 256 roots.
    VornLzwDecodeDone(&d.b);
    ASSERT_EQ(VornLzwDecodeInit(&d.b, LZW_MODE_GIF), LZW_OK);
    EXPECT_EQ(d.b.clearCode, 256);
    EXPECT_EQ(d.b.bitsPerSample, 8);
}

TEST(DecodeLifecycle, DoneTwiceAndOnAZeroedBlock) {
    VornLzwBlock b{};
    EXPECT_EQ(VornLzwDecodeDone(&b), LZW_OK);  // never initialised
    ASSERT_EQ(VornLzwDecodeInit(&b, LZW_MODE_TIFF), LZW_OK);
    EXPECT_EQ(VornLzwDecodeDone(&b), LZW_OK);
    EXPECT_EQ(b.prefixTable, nullptr);
    EXPECT_EQ(b.stageBase, nullptr);
    EXPECT_EQ(VornLzwDecodeDone(&b), LZW_OK);  // gives nothing back twice
}

TEST(DecodeSettings, SetBitsPerSample) {
    VornLzwBlock b{};
    ASSERT_EQ(VornLzwDecodeInit(&b, LZW_MODE_GIF), LZW_OK);
    VornLzwDecodeSetBitsPerSample(&b, 1);
    EXPECT_EQ(b.bitsPerSample, 1);
    EXPECT_EQ(b.clearCode, 4);
    EXPECT_EQ(b.endCode, 5);
    EXPECT_EQ(b.initialWidth, 3);
    EXPECT_EQ(b.codeWidth, 3);
    EXPECT_EQ(b.nextCode, 6);
    VornLzwDecodeSetBitsPerSample(&b, 8);
    EXPECT_EQ(b.clearCode, 256);
    EXPECT_EQ(b.initialWidth, 9);
    VornLzwDecodeDone(&b);

    for (int mode : {LZW_MODE_TIFF, LZW_MODE_TIFF_DIFF}) {
        ASSERT_EQ(VornLzwDecodeInit(&b, mode), LZW_OK);
        VornLzwBlock before = Snapshot(b);
        VornLzwDecodeSetBitsPerSample(&b, 4);
        before.bitsPerSample = 4;
        EXPECT_TRUE(SameBytes(before, b));
        VornLzwDecodeDone(&b);
    }
}

// Settings that have no decoder: Decode returns LZW_OK and changes nothing,
// also for sample sizes whose roots would not fit the table (SetBitsPerSample
// then leaves the table alone) and pixel sizes the predictor has no case for.
TEST(DecodeSettings, SettingsWithoutADecoderChangeNothing) {
    struct Case {
        const char* name;
        int mode;
        int bits;
        int samples;
    };
    const Case cases[] = {
        {"mode 0", 0, 8, 1},          {"mode 4", 4, 8, 1},
        {"gif 9 bits", 1, 9, 1},      {"gif 12 bits", 1, 12, 1},
        {"gif 20 bits", 1, 20, 1},    {"gif 0 bits", 1, 0, 1},
        {"gif -3 bits", 1, -3, 1},    {"diff 16-bit pixels", 3, 16, 1},
        {"diff 12-bit pixels", 3, 4, 3}, {"diff huge pixels", 3, 1 << 20, 1 << 20},
    };
    const Bytes stream = HandStream({256, 1, 2, 257}, Dialect::Tiff);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VornLzwBlock b{};
        ASSERT_EQ(VornLzwDecodeInit(&b, c.mode), LZW_OK);
        // Entries above the roots hold whatever the allocator left: give
        // them known contents, so that any write to them shows.
        std::memset(b.suffixTable + 256, 0x5A, 4096 - 256);
        const Bytes roots(b.suffixTable, b.suffixTable + 4096);
        VornLzwDecodeSetBitsPerSample(&b, c.bits);
        VornLzwDecodeSetSamplesPerPixel(&b, c.samples);
        if (c.bits < 1 || c.bits > 11) {
            EXPECT_EQ(b.clearCode, 256);
            EXPECT_EQ(Bytes(b.suffixTable, b.suffixTable + 4096), roots);
        }
        Bytes out(100);
        VornLzwDecodeInitInputData(&b, static_cast<int32_t>(stream.size()), stream.data());
        VornLzwDecodeInitOutputData(&b, 100, out.data());
        const VornLzwBlock before = Snapshot(b);
        EXPECT_EQ(VornLzwDecode(&b), LZW_OK);
        EXPECT_TRUE(SameBytes(before, b));
        EXPECT_EQ(VornLzwDecodeFlush(&b), LZW_OK);
        VornLzwDecodeDone(&b);
    }
}

// ------------------------------------------------ the staging buffer's safety

// After a full table is reported, a caller that keeps calling gets one more
// string per call; the strings go out before the next is staged, so the
// staging buffer never grows past its 8192 bytes and nothing is lost.
TEST(DecodeSafety, CallingOnPastAFullTable) {
    std::vector<uint32_t> codes = LongestChain(8, 'x');  // fills the table
    const int extra = 40;                                // 40 x 3839 bytes
    for (int i = 0; i < extra; ++i) codes.push_back(4095);
    codes.push_back(257);
    Decoder d(kTiff, HandStream(codes, Dialect::Tiff), 65535);
    Bytes out;
    int badData = 0;
    for (int calls = 0; calls < 1000; ++calls) {
        const int32_t r = d.Decode();
        ASSERT_LE(d.b.stageWrite - d.b.stageRead, 8192);  // staged, wherever the ring's batch starts
        if (r == LZW_BAD_DATA) {
            ++badData;
            EXPECT_EQ(d.b.state, LZW_DEC_READ);
            EXPECT_EQ(d.b.nextCode, 4096);
        }
        out.insert(out.end(), d.b.outBase, r == LZW_OUTPUT_FULL ? d.b.outEnd : d.b.outCur);
        VornLzwDecodeInitOutputData(&d.b, 65535, d.out.data());
        if (r == LZW_END) break;
    }
    EXPECT_EQ(badData, extra);
    const std::size_t chain = 3839u * 3840u / 2u;
    EXPECT_EQ(out.size(), chain + extra * 3839u);
    EXPECT_EQ(out, Repeat('x', out.size()));
    EXPECT_EQ(d.b.state, LZW_DEC_DONE);
}

// A table reset under a running stream (a new input window set with
// InitInputData, which resets the table) keeps the previous code, so codes
// can then define strings longer than any a valid stream has, and entries
// can be redefined while older strings still lead through them (a prefix
// chain may even come round to itself).  Such output is meaningless, but
// decoding must stay inside the staging buffer and end: strings are walked
// by their recorded length, up to what the staging buffer holds (4096
// symbols), and a longer one is a bad code.
TEST(DecodeSafety, OverlongStringsAfterAResetUnderARunningStream) {
    // One continuous bit stream: the chain, then codes 258, 259, ... that
    // each name the string being defined, one longer than the last (3840
    // up to 4096 symbols for 258..514, then 515), read at 9 and 10 bits
    // after the reset.  The first window ends with the chain's last byte.
    std::vector<Code> codes = WithDecoderWidths(LongestChain(8, 'y'), Dialect::Tiff);
    int chainBits = 0;
    for (const Code& c : codes) chainBits += c.width;
    for (uint32_t c = 258; c <= 520; ++c) codes.push_back({c, c <= 510 ? 9 : 10});
    const Bytes all = PackMsb(codes);
    const std::size_t split = static_cast<std::size_t>(chainBits + 7) / 8;
    Decoder d(kTiff, Bytes(all.begin(), all.begin() + static_cast<long>(split)), 65535);
    Bytes out;
    int32_t r;
    while ((r = d.Decode()) == LZW_OUTPUT_FULL) out.insert(out.end(), d.out.begin(), d.out.end());
    ASSERT_EQ(r, LZW_NEED_INPUT);
    out.insert(out.end(), d.b.outBase, d.b.outCur);
    EXPECT_EQ(d.b.curCode, 4095);

    const Bytes second(all.begin() + static_cast<long>(split), all.end());
    VornLzwDecodeInitInputData(&d.b, static_cast<int32_t>(second.size()), second.data());
    VornLzwDecodeInitOutputData(&d.b, 65535, d.out.data());
    for (int calls = 0; calls < 1000; ++calls) {
        r = d.Decode();
        ASSERT_LE(d.b.stageWrite - d.b.stageRead, 8192);  // staged, wherever the ring's batch starts
        out.insert(out.end(), d.b.outBase, r == LZW_OUTPUT_FULL && d.b.outCur == d.b.outBase ? d.b.outEnd : d.b.outCur);
        VornLzwDecodeInitOutputData(&d.b, 65535, d.out.data());
        if (r != LZW_OUTPUT_FULL) break;
    }
    EXPECT_EQ(r, LZW_BAD_DATA);
    EXPECT_EQ(d.b.state, LZW_DEC_DONE);
    std::size_t want = 3839u * 3840u / 2u;
    for (std::size_t len = 3840; len <= 4096; ++len) want += len;
    EXPECT_EQ(out.size(), want);
    // Up to the first string after the reset, the output is still the chain's.
    const std::size_t sound = 3839u * 3840u / 2u + 3840u;
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(sound)), Repeat('y', sound));
}

// Malformed streams of every dialect never make the decoder touch memory
// outside its windows and work area (each window is its own heap buffer, so
// the address sanitizer checks this), and always end.
TEST(DecodeSafety, RandomAndCorruptedStreams) {
    const DecoderSetup setups[] = {kTiff, kGif8, {LZW_MODE_GIF, 4}, {LZW_MODE_GIF, 2, 1, 7},
                                   {LZW_MODE_GIF, 1, 1, 13}, {LZW_MODE_TIFF_DIFF, 8, 3, 17},
                                   {LZW_MODE_TIFF_DIFF, 1, 1, 9}};
    Rng rng(2024);
    for (const DecoderSetup& s : setups) {
        const Dialect dia = s.mode == LZW_MODE_GIF ? Dialect::Gif : Dialect::Tiff;
        const int rootBits = s.mode == LZW_MODE_GIF ? (s.bits == 1 ? 2 : s.bits) : 8;
        for (int trial = 0; trial < 30; ++trial) {
            Bytes stream;
            if (trial % 3 == 0) {
                stream.resize(1 + rng() % 3000);
                for (uint8_t& v : stream) v = static_cast<uint8_t>(rng());
                stream[0] = dia == Dialect::Tiff ? 0x80 : 0x00;  // often a clear code first
            } else {
                stream = TestStream(MixedSymbols(20000, rootBits, rng()), {dia, rootBits});
                for (int flips = 0; flips < 1 + trial % 5; ++flips) {
                    stream[rng() % stream.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
                }
            }
            Schedule sched;
            sched.in = RandomSizes(1, 700, rng());
            sched.out = RandomSizes(1, 9000, rng());
            const DecodeRun run = RunDecoder(s, stream, sched);
            EXPECT_TRUE(run.status == LZW_END || run.status == LZW_BAD_DATA || run.status == LZW_NEED_INPUT);
        }
    }
}

// ------------------------------------------------ against the reference model

// Every field of two decoder blocks that must agree, addresses taken
// relative to their own windows and staging buffers; the pending output,
// the defined table entries and the predictor memory too.
void ExpectSameDecoder(const VornLzwBlock& a, const VornLzwBlock& r, const char* when) {
    SCOPED_TRACE(when);
#define SAME(f) EXPECT_EQ(a.f, r.f) << #f
    SAME(mode); SAME(outAvail); SAME(samplesPerPixel); SAME(bitsPerSample); SAME(inAvail);
    SAME(curCode); SAME(nextCode); SAME(codeWidth); SAME(clearCode); SAME(endCode);
    SAME(widthThreshold); SAME(initialWidth); SAME(bitCount); SAME(curByte); SAME(firstByte);
    SAME(pendingBits); SAME(state); SAME(widthAdjust); SAME(rowPos); SAME(rowWidth);
#undef SAME
    if (a.pendingBits != 0 || r.pendingBits != 0) {
        EXPECT_EQ(a.partialCode, r.partialCode);
    }
    if (a.state == LZW_DEC_COPY_OUT) {
        EXPECT_EQ(a.savedCode, r.savedCode);
    }
    EXPECT_EQ(a.inCur, r.inCur);
    EXPECT_EQ(a.outCur - a.outBase, r.outCur - r.outBase);
    if (a.outCur - a.outBase == r.outCur - r.outBase &&
        std::memcmp(a.outBase, r.outBase, static_cast<std::size_t>(a.outCur - a.outBase)) != 0) {
        EXPECT_EQ(Bytes(a.outBase, a.outCur), Bytes(r.outBase, r.outCur));
    }
    // The staged bytes: a batch of the history ring starts anywhere in its
    // first 64 KiB (the model's at stageBase), so their count is compared.
    ASSERT_EQ(a.stageWrite - a.stageRead, r.stageWrite - r.stageRead);
    ASSERT_LT(a.stageWrite - a.stageRead, static_cast<long>(kStageSize));
    ASSERT_LE(a.stageWrite, a.stageBase + kStageRegion);
    const long partly = a.mode == LZW_MODE_GIF && a.bitsPerSample < 8 && a.samplesPerPixel != 0 ? 1 : 0;
    if (std::memcmp(a.stageRead, r.stageRead, static_cast<std::size_t>(a.stageWrite + partly - a.stageRead)) != 0) {
        EXPECT_EQ(Bytes(a.stageRead, a.stageWrite + partly), Bytes(r.stageRead, r.stageWrite + partly));
    }
    // The predictor's remembered pixel, while a row is under way.
    const int64_t pixel = int64_t{a.bitsPerSample} * a.samplesPerPixel;
    const long lanes = pixel == 24 ? 3 : pixel == 32 ? 4 : pixel == 3 ? 0 : 1;
    if (a.mode == LZW_MODE_TIFF_DIFF && a.rowPos != 0) {
        EXPECT_EQ(Bytes(a.stageBase + kStageSize, a.stageBase + kStageSize + lanes),
                  Bytes(r.stageBase + kStageSize, r.stageBase + kStageSize + lanes));
    }
    const int32_t from = a.clearCode + 2;
    const auto n = static_cast<std::size_t>(a.nextCode > from ? a.nextCode - from : 0);
    const bool sameTable = std::memcmp(a.prefixTable + from, r.prefixTable + from, n * 2) == 0 &&
                           std::memcmp(a.suffixTable + from, r.suffixTable + from, n) == 0 &&
                           std::memcmp(a.lengthTable + from, r.lengthTable + from, n * 2) == 0;
    if (!sameTable) {
        for (int32_t c = from; c < a.nextCode; ++c) {
            ASSERT_EQ(a.prefixTable[c], r.prefixTable[c]) << c;
            ASSERT_EQ(a.suffixTable[c], r.suffixTable[c]) << c;
            ASSERT_EQ(a.lengthTable[c], r.lengthTable[c]) << c;
        }
    }
}

// The library's decoder and the plain reference model, side by side on the
// same streams (valid, corrupted, cut short) and the same random windows,
// now and then with a new input window through InitInputData (which resets
// the table under the running stream): the same result and the same fields
// after every call.
TEST(DecodeReference, EveryFieldAfterEveryCallMatchesTheReferenceModel) {
    const DecoderSetup setups[] = {
        kTiff, kGif8, {LZW_MODE_GIF, 7, 1, 0}, {LZW_MODE_GIF, 5, 1, 0}, {LZW_MODE_GIF, 3, 1, 0},
        {LZW_MODE_GIF, 4, 1, 0}, {LZW_MODE_GIF, 4, 1, 5}, {LZW_MODE_GIF, 2, 1, 0},
        {LZW_MODE_GIF, 2, 1, 301}, {LZW_MODE_GIF, 1, 1, 0}, {LZW_MODE_GIF, 1, 1, 13},
        {LZW_MODE_TIFF_DIFF, 8, 1, 37}, {LZW_MODE_TIFF_DIFF, 8, 3, 0}, {LZW_MODE_TIFF_DIFF, 8, 3, 21},
        {LZW_MODE_TIFF_DIFF, 8, 4, 9}, {LZW_MODE_TIFF_DIFF, 1, 1, 30}, {LZW_MODE_TIFF_DIFF, 2, 1, 7},
        {LZW_MODE_TIFF_DIFF, 4, 1, 0}, {LZW_MODE_TIFF_DIFF, 3, 1, 5}, {LZW_MODE_TIFF_DIFF, 8, 4, 16384},
    };
    Rng rng(99);
    for (const DecoderSetup& s : setups) {
        const Dialect dia = s.mode == LZW_MODE_GIF ? Dialect::Gif : Dialect::Tiff;
        const int rootBits = s.mode == LZW_MODE_GIF ? (s.bits == 1 ? 2 : s.bits) : 8;
        for (int trial = 0; trial < 12; ++trial) {
            SCOPED_TRACE(testing::Message() << "mode " << s.mode << " bits " << s.bits << " samples " << s.samples
                                            << " rowWidth " << s.rowWidth << " trial " << trial);
            Bytes stream;
            if (trial == 0) {
                auto v = LongestChain(rootBits, 1);
                for (int i = 0; i < 5; ++i) v.push_back(4095);  // past a full table
                v.push_back((1u << rootBits) + 1);
                stream = HandStream(v, dia, rootBits);
            } else {
                const bool end = trial % 4 != 3;
                stream = TestStream(MixedSymbols(30000 + rng() % 30000, rootBits, rng()), {dia, rootBits, end});
                if (trial % 3 == 1) {
                    for (int flips = 0; flips < 3; ++flips) stream[rng() % stream.size()] ^= 0x10;
                }
            }
            VornLzwBlock lib{}, ref{};
            InitDecoder(lib, s);
            InitDecoder(ref, s);
            std::size_t pos = 0;
            Bytes piece;
            Bytes outLib, outRef;
            const bool resets = trial % 5 == 4;
            auto feed = [&](bool viaInitInput) {
                const std::size_t n = std::min<std::size_t>(1 + rng() % 500, stream.size() - pos);
                piece.assign(stream.begin() + static_cast<long>(pos), stream.begin() + static_cast<long>(pos + n));
                pos += n;
                for (VornLzwBlock* b : {&lib, &ref}) {
                    if (viaInitInput) {
                        VornLzwDecodeInitInputData(b, static_cast<int32_t>(n), piece.data());
                    } else {
                        b->inCur = piece.data();
                        b->inAvail = static_cast<uint16_t>(n);
                    }
                }
            };
            auto window = [&] {
                // Small windows, and large ones (which the decoder may treat
                // differently inside a call).
                const std::size_t n = rng() % 3 == 0 ? 16384 + rng() % 49152 : 1 + rng() % 9000;
                outLib.assign(n, 0xAA);
                outRef.assign(n, 0x55);
                VornLzwDecodeInitOutputData(&lib, static_cast<int32_t>(n), outLib.data());
                VornLzwDecodeInitOutputData(&ref, static_cast<int32_t>(n), outRef.data());
            };
            feed(true);
            window();
            for (int calls = 0; calls < 200000; ++calls) {
                const int32_t a = VornLzwDecode(&lib);
                const int32_t r = vornlzw_ref::RefDecode(&ref);
                ASSERT_EQ(a, r) << "call " << calls;
                if (a == LZW_OUTPUT_FULL && lib.outCur == lib.outBase) {
                    EXPECT_EQ(outLib, outRef);
                }
                ASSERT_NO_FATAL_FAILURE(ExpectSameDecoder(lib, ref, "after Decode"));
                if (HasFailure()) break;
                if (a == LZW_END || a == LZW_BAD_DATA) break;
                if (a == LZW_OUTPUT_FULL || rng() % 4 == 0) window();
                if (a == LZW_NEED_INPUT) {
                    if (pos == stream.size()) break;
                    feed(resets && rng() % 8 == 0);
                }
            }
            VornLzwDecodeDone(&lib);
            VornLzwDecodeDone(&ref);
            if (HasFailure()) return;
        }
    }
}

// A table reset under a running stream (InitInputData) keeps the previous
// code, which then becomes the prefix of an entry that comes before it; once
// that later entry is redefined, every string through the first one changes.
// Here: 43 roots define entries 258..300 of two symbols each, the stream is
// cut after code 300 and continued through InitInputData; then entry 258
// gets prefix 300, entry 260 is the string of 258 and a symbol, 40 roots
// redefine entry 300, and code 260 must be decoded through the new 300.
TEST(DecodeReference, StringsThroughAnEntryRedefinedAfterAResetUnderARunningStream) {
    std::vector<uint32_t> first{256};
    for (uint32_t r = 0; r < 43; ++r) first.push_back(100 + r);
    first.push_back(300);
    std::vector<Code> codes = WithDecoderWidths(first, Dialect::Tiff);
    int firstBits = 0;
    for (const Code& c : codes) firstBits += c.width;
    for (uint32_t v : {uint32_t{'x'}, uint32_t{258}, uint32_t{'y'}}) codes.push_back({v, 9});
    for (uint32_t r = 0; r < 41; ++r) codes.push_back({10 + r, 9});
    codes.push_back({260, 9});
    codes.push_back({257, 9});
    const Bytes all = PackMsb(codes);
    const std::size_t split = static_cast<std::size_t>(firstBits + 7) / 8;
    const Bytes part1(all.begin(), all.begin() + static_cast<long>(split));
    const Bytes part2(all.begin() + static_cast<long>(split), all.end());

    VornLzwBlock lib{}, ref{};
    Bytes outLib(65535), outRef(65535);
    for (auto [b, out] : {std::pair{&lib, &outLib}, std::pair{&ref, &outRef}}) {
        InitDecoder(*b, kTiff);
        VornLzwDecodeInitInputData(b, static_cast<int32_t>(part1.size()), part1.data());
        VornLzwDecodeInitOutputData(b, 65535, out->data());
    }
    ASSERT_EQ(VornLzwDecode(&lib), LZW_NEED_INPUT);
    ASSERT_EQ(vornlzw_ref::RefDecode(&ref), LZW_NEED_INPUT);
    EXPECT_EQ(lib.curCode, 300);
    for (VornLzwBlock* b : {&lib, &ref}) {
        VornLzwDecodeInitInputData(b, static_cast<int32_t>(part2.size()), part2.data());
    }
    ASSERT_EQ(VornLzwDecode(&lib), LZW_END);
    ASSERT_EQ(vornlzw_ref::RefDecode(&ref), LZW_END);
    ExpectSameDecoder(lib, ref, "at the end code");
    EXPECT_EQ(outLib, outRef);
    VornLzwDecodeDone(&lib);
    VornLzwDecodeDone(&ref);
}

// The same, with the reset made between two calls in the middle of the code
// loop's work (after a copy-out filled the window exactly, state 2), so
// that the entry out of order is added inside the code loop itself.
TEST(DecodeReference, EntryOutOfOrderAddedInsideTheCodeLoop) {
    // 4005 bytes from a chain of codes 258..345, 91 roots (4096), then code
    // 347 (two symbols): 4098 bytes staged, copied out into a window of 4098.
    std::vector<uint32_t> v{256, 'a'};
    for (uint32_t c = 258; c <= 345; ++c) v.push_back(c);
    for (uint32_t i = 0; i < 90; ++i) v.push_back(1 + i % 50);
    v.push_back(200);
    v.push_back(347);
    // After the reset: 258 = (347, 'x'), 260 = (258, 'y'), 88 roots (which
    // redefine 347), then 260 through the new 347, and the end code.
    v.push_back('x');
    v.push_back(258);
    v.push_back('y');
    for (uint32_t i = 0; i < 88; ++i) v.push_back(60 + i % 90);
    v.push_back(260);
    v.push_back(257);
    std::vector<Code> codes;
    for (uint32_t c : v) codes.push_back({c, 9});
    const Bytes all = PackMsb(codes);

    VornLzwBlock lib{}, ref{};
    Bytes outLib(4098), outRef(4098);
    for (auto [b, out] : {std::pair{&lib, &outLib}, std::pair{&ref, &outRef}}) {
        InitDecoder(*b, kTiff);
        VornLzwDecodeInitInputData(b, static_cast<int32_t>(all.size()), all.data());
        VornLzwDecodeInitOutputData(b, 4098, out->data());
    }
    ASSERT_EQ(VornLzwDecode(&lib), LZW_OUTPUT_FULL);
    ASSERT_EQ(vornlzw_ref::RefDecode(&ref), LZW_OUTPUT_FULL);
    ASSERT_EQ(lib.state, LZW_DEC_READ);
    ASSERT_EQ(lib.curCode, 347);
    ExpectSameDecoder(lib, ref, "after the copy-out");
    for (VornLzwBlock* b : {&lib, &ref}) {
        VornLzwDecodeInitInputData(b, b->inAvail, b->inCur);  // the rest, with a table reset
    }
    ASSERT_EQ(VornLzwDecode(&lib), LZW_END);
    ASSERT_EQ(vornlzw_ref::RefDecode(&ref), LZW_END);
    ExpectSameDecoder(lib, ref, "at the end code");
    VornLzwDecodeDone(&lib);
    VornLzwDecodeDone(&ref);
}

// Streams rich in long repeated strings through large output windows, where
// the decoder copies strings it staged before (also across a copy-out that
// reset the staging buffer): the bytes must be the stream's.
TEST(DecodeReference, LongRepeatsThroughLargeWindows) {
    Rng rng(5);
    for (int trial = 0; trial < 60; ++trial) {
        SCOPED_TRACE(trial);
        // Stretches of earlier output, some many bytes long, with noise.
        Bytes data;
        while (data.size() < 60000) {
            const std::size_t len = 1 + rng() % (trial % 2 == 0 ? 12 : 200);
            if (data.size() > 500 && rng() % 4 != 0) {
                const std::size_t from = data.size() - 1 - rng() % std::min<std::size_t>(data.size() - 1, 4000);
                for (std::size_t i = 0; i < len; ++i) data.push_back(data[from + i]);
            } else {
                for (std::size_t i = 0; i < len; ++i) data.push_back(static_cast<uint8_t>(rng() % 7));
            }
        }
        const bool gif = trial % 3 == 0;
        const Bytes stream = TestStream(data, {gif ? Dialect::Gif : Dialect::Tiff, 8});
        Schedule sched{RandomSizes(1000, 65535, rng()), RandomSizes(4096, 65535, rng())};
        const DecodeRun run = RunDecoder(gif ? kGif8 : kTiff, stream, sched);
        EXPECT_EQ(run.status, LZW_END);
        ASSERT_TRUE(run.out == data);
    }
}

// The short strings cache outlives a call, so it must follow every change
// made to the table between calls, whatever made it.  Each case decodes a
// first stream to its end, so that the cache holds its strings, then
// changes the block (`between`), decodes the first half of a second stream,
// changes the block again (`atCut`) and decodes the rest, the library's
// decoder beside the reference model: the same result and fields after
// every call.
struct CacheCase {
    const char* name;
    DecoderSetup setup;
    int firstBits, secondBits;  // root bits of the two streams
    void (*between)(VornLzwBlock&);
    void (*atCut)(VornLzwBlock&);
};

const CacheCase kCacheCases[] = {
    // A reset keeps the cache valid (entries at and above nextCode are
    // redefined before they are used).
    {"new stream after InitNoMalloc", kTiff, 8, 8, [](VornLzwBlock& b) { VornLzwDecodeInitNoMalloc(&b); },
     [](VornLzwBlock&) {}},
    // The caller moves nextCode forward: the entries it skips hold strings
    // of the first stream, through entries the second stream redefined.
    {"nextCode moved forward by the caller", kTiff, 8, 8, [](VornLzwBlock& b) { VornLzwDecodeInitNoMalloc(&b); },
     [](VornLzwBlock& b) { b.nextCode = std::min(b.nextCode + 600, 4000); }},
    // Small pixels decode without the cache; back at 8 bits, in the same
    // stream, the entries they added must not come from it.
    {"entries added by a routine without the cache", {LZW_MODE_TIFF_DIFF, 8, 1, 0}, 8, 8,
     [](VornLzwBlock& b) {
         VornLzwDecodeInitNoMalloc(&b);
         VornLzwDecodeSetBitsPerSample(&b, 1);
     },
     [](VornLzwBlock& b) { VornLzwDecodeSetBitsPerSample(&b, 8); }},
    // GIF alphabets of different sizes: entries of the one are roots of
    // the other.
    {"GIF 7-bit stream, then 8-bit", {LZW_MODE_GIF, 7, 1, 0}, 7, 8,
     [](VornLzwBlock& b) {
         VornLzwDecodeSetBitsPerSample(&b, 8);
         VornLzwDecodeInitNoMalloc(&b);
     },
     [](VornLzwBlock&) {}},
    {"GIF 8-bit stream, then 5-bit", kGif8, 8, 5,
     [](VornLzwBlock& b) {
         VornLzwDecodeSetBitsPerSample(&b, 5);
         VornLzwDecodeInitNoMalloc(&b);
     },
     [](VornLzwBlock&) {}},
};

TEST(DecodeReference, ShortStringsCacheFollowsTableChangesBetweenCalls) {
    Rng rng(2024);
    for (const CacheCase& k : kCacheCases) {
        SCOPED_TRACE(k.name);
        const Dialect dia = k.setup.mode == LZW_MODE_GIF ? Dialect::Gif : Dialect::Tiff;
        const Bytes first = TestStream(MixedSymbols(40000, k.firstBits, rng()), {dia, k.firstBits});
        const Bytes second = TestStream(MixedSymbols(40000, k.secondBits, rng()), {dia, k.secondBits});
        VornLzwBlock lib{}, ref{};
        InitDecoder(lib, k.setup);
        InitDecoder(ref, k.setup);
        Bytes outLib, outRef;
        // Decodes input [from, to) of the stream, given through inCur and
        // inAvail, with output windows of random sizes, until the input
        // is used up or the stream ends; the last result.
        auto run = [&](const Bytes& stream, std::size_t from, std::size_t to) {
            int32_t a = LZW_NEED_INPUT;
            for (VornLzwBlock* b : {&lib, &ref}) {
                b->inCur = stream.data() + from;
                b->inAvail = static_cast<uint16_t>(to - from);
            }
            for (int calls = 0; calls < 10000; ++calls) {
                const std::size_t n = 1 + rng() % (rng() % 2 == 0 ? 300 : 20000);
                outLib.assign(n, 0xAA);
                outRef.assign(n, 0x55);
                VornLzwDecodeInitOutputData(&lib, static_cast<int32_t>(n), outLib.data());
                VornLzwDecodeInitOutputData(&ref, static_cast<int32_t>(n), outRef.data());
                a = VornLzwDecode(&lib);
                EXPECT_EQ(a, vornlzw_ref::RefDecode(&ref)) << "call " << calls;
                EXPECT_EQ(Bytes(lib.outBase, lib.outCur), Bytes(ref.outBase, ref.outCur)) << "call " << calls;
                ExpectSameDecoder(lib, ref, "after Decode");
                if (HasFailure() || a == LZW_END || a == LZW_BAD_DATA || a == LZW_NEED_INPUT) break;
            }
            return a;
        };
        ASSERT_LE(first.size(), 65535u);
        ASSERT_LE(second.size(), 65535u);
        EXPECT_EQ(run(first, 0, first.size()), LZW_END);
        k.between(lib);
        k.between(ref);
        const std::size_t cut = second.size() / 2;
        EXPECT_EQ(run(second, 0, cut), LZW_NEED_INPUT);
        k.atCut(lib);
        k.atCut(ref);
        run(second, cut, second.size());
        VornLzwDecodeDone(&lib);
        VornLzwDecodeDone(&ref);
        if (HasFailure()) return;
    }
}

// ------------------------------------------------ window-schedule invariance

struct InvarianceCase {
    std::string name;
    DecoderSetup setup;
    Bytes stream;
    Bytes expected;
    int32_t status;     // final Decode result (1: stopped short of the end code, flushed)
    bool tinyWindows;   // also run with 1-byte input and output windows
};

std::vector<InvarianceCase> InvarianceCases() {
    std::vector<InvarianceCase> cases;
    const std::size_t kLong = 150000;  // fills and clears the table several times
    // Plain bytes, both dialects.
    for (Dialect dia : {Dialect::Tiff, Dialect::Gif}) {
        const DecoderSetup s = dia == Dialect::Tiff ? kTiff : kGif8;
        const std::string d = dia == Dialect::Tiff ? "tiff" : "gif8";
        const Bytes data = MixedSymbols(kLong, 8, 1);
        cases.push_back({d + " long", s, TestStream(data, {dia, 8}), data, LZW_END, true});
        cases.push_back({d + " no end code", s, TestStream(data, {dia, 8, false}), data, LZW_NEED_INPUT, false});
        const Bytes chain = HandStream([] { auto v = LongestChain(8, 200); v.push_back(257); return v; }(), dia);
        cases.push_back({d + " longest strings", s, chain, Repeat(200, 3839u * 3840u / 2u), LZW_END, false});
        // Random patterns repeated: long strings of varied bytes, among them
        // codes defined by themselves (the previous string and its first
        // byte), which cross window ends.  Periods of 2 and 3 bytes (dithered
        // graphics) make such codes of every length, which the fast loop
        // copies from the previous string once they are 48 bytes long.
        for (std::size_t period : {std::size_t{2}, std::size_t{3}, std::size_t{97}}) {
            Bytes periodic;
            Bytes pattern = MixedSymbols(period, 8, 7);
            for (std::size_t i = 0; period < 97 && i < period; ++i) pattern[i] = static_cast<uint8_t>(11 + 37 * i);
            while (periodic.size() < kLong) periodic.insert(periodic.end(), pattern.begin(), pattern.end());
            const std::string n = period == 97 ? " periodic" : " period " + std::to_string(period);
            cases.push_back({d + n, s, TestStream(periodic, {dia, 8}), periodic, LZW_END, false});
        }
        Bytes bad = HandStream({256, 10, 20, 258, 259, 400}, dia);
        cases.push_back({d + " bad code", s, bad, {10, 20, 10, 20, 20, 10}, LZW_BAD_DATA, true});
    }
    // Packed samples, with and without rows.
    for (int k : {4, 2, 1}) {
        const int rootBits = k == 1 ? 2 : k;
        for (uint16_t rw : {uint16_t{0}, uint16_t{1}, uint16_t{7}, uint16_t{333}}) {
            const Bytes samples = MixedSymbols(kLong / 2, k, static_cast<uint32_t>(k * 10 + rw));
            const std::string n = "gif" + std::to_string(k) + " rows " + std::to_string(rw);
            const DecoderSetup s{LZW_MODE_GIF, k, 1, rw};
            const Bytes stream = TestStream(samples, {Dialect::Gif, rootBits});
            cases.push_back({n, s, stream, PackRows(samples, k, rw), LZW_END, rw == 7});
            cases.push_back({n + " no end code", s, TestStream(samples, {Dialect::Gif, rootBits, false}),
                             PackRows(samples, k, rw), LZW_NEED_INPUT, false});
        }
        auto v = LongestChain(rootBits, 1);
        v.push_back((1u << rootBits) + 1);
        const std::size_t n = (4095u - (1u << rootBits)) * (4096u - (1u << rootBits)) / 2u;
        cases.push_back({"gif" + std::to_string(k) + " longest strings", {LZW_MODE_GIF, k, 1, 1000},
                         HandStream(v, Dialect::Gif, rootBits), PackRows(Bytes(n, 1), k, 1000), LZW_END, false});
    }
    // Differencing, every pixel size.
    struct Px {
        int bits, samples;
        uint16_t rw;
    };
    for (Px p : {Px{8, 1, 100}, Px{8, 3, 50}, Px{8, 4, 33}, Px{1, 1, 61}, Px{2, 1, 30}, Px{4, 1, 9}, Px{8, 1, 0}}) {
        const int pixel = p.bits * p.samples;
        const Bytes image = MixedSymbols(kLong / 2, 8, static_cast<uint32_t>(pixel));
        const Bytes stream = TestStream(DifferenceRows(image, pixel, p.rw), {Dialect::Tiff, 8});
        cases.push_back({"diff " + std::to_string(pixel) + "-bit rows " + std::to_string(p.rw),
                         {LZW_MODE_TIFF_DIFF, p.bits, p.samples, p.rw}, stream, image, LZW_END, pixel == 24});
    }
    const Bytes raw = MixedSymbols(20000, 8, 77);
    cases.push_back({"diff 3-bit passes bytes", {LZW_MODE_TIFF_DIFF, 3, 1, 10}, TestStream(raw, {}), raw, LZW_END,
                     false});
    return cases;
}

TEST(DecodeInvariance, EveryWindowScheduleGivesTheSameBytesAndStatus) {
    for (const InvarianceCase& c : InvarianceCases()) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, Schedule>> schedules;
        schedules.push_back({"large", {}});
        schedules.push_back({"random", {RandomSizes(1, 400, 1), RandomSizes(1, 6000, 2)}});
        schedules.push_back({"small random", {RandomSizes(1, 3, 3), RandomSizes(1, 40, 4)}});
        if (c.tinyWindows) schedules.push_back({"one byte", {Fixed(1), Fixed(1)}});
        for (const auto& [name, sched] : schedules) {
            SCOPED_TRACE(name);
            const DecodeRun run = RunDecoder(c.setup, c.stream, sched);
            EXPECT_EQ(run.status, c.status);
            ASSERT_EQ(run.out.size(), c.expected.size());
            EXPECT_TRUE(run.out == c.expected);
        }
    }
}

// ------------------------------------------------ the fast loop's two builds

// The fast loop runs its BMI2 build where the processor has BMI2, unless
// VORNLZW_PORTABLE asks for the portable one (the suite runs the decoder
// tests both ways: the *_portable cases).
TEST(DecodeDispatch, EnvironmentChoosesThePortableBuild) {
    const char* portable = std::getenv("VORNLZW_PORTABLE");
    const bool forced = portable != nullptr && *portable != '\0' && std::strcmp(portable, "0") != 0;
#if defined(__x86_64__)
    __builtin_cpu_init();
    const bool bmi2 = __builtin_cpu_supports("bmi2") != 0;
#else
    const bool bmi2 = false;
#endif
    EXPECT_EQ(DecoderUsesBmi2(), bmi2 && !forced);
}

}  // namespace
