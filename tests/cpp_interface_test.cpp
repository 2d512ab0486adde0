// cpp_interface_test.cpp - tests of the C++ interface in vornlzw.hpp: the
// settings check, the one-shot helpers against known code streams, round
// trips in every dialect through whole buffers and through tiny windows,
// the error results, move-only ownership and restart, and the horizontal
// differencer that prepares predictor data for the encoder.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "code_stream.h"
#include "vornlzw.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using vornlzw::Dialect;
using vornlzw::Direction;
using vornlzw::Error;
using vornlzw::Settings;
using vornlzw::Status;

static_assert(!std::is_copy_constructible_v<vornlzw::Decoder>);
static_assert(!std::is_copy_assignable_v<vornlzw::Decoder>);
static_assert(std::is_nothrow_move_constructible_v<vornlzw::Decoder>);
static_assert(std::is_nothrow_move_assignable_v<vornlzw::Decoder>);
static_assert(!std::is_copy_constructible_v<vornlzw::Encoder>);
static_assert(std::is_nothrow_move_constructible_v<vornlzw::Encoder>);
static_assert(std::is_nothrow_move_assignable_v<vornlzw::Encoder>);

// Deterministic image-like data: runs, ramps and some noise, so that the
// table fills and is cleared several times in a long buffer.
Bytes sample_data(std::size_t size, unsigned mask = 0xFF, std::uint32_t seed = 7) {
    Bytes data(size);
    std::uint32_t x = seed;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        const unsigned value = (i / 97) % 3 == 0 ? static_cast<unsigned>(i / 13) : (x >> 24);
        data[i] = static_cast<std::uint8_t>(value & mask);
    }
    return data;
}

// Streams a decode through the Decoder with the given window sizes.
Bytes decode_in_pieces(const Settings& settings, std::span<const std::uint8_t> stream, std::size_t in_window,
                       std::size_t out_window, Status* last = nullptr) {
    auto decoder = vornlzw::Decoder::create(settings);
    EXPECT_TRUE(decoder);
    if (!decoder) return {};
    Bytes out, window(out_window);
    std::size_t next = 0;
    auto feed = [&] {
        const std::size_t n = std::min(in_window, stream.size() - next);
        decoder->set_input(stream.subspan(next, n));
        next += n;
    };
    feed();
    decoder->set_output(window);
    Status s;
    for (;;) {
        s = decoder->decode();
        const auto produced = decoder->output();
        out.insert(out.end(), produced.begin(), produced.end());
        decoder->set_output(window);
        if (s == Status::OutputFull) continue;
        if (s == Status::NeedInput && next < stream.size()) {
            feed();
            continue;
        }
        break;
    }
    if (last != nullptr) *last = s;
    return out;
}

// Streams an encode through the Encoder with the given window sizes.
Bytes encode_in_pieces(const Settings& settings, std::span<const std::uint8_t> data, std::size_t in_window,
                       std::size_t out_window) {
    auto encoder = vornlzw::Encoder::create(settings);
    EXPECT_TRUE(encoder);
    if (!encoder) return {};
    Bytes out, window(out_window);
    auto take = [&] {
        const auto produced = encoder->output();
        out.insert(out.end(), produced.begin(), produced.end());
        encoder->set_output(window);
    };
    encoder->set_output(window);
    for (std::size_t next = 0; next < data.size();) {
        const std::size_t n = std::min(in_window, data.size() - next);
        encoder->set_input(data.subspan(next, n));
        next += n;
        Status s;
        do {
            s = encoder->encode();
            take();
        } while (s == Status::OutputFull);
        EXPECT_EQ(s, Status::NeedInput);
    }
    Status s;
    do {
        s = encoder->finish();
        take();
    } while (s == Status::OutputFull);
    EXPECT_EQ(s, Status::Ok);
    EXPECT_TRUE(encoder->finished());
    return out;
}

TEST(CppSettings, ProblemIsEmptyExactlyForSupportedSettings) {
    struct Case {
        Settings settings;
        Direction direction;
        bool supported;
    };
    const Case cases[] = {
        {Settings::gif(8), Direction::Decode, true},
        {Settings::gif(4, 100), Direction::Encode, true},
        {Settings::gif(2), Direction::Decode, true},
        {Settings::gif(1, 9), Direction::Encode, true},
        {Settings::gif(3), Direction::Decode, true},
        {Settings::gif(7), Direction::Encode, true},
        {Settings::gif(9), Direction::Decode, false},
        {Settings::gif(0), Direction::Encode, false},
        {Settings::gif(12), Direction::Encode, false},
        {Settings{Dialect::Gif, 8, 3, 0}, Direction::Decode, false},
        {Settings::gif_indices(1), Direction::Decode, true},
        {Settings::gif_indices(4), Direction::Encode, true},
        {Settings::gif_indices(9), Direction::Decode, false},
        {Settings{Dialect::Tiff, 8, 1, 0, true}, Direction::Decode, false},  // one per byte is GIF's alone
        {Settings::tiff(), Direction::Decode, true},
        {Settings::tiff(), Direction::Encode, true},
        {Settings::tiff_predictor(8, 1, 640), Direction::Decode, true},
        {Settings::tiff_predictor(8, 3, 21845), Direction::Decode, true},
        {Settings::tiff_predictor(8, 3, 21846), Direction::Decode, false},  // row beyond the 16-bit byte counter
        {Settings::tiff_predictor(8, 4, 16384), Direction::Decode, true},
        {Settings::tiff_predictor(8, 4, 16385), Direction::Decode, false},
        {Settings::tiff_predictor(4, 1, 7), Direction::Decode, true},
        {Settings::tiff_predictor(1, 1, 65528), Direction::Decode, true},
        {Settings::tiff_predictor(1, 1, 65529), Direction::Decode, false},
        {Settings::tiff_predictor(16, 1, 100), Direction::Decode, false},  // 16-bit samples: no case
        {Settings::tiff_predictor(8, 2, 100), Direction::Decode, false},
        {Settings::tiff_predictor(4, 2, 100), Direction::Decode, false},  // packed samples, several per pixel
        {Settings::tiff_predictor(8, 1, 0), Direction::Decode, false},    // no row width
        {Settings::tiff_predictor(8, 1, 640), Direction::Encode, false},  // the encoder does no differencing
        {Settings{static_cast<Dialect>(7), 8, 1, 0}, Direction::Decode, false},
    };
    for (const Case& c : cases) {
        const std::string_view problem = vornlzw::settings_problem(c.settings, c.direction);
        EXPECT_EQ(problem.empty(), c.supported)
            << "dialect " << static_cast<int>(c.settings.dialect) << " bits " << c.settings.bits_per_sample
            << " samples " << c.settings.samples_per_pixel << " row " << c.settings.row_width << ": " << problem;
    }
    // Unsupported settings create nothing.
    auto decoder = vornlzw::Decoder::create(Settings::gif(9));
    ASSERT_FALSE(decoder);
    EXPECT_EQ(decoder.error(), Error::UnsupportedSettings);
    auto encoder = vornlzw::Encoder::create(Settings::tiff_predictor(8, 1, 64));
    ASSERT_FALSE(encoder);
    EXPECT_EQ(encoder.error(), Error::UnsupportedSettings);
    EXPECT_FALSE(vornlzw::encode(Settings::gif(10), Bytes{1, 2}));
}

// Code streams small enough to check by hand: the codes 256, 0, 0, 257 at
// 9 bits in both bit orders, and 1-bit GIF samples 1 1 1 1 0 0 0 0 (codes
// 4 1 6 1 at 3 bits, then 0 9 0 5 at 4 bits).
struct KnownStream {
    const char* name;
    Settings settings;
    Bytes data;
    Bytes stream;
};

const KnownStream kKnown[] = {
    {"tiff", Settings::tiff(), {0x00, 0x00}, {0x80, 0x00, 0x00, 0x10, 0x10}},
    {"gif8", Settings::gif(8), {0x00, 0x00}, {0x00, 0x01, 0x00, 0x08, 0x08}},
    {"gif1", Settings::gif(1), {0xF0}, {0x8C, 0x03, 0x09, 0x05}},
    {"gif8_empty", Settings::gif(8), {}, {0x00, 0x03, 0x02}},
};

TEST(CppOneShot, EncodeGivesTheKnownStreams) {
    for (const KnownStream& k : kKnown) {
        auto encoded = vornlzw::encode(k.settings, k.data);
        ASSERT_TRUE(encoded) << k.name;
        EXPECT_EQ(*encoded, k.stream) << k.name;
    }
    // Predictor data is encoded as plain TIFF: the same stream.
    auto encoded = vornlzw::encode(Settings::tiff(), Bytes{0x00, 0x00});
    ASSERT_TRUE(encoded);
    EXPECT_EQ(*encoded, kKnown[0].stream);
}

TEST(CppOneShot, DecodeGivesTheKnownData) {
    for (const KnownStream& k : kKnown) {
        auto decoded = vornlzw::decode(k.settings, k.stream);
        ASSERT_TRUE(decoded) << k.name << ": " << vornlzw::describe(decoded.error());
        EXPECT_EQ(*decoded, k.data) << k.name;
    }
    // Bytes after the end code are ignored.
    Bytes trailing = kKnown[0].stream;
    trailing.insert(trailing.end(), {0xDE, 0xAD});
    auto decoded = vornlzw::decode(Settings::tiff(), trailing);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, kKnown[0].data);
}

// Each dialect and sample size, with data long enough to need several
// windows and several table clears.
struct RoundTrip {
    const char* name;
    Settings settings;
    unsigned mask;  // keeps 8-bit data within the GIF root alphabet
};

const RoundTrip kRoundTrips[] = {
    {"gif8", Settings::gif(8), 0xFF},
    {"gif4", Settings::gif(4), 0xFF},         // packed: every byte value is two valid samples
    {"gif4_rows", Settings::gif(4, 333), 0xFF},
    {"gif2_rows", Settings::gif(2, 7), 0xFF},
    {"gif1", Settings::gif(1), 0xFF},
    {"gif1_rows", Settings::gif(1, 13), 0xFF},
    {"gif1_indices", Settings::gif_indices(1), 0x01},  // one index per byte, below 2^bits
    {"gif2_indices", Settings::gif_indices(2), 0x03},
    {"gif4_indices", Settings::gif_indices(4), 0x0F},
    {"tiff", Settings::tiff(), 0xFF},
};

// Packed rows end on whole bytes: the padding bits of every row are
// dropped by the encoder and come back as zeros, so the test data has them 0.
Bytes with_zero_row_padding(Bytes data, const Settings& s) {
    if (s.dialect != Dialect::Gif || s.bits_per_sample == 8 || s.row_width == 0) return data;
    const unsigned per_byte = 8u / static_cast<unsigned>(s.bits_per_sample);
    const std::size_t row_bytes = (s.row_width + per_byte - 1) / per_byte;
    const unsigned used_in_last = s.row_width % per_byte;
    if (used_in_last == 0) return data;
    const auto keep = static_cast<std::uint8_t>(0xFF << (8 - used_in_last * static_cast<unsigned>(s.bits_per_sample)));
    for (std::size_t i = row_bytes - 1; i < data.size(); i += row_bytes) data[i] &= keep;
    return data;
}

TEST(CppOneShot, RoundTripsEveryDialect) {
    for (const RoundTrip& r : kRoundTrips) {
        const Bytes data = with_zero_row_padding(sample_data(200000, r.mask), r.settings);
        auto encoded = vornlzw::encode(r.settings, data);
        ASSERT_TRUE(encoded) << r.name;
        auto decoded = vornlzw::decode(r.settings, *encoded);
        ASSERT_TRUE(decoded) << r.name << ": " << vornlzw::describe(decoded.error());
        EXPECT_EQ(*decoded, data) << r.name;
    }
}

// The one-shot calls gather their output from blocks of max_window bytes:
// lengths on both sides of a block's end, outputs of many blocks from a
// short stream (zeros) and from a stream of several input windows (mixed
// data), each back exactly.
TEST(CppOneShot, OutputOfEveryLengthAroundTheBlockSize) {
    const std::size_t block = vornlzw::max_window;
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, block - 1, block, block + 1, 5 * block + 17}) {
        for (const bool zeros : {true, false}) {
            SCOPED_TRACE(testing::Message() << size << (zeros ? " zeros" : " mixed"));
            const Bytes data = zeros ? Bytes(size, 0) : sample_data(size);
            auto encoded = vornlzw::encode(Settings::tiff(), data);
            ASSERT_TRUE(encoded);
            auto decoded = vornlzw::decode(Settings::tiff(), *encoded);
            ASSERT_TRUE(decoded) << vornlzw::describe(decoded.error());
            EXPECT_TRUE(*decoded == data) << decoded->size() << " bytes back";
        }
    }
}

TEST(CppOneShot, PredictorRoundTripThroughTheDifferencer) {
    const Settings layouts[] = {
        Settings::tiff_predictor(8, 1, 500),
        Settings::tiff_predictor(8, 3, 211),
        Settings::tiff_predictor(8, 4, 64),
        Settings::tiff_predictor(4, 1, 31),
        Settings::tiff_predictor(2, 1, 9),
        Settings::tiff_predictor(1, 1, 100),
    };
    for (const Settings& s : layouts) {
        const Bytes image = sample_data(150000);
        Bytes differenced = image;
        vornlzw::HorizontalDifferencer(s).apply(differenced);
        auto encoded = vornlzw::encode(Settings::tiff(), differenced);
        ASSERT_TRUE(encoded);
        auto decoded = vornlzw::decode(s, *encoded);
        ASSERT_TRUE(decoded) << vornlzw::describe(decoded.error());
        EXPECT_EQ(*decoded, image) << "bits " << s.bits_per_sample << " samples " << s.samples_per_pixel;
    }
}

TEST(CppStreaming, TinyWindowsGiveTheOneShotResults) {
    struct Windows {
        std::size_t in, out;
    };
    const Windows sizes[] = {{1, 1}, {1, 65535}, {65535, 1}, {3, 7}, {65535, 65535}};
    for (const RoundTrip& r : kRoundTrips) {
        const Bytes data = with_zero_row_padding(sample_data(20000, r.mask, 3), r.settings);
        auto whole = vornlzw::encode(r.settings, data);
        ASSERT_TRUE(whole);
        for (const Windows& w : sizes) {
            EXPECT_EQ(encode_in_pieces(r.settings, data, w.in, w.out), *whole)
                << r.name << " encode windows " << w.in << "/" << w.out;
            Status last{};
            EXPECT_EQ(decode_in_pieces(r.settings, *whole, w.in, w.out, &last), data)
                << r.name << " decode windows " << w.in << "/" << w.out;
            EXPECT_EQ(last, Status::End) << r.name;
        }
    }
}

TEST(CppStreaming, FinishWithoutAnyInputWritesClearAndEndCode) {
    // No input window and no encode() at all: the stream must still begin
    // with a clear code, or decoders refuse it.
    const struct {
        Settings settings;
        Bytes stream;
    } cases[] = {{Settings::gif(8), {0x00, 0x03, 0x02}}, {Settings::tiff(), {0x80, 0x40, 0x40}}};
    for (const auto& c : cases) {
        for (std::size_t out_window : {1u, 2u, 65535u}) {
            const Bytes stream = encode_in_pieces(c.settings, {}, 1, out_window);
            EXPECT_EQ(stream, c.stream) << "window " << out_window;
            auto decoded = vornlzw::decode(c.settings, stream);
            ASSERT_TRUE(decoded);
            EXPECT_TRUE(decoded->empty());
        }
    }
}

// GIF with 3, 5, 6 or 7 bits per sample: one sample a byte.  A byte that is
// not below 2^bits stops the encoder in front of it; finish() ends the
// stream there, and it decodes to the bytes before it.
TEST(CppStreaming, GifSampleOutsideTheAlphabetEndsTheStreamInFrontOfIt) {
    for (const int bits : {3, 5, 6, 7}) {
        SCOPED_TRACE(bits);
        Bytes data;
        for (int i = 0; i < 700; ++i) data.push_back(static_cast<std::uint8_t>((i * 5 + i / 9) % (1 << bits)));
        auto whole = vornlzw::encode(Settings::gif(bits), data);
        ASSERT_TRUE(whole);
        auto back = vornlzw::decode(Settings::gif(bits), *whole);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, data);

        Bytes bad = data;
        bad[400] = static_cast<std::uint8_t>(1 << bits);
        auto refused = vornlzw::encode(Settings::gif(bits), bad);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), Error::SampleOutOfRange);

        auto encoder = vornlzw::Encoder::create(Settings::gif(bits));
        ASSERT_TRUE(encoder);
        Bytes window(65535), stream;
        encoder->set_output(window);
        encoder->set_input(bad);
        EXPECT_EQ(encoder->encode(), Status::BadData);
        EXPECT_EQ(encoder->input_left(), bad.size() - 400);
        EXPECT_EQ(encoder->encode(), Status::BadData) << "the byte stays in front of the encoder";
        Status f;
        while ((f = encoder->finish()) == Status::OutputFull) {
            stream.insert(stream.end(), encoder->output().begin(), encoder->output().end());
            encoder->set_output(window);
        }
        ASSERT_EQ(f, Status::Ok);
        stream.insert(stream.end(), encoder->output().begin(), encoder->output().end());
        auto front = vornlzw::decode(Settings::gif(bits), stream);
        ASSERT_TRUE(front);
        EXPECT_EQ(*front, Bytes(data.begin(), data.begin() + 400));
    }
}

TEST(CppStreaming, InputUsedCountsOverAllWindows) {
    const Bytes data = sample_data(5000);
    auto stream = vornlzw::encode(Settings::tiff(), data);
    ASSERT_TRUE(stream);
    Bytes padded = *stream;
    padded.insert(padded.end(), 10, 0xAA);  // not part of the stream
    auto decoder = vornlzw::Decoder::create(Settings::tiff());
    ASSERT_TRUE(decoder);
    Bytes window(65535);
    decoder->set_output(window);
    std::size_t next = 0;
    Status s;
    do {
        const std::size_t n = std::min<std::size_t>(100, padded.size() - next);
        decoder->set_input(std::span(padded).subspan(next, n));
        next += n;
        s = decoder->decode();
    } while (s == Status::NeedInput && next < padded.size());
    ASSERT_EQ(s, Status::End);
    // The decoder stops right after the end code: the bytes it consumed are
    // the stream, and the rest of the last window is left.
    EXPECT_EQ(decoder->input_used(), stream->size());
    EXPECT_EQ(decoder->input_used() + decoder->input_left(), next);
}

TEST(CppErrors, DecodeReportsBadTruncatedAndOversizedData) {
    const Bytes data = sample_data(30000);
    auto stream = vornlzw::encode(Settings::tiff(), data);
    ASSERT_TRUE(stream);

    // Not beginning with a clear code (the first 9 bits are 0).
    auto bad = vornlzw::decode(Settings::tiff(), Bytes{0x00, 0x00, 0x00, 0x00});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), Error::BadData);

    // A code far beyond the table right after a few valid ones: clear, 'A',
    // then 511 at 9 bits.
    auto undefined = vornlzw::decode(Settings::tiff(), Bytes{0x80, 0x10, 0x7F, 0xE0});
    ASSERT_FALSE(undefined);
    EXPECT_EQ(undefined.error(), Error::BadData);

    // Cut short: an error unless allowed, and then a prefix of the data.
    const std::span<const std::uint8_t> half = std::span(*stream).first(stream->size() / 2);
    auto truncated = vornlzw::decode(Settings::tiff(), half);
    ASSERT_FALSE(truncated);
    EXPECT_EQ(truncated.error(), Error::Truncated);
    vornlzw::DecodeOptions allow;
    allow.allow_truncated = true;
    auto prefix = vornlzw::decode(Settings::tiff(), half, allow);
    ASSERT_TRUE(prefix);
    ASSERT_GT(prefix->size(), 0u);
    ASSERT_LT(prefix->size(), data.size());
    EXPECT_TRUE(std::equal(prefix->begin(), prefix->end(), data.begin()));

    // The output limit stops a stream that decodes to more than allowed.
    vornlzw::DecodeOptions limited;
    limited.max_output = data.size() - 1;
    auto over = vornlzw::decode(Settings::tiff(), *stream, limited);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), Error::OutputLimit);
    limited.max_output = data.size();
    EXPECT_TRUE(vornlzw::decode(Settings::tiff(), *stream, limited));
}

TEST(CppErrors, BytesBeforeABadCodeAreDelivered) {
    // Clear code, 'A' 'B' 'C', then code 511, at 9 bits: the three bytes
    // come out through the streaming interface before BadData.
    const Bytes stream = {0x80, 0x10, 0x48, 0x44, 0x3F, 0xF8};
    Status last{};
    const Bytes out = decode_in_pieces(Settings::tiff(), stream, 65535, 65535, &last);
    EXPECT_EQ(last, Status::BadData);
    EXPECT_EQ(out, (Bytes{'A', 'B', 'C'}));
    const Bytes out_small = decode_in_pieces(Settings::tiff(), stream, 1, 1, &last);
    EXPECT_EQ(last, Status::BadData);
    EXPECT_EQ(out_small, (Bytes{'A', 'B', 'C'}));
}

// A GIF stream (8-bit roots) that fills the code table without a clear
// code and then sends one more root code: the end of that code is where the
// decoder stops.  Returns the stream; `end_bit` is the end of the last code
// and `decoded` what the codes before the full table decode to, plus the
// string of the last code, which is staged when the table turns out full.
Bytes table_full_stream(std::uint64_t& end_bit, Bytes& decoded) {
    std::vector<vornlzw_test::Code> codes{{256, 9}};
    int width = 9;
    int next = 258;
    end_bit = 9;
    for (int i = 0; i <= 3839; ++i) {  // 3839 codes fill entries 258..4095; one more
        const auto root = static_cast<std::uint32_t>((i * 7) % 256);
        codes.push_back({root, width});
        end_bit += static_cast<std::uint64_t>(width);
        decoded.push_back(static_cast<std::uint8_t>(root));
        if (i > 0 && next < 4096 && ++next == (1 << width) && width < 12) ++width;
    }
    codes.push_back({257, width});  // never reached
    return vornlzw_test::PackLsb(codes);
}

TEST(CppErrors, BitsReadEndsAtTheOffendingCode) {
    std::uint64_t full_end = 0;
    Bytes full_decoded;
    const Bytes full = table_full_stream(full_end, full_decoded);
    struct Case {
        const char* name;
        Settings settings;
        Bytes stream;
        std::uint64_t end_bit;
        Bytes decoded;
    };
    const Case cases[] = {
        {"not a clear code first", Settings::tiff(), {0x00, 0x00, 0x00}, 9, {}},
        {"undefined code, MSB first", Settings::tiff(), {0x80, 0x10, 0x48, 0x44, 0x3F, 0xF8}, 45, {'A', 'B', 'C'}},
        {"undefined code, LSB first", Settings::gif(8), {0x00, 0x83, 0x08, 0x19, 0xF2, 0x1F}, 45, {'A', 'B', 'C'}},
        {"code after a full table", Settings::gif(8), full, full_end, full_decoded},
    };
    for (const Case& c : cases) {
        for (std::size_t in_window : {1u, 65535u}) {
            auto decoder = vornlzw::Decoder::create(c.settings);
            ASSERT_TRUE(decoder);
            Bytes window(65535), out;
            std::size_t next = 0;
            Status s = Status::NeedInput;
            decoder->set_output(window);
            while (s != Status::BadData && s != Status::End) {
                if (s == Status::NeedInput) {
                    ASSERT_LT(next, c.stream.size()) << c.name;
                    const std::size_t n = std::min(in_window, c.stream.size() - next);
                    decoder->set_input(std::span(c.stream).subspan(next, n));
                    next += n;
                }
                s = decoder->decode();
                out.insert(out.end(), decoder->output().begin(), decoder->output().end());
                decoder->set_output(window);
            }
            EXPECT_EQ(s, Status::BadData) << c.name;
            EXPECT_EQ(decoder->bits_read(), c.end_bit) << c.name << ", input window " << in_window;
            do {  // whatever is still staged was decoded before the error
                s = decoder->flush();
                out.insert(out.end(), decoder->output().begin(), decoder->output().end());
                decoder->set_output(window);
            } while (s == Status::OutputFull);
            EXPECT_EQ(out, c.decoded) << c.name << ", input window " << in_window;
        }
    }
}

TEST(CppOwnership, MovesTransferTheStreamAndLeaveAnEmptyObject) {
    const Bytes data = sample_data(3000);
    auto created = vornlzw::Encoder::create(Settings::gif(8));
    ASSERT_TRUE(created);
    vornlzw::Encoder encoder = std::move(*created);
    EXPECT_EQ(created->block(), nullptr);
    EXPECT_EQ(created->encode(), Status::NoMemory);  // a moved-from encoder does nothing
    EXPECT_EQ(created->finish(), Status::NoMemory);

    Bytes out(65535);
    encoder.set_output(out);
    encoder.set_input(std::span(data).first(1000));
    ASSERT_EQ(encoder.encode(), Status::NeedInput);
    vornlzw::Encoder moved(std::move(encoder));  // in mid-stream
    moved.set_input(std::span(data).subspan(1000));
    ASSERT_EQ(moved.encode(), Status::NeedInput);
    ASSERT_EQ(moved.finish(), Status::Ok);
    const Bytes stream(moved.output().begin(), moved.output().end());
    auto whole = vornlzw::encode(Settings::gif(8), data);
    ASSERT_TRUE(whole);
    EXPECT_EQ(stream, *whole);

    // Move assignment ends the target's own stream first (no leak under ASan).
    auto a = vornlzw::Decoder::create(Settings::tiff());
    auto b = vornlzw::Decoder::create(Settings::gif(4));
    ASSERT_TRUE(a && b);
    *a = std::move(*b);
    EXPECT_EQ(a->settings(), Settings::gif(4));
    EXPECT_EQ(b->decode(), Status::NoMemory);
}

TEST(CppOwnership, AbandonedEncoderIsReleasedEvenInsideACutCode) {
    const Bytes data = sample_data(4000);
    for (std::size_t out_size : {1u, 2u, 3u}) {
        auto encoder = vornlzw::Encoder::create(Settings::tiff());
        ASSERT_TRUE(encoder);
        Bytes out(out_size);
        encoder->set_output(out);
        encoder->set_input(data);
        EXPECT_EQ(encoder->encode(), Status::OutputFull);
        // Destroyed here with a code cut by the full window: the work area
        // is given back without running the end of the stream (ASan checks).
    }
}

TEST(CppOwnership, FinishEncodesInputLeftAfterAFullWindow) {
    const Bytes data = sample_data(10000);
    auto encoder = vornlzw::Encoder::create(Settings::tiff());
    ASSERT_TRUE(encoder);
    Bytes window(64), stream;
    encoder->set_output(window);
    encoder->set_input(data);
    ASSERT_EQ(encoder->encode(), Status::OutputFull);
    ASSERT_GT(encoder->input_left(), 0u);
    Status s;
    do {  // finish() takes over with input still in the window
        const auto produced = encoder->output();
        stream.insert(stream.end(), produced.begin(), produced.end());
        encoder->set_output(window);
        s = encoder->finish();
    } while (s == Status::OutputFull);
    ASSERT_EQ(s, Status::Ok);
    const auto produced = encoder->output();
    stream.insert(stream.end(), produced.begin(), produced.end());
    auto whole = vornlzw::encode(Settings::tiff(), data);
    ASSERT_TRUE(whole);
    EXPECT_EQ(stream, *whole);
    EXPECT_EQ(encoder->encode(), Status::Ok);  // finished: nothing more to do
}

TEST(CppOwnership, RestartBeginsAFreshStream) {
    const Bytes first = sample_data(7000, 0x0F, 1), second = sample_data(9000, 0x0F, 2);
    const Settings s = Settings::gif(4, 101);
    auto encoder = vornlzw::Encoder::create(s);
    ASSERT_TRUE(encoder);
    Bytes window(65535);
    encoder->set_output(window);
    encoder->set_input(first);
    ASSERT_EQ(encoder->encode(), Status::NeedInput);
    ASSERT_EQ(encoder->restart(), Status::Ok);  // abandon the first stream half-way
    encoder->set_output(window);
    encoder->set_input(second);
    ASSERT_EQ(encoder->encode(), Status::NeedInput);
    ASSERT_EQ(encoder->finish(), Status::Ok);
    const Bytes stream(encoder->output().begin(), encoder->output().end());
    auto fresh = vornlzw::encode(s, second);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(stream, *fresh);

    // A decoder restarted after a stream that left input unread counts the
    // new stream's input from zero.
    auto decoder = vornlzw::Decoder::create(s);
    ASSERT_TRUE(decoder);
    Bytes padded = *fresh;
    padded.insert(padded.end(), 5, 0);
    decoder->set_output(window);
    decoder->set_input(padded);
    ASSERT_EQ(decoder->decode(), Status::End);
    ASSERT_EQ(decoder->restart(), Status::Ok);
    decoder->set_output(window);
    decoder->set_input(*fresh);
    ASSERT_EQ(decoder->decode(), Status::End);
    EXPECT_EQ(decoder->input_used(), fresh->size());
    EXPECT_EQ(Bytes(decoder->output().begin(), decoder->output().end()),
              with_zero_row_padding(second, s));
}

// A decoder restarted in the middle of a stream (inside a row, a packed
// byte or a code, with output staged) decodes the next stream exactly as a
// new decoder does: the restart keeps the work area, not the old stream.
TEST(CppOwnership, DecoderRestartedMidStreamDecodesTheNextLikeANewOne) {
    std::vector<RoundTrip> cases(std::begin(kRoundTrips), std::end(kRoundTrips));
    cases.push_back({"tiff_predictor_rgb", Settings::tiff_predictor(8, 3, 211), 0xFF});
    cases.push_back({"tiff_predictor_4bit", Settings::tiff_predictor(4, 1, 31), 0xFF});
    for (const RoundTrip& r : cases) {
        const Bytes first = with_zero_row_padding(sample_data(30011, r.mask, 5), r.settings);
        const Bytes second = with_zero_row_padding(sample_data(20000, r.mask, 6), r.settings);
        // Predictor streams are plain TIFF streams; their decoder undoes the
        // differencing of whatever they hold.
        const Settings encoding = r.settings.dialect == Dialect::TiffPredictor ? Settings::tiff() : r.settings;
        auto first_stream = vornlzw::encode(encoding, first);
        auto second_stream = vornlzw::encode(encoding, second);
        ASSERT_TRUE(first_stream && second_stream) << r.name;
        auto expected = vornlzw::decode(r.settings, *second_stream);
        ASSERT_TRUE(expected) << r.name;
        auto decoder = vornlzw::Decoder::create(r.settings);
        ASSERT_TRUE(decoder) << r.name;
        Bytes window(65535);
        decoder->set_output(window);
        decoder->set_input(std::span(*first_stream).first(first_stream->size() * 2 / 5));
        ASSERT_EQ(decoder->decode(), Status::NeedInput) << r.name;
        ASSERT_EQ(decoder->restart(), Status::Ok) << r.name;
        Bytes out;
        vornlzw::VectorSink sink(out);
        EXPECT_EQ(decoder->run(*second_stream, sink).status, Status::End) << r.name;
        sink.trim();
        EXPECT_EQ(out, *expected) << r.name;
    }
}

TEST(CppDifferencer, KnownDifferencesPerPixelSize) {
    struct Case {
        const char* name;
        Settings settings;
        Bytes pixels;
        Bytes differences;
    };
    const Case cases[] = {
        {"8-bit, rows of 4", Settings::tiff_predictor(8, 1, 4), {10, 11, 12, 13, 20, 22, 24, 26},
         {10, 1, 1, 1, 20, 2, 2, 2}},
        {"8-bit wraps", Settings::tiff_predictor(8, 1, 8), {200, 44}, {200, 100}},
        {"24-bit, rows of 2", Settings::tiff_predictor(8, 3, 2), {1, 2, 3, 2, 3, 4, 9, 9, 9},
         {1, 2, 3, 1, 1, 1, 9, 9, 9}},
        {"32-bit, rows of 2", Settings::tiff_predictor(8, 4, 2), {1, 2, 3, 4, 2, 4, 6, 8}, {1, 2, 3, 4, 1, 2, 3, 4}},
        {"4-bit", Settings::tiff_predictor(4, 1, 16), {0x13}, {0x12}},
        {"2-bit", Settings::tiff_predictor(2, 1, 16), {0x6C}, {0x55}},
        {"1-bit across bytes", Settings::tiff_predictor(1, 1, 16), {0x80, 0x00}, {0xC0, 0x00}},
        // 1-bit rows of 10 pixels take two bytes; the third byte starts afresh.
        {"1-bit rows of 10", Settings::tiff_predictor(1, 1, 10), {0xFF, 0xC0, 0x80}, {0x80, 0x20, 0xC0}},
    };
    for (const Case& c : cases) {
        Bytes whole = c.pixels;
        vornlzw::HorizontalDifferencer(c.settings).apply(whole);
        EXPECT_EQ(whole, c.differences) << c.name;
        // Rows may span calls: byte by byte gives the same.
        Bytes pieces = c.pixels;
        vornlzw::HorizontalDifferencer d(c.settings);
        for (std::uint8_t& byte : pieces) d.apply(std::span(&byte, 1));
        EXPECT_EQ(pieces, c.differences) << c.name << " byte by byte";
    }
}

}  // namespace
