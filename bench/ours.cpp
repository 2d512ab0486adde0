// ours.cpp - the window loops that feed vornlzw's encoder and decoder, as an
// application would write them; errors become exceptions for the benchmark.
#include "ours.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace bench {
namespace {

// Drives the codec's C calls in loops that hand over input and output one window at a time, and
// turns unwanted return codes into exceptions. A coding call is repeated while it reports a full
// output window, with Sink moving on through the caller's buffer, and the next input window
// follows when it asks for input. The block carries the stream's state between calls, so it has to
// be initialised and configured before a stream starts. The strip functions run one such stream
// per strip and place the results back to back.
[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error("vornlzw: " + what); }

// The caller's side of the output: consecutive windows of at most `window`
// bytes over dst[0..cap).  When dst is exactly full the decoder may still ask
// for a window (it reports a full window before it has read the end code);
// it then gets a small spare one, and any byte that lands there is an error.
struct Sink {
    uint8_t* dst;
    size_t cap;
    size_t window;
    // Counts only windows already reported full; Finish adds what the open window holds.
    size_t produced = 0;
    bool onSpare = false;
    uint8_t spare[16] = {};

    // With cap 10 and window 4, the windows are 4, 4 and 2 bytes long; a fourth call finds no room
    // and switches to the spare.
    void Open(VornLzwBlock& b) {
        const size_t room = std::min(window, cap - produced);
        onSpare = room == 0;
        if (onSpare) VornLzwEncodeInitOutputData(&b, static_cast<int32_t>(sizeof spare), spare);
        else VornLzwEncodeInitOutputData(&b, static_cast<int32_t>(room), dst + produced);
    }
    // After LZW_OUTPUT_FULL: the whole window holds output.
    void Full(VornLzwBlock& b) {
        if (onSpare) Fail("output larger than expected (" + std::to_string(cap) + " bytes)");
        produced += static_cast<size_t>(b.outEnd - b.outBase);
        Open(b);
    }
    // Adds the written part of the open window to the full ones: two full windows of 4 and 2 bytes
    // in the third give 10.
    size_t Finish(const VornLzwBlock& b) const {
        if (onSpare) {
            if (b.outCur != b.outBase) Fail("output larger than expected (" + std::to_string(cap) + " bytes)");
            return produced;
        }
        return produced + static_cast<size_t>(b.outCur - b.outBase);
    }
};

// Continues the stream with a further input window, leaving the code table alone.
void NextInput(VornLzwBlock& b, const uint8_t* p, size_t len) {
    b.inBase = p;
    b.inCur = p;
    b.inEnd = p + len;
    // The 16-bit field limits len to 65535; inAvail and inEnd must describe the same window.
    b.inAvail = static_cast<uint16_t>(len);
}

}  // namespace

OurSettings TiffSettings() { return OurSettings{}; }

OurSettings TiffDiffSettings(int width, int channels) {
    OurSettings s;
    s.mode = LZW_MODE_TIFF_DIFF;
    s.bitsPerSample = 8;
    s.samplesPerPixel = channels;
    s.rowWidth = width;
    return s;
}

OurSettings GifSettings(int bits, int width) {
    OurSettings s;
    s.mode = LZW_MODE_GIF;
    s.bitsPerSample = bits;
    // At 8 bits the width is dropped: (4, 100) stores 100, (8, 100) stores 0.
    s.rowWidth = bits < 8 ? width : 0;
    return s;
}

size_t OursEncode(const OurSettings& s, const uint8_t* src, size_t n, uint8_t* dst, size_t cap, size_t inWindow,
                  size_t outWindow) {
    VornLzwBlock b{};
    if (VornLzwEncodeInit(&b, s.mode) != LZW_OK) Fail("EncodeInit: no memory");
    if (s.mode == LZW_MODE_GIF) VornLzwEncodeSetBitsPerSample(&b, s.bitsPerSample);
    b.rowWidth = static_cast<uint16_t>(s.mode == LZW_MODE_GIF ? s.rowWidth : 0);
    VornLzwEncodeInitInputData(&b, 0, src);
    Sink out{dst, cap, outWindow};
    out.Open(b);
    int32_t r = LZW_NEED_INPUT;
    // The pos == 0 clause gives empty input one pass with a zero-length window, so the encoder
    // still runs once. inWindow is the step and must be at least 1; n = 10 with inWindow 4 gives
    // windows of 4, 4 and 2.
    for (size_t pos = 0; pos < n || pos == 0; pos += inWindow) {
        const size_t len = std::min(inWindow, n - pos);
        NextInput(b, src + pos, len);
        while ((r = VornLzwEncode(&b)) == LZW_OUTPUT_FULL) out.Full(b);
        if (r != LZW_NEED_INPUT) Fail("Encode returned " + std::to_string(r));
        if (n == 0) break;
    }
    while ((r = VornLzwEncodeDone(&b)) == LZW_OUTPUT_FULL) out.Full(b);
    if (r != LZW_OK) Fail("EncodeDone returned " + std::to_string(r));
    // The length is final only here, since EncodeDone can still fill windows.
    return out.Finish(b);
}

size_t OursDecodeStream(VornLzwBlock& b, const uint8_t* src, size_t n, uint8_t* dst, size_t cap, size_t inWindow,
                        size_t outWindow) {
    VornLzwDecodeInitInputData(&b, 0, src);  // start of a stream: the table reset is wanted
    Sink out{dst, cap, outWindow};
    out.Open(b);
    // Starting from LZW_NEED_INPUT lets the first window in, and sends an empty stream straight to
    // the flush below. Once Decode returns anything else, no further input window is handed over.
    int32_t r = LZW_NEED_INPUT;
    for (size_t pos = 0; r == LZW_NEED_INPUT && pos < n; pos += inWindow) {
        NextInput(b, src + pos, std::min(inWindow, n - pos));
        while ((r = VornLzwDecode(&b)) == LZW_OUTPUT_FULL) out.Full(b);
    }
    if (r == LZW_NEED_INPUT) {  // the stream stopped without its end code
        while ((r = VornLzwDecodeFlush(&b)) == LZW_OUTPUT_FULL) out.Full(b);
        if (r != LZW_OK) Fail("DecodeFlush returned " + std::to_string(r));
    } else if (r == LZW_BAD_DATA) {
        Fail("bad data after " + std::to_string(out.Finish(b)) + " bytes");
    } else if (r == LZW_OK) {
        Fail("no decoder for mode " + std::to_string(b.mode) + ", " + std::to_string(b.bitsPerSample) + " bits");
    } else if (r != LZW_END) {
        Fail("Decode returned " + std::to_string(r));
    }
    return out.Finish(b);
}

namespace {
void Configure(VornLzwBlock& b, const OurSettings& s) {
    if (VornLzwDecodeInit(&b, s.mode) != LZW_OK) Fail("DecodeInit: no memory");
    if (s.mode != LZW_MODE_TIFF) VornLzwDecodeSetBitsPerSample(&b, s.bitsPerSample);
    if (s.mode == LZW_MODE_TIFF_DIFF) VornLzwDecodeSetSamplesPerPixel(&b, s.samplesPerPixel);
    b.rowWidth = static_cast<uint16_t>(s.rowWidth);
}
}  // namespace

size_t OursDecode(const OurSettings& s, const uint8_t* src, size_t n, uint8_t* dst, size_t cap, size_t inWindow,
                  size_t outWindow) {
    VornLzwBlock b{};
    // This stays outside the try, so DecodeDone is not called on a block whose Init failed.
    Configure(b, s);
    size_t got = 0;
    try {
        got = OursDecodeStream(b, src, n, dst, cap, inWindow, outWindow);
    } catch (...) {
        VornLzwDecodeDone(&b);
        throw;
    }
    VornLzwDecodeDone(&b);
    return got;
}

size_t OursDecodeStrips(const OurSettings& s, const std::vector<std::vector<uint8_t>>& strips, uint8_t* dst,
                        size_t cap, size_t stripBytes) {
    VornLzwBlock b{};
    Configure(b, s);
    size_t done = 0;
    try {
        for (size_t i = 0; i < strips.size(); i++) {
            // Configure has already initialised the block for strip 0, and its settings are not
            // applied again for later strips.
            if (i > 0) VornLzwDecodeInitNoMalloc(&b);
            // Keeps a strip inside its own part of dst. With stripBytes 8192 and cap 20000, three
            // strips get 8192, 8192 and 3616 bytes.
            const size_t room = std::min(stripBytes, cap - done);
            const size_t got = OursDecodeStream(b, strips[i].data(), strips[i].size(), dst + done, room, kWholeWindow,
                                                kWholeWindow);
            // Only the last strip may be short, because each strip's place in dst follows from
            // done.
            if (got != room && i + 1 < strips.size()) Fail("strip " + std::to_string(i) + " decoded short");
            done += got;
        }
    } catch (...) {
        VornLzwDecodeDone(&b);
        throw;
    }
    VornLzwDecodeDone(&b);
    return done;
}

size_t OursEncodeStrips(const OurSettings& s, const uint8_t* src, size_t n, size_t stripBytes, uint8_t* dst,
                        size_t cap, std::vector<size_t>* sizes) {
    sizes->clear();
    size_t produced = 0;
    // Empty input produces no strips at all, whereas OursEncode itself would still write a stream
    // for it.
    for (size_t pos = 0; pos < n; pos += stripBytes) {
        const size_t len = std::min(stripBytes, n - pos);
        const size_t got = OursEncode(s, src + pos, len, dst + produced, cap - produced, kWholeWindow, kWholeWindow);
        sizes->push_back(got);
        produced += got;
    }
    return produced;
}

}  // namespace bench
