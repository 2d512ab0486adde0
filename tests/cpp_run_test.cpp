// cpp_run_test.cpp - Decoder::run, the window loop of the C++ interface, and
// DecodeReport::stop: for streams that end well, stop short, hold a bad
// code, fill the table without a clear code or lack their leading clear
// code, under both policies, run gives the bytes and the stop that the
// builder of each stream predicts, whether the input comes whole or in
// pieces and the output goes to a growing vector, small windows or a buffer
// that fills up and is resumed; the sinks; the frozen-run limit.  And
// Encoder::run, the encoder's window loop: every window size and every way
// of cutting the input gives the stream that encode() and a plain
// encode()/finish() loop give, a full sink or one that runs out of memory is
// resumed, and a byte outside the GIF alphabet stops it where it lies.
// flush(sink), what a stream holds back delivered without ending it.
#include <gtest/gtest.h>

#include <new>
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

// Runs `run_once` on the input, again on the rest of it while it returns
// OutputFull; `input` keeps what is left.  Returns the last result.
template <class RunOnce>
vornlzw::RunResult RunWhileFull(std::span<const std::uint8_t>& input, RunOnce run_once) {
    vornlzw::RunResult r;
    for (int runs = 0; runs < 1'000'000; ++runs) {
        r = run_once(input);
        input = input.subspan(r.input_used);
        if (r.status != Status::OutputFull) return r;
    }
    ADD_FAILURE() << "still OutputFull after a million runs";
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
        const vornlzw::RunResult r = RunWhileFull(input, [&](std::span<const std::uint8_t> rest) {
            Bytes buffer(size);
            vornlzw::BufferSink sink(buffer);
            const vornlzw::RunResult result = d->run(rest, sink);
            out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(sink.size()));
            return result;
        });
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
    const vornlzw::RunResult r = RunWhileFull(input, [&](std::span<const std::uint8_t> rest) { return d->run(rest, sink); });
    EXPECT_EQ(r.status, Status::End);
    EXPECT_TRUE(out == b.samples());
    EXPECT_GT(takes, 10);
}

// flush(sink) delivers what a stream holds back so far, through windows of
// any size, and the stream goes on after it: the bytes before and after the
// flush together are the stream's.
TEST(DecoderRun, FlushIntoASinkDeliversWhatIsHeldBackAndTheStreamGoesOn) {
    StreamBuilder b(Dialect::gif(8));
    for (int i = 0; i < 3000; ++i) b.code(i % 11);
    b.end();
    const Bytes stream = b.bytes();
    for (const std::size_t size : {std::size_t{1}, std::size_t{7}, vornlzw::max_window}) {
        SCOPED_TRACE(size);
        auto d = Decoder::create(Settings::gif(8));
        ASSERT_TRUE(d);
        Bytes out, window(size);
        vornlzw::WindowSink sink(std::span<std::uint8_t>(window), [&](std::span<std::uint8_t> got) {
            out.insert(out.end(), got.begin(), got.end());
            return true;
        });
        const std::span<const std::uint8_t> whole(stream);
        const std::size_t half = stream.size() / 2;
        vornlzw::RunResult r = d->run(whole.first(half), sink, /*input_ends=*/false);
        ASSERT_EQ(r.status, Status::NeedInput);
        const std::size_t before = out.size();
        EXPECT_EQ(d->flush(sink), Status::Ok);
        EXPECT_GT(out.size(), before) << "GIF data holds decoded bytes back until it has a batch";
        EXPECT_EQ(d->flush(sink), Status::Ok);  // nothing more is held back
        r = d->run(whole.subspan(half), sink);
        EXPECT_EQ(r.status, Status::End);
        EXPECT_TRUE(out == b.samples());
    }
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

// ------------------------------------------------------------ Encoder::run

using vornlzw::Encoder;

// The stream as the Encoder's own calls make it, one max_window at a time:
// the reference that run and encode must match byte for byte.
Bytes EncodeByHand(const Settings& settings, const Bytes& data) {
    auto e = Encoder::create(settings);
    EXPECT_TRUE(e);
    Bytes out, window(vornlzw::max_window);
    const auto take = [&] { out.insert(out.end(), e->output().begin(), e->output().end()); };
    std::span<const std::uint8_t> rest(data);
    do {
        rest = rest.subspan(e->set_input(rest));
        Status s;
        do {
            e->set_output(window);
            s = e->encode();
            take();
        } while (s == Status::OutputFull);
        EXPECT_EQ(s, Status::NeedInput);
    } while (!rest.empty());
    Status s;
    do {
        e->set_output(window);
        s = e->finish();
        take();
    } while (s == Status::OutputFull);
    EXPECT_EQ(s, Status::Ok);
    return out;
}

// Samples of `bits` bits, one per byte: runs that the table learns and
// stretches that it does not, over more than one max_window and table.
Bytes Samples(std::size_t n, int bits) {
    Bytes data(n);
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        data[i] = static_cast<std::uint8_t>((i / 4096) % 2 == 0 ? (i % 37) * 7 : x >> 16);
        if (bits < 8) data[i] = static_cast<std::uint8_t>(data[i] & ((1u << bits) - 1u));
    }
    return data;
}

struct EncodeCase {
    const char* name;
    Settings settings;
    Bytes data;
};

std::vector<EncodeCase> EncodeCases() {
    return {{"tiff", Settings::tiff(), Samples(200000, 8)},
            {"gif 8", Settings::gif(8), Samples(150000, 8)},
            {"gif 3 bits", Settings::gif(3), Samples(70000, 3)},
            {"gif 4 bits packed, rows of 101", Settings::gif(4, 101), Samples(80000, 8)},
            {"empty", Settings::tiff(), {}}};
}

// Runs the data in pieces of `piece` bytes (0: whole) into a fixed window
// of `window` bytes; the last piece ends the input, or an empty run does.
Bytes RunEncoder(Encoder& e, const Bytes& data, std::size_t piece, std::size_t window, bool empty_last) {
    Bytes out, buffer(window);
    vornlzw::WindowSink sink(std::span<std::uint8_t>(buffer), [&out](std::span<std::uint8_t> b) {
        out.insert(out.end(), b.begin(), b.end());
        return true;
    });
    std::span<const std::uint8_t> rest(data);
    const std::size_t size = piece == 0 ? data.size() : piece;
    do {
        const std::span<const std::uint8_t> p = rest.first(std::min(size, rest.size()));
        rest = rest.subspan(p.size());
        const bool last = rest.empty() && !empty_last;
        const vornlzw::RunResult r = e.run(p, sink, last);
        EXPECT_EQ(r.status, last ? Status::Ok : Status::NeedInput);
        EXPECT_EQ(r.input_used, p.size());
    } while (!rest.empty());
    if (empty_last) {
        EXPECT_EQ(e.run({}, sink).status, Status::Ok);
    }
    EXPECT_TRUE(e.finished());
    return out;
}

TEST(EncoderRun, EveryWindowSizeAndEveryCutOfTheInputGivesTheStreamOfEncode) {
    for (const EncodeCase& c : EncodeCases()) {
        SCOPED_TRACE(c.name);
        const Bytes expected = EncodeByHand(c.settings, c.data);
        const auto whole = vornlzw::encode(c.settings, c.data);
        ASSERT_TRUE(whole);
        EXPECT_TRUE(*whole == expected) << whole->size() << " bytes, " << expected.size() << " expected";
        const auto decoded = vornlzw::decode(c.settings, expected);
        ASSERT_TRUE(decoded);
        if (c.settings.row_width == 0) {  // packed rows drop their padding bits
            EXPECT_TRUE(*decoded == c.data);
        }
        {
            auto e = Encoder::create(c.settings);
            ASSERT_TRUE(e);
            Bytes out;
            vornlzw::VectorSink sink(out);
            const vornlzw::RunResult r = e->run(c.data, sink);
            sink.trim();
            EXPECT_EQ(r.status, Status::Ok);
            EXPECT_EQ(r.input_used, c.data.size());
            EXPECT_TRUE(out == expected);
            // Finished: further runs take nothing.
            Bytes more;
            vornlzw::VectorSink again(more);
            const std::uint8_t byte = 1;
            const vornlzw::RunResult after = e->run({&byte, 1}, again);
            EXPECT_EQ(after.status, Status::Ok);
            EXPECT_EQ(after.input_used, 0u);
            EXPECT_EQ(again.size(), 0u);
        }
        struct Shape {
            std::size_t piece, window;
            bool empty_last;
        };
        for (const Shape shape : {Shape{0, 1, false}, Shape{0, 2, false}, Shape{0, 7, true}, Shape{0, 255, false},
                                  Shape{0, 4096, false}, Shape{0, 65535, false}, Shape{0, 65536, true},
                                  Shape{1, 64, false}, Shape{3, 1000, true}, Shape{4096, 3, false},
                                  Shape{70000, 65536, false}, Shape{100000, 9, true}}) {
            SCOPED_TRACE(::testing::Message() << "pieces of " << shape.piece << ", windows of " << shape.window
                                              << (shape.empty_last ? ", then an empty run" : ""));
            if (shape.piece == 1 && c.data.size() > 80000) continue;  // 1-byte pieces: the smaller cases show it
            auto e = Encoder::create(c.settings);
            ASSERT_TRUE(e);
            const Bytes out = RunEncoder(*e, c.data, shape.piece, shape.window, shape.empty_last);
            EXPECT_TRUE(out == expected) << out.size() << " bytes, " << expected.size() << " expected";
        }
    }
}

TEST(EncoderRun, AFullBufferOrASinkThatWantsNoMoreIsResumedWithTheRestOfTheInput) {
    const Bytes data = Samples(150000, 8);
    const Bytes expected = EncodeByHand(Settings::gif(8), data);
    for (const std::size_t size : {std::size_t{1}, std::size_t{100}, std::size_t{4099}, std::size_t{70000}}) {
        SCOPED_TRACE(size);
        auto e = Encoder::create(Settings::gif(8));
        ASSERT_TRUE(e);
        Bytes out;
        std::span<const std::uint8_t> input(data);
        const vornlzw::RunResult r = RunWhileFull(input, [&](std::span<const std::uint8_t> rest) {
            Bytes buffer(size);
            vornlzw::BufferSink sink(buffer);
            const vornlzw::RunResult result = e->run(rest, sink);
            out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(sink.size()));
            return result;
        });
        EXPECT_EQ(r.status, Status::Ok);
        EXPECT_TRUE(input.empty());
        EXPECT_TRUE(out == expected) << out.size() << " bytes, " << expected.size() << " expected";
    }
    // A sink whose take() says stop after each window, with the input in
    // pieces that do not end it.
    auto e = Encoder::create(Settings::gif(8));
    ASSERT_TRUE(e);
    Bytes out, window(333);
    int takes = 0;
    vornlzw::WindowSink sink(std::span<std::uint8_t>(window), [&](std::span<std::uint8_t> got) {
        out.insert(out.end(), got.begin(), got.end());
        ++takes;
        return false;
    });
    for (std::size_t at = 0; at < data.size(); at += 50000) {
        std::span<const std::uint8_t> input = std::span<const std::uint8_t>(data).subspan(at, 50000);
        const vornlzw::RunResult r =
            RunWhileFull(input, [&](std::span<const std::uint8_t> rest) { return e->run(rest, sink, false); });
        EXPECT_EQ(r.status, Status::NeedInput);
        EXPECT_TRUE(input.empty());
    }
    std::span<const std::uint8_t> none;
    const vornlzw::RunResult r = RunWhileFull(none, [&](std::span<const std::uint8_t> rest) { return e->run(rest, sink); });
    EXPECT_EQ(r.status, Status::Ok);
    EXPECT_TRUE(out == expected);
    EXPECT_GT(takes, 10);
}

// A growing sink whose window() runs out of memory on one of its calls.
struct FailingSink {
    Bytes& out;
    int fail_at;  // the call of window() that throws
    int calls = 0;
    std::span<std::uint8_t> window() {
        if (++calls == fail_at) throw std::bad_alloc();
        out.resize(out.size() + 1000);
        return {out.data() + out.size() - 1000, 1000};
    }
    bool take(std::span<std::uint8_t> bytes) {
        out.resize(static_cast<std::size_t>(bytes.data() - out.data()) + bytes.size());
        return true;
    }
};

TEST(EncoderRun, ExhaustedMemoryIsNoMemoryAndTheStreamGoesOnFromThere) {
    const Bytes data = Samples(100000, 8);
    const Bytes expected = EncodeByHand(Settings::tiff(), data);
    for (const int fail_at : {1, 2, 40}) {
        SCOPED_TRACE(fail_at);
        auto e = Encoder::create(Settings::tiff());
        ASSERT_TRUE(e);
        Bytes out;
        FailingSink sink{out, fail_at};
        std::span<const std::uint8_t> input(data);
        vornlzw::RunResult r = e->run(input, sink);
        EXPECT_EQ(r.status, Status::NoMemory);
        r = e->run(input.subspan(r.input_used), sink);
        EXPECT_EQ(r.status, Status::Ok);
        EXPECT_TRUE(out == expected) << out.size() << " bytes, " << expected.size() << " expected";
    }
    // A moved-from encoder has no block.
    auto e = Encoder::create(Settings::tiff());
    ASSERT_TRUE(e);
    Encoder taken = std::move(*e);
    Bytes out;
    vornlzw::VectorSink sink(out);
    EXPECT_EQ(e->run(data, sink).status, Status::NoMemory);
    EXPECT_EQ(taken.run(data, sink).status, Status::Ok);
}

TEST(EncoderRun, AByteOutsideTheAlphabetStopsTheRunInFrontOfIt) {
    Bytes data = Samples(90000, 3);
    const std::size_t bad = 70001;
    data[bad] = 8;  // not a 3-bit sample
    const Bytes before(data.begin(), data.begin() + bad);
    const Bytes expected = EncodeByHand(Settings::gif(3), before);
    EXPECT_EQ(vornlzw::encode(Settings::gif(3), data).error(), vornlzw::Error::SampleOutOfRange);
    for (const std::size_t piece : {std::size_t{0}, std::size_t{1000}, std::size_t{65536}}) {
        SCOPED_TRACE(piece);
        auto e = Encoder::create(Settings::gif(3));
        ASSERT_TRUE(e);
        Bytes out;
        vornlzw::VectorSink sink(out);
        std::span<const std::uint8_t> rest(data);
        std::size_t at = 0;
        vornlzw::RunResult r;
        do {
            const std::span<const std::uint8_t> p = rest.first(std::min(piece == 0 ? rest.size() : piece, rest.size()));
            r = e->run(p, sink, p.size() == rest.size());
            rest = rest.subspan(p.size());
            if (r.status == Status::BadData) at += r.input_used;
            else at += p.size();
        } while (r.status == Status::NeedInput);
        EXPECT_EQ(r.status, Status::BadData);
        EXPECT_EQ(at, bad);
        EXPECT_EQ(e->input_used(), bad);
        EXPECT_FALSE(e->finished());
        // An empty run ends the stream in front of the refused byte.
        EXPECT_EQ(e->run({}, sink).status, Status::Ok);
        sink.trim();
        EXPECT_TRUE(out == expected) << out.size() << " bytes, " << expected.size() << " expected";
    }
}

}  // namespace

