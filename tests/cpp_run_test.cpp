// cpp_run_test.cpp - Decoder::run, the window loop of the C++ interface, and
// DecodeReport::stop: for streams that end well, stop short, hold a bad
// code, fill the table without a clear code or lack their leading clear
// code, under both policies, run gives the bytes and the stop that the
// builder of each stream predicts, whether the input comes whole or in
// pieces and the output goes to a growing vector, small windows or a buffer
// that fills up and is resumed; the sinks; the frozen-run limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tolerant_streams.h"
#include "vornlzw.hpp"

namespace {

using vornlzw::Decoder;
using vornlzw::Policy;
using vornlzw::Settings;
using vornlzw::Status;
using vornlzw::Stop;
using vornlzw_tolerant::Dialect;
using vornlzw_tolerant::StreamBuilder;
using Bytes = std::vector<std::uint8_t>;

struct Case {
    const char* name;
    Bytes stream;
    Bytes expected;      // the bytes run delivers (all of them, for a refused stream those before it)
    Policy policy;
    Status status;       // what the last run returns
    Stop stop;
    std::uint64_t stop_bit;  // BadCode: where the refused code begins
};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    const Dialect gif = Dialect::gif(8);
    {
        StreamBuilder b(gif);
        for (int i = 0; i < 3000; ++i) b.code(i % 200);
        b.end();
        cases.push_back({"ends with its end code", b.bytes(), b.samples(), Policy::Strict, Status::End, Stop::EndCode, 0});
    }
    {
        StreamBuilder b(gif);
        for (int i = 0; i < 500; ++i) b.code(i % 7);
        cases.push_back({"cut short", b.bytes(), b.samples(), Policy::Strict, Status::Truncated, Stop::CutShort, 0});
    }
    {
        StreamBuilder b(gif);
        b.code(65);
        b.code(66);
        const std::uint64_t at = 9 * 3;  // clear code and two literals of 9 bits
        b.raw(300);                     // no such entry yet
        b.end();
        cases.push_back({"bad code", b.bytes(), {65, 66}, Policy::Strict, Status::BadData, Stop::BadCode, at});
        cases.push_back({"bad code, tolerant", b.bytes(), {65, 66}, Policy::Tolerant, Status::BadData, Stop::BadCode, at});
    }
    {
        StreamBuilder b(gif);
        b.fill_table();
        b.frozen_codes(50, 7);
        b.end();
        cases.push_back({"full table, tolerant", b.bytes(), b.samples(), Policy::Tolerant, Status::End,
                         Stop::EndCode, 0});
        // Strict: the code after the full table is decoded, then refused.
        StreamBuilder first(gif);
        first.fill_table();
        first.frozen_codes(1, 7);
        cases.push_back({"full table, strict", b.bytes(), first.samples(), Policy::Strict, Status::BadData,
                         Stop::TableFull, 0});
    }
    {
        StreamBuilder b(gif, false);
        for (int i = 0; i < 40; ++i) b.code(i);
        b.end();
        cases.push_back({"no leading clear, strict", b.bytes(), {}, Policy::Strict, Status::BadData,
                         Stop::NoLeadingClear, 0});
        cases.push_back({"no leading clear, tolerant", b.bytes(), b.samples(), Policy::Tolerant, Status::End,
                         Stop::EndCode, 0});
    }
    return cases;
}

// Runs the stream in input pieces of `piece` bytes through windows of
// `window` bytes; every piece but the last with input_ends false.
vornlzw::RunResult RunInPieces(Decoder& d, const Bytes& stream, std::size_t piece, std::size_t window, Bytes& out) {
    Bytes buffer(window);
    vornlzw::WindowSink sink(std::span<std::uint8_t>(buffer), [&out](std::span<std::uint8_t> b) {
        out.insert(out.end(), b.begin(), b.end());
        return true;
    });
    vornlzw::RunResult r;
    std::size_t at = 0;
    do {
        const std::size_t n = std::min(piece, stream.size() - at);
        const bool last = at + n == stream.size();
        r = d.run(std::span<const std::uint8_t>(stream).subspan(at, n), sink, last);
        at += n;
        if (r.status != Status::NeedInput) break;
    } while (at < stream.size());
    return r;
}

TEST(DecoderRun, GivesTheBytesAndTheStopOfEveryKindOfStream) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        struct Shape {
            const char* name;
            std::size_t piece, window;
        };
        for (const Shape shape : {Shape{"whole, vector", 0, 0}, Shape{"whole, 7-byte windows", 1 << 20, 7},
                                  Shape{"3-byte pieces, 1000-byte windows", 3, 1000},
                                  Shape{"1-byte pieces, 1-byte windows", 1, 1}}) {
            SCOPED_TRACE(shape.name);
            auto d = Decoder::create(Settings::gif(8), c.policy);
            ASSERT_TRUE(d);
            Bytes out;
            vornlzw::RunResult r;
            if (shape.piece == 0) {
                vornlzw::VectorSink sink(out);
                r = d->run(c.stream, sink);
                sink.trim();
            } else {
                r = RunInPieces(*d, c.stream, shape.piece, shape.window, out);
            }
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(d->report().stop, c.stop) << vornlzw::describe(d->report().stop);
            EXPECT_TRUE(out == c.expected) << out.size() << " bytes, " << c.expected.size() << " expected";
            if (c.stop == Stop::BadCode) {
                EXPECT_EQ(d->report().stop_bit, c.stop_bit);
            }
            if (c.stop == Stop::TableFull) {
                EXPECT_EQ(d->report().stop_bit + 12, d->bits_read());
            }
            if (c.status == Status::End && shape.piece == 0) {
                EXPECT_EQ(r.input_used, c.stream.size());
            }
            // Once stopped, a run decodes nothing more and says the same.
            Bytes more;
            vornlzw::VectorSink again(more);
            EXPECT_EQ(d->run({}, again).status, c.status);
            EXPECT_EQ(again.size(), 0u);
        }
    }
}

TEST(DecoderRun, AFullBufferOrASinkThatWantsNoMoreIsResumedWithTheRestOfTheInput) {
    StreamBuilder b(Dialect::gif(8));
    for (int i = 0; i < 3500; ++i) b.code(i % 250);
    b.end();
    const Bytes stream = b.bytes();
    Bytes trailing = stream;
    trailing.insert(trailing.end(), 10, 0x55);
    for (const std::size_t size : {std::size_t{1}, std::size_t{100}, std::size_t{4099}}) {
        SCOPED_TRACE(size);
        auto d = Decoder::create(Settings::gif(8));
        ASSERT_TRUE(d);
        Bytes out;
        std::span<const std::uint8_t> input(trailing);
        vornlzw::RunResult r;
        int runs = 0;
        do {
            Bytes buffer(size);
            vornlzw::BufferSink sink(buffer);
            r = d->run(input, sink);
            out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(sink.size()));
            input = input.subspan(r.input_used);
            ASSERT_LT(++runs, 1'000'000);
        } while (r.status == Status::OutputFull);
        EXPECT_EQ(r.status, Status::End);
        EXPECT_TRUE(out == b.samples());
        EXPECT_EQ(d->report().trailing_bytes, 10u);
    }
    // A sink whose take() says stop after each window.
    auto d = Decoder::create(Settings::gif(8));
    ASSERT_TRUE(d);
    Bytes out, window(333);
    int takes = 0;
    vornlzw::WindowSink sink(std::span<std::uint8_t>(window), [&](std::span<std::uint8_t> got) {
        out.insert(out.end(), got.begin(), got.end());
        ++takes;
        return false;
    });
    std::span<const std::uint8_t> input(stream);
    vornlzw::RunResult r;
    do {
        r = d->run(input, sink);
        input = input.subspan(r.input_used);
    } while (r.status == Status::OutputFull);
    EXPECT_EQ(r.status, Status::End);
    EXPECT_TRUE(out == b.samples());
    EXPECT_GT(takes, 10);
}

TEST(DecoderRun, VectorSinkStopsAtItsLimitAndDecodeKeepsItsErrors) {
    StreamBuilder b(Dialect::gif(8));
    for (int i = 0; i < 2000; ++i) b.code(i % 9);
    b.end();
    auto d = Decoder::create(Settings::gif(8));
    ASSERT_TRUE(d);
    Bytes out;
    vornlzw::VectorSink sink(out, 100);
    d->run(b.bytes(), sink);  // End: the whole stream came in one window
    EXPECT_TRUE(sink.over_limit());
    vornlzw::DecodeOptions limited;
    limited.max_output = 100;
    EXPECT_EQ(vornlzw::decode(Settings::gif(8), b.bytes(), limited).error(), vornlzw::Error::OutputLimit);
    vornlzw::DecodeReport report;
    const auto whole = vornlzw::decode(Settings::gif(8), b.bytes(), {}, report);
    ASSERT_TRUE(whole);
    EXPECT_TRUE(*whole == b.samples());
    EXPECT_EQ(report.stop, Stop::EndCode);
}

TEST(DecoderRun, AFrozenRunLimitDeliversOnlyTheBytesBeforeTheRefusedCode) {
    for (const int limit : {1, 10, 49, 50}) {
        SCOPED_TRACE(limit);
        StreamBuilder b(Dialect::gif(8));
        b.fill_table();
        StreamBuilder upto(Dialect::gif(8));  // the same codes up to the limit
        upto.fill_table();
        b.frozen_codes(50, 3);
        upto.frozen_codes(limit, 3);
        b.end();
        auto d = Decoder::create(Settings::gif(8), Policy::Tolerant);
        ASSERT_TRUE(d);
        d->limit_frozen_run(static_cast<std::uint64_t>(limit));
        Bytes out;
        vornlzw::VectorSink sink(out);
        const vornlzw::RunResult r = d->run(b.bytes(), sink);
        sink.trim();
        if (limit >= 50) {
            EXPECT_EQ(r.status, Status::End);
            EXPECT_TRUE(out == b.samples());
            EXPECT_EQ(d->report().longest_frozen_run, 50u);
            continue;
        }
        EXPECT_EQ(r.status, Status::BadData);
        EXPECT_EQ(d->report().stop, Stop::TableFull);
        EXPECT_EQ(d->report().longest_frozen_run, static_cast<std::uint64_t>(limit));
        EXPECT_TRUE(out == upto.samples()) << out.size() << " bytes, " << upto.samples().size() << " expected";
    }
}

}  // namespace
