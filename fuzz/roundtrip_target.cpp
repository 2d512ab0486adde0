// roundtrip_target.cpp - fuzz target `roundtrip`: the input is a settings
// header (fuzz_support.h) followed by image data.  The data is encoded once
// through windows of 65535 bytes and once through the seeded schedule of
// small windows against guard pages; the two code streams must be equal.
// The stream is then decoded, through large and through small windows, and
// must give back the image: in mode 1 with packed samples and rows, the
// image with its row padding bits cleared (with 3, 5, 6 or 7 bits per
// sample, one sample per byte, the image is first kept to that range); in mode 3, whose encoder applies
// no differencing, the image with TIFF Predictor 2 undone on it.  Mode 3
// must also write the same stream as mode 2.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "lzw_model.h"

using namespace vornlzw_fuzz;

namespace {

// The image as the decoder gives it back in mode 1: the bits after the last
// sample of each row are row padding, which the encoder skips and the
// decoder writes as zeros.
std::vector<uint8_t> WithoutRowPadding(std::vector<uint8_t> image, int bits, unsigned rowWidth) {
    if (rowWidth == 0 || bits == 8) return image;
    const std::size_t rowBits = static_cast<std::size_t>(rowWidth) * static_cast<unsigned>(bits);
    const std::size_t rowBytes = (rowBits + 7) / 8;
    const unsigned spare = static_cast<unsigned>(rowBytes * 8 - rowBits);
    if (spare == 0) return image;
    const auto keep = static_cast<uint8_t>(0xFFu << spare);
    for (std::size_t i = rowBytes - 1; i < image.size(); i += rowBytes) image[i] &= keep;
    return image;
}

// A stream of S symbols has at most S codes, a clear code per 3839 codes
// (the fewest a full table holds), the first clear and the end code, each
// at most 12 bits.
std::size_t MaxStreamSize(std::size_t symbols) { return (12 * (symbols + symbols / 3839 + 3) + 7) / 8; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < kHeaderSize) return 0;
    const Settings s = ReadSettings(data, false);
    std::vector<uint8_t> input(data + kHeaderSize, data + size);
    const bool packed = PacksSamples(s.mode, s.bitsPerSample);
    if (s.mode == LZW_MODE_GIF && !packed && s.bitsPerSample < 8) {
        // One sample per byte from an alphabet of 2^bits: a larger byte is no
        // sample (the encoder stops at it), so the image keeps to the range.
        const auto mask = static_cast<uint8_t>((1u << s.bitsPerSample) - 1);
        for (uint8_t& v : input) v &= mask;
    }
    const uint8_t* image = input.data();
    const std::size_t n = input.size();

    const std::vector<uint8_t> stream = EncodeStream(s, image, n, Schedule::Large());
    const std::vector<uint8_t> streamInPieces = EncodeStream(s, image, n, Schedule::Seeded(s.seed));
    FUZZ_CHECK(stream == streamInPieces, "the code stream depends on the windows (%zu and %zu bytes)", stream.size(),
               streamInPieces.size());
    const std::size_t symbols = packed ? n * 8 / static_cast<unsigned>(s.bitsPerSample) : n;
    FUZZ_CHECK(stream.size() <= MaxStreamSize(symbols), "%zu bytes of stream for %zu symbols", stream.size(), symbols);
    if (s.mode == LZW_MODE_TIFF_DIFF) {
        Settings tiff = s;
        tiff.mode = LZW_MODE_TIFF;
        FUZZ_CHECK(EncodeStream(tiff, image, n, Schedule::Large()) == stream, "modes 2 and 3 write different streams");
    }

    std::vector<uint8_t> expected;
    if (packed)
        expected = WithoutRowPadding(input, s.bitsPerSample, s.rowWidth);
    else if (s.mode == LZW_MODE_TIFF_DIFF)
        expected = vornlzw_model::UndoDifferencing(input, s.PixelBits(), s.rowWidth);
    else
        expected = input;

    for (int run = 0; run < 2; ++run) {
        const Schedule sched = run == 0 ? Schedule::Large() : Schedule::Seeded(~static_cast<uint64_t>(s.seed));
        const DecodeOutcome back = DecodeStream(s, stream.data(), stream.size(), sched);
        FUZZ_CHECK(back.status == LZW_END && back.state == LZW_DEC_STATE_DONE, "run %d: the decoder ended with %d in state %d", run,
                   back.status, back.state);
        if (back.bytes != expected) {
            std::size_t i = 0;
            while (i < expected.size() && i < back.bytes.size() && expected[i] == back.bytes[i]) ++i;
            Fail(__FILE__, __LINE__, "run %d: %zu bytes back for %zu expected, first difference at byte %zu", run,
                 back.bytes.size(), expected.size(), i);
        }
    }
    return 0;
}
