// hostile_streams_test.cpp - the decoder against streams that a broken or
// malicious file carries: empty input, a lone clear code, a first code that
// is not the clear code, codes the table cannot explain at every position,
// a table that is full and still receives codes, megabytes of clear codes,
// the longest strings back to back, every truncation of a valid stream, and
// windows of 0, 65535 and 65536 bytes.  Each case states what the caller
// must see: the bytes delivered (Flush included), the last status and the
// block's state.  A driver checks the block's invariants after every call,
// so that a write outside the staging buffer or a window shows up here too
// (and under AddressSanitizer in the sanitizer build).
//
// Streams are built from lists of codes with the code widths of the
// independent model in fuzz/lzw_model.h, which also gives the expected
// output of the generated cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "../fuzz/lzw_model.h"
#include "code_stream.h"
#include "vornlzw.h"

namespace {

using vornlzw_model::Dialect;
using Bytes = std::vector<uint8_t>;

constexpr int32_t kDecStart = 1, kDecRead = 2, kDecResumeClear = 4, kDecResumeStart = 9,
                  kDecDone = 10;

struct Settings {
    int32_t mode = LZW_MODE_TIFF;
    int32_t bits = 8;
    int32_t samples = 1;
    uint16_t rowWidth = 0;
    const char* name = "tiff";

    Dialect dialect() const { return Dialect::Of(mode, bits); }
};

const Settings kTiff{};
const Settings kGif8{LZW_MODE_GIF, 8, 1, 0, "gif8"};
const Settings kGif4{LZW_MODE_GIF, 4, 1, 0, "gif4"};
const Settings kGif4Rows{LZW_MODE_GIF, 4, 1, 1001, "gif4-rows"};
const Settings kGif2{LZW_MODE_GIF, 2, 1, 0, "gif2"};
const Settings kGif1Rows{LZW_MODE_GIF, 1, 1, 10, "gif1-rows"};
const Settings kDiff8{LZW_MODE_TIFF_DIFF, 8, 1, 7, "diff8"};
const Settings kDiff24{LZW_MODE_TIFF_DIFF, 8, 3, 5, "diff24"};
const Settings kAll[] = {kTiff, kGif8, kGif4, kGif4Rows, kGif2, kGif1Rows, kDiff8, kDiff24};

// The stream of a list of codes, each at the width the decoder reads it.
Bytes Stream(const Settings& s, const std::vector<uint32_t>& codes) {
    const Dialect d = s.dialect();
    std::vector<vornlzw_test::Code> packed;
    for (const auto& [code, width] : vornlzw_model::WithWidths(d, codes)) packed.push_back({code, width});
    return d.msbFirst ? vornlzw_test::PackMsb(packed) : vornlzw_test::PackLsb(packed);
}

// ------------------------------------------------------------ the driver

struct Windows {
    std::size_t in = 65535;   // bytes per input window
    std::size_t out = 65535;  // bytes per output window
};

struct Outcome {
    Bytes bytes;              // everything delivered, Flush included
    int32_t status = 0;       // the result that ended decoding
    int32_t state = 0;        // the block's state at the end
    int tableFullReports = 0; // returns of BAD_DATA in state 2 that decoding went on after
};

class Decoder {
public:
    Decoder(const Settings& s, Windows w) : w_(w), out_(std::max<std::size_t>(w.out, 1)) {
        std::memset(&b_, 0, sizeof b_);
        EXPECT_EQ(VornLzwDecodeInit(&b_, s.mode), LZW_OK);
        if (s.mode != LZW_MODE_TIFF) {
            VornLzwDecodeSetBitsPerSample(&b_, s.bits);
            VornLzwDecodeSetSamplesPerPixel(&b_, s.samples);
        }
        b_.rowWidth = s.rowWidth;
        NewOutput();
    }
    ~Decoder() { VornLzwDecodeDone(&b_); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    VornLzwBlock& block() { return b_; }
    Bytes& bytes() { return bytes_; }

    void NewOutput() { VornLzwDecodeInitOutputData(&b_, static_cast<int32_t>(w_.out), out_.data()); }

    // What the library claims to have written: the whole window after a
    // rewind, else up to outCur.
    void Take(bool wholeWindow) {
        bytes_.insert(bytes_.end(), b_.outBase, wholeWindow ? b_.outEnd : b_.outCur);
        NewOutput();
    }

    // One working call and the invariants every return must keep.
    int32_t Call(int32_t (*op)(VornLzwBlock*)) {
        const int32_t r = op(&b_);
        Check(r);
        return r;
    }

    void Check(int32_t r) {
        ASSERT_GE(b_.stageRead, b_.stageBase);
        ASSERT_LE(b_.stageRead, b_.stageWrite);
        // The stage is a history ring: a batch starts in its first 64 KiB,
        // stageLimit 4096 bytes after the batch's start.
        ASSERT_LE(b_.stageLimit, b_.stageRead + 4096);
        ASSERT_LE(b_.stageLimit, b_.stageBase + 65536 + 4096);
        ASSERT_LT(b_.stageWrite, b_.stageLimit + 4096) << "staged bytes beyond the staging buffer";
        ASSERT_GE(b_.outCur, b_.outBase);
        ASSERT_LE(b_.outCur, b_.outEnd);
        ASSERT_EQ(std::size_t{b_.outAvail}, static_cast<std::size_t>(b_.outEnd - b_.outCur) % 65536);
        ASSERT_EQ(std::size_t{b_.inAvail}, static_cast<std::size_t>(b_.inEnd - b_.inCur) % 65536);
        ASSERT_LE(b_.nextCode, 4096);
        ASSERT_LE(b_.codeWidth, 12);
        ASSERT_TRUE(r == LZW_OK || r == LZW_NEED_INPUT || r == LZW_OUTPUT_FULL || r == LZW_END || r == LZW_BAD_DATA)
            << "result " << r;
    }

    // Flush until LZW_OK, taking every window.
    void FlushAll() {
        for (int calls = 0; calls < 1'000'000; ++calls) {
            const int32_t r = Call(VornLzwDecodeFlush);
            if (r == LZW_OK) {
                Take(false);
                return;
            }
            ASSERT_EQ(r, LZW_OUTPUT_FULL);
            ASSERT_EQ(b_.outCur, b_.outBase) << "Flush returned OUTPUT_FULL without a rewind";
            Take(true);
        }
        FAIL() << "Flush makes no progress";
    }

    // Decodes `stream` to its end under the calling conventions: more input
    // after NEED_INPUT (set directly in the block, continuing the stream),
    // the window taken after OUTPUT_FULL, Flush when the input is used up
    // or after BAD_DATA.  With goOnAfterTableFull a BAD_DATA for a full table
    // (state 2) is flushed and decoding goes on with the next code.
    Outcome Run(const Bytes& stream, bool goOnAfterTableFull = false) {
        std::size_t fed = std::min(stream.size(), w_.in);
        VornLzwDecodeInitInputData(&b_, static_cast<int32_t>(fed), stream.data());
        Outcome o;
        for (long calls = 0; calls < 50'000'000; ++calls) {
            const int32_t r = Call(VornLzwDecode);
            if (::testing::Test::HasFatalFailure()) return o;
            if (r == LZW_OUTPUT_FULL) {
                Take(b_.outCur == b_.outBase);
                continue;
            }
            if (r == LZW_NEED_INPUT) {
                EXPECT_EQ(b_.inAvail, 0u) << "NEED_INPUT with input left";
                if (fed < stream.size()) {
                    const std::size_t n = std::min(stream.size() - fed, w_.in);
                    b_.inBase = b_.inCur = stream.data() + fed;
                    b_.inEnd = b_.inBase + n;
                    b_.inAvail = static_cast<uint16_t>(n);
                    fed += n;
                    continue;
                }
                FlushAll();
            } else if (r == LZW_END) {
                Take(false);
                VornLzwBlock before;
                std::memcpy(&before, &b_, sizeof b_);
                EXPECT_EQ(VornLzwDecode(&b_), LZW_END) << "a call after the end";
                EXPECT_EQ(std::memcmp(&before, &b_, sizeof b_), 0) << "a call after the end changed the block";
            } else if (r == LZW_BAD_DATA) {
                Take(false);
                if (b_.state == kDecRead && goOnAfterTableFull) {
                    ++o.tableFullReports;
                    FlushAll();
                    continue;
                }
                if (b_.state == kDecDone) {
                    EXPECT_EQ(VornLzwDecode(&b_), LZW_END) << "a call after a bad code";
                }
                FlushAll();
            } else {
                ADD_FAILURE() << "Decode returned " << r;
            }
            o.status = r;
            o.state = b_.state;
            o.bytes = bytes_;
            return o;
        }
        ADD_FAILURE() << "Decode makes no progress";
        return o;
    }

private:
    VornLzwBlock b_;
    Windows w_;
    Bytes out_;
    Bytes bytes_;
};

Outcome DecodeAll(const Settings& s, const Bytes& stream, Windows w = {}, bool goOnAfterTableFull = false) {
    Decoder d(s, w);
    return d.Run(stream, goOnAfterTableFull);
}

// What the model says decoding `stream` must give.
vornlzw_model::Expected Model(const Settings& s, const Bytes& stream) {
    return vornlzw_model::DecodeModel(s.mode, s.bits, s.samples, s.rowWidth, stream.data(), stream.size());
}

void ExpectAsModel(const Settings& s, const Bytes& stream, const Outcome& got, const std::string& what) {
    const vornlzw_model::Expected want = Model(s, stream);
    EXPECT_EQ(got.status, want.status) << what;
    EXPECT_EQ(got.state, want.state) << what;
    EXPECT_EQ(got.bytes.size(), want.bytes.size()) << what;
    EXPECT_TRUE(got.bytes == want.bytes) << what << ": delivered bytes differ";
}

// Samples as the packed output of `s` holds them (one symbol per byte in
// the byte dialects).
Bytes Output(const Settings& s, const Bytes& symbols) {
    if (s.mode == LZW_MODE_GIF && s.bits < 8) return vornlzw_model::PackSamples(symbols, s.bits, s.rowWidth);
    if (s.mode == LZW_MODE_TIFF_DIFF) return vornlzw_model::UndoDifferencing(symbols, s.bits * s.samples, s.rowWidth);
    return symbols;
}

// A valid stream of `s` for some image, from the model's encoder.
Bytes ValidStream(const Settings& s, std::size_t symbols, uint32_t seed) {
    const Dialect d = s.dialect();
    Bytes image(symbols);
    uint32_t x = seed;
    const uint32_t range = d.Clear() < 8 ? d.Clear() : std::min<uint32_t>(d.Clear(), 6);
    for (std::size_t i = 0; i < image.size(); ++i) {
        x = x * 1103515245u + 12345u;
        image[i] = static_cast<uint8_t>(i % 17 < 9 ? (x >> 16) % range : image[i / 2]);
    }
    if (s.mode == LZW_MODE_GIF && s.bits == 1)
        for (auto& v : image) v &= 1;
    return Stream(s, vornlzw_model::EncodeModel(d, image));
}

// ------------------------------------------------------------ the table

struct Case {
    const char* name;
    Settings settings;
    std::vector<uint32_t> codes;  // packed at the decoder's widths; ignored when raw is set
    Bytes raw;                    // the stream as bytes, when codes would not say it
    bool useRaw;
    Bytes symbols;                // decoded symbols expected (before packing or the predictor)
    int32_t status;
    int32_t state;
};

// gtest names a failing case by this (rather than by the struct's bytes).
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> HostileCases() {
    const uint32_t A = 'A', B = 'B';
    return {
        {"empty input", kTiff, {}, {}, true, {}, LZW_NEED_INPUT, kDecResumeStart},
        {"empty input, gif", kGif4, {}, {}, true, {}, LZW_NEED_INPUT, kDecResumeStart},
        {"half a first code", kTiff, {}, {0x80}, true, {}, LZW_NEED_INPUT, kDecResumeStart},
        {"a lone clear code", kTiff, {256}, {}, false, {}, LZW_NEED_INPUT, kDecResumeClear},
        {"a lone clear code, gif", kGif8, {256}, {}, false, {}, LZW_NEED_INPUT, kDecResumeClear},
        {"clear and end code", kTiff, {256, 257}, {}, false, {}, LZW_END, kDecDone},
        {"first code a root", kTiff, {A, 256, B, 257}, {}, false, {}, LZW_BAD_DATA, kDecStart},
        {"first code the end code", kGif8, {257}, {}, false, {}, LZW_BAD_DATA, kDecStart},
        {"first code above the table", kGif4, {31, 16, 1, 17}, {}, false, {}, LZW_BAD_DATA, kDecStart},
        {"a non-root after the clear code", kTiff, {256, 300}, {}, false, {}, LZW_BAD_DATA, kDecDone},
        {"the self-referencing code after the clear code", kTiff, {256, 258}, {}, false, {}, LZW_BAD_DATA, kDecDone},
        {"the self-referencing code after the clear code, gif", kGif4, {16, 18}, {}, false, {}, LZW_BAD_DATA,
         kDecDone},
        {"the self-referencing code after a later clear code", kTiff, {256, A, B, 256, 258}, {}, false, {A, B},
         LZW_BAD_DATA, kDecDone},
        {"a non-root after a later clear code, packed", kGif4Rows, {16, 1, 2, 3, 16, 20}, {}, false, {1, 2, 3},
         LZW_BAD_DATA, kDecDone},
        {"the self-referencing code after a root", kTiff, {256, A, 258, 257}, {}, false, {A, A, A}, LZW_END,
         kDecDone},
        {"the largest code of the width", kGif8, {256, A, B, 511, 257}, {}, false, {A, B}, LZW_BAD_DATA, kDecDone},
        {"a code one above nextCode", kTiff, {256, A, B, 260, 257}, {}, false, {A, B}, LZW_BAD_DATA, kDecDone},
        {"the clear code's neighbour, end code, right after the clear", kGif2, {4, 5}, {}, false, {}, LZW_END,
         kDecDone},
        {"codes after the end code are not read", kTiff, {256, A, 257, B, 300}, {}, false, {A}, LZW_END, kDecDone},
    };
}

class HostileStreams : public ::testing::TestWithParam<Case> {};

TEST_P(HostileStreams, DeliverWhatTheStreamHoldsAndStopAsTheFormatSays) {
    const Case& c = GetParam();
    const Bytes stream = c.useRaw ? c.raw : Stream(c.settings, c.codes);
    const Bytes want = Output(c.settings, c.symbols);
    for (const Windows w : {Windows{}, Windows{1, 1}, Windows{3, 2}}) {
        SCOPED_TRACE("windows of " + std::to_string(w.in) + " and " + std::to_string(w.out) + " bytes");
        const Outcome got = DecodeAll(c.settings, stream, w);
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.state, c.state);
        EXPECT_EQ(got.bytes, want);
        // The independent model agrees with the expectation stated here.
        ExpectAsModel(c.settings, stream, got, "model");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HostileStreams, ::testing::ValuesIn(HostileCases()),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             std::string n;
                             for (const char* p = param.param.name; *p; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

// A first code that is not the clear code is consumed and reported; the
// next call takes the next code as the first one again.
TEST(HostileStreamsRestart, AfterAFirstCodeThatIsNotTheClearCodeTheNextCodeIsTheFirstAgain) {
    const Bytes stream = Stream(kTiff, {'A', 256, 'B', 257});
    Decoder d(kTiff, {});
    VornLzwDecodeInitInputData(&d.block(), static_cast<int32_t>(stream.size()), stream.data());
    EXPECT_EQ(d.Call(VornLzwDecode), LZW_BAD_DATA);
    EXPECT_EQ(d.block().state, kDecStart);
    EXPECT_EQ(d.block().outCur, d.block().outBase);
    EXPECT_EQ(d.Call(VornLzwDecode), LZW_END);
    d.Take(false);
    EXPECT_EQ(d.bytes(), Bytes{'B'});
}

// A code above nextCode at every position of a valid stream, in every
// dialect: every byte decoded before it is delivered, then BAD_DATA with
// the decoder done; the code right after a clear code is covered as the
// first position.
TEST(HostileStreamsGenerated, ACodeAboveNextCodeAtEveryPosition) {
    for (const Settings& s : kAll) {
        SCOPED_TRACE(s.name);
        const Dialect d = s.dialect();
        Bytes image(180);
        const uint32_t range = s.mode == LZW_MODE_GIF && s.bits == 1 ? 2 : std::min(d.Clear(), 5u);
        for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>((i * i / 7) % range);
        const std::vector<uint32_t> codes = vornlzw_model::EncodeModel(d, image);
        for (std::size_t k = 1; k + 1 < codes.size(); ++k) {
            std::vector<uint32_t> bad(codes.begin(), codes.begin() + static_cast<std::ptrdiff_t>(k));
            vornlzw_model::CodeTable table(d);
            Bytes scratch;
            for (uint32_t c : bad) table.Apply(c, scratch);
            const uint32_t above = table.NextCode() + 1;
            if (above >= (1u << table.Width())) continue;  // no such code at this width
            bad.push_back(above);
            bad.push_back(d.End());
            const Bytes stream = Stream(s, bad);
            const Outcome got = DecodeAll(s, stream, {5, 7});
            EXPECT_EQ(got.status, LZW_BAD_DATA) << "bad code after " << k << " codes";
            EXPECT_EQ(got.state, kDecDone) << "bad code after " << k << " codes";
            EXPECT_TRUE(got.bytes == Output(s, scratch)) << "bad code after " << k << " codes";
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// Every prefix of a valid stream: the codes it holds whole are decoded and
// delivered (Flush included), and the decoder waits for more input in the
// state of the code it is inside.
TEST(HostileStreamsGenerated, TruncationAtEveryByte) {
    for (const Settings& s : kAll) {
        SCOPED_TRACE(s.name);
        const Bytes stream = ValidStream(s, 400, 99);
        for (std::size_t n = 0; n <= stream.size(); ++n) {
            const Bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(n));
            const Outcome got = DecodeAll(s, cut, {n % 2 == 0 ? std::size_t{65535} : std::size_t{1}, 61});
            ExpectAsModel(s, cut, got, "cut after " + std::to_string(n) + " bytes");
            const int32_t want = n == stream.size() ? LZW_END : LZW_NEED_INPUT;
            EXPECT_EQ(got.status, want) << "cut after " << n << " bytes";
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// ------------------------------------------------------------ a full table

// Codes that fill the table: the clear code, then 4095 - clearCode ordinary
// codes, each defining one entry; the last defines entry 4095.
std::vector<uint32_t> FillTable(const Dialect& d) {
    std::vector<uint32_t> codes{d.Clear()};
    for (uint32_t i = 0; i < 4095 - d.Clear(); ++i) codes.push_back(i % d.Clear());
    return codes;
}

Bytes SymbolsOf(const Dialect& d, const std::vector<uint32_t>& codes) {
    vornlzw_model::CodeTable table(d);
    Bytes symbols;
    for (uint32_t c : codes) table.Apply(c, symbols);
    return symbols;
}

// After the table has reached 4096 entries an ordinary code has its string
// staged and is reported as BAD_DATA with the decoder still reading; a
// caller that flushes and goes on gets every string, a clear code makes
// decoding normal again, and the end code ends it.  (Each Flush completes a
// partly filled packed byte with zero samples, so packed output comes in
// pieces, one per Flush.)
TEST(HostileStreamsFullTable, CodesAfterTheTableIsFullAreReportedAndDelivered) {
    for (const Settings& s : {kTiff, kGif8, kGif2, kDiff24, kGif4Rows}) {
        SCOPED_TRACE(s.name);
        const Dialect d = s.dialect();
        const uint32_t one = 1 % d.Clear(), two = 2 % d.Clear();
        // The pieces between the reports: the code that fills nothing, 4095,
        // another root, and a fresh table ending in the end code.
        std::vector<std::vector<uint32_t>> pieces{FillTable(d), {one}, {4095}, {two}, {d.Clear(), one, two, d.End()}};
        pieces[0].push_back(pieces[1][0]);
        pieces.erase(pieces.begin() + 1);
        std::vector<uint32_t> codes;
        for (const auto& p : pieces) codes.insert(codes.end(), p.begin(), p.end());
        const Bytes stream = Stream(s, codes);

        const Outcome got = DecodeAll(s, stream, {}, true);
        EXPECT_EQ(got.tableFullReports, 3);
        EXPECT_EQ(got.status, LZW_END);
        EXPECT_EQ(got.state, kDecDone);
        vornlzw_model::CodeTable table(d);
        Bytes all, packedPieces, piece;
        for (const auto& p : pieces) {
            piece.clear();
            for (uint32_t c : p) table.Apply(c, piece);
            all.insert(all.end(), piece.begin(), piece.end());
            const Bytes out = Output(s, piece);
            packedPieces.insert(packedPieces.end(), out.begin(), out.end());
        }
        const bool packed = s.mode == LZW_MODE_GIF && s.bits < 8;
        if (!packed) {
            EXPECT_TRUE(got.bytes == Output(s, all));
        } else if (s.rowWidth == 0) {  // with rows the padding also moves the row position; not modelled here
            EXPECT_TRUE(got.bytes == packedPieces);
        }

        // A caller that stops at the first report and flushes gets every
        // string up to and including the code that found the table full.
        const Outcome stopped = DecodeAll(s, stream);
        EXPECT_EQ(stopped.status, LZW_BAD_DATA);
        EXPECT_EQ(stopped.state, kDecRead);
        EXPECT_TRUE(stopped.bytes == Output(s, SymbolsOf(d, pieces[0])));
    }
}

// The longest strings, again and again after the table is full, from a
// caller that keeps calling without a Flush: the staging buffer must hold,
// and once the caller flushes, every string comes out.
TEST(HostileStreamsFullTable, KeepsCallingWithoutFlushWhileTheLongestStringsArrive) {
    const Settings s = kTiff;
    std::vector<uint32_t> codes{256, 'x'};
    for (uint32_t c = 258; c <= 4095; ++c) codes.push_back(c);  // entry c is 'x' times c - 256
    for (int i = 0; i < 12; ++i) codes.push_back(4095);         // 12 x 3839 bytes, table full
    codes.push_back(257);
    const Bytes stream = Stream(s, codes);

    Decoder dec(s, {});
    VornLzwDecodeInitInputData(&dec.block(), static_cast<int32_t>(stream.size()), stream.data());
    int reports = 0;
    for (int call = 0; call < 100'000 && reports < 12; ++call) {
        const int32_t r = dec.Call(VornLzwDecode);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        if (r == LZW_OUTPUT_FULL) dec.Take(dec.block().outCur == dec.block().outBase);
        if (r == LZW_BAD_DATA) {
            ASSERT_EQ(dec.block().state, kDecRead);
            ++reports;
        }
        ASSERT_TRUE(r == LZW_OUTPUT_FULL || r == LZW_BAD_DATA) << "call " << call << " returned " << r;
    }
    // From here on the calling conventions: Flush after each report.
    dec.FlushAll();
    for (int calls = 0; calls < 1000; ++calls) {
        const int32_t r = dec.Call(VornLzwDecode);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        if (r == LZW_OUTPUT_FULL) {
            dec.Take(dec.block().outCur == dec.block().outBase);
        } else if (r == LZW_BAD_DATA) {
            dec.FlushAll();
        } else {
            ASSERT_EQ(r, LZW_END);
            dec.Take(false);
            break;
        }
    }
    EXPECT_EQ(dec.block().state, kDecDone);
    const std::size_t chain = 1 + (2 + 3839) * 3838 / 2;
    EXPECT_EQ(dec.bytes().size(), chain + 12 * 3839);
    EXPECT_TRUE(std::all_of(dec.bytes().begin(), dec.bytes().end(), [](uint8_t v) { return v == 'x'; }));
}

// ------------------------------------------------------------ long streams

// Megabytes of nothing but clear codes end in the end code with nothing
// delivered; clear codes alternating with roots for far longer than the
// staging buffer deliver every root.
TEST(HostileStreamsLong, MegabytesOfClearCodes) {
    for (const Settings& s : {kTiff, kGif2, kGif4Rows}) {
        SCOPED_TRACE(s.name);
        const Dialect d = s.dialect();
        std::vector<uint32_t> codes(3'000'000, d.Clear());
        codes.push_back(d.End());
        const Bytes stream = Stream(s, codes);
        ASSERT_GT(stream.size(), 1'000'000u);
        const Outcome got = DecodeAll(s, stream);
        EXPECT_EQ(got.status, LZW_END);
        EXPECT_EQ(got.state, kDecDone);
        EXPECT_TRUE(got.bytes.empty());

        std::vector<uint32_t> alternating;
        Bytes symbols;
        for (uint32_t i = 0; i < 600'000; ++i) {
            alternating.push_back(d.Clear());
            alternating.push_back(i * 7 % d.Clear());
            symbols.push_back(static_cast<uint8_t>(i * 7 % d.Clear()));
        }
        alternating.push_back(d.End());
        const Outcome roots = DecodeAll(s, Stream(s, alternating), {65535, 9000});
        EXPECT_EQ(roots.status, LZW_END);
        EXPECT_EQ(roots.state, kDecDone);
        EXPECT_TRUE(roots.bytes == Output(s, symbols));
    }
}

// The strings of greatest length (4095 - clearCode symbols) one after the
// other: self-referencing codes that each extend the string before by one
// symbol, table after table, through odd-sized windows.
TEST(HostileStreamsLong, StringsOfTheGreatestLengthBackToBack) {
    for (const Settings& s : {kTiff, kGif8, kGif2, kGif4Rows, kGif1Rows, kDiff24}) {
        SCOPED_TRACE(s.name);
        const Dialect d = s.dialect();
        std::vector<uint32_t> codes;
        Bytes symbols;
        for (int table = 0; table < 2; ++table) {
            const uint32_t table32 = static_cast<uint32_t>(table);
            const uint32_t root = s.mode == LZW_MODE_GIF && s.bits == 1 ? (table32 + 1) % 2 : (3u + table32) % d.Clear();
            codes.push_back(d.Clear());
            codes.push_back(root);
            symbols.push_back(static_cast<uint8_t>(root));
            for (uint32_t c = d.Clear() + 2; c <= 4095; ++c) {
                codes.push_back(c);
                symbols.insert(symbols.end(), c - d.Clear(), static_cast<uint8_t>(root));
            }
        }
        codes.push_back(d.End());
        const Bytes stream = Stream(s, codes);
        const Outcome got = DecodeAll(s, stream, {97, 4093});
        EXPECT_EQ(got.status, LZW_END);
        EXPECT_EQ(got.state, kDecDone);
        EXPECT_TRUE(got.bytes == Output(s, symbols));
    }
}

// ------------------------------------------------------------ table resets

// A caller may give the next input window through InitInputData, which
// resets the code table (and with it the code width) while a wide code is
// half read.  Whatever comes out then, the decoder must handle it safely:
// legal results, buffers and windows kept, no undefined behaviour (which
// the sanitizer build turns into a failure).
TEST(HostileStreamsResets, InitInputDataInsideAWideCode) {
    for (const Settings& s : {kTiff, kGif8, kGif2, kGif4Rows}) {
        SCOPED_TRACE(s.name);
        const Dialect d = s.dialect();
        std::vector<uint32_t> codes{d.Clear()};
        for (uint32_t i = 0; i < 2000; ++i) codes.push_back(i * 5 % d.Clear());
        codes.push_back(d.End());
        const auto widths = vornlzw_model::WithWidths(d, codes);
        std::vector<vornlzw_test::Code> packed;
        for (const auto& [code, width] : widths) packed.push_back({code, width});
        const Bytes stream = d.msbFirst ? vornlzw_test::PackMsb(packed) : vornlzw_test::PackLsb(packed);
        // Cuts inside 11- and 12-bit codes that leave more bits gathered than
        // the width after the reset.
        std::size_t bit = 0;
        int cuts = 0;
        for (const auto& [code, width] : widths) {
            const std::size_t end = bit + static_cast<std::size_t>(width);
            for (std::size_t cut = bit / 8 + 1; width >= 11 && cut * 8 < end; ++cut) {
                if (cut * 8 - bit <= static_cast<std::size_t>(d.rootBits + 1) || cuts > 24) continue;
                ++cuts;
                Decoder dec(s, {});
                VornLzwDecodeInitInputData(&dec.block(), static_cast<int32_t>(cut), stream.data());
                ASSERT_EQ(dec.Call(VornLzwDecode), LZW_NEED_INPUT);
                VornLzwDecodeInitInputData(&dec.block(), static_cast<int32_t>(stream.size() - cut), stream.data() + cut);
                int32_t r = LZW_OUTPUT_FULL;
                for (int calls = 0; calls < 100'000 && (r == LZW_OUTPUT_FULL || (r == LZW_BAD_DATA && dec.block().state == kDecRead)); ++calls) {
                    r = dec.Call(VornLzwDecode);
                    ASSERT_FALSE(::testing::Test::HasFatalFailure()) << "cut at byte " << cut;
                    if (r == LZW_OUTPUT_FULL) dec.Take(dec.block().outCur == dec.block().outBase);
                    if (r == LZW_BAD_DATA && dec.block().state == kDecRead) dec.FlushAll();
                }
                EXPECT_TRUE(r == LZW_END || r == LZW_BAD_DATA || r == LZW_NEED_INPUT) << "cut at byte " << cut << ": " << r;
                dec.FlushAll();
            }
            bit += static_cast<std::size_t>(width);
        }
        EXPECT_GT(cuts, 0);
    }
}

// InitInputData between two codes resets the table but keeps the previous
// code, so the next entry extends a string of the old table: entry 258
// becomes the longest string (3839 symbols) plus one, and since the old
// entries above it still name 258 as a prefix, the prefix chains now run in
// a circle.  Strings grow past the room the staging buffer keeps for one
// string, and a walk down a chain never reaches a root.  The decoder must
// come through with a legal result and without writing past its buffers;
// what it delivers after the reset is not an image any more.
TEST(HostileStreamsResets, InitInputDataBetweenCodesLetsAStringOutgrowTheTable) {
    // Part one: the chain of self-referencing codes up to entry 4095.
    std::vector<vornlzw_test::Code> packed;
    for (const auto& [code, width] : vornlzw_model::WithWidths(kTiff.dialect(), [] {
             std::vector<uint32_t> codes{256, 'x'};
             for (uint32_t c = 258; c <= 4095; ++c) codes.push_back(c);
             return codes;
         }()))
        packed.push_back({code, width});
    std::size_t bits = 0;
    for (const auto& c : packed) bits += static_cast<std::size_t>(c.width);
    // Part two, read after the reset at the widths of a fresh table: a root,
    // then each code the one this step defines, then the end code.
    int width = 9;
    int32_t next = 258, threshold = 512;
    auto add = [&](uint32_t code) {
        packed.push_back({code, width});
        const int32_t entry = next++;
        if (entry + 2 == threshold && entry + 2 < 4095) {
            ++width;
            threshold <<= 1;
        }
    };
    add('x');
    for (uint32_t c = 258; c < 800; ++c) add(c);
    packed.push_back({257, width});
    const Bytes stream = vornlzw_test::PackMsb(packed);
    const std::size_t cut = (bits + 7) / 8;  // part one whole, and the first bits of part two

    Decoder dec(kTiff, {});
    VornLzwDecodeInitInputData(&dec.block(), static_cast<int32_t>(cut), stream.data());
    int32_t r;
    while ((r = dec.Call(VornLzwDecode)) == LZW_OUTPUT_FULL) dec.Take(dec.block().outCur == dec.block().outBase);
    ASSERT_EQ(r, LZW_NEED_INPUT);
    ASSERT_EQ(dec.block().nextCode, 4096);
    VornLzwDecodeInitInputData(&dec.block(), static_cast<int32_t>(stream.size() - cut), stream.data() + cut);
    for (int calls = 0; calls < 100'000; ++calls) {
        r = dec.Call(VornLzwDecode);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        if (r != LZW_OUTPUT_FULL) break;
        dec.Take(dec.block().outCur == dec.block().outBase);
    }
    EXPECT_TRUE(r == LZW_BAD_DATA || r == LZW_END) << r;
    dec.Take(false);
    dec.FlushAll();
    // The first table comes out whole; what follows is not an image any
    // more (only its safety is checked).
    const std::size_t first = 1 + (2 + 3839) * 3838 / 2;
    ASSERT_GE(dec.bytes().size(), first);
    EXPECT_TRUE(std::all_of(dec.bytes().begin(), dec.bytes().begin() + static_cast<std::ptrdiff_t>(first),
                            [](uint8_t v) { return v == 'x'; }));
    EXPECT_GE(dec.bytes().size(), 1 + (2 + 3839) * 3838 / 2 + 1u);
}

// ------------------------------------------------------------ window sizes

// Windows of 0 bytes suspend without progress and lose nothing; 65535
// bytes are used whole; 65536 bytes are taken modulo 65536 and look empty.
TEST(HostileStreamsWindows, EmptyInputWindowsAndTheLargestOnes) {
    const Bytes stream = ValidStream(kTiff, 3000, 5);
    for (const int32_t length : {0, 65536}) {
        SCOPED_TRACE("input window of " + std::to_string(length) + " bytes");
        Bytes big(65536 + 16, 0);
        std::copy(stream.begin(), stream.end(), big.begin());
        Decoder d(kTiff, {});
        VornLzwDecodeInitInputData(&d.block(), length, big.data());
        EXPECT_EQ(d.block().inAvail, 0u);
        EXPECT_EQ(d.Call(VornLzwDecode), LZW_NEED_INPUT);
        EXPECT_EQ(d.block().inCur, big.data()) << "a byte was read from a window that holds none";
        EXPECT_EQ(d.block().state, kDecResumeStart);
        EXPECT_EQ(d.block().outCur, d.block().outBase);
        // The stream given afterwards decodes as if nothing had happened.
        d.block().inEnd = big.data() + stream.size();
        d.block().inAvail = static_cast<uint16_t>(stream.size());
        EXPECT_EQ(d.Call(VornLzwDecode), LZW_END);
        d.Take(false);
        EXPECT_TRUE(d.bytes() == Model(kTiff, stream).bytes);
    }
}

TEST(HostileStreamsWindows, AnInputWindowOf65535BytesIsUsedWhole) {
    // 58253 clear codes of 9 bits take 65535 bytes but for their last 3
    // bits, which begin the end code (binary 100 000001); its last 6 bits
    // come in the next window.
    const std::vector<uint32_t> codes(58253, 256);
    Bytes stream = Stream(kTiff, codes);
    ASSERT_EQ(stream.size(), 65535u);
    stream.back() |= 0x04;
    Decoder d(kTiff, {});
    VornLzwDecodeInitInputData(&d.block(), 65535, stream.data());
    EXPECT_EQ(d.block().inAvail, 65535u);
    EXPECT_EQ(d.Call(VornLzwDecode), LZW_NEED_INPUT);
    EXPECT_EQ(d.block().inCur, stream.data() + 65535);
    EXPECT_EQ(d.block().inAvail, 0u);
    EXPECT_EQ(d.block().state, kDecResumeClear);
    // The rest of the end code finishes the stream.
    const Bytes rest{0x04};
    d.block().inBase = d.block().inCur = rest.data();
    d.block().inEnd = rest.data() + rest.size();
    d.block().inAvail = static_cast<uint16_t>(rest.size());
    EXPECT_EQ(d.Call(VornLzwDecode), LZW_END);
    EXPECT_EQ(d.block().outCur, d.block().outBase);
}

TEST(HostileStreamsWindows, OutputWindowsOfNoBytesAnd65535AndTheOneThatLooksEmpty) {
    const Bytes stream = Stream(kTiff, [] {
        std::vector<uint32_t> codes{256, 'q'};
        for (uint32_t c = 258; c < 720; ++c) codes.push_back(c);  // about 120 kB of output
        codes.push_back(257);
        return codes;
    }());
    const Bytes want = Model(kTiff, stream).bytes;
    ASSERT_GT(want.size(), 100'000u);

    // 65535 bytes: the first window comes back full and rewound.
    {
        Decoder d(kTiff, {65535, 65535});
        VornLzwDecodeInitInputData(&d.block(), static_cast<int32_t>(stream.size()), stream.data());
        int32_t r = d.Call(VornLzwDecode);
        EXPECT_EQ(r, LZW_OUTPUT_FULL);
        EXPECT_EQ(d.block().outCur, d.block().outBase);
        EXPECT_EQ(d.block().outAvail, 65535u);
        d.Take(true);
        EXPECT_EQ(d.bytes().size(), 65535u);
        while ((r = d.Call(VornLzwDecode)) == LZW_OUTPUT_FULL) d.Take(true);
        EXPECT_EQ(r, LZW_END);
        d.Take(false);
        EXPECT_TRUE(d.bytes() == want);
    }
    // 0 and 65536 bytes: OUTPUT_FULL with nothing written, over and over;
    // a real window afterwards gets everything.
    for (const int32_t length : {0, 65536}) {
        SCOPED_TRACE("output window of " + std::to_string(length) + " bytes");
        Bytes window(65536 + 64, 0xEE);
        Decoder d(kTiff, {});
        VornLzwDecodeInitInputData(&d.block(), static_cast<int32_t>(stream.size()), stream.data());
        VornLzwDecodeInitOutputData(&d.block(), length, window.data() + 32);
        EXPECT_EQ(d.block().outAvail, 0u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(d.Call(VornLzwDecode), LZW_OUTPUT_FULL);
            EXPECT_EQ(d.block().outCur, d.block().outBase);
            EXPECT_EQ(d.block().outAvail, 0u);
        }
        EXPECT_TRUE(std::all_of(window.begin(), window.end(), [](uint8_t v) { return v == 0xEE; }))
            << "a byte was written into a window that has no room";
        d.NewOutput();
        int32_t r;
        while ((r = d.Call(VornLzwDecode)) == LZW_OUTPUT_FULL) d.Take(true);
        EXPECT_EQ(r, LZW_END);
        d.Take(false);
        EXPECT_TRUE(d.bytes() == want);
    }
}

// The encoder's windows: an input window of 65536 bytes looks empty, one of
// 65535 bytes is used whole, and an output window of 0 bytes holds up the
// clear code until a real window arrives; the stream is the same.
TEST(HostileStreamsWindows, EncoderWindowsAtTheLimits) {
    Bytes image(65536 + 8);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 31 / 1000);
    auto encode = [&](int32_t inLength, int32_t firstOutLength) {
        VornLzwBlock b;
        std::memset(&b, 0, sizeof b);
        EXPECT_EQ(VornLzwEncodeInit(&b, LZW_MODE_TIFF), LZW_OK);
        Bytes out(65535), stream;
        VornLzwEncodeInitInputData(&b, inLength, image.data());
        VornLzwEncodeInitOutputData(&b, firstOutLength, out.data());
        int32_t r = VornLzwEncode(&b);
        if (firstOutLength == 0) {
            EXPECT_EQ(r, LZW_OUTPUT_FULL);
            EXPECT_EQ(b.inCur, image.data()) << "input taken before the clear code was written";
            VornLzwEncodeInitOutputData(&b, 65535, out.data());
            r = VornLzwEncode(&b);
        }
        for (; r == LZW_OUTPUT_FULL; r = VornLzwEncode(&b)) stream.insert(stream.end(), out.begin(), out.end());
        EXPECT_EQ(r, LZW_NEED_INPUT);
        EXPECT_EQ(b.inAvail, 0u);
        EXPECT_EQ(b.inCur, image.data() + (inLength % 65536));
        for (r = VornLzwEncodeDone(&b); r == LZW_OUTPUT_FULL; r = VornLzwEncodeDone(&b))
            stream.insert(stream.end(), out.begin(), out.end());
        EXPECT_EQ(r, LZW_OK);
        stream.insert(stream.end(), b.outBase, b.outCur);
        return stream;
    };
    // 65536 bytes look like none: the stream of an empty image.
    EXPECT_EQ(encode(65536, 65535), Stream(kTiff, {256, 257}));
    const Bytes whole = encode(65535, 65535);
    EXPECT_EQ(encode(65535, 0), whole);
    const Outcome back = DecodeAll(kTiff, whole);
    EXPECT_EQ(back.status, LZW_END);
    EXPECT_TRUE(back.bytes == Bytes(image.begin(), image.begin() + 65535));
}

}  // namespace
