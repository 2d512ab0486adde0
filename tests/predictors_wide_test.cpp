// predictors_wide_test.cpp - tests of the TIFF predictors for wide samples
// (vornlzw_predictors.hpp): rows worked by hand for horizontal differencing
// of 8- to 64-bit samples in both byte orders and for the floating-point
// predictor's byte planes; random rows of every size, order and channel
// count checked against a plain reference model and undone again; the
// arguments that are refused; and RowPredictor fed windows cut at every kind
// of place inside and between rows, also behind the library's own Tiff
// decoder and encoder with tiny windows.
#include "vornlzw.h"
#include "vornlzw_predictors.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using vornlzw::ByteOrder;
using vornlzw::Predictor;
using vornlzw::PredictorLayout;
using vornlzw::RowPredictor;
using Bytes = std::vector<std::uint8_t>;

const char* OrderName(ByteOrder o) { return o == ByteOrder::Little ? "II" : "MM"; }

std::string Describe(const PredictorLayout& l) {
    const char* p = l.predictor == Predictor::Horizontal      ? "horizontal"
                    : l.predictor == Predictor::FloatingPoint ? "floating-point"
                                                              : "none";
    return std::string(p) + " " + std::to_string(l.bits_per_sample) + "-bit x" +
           std::to_string(l.samples_per_pixel) + " " + OrderName(l.byte_order);
}

Bytes RandomBytes(std::mt19937_64& rng, std::size_t n) {
    Bytes b(n);
    for (auto& v : b) v = static_cast<std::uint8_t>(rng() >> 56);
    return b;
}

// ------------------------------------------------------------ reference model
// Deliberately naive: samples are assembled from bytes one at a time, so the
// byte order and the modulo arithmetic are spelled out independently of the
// header's loads, stores and swaps.

std::uint64_t ReadSample(const Bytes& row, std::size_t index, std::size_t bytes, ByteOrder order) {
    std::uint64_t v = 0;
    for (std::size_t k = 0; k < bytes; ++k) {
        const std::size_t at = order == ByteOrder::Big ? k : bytes - 1 - k;  // most significant first
        v = (v << 8) | row[index * bytes + at];
    }
    return v;
}

void WriteSample(Bytes& row, std::size_t index, std::size_t bytes, ByteOrder order, std::uint64_t v) {
    for (std::size_t k = bytes; k-- > 0;) {  // least significant first
        const std::size_t at = order == ByteOrder::Big ? k : bytes - 1 - k;
        row[index * bytes + at] = static_cast<std::uint8_t>(v & 0xFF);
        v >>= 8;
    }
}

Bytes ReferenceDifferenced(const Bytes& plain, int bits, int spp, ByteOrder order) {
    const std::size_t bytes = static_cast<std::size_t>(bits / 8);
    const std::size_t channels = static_cast<std::size_t>(spp);
    const std::uint64_t mask = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
    Bytes out = plain;
    for (std::size_t i = channels; i < plain.size() / bytes; ++i) {
        const std::uint64_t d = ReadSample(plain, i, bytes, order) - ReadSample(plain, i - channels, bytes, order);
        WriteSample(out, i, bytes, order, d & mask);
    }
    return out;
}

// Technical Note 3: byte planes in order of significance, then byte-wise
// differences one pixel (samples_per_pixel bytes) apart.
Bytes ReferenceFloatPredicted(const Bytes& plain, int bits, int spp, ByteOrder order) {
    const std::size_t bytes = static_cast<std::size_t>(bits / 8);
    const std::size_t n = plain.size() / bytes;
    Bytes planes;
    for (std::size_t k = 0; k < bytes; ++k)
        for (std::size_t j = 0; j < n; ++j)
            planes.push_back(plain[j * bytes + (order == ByteOrder::Big ? k : bytes - 1 - k)]);
    Bytes out = planes;
    const std::size_t channels = static_cast<std::size_t>(spp);
    for (std::size_t i = channels; i < planes.size(); ++i)
        out[i] = static_cast<std::uint8_t>(planes[i] - planes[i - channels]);
    return out;
}

// ------------------------------------------------------------ worked by hand

struct HandRow {
    const char* name;
    int bits;
    int spp;
    ByteOrder order;
    Bytes plain;   // the samples
    Bytes stored;  // what the predictor makes of them
};

TEST(HorizontalDifferencing, RowsWorkedByHand) {
    const HandRow rows[] = {
        // 1000, 1010, 990, 65535: differences 1000, 10, -20, 64545 (mod 2^16).
        {"16-bit II gray", 16, 1, ByteOrder::Little,
         {0xE8, 0x03, 0xF2, 0x03, 0xDE, 0x03, 0xFF, 0xFF},
         {0xE8, 0x03, 0x0A, 0x00, 0xEC, 0xFF, 0x21, 0xFC}},
        {"16-bit MM gray", 16, 1, ByteOrder::Big,
         {0x03, 0xE8, 0x03, 0xF2, 0x03, 0xDE, 0xFF, 0xFF},
         {0x03, 0xE8, 0x00, 0x0A, 0xFF, 0xEC, 0xFC, 0x21}},
        // 0x00FF then 0x0100: the difference 1 carries into the high byte,
        // which byte-wise differencing would get wrong.
        {"16-bit II carry", 16, 1, ByteOrder::Little, {0xFF, 0x00, 0x00, 0x01}, {0xFF, 0x00, 0x01, 0x00}},
        {"16-bit MM carry", 16, 1, ByteOrder::Big, {0x00, 0xFF, 0x01, 0x00}, {0x00, 0xFF, 0x00, 0x01}},
        // RGB (100, 200, 300) then (90, 250, 65535): channel differences
        // -10, 50, 65235.
        {"16-bit II RGB", 16, 3, ByteOrder::Little,
         {0x64, 0x00, 0xC8, 0x00, 0x2C, 0x01, 0x5A, 0x00, 0xFA, 0x00, 0xFF, 0xFF},
         {0x64, 0x00, 0xC8, 0x00, 0x2C, 0x01, 0xF6, 0xFF, 0x32, 0x00, 0xD3, 0xFE}},
        {"16-bit MM RGB", 16, 3, ByteOrder::Big,
         {0x00, 0x64, 0x00, 0xC8, 0x01, 0x2C, 0x00, 0x5A, 0x00, 0xFA, 0xFF, 0xFF},
         {0x00, 0x64, 0x00, 0xC8, 0x01, 0x2C, 0xFF, 0xF6, 0x00, 0x32, 0xFE, 0xD3}},
        // 1, 0xFFFFFFFF, 0: differences 1, 0xFFFFFFFE, 1 (wraps to 0).
        {"32-bit MM gray", 32, 1, ByteOrder::Big,
         {0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0},
         {0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 1}},
        // Two channels: (0x12345678, 0x00010000) then (0x12345679, 0x0000FFFF).
        {"32-bit II two channels", 32, 2, ByteOrder::Little,
         {0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0x01, 0x00, 0x79, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0x00, 0x00},
         {0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
        // 2^64 - 1 then 2^32: the difference 2^32 + 1 wraps around 2^64.
        {"64-bit II wraparound", 64, 1, ByteOrder::Little,
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 1, 0, 0, 0},
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 1, 0, 0, 0}},
        {"64-bit MM wraparound", 64, 1, ByteOrder::Big,
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1, 0, 0, 0, 0},
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1, 0, 0, 0, 1}},
        // Gray with alpha, which the library's own predictor does not cover.
        {"8-bit gray+alpha", 8, 2, ByteOrder::Little, {10, 200, 5, 100}, {10, 200, 251, 156}},
        // One pixel: nothing to difference against.
        {"16-bit RGB one pixel", 16, 3, ByteOrder::Big, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
    };
    for (const HandRow& r : rows) {
        SCOPED_TRACE(r.name);
        Bytes row = r.stored;
        ASSERT_TRUE(vornlzw::undo_horizontal_differencing(row, r.bits, r.spp, r.order));
        EXPECT_EQ(row, r.plain);
        row = r.plain;
        ASSERT_TRUE(vornlzw::apply_horizontal_differencing(row, r.bits, r.spp, r.order));
        EXPECT_EQ(row, r.stored);
    }
}

TEST(FloatingPointPredictor, RowsWorkedByHand) {
    const HandRow rows[] = {
        // 1.0f = 3F800000, 0.1f = 3DCCCCCD.  Planes 3F 3D | 80 CC | 00 CC |
        // 00 CD, then each byte minus the one before it.
        {"float32 II", 32, 1, ByteOrder::Little,
         {0x00, 0x00, 0x80, 0x3F, 0xCD, 0xCC, 0xCC, 0x3D},
         {0x3F, 0xFE, 0x43, 0x4C, 0x34, 0xCC, 0x34, 0xCD}},
        // The planes are in order of significance whatever the byte order,
        // so the same values are stored the same way.
        {"float32 MM", 32, 1, ByteOrder::Big,
         {0x3F, 0x80, 0x00, 0x00, 0x3D, 0xCC, 0xCC, 0xCD},
         {0x3F, 0xFE, 0x43, 0x4C, 0x34, 0xCC, 0x34, 0xCD}},
        // Two channels: 1, 2, 3, 4 (3F800000 40000000 40400000 40800000).
        // Planes 3F 40 40 40 | 80 00 40 80 | 00 x8; differences two bytes
        // apart, across the plane boundaries too.
        {"float32 II two channels", 32, 2, ByteOrder::Little,
         {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0x80, 0x40},
         {0x3F, 0x40, 0x01, 0x00, 0x40, 0xC0, 0xC0, 0x80, 0xC0, 0x80, 0, 0, 0, 0, 0, 0}},
        // Half floats 1.0 = 3C00 and -2.0 = C000.
        {"float16 MM", 16, 1, ByteOrder::Big, {0x3C, 0x00, 0xC0, 0x00}, {0x3C, 0x84, 0x40, 0x00}},
        {"float16 II", 16, 1, ByteOrder::Little, {0x00, 0x3C, 0x00, 0xC0}, {0x3C, 0x84, 0x40, 0x00}},
        // 1.0 as a double, 3FF0000000000000: one sample, its bytes most
        // significant first, differenced.
        {"float64 II", 64, 1, ByteOrder::Little,
         {0, 0, 0, 0, 0, 0, 0xF0, 0x3F},
         {0x3F, 0xB1, 0x10, 0, 0, 0, 0, 0}},
        // 24-bit floats 3F8000 and 400000.
        {"float24 MM", 24, 1, ByteOrder::Big, {0x3F, 0x80, 0x00, 0x40, 0x00, 0x00}, {0x3F, 0x01, 0x40, 0x80, 0x00, 0x00}},
    };
    for (const HandRow& r : rows) {
        SCOPED_TRACE(r.name);
        Bytes scratch(r.plain.size(), 0xAA);
        Bytes row = r.stored;
        ASSERT_TRUE(vornlzw::undo_floating_point_predictor(row, std::span<std::uint8_t>(scratch), r.bits, r.spp, r.order));
        EXPECT_EQ(row, r.plain);
        row = r.plain;
        ASSERT_TRUE(vornlzw::apply_floating_point_predictor(row, std::span<std::uint8_t>(scratch), r.bits, r.spp, r.order));
        EXPECT_EQ(row, r.stored);
        // The vector overload grows an empty scratch vector.
        Bytes grown;
        ASSERT_TRUE(vornlzw::undo_floating_point_predictor(row, grown, r.bits, r.spp, r.order));
        EXPECT_EQ(row, r.plain);
        EXPECT_GE(grown.size(), row.size());
    }
}

// ------------------------------------------------------------ random rows

// Every supported size, both byte orders, several channel counts and widths
// (one pixel, odd widths): applying matches the reference model, undoing
// gives the samples back.  The row starts at an odd address so that no load
// may assume alignment.
TEST(WidePredictors, RandomRowsMatchTheReferenceAndRoundTrip) {
    std::mt19937_64 rng(0x5EED0017);
    struct Kind {
        Predictor predictor;
        int bits;
    };
    const Kind kinds[] = {{Predictor::Horizontal, 8},     {Predictor::Horizontal, 16},
                          {Predictor::Horizontal, 32},    {Predictor::Horizontal, 64},
                          {Predictor::FloatingPoint, 16}, {Predictor::FloatingPoint, 24},
                          {Predictor::FloatingPoint, 32}, {Predictor::FloatingPoint, 64}};
    for (const Kind& kind : kinds) {
        for (ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
            for (int spp : {1, 2, 3, 4, 5, 9}) {
                for (std::size_t width : {1u, 2u, 7u, 61u}) {
                    const PredictorLayout layout{kind.predictor, kind.bits, spp, order};
                    SCOPED_TRACE(Describe(layout) + " width " + std::to_string(width));
                    const std::size_t n = vornlzw::predictor_row_bytes(layout, width);
                    const Bytes plain = RandomBytes(rng, n);
                    const Bytes expected = kind.predictor == Predictor::Horizontal
                                               ? ReferenceDifferenced(plain, kind.bits, spp, order)
                                               : ReferenceFloatPredicted(plain, kind.bits, spp, order);
                    Bytes buffer(n + 1);
                    const std::span<std::uint8_t> row(buffer.data() + 1, n);
                    std::copy(plain.begin(), plain.end(), row.begin());
                    Bytes scratch(n + 1);
                    const std::span<std::uint8_t> scratch_row(scratch.data() + 1, n);

                    ASSERT_TRUE(vornlzw::apply_predictor(row, scratch_row, layout));
                    ASSERT_EQ(Bytes(row.begin(), row.end()), expected);
                    ASSERT_TRUE(vornlzw::undo_predictor(row, scratch_row, layout));
                    ASSERT_EQ(Bytes(row.begin(), row.end()), plain);
                }
            }
        }
    }
}

// ------------------------------------------------------------ refusals

TEST(WidePredictors, RefusedArgumentsLeaveTheRowAlone) {
    struct Refused {
        const char* name;
        PredictorLayout layout;
        std::size_t row_bytes;
        std::size_t scratch_bytes;
    };
    const Refused cases[] = {
        {"12-bit samples", {Predictor::Horizontal, 12, 1, ByteOrder::Little}, 6, 0},
        {"24-bit integers", {Predictor::Horizontal, 24, 1, ByteOrder::Little}, 6, 0},
        {"8-bit floats", {Predictor::FloatingPoint, 8, 1, ByteOrder::Little}, 6, 6},
        {"no samples per pixel", {Predictor::Horizontal, 16, 0, ByteOrder::Little}, 6, 0},
        {"negative samples per pixel", {Predictor::FloatingPoint, 32, -1, ByteOrder::Big}, 8, 8},
        {"more samples than a TIFF SHORT", {Predictor::Horizontal, 8, 65536, ByteOrder::Big}, 8, 0},
        {"half a 16-bit RGB pixel", {Predictor::Horizontal, 16, 3, ByteOrder::Big}, 9, 0},
        {"a 32-bit sample cut", {Predictor::FloatingPoint, 32, 1, ByteOrder::Little}, 10, 10},
        {"scratch too short", {Predictor::FloatingPoint, 32, 1, ByteOrder::Little}, 8, 7},
        {"unknown predictor", {static_cast<Predictor>(4), 16, 1, ByteOrder::Little}, 8, 8},
    };
    std::mt19937_64 rng(7);
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes original = RandomBytes(rng, c.row_bytes);
        Bytes row = original;
        Bytes scratch(c.scratch_bytes);
        EXPECT_FALSE(vornlzw::undo_predictor(row, scratch, c.layout));
        EXPECT_FALSE(vornlzw::apply_predictor(row, scratch, c.layout));
        EXPECT_EQ(row, original);
    }

    // A scratch row that overlaps the row would corrupt it.
    Bytes buffer = RandomBytes(rng, 24);
    const Bytes before = buffer;
    const std::span<std::uint8_t> all(buffer);
    EXPECT_FALSE(vornlzw::undo_floating_point_predictor(all.subspan(0, 16), all.subspan(8, 16), 32, 1, ByteOrder::Little));
    EXPECT_FALSE(vornlzw::apply_floating_point_predictor(all.subspan(8, 16), all.subspan(0, 16), 32, 1, ByteOrder::Little));
    EXPECT_EQ(buffer, before);
    // Adjacent is fine.
    EXPECT_TRUE(vornlzw::undo_floating_point_predictor(all.subspan(0, 8), all.subspan(8, 8), 32, 1, ByteOrder::Little));
}

TEST(WidePredictors, RowBytesAndLayoutProblems) {
    struct RowSize {
        PredictorLayout layout;
        std::size_t width;
        std::size_t bytes;
    };
    const RowSize sizes[] = {
        {{Predictor::Horizontal, 16, 3, ByteOrder::Little}, 5, 30},
        {{Predictor::Horizontal, 64, 2, ByteOrder::Big}, 3, 48},
        {{Predictor::FloatingPoint, 24, 1, ByteOrder::Big}, 4, 12},
        {{Predictor::None, 1, 1, ByteOrder::Little}, 10, 2},   // padded to a byte
        {{Predictor::None, 12, 3, ByteOrder::Little}, 3, 14},  // 108 bits
        {{Predictor::Horizontal, 12, 1, ByteOrder::Little}, 4, 0},
        {{Predictor::Horizontal, 64, 65535, ByteOrder::Little}, SIZE_MAX / 1000, 0},  // would overflow
    };
    for (const RowSize& s : sizes) {
        SCOPED_TRACE(Describe(s.layout) + " width " + std::to_string(s.width));
        EXPECT_EQ(vornlzw::predictor_row_bytes(s.layout, s.width), s.bytes);
    }
    EXPECT_TRUE(vornlzw::predictor_problem({Predictor::FloatingPoint, 64, 4, ByteOrder::Big}).empty());
    EXPECT_NE(vornlzw::predictor_problem({Predictor::FloatingPoint, 8, 1, ByteOrder::Big}), "");
    EXPECT_NE(vornlzw::predictor_problem({Predictor::None, 0, 1, ByteOrder::Big}), "");
}

// ------------------------------------------------------------ RowPredictor

// The window sizes of one way of cutting `total` bytes of rows `row` bytes long.
std::vector<std::size_t> WindowSizes(const std::string& kind, std::size_t row, std::size_t total, std::mt19937_64& rng) {
    std::vector<std::size_t> sizes;
    std::size_t used = 0;
    while (used < total) {
        std::size_t s = 1;
        if (kind == "one byte") s = 1;
        else if (kind == "row - 1") s = row > 1 ? row - 1 : 1;
        else if (kind == "row") s = row;
        else if (kind == "row + 1") s = row + 1;
        else if (kind == "two rows + 3") s = 2 * row + 3;
        else if (kind == "all at once") s = total;
        else if (kind == "empty windows between") s = sizes.size() % 2 ? 0 : 5;
        else s = static_cast<std::size_t>(rng() % (3 * row));  // random, 0 included
        s = std::min(s, total - used);
        sizes.push_back(s);
        used += s;
    }
    return sizes;
}

TEST(RowPredictorTest, WindowsCutAnywhereGiveTheSameRows) {
    const struct {
        PredictorLayout layout;
        std::size_t width;
    } shapes[] = {
        {{Predictor::Horizontal, 16, 3, ByteOrder::Big}, 5},
        {{Predictor::Horizontal, 16, 1, ByteOrder::Little}, 1},
        {{Predictor::Horizontal, 64, 2, ByteOrder::Little}, 3},
        {{Predictor::FloatingPoint, 32, 2, ByteOrder::Little}, 3},
        {{Predictor::FloatingPoint, 16, 1, ByteOrder::Big}, 9},
        {{Predictor::None, 8, 1, ByteOrder::Little}, 4},
    };
    const char* splits[] = {"one byte", "row - 1", "row", "row + 1", "two rows + 3",
                            "all at once", "empty windows between", "random"};
    std::mt19937_64 rng(0xC0FFEE);
    constexpr std::size_t kRows = 6;
    for (const auto& shape : shapes) {
        const std::size_t row = vornlzw::predictor_row_bytes(shape.layout, shape.width);
        const Bytes plain = RandomBytes(rng, row * kRows);
        // The stored form, row by row with the free functions.
        Bytes stored = plain;
        Bytes scratch(row);
        for (std::size_t r = 0; r < kRows; ++r)
            ASSERT_TRUE(vornlzw::apply_predictor(std::span<std::uint8_t>(stored).subspan(r * row, row), scratch,
                                                 shape.layout));
        if (shape.layout.predictor != Predictor::None && shape.width > 1) {  // so that a skipped row shows
            ASSERT_NE(stored, plain);
        }

        for (const char* split : splits) {
            SCOPED_TRACE(Describe(shape.layout) + ", width " + std::to_string(shape.width) + ", windows: " + split);
            const std::vector<std::size_t> sizes = WindowSizes(split, row, stored.size(), rng);
            for (bool undo : {true, false}) {
                SCOPED_TRACE(undo ? "undo" : "apply");
                std::optional<RowPredictor> rows = RowPredictor::create(shape.layout, shape.width);
                ASSERT_TRUE(rows.has_value());
                ASSERT_EQ(rows->row_bytes(), row);
                const Bytes& input = undo ? stored : plain;
                const Bytes& expected = undo ? plain : stored;
                Bytes data = input;  // worked on in place
                Bytes out;
                bool sizes_ok = true;
                auto sink = [&](std::span<std::uint8_t> r) {
                    sizes_ok = sizes_ok && r.size() == row;
                    out.insert(out.end(), r.begin(), r.end());
                };
                std::size_t at = 0;
                for (std::size_t s : sizes) {
                    const std::span<std::uint8_t> window = std::span<std::uint8_t>(data).subspan(at, s);
                    if (undo) rows->undo(window, sink);
                    else rows->apply(window, sink);
                    at += s;
                    EXPECT_EQ(rows->pending(), at % row);
                    EXPECT_EQ(out.size(), at - at % row);
                }
                EXPECT_TRUE(sizes_ok);
                EXPECT_EQ(out, expected);
                // Rows that lie inside one window are worked on in place.
                if (std::string(split) == "all at once") {
                    EXPECT_EQ(data, expected);
                }
            }
        }
    }
}

TEST(RowPredictorTest, ResetDropsAPartialRow) {
    const PredictorLayout layout{Predictor::FloatingPoint, 32, 1, ByteOrder::Little};
    std::optional<RowPredictor> rows = RowPredictor::create(layout, 2);
    ASSERT_TRUE(rows.has_value());
    // 1.0f and 0.1f stored (see the hand-worked row), then three bytes of a
    // row that the strip never finishes.
    Bytes first = {0x3F, 0xFE, 0x43, 0x4C, 0x34, 0xCC, 0x34, 0xCD, 0x11, 0x22, 0x33};
    std::vector<Bytes> got;
    auto sink = [&](std::span<std::uint8_t> r) { got.emplace_back(r.begin(), r.end()); };
    rows->undo(first, sink);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (Bytes{0x00, 0x00, 0x80, 0x3F, 0xCD, 0xCC, 0xCC, 0x3D}));
    EXPECT_EQ(rows->pending(), 3u);
    rows->reset();
    EXPECT_EQ(rows->pending(), 0u);
    // The next strip's row comes out whole, with nothing of the dropped bytes.
    Bytes second = {0x3F, 0xFE, 0x43, 0x4C, 0x34, 0xCC, 0x34, 0xCD};
    rows->undo(second, sink);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], got[0]);
}

TEST(RowPredictorTest, CreateRefusesWhatItCannotRun) {
    EXPECT_FALSE(RowPredictor::create({Predictor::Horizontal, 16, 1, ByteOrder::Little}, 0).has_value());
    EXPECT_FALSE(RowPredictor::create({Predictor::Horizontal, 12, 1, ByteOrder::Little}, 10).has_value());
    EXPECT_FALSE(RowPredictor::create({Predictor::FloatingPoint, 32, 0, ByteOrder::Little}, 10).has_value());
    EXPECT_FALSE(RowPredictor::create({Predictor::FloatingPoint, 64, 65535, ByteOrder::Big}, SIZE_MAX / 1024).has_value());
    EXPECT_TRUE(RowPredictor::create({Predictor::None, 1, 1, ByteOrder::Big}, 10).has_value());
}

// ------------------------------------------------------------ with the codec

// Encodes a strip (at most 65535 bytes) in the Tiff dialect.
Bytes EncodeTiff(const Bytes& data) {
    VornLzwBlock block{};
    if (VornLzwEncodeInit(&block, LZW_MODE_TIFF) != LZW_OK) return {};
    Bytes window(4096), stream;
    VornLzwEncodeInitInputData(&block, static_cast<std::int32_t>(data.size()), data.data());
    VornLzwEncodeInitOutputData(&block, static_cast<std::int32_t>(window.size()), window.data());
    std::int32_t status;
    while ((status = VornLzwEncode(&block)) == LZW_OUTPUT_FULL) stream.insert(stream.end(), window.begin(), window.end());
    while (VornLzwEncodeDone(&block) == LZW_OUTPUT_FULL) stream.insert(stream.end(), window.begin(), window.end());
    stream.insert(stream.end(), window.data(), block.outCur);
    return status == LZW_NEED_INPUT ? stream : Bytes{};
}

// Decodes a Tiff stream through input and output windows of 1 to 40 bytes,
// the stream continued across input windows, and hands every window of
// output to `take`.  Returns the decoder's last result.
template <class Take>
std::int32_t DecodeTiffInSmallWindows(const Bytes& stream, std::mt19937_64& rng, Take&& take) {
    VornLzwBlock block{};
    if (VornLzwDecodeInit(&block, LZW_MODE_TIFF) != LZW_OK) return LZW_NO_MEMORY;
    Bytes window(40);
    auto input = [&](std::size_t at) {
        const std::size_t n = std::min<std::size_t>(1 + rng() % 40, stream.size() - at);
        block.inBase = block.inCur = stream.data() + at;
        block.inEnd = block.inBase + n;
        block.inAvail = static_cast<std::uint16_t>(n);
    };
    auto output = [&] {
        const std::size_t n = 1 + rng() % window.size();
        VornLzwDecodeInitOutputData(&block, static_cast<std::int32_t>(n), window.data());
        return n;
    };
    VornLzwDecodeInitInputData(&block, 0, stream.data());
    input(0);
    std::size_t out_len = output();
    std::int32_t status;
    for (;;) {
        status = VornLzwDecode(&block);
        if (status == LZW_OUTPUT_FULL) {
            take(std::span<std::uint8_t>(window.data(), out_len));
            out_len = output();
        } else if (status == LZW_NEED_INPUT && block.inEnd < stream.data() + stream.size()) {
            input(static_cast<std::size_t>(block.inEnd - stream.data()));
        } else {
            break;
        }
    }
    take(std::span<std::uint8_t>(window.data(), static_cast<std::size_t>(block.outCur - window.data())));
    VornLzwDecodeDone(&block);
    return status;
}

// How an application reads a TIFF strip with one of these predictors: the
// library decodes it in the Tiff dialect and a RowPredictor undoes the
// predictor as the output windows fill, here windows far smaller than a row.
// The strips were made the other way round.  One RowPredictor serves all
// the strips of an image.
TEST(RowPredictorTest, UndoesTheCodecsOutputWindowByWindow) {
    const struct {
        PredictorLayout layout;
        std::size_t width;
    } shapes[] = {
        {{Predictor::Horizontal, 16, 3, ByteOrder::Big}, 50},
        {{Predictor::Horizontal, 64, 1, ByteOrder::Little}, 13},
        {{Predictor::FloatingPoint, 32, 1, ByteOrder::Little}, 70},
        {{Predictor::FloatingPoint, 64, 2, ByteOrder::Big}, 9},
    };
    std::mt19937_64 rng(0x57A1);
    for (const auto& shape : shapes) {
        SCOPED_TRACE(Describe(shape.layout) + ", width " + std::to_string(shape.width));
        std::optional<RowPredictor> encode = RowPredictor::create(shape.layout, shape.width);
        std::optional<RowPredictor> decode = RowPredictor::create(shape.layout, shape.width);
        ASSERT_TRUE(encode && decode);
        const std::size_t row = encode->row_bytes();
        for (int strip = 0; strip < 3; ++strip) {
            SCOPED_TRACE("strip " + std::to_string(strip));
            // Rows that repeat with small changes, so that LZW finds strings.
            Bytes plain(row * 7);
            for (std::size_t i = 0; i < plain.size(); ++i)
                plain[i] = static_cast<std::uint8_t>(i % row / 5 + (rng() % 8 == 0 ? rng() : 0));
            Bytes predicted;
            Bytes work = plain;
            encode->apply(work, [&](std::span<std::uint8_t> r) { predicted.insert(predicted.end(), r.begin(), r.end()); });
            const Bytes stream = EncodeTiff(predicted);
            ASSERT_FALSE(stream.empty());

            Bytes got;
            const std::int32_t status = DecodeTiffInSmallWindows(stream, rng, [&](std::span<std::uint8_t> w) {
                decode->undo(w, [&](std::span<std::uint8_t> r) { got.insert(got.end(), r.begin(), r.end()); });
            });
            EXPECT_EQ(status, LZW_END);
            EXPECT_EQ(decode->pending(), 0u);
            EXPECT_TRUE(got == plain);
        }
    }
}

}  // namespace
