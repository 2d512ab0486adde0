// What libtiff and giflib write at the edge of the code table, and the
// library's decoder on exactly those streams.  The test's own code lister
// (code_lister.h) pins down what each peer does, so that every case here
// really exercises the edge it names:
//   - where each peer clears the table (libtiff when entry 4092 is defined,
//     giflib when entry 4094 is; neither ever fills it);
//   - the end code right at a change of code width (both peers write it at
//     the width the table has after the last code's entry, so in TIFF the
//     "early change" also widens the end code);
//   - how a stream ends just as the table is about to be cleared (libtiff
//     writes its clear code at once, so a strip can end with a clear code and
//     a 9-bit end code; giflib clears only before a further code, so an image
//     can end with the table one entry short of full and a 12-bit end code).
// The library must decode each of them to the peer's pixels, and the peers
// must read back our encoder's streams that end at the same edges.  Two streams
// that no peer writes but other writers and damaged files produce are made
// from peer streams: one whose end code is lost, which must decode through
// Flush, and one that keeps writing codes into a full table (the "deferred
// clear" of some GIF writers), which must end in LZW_BAD_DATA with every
// byte before that code delivered.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "code_lister.h"
#include "code_stream.h"
#include "gif_memory.h"
#include "lzw_driver.h"
#include "sample_packing.h"
#include "seeded_images.h"
#include "tiff_memory.h"
#include "vornlzw.h"

using namespace vornlzw_interop;

namespace {

// ------------------------------------------------------------ peer streams

enum class Peer { Libtiff, Giflib };

// One kind of peer stream and the library settings that decode it.
struct PeerKind {
    Peer peer;
    int colours;        // giflib: palette size; libtiff: 256 (8-bit grey)
    int bitsPerSample;  // the library's sample size: 8 for libtiff
    bool predictor;     // libtiff only: horizontal differencing, decoded in mode 3
    uint16_t rowWidth;  // giflib: the decoder's rowWidth; kImageWidth for the image's width
};

constexpr uint16_t kImageWidth = 0xFFFF;

constexpr PeerKind kTiff8{Peer::Libtiff, 256, 8, false, kImageWidth};
constexpr PeerKind kTiff8Differenced{Peer::Libtiff, 256, 8, true, kImageWidth};
constexpr PeerKind kGif256{Peer::Giflib, 256, 8, false, kImageWidth};
constexpr PeerKind kGif16{Peer::Giflib, 16, 4, false, kImageWidth};
constexpr PeerKind kGif16NoRows{Peer::Giflib, 16, 4, false, 0};
constexpr PeerKind kGif4{Peer::Giflib, 4, 2, false, kImageWidth};
constexpr PeerKind kGif2{Peer::Giflib, 2, 1, false, kImageWidth};

const char* PeerName(Peer p) { return p == Peer::Libtiff ? "libtiff" : "giflib"; }

struct PeerStream {
    bool ok = false;
    std::string error;
    int width = 0;
    std::vector<uint8_t> symbols;  // the image: bytes (libtiff) or palette indices (giflib)
    std::vector<uint8_t> codes;    // the bare code stream the peer wrote
    StreamRules rules = StreamRules::Tiff();
    StreamListing listing;
};

// The peer writes a width x height image of seeded samples: libtiff one
// LZW strip, giflib one GIF image, from which the code stream is taken.
PeerStream WriteWithPeer(const PeerKind& k, int width, int height, uint64_t seed,
                         Texture texture = Texture::Noise) {
    PeerStream s;
    s.width = width;
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    s.symbols = MakeSamples(count, k.colours, texture, seed);
    if (k.peer == Peer::Libtiff) {
        TiffShape shape{static_cast<uint32_t>(width), static_cast<uint32_t>(height), 8, 1,
                        static_cast<uint16_t>(k.predictor ? PREDICTOR_HORIZONTAL : PREDICTOR_NONE), 0};
        TiffMessages().clear();
        const TiffContents tiff = ReadTiff(WriteTiffWithLibtiff(shape, s.symbols));
        if (!tiff.opened || tiff.rawStrips.size() != 1) {
            s.error = "libtiff: " + TiffMessages();
            return s;
        }
        s.codes = tiff.rawStrips[0];
        s.rules = StreamRules::Tiff();
    } else {
        const std::vector<uint8_t> file = WriteGifWithGiflib(width, height, k.colours, s.symbols, &s.error);
        const GifImageData image = ParseFirstGifImage(file);
        if (!image.ok) {
            s.error += image.error;
            return s;
        }
        s.codes = image.codes;
        s.rules = StreamRules::Gif(image.minCodeSize);
    }
    s.listing = ListCodes(s.codes, s.rules);
    s.ok = true;
    return s;
}

// The shortest one-row image for which make(width) gives a stream of
// exactly `dataCodes` codes other than clear and end codes.  One more pixel
// either lengthens the last string or adds one code, so the count grows in
// steps of one with the width, and a doubling and then a binary search find
// every count.  Returns the width, or 0 when 65535 pixels do not suffice.
template <class Make>
int ShortestWithDataCodes(const Make& make, uint32_t dataCodes) {
    int lo = 1, hi = 16;
    while (make(hi).listing.dataCodes < dataCodes) {
        if (hi == 65535) return 0;
        lo = hi + 1;
        hi = std::min(65535, hi * 2);
    }
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (make(mid).listing.dataCodes >= dataCodes) hi = mid;
        else lo = mid + 1;
    }
    return hi;
}

int32_t ModeFor(const PeerKind& k) {
    if (k.peer == Peer::Giflib) return LZW_MODE_GIF;
    return k.predictor ? LZW_MODE_TIFF_DIFF : LZW_MODE_TIFF;
}

uint16_t RowWidthFor(const PeerKind& k, int width) {
    if (k.peer == Peer::Libtiff) return static_cast<uint16_t>(width);
    return k.rowWidth == kImageWidth ? static_cast<uint16_t>(width) : k.rowWidth;
}

DecoderSettings SettingsFor(const PeerKind& k, int width) {
    const uint16_t rowWidth = RowWidthFor(k, width);
    if (k.peer == Peer::Giflib) {
        return [k, rowWidth](VornLzwBlock& b) {
            VornLzwDecodeSetBitsPerSample(&b, k.bitsPerSample);
            b.rowWidth = rowWidth;
        };
    }
    if (!k.predictor) return NoSettings();
    return [rowWidth](VornLzwBlock& b) {
        VornLzwDecodeSetBitsPerSample(&b, 8);
        VornLzwDecodeSetSamplesPerPixel(&b, 1);
        b.rowWidth = rowWidth;
    };
}

// What the library must deliver for these symbols: the bytes themselves
// (libtiff), or the indices packed as the library packs them (giflib).
std::vector<uint8_t> ExpectedOutput(const PeerKind& k, const std::vector<uint8_t>& symbols, int width) {
    if (k.peer == Peer::Libtiff) return symbols;
    return PackSamples(symbols, k.bitsPerSample, RowWidthFor(k, width));
}

// Decodes `codes` with large and with random windows and checks the result.
void ExpectDecodes(const PeerKind& k, int width, const std::vector<uint8_t>& codes,
                   const std::vector<uint8_t>& expected, int32_t expectedStatus, uint64_t seed) {
    for (const WindowPlan& plan : {WindowPlan::Large(), WindowPlan::Random(seed)}) {
        SCOPED_TRACE(plan.Describe());
        const DecodeRun got = DecodeAll(ModeFor(k), SettingsFor(k, width), codes, plan);
        EXPECT_EQ(got.status, expectedStatus) << StatusName(got.status);
        if (expectedStatus != LZW_BAD_DATA) {
            EXPECT_EQ(got.inputUnused, 0u) << "stream bytes left unread";
        }
        ASSERT_EQ(got.output.size(), expected.size());
        EXPECT_TRUE(got.output == expected) << "first difference at byte " << FirstDifference(got.output, expected);
    }
}

// Test parameters print as their names.
template <class Case>
std::string NameOf(const testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

// ------------------------------------------------------------ clear points

struct ClearCase {
    const char* name;
    PeerKind kind;
    int width, height;
    uint32_t clearAtNextFree;  // the next free entry when the peer clears
};

void PrintTo(const ClearCase& c, std::ostream* os) { *os << c.name; }

const ClearCase kClearCases[] = {
    {"Libtiff8Bit", kTiff8, 1000, 40, 4093},
    {"Giflib256Colours", kGif256, 1000, 25, 4095},
    {"Giflib16Colours", kGif16, 1000, 60, 4095},
    {"Giflib4Colours", kGif4, 1000, 70, 4095},
    {"Giflib2Colours", kGif2, 1000, 100, 4095},
};

class PeerClearPoints : public testing::TestWithParam<ClearCase> {};

TEST_P(PeerClearPoints, PeerClearsBeforeTheTableIsFullAndWeDecodeAcrossEveryClear) {
    const ClearCase& c = GetParam();
    const PeerStream s = WriteWithPeer(c.kind, c.width, c.height, 77);
    ASSERT_TRUE(s.ok) << s.error;
    const StreamListing& l = s.listing;
    SCOPED_TRACE(std::string(PeerName(c.kind.peer)) + ": " + Summarise(l));

    EXPECT_EQ(StreamProblems(l), "");
    EXPECT_EQ(l.symbols, s.symbols.size());
    ASSERT_GE(l.clears.size(), 2u) << "the image is too small to reach the table's edge";
    for (const ClearPoint& p : l.clears) {
        EXPECT_EQ(p.nextFree, c.clearAtNextFree) << "clear code #" << p.codeIndex;
        EXPECT_EQ(p.width, 12) << "clear code #" << p.codeIndex;
    }
    EXPECT_EQ(l.codesWithFullTable, 0u) << "the peer wrote codes into a full table";

    ExpectDecodes(c.kind, c.width, s.codes, ExpectedOutput(c.kind, s.symbols, c.width), LZW_END, 5);
}

INSTANTIATE_TEST_SUITE_P(Peers, PeerClearPoints, testing::ValuesIn(kClearCases),
                         NameOf<ClearCase>);

// ------------------------------------------------------------ how streams end

struct EndCase {
    const char* name;
    PeerKind kind;
    uint32_t dataCodes;        // codes other than clear and end codes in the stream
    int endWidth;              // the width the peer writes the end code with
    uint32_t endNextFree;      // the decoder's next free entry at the end code
    bool clearBeforeEnd;       // the code just before the end code is a clear code
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

// With c roots the first data code after a clear defines no entry and every
// further one defines the next, so d data codes leave the next free entry
// at c + 1 + d.
constexpr uint32_t CodesToReach(uint32_t clearCode, uint32_t nextFree) { return nextFree - clearCode - 1; }

const EndCase kEndCases[] = {
    // TIFF: 256 roots, the width grows one code early, for the end code too.
    {"LibtiffEndAt9Bits", kTiff8, CodesToReach(256, 510), 9, 510, false},
    {"LibtiffEndWidenedTo10Bits", kTiff8, CodesToReach(256, 511), 10, 511, false},
    {"LibtiffEndWidenedTo12Bits", kTiff8, CodesToReach(256, 2047), 12, 2047, false},
    {"LibtiffEndBeforeClear", kTiff8, CodesToReach(256, 4092), 12, 4092, false},
    // The code that defines entry 4092 is followed by the clear code at
    // once, so the strip ends with the clear code and a 9-bit end code.
    {"LibtiffClearThenEnd", kTiff8, CodesToReach(256, 4093), 9, 258, true},
    // GIF, 256 roots.
    {"Giflib256EndAt9Bits", kGif256, CodesToReach(256, 511), 9, 511, false},
    {"Giflib256EndWidenedTo10Bits", kGif256, CodesToReach(256, 512), 10, 512, false},
    // The table one entry short of full, no clear code: the end code at 12.
    {"Giflib256EndWithTableOneShortOfFull", kGif256, CodesToReach(256, 4095), 12, 4095, false},
    // One more code: the clear code comes first, then the code at 9 bits.
    {"Giflib256ClearThenOneCode", kGif256, CodesToReach(256, 4095) + 1, 9, 258, false},
    // GIF, 16 roots (4-bit samples).
    {"Giflib16EndAt5Bits", kGif16, CodesToReach(16, 31), 5, 31, false},
    {"Giflib16EndWidenedTo6Bits", kGif16, CodesToReach(16, 32), 6, 32, false},
    {"Giflib16EndWithTableOneShortOfFull", kGif16, CodesToReach(16, 4095), 12, 4095, false},
    // GIF, 4 roots: 2-bit samples and, with two colours, 1-bit samples.
    {"Giflib4EndAt3Bits", kGif4, CodesToReach(4, 7), 3, 7, false},
    {"Giflib4EndWidenedTo4Bits", kGif4, CodesToReach(4, 8), 4, 8, false},
    {"Giflib4EndWithTableOneShortOfFull", kGif4, CodesToReach(4, 4095), 12, 4095, false},
    {"Giflib4ClearThenOneCode", kGif4, CodesToReach(4, 4095) + 1, 3, 6, false},
    {"Giflib2EndWidenedTo4Bits", kGif2, CodesToReach(4, 8), 4, 8, false},
    {"Giflib2EndWithTableOneShortOfFull", kGif2, CodesToReach(4, 4095), 12, 4095, false},
};

class PeerStreamEnds : public testing::TestWithParam<EndCase> {};

TEST_P(PeerStreamEnds, EndCodeAtTheTablesEdgeDecodes) {
    const EndCase& c = GetParam();
    auto make = [&](int width) { return WriteWithPeer(c.kind, width, 1, 31); };
    const int width = ShortestWithDataCodes(make, c.dataCodes);
    ASSERT_NE(width, 0) << "no image of up to 65535 pixels makes " << c.dataCodes << " codes";
    const PeerStream s = make(width);
    ASSERT_TRUE(s.ok) << s.error;
    const StreamListing& l = s.listing;
    SCOPED_TRACE(std::string(PeerName(c.kind.peer)) + ", " + std::to_string(s.width) + " pixels: " + Summarise(l));

    ASSERT_EQ(l.dataCodes, c.dataCodes);
    EXPECT_EQ(StreamProblems(l), "");
    EXPECT_EQ(l.symbols, s.symbols.size());
    EXPECT_EQ(l.endCodeWidth, c.endWidth);
    EXPECT_EQ(l.endCodeNextFree, c.endNextFree);
    ASSERT_GE(l.codes.size(), 2u);
    EXPECT_EQ(l.codes[l.codes.size() - 2].value == s.rules.Clear(), c.clearBeforeEnd);

    ExpectDecodes(c.kind, s.width, s.codes, ExpectedOutput(c.kind, s.symbols, s.width), LZW_END, 9);
}

INSTANTIATE_TEST_SUITE_P(Peers, PeerStreamEnds, testing::ValuesIn(kEndCases),
                         NameOf<EndCase>);

// ------------------------------------------------------------ how our streams end

// Our encoder's stream for a one-row image of seeded noise of `width`
// pixels, in the dialect that `k` reads.
struct OurStream {
    std::vector<uint8_t> symbols;
    std::vector<uint8_t> codes;
    StreamRules rules = StreamRules::Tiff();
    StreamListing listing;
};

int MinCodeSize(const PeerKind& k) { return k.bitsPerSample < 2 ? 2 : k.bitsPerSample; }

OurStream EncodeWithUs(const PeerKind& k, int width, uint64_t seed, const WindowPlan& plan) {
    OurStream s;
    s.symbols = MakeSamples(static_cast<size_t>(width), k.colours, Texture::Noise, seed);
    if (k.peer == Peer::Libtiff) {
        s.codes = EncodeAll(LZW_MODE_TIFF, {}, s.symbols, plan);
        s.rules = StreamRules::Tiff();
    } else {
        EncoderSettings settings;
        settings.bitsPerSample = k.bitsPerSample;
        settings.rowWidth = static_cast<uint16_t>(width);
        s.codes = EncodeAll(LZW_MODE_GIF, settings, PackSamples(s.symbols, k.bitsPerSample, static_cast<size_t>(width)), plan);
        s.rules = StreamRules::Gif(MinCodeSize(k));
    }
    s.listing = ListCodes(s.codes, s.rules);
    return s;
}

// The other way round: our encoder's stream ends at the same edges, and the
// peer must read it back.  The end code follows the last code without a
// table entry in between on the encoder's side, while a decoder defines an
// entry for that last code first; where that entry widens the code, the end
// code must already be written at the wider width.  The peers stop once they
// have every pixel and so would not notice a wrong end code; the lister,
// which reads as a decoder does, does.  In TIFF's order an end code one bit
// too narrow reads as a bad code; in GIF's order a zero padding bit after it
// would make up the missing bit, so the GIF cases end one bit into their last
// byte: there a one bit narrower end code would end on the byte boundary and
// the stream would lack that byte.  The widths of all codes follow from their
// positions alone, so the padding is chosen by the number of full tables
// (each ended by a clear code) before the end.
struct OurEndCase {
    const char* name;
    PeerKind kind;
    uint32_t dataCodes;
    int endWidth;
    uint32_t endNextFree;
    bool oneBitIntoLastByte;  // 7 padding bits after the end code
};

void PrintTo(const OurEndCase& c, std::ostream* os) { *os << c.name; }

// Data codes of `tables` full tables, each followed by the encoder's clear
// code, and then enough to reach `nextFree`.
constexpr uint32_t AfterFullTables(uint32_t clearCode, uint32_t tables, uint32_t nextFree) {
    return tables * (4095 - clearCode) + CodesToReach(clearCode, nextFree);
}

const OurEndCase kOurEndCases[] = {
    {"OursForLibtiffEndWidenedTo10Bits", kTiff8, AfterFullTables(256, 0, 511), 10, 511, false},
    {"OursForLibtiffEndWidenedTo12Bits", kTiff8, AfterFullTables(256, 0, 2047), 12, 2047, false},
    {"OursForLibtiffEndWithTableFull", kTiff8, AfterFullTables(256, 0, 4096), 12, 4096, false},
    {"OursForLibtiffClearThenOneCode", kTiff8, AfterFullTables(256, 1, 258), 9, 258, false},
    {"OursForGiflib256EndWidenedTo10Bits", kGif256, AfterFullTables(256, 5, 512), 10, 512, true},
    {"OursForGiflib256EndWidenedTo11Bits", kGif256, AfterFullTables(256, 2, 1024), 11, 1024, true},
    {"OursForGiflib256EndWithTableFull", kGif256, AfterFullTables(256, 0, 4096), 12, 4096, false},
    {"OursForGiflib256ClearThenOneCode", kGif256, AfterFullTables(256, 1, 258), 9, 258, false},
    {"OursForGiflib16EndWidenedTo6Bits", kGif16, AfterFullTables(16, 5, 32), 6, 32, true},
    {"OursForGiflib16EndWithTableFull", kGif16, AfterFullTables(16, 0, 4096), 12, 4096, false},
    {"OursForGiflib4EndWidenedTo5Bits", kGif4, AfterFullTables(4, 0, 16), 5, 16, true},
    {"OursForGiflib4EndWithTableFull", kGif4, AfterFullTables(4, 0, 4096), 12, 4096, false},
    {"OursForGiflib2EndWidenedTo5Bits", kGif2, AfterFullTables(4, 0, 16), 5, 16, true},
};

class OurStreamEnds : public testing::TestWithParam<OurEndCase> {};

TEST_P(OurStreamEnds, PeerReadsOurStreamEndingAtTheTablesEdge) {
    const OurEndCase& c = GetParam();
    auto make = [&](int w) { return EncodeWithUs(c.kind, w, 13, WindowPlan::Large()); };
    const int width = ShortestWithDataCodes(make, c.dataCodes);
    ASSERT_NE(width, 0) << "no image of up to 65535 pixels makes " << c.dataCodes << " codes";
    const OurStream s = make(width);
    const StreamListing& l = s.listing;
    SCOPED_TRACE(std::to_string(width) + " pixels: " + Summarise(l));

    ASSERT_EQ(l.dataCodes, c.dataCodes);
    EXPECT_EQ(StreamProblems(l), "");
    EXPECT_EQ(l.symbols, s.symbols.size());
    EXPECT_EQ(l.endCodeWidth, c.endWidth);
    EXPECT_EQ(l.endCodeNextFree, c.endNextFree);
    if (c.oneBitIntoLastByte) {
        EXPECT_EQ(l.bitsAfterEnd, 7u) << "the case was chosen to end one bit into its last byte";
    }
    // Done cut by tiny output windows writes the same bytes.
    EXPECT_TRUE(EncodeWithUs(c.kind, width, 13, WindowPlan::Random(17)).codes == s.codes);

    if (c.kind.peer == Peer::Libtiff) {
        const TiffShape shape{static_cast<uint32_t>(width), 1, 8, 1, PREDICTOR_NONE, 0};
        TiffMessages().clear();
        const TiffContents tiff = ReadTiff(WriteTiffWithRawStrips(shape, {s.codes}));
        ASSERT_TRUE(tiff.opened) << TiffMessages();
        ASSERT_EQ(tiff.decodedStrips.size(), 1u);
        EXPECT_TRUE(tiff.decodedStrips[0] == s.symbols)
            << "first difference at byte " << FirstDifference(tiff.decodedStrips[0], s.symbols);
        EXPECT_EQ(TiffMessages(), "") << "libtiff complained";
    } else {
        const GifReadBack back = ReadGifWithGiflib(
            WrapCodeStreamAsGif(width, 1, GifTableBits(c.kind.colours), MinCodeSize(c.kind), s.codes));
        ASSERT_TRUE(back.ok) << back.error;
        EXPECT_TRUE(back.pixels == s.symbols) << "first difference at pixel " << FirstDifference(back.pixels, s.symbols);
    }
}

INSTANTIATE_TEST_SUITE_P(Peers, OurStreamEnds, testing::ValuesIn(kOurEndCases),
                         NameOf<OurEndCase>);

// ------------------------------------------------------------ streams no peer writes

// Re-packs listed codes in the stream's bit order.
std::vector<uint8_t> Pack(const StreamRules& rules, const std::vector<vornlzw_test::Code>& codes) {
    return rules.order == BitOrder::LsbFirst ? vornlzw_test::PackLsb(codes) : vornlzw_test::PackMsb(codes);
}

std::vector<vornlzw_test::Code> CodesOf(const StreamListing& l, size_t count) {
    std::vector<vornlzw_test::Code> codes;
    for (size_t i = 0; i < count && i < l.codes.size(); ++i) codes.push_back({l.codes[i].value, l.codes[i].width});
    return codes;
}

struct DamagedCase {
    const char* name;
    PeerKind kind;
    int width, height;
};

void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

// Both peers always write the end code; a stream that lost it (a cut file,
// a writer that leaves it out) stops with LZW_NEED_INPUT, and Flush must
// deliver every pixel.  In modes 1 and 3 nothing reaches the caller before
// the Flush, and with 4-bit samples and no rows Flush also completes the
// half-filled last byte.
const DamagedCase kNoEndCodeCases[] = {
    {"Libtiff8Bit", kTiff8, 1000, 7},
    {"Libtiff8BitDifferenced", kTiff8Differenced, 1000, 7},
    {"Giflib256Colours", kGif256, 1000, 7},
    {"Giflib16ColoursOddPixelsNoRows", kGif16NoRows, 333, 9},
    {"Giflib2Colours", kGif2, 333, 40},
};

class PeerStreamWithoutEndCode : public testing::TestWithParam<DamagedCase> {};

TEST_P(PeerStreamWithoutEndCode, FlushDeliversEveryPixel) {
    const DamagedCase& c = GetParam();
    const PeerStream s = WriteWithPeer(c.kind, c.width, c.height, 55, Texture::Mixed);
    ASSERT_TRUE(s.ok) << s.error;
    const StreamListing& l = s.listing;
    ASSERT_EQ(StreamProblems(l), "");
    ASSERT_TRUE(Pack(s.rules, CodesOf(l, l.codes.size())) == s.codes) << "the lister and packer disagree";

    // Keep every code but the end code; its bits that share a byte with the
    // last code stay, as they would in a cut file.
    const size_t endBit = l.codes.back().bit;
    const std::vector<uint8_t> cut(s.codes.begin(), s.codes.begin() + static_cast<std::ptrdiff_t>((endBit + 7) / 8));
    const StreamListing cutListing = ListCodes(cut, s.rules);
    ASSERT_FALSE(cutListing.endCodeSeen);
    ASSERT_EQ(cutListing.codes.size(), l.codes.size() - 1) << Summarise(cutListing);

    ExpectDecodes(c.kind, c.width, cut, ExpectedOutput(c.kind, s.symbols, c.width), LZW_NEED_INPUT, 3);
}

INSTANTIATE_TEST_SUITE_P(Peers, PeerStreamWithoutEndCode, testing::ValuesIn(kNoEndCodeCases),
                         NameOf<DamagedCase>);

// Neither peer writes a code while the table is full; a writer that does
// (instead of clearing) makes a stream this library refuses.  Such a stream
// is made from a peer stream: its codes up to the first clear code after
// the leading one, then 12-bit root codes that define the
// table's last free entries, one more root code with the table full, and
// the end code.  The decoder must report LZW_BAD_DATA at that code, and
// every pixel before it (with the refused code's own string, which is
// staged when the table turns out full) must reach the caller.
const DamagedCase kFullTableCases[] = {
    {"Libtiff8Bit", kTiff8, 1000, 10},
    {"Giflib256Colours", kGif256, 1000, 8},
    {"Giflib4Colours", kGif4, 1000, 40},
};

class PeerStreamIntoFullTable : public testing::TestWithParam<DamagedCase> {};

TEST_P(PeerStreamIntoFullTable, BadDataAfterEveryPixelBeforeIt) {
    const DamagedCase& c = GetParam();
    const PeerStream s = WriteWithPeer(c.kind, c.width, c.height, 66);
    ASSERT_TRUE(s.ok) << s.error;
    const StreamListing& l = s.listing;
    ASSERT_EQ(StreamProblems(l), "");
    ASSERT_FALSE(l.clears.empty()) << "the image is too small to reach the table's edge";
    const ClearPoint& clear = l.clears.front();

    std::vector<vornlzw_test::Code> codes = CodesOf(l, clear.codeIndex);
    std::vector<uint8_t> symbols(s.symbols.begin(),
                                 s.symbols.begin() + static_cast<std::ptrdiff_t>(l.codes[clear.codeIndex].symbolsBefore));
    const uint32_t roots = s.rules.Clear();
    for (uint32_t next = clear.nextFree, i = 0; next <= 4096; ++next, ++i) {
        const uint32_t root = (i * 37 + 5) % roots % static_cast<uint32_t>(c.kind.colours);
        codes.push_back({root, 12});  // next == 4096: the code that finds the table full
        symbols.push_back(static_cast<uint8_t>(root));
    }
    codes.push_back({s.rules.End(), 12});
    const std::vector<uint8_t> stream = Pack(s.rules, codes);
    const StreamListing damaged = ListCodes(stream, s.rules);
    ASSERT_EQ(damaged.codesWithFullTable, 1u) << Summarise(damaged);

    ExpectDecodes(c.kind, c.width, stream, ExpectedOutput(c.kind, symbols, c.width), LZW_BAD_DATA, 4);
}

INSTANTIATE_TEST_SUITE_P(Peers, PeerStreamIntoFullTable, testing::ValuesIn(kFullTableCases),
                         NameOf<DamagedCase>);

}  // namespace
