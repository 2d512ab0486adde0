// threads_test.cpp - many encoders and decoders at once, each on its own
// block and thread.  The library keeps no global state, so every stream
// must come out exactly as it does on one thread, whatever the others are
// doing and however each thread cuts its windows.  Run under
// ThreadSanitizer by the `tsan` preset, this also shows that no two blocks
// share anything the library writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "vornlzw.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Job {
    const char* name;
    int32_t mode;
    int32_t bits;
    int32_t samples;
    uint16_t rowWidth;
};

const Job kJobs[] = {
    {"gif8", LZW_MODE_GIF, 8, 1, 0},          {"gif4-rows", LZW_MODE_GIF, 4, 1, 37},
    {"gif2", LZW_MODE_GIF, 2, 1, 0},          {"gif1-rows", LZW_MODE_GIF, 1, 1, 21},
    {"tiff", LZW_MODE_TIFF, 8, 1, 0},         {"diff8", LZW_MODE_TIFF_DIFF, 8, 1, 64},
    {"diff24", LZW_MODE_TIFF_DIFF, 8, 3, 40}, {"diff1", LZW_MODE_TIFF_DIFF, 1, 1, 50},
};

// A seeded generator of window sizes: each thread cuts its windows
// differently, from a few bytes to the largest window (the codec takes
// other paths for large output windows).
class Windows {
public:
    explicit Windows(uint64_t seed) : x_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    std::size_t Next(std::size_t max) {
        x_ ^= x_ << 13;
        x_ ^= x_ >> 7;
        x_ ^= x_ << 17;
        const uint64_t pick = x_ % 8;
        if (max == 0) return 0;
        if (pick == 0) return max;
        if (pick == 1 && max > 4096) return 4096 + static_cast<std::size_t>((x_ >> 8) % (max - 4096));
        return 1 + static_cast<std::size_t>((x_ >> 8) % (pick < 4 ? 7 : 1500)) % max;
    }

private:
    uint64_t x_;
};

Bytes Image(std::size_t n, uint32_t seed) {
    Bytes v(n);
    uint32_t x = seed + 1;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        v[i] = i % 5 < 2 ? static_cast<uint8_t>(x >> 24) : v[i / 3];
    }
    return v;
}

// Encodes `image` through windows of the generator's sizes (a maximum of
// 65535 each way when w is null).  Done gives the work area back, so an
// encoder always starts with Init.
Bytes Encode(VornLzwBlock& b, const Job& job, const Bytes& image, Windows* w) {
    if (VornLzwEncodeInit(&b, job.mode) != LZW_OK) return {};
    if (job.mode == LZW_MODE_GIF) VornLzwEncodeSetBitsPerSample(&b, job.bits);
    b.rowWidth = job.mode == LZW_MODE_GIF ? job.rowWidth : 0;
    Bytes out(65535), stream;
    auto outLen = [&] { return w ? w->Next(out.size()) : out.size(); };
    std::size_t fed = w ? w->Next(image.size()) : std::min<std::size_t>(image.size(), 65535);
    VornLzwEncodeInitInputData(&b, static_cast<int32_t>(fed), image.data());
    VornLzwEncodeInitOutputData(&b, static_cast<int32_t>(outLen()), out.data());
    for (int calls = 0; calls < 10'000'000; ++calls) {
        const int32_t r = VornLzwEncode(&b);
        if (r == LZW_OUTPUT_FULL) {
            stream.insert(stream.end(), b.outBase, b.outEnd);
            VornLzwEncodeInitOutputData(&b, static_cast<int32_t>(outLen()), out.data());
            continue;
        }
        if (r != LZW_NEED_INPUT) return {};
        if (fed == image.size()) break;
        const std::size_t n = std::min(image.size() - fed, w ? w->Next(65535) : std::size_t{65535});
        b.inBase = b.inCur = image.data() + fed;
        b.inEnd = b.inBase + n;
        b.inAvail = static_cast<uint16_t>(n);
        fed += n;
    }
    for (int calls = 0; calls < 10'000'000; ++calls) {
        const int32_t r = VornLzwEncodeDone(&b);
        if (r == LZW_OK) break;
        if (r != LZW_OUTPUT_FULL) return {};
        stream.insert(stream.end(), b.outBase, b.outEnd);
        VornLzwEncodeInitOutputData(&b, static_cast<int32_t>(outLen()), out.data());
    }
    stream.insert(stream.end(), b.outBase, b.outCur);
    return stream;
}

// Decodes `stream` the same way; the result is what was delivered, with
// the last status appended as a marker byte so that a wrong ending shows.
Bytes Decode(VornLzwBlock& b, bool fresh, const Job& job, const Bytes& stream, Windows* w) {
    if (fresh) {
        if (VornLzwDecodeInit(&b, job.mode) != LZW_OK) return {};
        if (job.mode != LZW_MODE_TIFF) {
            VornLzwDecodeSetBitsPerSample(&b, job.bits);
            VornLzwDecodeSetSamplesPerPixel(&b, job.samples);
        }
    } else {
        VornLzwDecodeInitNoMalloc(&b);
        b.rowPos = 0;
        if (job.mode == LZW_MODE_GIF) b.samplesPerPixel = 0;  // the bit offset of the last stream
    }
    b.rowWidth = job.rowWidth;
    Bytes out(65535), image;
    auto outLen = [&] { return w ? w->Next(out.size()) : out.size(); };
    std::size_t fed = w ? w->Next(stream.size()) : std::min<std::size_t>(stream.size(), 65535);
    VornLzwDecodeInitInputData(&b, static_cast<int32_t>(fed), stream.data());
    VornLzwDecodeInitOutputData(&b, static_cast<int32_t>(outLen()), out.data());
    int32_t r = LZW_OK;
    for (int calls = 0; calls < 10'000'000; ++calls) {
        r = VornLzwDecode(&b);
        if (r == LZW_OUTPUT_FULL) {
            image.insert(image.end(), b.outBase, b.outCur == b.outBase ? b.outEnd : b.outCur);
            VornLzwDecodeInitOutputData(&b, static_cast<int32_t>(outLen()), out.data());
            continue;
        }
        if (r == LZW_NEED_INPUT && fed < stream.size()) {
            const std::size_t n = std::min(stream.size() - fed, w ? w->Next(65535) : std::size_t{65535});
            b.inBase = b.inCur = stream.data() + fed;
            b.inEnd = b.inBase + n;
            b.inAvail = static_cast<uint16_t>(n);
            fed += n;
            continue;
        }
        break;
    }
    image.insert(image.end(), b.outBase, b.outCur);
    VornLzwDecodeInitOutputData(&b, static_cast<int32_t>(out.size()), out.data());
    for (int calls = 0; calls < 10'000'000; ++calls) {
        const int32_t f = VornLzwDecodeFlush(&b);
        image.insert(image.end(), b.outBase, f == LZW_OUTPUT_FULL ? b.outEnd : b.outCur);
        VornLzwDecodeInitOutputData(&b, static_cast<int32_t>(out.size()), out.data());
        if (f != LZW_OUTPUT_FULL) break;
    }
    image.push_back(static_cast<uint8_t>(r + 100));
    return image;
}

struct Reference {
    Bytes image, stream, decoded;
};

// Every thread encodes every job's image and decodes every job's stream
// twice, the second time on the same block restarted with InitNoMalloc
// (the streams and images are shared, read-only), several rounds, with its
// own windows; each result must equal the one-thread reference.
TEST(Threads, ManyEncodersAndDecodersAtOnceGiveTheSameStreamsAsOne) {
    std::vector<Reference> refs;
    for (std::size_t j = 0; j < std::size(kJobs); ++j) {
        Reference r;
        r.image = Image(3000 + 700 * j, static_cast<uint32_t>(j));
        VornLzwBlock b;
        std::memset(&b, 0, sizeof b);
        r.stream = Encode(b, kJobs[j], r.image, nullptr);
        ASSERT_FALSE(r.stream.empty()) << kJobs[j].name;
        std::memset(&b, 0, sizeof b);
        r.decoded = Decode(b, true, kJobs[j], r.stream, nullptr);
        VornLzwDecodeDone(&b);
        ASSERT_EQ(r.decoded.back(), LZW_END + 100) << kJobs[j].name << ": the reference decode did not end";
        refs.push_back(std::move(r));
    }
    // The byte dialect gives the image back as it was.
    Bytes tiff = refs[4].decoded;
    tiff.pop_back();
    ASSERT_EQ(tiff, refs[4].image);

    const unsigned threads = std::max(8u, std::min(16u, std::thread::hardware_concurrency()));
    constexpr int kRounds = 3;
    std::latch start(threads);
    std::vector<std::string> failures(threads);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            Windows w(t + 1);
            start.arrive_and_wait();
            for (int round = 0; round < kRounds; ++round) {
                for (std::size_t k = 0; k < std::size(kJobs); ++k) {
                    const std::size_t j = (k + t) % std::size(kJobs);
                    const Job& job = kJobs[j];
                    VornLzwBlock enc, dec;
                    std::memset(&enc, 0, sizeof enc);
                    std::memset(&dec, 0, sizeof dec);
                    if (Encode(enc, job, refs[j].image, &w) != refs[j].stream)
                        failures[t] += std::string(" encode:") + job.name;
                    if (Decode(dec, true, job, refs[j].stream, &w) != refs[j].decoded)
                        failures[t] += std::string(" decode:") + job.name;
                    // The same decoder again on the same stream, restarted without a new work area.
                    if (Decode(dec, false, job, refs[j].stream, &w) != refs[j].decoded)
                        failures[t] += std::string(" redecode:") + job.name;
                    VornLzwDecodeDone(&dec);
                }
            }
        });
    }
    for (std::thread& th : pool) th.join();
    for (unsigned t = 0; t < threads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
}

}  // namespace
