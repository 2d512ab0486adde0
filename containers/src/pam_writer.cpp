// pam_writer.cpp - GIF frame to PAM: indices looked up in the frame's
// palette (black for an index the palette does not have), with an alpha
// channel when the frame has a transparency index; indices to PGM; the
// composed screen to PAM.  See pam_writer.h.
#include "vornlzw_containers/pam_writer.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vornlzw_containers {

// The first line of both PAM and row layout is decided by the sign of transparentIndex: negative
// means no transparency and three samples per pixel. WritePam repeats the same test for its row
// depth, so the two must change together or the DEPTH field no longer matches the bytes.
std::string PamHeader(const GifFrame& frame) {
    const bool alpha = frame.transparentIndex >= 0;
    return "P7\nWIDTH " + std::to_string(frame.width) + "\nHEIGHT " + std::to_string(frame.height) + "\nDEPTH " +
           (alpha ? "4" : "3") + "\nMAXVAL 255\nTUPLTYPE " + (alpha ? "RGB_ALPHA" : "RGB") + "\nENDHDR\n";
}

// Calls the sink once for the header and then once per row, stopping at the first false. The row
// buffer is reused, so the sink must finish with the span before it returns.
bool WritePam(const GifFrame& frame, const std::function<bool(std::span<const uint8_t>)>& write) {
    const std::string header = PamHeader(frame);
    if (!write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(header.data()), header.size())))
        return false;
    const bool alpha = frame.transparentIndex >= 0;
    const size_t depth = alpha ? 4 : 3;
    std::vector<uint8_t> row(frame.width * depth);
    for (size_t y = 0; y < frame.height; ++y) {
        const uint8_t* indices = frame.pixels.data() + y * frame.width;
        uint8_t* out = row.data();
        for (size_t x = 0; x < frame.width; ++x, out += depth) {
            const uint8_t index = indices[x];
            // The size test keeps a pixel index from reading past a short palette: with 4 colours,
            // index 5 takes the default GifColour.
            const GifColour c = index < frame.palette.size() ? frame.palette[index] : GifColour{};
            out[0] = c.r;
            out[1] = c.g;
            out[2] = c.b;
            // A transparent pixel keeps its palette colour and only its alpha becomes 0.
            if (alpha) out[3] = index == frame.transparentIndex ? 0 : 255;
        }
        if (!write(row)) return false;
    }
    return true;
}

// Rows go to the sink straight from frame.pixels, which must hold width * height indices.
bool WriteIndexPgm(const GifFrame& frame, const std::function<bool(std::span<const uint8_t>)>& write) {
    const std::string header = "P5\n" + std::to_string(frame.width) + " " + std::to_string(frame.height) + "\n255\n";
    if (!write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(header.data()), header.size())))
        return false;
    for (size_t y = 0; y < frame.height; ++y)
        if (!write(std::span<const uint8_t>(frame.pixels.data() + y * frame.width, frame.width))) return false;
    return true;
}

// The canvas holds four bytes per pixel, so with a width of 10, row 2 starts at byte 80.
bool GifCompositor::Write(const std::function<bool(std::span<const uint8_t>)>& write) const {
    const std::string header = "P7\nWIDTH " + std::to_string(width_) + "\nHEIGHT " + std::to_string(height_) +
                               "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    if (!write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(header.data()), header.size())))
        return false;
    for (size_t y = 0; y < height_; ++y)
        if (!write(std::span<const uint8_t>(canvas_.data() + y * width_ * 4, width_ * 4))) return false;
    return true;
}

}  // namespace vornlzw_containers
