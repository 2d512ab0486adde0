// tolerant_peers_test.cpp - the tolerant policy of vornlzw::Decoder against
// the peers that accept such streams: giflib's DGifSlurp and libtiff's
// TIFFReadEncodedStrip, called through their public APIs on files whose
// LZW data is hand-made (tolerant_streams.h) with a deferred clear, without
// an end code or without a clear code first.  Where a peer accepts a stream,
// our tolerant decoding must give exactly its pixels.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gif_memory.h"
#include "tiff_memory.h"
#include "tolerant_streams.h"
#include "vornlzw.hpp"

namespace {

using vornlzw::Policy;
using vornlzw::Settings;
using vornlzw_tolerant::Dialect;
using vornlzw_tolerant::StreamBuilder;

constexpr int kWidth = 256;

// Pads the samples to whole rows of kWidth with root 0.
void PadToRows(StreamBuilder& b) {
    while (b.samples().size() % kWidth != 0) b.code(0);
}
int Rows(const StreamBuilder& b) { return static_cast<int>(b.samples().size() / kWidth); }

vornlzw::Result<std::vector<std::uint8_t>> Tolerant(const Settings& s, const std::vector<std::uint8_t>& stream,
                                                    vornlzw::DecodeReport& report) {
    vornlzw::DecodeOptions options;
    options.policy = Policy::Tolerant;
    return vornlzw::decode(s, stream, options, report);
}

// The deferred clear in GIF files: giflib decodes on with the table frozen,
// and so do we, to the same pixels, with 8- and 4-bit codes (minimum code
// size 8 and 4), and with a clear code or the end code after the frozen run.
TEST(TolerantPeers, GiflibAndWeDecodeADeferredClearAlike) {
    for (const int bits : {8, 4}) {
        for (const bool clear_after : {true, false}) {
            SCOPED_TRACE(std::to_string(bits) + (clear_after ? " bits, clear after" : " bits, end after"));
            StreamBuilder b(Dialect::gif(bits));
            b.fill_table();
            b.frozen_codes(3000, 11);
            if (clear_after) {
                b.clear();
                for (int c : {1, 2, 3, 2, 1}) b.code(c);
            }
            PadToRows(b);
            b.end();
            const auto gif = vornlzw_interop::WrapCodeStreamAsGif(kWidth, Rows(b), bits, bits, b.bytes());
            const auto peer = vornlzw_interop::ReadGifWithGiflib(gif);
            ASSERT_TRUE(peer.ok) << peer.error;
            EXPECT_EQ(peer.pixels, b.samples());

            vornlzw::DecodeReport report;
            auto ours = Tolerant(Settings::gif(bits), b.bytes(), report);
            ASSERT_TRUE(ours);
            EXPECT_EQ(*ours, b.output());
            EXPECT_GE(report.frozen_codes, 3000u);  // and the padding codes when no clear comes
            EXPECT_FALSE(vornlzw::decode(Settings::gif(bits), b.bytes()));  // strict refuses it
        }
    }
}

// A GIF whose LZW data stops without an end code once every pixel is
// decoded (the sub-blocks and the trailer follow): giflib reads it; we give
// the same pixels and say Truncated.
TEST(TolerantPeers, GiflibAndWeReadAStreamWithoutEndCodeAlike) {
    StreamBuilder b(Dialect::gif(8));
    for (int i = 0; i < 3 * kWidth; ++i) b.code((i * 13) % 256);
    b.code(300);
    b.code(b.samples().size() % 2 == 0 ? 0 : 1);
    PadToRows(b);
    const auto gif = vornlzw_interop::WrapCodeStreamAsGif(kWidth, Rows(b), 8, 8, b.bytes());
    const auto peer = vornlzw_interop::ReadGifWithGiflib(gif);
    ASSERT_TRUE(peer.ok) << peer.error;
    EXPECT_EQ(peer.pixels, b.samples());
    vornlzw::DecodeReport report;
    auto ours = Tolerant(Settings::gif(8), b.bytes(), report);
    ASSERT_TRUE(ours);
    EXPECT_EQ(*ours, b.samples());
    EXPECT_TRUE(report.truncated);
}

// What giflib makes of a GIF whose LZW data has no clear code first: we
// decode it as if the clear code were there; the test records giflib's
// result (and requires the same pixels if it accepts the file).
TEST(TolerantPeers, GiflibOnAStreamWithoutClearCodeFirst) {
    StreamBuilder b(Dialect::gif(8), false);
    for (int i = 0; i < 2 * kWidth; ++i) b.code((i * 5) % 256);
    b.code(270);
    PadToRows(b);
    b.end();
    const auto gif = vornlzw_interop::WrapCodeStreamAsGif(kWidth, Rows(b), 8, 8, b.bytes());
    const auto peer = vornlzw_interop::ReadGifWithGiflib(gif);
    vornlzw::DecodeReport report;
    auto ours = Tolerant(Settings::gif(8), b.bytes(), report);
    ASSERT_TRUE(ours);
    EXPECT_EQ(*ours, b.samples());
    EXPECT_TRUE(report.missing_clear);
    if (peer.ok) {
        EXPECT_EQ(peer.pixels, b.samples());
    }
    RecordProperty("giflib_accepts_missing_clear", peer.ok ? "yes" : peer.error.c_str());
    std::printf("giflib on no clear code first: %s\n", peer.ok ? "accepted" : peer.error.c_str());
}

// libtiff on TIFF strips with a deferred clear, without an end code and
// without a clear code first.  libtiff (4.x) decodes on after a full table
// with the table frozen, as we do, for up to 1023 codes, and refuses the
// 1024th ("Using code not yet in table"); it reads a strip without an end
// code once it has its bytes.  Where libtiff gives the whole strip our
// tolerant decoding must give the same bytes; the cases marked `accepted`
// require that it does (the others only record what it did).
TEST(TolerantPeers, LibtiffAndWeOnDeferredClearMissingEndCodeAndMissingClear) {
    struct Case {
        const char* name;
        int frozen;  // codes after a full table (then up to 255 of padding); 0: no full table
        bool end_code;
        bool clear_first;
        bool accepted;  // libtiff gives the whole strip
    };
    const Case cases[] = {
        {"deferred clear, 600 codes", 600, true, true, true},
        {"deferred clear, 3000 codes", 3000, true, true, false},
        {"no end code", 0, false, true, true},
        {"deferred clear, no end code", 600, false, true, true},
        {"no clear code first", 0, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamBuilder b(Dialect::tiff(), c.clear_first);
        if (c.frozen > 0) {
            b.fill_table(0);
            b.frozen_codes(c.frozen, 5);
        } else {
            for (int i = 0; i < 8 * kWidth; ++i) b.code((i * 7 + i / 100) % 256);
        }
        PadToRows(b);
        if (c.end_code) b.end();
        vornlzw_interop::TiffShape shape;
        shape.width = kWidth;
        shape.height = static_cast<std::uint32_t>(Rows(b));
        const auto file = vornlzw_interop::WriteTiffWithRawStrips(shape, {b.bytes()});
        ASSERT_FALSE(file.bytes.empty());
        const auto read = vornlzw_interop::ReadTiff(file);
        ASSERT_TRUE(read.opened);
        ASSERT_EQ(read.decodedResults.size(), 1u);
        const bool whole = read.decodedResults[0] == static_cast<tmsize_t>(b.samples().size()) &&
                           read.decodedStrips[0] == b.samples();
        std::printf("libtiff on %s: TIFFReadEncodedStrip returned %lld of %zu bytes%s; messages: %s\n", c.name,
                    static_cast<long long>(read.decodedResults[0]), b.samples().size(),
                    whole ? ", all as expected" : "", vornlzw_interop::TiffMessages().c_str());
        vornlzw_interop::TiffMessages().clear();
        if (c.accepted) {
            EXPECT_TRUE(whole);
        }

        vornlzw::DecodeReport report;
        auto ours = Tolerant(Settings::tiff(), b.bytes(), report);
        ASSERT_TRUE(ours);
        EXPECT_EQ(*ours, b.samples());
        EXPECT_EQ(report.truncated, !c.end_code);
        EXPECT_GE(report.frozen_codes, static_cast<std::uint64_t>(c.frozen));  // and the padding
        if (whole) {
            EXPECT_EQ(*ours, read.decodedStrips[0]);
        }
    }
}

}  // namespace
