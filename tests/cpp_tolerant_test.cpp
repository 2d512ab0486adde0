// cpp_tolerant_test.cpp - tests of the tolerant decoding policy of
// vornlzw::Decoder on hand-made streams (support/tolerant_streams.h): codes
// after a full table without a clear code, no clear code first, no end code,
// bytes after the end code; each in every dialect where it matters, whole and
// through tiny windows, and against the strict policy, which must keep
// refusing what it refused.  Peers' behaviour on the same streams is tested
// in interop/tolerant_peers_test.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tolerant_streams.h"
#include "vornlzw.hpp"

namespace {

using vornlzw::Policy;
using vornlzw::Settings;
using vornlzw::Status;
using vornlzw_tolerant::Dialect;
using vornlzw_tolerant::StreamBuilder;

struct Streamed {
    std::vector<std::uint8_t> out;
    Status last = Status::Ok;  // End, Truncated or BadData
    vornlzw::DecodeReport report;
};

// Decodes `stream` through input windows of `in_window` bytes (each in a
// buffer of its own that is overwritten once used, as a reader of a file
// does) and an output window of `out_window` bytes; finish() at the end of
// the input.  `extra` windows are offered after End.
Streamed Stream(const Settings& settings, Policy policy, const std::vector<std::uint8_t>& stream,
                std::size_t in_window, std::size_t out_window, int extra = 0) {
    Streamed r;
    auto decoder = vornlzw::Decoder::create(settings, policy);
    EXPECT_TRUE(decoder);
    if (!decoder) return r;
    std::vector<std::uint8_t> in(in_window), out(out_window);
    std::size_t at = 0;
    auto next_window = [&] {
        const std::size_t n = std::min(in_window, stream.size() - at);
        std::fill(in.begin(), in.end(), std::uint8_t{0xA5});  // the old window is gone
        std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(at), n, in.begin());
        at += n;
        decoder->set_input({in.data(), n});
    };
    auto take = [&] {
        const auto got = decoder->output();
        r.out.insert(r.out.end(), got.begin(), got.end());
        decoder->set_output(out);
    };
    decoder->set_output(out);
    next_window();
    for (int calls = 0; calls < 10'000'000; ++calls) {
        const Status s = decoder->decode();
        take();
        if (s == Status::OutputFull) continue;
        if (s == Status::NeedInput && at < stream.size()) {
            next_window();
            continue;
        }
        if (s == Status::NeedInput) {
            Status f;
            do {
                f = decoder->finish();
                take();
            } while (f == Status::OutputFull);
            r.last = f;
        } else {
            r.last = s;
            if (s == Status::BadData) {  // the bytes before the bad code
                while (decoder->finish() == Status::OutputFull) take();
                take();
            }
        }
        break;
    }
    for (int i = 0; i < extra; ++i) {
        const std::vector<std::uint8_t> more(100, 0x42);
        decoder->set_input(more);
        EXPECT_EQ(decoder->decode(), Status::End);
    }
    r.report = decoder->report();
    return r;
}

struct DialectCase {
    const char* name;
    Dialect dialect;
    Settings settings;
};

const DialectCase kDialects[] = {
    {"gif8", Dialect::gif(8), Settings::gif(8)}, {"gif4", Dialect::gif(4), Settings::gif(4)},
    {"gif2", Dialect::gif(2), Settings::gif(2)}, {"gif1", Dialect::gif(1), Settings::gif(1)},
    {"tiff", Dialect::tiff(), Settings::tiff()},
};

// ------------------------------------------------------------ deferred clear

// A full table, then a long run of codes with the table frozen (far more
// than the 8 KiB the staging buffer holds), then a clear code and more
// codes, or the end code straight away.
TEST(TolerantDeferredClear, FrozenTableDecodesLikeTheReferenceInEveryDialect) {
    for (const DialectCase& d : kDialects) {
        for (const bool clear_after : {true, false}) {
            SCOPED_TRACE(std::string(d.name) + (clear_after ? " clear after" : " end after"));
            StreamBuilder b(d.dialect);
            b.fill_table();
            ASSERT_TRUE(b.table_full());
            const std::size_t before = b.samples().size();
            b.frozen_codes(3000, 7);
            ASSERT_GT(b.samples().size() - before, 3 * 8192u);
            if (clear_after) {
                b.clear();
                for (int c : {1, 0, 1, 1, 0}) b.code(c);
                b.code(b.sample_values() == 2 ? 1 : 3);
            }
            b.end();
            const std::vector<std::uint8_t> stream = b.bytes();
            const std::vector<std::uint8_t> want = b.output();

            vornlzw::DecodeOptions tolerant;
            tolerant.policy = Policy::Tolerant;
            vornlzw::DecodeReport report;
            auto whole = vornlzw::decode(d.settings, stream, tolerant, report);
            ASSERT_TRUE(whole) << vornlzw::describe(whole.error());
            EXPECT_EQ(*whole, want);
            EXPECT_TRUE(report.ended);
            EXPECT_EQ(report.frozen_codes, 3000u);

            // Tiny windows both ways: the frozen codes continue across cuts.
            for (const auto& [in_w, out_w] : {std::pair<std::size_t, std::size_t>{3, 7}, {1, 1}, {64, 65535}}) {
                SCOPED_TRACE("windows " + std::to_string(in_w) + "/" + std::to_string(out_w));
                const Streamed s = Stream(d.settings, Policy::Tolerant, stream, in_w, out_w);
                EXPECT_EQ(s.last, Status::End);
                EXPECT_EQ(s.out, want);
                EXPECT_EQ(s.report.frozen_codes, 3000u);
            }

            // Strict refuses the first code after the full table and has
            // delivered exactly the bytes before it.
            auto strict = vornlzw::decode(d.settings, stream);
            ASSERT_FALSE(strict);
            EXPECT_EQ(strict.error(), vornlzw::Error::BadData);
            const Streamed s = Stream(d.settings, Policy::Strict, stream, 5, 100);
            EXPECT_EQ(s.last, Status::BadData);
            EXPECT_FALSE(s.report.bad_data);  // a full table can be decoded on (next test)
            const std::size_t packed_before = before * static_cast<std::size_t>(d.dialect.sample_bits) / 8;
            ASSERT_LE(packed_before, s.out.size());
            EXPECT_TRUE(std::equal(s.out.begin(), s.out.begin() + static_cast<std::ptrdiff_t>(packed_before),
                                   want.begin()));
        }
    }
}

// The strict streaming decoder reports the full table but, like the C entry
// points, decodes on when called again; an invalid code stays final.
TEST(TolerantDeferredClear, StrictDecoderCanBeCalledOnAfterAFullTableButNotAfterABadCode) {
    StreamBuilder b(Dialect::tiff());
    b.fill_table();
    b.frozen_codes(10, 3);
    b.end();
    const std::vector<std::uint8_t> stream = b.bytes();
    auto decoder = vornlzw::Decoder::create(Settings::tiff());
    ASSERT_TRUE(decoder);
    std::vector<std::uint8_t> out(1 << 20);
    decoder->set_output(out);
    decoder->set_input(stream);
    int refusals = 0;
    Status s;
    while ((s = decoder->decode()) == Status::BadData && refusals < 100) {
        ++refusals;
        ASSERT_FALSE(decoder->report().bad_data) << "state " << decoder->block()->state << " next "
                                                 << decoder->block()->nextCode;
    }
    EXPECT_EQ(s, Status::End);
    EXPECT_EQ(refusals, 10);
    EXPECT_FALSE(decoder->report().bad_data);
    const std::vector<std::uint8_t> want = b.output();
    ASSERT_EQ(decoder->output().size(), want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), decoder->output().begin()));

    // Code 300 before any entry exists: a bad code, and BadData from then
    // on (not End, which would say the stream was complete).
    for (const Policy policy : {Policy::Strict, Policy::Tolerant}) {
        StreamBuilder bad(Dialect::gif(8));
        bad.code(65);
        bad.raw(300);
        bad.end();
        const std::vector<std::uint8_t> bytes = bad.bytes();
        auto d = vornlzw::Decoder::create(Settings::gif(8), policy);
        ASSERT_TRUE(d);
        d->set_output(out);
        d->set_input(bytes);
        EXPECT_EQ(d->decode(), Status::OutputFull);  // the bytes before the bad code
        ASSERT_EQ(d->output().size(), 1u);
        EXPECT_EQ(d->output()[0], 65);
        d->set_output(out);
        EXPECT_EQ(d->decode(), Status::BadData);
        EXPECT_EQ(d->decode(), Status::BadData);
        EXPECT_EQ(d->finish(), Status::BadData);
        EXPECT_TRUE(d->report().bad_data);
        EXPECT_FALSE(d->report().ended);
    }
}


// ------------------------------------------------------------ no clear code first

// A stream that begins with a literal, as Go's compress/lzw writes them,
// decodes as if a clear code came first: the same bytes as the stream with
// the clear code, in every dialect and however the first code is cut
// across windows (1-byte windows cut the 9-bit first code of GIF 8-bit and
// TIFF, and the window holding its first byte is gone when the rest comes).
TEST(TolerantMissingClear, DecodesAsIfAClearCodeCameFirst) {
    for (const DialectCase& d : kDialects) {
        SCOPED_TRACE(d.name);
        auto build = [&](bool with_clear) {
            StreamBuilder b(d.dialect, with_clear);
            const int v = b.sample_values();
            for (int i = 0; i < 700; ++i) b.code((i * 5 + i / 9) % v);
            b.code(b.sample_values() - 1);
            b.clear();
            for (int c : {1, 0, 1}) b.code(c);
            b.end();
            return b;
        };
        const StreamBuilder with = build(true), without = build(false);
        const std::vector<std::uint8_t> stream = without.bytes();
        ASSERT_EQ(with.output(), without.output());
        ASSERT_NE(with.bytes(), stream);

        for (const std::size_t in_w : {std::size_t{65535}, std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
            SCOPED_TRACE("input window " + std::to_string(in_w));
            const Streamed s = Stream(d.settings, Policy::Tolerant, stream, in_w, 11);
            EXPECT_EQ(s.last, Status::End);
            EXPECT_EQ(s.out, without.output());
            EXPECT_TRUE(s.report.missing_clear);
            EXPECT_EQ(s.report.trailing_bytes, 0u);
            const Streamed strict = Stream(d.settings, Policy::Strict, stream, in_w, 11);
            EXPECT_EQ(strict.last, Status::BadData);
            EXPECT_TRUE(strict.out.empty());
        }
        // With the clear code the report says nothing about it.
        const Streamed normal = Stream(d.settings, Policy::Tolerant, with.bytes(), 2, 11);
        EXPECT_EQ(normal.out, with.output());
        EXPECT_FALSE(normal.report.missing_clear);
    }
}

// What follows the missing clear code is held to the format as after a
// real one: an end code first is an empty stream, a code that is no root
// is refused, and so is an undefined code later.
TEST(TolerantMissingClear, FirstCodeIsJudgedAsTheCodeAfterAClear) {
    const std::vector<std::uint8_t> out_of_window(16, 0);
    struct Case {
        const char* name;
        std::vector<std::uint32_t> codes;  // 9-bit codes, no clear code first
        Status want;
        std::size_t out_size;
    };
    const Case cases[] = {
        {"end code first", {257}, Status::End, 0},
        {"entry before any is defined", {258, 65, 257}, Status::BadData, 0},
        {"undefined code later", {65, 66, 300, 257}, Status::BadData, 2},
        {"clear later", {65, 256, 66, 257}, Status::End, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Dialect dialect : {Dialect::gif(8), Dialect::tiff()}) {
            StreamBuilder b(dialect, false);
            for (const std::uint32_t v : c.codes) b.raw(v);
            const Settings settings = dialect.order == vornlzw_tolerant::Order::LsbFirst ? Settings::gif(8)
                                                                                        : Settings::tiff();
            const Streamed s = Stream(settings, Policy::Tolerant, b.bytes(), 1, 16);
            EXPECT_EQ(s.last, c.want);
            EXPECT_EQ(s.out.size(), c.out_size);
        }
    }
}

// The stream without its first code, the clear code of `width` bits: every
// later bit moves up, in the dialect's bit order.
std::vector<std::uint8_t> DropFirstCode(const std::vector<std::uint8_t>& in, int width, bool lsb_first) {
    std::vector<std::uint8_t> out((in.size() * 8 - static_cast<std::size_t>(width) + 7) / 8, 0);
    for (std::size_t bit = static_cast<std::size_t>(width); bit < in.size() * 8; ++bit) {
        const std::size_t to = bit - static_cast<std::size_t>(width);
        const int from_shift = lsb_first ? static_cast<int>(bit % 8) : 7 - static_cast<int>(bit % 8);
        const int to_shift = lsb_first ? static_cast<int>(to % 8) : 7 - static_cast<int>(to % 8);
        if ((in[bit / 8] >> from_shift) & 1) out[to / 8] = static_cast<std::uint8_t>(out[to / 8] | (1 << to_shift));
    }
    return out;
}

// Our own streams with the leading clear code taken out decode to the data
// under every setting the restart must keep: packed GIF samples with rows,
// and the predictor with its pixel layout.
TEST(TolerantMissingClear, OurStreamsWithoutTheirClearCodeKeepEverySetting) {
    std::vector<std::uint8_t> data(20000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>((i / 3) ^ (i % 11) ^ (i >> 9));
    struct Case {
        Settings settings;
        int first_width;
    };
    const Case cases[] = {
        {Settings::gif(4, 37), 5},
        {Settings::gif(1, 100), 3},
        {Settings::tiff_predictor(8, 3, 50), 9},
        {Settings::tiff_predictor(2, 1, 13), 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.settings.dialect) * 100 + c.settings.bits_per_sample);
        // The data as the decoder gives it back: a GIF stream of packed rows
        // decodes to the same packed rows; predicted data is encoded
        // differenced, as TIFF.
        std::vector<std::uint8_t> encoder_input = data;
        Settings encoding = c.settings;
        if (c.settings.dialect == vornlzw::Dialect::TiffPredictor) {
            vornlzw::HorizontalDifferencer(c.settings).apply(encoder_input);
            encoding = Settings::tiff();
        }
        auto stream = vornlzw::encode(encoding, encoder_input);
        ASSERT_TRUE(stream);
        auto want = vornlzw::decode(c.settings, *stream);
        ASSERT_TRUE(want);
        const bool lsb = c.settings.dialect == vornlzw::Dialect::Gif;
        const std::vector<std::uint8_t> cut = DropFirstCode(*stream, c.first_width, lsb);
        for (const std::size_t in_w : {std::size_t{65535}, std::size_t{1}}) {
            const Streamed s = Stream(c.settings, Policy::Tolerant, cut, in_w, 100);
            EXPECT_EQ(s.last, Status::End);
            EXPECT_EQ(s.out, *want);
            EXPECT_TRUE(s.report.missing_clear);
        }
    }
}

// ------------------------------------------------------------ truncation, trailing bytes

// A stream cut before its end code, also inside a code: finish() delivers
// every byte the complete codes stand for (packed samples with the last
// byte completed) and says Truncated; the one-shot decode accepts it when
// tolerant and refuses it when strict, unless allow_truncated.
TEST(TolerantTruncation, EveryByteIsDeliveredAndTruncatedIsReported) {
    for (const DialectCase& d : kDialects) {
        SCOPED_TRACE(d.name);
        StreamBuilder b(d.dialect);
        const int v = b.sample_values();
        for (int i = 0; i < 3000; ++i) b.code((i * 3 + i / 17) % v);
        b.code(1);  // the code that the cut below splits
        const std::vector<std::uint8_t> full = b.bytes();
        const std::vector<std::uint8_t> want = b.output();
        for (const bool cut_inside_code : {false, true}) {
            SCOPED_TRACE(cut_inside_code ? "cut inside the last code" : "no end code");
            std::vector<std::uint8_t> stream = full;
            std::vector<std::uint8_t> expected = want;
            if (cut_inside_code) {
                stream.pop_back();
                // The split code is lost; with packed samples its byte may
                // have been partly filled by earlier samples.
                StreamBuilder shorter(d.dialect);
                for (int i = 0; i < 3000; ++i) shorter.code((i * 3 + i / 17) % v);
                expected = shorter.output();
                if (shorter.bytes().size() > stream.size()) GTEST_SKIP() << "the cut took a whole code";
            }
            for (const std::size_t in_w : {std::size_t{65535}, std::size_t{4}}) {
                for (const Policy policy : {Policy::Strict, Policy::Tolerant}) {
                    const Streamed s = Stream(d.settings, policy, stream, in_w, 9);
                    EXPECT_EQ(s.last, Status::Truncated);
                    EXPECT_TRUE(s.report.truncated);
                    EXPECT_FALSE(s.report.ended);
                    EXPECT_EQ(s.out, expected);
                }
            }
            vornlzw::DecodeOptions tolerant;
            tolerant.policy = Policy::Tolerant;
            vornlzw::DecodeReport report;
            auto one_shot = vornlzw::decode(d.settings, stream, tolerant, report);
            ASSERT_TRUE(one_shot);
            EXPECT_EQ(*one_shot, expected);
            EXPECT_TRUE(report.truncated);
            auto strict = vornlzw::decode(d.settings, stream);
            ASSERT_FALSE(strict);
            EXPECT_EQ(strict.error(), vornlzw::Error::Truncated);
            vornlzw::DecodeOptions allow;
            allow.allow_truncated = true;
            auto allowed = vornlzw::decode(d.settings, stream, allow, report);
            ASSERT_TRUE(allowed);
            EXPECT_EQ(*allowed, expected);
            EXPECT_TRUE(report.truncated);
        }
    }
}

// Bytes after the end code are ignored and counted: those left in the
// window at the end code and every later window offered.
TEST(TolerantTrailingBytes, AreCountedInTheWindowAndInLaterWindows) {
    StreamBuilder b(Dialect::tiff());
    for (int c : {72, 105, 33, 258, 260}) b.code(c);
    b.end();
    std::vector<std::uint8_t> stream = b.bytes();
    const std::size_t tail = 37;
    stream.insert(stream.end(), tail, 0);
    for (const Policy policy : {Policy::Strict, Policy::Tolerant}) {
        for (const std::size_t in_w : {std::size_t{65535}, std::size_t{3}}) {
            SCOPED_TRACE(in_w);
            const Streamed s = Stream(Settings::tiff(), policy, stream, in_w, 64, 2);
            EXPECT_EQ(s.last, Status::End);
            EXPECT_EQ(s.out, b.output());
            // Windows of 3: the rest of the window that held the end code;
            // the tail's later windows are offered after End by Stream().
            const std::size_t code_bytes = stream.size() - tail;
            const std::uint64_t in_window = in_w == 3 ? (3 - code_bytes % 3) % 3 : tail;
            EXPECT_EQ(s.report.trailing_bytes, in_window + 200);
        }
    }
    vornlzw::DecodeReport report;
    auto one_shot = vornlzw::decode(Settings::tiff(), stream, {}, report);
    ASSERT_TRUE(one_shot);
    EXPECT_EQ(*one_shot, b.output());
    EXPECT_EQ(report.trailing_bytes, tail);
    EXPECT_TRUE(report.ended);
}

// A valid stream decodes alike under both policies, and the report is clean.
TEST(TolerantPolicy, ValidStreamsDecodeAsUnderStrict) {
    std::vector<std::uint8_t> data(300'000);
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < data.size(); ++i) {
        x = x * 1103515245u + 12345u;
        data[i] = static_cast<std::uint8_t>(i % 1000 < 500 ? (x >> 24) % 4 : (x >> 24));
    }
    for (const Settings settings : {Settings::gif(8), Settings::tiff()}) {
        auto stream = vornlzw::encode(settings, data);
        ASSERT_TRUE(stream);
        vornlzw::DecodeOptions tolerant;
        tolerant.policy = Policy::Tolerant;
        vornlzw::DecodeReport report;
        auto decoded = vornlzw::decode(settings, *stream, tolerant, report);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, data);
        EXPECT_TRUE(report.ended);
        EXPECT_FALSE(report.truncated || report.bad_data || report.missing_clear);
        EXPECT_EQ(report.frozen_codes, 0u);
        EXPECT_EQ(report.trailing_bytes, 0u);
    }
}

}  // namespace
