// micro_bench.cpp - Google Benchmark programs for the codec's hot routines,
// the numbers to look at while optimising them:
//   - the code readers and writers of codec/ on their own, per code, at the
//     code widths that matter (9 and 12 bits), in both bit orders;
//   - string output, through the public decoder on streams whose strings are
//     long (all zeros), medium (photo-like) or short (noise);
//   - the packed sample writers (GIF 1, 2 and 4 bits against 8) and the
//     differencing predictor (TIFF mode 3 against mode 2 on the same stream),
//     also through the public decoder, so the difference between two rows is
//     the cost of that stage;
//   - the encoder, per dialect and content, and prototypes of its table
//     search on the symbols of real images.
// Every decode is checked once against the original before it is timed.
// Throughput is reported in bytes of unpacked image per second, as
// vornlzw_bench does.
//
//   micro_bench [--benchmark_filter=REGEX] [--benchmark_min_time=SECONDS]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "corpus.h"
#include "ours.h"
#include "vornlzw.h"

// The one-code readers and writers on the block (tests/support).
#if __has_include("codec_helpers.h")
#include "codec_helpers.h"
#define VORNLZW_MICRO_READERS 1
#define VORNLZW_MICRO_WRITERS 1
#endif

namespace {

using Bytes = std::vector<uint8_t>;

// Pseudo-random codes below 2^width, the same for every run.
std::vector<uint32_t> Codes(size_t n, int width) {
    std::vector<uint32_t> v(n);
    const uint32_t mask = width >= 32 ? ~0u : (1u << width) - 1;
    uint64_t s = 0x9E3779B97F4A7C15ull;
    for (auto& c : v) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        c = static_cast<uint32_t>(s) & mask;
    }
    return v;
}

constexpr size_t kWindow = 60000;  // below the 65535-byte limit of a window

// ------------------------------------------------------------ code writers
#ifdef VORNLZW_MICRO_WRITERS
// The writer kept in locals for a whole run of codes, as the encoding loop
// uses it.
template <class Order>
void BM_CodeWriter(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const size_t n = kWindow * 8 / static_cast<size_t>(width) - 8;
    const std::vector<uint32_t> codes = Codes(n, width);
    Bytes out(kWindow);
    for (auto _ : state) {
        VornLzwBlock b{};
        VornLzwEncodeInitOutputData(&b, static_cast<int32_t>(out.size()), out.data());
        vornlzw::CodeWriter<Order> w(b);
        for (uint32_t c : codes) w.PutFresh(c, width);
        w.StoreTo(b);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
    state.SetLabel("items = codes");
}
BENCHMARK_TEMPLATE(BM_CodeWriter, vornlzw::MsbFirst)->Arg(9)->Arg(12);
BENCHMARK_TEMPLATE(BM_CodeWriter, vornlzw::LsbFirst)->Arg(9)->Arg(12);

// The block routine: the writer loaded from and stored to the block for
// every code (what a caller of LzwPutCodeMsb/Lsb pays).
template <int32_t (*Put)(VornLzwBlock&, int32_t, bool)>
void BM_PutCodeOnBlock(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const size_t n = kWindow * 8 / static_cast<size_t>(width) - 8;
    const std::vector<uint32_t> codes = Codes(n, width);
    Bytes out(kWindow);
    for (auto _ : state) {
        VornLzwBlock b{};
        b.codeWidth = width;
        VornLzwEncodeInitOutputData(&b, static_cast<int32_t>(out.size()), out.data());
        for (uint32_t c : codes) Put(b, static_cast<int32_t>(c), true);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
    state.SetLabel("items = codes");
}
BENCHMARK_TEMPLATE(BM_PutCodeOnBlock, vornlzw::LzwPutCodeMsb)->Arg(9)->Arg(12);
BENCHMARK_TEMPLATE(BM_PutCodeOnBlock, vornlzw::LzwPutCodeLsb)->Arg(9)->Arg(12);
#endif

// ------------------------------------------------------------ code readers
#ifdef VORNLZW_MICRO_READERS
// The block routine over a window of packed codes, one code per call.
template <int32_t (*Get)(VornLzwBlock&, int32_t&, bool)>
void BM_GetCodeOnBlock(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const size_t n = kWindow * 8 / static_cast<size_t>(width);
    Bytes in(kWindow);
    const std::vector<uint32_t> codes = Codes(in.size() / 4, 32);
    std::memcpy(in.data(), codes.data(), in.size());
    int64_t sum = 0;
    for (auto _ : state) {
        VornLzwBlock b{};
        b.codeWidth = width;
        b.bitCount = 8;
        b.state = vornlzw::LZW_DEC_READ;
        b.inBase = b.inCur = in.data();
        b.inEnd = in.data() + in.size();
        b.inAvail = static_cast<uint16_t>(in.size());
        int32_t code = 0;
        for (size_t i = 0; i < n; i++) {
            Get(b, code, true);
            sum += code;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
    state.SetLabel("items = codes");
}
BENCHMARK_TEMPLATE(BM_GetCodeOnBlock, vornlzw::LzwGetCodeMsb)->Arg(9)->Arg(12);
BENCHMARK_TEMPLATE(BM_GetCodeOnBlock, vornlzw::LzwGetCodeLsb)->Arg(9)->Arg(12);
#endif

// ------------------------------------------------------------ whole codec
// The images, 256 KiB each, generated once.
const bench::Image& Picture(const std::string& name) {
    static const std::vector<bench::Image> corpus = bench::GenerateCorpus(256u << 10);
    for (const auto& img : corpus)
        if (img.name == name) return img;
    throw std::runtime_error("no image " + name);
}

// ------------------------------------------------------------ string output
// Three ways to turn a sequence of LZW codes into bytes, on the codes of a
// real image, to show what the decoder's string output could gain:
//   walk   the string written last byte first along the prefix chain, as
//          the decoder does (one dependent load per byte, and a loop whose
//          trip count changes from code to code);
//   head8  the first 8 bytes of every entry's string kept in a table and
//          stored at once (strings of up to 8 bytes, most strings of a
//          photograph, take no loop at all), the rest walked;
//   copy   every string copied from where it was written last (the entry
//          made from the previous string and one byte lies just there), in
//          16-byte steps; the bound for a decoder that can read back what
//          it wrote (this one keeps the whole image; the codec would have
//          to keep its output of the current call or a history window);
//   mixed  head8 for strings of up to 8 bytes, copy for longer ones;
//          mixed-64k and mixed-8k copy only from the last 64 KiB or 8 KiB
//          written (what one call's output window, or the staging buffer,
//          still holds) and otherwise take head8 and the walk.
// All three must give the image back; the table is the TIFF one (256 roots,
// clear 256, end 257, reset when full).
struct CodeSequence {
    std::vector<uint16_t> codes;  // root and table codes; kClear marks a table reset
    size_t bytes = 0;
};
constexpr uint16_t kClear = 256;

// A greedy LZW parse of the image into codes (the encoder's rule: longest
// match, then the match extended by the next byte becomes the next entry).
CodeSequence ParseCodes(const std::vector<uint8_t>& in) {
    CodeSequence seq;
    seq.bytes = in.size();
    std::vector<int32_t> child(4096 * 256, -1);
    int32_t next = 258;
    seq.codes.push_back(kClear);
    if (in.empty()) return seq;
    int32_t cur = in[0];
    for (size_t i = 1; i < in.size(); i++) {
        const int32_t e = child[static_cast<size_t>(cur) * 256 + in[i]];
        if (e >= 0) {
            cur = e;
            continue;
        }
        seq.codes.push_back(static_cast<uint16_t>(cur));
        if (next == 4096) {
            seq.codes.push_back(kClear);
            std::fill(child.begin(), child.end(), -1);
            next = 258;
        } else {
            child[static_cast<size_t>(cur) * 256 + in[i]] = next++;
        }
        cur = in[i];
    }
    seq.codes.push_back(static_cast<uint16_t>(cur));
    return seq;
}

enum StringWay { kWalk, kHead8, kCopy, kMixed };

// Decodes the sequence into out (with 16 bytes of slack); returns the length.
template <StringWay Way, size_t Horizon = 0>
size_t EmitStrings(const CodeSequence& seq, uint8_t* out) {
    static int16_t prefix[4096];
    static uint8_t suffix[4096];
    static uint16_t length[4096];
    static uint64_t head[4096];
    static uint32_t where[4096];
    for (int32_t r = 0; r < 256; r++) {
        prefix[r] = -1;
        suffix[r] = static_cast<uint8_t>(r);
        length[r] = 1;
        head[r] = static_cast<uint64_t>(r);
    }
    uint8_t* o = out;
    int32_t next = 258, prev = -1;
    uint8_t* prevAt = out;
    for (uint16_t code : seq.codes) {
        if (code == kClear) {
            next = 258;
            prev = -1;
            continue;
        }
        const int32_t c = code;
        const bool self = c == next;  // the code this step defines
        const int32_t s = self ? prev : c;
        const int32_t n = length[s];
        if constexpr (Way == kMixed) {
            const uint8_t* from = out + where[s];
            if (n <= 8) {
                const uint64_t h = head[s];
                std::memcpy(o, &h, 8);
            } else if (Horizon == 0 || static_cast<size_t>(o - from) <= Horizon) {
                for (int32_t k = 0; k < n; k += 16) std::memcpy(o + k, from + k, 16);
            } else {  // too far back: the first 8 bytes at once, the rest walked
                const uint64_t h = head[s];
                std::memcpy(o, &h, 8);
                int32_t t = s;
                uint8_t* p = o + n;
                for (int32_t k = 0; k < n - 8; k++) {
                    *--p = suffix[t];
                    t = prefix[t];
                }
            }
        } else if constexpr (Way == kCopy) {
            const uint8_t* from = s < 256 ? nullptr : out + where[s];
            if (from == nullptr) {
                *o = static_cast<uint8_t>(s);
            } else {
                for (int32_t k = 0; k < n; k += 16) std::memcpy(o + k, from + k, 16);  // never overlaps: from + n <= o
            }
        } else {
            int32_t t = s;
            int32_t walk = n;
            if constexpr (Way == kHead8) {
                const uint64_t h = head[s];
                std::memcpy(o, &h, 8);  // little-endian: the first byte lowest
                walk = n > 8 ? n - 8 : 0;
                uint8_t* p = o + n;
                for (int32_t k = 0; k < walk; k++) {
                    *--p = suffix[t];
                    t = prefix[t];
                }
            } else {
                uint8_t* p = o + n;
                while (p > o + 1) {
                    *--p = suffix[t];
                    t = prefix[t];
                }
                *o = static_cast<uint8_t>(t);
            }
        }
        if (self) o[n] = o[0];
        const int32_t total = self ? n + 1 : n;
        if (prev >= 0 && next < 4096) {  // the entry: prev's string and this string's first byte
            prefix[next] = static_cast<int16_t>(prev);
            suffix[next] = o[0];
            const int32_t len = length[prev] + 1;
            length[next] = static_cast<uint16_t>(len);
            if constexpr (Way == kHead8 || Way == kMixed)
                head[next] = len <= 8 ? head[prev] | static_cast<uint64_t>(o[0]) << (8 * (len - 1)) : head[prev];
            if constexpr (Way == kCopy || Way == kMixed) where[next] = static_cast<uint32_t>(prevAt - out);
            ++next;
        }
        if constexpr (Way == kCopy || Way == kMixed) {
            if (c >= 256) where[c] = static_cast<uint32_t>(o - out);  // the newest copy, the nearest one
        }
        prevAt = o;
        prev = c;
        o += total;
    }
    return static_cast<size_t>(o - out);
}

template <StringWay Way, size_t Horizon = 0>
void BM_StringOutput(benchmark::State& state, const std::string& name) {
    const bench::Image& img = Picture(name);
    const CodeSequence seq = ParseCodes(img.pixels);
    Bytes out(img.bytes() + 64);
    const size_t n = EmitStrings<Way, Horizon>(seq, out.data());
    if (n != img.bytes() || std::memcmp(out.data(), img.pixels.data(), n) != 0) {
        state.SkipWithError("strings differ from the image");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(EmitStrings<Way, Horizon>(seq, out.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(img.bytes()));
    state.counters["bytes_per_code"] = static_cast<double>(img.bytes()) / static_cast<double>(seq.codes.size());
}

// ------------------------------------------------------------ encoder search
// Four ways for the encoder to find "string c extended by symbol s" in the
// table, in a greedy LZW parse of a real image into codes (no bit writing),
// to show what the search costs and could gain:
//   chain    the extensions of c as a linked list, newest first (the
//            table's child and sibling arrays);
//   index    an open-addressing hash of 8192 slots holding codes, the key
//            checked against prefixTable/suffixTable (two more loads);
//   keyslot  the same hash with the key stored in the slot next to the code
//            (one 32-bit load and compare per probe);
//   direct   a 4096 x 256 table of codes (2 MiB): one load, the bound.
// All four must give the same codes (the greedy parse with a reset when the
// table is full, as the encoder does).
enum SearchWay { kChain, kIndex, kKeySlot, kDirect };

template <SearchWay Way>
size_t ParseWith(const std::vector<uint8_t>& in, std::vector<uint16_t>& codes) {
    static int16_t prefix[4096], child[4096], sibling[4096];
    static uint8_t suffix[4096];
    static int16_t slot16[8192];
    static uint32_t slot32[8192];
    static std::vector<int16_t> direct(4096 * 256);
    constexpr uint32_t kMask = 8191;
    auto home = [](int32_t c, uint32_t sym) { return ((static_cast<uint32_t>(c) << 8 | sym) * 2654435761u) >> 19; };
    auto reset = [&] {
        if constexpr (Way == kChain)
            for (int32_t r = 0; r < 256; r++) child[r] = -1;
        if constexpr (Way == kIndex) std::memset(slot16, 0xFF, sizeof slot16);
        if constexpr (Way == kKeySlot) std::memset(slot32, 0xFF, sizeof slot32);
        if constexpr (Way == kDirect) std::fill(direct.begin(), direct.end(), int16_t{-1});
    };
    auto find = [&](int32_t c, uint32_t sym) -> int32_t {
        if constexpr (Way == kChain) {
            for (int32_t e = child[c]; e >= 0; e = sibling[e])
                if (suffix[e] == sym) return e;
            return -1;
        } else if constexpr (Way == kIndex) {
            for (uint32_t h = home(c, sym);; h = (h + 1) & kMask) {
                const int32_t e = slot16[h];
                if (e < 0) return -1;
                if (prefix[e] == c && suffix[e] == sym) return e;
            }
        } else if constexpr (Way == kKeySlot) {
            const uint32_t key = (static_cast<uint32_t>(c) << 8 | sym) << 12;
            for (uint32_t h = home(c, sym);; h = (h + 1) & kMask) {
                const uint32_t v = slot32[h];
                if (v == ~0u) return -1;
                if ((v & ~0xFFFu) == key) return static_cast<int32_t>(v & 0xFFF);
            }
        } else {
            return direct[static_cast<size_t>(c) * 256 + sym];
        }
    };
    auto add = [&](int32_t e, int32_t c, uint32_t sym) {
        prefix[e] = static_cast<int16_t>(c);
        suffix[e] = static_cast<uint8_t>(sym);
        if constexpr (Way == kChain) {
            child[e] = -1;
            sibling[e] = child[c];
            child[c] = static_cast<int16_t>(e);
        } else if constexpr (Way == kIndex) {
            uint32_t h = home(c, sym);
            while (slot16[h] >= 0) h = (h + 1) & kMask;
            slot16[h] = static_cast<int16_t>(e);
        } else if constexpr (Way == kKeySlot) {
            uint32_t h = home(c, sym);
            while (slot32[h] != ~0u) h = (h + 1) & kMask;
            slot32[h] = (static_cast<uint32_t>(c) << 8 | sym) << 12 | static_cast<uint32_t>(e);
        } else {
            direct[static_cast<size_t>(c) * 256 + sym] = static_cast<int16_t>(e);
        }
    };
    codes.clear();
    reset();
    int32_t next = 258;
    int32_t cur = in[0];
    for (size_t i = 1; i < in.size(); i++) {
        const int32_t e = find(cur, in[i]);
        if (e >= 0) {
            cur = e;
            continue;
        }
        codes.push_back(static_cast<uint16_t>(cur));
        if (next == 4096) {
            codes.push_back(kClear);
            reset();
            next = 258;
        } else {
            add(next++, cur, in[i]);
        }
        cur = in[i];
    }
    codes.push_back(static_cast<uint16_t>(cur));
    return codes.size();
}

template <SearchWay Way>
void BM_EncodeSearch(benchmark::State& state, const std::string& name) {
    const bench::Image& img = Picture(name);
    std::vector<uint16_t> want, got;
    ParseWith<kChain>(img.pixels, want);
    ParseWith<Way>(img.pixels, got);
    if (got != want) {
        state.SkipWithError("codes differ from the chain walk's");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(ParseWith<Way>(img.pixels, got));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(img.bytes()));
}

enum Dialect { kTiff, kTiffDiff1, kTiffDiff3, kGif8, kGif4, kGif2, kGif1 };

const char* DialectName(Dialect d) {
    switch (d) {
    case kTiff: return "tiff";
    case kTiffDiff1: return "tiff-pred2-spp1";
    case kTiffDiff3: return "tiff-pred2-spp3";
    case kGif8: return "gif8";
    case kGif4: return "gif4";
    case kGif2: return "gif2";
    case kGif1: return "gif1";
    }
    return "?";
}

// Our settings for the dialect, for rows of `rowBytes` bytes (one byte per
// GIF pixel).  The mode 3 rows undo differencing of 1 or 3 samples per pixel
// on the same stream as mode 2: the output differs, the code work is the same.
bench::OurSettings Settings(Dialect d, int rowBytes) {
    const int width = rowBytes;
    switch (d) {
    case kTiff: return bench::TiffSettings();
    case kTiffDiff1: return bench::TiffDiffSettings(rowBytes, 1);
    case kTiffDiff3: return bench::TiffDiffSettings(rowBytes / 3, 3);
    case kGif8: return bench::GifSettings(8, width);
    case kGif4: return bench::GifSettings(4, width);
    case kGif2: return bench::GifSettings(2, width);
    case kGif1: return bench::GifSettings(1, width);
    }
    return {};
}

int BitsOf(Dialect d) { return d == kGif4 ? 4 : d == kGif2 ? 2 : d == kGif1 ? 1 : 8; }

// The input of one benchmark: the samples (packed when the dialect packs,
// reduced to the dialect's sample range) and our stream of them.
struct Prepared {
    bench::Image img;  // one byte per sample, values within the dialect's range
    Bytes plain;       // what our encoder takes and our decoder gives (packed for 1/2/4 bits)
    Bytes stream;
};

const Prepared& Prepare(const std::string& name, Dialect d) {
    static std::map<std::string, Prepared> cache;
    const std::string key = name + "/" + DialectName(d);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    Prepared p;
    p.img = Picture(name);
    const int bits = BitsOf(d);
    int need = 0;  // bits that the picture's values take
    while ((p.img.maxValue >> need) != 0) need++;
    if (need > bits)  // fewer bits than the picture has: keep its shape, drop low bits
        for (auto& v : p.img.pixels) v = static_cast<uint8_t>(v >> (need - bits));
    p.plain = bits < 8 ? bench::PackSamples(p.img, bits) : p.img.pixels;
    const bench::OurSettings s = Settings(d == kTiffDiff1 || d == kTiffDiff3 ? kTiff : d, static_cast<int>(p.img.rowBytes()));
    Bytes enc(p.plain.size() * 2 + 65536);
    const size_t n = bench::OursEncode(s, p.plain.data(), p.plain.size(), enc.data(), enc.size(), bench::kWholeWindow,
                                       bench::kWholeWindow);
    p.stream.assign(enc.begin(), enc.begin() + static_cast<std::ptrdiff_t>(n));
    return cache.emplace(key, std::move(p)).first->second;
}

void BM_Decode(benchmark::State& state, const std::string& name, Dialect d) {
    try {
        const Prepared& p = Prepare(name, d);
        const bench::OurSettings s = Settings(d, static_cast<int>(p.img.rowBytes()));
        Bytes out(p.plain.size() + 65536);
        const size_t got =
            bench::OursDecode(s, p.stream.data(), p.stream.size(), out.data(), out.size(), bench::kWholeWindow, bench::kWholeWindow);
        if (got != p.plain.size() || ((d != kTiffDiff1 && d != kTiffDiff3) && std::memcmp(out.data(), p.plain.data(), got) != 0)) {
            state.SkipWithError("decoded bytes differ from the original");
            return;
        }
        for (auto _ : state) {
            bench::OursDecode(s, p.stream.data(), p.stream.size(), out.data(), out.size(), bench::kWholeWindow, bench::kWholeWindow);
            benchmark::ClobberMemory();
        }
        state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(p.img.bytes()));
        state.counters["ratio"] = static_cast<double>(p.img.bytes()) / static_cast<double>(p.stream.size());
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void BM_Encode(benchmark::State& state, const std::string& name, Dialect d) {
    try {
        const Prepared& p = Prepare(name, d);
        const bench::OurSettings s = Settings(d, static_cast<int>(p.img.rowBytes()));
        Bytes enc(p.plain.size() * 2 + 65536);
        for (auto _ : state) {
            const size_t n = bench::OursEncode(s, p.plain.data(), p.plain.size(), enc.data(), enc.size(), bench::kWholeWindow,
                                               bench::kWholeWindow);
            benchmark::DoNotOptimize(n);
            benchmark::ClobberMemory();
        }
        state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(p.img.bytes()));
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

// The encoder's restart: VornLzwEncodeInitNoMalloc on a used instance, then
// one Encode call on a strip of `strip` bytes of the image (0: one byte),
// as a caller that drops a stream and starts the next does.  With one byte
// (after an untimed strip that fills the table) the figure is the restart
// alone: the search index is emptied at the first call after it.
void BM_EncodeRestart(benchmark::State& state, const std::string& name, size_t strip) {
    try {
        const Prepared& p = Prepare(name, kTiff);
        const size_t n = std::max<size_t>(1, std::min(strip, p.plain.size()));
        Bytes enc(n * 2 + 65536);
        VornLzwBlock b{};
        if (VornLzwEncodeInit(&b, LZW_MODE_TIFF) != LZW_OK) throw std::runtime_error("EncodeInit: no memory");
        const int32_t out = static_cast<int32_t>(std::min<size_t>(enc.size(), 65535));
        for (auto _ : state) {
            if (strip == 0) {  // a table that the last stream filled, untimed
                state.PauseTiming();
                VornLzwEncodeInitOutputData(&b, out, enc.data());
                VornLzwEncodeInitInputData(&b, 8192, p.plain.data());
                benchmark::DoNotOptimize(VornLzwEncode(&b));
                state.ResumeTiming();
            }
            VornLzwEncodeInitNoMalloc(&b);
            VornLzwEncodeInitOutputData(&b, out, enc.data());
            VornLzwEncodeInitInputData(&b, static_cast<int32_t>(n), p.plain.data());
            benchmark::DoNotOptimize(VornLzwEncode(&b));
            benchmark::ClobberMemory();
        }
        VornLzwEncodeDone(&b);
        state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(n));
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

// The decoder's restart: VornLzwDecodeInitNoMalloc on a used instance and,
// with `strip`, one Decode call on a TIFF strip of one code (clear code,
// the code, end code), as a TIFF reader starting its next strip does.
void BM_DecodeRestart(benchmark::State& state, bool strip) {
    try {
        const uint8_t byte = 7;
        Bytes enc(64);
        const size_t n = bench::OursEncode(bench::TiffSettings(), &byte, 1, enc.data(), enc.size(), bench::kWholeWindow,
                                           bench::kWholeWindow);
        uint8_t out[16];
        VornLzwBlock b{};
        if (VornLzwDecodeInit(&b, LZW_MODE_TIFF) != LZW_OK) throw std::runtime_error("DecodeInit: no memory");
        for (auto _ : state) {
            VornLzwDecodeInitNoMalloc(&b);
            if (strip) {
                VornLzwDecodeInitInputData(&b, static_cast<int32_t>(n), enc.data());
                VornLzwDecodeInitOutputData(&b, sizeof out, out);
                if (VornLzwDecode(&b) != LZW_END) {
                    state.SkipWithError("the one-code strip did not end");
                    break;
                }
            }
            benchmark::ClobberMemory();
        }
        VornLzwDecodeDone(&b);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

// String output: long, medium and short strings in the two byte dialects.
const bool kRegistered = [] {
    benchmark::RegisterBenchmark("BM_DecodeRestart/alone", BM_DecodeRestart, false);
    benchmark::RegisterBenchmark("BM_DecodeRestart/one-code-strip", BM_DecodeRestart, true);
    benchmark::RegisterBenchmark("BM_EncodeRestart/photo-gray/1", BM_EncodeRestart, std::string("photo-gray"), size_t{0});
    benchmark::RegisterBenchmark("BM_EncodeRestart/photo-gray/8192", BM_EncodeRestart, std::string("photo-gray"), size_t{8192});
    for (const char* img : {"zeros", "photo-gray", "flat-256", "noise"})
        for (Dialect d : {kTiff, kGif8}) {
            benchmark::RegisterBenchmark((std::string("BM_Decode/") + DialectName(d) + "/" + img).c_str(), BM_Decode, std::string(img), d);
            benchmark::RegisterBenchmark((std::string("BM_Encode/") + DialectName(d) + "/" + img).c_str(), BM_Encode, std::string(img), d);
        }
    // Packed sample writers: the same picture at 8, 4, 2 and 1 bits.
    for (const char* img : {"flat-16", "bilevel-page"})
        for (Dialect d : {kGif8, kGif4, kGif2, kGif1}) {
            benchmark::RegisterBenchmark((std::string("BM_DecodePacked/") + DialectName(d) + "/" + img).c_str(), BM_Decode, std::string(img), d);
            benchmark::RegisterBenchmark((std::string("BM_EncodePacked/") + DialectName(d) + "/" + img).c_str(), BM_Encode, std::string(img), d);
        }
    // String output: the decoder's walk against two faster ways.
    for (const char* img : {"photo-gray", "photo-rgb", "flat-256", "zeros", "noise"}) {
        benchmark::RegisterBenchmark((std::string("BM_StringOutput/walk/") + img).c_str(), BM_StringOutput<kWalk>, std::string(img));
        benchmark::RegisterBenchmark((std::string("BM_StringOutput/head8/") + img).c_str(), BM_StringOutput<kHead8>, std::string(img));
        benchmark::RegisterBenchmark((std::string("BM_StringOutput/copy/") + img).c_str(), BM_StringOutput<kCopy>, std::string(img));
        benchmark::RegisterBenchmark((std::string("BM_StringOutput/mixed/") + img).c_str(), BM_StringOutput<kMixed>, std::string(img));
        benchmark::RegisterBenchmark((std::string("BM_StringOutput/mixed-64k/") + img).c_str(), BM_StringOutput<kMixed, 65536>, std::string(img));
        benchmark::RegisterBenchmark((std::string("BM_StringOutput/mixed-8k/") + img).c_str(), BM_StringOutput<kMixed, 8192>, std::string(img));
    }
    // Encoder search: the table's chain against three hash layouts.
    for (const char* img : {"photo-gray", "photo-rgb", "flat-256", "noise"}) {
        benchmark::RegisterBenchmark((std::string("BM_EncodeSearch/chain/") + img).c_str(), BM_EncodeSearch<kChain>, std::string(img));
        benchmark::RegisterBenchmark((std::string("BM_EncodeSearch/index/") + img).c_str(), BM_EncodeSearch<kIndex>, std::string(img));
        benchmark::RegisterBenchmark((std::string("BM_EncodeSearch/keyslot/") + img).c_str(), BM_EncodeSearch<kKeySlot>, std::string(img));
        benchmark::RegisterBenchmark((std::string("BM_EncodeSearch/direct/") + img).c_str(), BM_EncodeSearch<kDirect>, std::string(img));
    }
    // The predictor: one stream, decoded with and without undoing differences.
    for (const char* img : {"photo-gray", "photo-rgb"})
        for (Dialect d : {kTiff, kTiffDiff1, kTiffDiff3})
            benchmark::RegisterBenchmark((std::string("BM_DecodePredictor/") + DialectName(d) + "/" + img).c_str(), BM_Decode, std::string(img), d);
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
