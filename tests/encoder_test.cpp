// Tests of the encoder through its entry points: known streams, agreement
// with a plain reference LZW encoder (greedy matching over a map, written
// here independently of the library), a reference decoder that reads each
// stream back with the decoder's own width rules (so that every code, the
// clear codes of a full table and the end code must sit at the width a
// decoder reads them), independence from window sizes and input splits,
// Flush, Done and the settings.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "block.h"
#include "code_stream.h"
#include "test_inputs.h"
#include "table.h"
#include "vornlzw.h"

using namespace vornlzw;
using vornlzw_test::Code;
using vornlzw_test::Flat;
using vornlzw_test::ImageLike;
using vornlzw_test::Noise;

namespace {

using Bytes = std::vector<uint8_t>;

// ------------------------------------------------------------ settings
struct Config {
    const char* name;
    int mode;
    int bits;           // mode 1 sample size; 8 elsewhere
    uint16_t rowWidth;  // mode 1 packed samples: samples per row, 0 for none
};

bool IsGif(const Config& s) { return s.mode == LZW_MODE_GIF; }
int RootBits(const Config& s) { return !IsGif(s) ? 8 : s.bits == 1 ? 2 : s.bits; }

const Config kSetups[] = {
    {"tiff", LZW_MODE_TIFF, 8, 0},
    {"tiff_diff", LZW_MODE_TIFF_DIFF, 8, 0},
    {"gif8", LZW_MODE_GIF, 8, 0},
    {"gif4", LZW_MODE_GIF, 4, 0},
    {"gif2", LZW_MODE_GIF, 2, 0},
    {"gif1", LZW_MODE_GIF, 1, 0},
    {"gif4_rows5", LZW_MODE_GIF, 4, 5},
    {"gif2_rows7", LZW_MODE_GIF, 2, 7},
    {"gif1_rows10", LZW_MODE_GIF, 1, 10},
    {"gif1_rows8", LZW_MODE_GIF, 1, 8},
    {"gif1_rows5", LZW_MODE_GIF, 1, 5},
    {"gif3", LZW_MODE_GIF, 3, 0},
    {"gif5", LZW_MODE_GIF, 5, 0},
    {"gif6", LZW_MODE_GIF, 6, 0},
    {"gif7", LZW_MODE_GIF, 7, 0},
};

// Sample sizes that do not tile a byte take one sample per byte, and every
// byte must be below 2^n.
bool OnePerByte(const Config& s) { return !IsGif(s) || s.bits == 3 || s.bits == 5 || s.bits == 6 || s.bits == 7 || s.bits == 8; }

// The input fitted to the setting: bytes masked to the root alphabet where
// the samples are one per byte but fewer than 8 bits.
std::vector<uint8_t> Fit(const Config& s, std::vector<uint8_t> v) {
    if (IsGif(s) && OnePerByte(s) && s.bits < 8) {
        for (auto& x : v) x = static_cast<uint8_t>(x & ((1u << s.bits) - 1));
    }
    return v;
}

// ------------------------------------------------------------ reference
// The symbols of the input: bytes, or samples taken from the most
// significant end of each byte, a row ending after rowWidth samples with the
// rest of its last byte skipped.
std::vector<uint32_t> Symbols(const Config& s, const Bytes& in) {
    std::vector<uint32_t> out;
    if (OnePerByte(s)) return {in.begin(), in.end()};
    int col = 0;
    for (uint8_t byte : in) {
        for (int shift = 8 - s.bits; shift >= 0; shift -= s.bits) {
            out.push_back((byte >> shift) & ((1u << s.bits) - 1));
            if (s.rowWidth != 0 && ++col == s.rowWidth) {
                col = 0;
                break;
            }
        }
    }
    return out;
}

// Greedy LZW as TIFF 6.0 and GIF89a describe it, with the encoder's width
// rule (the width grows after entry 2^w - adjust is added; adjust 1 for the
// TIFF "early change", 0 for GIF), a clear code in place of the entry that
// would not fit, and the end code at the width the decoder reads it.
std::vector<Code> ReferenceCodes(const Config& s, const std::vector<uint32_t>& symbols) {
    const int n = RootBits(s);
    const int clear = 1 << n, end = clear + 1, adjust = IsGif(s) ? 0 : 1;
    // dict[string * 256 + symbol]: the code of the string extended by the
    // symbol, 0 for none (no extension has a code below clear + 2).
    // (One zeroed map for all calls: each call zeroes what it used.)
    static std::vector<int> dict(4096 * 256, 0);
    std::vector<std::size_t> used;
    struct Zero {
        std::vector<std::size_t>& keys;
        ~Zero() {
            for (std::size_t k : keys) dict[k] = 0;
        }
    } zeroAtReturn{used};
    int next = clear + 2, width = n + 1;
    auto grows = [&](int entry) { return entry + adjust == (1 << width) && entry + adjust < 4095; };
    std::vector<Code> codes{{static_cast<uint32_t>(clear), width}};
    if (symbols.empty()) {
        codes.push_back({static_cast<uint32_t>(end), width});
        return codes;
    }
    int cur = static_cast<int>(symbols[0]);
    for (std::size_t i = 1; i < symbols.size(); ++i) {
        const uint32_t sym = symbols[i];
        const std::size_t key = static_cast<std::size_t>(cur) * 256 + sym;
        if (dict[key] != 0) {
            cur = dict[key];
            continue;
        }
        codes.push_back({static_cast<uint32_t>(cur), width});
        if (next == 4096) {
            codes.push_back({static_cast<uint32_t>(clear), width});
            for (std::size_t k : used) dict[k] = 0;
            used.clear();
            next = clear + 2;
            width = n + 1;
        } else {
            dict[key] = next;
            used.push_back(key);
            if (grows(next)) ++width;
            ++next;
        }
        cur = static_cast<int>(sym);
    }
    codes.push_back({static_cast<uint32_t>(cur), width});
    codes.push_back({static_cast<uint32_t>(end), width + (grows(next) ? 1 : 0)});
    return codes;
}

Bytes ReferenceStream(const Config& s, const Bytes& in) {
    const auto codes = ReferenceCodes(s, Symbols(s, in));
    return IsGif(s) ? vornlzw_test::PackLsb(codes) : vornlzw_test::PackMsb(codes);
}

// Reads a stream back as a decoder does: it adds an entry for every code
// but the first after a clear code and widens by its own rule (adjust 1 in
// GIF, 2 in TIFF).  Reports the symbols, the codes between clear codes, and
// whether the stream ends with an end code followed by zero padding only.
struct ReadBack {
    std::vector<uint32_t> symbols;
    std::vector<int> codesPerTable;  // ordinary codes after each clear code
    std::string error;               // empty for a sound stream
};

ReadBack ReferenceDecode(const Config& s, const Bytes& stream) {
    ReadBack r;
    const int n = RootBits(s);
    const int clear = 1 << n, end = clear + 1, adjust = IsGif(s) ? 1 : 2;
    std::size_t bitPos = 0;
    const std::size_t totalBits = stream.size() * 8;
    auto read = [&](int width, uint32_t& code) {
        if (bitPos + static_cast<std::size_t>(width) > totalBits) return false;
        code = 0;
        for (int i = 0; i < width; ++i, ++bitPos) {
            const uint32_t bit = IsGif(s) ? (stream[bitPos / 8] >> (bitPos % 8)) & 1u
                                          : (stream[bitPos / 8] >> (7 - bitPos % 8)) & 1u;
            code |= IsGif(s) ? bit << i : bit << (width - 1 - i);
        }
        return true;
    };
    // Entry c: its string is the string of prefix[c] followed by last[c].
    std::vector<int> prefix(4096, -1);
    std::vector<uint32_t> last(4096, 0);
    for (int c = 0; c < clear; ++c) last[static_cast<std::size_t>(c)] = static_cast<uint32_t>(c);
    auto stringOf = [&](int c) {
        std::vector<uint32_t> str;
        for (; c >= 0; c = prefix[static_cast<std::size_t>(c)]) str.push_back(last[static_cast<std::size_t>(c)]);
        return std::vector<uint32_t>(str.rbegin(), str.rend());
    };
    int next = clear + 2, width = n + 1, prev = -1;
    bool first = true;
    for (;;) {
        uint32_t code = 0;
        if (!read(width, code)) {
            r.error = "stream ends without an end code";
            return r;
        }
        if (first && code != static_cast<uint32_t>(clear)) {
            r.error = "first code is not the clear code";
            return r;
        }
        first = false;
        if (code == static_cast<uint32_t>(clear)) {
            next = clear + 2;
            width = n + 1;
            prev = -1;
            r.codesPerTable.push_back(0);
            continue;
        }
        if (code == static_cast<uint32_t>(end)) break;
        ++r.codesPerTable.back();
        std::vector<uint32_t> str;
        const int c = static_cast<int>(code);
        if (c < clear || (c > end && c < next)) {
            str = stringOf(c);
        } else if (c == next && prev >= 0) {
            str = stringOf(prev);
            str.push_back(str.front());
        } else {
            r.error = "code " + std::to_string(c) + " not in the table at bit " + std::to_string(bitPos);
            return r;
        }
        if (prev >= 0) {
            if (next == 4096) {
                r.error = "code after a full table that is not a clear code";
                return r;
            }
            prefix[static_cast<std::size_t>(next)] = prev;
            last[static_cast<std::size_t>(next)] = str.front();
            if (next + adjust == (1 << width) && next + adjust < 4095) ++width;
            ++next;
        }
        r.symbols.insert(r.symbols.end(), str.begin(), str.end());
        prev = c;
    }
    // Only the zero bits that pad the end code's last byte may follow.
    if (totalBits - bitPos >= 8) r.error = "bytes after the end code";
    for (; bitPos < totalBits; ++bitPos) {
        const uint32_t bit = IsGif(s) ? (stream[bitPos / 8] >> (bitPos % 8)) & 1u
                                      : (stream[bitPos / 8] >> (7 - bitPos % 8)) & 1u;
        if (bit != 0) r.error = "padding after the end code is not zero";
    }
    return r;
}

// ------------------------------------------------------------ driver
// Window plans: each call gives the size of the next window.
using Plan = std::function<std::size_t()>;

Plan Fixed(std::size_t n) {
    return [n] { return n; };
}
Plan Random(std::size_t lo, std::size_t hi, uint32_t seed) {
    auto rng = std::make_shared<std::mt19937>(seed);
    return [rng, lo, hi] { return lo + (*rng)() % (hi - lo + 1); };
}
// First a window of `first` bytes, then large ones.
Plan FirstThenLarge(std::size_t first) {
    auto used = std::make_shared<bool>(false);
    return [used, first] {
        if (*used) return std::size_t{65535};
        *used = true;
        return first;
    };
}

void InitEncoder(VornLzwBlock& b, const Config& s) {
    ASSERT_EQ(VornLzwEncodeInit(&b, s.mode), LZW_OK);
    if (IsGif(s)) {
        ASSERT_EQ(VornLzwEncodeSetBitsPerSample(&b, s.bits), LZW_OK);
    }
    b.rowWidth = s.rowWidth;
}

// Encodes `in` with output windows from `out` and input windows from
// `inChunks` (the first through InitInputData, the later ones by setting
// inCur and inAvail directly, as a caller continuing one stream does), then
// Done.  Checks the block's window fields at every return.
Bytes Encode(const Config& s, const Bytes& in, Plan out = Fixed(65535), Plan inChunks = Fixed(65535)) {
    VornLzwBlock b{};
    InitEncoder(b, s);
    Bytes window(65535), result;
    auto newWindow = [&] { VornLzwEncodeInitOutputData(&b, static_cast<int32_t>(out()), window.data()); };
    auto take = [&](int32_t r) {
        EXPECT_EQ(b.outAvail, b.outEnd - b.outCur);
        if (r == LZW_OUTPUT_FULL) {
            EXPECT_EQ(b.outCur, b.outBase) << "rewound";
            result.insert(result.end(), b.outBase, b.outEnd);
            newWindow();
        }
    };
    newWindow();
    std::size_t pos = std::min(in.size(), inChunks());
    VornLzwEncodeInitInputData(&b, static_cast<int32_t>(pos), in.data());
    for (;;) {
        const int32_t r = VornLzwEncode(&b);
        take(r);
        if (r == LZW_OUTPUT_FULL) continue;
        EXPECT_EQ(r, LZW_NEED_INPUT);
        if (r != LZW_NEED_INPUT) return {};
        EXPECT_EQ(b.inAvail, 0);
        EXPECT_EQ(b.inCur, in.data() + pos);
        if (IsGif(s) && s.bits != 8) {
            EXPECT_EQ(b.samplesPerPixel, 0) << "every byte passed over";
        }
        if (pos == in.size()) break;
        const std::size_t n = std::min(in.size() - pos, inChunks());
        b.inBase = b.inCur = in.data() + pos;
        b.inEnd = b.inBase + n;
        b.inAvail = static_cast<uint16_t>(n);
        pos += n;
    }
    for (;;) {
        const int32_t r = VornLzwEncodeDone(&b);
        if (r == LZW_OK) break;
        EXPECT_EQ(r, LZW_OUTPUT_FULL);
        if (r != LZW_OUTPUT_FULL) return {};
        take(r);
    }
    EXPECT_EQ(b.prefixTable, nullptr) << "work area given back";
    result.insert(result.end(), b.outBase, b.outCur);
    return result;
}

// ------------------------------------------------------------ inputs
// Graphics: rows of runs, each row mostly the row above with a few runs
// moved, so that long strings recur with mismatches at varying depths.
Bytes Graphic(std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    constexpr std::size_t kWidth = 333;
    Bytes v(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (i < kWidth) {
            v[i] = static_cast<uint8_t>((i / (5 + rng() % 40)) % 6);
        } else {
            v[i] = rng() % 50 == 0 ? static_cast<uint8_t>(rng() % 6) : v[i - kWidth];
        }
    }
    return v;
}

struct Input {
    const char* name;
    Bytes bytes;
};

std::vector<Input> Inputs() {
    return {
        {"empty", {}},
        {"one byte", {0xA5}},
        {"two bytes", {0x00, 0x00}},
        {"flat 100000", Flat(100000, 0x33)},
        {"image-like 150000", ImageLike(150000, 7)},
        {"noise 120000", Noise(120000, 11)},
        {"graphic 150000", Graphic(150000, 12)},
    };
}

// ------------------------------------------------------------ tests
// Streams whose bytes are known in advance.
TEST(EncoderStreams, KnownBytes) {
    Bytes distinct254(254);
    for (int i = 0; i < 254; ++i) distinct254[static_cast<std::size_t>(i)] = static_cast<uint8_t>(i);
    struct Row {
        const char* name;
        Config setup;
        Bytes input;
        Bytes stream;
    } rows[] = {
        {"tiff, empty input: clear, end", {"", LZW_MODE_TIFF, 8, 0}, {}, {0x80, 0x40, 0x40}},
        {"gif8, empty input: clear, end", {"", LZW_MODE_GIF, 8, 0}, {}, {0x00, 0x03, 0x02}},
        {"tiff 00 00: 256 0 0 257", {"", LZW_MODE_TIFF, 8, 0}, {0, 0}, {0x80, 0x00, 0x00, 0x10, 0x10}},
        {"tiff_diff as tiff", {"", LZW_MODE_TIFF_DIFF, 8, 0}, {0, 0}, {0x80, 0x00, 0x00, 0x10, 0x10}},
        {"gif8 00 00: 256 0 0 257", {"", LZW_MODE_GIF, 8, 0}, {0, 0}, {0x00, 0x01, 0x00, 0x08, 0x08}},
        // Samples 1 1 1 1 0 0 0 0: codes 4, 1, 6, 1 (3 bits), 0, 9, 0, 5 (4 bits).
        {"gif1 F0", {"", LZW_MODE_GIF, 1, 0}, {0xF0}, {0x8C, 0x03, 0x09, 0x05}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Encode(row.setup, row.input), row.stream);
    }

    // 254 distinct bytes: the decoder widens to 10 bits on the 254th code,
    // so the end code goes out with 10 bits: 9 * 255 + 10 bits, 289 bytes
    // (the strip libtiff writes for the same bytes), ending in 257 at 10 bits.
    const Bytes s = Encode({"", LZW_MODE_TIFF, 8, 0}, distinct254);
    ASSERT_EQ(s.size(), 289u);
    // Bits 2295..2304 hold 0100000001, then seven zero bits of padding.
    EXPECT_EQ(s[286] & 0x01, 0x00);
    EXPECT_EQ(s[287], 0x80);
    EXPECT_EQ(s[288], 0x80);
}

// Done straight after Init: the end code alone, no clear code.
TEST(EncoderStreams, DoneAfterInitWritesTheEndCodeAlone) {
    struct Row {
        Config setup;
        Bytes stream;
    } rows[] = {
        {{"tiff", LZW_MODE_TIFF, 8, 0}, {0x80, 0x80}},
        {{"gif8", LZW_MODE_GIF, 8, 0}, {0x01, 0x01}},
        {{"gif4", LZW_MODE_GIF, 4, 0}, {0x11}},
        {{"gif1", LZW_MODE_GIF, 1, 0}, {0x05}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.setup.name);
        VornLzwBlock b{};
        InitEncoder(b, row.setup);
        Bytes window(8);
        VornLzwEncodeInitOutputData(&b, 8, window.data());
        ASSERT_EQ(VornLzwEncodeDone(&b), LZW_OK);
        EXPECT_EQ(Bytes(b.outBase, b.outCur), row.stream);
    }
}

// Every setting and input gives the reference encoder's bytes, and the
// reference decoder reads them back to the input's symbols: codes, widths,
// clear codes of full tables and the end code all where a decoder expects them.
TEST(EncoderStreams, MatchReferenceAndReadBack) {
    for (const Config& s : kSetups) {
        for (const Input& in : Inputs()) {
            SCOPED_TRACE(std::string(s.name) + ", " + in.name);
            const Bytes bytes = Fit(s, in.bytes);
            const Bytes stream = Encode(s, bytes);
            ASSERT_EQ(stream, ReferenceStream(s, bytes));
            const ReadBack r = ReferenceDecode(s, stream);
            ASSERT_EQ(r.error, "");
            ASSERT_EQ(r.symbols, Symbols(s, bytes));
        }
    }
}

// A long input fills the table many times; each table holds exactly
// 4095 - roots codes before the next clear code (3839 with 256 roots, 4079
// with 16, 4091 with 4), that clear code read at 12 bits.
TEST(EncoderStreams, ClearCodeWhereTheTableFills) {
    for (const Config& s : kSetups) {
        SCOPED_TRACE(s.name);
        const Bytes in = Fit(s, Noise(OnePerByte(s) ? 200000 : 60000, 3));
        const ReadBack r = ReferenceDecode(s, Encode(s, in));
        ASSERT_EQ(r.error, "");
        ASSERT_EQ(r.symbols, Symbols(s, in));
        ASSERT_GE(r.codesPerTable.size(), 3u);
        for (std::size_t t = 0; t + 1 < r.codesPerTable.size(); ++t) {
            EXPECT_EQ(r.codesPerTable[t], 4095 - (1 << RootBits(s))) << "table " << t;
        }
    }
}

// The end code after a last code that makes the decoder widen: the
// decoder adds entry clearCode + k for the k-th code after a clear code and
// widens from w to w + 1 bits when that entry plus its adjust reaches 2^w.
// In TIFF that is the 254th, 766th and 1790th code, in GIF with 2^n roots
// the (2^w - 2^n - 1)th for every w from n + 1 to 11.  Each input is cut
// from noise so that the stream has exactly k codes after its clear code.
TEST(EncoderStreams, EndCodeAtTheWidthTheDecoderReads) {
    for (const Config& s : kSetups) {
        const int n = RootBits(s), roots = 1 << n, decoderAdjust = IsGif(s) ? 1 : 2;
        for (int w = n + 1; w <= 11; ++w) {
            const int k = (1 << w) - roots - decoderAdjust;
            SCOPED_TRACE(std::string(s.name) + ": last code is code " + std::to_string(k));
            auto codesAfterClear = [&](const Bytes& in) { return static_cast<int>(ReferenceCodes(s, Symbols(s, in)).size()) - 2; };
            // Shortest noise prefix with at least k codes; with packed samples
            // one byte may add several codes, so try a few noise seeds until a
            // prefix has exactly k.
            Bytes in;
            for (uint32_t seed = 1; seed < 40 && in.empty(); ++seed) {
                const Bytes noise = Fit(s, Noise(12000, seed));
                std::size_t lo = 0, hi = noise.size();
                while (lo < hi) {
                    const std::size_t mid = (lo + hi) / 2;
                    if (codesAfterClear(Bytes(noise.begin(), noise.begin() + static_cast<long>(mid))) < k) lo = mid + 1;
                    else hi = mid;
                }
                Bytes prefix(noise.begin(), noise.begin() + static_cast<long>(lo));
                if (codesAfterClear(prefix) == k) in = std::move(prefix);
            }
            // Three codes cover at most 1 + 2 + 3 samples, fewer than the 8
            // of a whole byte of 1-bit samples: only rows of 5 reach k = 3.
            if (in.empty() && s.bits == 1 && s.rowWidth != 5 && k == 3) continue;
            ASSERT_FALSE(in.empty()) << "no input with exactly " << k << " codes";
            ASSERT_EQ(ReferenceCodes(s, Symbols(s, in)).back().width, w + 1) << "the end code is one bit wider";
            const Bytes stream = Encode(s, in);
            EXPECT_EQ(stream, ReferenceStream(s, in));
            const ReadBack r = ReferenceDecode(s, stream);
            EXPECT_EQ(r.error, "");
            EXPECT_EQ(r.symbols, Symbols(s, in));
        }
    }
}

// The stream does not depend on how the output is cut into windows nor on
// how the input is split over windows: one large window, windows of one
// byte, random sizes, and a first window of every size up to the whole
// stream (which cuts every code, every byte boundary and each of Done's
// steps once).
TEST(EncoderWindows, AnyWindowsGiveTheSameStream) {
    for (const Config& s : kSetups) {
        const Input inputs[] = {{"image-like", Fit(s, ImageLike(30000, 2))},
                                {"noise", Fit(s, Noise(20000, 9))},
                                {"graphic", Fit(s, Graphic(40000, 3))},
                                {"flat", Flat(30000, 1)}};
        for (const Input& in : inputs) {
            SCOPED_TRACE(std::string(s.name) + ", " + in.name);
            const Bytes whole = Encode(s, in.bytes);
            ASSERT_EQ(whole, ReferenceStream(s, in.bytes));
            EXPECT_EQ(Encode(s, in.bytes, Fixed(1)), whole) << "one-byte windows";
            EXPECT_EQ(Encode(s, in.bytes, Random(1, 7, 1)), whole) << "small random windows";
            EXPECT_EQ(Encode(s, in.bytes, Random(1, 3000, 2)), whole) << "random windows";
            EXPECT_EQ(Encode(s, in.bytes, Fixed(65535), Fixed(1)), whole) << "one-byte input windows";
            EXPECT_EQ(Encode(s, in.bytes, Random(1, 5, 3), Random(1, 9, 4)), whole) << "both random";
        }
        const Bytes small = Fit(s, ImageLike(60, 4));
        const Bytes whole = Encode(s, small);
        for (std::size_t first = 1; first <= whole.size(); ++first) {
            ASSERT_EQ(Encode(s, small, FirstThenLarge(first)), whole) << s.name << ", first window " << first;
        }
    }
}

// A cut code with a held symbol: the next call finishes the code and adds
// the held symbol's string before it reads input, so the stream is the same
// when the call after the cut is given no input at all.
TEST(EncoderWindows, HeldSymbolIsAddedBeforeInputIsRead) {
    const Config s{"tiff", LZW_MODE_TIFF, 8, 0};
    const Bytes in = ImageLike(5000, 8);
    VornLzwBlock b{};
    InitEncoder(b, s);
    Bytes window(3), stream;
    VornLzwEncodeInitOutputData(&b, 3, window.data());
    VornLzwEncodeInitInputData(&b, static_cast<int32_t>(in.size()), in.data());
    int32_t r = VornLzwEncode(&b);
    while (r == LZW_OUTPUT_FULL && b.state != LZW_ENC_RESUME_HELD) {
        stream.insert(stream.end(), window.begin(), window.end());
        r = VornLzwEncode(&b);
    }
    ASSERT_EQ(b.state, LZW_ENC_RESUME_HELD);
    stream.insert(stream.end(), window.begin(), window.end());
    const int32_t nextCode = b.nextCode;
    const uint16_t inAvail = b.inAvail;
    b.inAvail = 0;  // no input for this call
    Bytes big(65535);
    VornLzwEncodeInitOutputData(&b, 65535, big.data());
    ASSERT_EQ(VornLzwEncode(&b), LZW_NEED_INPUT);
    EXPECT_EQ(b.nextCode, nextCode + 1) << "the held symbol's string was added";
    EXPECT_EQ(b.state, LZW_ENC_READ);
    stream.insert(stream.end(), b.outBase, b.outCur);
    b.inAvail = inAvail;
    VornLzwEncodeInitOutputData(&b, 65535, big.data());
    ASSERT_EQ(VornLzwEncode(&b), LZW_NEED_INPUT);
    ASSERT_EQ(VornLzwEncodeDone(&b), LZW_OK);
    stream.insert(stream.end(), b.outBase, b.outCur);
    EXPECT_EQ(stream, ReferenceStream(s, in));
}

// Done called while Encode's last call left a code cut by a full window
// (which a caller should not do) still ends the stream soundly: the cut
// code is finished and the held symbol kept, so the stream is the one for
// all the input consumed so far.  Cut codes of both kinds: the code of an
// ended string (held symbol) and the clear code of a full table.
TEST(EncoderDone, FinishesACodeCutByEncode) {
    const Config setups[] = {{"tiff", LZW_MODE_TIFF, 8, 0}, {"gif8", LZW_MODE_GIF, 8, 0}};
    for (const Config& s : setups) {
        for (int32_t wanted : {LZW_ENC_RESUME_HELD, LZW_ENC_RESUME_CODE}) {
            SCOPED_TRACE(std::string(s.name) + ", state " + std::to_string(wanted));
            const Bytes in = Noise(60000, 12);  // fills the table within 6000 bytes
            VornLzwBlock b{};
            InitEncoder(b, s);
            Bytes window(1), stream;
            VornLzwEncodeInitOutputData(&b, 1, window.data());
            VornLzwEncodeInitInputData(&b, static_cast<int32_t>(in.size()), in.data());
            // With a string begun, RESUME_CODE means the clear code of a full table.
            while (!(b.state == wanted && b.curCode != LZW_NIL)) {
                ASSERT_EQ(VornLzwEncode(&b), LZW_OUTPUT_FULL);
                stream.push_back(window[0]);
            }
            const std::size_t consumed = static_cast<std::size_t>(b.inCur - in.data());
            int32_t r;
            while ((r = VornLzwEncodeDone(&b)) == LZW_OUTPUT_FULL) stream.push_back(window[0]);
            ASSERT_EQ(r, LZW_OK);
            stream.insert(stream.end(), b.outBase, b.outCur);
            EXPECT_EQ(stream, ReferenceStream(s, Bytes(in.begin(), in.begin() + static_cast<long>(consumed))));
        }
    }
}

// Done interrupted in each of its three steps (the last code, the end code,
// the last byte) resumes to the same bytes; Encode in between does nothing.
TEST(EncoderDone, ResumesEachStepAndEncodeBetweenDoesNothing) {
    const Config s{"tiff", LZW_MODE_TIFF, 8, 0};
    const Bytes in = {1, 2, 3};  // codes 256 1 2 3 257 at 9 bits: 45 bits
    VornLzwBlock b{};
    InitEncoder(b, s);
    Bytes window(65535), stream;
    VornLzwEncodeInitOutputData(&b, 65535, window.data());
    VornLzwEncodeInitInputData(&b, 3, in.data());
    ASSERT_EQ(VornLzwEncode(&b), LZW_NEED_INPUT);
    stream.assign(b.outBase, b.outCur);  // 27 bits: 3 bytes, 3 bits held
    // A window of 0 bytes cuts the last code, then one-byte windows cut the
    // end code and leave the last byte waiting.
    VornLzwEncodeInitOutputData(&b, 0, window.data());
    std::vector<int32_t> states;
    int32_t r;
    while ((r = VornLzwEncodeDone(&b)) == LZW_OUTPUT_FULL) {
        stream.insert(stream.end(), b.outBase, b.outEnd);
        states.push_back(b.state);
        VornLzwBlock before;
        std::memcpy(&before, &b, sizeof b);
        EXPECT_EQ(VornLzwEncode(&b), LZW_OK);
        EXPECT_EQ(std::memcmp(&before, &b, sizeof b), 0) << "Encode changed the block in state " << b.state;
        VornLzwEncodeInitOutputData(&b, 1, window.data());
    }
    ASSERT_EQ(r, LZW_OK);
    stream.insert(stream.end(), b.outBase, b.outCur);
    EXPECT_EQ(stream, ReferenceStream(s, in));
    EXPECT_EQ(states, (std::vector<int32_t>{LZW_ENC_RESUME_LAST, LZW_ENC_RESUME_END, LZW_ENC_FINAL_BYTE}));
}

// Done on a block without a work area (zero-filled, or already done) does
// nothing and returns LZW_OK; Encode and Flush there do nothing either.
TEST(EncoderDone, WithoutAWorkAreaDoesNothing) {
    VornLzwBlock zeroed{};
    EXPECT_EQ(VornLzwEncodeDone(&zeroed), LZW_OK);
    EXPECT_EQ(VornLzwEncode(&zeroed), LZW_OK);
    EXPECT_EQ(VornLzwEncodeFlush(&zeroed), LZW_OK);

    VornLzwBlock b{};
    InitEncoder(b, {"tiff", LZW_MODE_TIFF, 8, 0});
    Bytes window(8);
    VornLzwEncodeInitOutputData(&b, 8, window.data());
    ASSERT_EQ(VornLzwEncodeDone(&b), LZW_OK);
    ASSERT_EQ(b.prefixTable, nullptr);
    const Bytes first(b.outBase, b.outCur);
    VornLzwBlock before;
    std::memcpy(&before, &b, sizeof b);
    EXPECT_EQ(VornLzwEncodeDone(&b), LZW_OK) << "second Done: the stale workCopy is not used";
    EXPECT_EQ(VornLzwEncode(&b), LZW_OK);
    EXPECT_EQ(VornLzwEncodeFlush(&b), LZW_OK);
    EXPECT_EQ(std::memcmp(&before, &b, sizeof b), 0);
    EXPECT_EQ(Bytes(b.outBase, b.outCur), first);
}

TEST(EncoderFlush, WritesTheByteInHandPadded) {
    struct Row {
        const char* name;
        Config setup;
        Bytes input;
        Bytes stream;  // after Encode and Flush
    } rows[] = {
        // 256 at 9 bits: 0x80, then one bit (0) in hand, padded.
        {"tiff, 1 bit held", {"", LZW_MODE_TIFF, 8, 0}, {}, {0x80, 0x00}},
        // 256 and 0x41 at 9 bits (the second 0x41 is the string in hand):
        // 1000 0000 | 0001 0000 | 01 held -> 0x80 0x10 0x40.
        {"tiff, 2 bits held", {"", LZW_MODE_TIFF, 8, 0}, {0x41, 0x41}, {0x80, 0x10, 0x40}},
        // 4 (clear) at 3 bits in GIF order, 3 bits held: 0x04.
        {"gif1, 3 bits held", {"", LZW_MODE_GIF, 1, 0}, {}, {0x04}},
        // 16 (clear) then 5 bits: 1 0000 -> 0x10; 5 bits held.
        {"gif4, 5 bits held", {"", LZW_MODE_GIF, 4, 0}, {}, {0x10}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VornLzwBlock b{};
        InitEncoder(b, row.setup);
        Bytes window(8);
        VornLzwEncodeInitOutputData(&b, 8, window.data());
        VornLzwEncodeInitInputData(&b, static_cast<int32_t>(row.input.size()), row.input.data());
        ASSERT_EQ(VornLzwEncode(&b), LZW_NEED_INPUT);
        ASSERT_EQ(VornLzwEncodeFlush(&b), LZW_OK);
        EXPECT_EQ(b.bitCount, 0);
        EXPECT_EQ(b.bitBuffer, 0);
        EXPECT_EQ(Bytes(b.outBase, b.outCur), row.stream);
        EXPECT_EQ(b.outAvail, b.outEnd - b.outCur);
        // Nothing held: a zero byte.
        ASSERT_EQ(VornLzwEncodeFlush(&b), LZW_OK);
        EXPECT_EQ(b.outCur[-1], 0x00);
        MemFree(b.prefixTable);
    }
}

TEST(EncoderFlush, FullWindowWritesNothingUntilTheNextCall) {
    VornLzwBlock b{};
    InitEncoder(b, {"tiff", LZW_MODE_TIFF, 8, 0});
    Bytes window(1);
    VornLzwEncodeInitOutputData(&b, 1, window.data());
    VornLzwEncodeInitInputData(&b, 0, window.data());
    ASSERT_EQ(VornLzwEncode(&b), LZW_NEED_INPUT);  // 0x80 written, 1 bit held
    ASSERT_EQ(b.outCur, b.outEnd);
    const int32_t bits = b.bitCount;
    EXPECT_EQ(VornLzwEncodeFlush(&b), LZW_OUTPUT_FULL);
    EXPECT_EQ(b.outCur, b.outBase);
    EXPECT_EQ(b.outAvail, 1);
    EXPECT_EQ(b.bitCount, bits);
    EXPECT_EQ(window[0], 0x80);
    EXPECT_EQ(VornLzwEncodeFlush(&b), LZW_OK);
    EXPECT_EQ(window[0], 0x00);
    EXPECT_EQ(b.bitCount, 0);
    MemFree(b.prefixTable);
}

TEST(EncoderSettings, SetBitsPerSample) {
    for (int mode : {LZW_MODE_TIFF, LZW_MODE_TIFF_DIFF}) {
        VornLzwBlock b{};
        ASSERT_EQ(VornLzwEncodeInit(&b, mode), LZW_OK);
        b.bitsPerSample = 77;
        VornLzwBlock before;
        std::memcpy(&before, &b, sizeof b);
        EXPECT_EQ(VornLzwEncodeSetBitsPerSample(&b, 4), LZW_OK);
        EXPECT_EQ(std::memcmp(&before, &b, sizeof b), 0) << "mode " << mode;
        MemFree(b.prefixTable);
    }
    struct Row {
        int bits;
        int32_t clearCode, initialWidth;
    } rows[] = {{1, 4, 3}, {2, 4, 3}, {3, 8, 4}, {4, 16, 5}, {5, 32, 6}, {6, 64, 7}, {7, 128, 8}, {8, 256, 9}};
    for (const Row& row : rows) {
        VornLzwBlock b{};
        ASSERT_EQ(VornLzwEncodeInit(&b, LZW_MODE_GIF), LZW_OK);
        EXPECT_EQ(VornLzwEncodeSetBitsPerSample(&b, row.bits), LZW_OK);
        EXPECT_EQ(b.bitsPerSample, row.bits);
        EXPECT_EQ(b.clearCode, row.clearCode);
        EXPECT_EQ(b.endCode, row.clearCode + 1);
        EXPECT_EQ(b.nextCode, row.clearCode + 2);
        EXPECT_EQ(b.initialWidth, row.initialWidth);
        EXPECT_EQ(b.codeWidth, row.initialWidth);
        EXPECT_EQ(b.widthThreshold, 1 << row.initialWidth);
        MemFree(b.prefixTable);
    }
}

// Mode 1 sample sizes without an encoder (outside 1..8): Encode returns
// LZW_OK and changes nothing, not the block and not the output window.
TEST(EncoderSettings, UnsupportedSampleSizesAreRefused) {
    for (int bits : {0, 9, 12, 16, -1}) {
        SCOPED_TRACE(bits);
        VornLzwBlock b{};
        ASSERT_EQ(VornLzwEncodeInit(&b, LZW_MODE_GIF), LZW_OK);
        ASSERT_EQ(VornLzwEncodeSetBitsPerSample(&b, bits), LZW_OK);
        const Bytes in = Noise(100, 1);
        Bytes window(16, 0xEE);
        VornLzwEncodeInitOutputData(&b, 16, window.data());
        VornLzwEncodeInitInputData(&b, 100, in.data());
        VornLzwBlock before;
        std::memcpy(&before, &b, sizeof b);
        EXPECT_EQ(VornLzwEncode(&b), LZW_OK);
        EXPECT_EQ(std::memcmp(&before, &b, sizeof b), 0);
        EXPECT_EQ(window, Bytes(16, 0xEE));
        EXPECT_EQ(VornLzwEncodeDone(&b), LZW_OK) << "Done still ends and frees";
        EXPECT_EQ(b.prefixTable, nullptr);
    }
}

// A caller that stores a new bitsPerSample into the block in the middle of
// a stream (instead of SetBitsPerSample before it) gets a stream of no use,
// but the encoder stays inside its memory (run under the sanitizers): here
// 1-bit samples meet a nearly full table of 8-bit strings whose last
// entries extend codes near 4095 by the byte 200.
TEST(EncoderSettings, SampleSizeChangedUnderTheTableStaysInBounds) {
    VornLzwBlock b{};
    ASSERT_EQ(VornLzwEncodeInit(&b, LZW_MODE_GIF), LZW_OK);
    Bytes window(65535);
    VornLzwEncodeInitOutputData(&b, 65535, window.data());
    VornLzwEncodeInitInputData(&b, 0, window.data());
    const Bytes noise = Noise(20000, 40);
    const uint8_t run = 200;
    std::size_t i = 0;
    while (b.nextCode < 4000) {  // one byte per call: the table fills entry by entry
        b.inCur = &noise[i++];
        b.inAvail = 1;
        ASSERT_EQ(VornLzwEncode(&b), LZW_NEED_INPUT);
    }
    while (b.nextCode < 4090) {
        b.inCur = &run;
        b.inAvail = 1;
        ASSERT_EQ(VornLzwEncode(&b), LZW_NEED_INPUT);
    }
    b.bitsPerSample = 1;
    b.inCur = noise.data();
    b.inAvail = 10000;
    EXPECT_EQ(VornLzwEncode(&b), LZW_NEED_INPUT);
    EXPECT_EQ(VornLzwEncodeDone(&b), LZW_OK);
}

// InitNoMalloc keeps the sample size and its roots: the next stream begins
// with the clear code 16 at 5 bits and is the stream of a fresh encoder.
TEST(EncoderSettings, InitNoMallocStartsAFreshStream) {
    const Config s{"gif4", LZW_MODE_GIF, 4, 0};
    const Bytes first = Noise(20000, 21), second = ImageLike(3000, 22);
    VornLzwBlock b{};
    InitEncoder(b, s);
    Bytes window(65535);
    VornLzwEncodeInitOutputData(&b, 65535, window.data());
    VornLzwEncodeInitInputData(&b, static_cast<int32_t>(first.size()), first.data());
    ASSERT_EQ(VornLzwEncode(&b), LZW_NEED_INPUT);  // stream dropped half-way
    ASSERT_EQ(VornLzwEncodeInitNoMalloc(&b), LZW_OK);
    EXPECT_EQ(b.clearCode, 16);
    EXPECT_EQ(b.initialWidth, 5);
    EXPECT_EQ(b.codeWidth, 5);
    EXPECT_EQ(b.state, LZW_ENC_START);
    EXPECT_EQ(b.bitCount, 0);
    VornLzwEncodeInitOutputData(&b, 65535, window.data());
    VornLzwEncodeInitInputData(&b, static_cast<int32_t>(second.size()), second.data());
    ASSERT_EQ(VornLzwEncode(&b), LZW_NEED_INPUT);
    ASSERT_EQ(VornLzwEncodeDone(&b), LZW_OK);
    const Bytes stream(b.outBase, b.outCur);
    ASSERT_FALSE(stream.empty());
    EXPECT_EQ(stream[0] & 0x1F, 16) << "the clear code first, 5 bits";
    EXPECT_EQ(stream, ReferenceStream(s, second));
}

// Packed input: the bit offset moves through the byte in hand, and a byte
// whose last sample was taken stays counted in inAvail until the next
// sample is needed.
TEST(EncoderSettings, PackedInputKeepsAUsedUpByteUntilTheNextSample) {
    // 2-bit samples, rows of 7: 14 bits of two bytes per row, the last two
    // bits of every second byte skipped as padding.
    const Config s{"gif2_rows7", LZW_MODE_GIF, 2, 7};
    const Bytes in = {0x1B, 0xE7, 0x1B, 0xE4};
    const Bytes padded = {0x1B, 0xE4, 0x1B, 0xE4};
    EXPECT_EQ(Encode(s, in), Encode(s, padded)) << "padding bits are skipped";
    EXPECT_EQ(Symbols(s, in), (std::vector<uint32_t>{0, 1, 2, 3, 3, 2, 1, 0, 1, 2, 3, 3, 2, 1}));

    const Config s4{"gif4", LZW_MODE_GIF, 4, 0};
    VornLzwBlock b{};
    InitEncoder(b, s4);
    Bytes window(1);
    VornLzwEncodeInitOutputData(&b, 1, window.data());
    const Bytes data = Noise(400, 30);
    VornLzwEncodeInitInputData(&b, static_cast<int32_t>(data.size()), data.data());
    bool seenUsedUp = false;
    int32_t r;
    while ((r = VornLzwEncode(&b)) == LZW_OUTPUT_FULL) {
        ASSERT_TRUE(b.samplesPerPixel == 4 || b.samplesPerPixel == 8 || b.samplesPerPixel == 0);
        if (b.samplesPerPixel == 8) {
            seenUsedUp = true;
            EXPECT_EQ(b.inAvail, data.data() + data.size() - b.inCur) << "the used-up byte is still counted";
            EXPECT_GT(b.inAvail, 0);
        }
    }
    EXPECT_TRUE(seenUsedUp);
    ASSERT_EQ(r, LZW_NEED_INPUT);
    EXPECT_EQ(b.inAvail, 0);
    EXPECT_EQ(b.samplesPerPixel, 0);
    MemFree(b.prefixTable);
}

// ------------------------------------------------- samples of 3, 5, 6, 7 bits
// One sample per byte with 2^n roots.  A byte that is not below 2^n stops
// Encode with LZW_BAD_DATA in front of it: inCur at that byte, nothing after
// it taken, and the next call says the same without changing anything.  The
// stream ended there with Done is the stream of the bytes before it; a
// caller that steps over the byte and goes on gets the stream of the input
// without it.  Bad bytes at the start, inside a long match, after codes cut
// by one-byte windows, as the last byte, and after the table has filled.
TEST(EncoderCheckedSamples, ByteOutsideTheAlphabetStopsInFrontOfIt) {
    struct Row {
        const char* name;
        int bits;
        bool noise;          // noise fills the table; otherwise image-like
        std::size_t bad;     // position of the bad byte
        uint8_t value;       // its value
        std::size_t window;  // output window
    } rows[] = {
        {"3 bits, first byte", 3, false, 0, 8, 65535},
        {"5 bits, inside a match", 5, false, 3001, 32, 65535},
        {"6 bits, one-byte windows", 6, false, 701, 0xC0, 1},
        {"7 bits, last byte", 7, false, 4999, 0xFF, 65535},
        {"7 bits, after the table filled", 7, true, 9000, 128, 65535},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Config s{"", LZW_MODE_GIF, row.bits, 0};
        Bytes in = Fit(s, row.noise ? Noise(12000, 5) : ImageLike(5000, 6));
        in[row.bad] = row.value;
        const Bytes before(in.begin(), in.begin() + static_cast<long>(row.bad));
        Bytes without = in;
        without.erase(without.begin() + static_cast<long>(row.bad));

        for (bool stepOver : {false, true}) {
            VornLzwBlock b{};
            InitEncoder(b, s);
            Bytes window(row.window), stream;
            VornLzwEncodeInitOutputData(&b, static_cast<int32_t>(row.window), window.data());
            VornLzwEncodeInitInputData(&b, static_cast<int32_t>(in.size()), in.data());
            int32_t r;
            while ((r = VornLzwEncode(&b)) == LZW_OUTPUT_FULL) stream.insert(stream.end(), window.begin(), window.end());
            ASSERT_EQ(r, LZW_BAD_DATA);
            EXPECT_EQ(b.inCur, in.data() + row.bad) << "stopped in front of the bad byte";
            EXPECT_EQ(b.inAvail, in.size() - row.bad);
            EXPECT_EQ(b.state, LZW_ENC_READ);
            VornLzwBlock first;
            std::memcpy(&first, &b, sizeof b);
            EXPECT_EQ(VornLzwEncode(&b), LZW_BAD_DATA) << "the same byte again";
            EXPECT_EQ(std::memcmp(&first, &b, sizeof b), 0) << "a second call changes nothing";
            if (stepOver) {
                ++b.inCur;
                --b.inAvail;
                while ((r = VornLzwEncode(&b)) == LZW_OUTPUT_FULL) stream.insert(stream.end(), window.begin(), window.end());
                ASSERT_EQ(r, LZW_NEED_INPUT);
            }
            while ((r = VornLzwEncodeDone(&b)) == LZW_OUTPUT_FULL) stream.insert(stream.end(), window.begin(), window.end());
            ASSERT_EQ(r, LZW_OK);
            stream.insert(stream.end(), b.outBase, b.outCur);
            const Bytes& encoded = stepOver ? without : before;
            EXPECT_EQ(stream, ReferenceStream(s, encoded)) << (stepOver ? "stepped over" : "ended at the bad byte");
            const ReadBack back = ReferenceDecode(s, stream);
            EXPECT_EQ(back.error, "");
            EXPECT_EQ(back.symbols, Symbols(s, encoded));
        }
    }
}

// ------------------------------------------------------------ search index
// The search index stays in the work area from call to call.  Whatever
// changed the table behind the encoder's back, or wrote over the index,
// the stream stays the one the table's rules give: after a dropped stream
// and InitNoMalloc, with a new sample size, with a marker that claims an
// old index is still valid, and with the slots overwritten in the middle of
// a stream (the first search that meets a slot the table does not confirm,
// or finds no empty slot, builds the index again from the table).  Clearing slots in the middle of a stream loses
// entries, so strings may be added twice, but the stream still reads back
// to the input and the encoder stays in bounds.
TEST(EncoderSearchIndex, TableOrIndexChangedBehindTheEncodersBack) {
    struct Row {
        const char* name;
        Config first, second;                    // the dropped stream's setting, then the stream's
        std::function<void(VornLzwBlock&)> before;  // after the dropped stream and InitNoMalloc
        std::function<void(VornLzwBlock&)> during;  // after the first 2000 bytes of the stream
        bool exact;                              // the reference stream (else: reads back)
    };
    auto none = [](VornLzwBlock&) {};
    auto claimValid = [](VornLzwBlock& b) { *LzwSearchMarker(b) = SearchMarker{b.nextCode, b.clearCode}; };
    auto garbage = [](VornLzwBlock& b) {
        std::mt19937 rng(77);
        auto* slots = LzwSearchSlots(b);
        using Slot = std::remove_pointer_t<decltype(slots)>;
        for (std::size_t i = 0; i < kSearchSlots; ++i) {
            const Slot v = static_cast<Slot>(rng());
            slots[i] = v == kSearchEmpty ? Slot{0} : v;  // every slot taken, by what no addition put there
        }
    };
    auto clearHalf = [](VornLzwBlock& b) {
        auto* slots = LzwSearchSlots(b);
        for (std::size_t i = 0; i < kSearchSlots; i += 2) slots[i] = kSearchEmpty;
    };
    const Config tiff{"tiff", LZW_MODE_TIFF, 8, 0}, gif8{"gif8", LZW_MODE_GIF, 8, 0},
        gif4{"gif4", LZW_MODE_GIF, 4, 0}, gif2{"gif2", LZW_MODE_GIF, 2, 0};
    const Row rows[] = {
        {"InitNoMalloc after a dropped stream", tiff, tiff, none, none, true},
        {"8-bit stream dropped, then 4-bit samples", gif8, gif4, none, none, true},
        {"2-bit stream dropped, then 8-bit samples", gif2, gif8, none, none, true},
        {"a marker that claims the old index", tiff, tiff, claimValid, none, true},
        {"slots overwritten with garbage", tiff, tiff, none, garbage, true},
        {"half the slots cleared", gif8, gif8, none, clearHalf, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VornLzwBlock b{};
        InitEncoder(b, row.first);
        Bytes window(65535);
        const Bytes dropped = Noise(3000, 31), in = ImageLike(20000, 32);
        VornLzwEncodeInitOutputData(&b, 65535, window.data());
        VornLzwEncodeInitInputData(&b, static_cast<int32_t>(dropped.size()), dropped.data());
        ASSERT_EQ(VornLzwEncode(&b), LZW_NEED_INPUT);
        ASSERT_GT(b.nextCode, b.clearCode + 1000) << "the dropped stream left many entries";
        ASSERT_EQ(VornLzwEncodeInitNoMalloc(&b), LZW_OK);
        if (row.second.bits != row.first.bits) {
            ASSERT_EQ(VornLzwEncodeSetBitsPerSample(&b, row.second.bits), LZW_OK);
        }
        b.rowWidth = row.second.rowWidth;
        row.before(b);

        VornLzwEncodeInitOutputData(&b, 65535, window.data());
        VornLzwEncodeInitInputData(&b, 2000, in.data());
        ASSERT_EQ(VornLzwEncode(&b), LZW_NEED_INPUT);
        row.during(b);
        b.inCur = in.data() + 2000;
        b.inAvail = static_cast<uint16_t>(in.size() - 2000);
        ASSERT_EQ(VornLzwEncode(&b), LZW_NEED_INPUT);
        ASSERT_EQ(VornLzwEncodeDone(&b), LZW_OK);
        const Bytes stream(b.outBase, b.outCur);
        if (row.exact) {
            EXPECT_EQ(stream, ReferenceStream(row.second, in));
        }
        const ReadBack back = ReferenceDecode(row.second, stream);
        EXPECT_EQ(back.error, "");
        EXPECT_EQ(back.symbols, Symbols(row.second, in));
    }
}

// A string in hand that is no code (a curCode field stored by a caller, not
// LZW_NIL and outside the table) must not lead a search outside the index:
// the encoder goes on from a code, and the calls return as usual.
TEST(EncoderSearchIndex, StringInHandOutsideTheTableStaysInBounds) {
    const Config tiff{"tiff", LZW_MODE_TIFF, 8, 0}, gif8{"gif8", LZW_MODE_GIF, 8, 0};
    for (const Config& config : {tiff, gif8}) {
        for (const int32_t bad : {int32_t{4096}, int32_t{20000}, int32_t{-2}, int32_t{0x7FFFFFFF}}) {
            SCOPED_TRACE(std::string(config.name) + " curCode " + std::to_string(bad));
            VornLzwBlock b{};
            InitEncoder(b, config);
            Bytes window(65535);
            const Bytes in = ImageLike(6000, 33);
            VornLzwEncodeInitOutputData(&b, 65535, window.data());
            VornLzwEncodeInitInputData(&b, 3000, in.data());
            ASSERT_EQ(VornLzwEncode(&b), LZW_NEED_INPUT);
            b.curCode = bad;
            VornLzwEncodeInitInputData(&b, 3000, in.data() + 3000);
            EXPECT_EQ(VornLzwEncode(&b), LZW_NEED_INPUT);
            EXPECT_EQ(b.inAvail, 0);
            EXPECT_LT(b.curCode, kTableSize);
            EXPECT_EQ(VornLzwEncodeDone(&b), LZW_OK);
        }
    }
}

// The row position left in the block after a call, against counting it up
// per sample modulo 65536 and starting a new row (skipping the rest of the
// byte) when it meets rowWidth: without rows, mid-row, at a row end, and
// from a position the caller stored beyond rowWidth (the row then ends only
// after the count wraps).  The samples taken must agree too (inCur, bit offset).
TEST(EncoderSettings, RowPositionAfterEachCall) {
    struct Row {
        const char* name;
        int bits;
        uint16_t rowWidth, rowPos;  // rowPos as the caller leaves it before the call
        std::size_t bytes;
    } rows[] = {
        {"no rows, 1-bit", 1, 0, 0, 1000},
        {"no rows, wraps past 65535", 2, 0, 65000, 1000},
        {"rows of 7, 2-bit, mid-row", 2, 7, 3, 101},
        {"rows of 4, 4-bit, ends on a row", 4, 4, 0, 40},
        {"rows of 10, position beyond the row", 1, 10, 12, 30},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes in = Noise(row.bytes, 50);
        // The model: samples taken byte by byte as the encoder takes them.
        uint32_t pos = row.rowPos, offset = 0;
        std::size_t used = 0;
        while (used < in.size()) {
            offset += static_cast<uint32_t>(row.bits);
            pos = (pos + 1) & 0xFFFF;
            if (row.rowWidth != 0 && pos == row.rowWidth) {
                pos = 0;
                offset = 8;
            }
            if (offset >= 8) {
                offset = 0;
                ++used;
            }
        }
        VornLzwBlock b{};
        InitEncoder(b, {"", LZW_MODE_GIF, row.bits, row.rowWidth});
        Bytes window(65535);
        VornLzwEncodeInitOutputData(&b, 65535, window.data());
        VornLzwEncodeInitInputData(&b, static_cast<int32_t>(in.size()), in.data());
        b.rowPos = row.rowPos;
        ASSERT_EQ(VornLzwEncode(&b), LZW_NEED_INPUT);
        EXPECT_EQ(b.rowPos, pos);
        EXPECT_EQ(b.inAvail, 0);
        EXPECT_EQ(b.samplesPerPixel, 0);
        MemFree(b.prefixTable);
    }
}

}  // namespace
