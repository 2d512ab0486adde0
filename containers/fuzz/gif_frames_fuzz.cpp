// gif_frames_fuzz.cpp - libFuzzer target: one input is one GIF file in
// memory, read strictly and tolerantly, each frame written as PAM into a
// counting sink and composed on the logical screen.  Besides the
// sanitizers' checks it aborts when a frame comes out with a pixel count
// other than its size, a PAM of the wrong length, more decoded rows than the
// frame has, when a frame the strict reading delivers differs from the
// tolerant reading's (which accepts more, never decodes differently), or
// when ReadGifFile gives other frames than the per-frame reading.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vornlzw_containers/gif_reader.h"
#include "vornlzw_containers/pam_writer.h"

using namespace vornlzw_containers;

namespace {

void CheckFrame(const GifFrame& frame) {
    if (frame.pixels.size() != size_t{frame.width} * frame.height) std::abort();
    if (frame.rowsDecoded > frame.height) std::abort();
    size_t written = 0;
    WritePam(frame, [&written](std::span<const uint8_t> d) {
        written += d.size();
        return true;
    });
    const size_t depth = frame.transparentIndex >= 0 ? 4 : 3;
    if (written != PamHeader(frame).size() + frame.pixels.size() * depth) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> file(data, size);
    GifLimits limits;
    limits.maxPixels = uint64_t{1} << 20;  // keeps one input's work small
    std::vector<std::vector<uint8_t>> strict;
    ReadGif(file, limits, [&strict](const GifScreen&, GifFrame& frame) -> ReadStatus {
        CheckFrame(frame);
        if (frame.rowsDecoded != frame.height) std::abort();  // strict frames are whole
        strict.push_back(frame.pixels);
        return std::nullopt;
    });

    limits.tolerant = true;
    size_t warnings = 0;
    limits.warn = [&warnings](uint64_t, const std::string& message) {
        if (message.empty()) std::abort();
        ++warnings;
    };
    size_t index = 0;
    std::vector<std::vector<uint8_t>> tolerant;
    std::optional<GifCompositor> screen;
    ReadGif(file, limits, [&](const GifScreen& s, GifFrame& frame) -> ReadStatus {
        CheckFrame(frame);
        if (index < strict.size() && frame.pixels != strict[index]) std::abort();
        ++index;
        tolerant.push_back(frame.pixels);
        if (index == 1 && !screen) {
            const auto [w, h] = GifCompositor::CanvasSize(s, frame);
            if (uint64_t{w} * h <= limits.maxPixels) screen.emplace(s);
        }
        if (screen) {
            screen->Draw(frame);
            size_t written = 0;
            screen->Write([&written](std::span<const uint8_t> d) {
                written += d.size();
                return true;
            });
            if (written < screen->Width() * screen->Height() * 4 || screen->Width() < s.width ||
                screen->Height() < s.height)
                std::abort();
        }
        return std::nullopt;
    });
    if (index < strict.size()) std::abort();  // tolerant delivers at least the strict frames

    // The whole-file form gives the same frames, or none with an error.
    GifReadOptions options;
    options.maxPixels = limits.maxPixels;
    options.composite = true;
    const GifFile whole = ReadGifFile(file, options);
    if (whole.error ? !whole.frames.empty() : whole.frames.size() != tolerant.size()) std::abort();
    for (size_t i = 0; i < whole.frames.size(); ++i) {
        const GifFrame& frame = whole.frames[i];
        if (frame.pixels != tolerant[i] || frame.truncated != (frame.rowsDecoded < frame.height)) std::abort();
        if (frame.composite.size() != whole.canvasWidth * whole.canvasHeight * 4) std::abort();
    }
    return 0;
}
