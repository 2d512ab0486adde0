// lzw_driver.h - runs a whole stream through the library's decoder or
// encoder the way an application does: input and output windows of at most
// 65535 bytes, one stream continued across input windows through inCur and
// inAvail, the whole window taken after every LZW_OUTPUT_FULL, Flush after
// the input ran out without an end code, Done until LZW_OK.  Window sizes are
// either as large as allowed or drawn from a seeded generator, so that a
// peer's stream is cut at arbitrary bits and strings.
#ifndef VORNLZW_INTEROP_LZW_DRIVER_H
#define VORNLZW_INTEROP_LZW_DRIVER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "seeded_images.h"
#include "vornlzw.h"

namespace vornlzw_interop {

constexpr size_t kMaxWindow = 65535;

// The sizes of the input and output windows that a driver hands out.  A
// random plan draws mostly tiny windows, so that codes are cut at every bit
// and strings at every byte, and now and then one of a few thousand bytes,
// so that a full stage of more than 4096 bytes meets a window that takes
// only part of it.
struct WindowPlan {
    bool random = false;  // false: always 65535 bytes
    uint64_t seed = 0;

    static WindowPlan Large() { return {}; }
    static WindowPlan Random(uint64_t seed) { return {true, seed}; }
    std::string Describe() const {
        if (!random) return "windows of 65535 bytes";
        return "random windows, seed " + std::to_string(seed);
    }
};

class WindowSizes {
public:
    static constexpr uint32_t kTiny = 16;    // most windows: 1..16 bytes
    static constexpr uint32_t kLarger = 6000;  // one in four: 1..6000 bytes

    explicit WindowSizes(const WindowPlan& plan) : plan_(plan), rng_(plan.seed) {}
    size_t In() { return Draw(); }
    size_t Out() { return Draw(); }

private:
    size_t Draw() {
        if (!plan_.random) return kMaxWindow;
        return 1 + rng_.Below(rng_.Below(4) == 0 ? kLarger : kTiny);
    }
    WindowPlan plan_;
    SeededRandom rng_;
};

// What a decoder run produced.
struct DecodeRun {
    std::vector<uint8_t> output;  // every byte delivered, in order
    int32_t status = LZW_OK;      // LZW_END, LZW_BAD_DATA, or LZW_NEED_INPUT (input ran out, flushed)
    size_t inputUnused = 0;       // stream bytes never consumed when decoding stopped
    size_t calls = 0;             // working calls made
};

// Settings applied between Init and the windows.
using DecoderSettings = std::function<void(VornLzwBlock&)>;

inline DecoderSettings NoSettings() { return [](VornLzwBlock&) {}; }

// Decodes `stream` in `mode`.  Stops at LZW_END or LZW_BAD_DATA, or, when the
// input runs out, flushes what is pending.  After LZW_BAD_DATA from a full
// table the staged output is flushed too, so that every byte the decoder
// has reaches the caller.
inline DecodeRun DecodeAll(int32_t mode, const DecoderSettings& settings,
                           const std::vector<uint8_t>& stream, const WindowPlan& plan) {
    DecodeRun run;
    WindowSizes sizes(plan);
    VornLzwBlock b{};
    if (VornLzwDecodeInit(&b, mode) != LZW_OK) {
        run.status = LZW_NO_MEMORY;
        return run;
    }
    settings(b);

    std::vector<uint8_t> window(kMaxWindow);
    size_t fed = std::min(sizes.In(), stream.size());
    VornLzwDecodeInitInputData(&b, static_cast<int32_t>(fed), stream.data());
    size_t outLen = sizes.Out();
    VornLzwDecodeInitOutputData(&b, static_cast<int32_t>(outLen), window.data());

    // Takes what the window holds and hands out a fresh one.
    auto take = [&](bool whole) {
        const size_t n = whole ? outLen : static_cast<size_t>(b.outCur - b.outBase);
        run.output.insert(run.output.end(), window.begin(),
                          window.begin() + static_cast<std::ptrdiff_t>(n));
        outLen = sizes.Out();
        VornLzwDecodeInitOutputData(&b, static_cast<int32_t>(outLen), window.data());
    };
    auto flush = [&] {
        int32_t r;
        while ((r = VornLzwDecodeFlush(&b)) == LZW_OUTPUT_FULL) {
            ++run.calls;
            take(true);
        }
        take(false);
    };

    for (;;) {
        const int32_t r = VornLzwDecode(&b);
        ++run.calls;
        if (r == LZW_OUTPUT_FULL) {
            // A full window is rewound (outCur back at outBase); the one
            // return of 2 that is not rewound hands over the bytes before a
            // bad code, up to outCur.
            take(b.outCur == b.outBase);
        } else if (r == LZW_NEED_INPUT) {
            if (fed == stream.size()) {
                run.status = LZW_NEED_INPUT;
                flush();
                break;
            }
            const size_t n = std::min(sizes.In(), stream.size() - fed);
            b.inBase = b.inCur = stream.data() + fed;
            b.inEnd = b.inBase + n;
            b.inAvail = static_cast<uint16_t>(n);
            fed += n;
        } else if (r == LZW_BAD_DATA) {
            run.status = r;
            flush();  // a full table leaves its last string staged
            break;
        } else {  // LZW_END, or LZW_OK for settings without a decoder
            run.status = r;
            take(false);
            break;
        }
        if (run.calls > 50'000'000) {  // a decoder that never finishes
            run.status = -9999;
            break;
        }
    }
    run.inputUnused = (stream.size() - fed) + b.inAvail;
    VornLzwDecodeDone(&b);
    return run;
}

// Settings for an encoder (mode 1: bits per sample and row width).
struct EncoderSettings {
    int32_t bitsPerSample = 8;
    uint16_t rowWidth = 0;
};

// Encodes `input` in `mode` into one complete stream.
inline std::vector<uint8_t> EncodeAll(int32_t mode, const EncoderSettings& settings,
                                      const std::vector<uint8_t>& input, const WindowPlan& plan) {
    std::vector<uint8_t> out;
    WindowSizes sizes(plan);
    VornLzwBlock b{};
    if (VornLzwEncodeInit(&b, mode) != LZW_OK) return out;
    if (settings.bitsPerSample != 8) VornLzwEncodeSetBitsPerSample(&b, settings.bitsPerSample);
    b.rowWidth = settings.rowWidth;

    std::vector<uint8_t> window(kMaxWindow);
    size_t fed = std::min(sizes.In(), input.size());
    VornLzwEncodeInitInputData(&b, static_cast<int32_t>(fed), input.data());
    size_t outLen = sizes.Out();
    VornLzwEncodeInitOutputData(&b, static_cast<int32_t>(outLen), window.data());
    auto take = [&](size_t n) {
        out.insert(out.end(), window.begin(), window.begin() + static_cast<std::ptrdiff_t>(n));
        outLen = sizes.Out();
        VornLzwEncodeInitOutputData(&b, static_cast<int32_t>(outLen), window.data());
    };

    for (size_t calls = 0; calls < 50'000'000; ++calls) {
        const int32_t r = VornLzwEncode(&b);
        if (r == LZW_OUTPUT_FULL) {
            take(outLen);
        } else if (r == LZW_NEED_INPUT && fed < input.size()) {
            const size_t n = std::min(sizes.In(), input.size() - fed);
            b.inBase = b.inCur = input.data() + fed;
            b.inEnd = b.inBase + n;
            b.inAvail = static_cast<uint16_t>(n);
            fed += n;
        } else {
            break;  // all input taken (or an encoder that does nothing yet)
        }
    }
    while (VornLzwEncodeDone(&b) == LZW_OUTPUT_FULL) take(outLen);
    take(static_cast<size_t>(b.outCur - b.outBase));
    return out;
}

inline const char* StatusName(int32_t status) {
    switch (status) {
    case LZW_OK: return "LZW_OK";
    case LZW_NEED_INPUT: return "LZW_NEED_INPUT";
    case LZW_OUTPUT_FULL: return "LZW_OUTPUT_FULL";
    case LZW_END: return "LZW_END";
    case LZW_BAD_DATA: return "LZW_BAD_DATA";
    case LZW_NO_MEMORY: return "LZW_NO_MEMORY";
    default: return "unknown status";
    }
}

// Index of the first difference of two byte strings, or the shorter length.
inline size_t FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return i;
    return n;
}

}  // namespace vornlzw_interop

#endif  // VORNLZW_INTEROP_LZW_DRIVER_H
