// cpp_tolerant_test.cpp - tests of the tolerant decoding policy of
// vornlzw::Decoder on hand-made streams (tool/tolerant_streams.h): codes
// after a full table without a clear code, no clear code first, no end code,
// bytes after the end code; each in every dialect where it matters, whole and
// through tiny windows, and against the strict policy, which must keep
// refusing what it refused.  Peers' behaviour on the same streams is tested
// in tool/tolerant_peers_test.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tool/tolerant_streams.h"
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

}  // namespace
