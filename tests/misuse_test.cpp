// Every entry point on a block that holds no work area: one never
// initialised (zero-filled, perhaps with a mode stored), one given back by
// either Done, one whose Init failed.  Each call returns LZW_OK, changes no
// field but the setting it stores, writes nothing into the windows and
// touches no memory outside the block (the suite runs under AddressSanitizer
// and valgrind, which see a freed or absent work area being used).  After
// any of these the block takes Init again and works.
//
// Init is made to fail by wrapping malloc at link time (tests/CMakeLists.txt):
// the library itself has no hook for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lzw_test_stream.h"
#include "vornlzw.h"

using vornlzw_test::Bytes;
using vornlzw_test::MixedSymbols;
using vornlzw_test::TestStream;

#ifdef VORNLZW_TEST_FAILING_MALLOC
extern "C" void* __real_malloc(std::size_t size);
extern "C" void* __wrap_malloc(std::size_t size);

namespace {
bool failNextMalloc = false;
}

extern "C" void* __wrap_malloc(std::size_t size) {
    if (failNextMalloc) {
        failNextMalloc = false;
        return nullptr;
    }
    return __real_malloc(size);
}
#endif

namespace {

constexpr uint8_t kUntouched = 0xEE;  // what the windows hold before each call

// A block with the buffers its windows point into.
struct Subject {
    VornLzwBlock b{};
    Bytes input;
    Bytes output = Bytes(64, kUntouched);
    Bytes spare = Bytes(64, kUntouched);  // the window the InitOutputData calls set
};

// Both windows set through the block's fields, as a caller may, so that no
// entry point runs while a state is made.
void SetWindows(Subject& s) {
    std::fill(s.output.begin(), s.output.end(), kUntouched);
    s.b.inBase = s.input.data();
    s.b.inCur = s.input.data();
    s.b.inEnd = s.input.data() + s.input.size();
    s.b.inAvail = static_cast<uint16_t>(s.input.size());
    s.b.outBase = s.output.data();
    s.b.outCur = s.output.data();
    s.b.outEnd = s.output.data() + s.output.size();
    s.b.outAvail = static_cast<uint16_t>(s.output.size());
}

// Done and a failed Init leave no address into a work area in the block.
void ExpectNoWorkAreaAddresses(const VornLzwBlock& b) {
    EXPECT_EQ(b.workCopy, nullptr);
    EXPECT_EQ(b.prefixTable, nullptr);
    EXPECT_EQ(b.suffixTable, nullptr);
    EXPECT_EQ(b.lengthTable, nullptr);
    EXPECT_EQ(b.childTable, nullptr);
    EXPECT_EQ(b.siblingTable, nullptr);
    EXPECT_EQ(b.stageRead, nullptr);
    EXPECT_EQ(b.stageWrite, nullptr);
    EXPECT_EQ(b.stageLimit, nullptr);
    EXPECT_EQ(b.stageBase, nullptr);
}

Bytes TiffStream(std::size_t n) { return TestStream(MixedSymbols(n, 8, 7), {vornlzw_test::Dialect::Tiff, 8, true}); }

// A decoder stopped by a full window with bytes still staged, then Done.
void DecoderDoneMidStream(Subject& s, int mode) {
    ASSERT_EQ(VornLzwDecodeInit(&s.b, mode), LZW_OK);
    if (mode == LZW_MODE_GIF) {
        VornLzwDecodeSetBitsPerSample(&s.b, 4);
        s.input = TestStream(MixedSymbols(3000, 4, 7), {vornlzw_test::Dialect::Gif, 4, true});
    } else {
        s.input = TiffStream(3000);
    }
    if (mode == LZW_MODE_TIFF_DIFF) {
        VornLzwDecodeSetBitsPerSample(&s.b, 8);
        VornLzwDecodeSetSamplesPerPixel(&s.b, 3);
        s.b.rowWidth = 10;
    }
    SetWindows(s);
    ASSERT_EQ(VornLzwDecode(&s.b), LZW_OUTPUT_FULL);
    ASSERT_EQ(VornLzwDecodeDone(&s.b), LZW_OK);
    ExpectNoWorkAreaAddresses(s.b);
    SetWindows(s);
}

// An encoder ended by EncodeDone.
void EncoderDone(Subject& s, int mode) {
    ASSERT_EQ(VornLzwEncodeInit(&s.b, mode), LZW_OK);
    if (mode == LZW_MODE_GIF) VornLzwEncodeSetBitsPerSample(&s.b, 4);
    s.input = MixedSymbols(100, 8, 3);
    Bytes stream(4096);
    SetWindows(s);
    VornLzwEncodeInitOutputData(&s.b, static_cast<int32_t>(stream.size()), stream.data());
    ASSERT_EQ(VornLzwEncode(&s.b), LZW_NEED_INPUT);
    ASSERT_EQ(VornLzwEncodeDone(&s.b), LZW_OK);
    ExpectNoWorkAreaAddresses(s.b);
    SetWindows(s);
}

// An encoder abandoned at a full window and given back with DecodeDone, as
// the C++ layer does: the area goes without the stream's end being written.
void EncoderAbandoned(Subject& s) {
    ASSERT_EQ(VornLzwEncodeInit(&s.b, LZW_MODE_TIFF), LZW_OK);
    s.input = MixedSymbols(3000, 8, 3);
    SetWindows(s);
    ASSERT_EQ(VornLzwEncode(&s.b), LZW_OUTPUT_FULL);
    ASSERT_EQ(VornLzwDecodeDone(&s.b), LZW_OK);
    ExpectNoWorkAreaAddresses(s.b);
    SetWindows(s);
}

#ifdef VORNLZW_TEST_FAILING_MALLOC
// Init on a block full of leftovers, with the work area refused.
void FailedInit(Subject& s, int32_t (*init)(VornLzwBlock*, int32_t), int mode) {
    std::memset(&s.b, 0xA5, sizeof s.b);
    failNextMalloc = true;
    const int32_t result = init(&s.b, mode);
    failNextMalloc = false;
    ASSERT_EQ(result, LZW_NO_MEMORY);
    EXPECT_EQ(s.b.mode, mode);
    ExpectNoWorkAreaAddresses(s.b);
    s.input = TiffStream(200);
    SetWindows(s);
}
#endif

struct State {
    const char* name;
    void (*make)(Subject&);
};

void Zeroed(Subject& s, int mode) {
    s.b = VornLzwBlock{};
    s.b.mode = static_cast<uint8_t>(mode);
    s.input = TiffStream(200);
    SetWindows(s);
}

const State kStates[] = {
    {"zeroed", [](Subject& s) { Zeroed(s, 0); }},
    {"zeroed with mode 1", [](Subject& s) { Zeroed(s, LZW_MODE_GIF); }},
    {"zeroed with mode 2", [](Subject& s) { Zeroed(s, LZW_MODE_TIFF); }},
    {"zeroed with mode 3", [](Subject& s) { Zeroed(s, LZW_MODE_TIFF_DIFF); }},
    {"decoder done, mode 1", [](Subject& s) { DecoderDoneMidStream(s, LZW_MODE_GIF); }},
    {"decoder done, mode 2", [](Subject& s) { DecoderDoneMidStream(s, LZW_MODE_TIFF); }},
    {"decoder done, mode 3", [](Subject& s) { DecoderDoneMidStream(s, LZW_MODE_TIFF_DIFF); }},
    {"encoder done, mode 1", [](Subject& s) { EncoderDone(s, LZW_MODE_GIF); }},
    {"encoder done, mode 2", [](Subject& s) { EncoderDone(s, LZW_MODE_TIFF); }},
    {"encoder abandoned by DecodeDone", EncoderAbandoned},
#ifdef VORNLZW_TEST_FAILING_MALLOC
    {"decoder Init failed, mode 2", [](Subject& s) { FailedInit(s, VornLzwDecodeInit, LZW_MODE_TIFF); }},
    {"decoder Init failed, mode 1", [](Subject& s) { FailedInit(s, VornLzwDecodeInit, LZW_MODE_GIF); }},
    {"encoder Init failed, mode 2", [](Subject& s) { FailedInit(s, VornLzwEncodeInit, LZW_MODE_TIFF); }},
    {"encoder Init failed, mode 1", [](Subject& s) { FailedInit(s, VornLzwEncodeInit, LZW_MODE_GIF); }},
#endif
};

// An entry point with its arguments, and the fields it stores on a block
// without a work area (`expected` is the block as it was before the call).
struct Call {
    const char* name;
    int32_t (*run)(Subject&);
    void (*stores)(VornLzwBlock& expected, Subject&);
};

void StoresNothing(VornLzwBlock&, Subject&) {}

void StoresInput(VornLzwBlock& e, Subject& s) {
    e.inBase = s.input.data() + 1;
    e.inCur = e.inBase;
    e.inEnd = e.inBase + 5;
    e.inAvail = 5;
}

void StoresOutput(VornLzwBlock& e, Subject& s) {
    e.outBase = s.spare.data();
    e.outCur = e.outBase;
    e.outEnd = e.outBase + 7;
    e.outAvail = 7;
}

// The decoder stores the size in every mode, the encoder in mode 1 only.
void StoresAnyBits(VornLzwBlock& e, Subject&) { e.bitsPerSample = 4; }
void StoresGifBits(VornLzwBlock& e, Subject&) {
    if (e.mode == LZW_MODE_GIF) e.bitsPerSample = 4;
}
// Only mode 3 has samples per pixel; elsewhere the field is left alone.
void StoresSamples(VornLzwBlock& e, Subject&) {
    if (e.mode == LZW_MODE_TIFF_DIFF) e.samplesPerPixel = 3;
}

const Call kCalls[] = {
    {"DecodeInitNoMalloc", [](Subject& s) { return VornLzwDecodeInitNoMalloc(&s.b); }, StoresNothing},
    {"DecodeSetBitsPerSample", [](Subject& s) { return VornLzwDecodeSetBitsPerSample(&s.b, 4); }, StoresAnyBits},
    {"DecodeSetSamplesPerPixel", [](Subject& s) { return VornLzwDecodeSetSamplesPerPixel(&s.b, 3); }, StoresSamples},
    {"DecodeInitInputData", [](Subject& s) { return VornLzwDecodeInitInputData(&s.b, 5, s.input.data() + 1); },
     StoresInput},
    {"DecodeInitOutputData", [](Subject& s) { return VornLzwDecodeInitOutputData(&s.b, 7, s.spare.data()); },
     StoresOutput},
    {"Decode", [](Subject& s) { return VornLzwDecode(&s.b); }, StoresNothing},
    {"DecodeFlush", [](Subject& s) { return VornLzwDecodeFlush(&s.b); }, StoresNothing},
    {"DecodeDone", [](Subject& s) { return VornLzwDecodeDone(&s.b); }, StoresNothing},
    {"EncodeInitNoMalloc", [](Subject& s) { return VornLzwEncodeInitNoMalloc(&s.b); }, StoresNothing},
    {"EncodeSetBitsPerSample", [](Subject& s) { return VornLzwEncodeSetBitsPerSample(&s.b, 4); }, StoresGifBits},
    {"EncodeSetSamplesPerPixel", [](Subject& s) { return VornLzwEncodeSetSamplesPerPixel(&s.b, 3); }, StoresSamples},
    {"EncodeInitInputData", [](Subject& s) { return VornLzwEncodeInitInputData(&s.b, 5, s.input.data() + 1); },
     StoresInput},
    {"EncodeInitOutputData", [](Subject& s) { return VornLzwEncodeInitOutputData(&s.b, 7, s.spare.data()); },
     StoresOutput},
    {"Encode", [](Subject& s) { return VornLzwEncode(&s.b); }, StoresNothing},
    {"EncodeFlush", [](Subject& s) { return VornLzwEncodeFlush(&s.b); }, StoresNothing},
    {"EncodeDone", [](Subject& s) { return VornLzwEncodeDone(&s.b); }, StoresNothing},
};

// The offset of the first byte at which two blocks differ, or -1.
std::ptrdiff_t FirstDifference(const VornLzwBlock& a, const VornLzwBlock& b) {
    const auto* pa = reinterpret_cast<const unsigned char*>(&a);
    const auto* pb = reinterpret_cast<const unsigned char*>(&b);
    for (std::size_t i = 0; i < sizeof a; ++i) {
        if (pa[i] != pb[i]) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
}

bool Untouched(const Bytes& window) {
    return std::all_of(window.begin(), window.end(), [](uint8_t v) { return v == kUntouched; });
}

TEST(Misuse, EveryEntryPointOnABlockWithoutAWorkArea) {
    for (const State& state : kStates) {
        for (const Call& call : kCalls) {
            SCOPED_TRACE(std::string(call.name) + " on a block " + state.name);
            const auto s = std::make_unique<Subject>();
            state.make(*s);
            if (HasFatalFailure()) return;
            VornLzwBlock expected;
            std::memcpy(&expected, &s->b, sizeof expected);
            call.stores(expected, *s);

            EXPECT_EQ(call.run(*s), LZW_OK);
            EXPECT_EQ(FirstDifference(s->b, expected), -1) << "the block changed from this byte on";
            EXPECT_TRUE(Untouched(s->output)) << "the output window was written";
            EXPECT_TRUE(Untouched(s->spare)) << "the spare window was written";
        }
    }
}

// Whatever left the block without a work area, Init gives it a new one:
// an encoder's stream and the decoder's reading of it, on the same block.
TEST(Misuse, InitAfterwardsWorks) {
    const Bytes symbols = MixedSymbols(5000, 8, 11);
    for (const State& state : kStates) {
        SCOPED_TRACE(state.name);
        const auto s = std::make_unique<Subject>();
        state.make(*s);
        if (HasFatalFailure()) return;
        VornLzwBlock& b = s->b;

        Bytes stream(65535);
        ASSERT_EQ(VornLzwEncodeInit(&b, LZW_MODE_TIFF), LZW_OK);
        VornLzwEncodeInitInputData(&b, static_cast<int32_t>(symbols.size()), symbols.data());
        VornLzwEncodeInitOutputData(&b, static_cast<int32_t>(stream.size()), stream.data());
        ASSERT_EQ(VornLzwEncode(&b), LZW_NEED_INPUT);
        ASSERT_EQ(VornLzwEncodeDone(&b), LZW_OK);
        stream.resize(static_cast<std::size_t>(b.outCur - b.outBase));

        Bytes decoded(65535);
        ASSERT_EQ(VornLzwDecodeInit(&b, LZW_MODE_TIFF), LZW_OK);
        VornLzwDecodeInitInputData(&b, static_cast<int32_t>(stream.size()), stream.data());
        VornLzwDecodeInitOutputData(&b, static_cast<int32_t>(decoded.size()), decoded.data());
        ASSERT_EQ(VornLzwDecode(&b), LZW_END);
        decoded.resize(static_cast<std::size_t>(b.outCur - b.outBase));
        EXPECT_EQ(decoded, symbols);
        EXPECT_EQ(VornLzwDecodeDone(&b), LZW_OK);
        ExpectNoWorkAreaAddresses(b);
    }
}

}  // namespace
