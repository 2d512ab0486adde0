// decode_driver.h - test-only driver that runs a decoder over a stream the
// way an application does, with a chosen schedule of window sizes: every
// input piece and every output window is a heap buffer of exactly its size
// (so that the address sanitizer sees any access outside it), the input is
// continued through the block's inCur/inAvail (no table reset), output is
// taken after every return, and when the input is used up without an end
// code the decoder is flushed.
#ifndef VORNLZW_TESTS_DECODE_DRIVER_H
#define VORNLZW_TESTS_DECODE_DRIVER_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "vornlzw.h"

namespace vornlzw_test {

struct DecoderSetup {
    int mode = LZW_MODE_TIFF;
    int bits = 8;          // SetBitsPerSample, when not 8
    int samples = 1;       // SetSamplesPerPixel (mode 3)
    uint16_t rowWidth = 0;
};

// Sizes of successive windows (each at least 1).
using SizeFn = std::function<std::size_t()>;

inline SizeFn Fixed(std::size_t n) {
    return [n] { return n; };
}
inline SizeFn RandomSizes(std::size_t lo, std::size_t hi, uint32_t seed) {
    auto rng = std::make_shared<std::mt19937>(seed);
    return [rng, lo, hi] { return lo + static_cast<std::size_t>((*rng)()) % (hi - lo + 1); };
}

struct Schedule {
    SizeFn in = Fixed(65535);
    SizeFn out = Fixed(65535);
};

struct DecodeRun {
    std::vector<uint8_t> out;        // every byte delivered, in order
    int32_t status = 0;              // the last Decode result (3, -1, or 1 when flushed)
    std::vector<int32_t> returns;    // every Decode result
    int32_t finalState = 0;
};

inline void InitDecoder(VornLzwBlock& b, const DecoderSetup& s) {
    ASSERT_EQ(VornLzwDecodeInit(&b, s.mode), LZW_OK);
    if (s.bits != 8) VornLzwDecodeSetBitsPerSample(&b, s.bits);
    if (s.mode == LZW_MODE_TIFF_DIFF) {
        VornLzwDecodeSetBitsPerSample(&b, s.bits);
        VornLzwDecodeSetSamplesPerPixel(&b, s.samples);
    }
    b.rowWidth = s.rowWidth;
}

inline DecodeRun RunDecoder(const DecoderSetup& setup, const std::vector<uint8_t>& stream, const Schedule& sched) {
    DecodeRun run;
    VornLzwBlock b{};
    InitDecoder(b, setup);

    std::size_t pos = 0;
    std::unique_ptr<uint8_t[]> piece;
    auto nextPiece = [&] {
        const std::size_t n = std::min(sched.in(), stream.size() - pos);
        piece.reset(new uint8_t[n]);
        std::copy_n(stream.data() + pos, n, piece.get());
        b.inBase = piece.get();
        b.inCur = piece.get();
        b.inEnd = piece.get() + n;
        b.inAvail = static_cast<uint16_t>(n);
        pos += n;
    };
    std::unique_ptr<uint8_t[]> window;
    auto newWindow = [&] {
        const std::size_t n = sched.out();
        window.reset(new uint8_t[n]);
        VornLzwDecodeInitOutputData(&b, static_cast<int32_t>(n), window.get());
    };
    auto take = [&](uint8_t* end) { run.out.insert(run.out.end(), b.outBase, end); };

    VornLzwDecodeInitInputData(&b, 0, nullptr);
    nextPiece();
    newWindow();
    for (long calls = 0;; ++calls) {
        if (calls > 50'000'000) {
            ADD_FAILURE() << "decoder makes no progress";
            break;
        }
        const int32_t r = VornLzwDecode(&b);
        run.returns.push_back(r);
        run.status = r;
        if (r == LZW_OUTPUT_FULL) {
            // A rewound window is full; the one return of 2 without a rewind
            // (bytes before a bad code) leaves outCur past the bytes.
            take(b.outCur == b.outBase ? b.outEnd : b.outCur);
            newWindow();
            continue;
        }
        take(b.outCur);
        newWindow();
        if (r != LZW_NEED_INPUT) break;
        EXPECT_EQ(b.inAvail, 0);
        if (pos < stream.size()) {
            nextPiece();
            continue;
        }
        int32_t f;
        while ((f = VornLzwDecodeFlush(&b)) == LZW_OUTPUT_FULL) {
            take(b.outEnd);
            newWindow();
        }
        EXPECT_EQ(f, LZW_OK);
        take(b.outCur);
        break;
    }
    run.finalState = b.state;
    VornLzwDecodeDone(&b);
    return run;
}

}  // namespace vornlzw_test

#endif  // VORNLZW_TESTS_DECODE_DRIVER_H
