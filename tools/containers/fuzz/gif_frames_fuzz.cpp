// gif_frames_fuzz.cpp - libFuzzer target: one input is one GIF file in
// memory, read and decoded frame by frame and written as PAM into a counting
// sink.  Besides the sanitizers' checks it aborts when a frame comes out with
// a pixel count other than its size or a PAM of the wrong length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "gif_reader.h"
#include "pam_writer.h"

using namespace vornlzw_containers;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    GifLimits limits;
    limits.maxPixels = uint64_t{1} << 22;  // keeps one input's work small
    ReadGif(std::span<const uint8_t>(data, size), limits, [](const GifScreen&, GifFrame& frame) -> ReadStatus {
        if (frame.pixels.size() != size_t{frame.width} * frame.height) std::abort();
        size_t written = 0;
        WritePam(frame, [&written](std::span<const uint8_t> d) {
            written += d.size();
            return true;
        });
        const size_t depth = frame.transparentIndex >= 0 ? 4 : 3;
        if (written != PamHeader(frame).size() + frame.pixels.size() * depth) std::abort();
        return std::nullopt;
    });
    return 0;
}
