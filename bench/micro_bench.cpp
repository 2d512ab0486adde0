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
//   - the encoder's search, per dialect and content.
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

#if __has_include("code_reader.h")
#include "code_reader.h"
#define VORNLZW_MICRO_READERS 1
#endif
#if __has_include("code_writer.h")
#include "code_writer.h"
#define VORNLZW_MICRO_WRITERS 1
#endif

namespace {

using Bytes = std::vector<uint8_t>;

// Pseudo-random codes below 2^width, the same for every run.
std::vector<uint32_t> Codes(size_t n, int width) {
    std::vector<uint32_t> v(n);
    uint64_t s = 0x9E3779B97F4A7C15ull;
    for (auto& c : v) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        c = static_cast<uint32_t>(s) & ((1u << width) - 1);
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

// String output: long, medium and short strings in the two byte dialects.
const bool kRegistered = [] {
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
    // The predictor: one stream, decoded with and without undoing differences.
    for (const char* img : {"photo-gray", "photo-rgb"})
        for (Dialect d : {kTiff, kTiffDiff1, kTiffDiff3})
            benchmark::RegisterBenchmark((std::string("BM_DecodePredictor/") + DialectName(d) + "/" + img).c_str(), BM_Decode, std::string(img), d);
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
