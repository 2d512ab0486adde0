// pam_writer.cpp - GIF frame to PAM: indices looked up in the frame's
// palette (black for an index the palette does not have), with an alpha
// channel when the frame has a transparency index; indices to PGM; frames
// composed on the logical screen.  See pam_writer.h.
#include "pam_writer.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vornlzw_containers {

// Depth and tuple type both hang on the transparency index being 0 or more, since -1 means the
// frame has none. WritePam makes the same test for its row layout, so the two must change together
// or the rows no longer fit the declared DEPTH.
std::string PamHeader(const GifFrame& frame) {
    const bool alpha = frame.transparentIndex >= 0;
    return "P7\nWIDTH " + std::to_string(frame.width) + "\nHEIGHT " + std::to_string(frame.height) + "\nDEPTH " +
           (alpha ? "4" : "3") + "\nMAXVAL 255\nTUPLTYPE " + (alpha ? "RGB_ALPHA" : "RGB") + "\nENDHDR\n";
}

// Needs a decoded frame: pixels must hold width * height indices. One row buffer is refilled and
// handed over for each row, so the writer has to use or copy the bytes before it returns.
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
            // A palette may have fewer than 256 entries, so the index is checked first; a default
            // GifColour is black.
            const GifColour c = index < frame.palette.size() ? frame.palette[index] : GifColour{};
            out[0] = c.r;
            out[1] = c.g;
            out[2] = c.b;
            if (alpha) out[3] = index == frame.transparentIndex ? 0 : 255;
        }
        if (!write(row)) return false;
    }
    return true;
}

// The maximum value stays 255 whatever the palette size, so each index goes out unscaled as one
// byte.
bool WriteIndexPgm(const GifFrame& frame, const std::function<bool(std::span<const uint8_t>)>& write) {
    const std::string header = "P5\n" + std::to_string(frame.width) + " " + std::to_string(frame.height) + "\n255\n";
    if (!write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(header.data()), header.size())))
        return false;
    for (size_t y = 0; y < frame.height; ++y)
        if (!write(std::span<const uint8_t>(frame.pixels.data() + y * frame.width, frame.width))) return false;
    return true;
}

// Zero bytes give every pixel alpha 0, the transparent start. The canvas size is computed from
// width_ and height_, which must stay declared before canvas_ to be set by then.
GifCompositor::GifCompositor(const GifScreen& screen)
    : width_(screen.width), height_(screen.height), canvas_(width_ * height_ * 4, 0) {}

void GifCompositor::Draw(const GifFrame& frame) {
    // The disposal of the frame before.
    if (disposal_ == 2) {
        // The rectangle was clipped when that frame was drawn, so it stays inside the canvas. On a
        // 9 pixel wide screen, a 4x3 frame at 2,1 clears 16 bytes from offset (1 * 9 + 2) * 4 = 44
        // in its first row.
        for (size_t y = top_; y < bottom_; ++y)
            std::fill_n(canvas_.begin() + static_cast<std::ptrdiff_t>((y * width_ + left_) * 4),
                        (right_ - left_) * 4, uint8_t{0});
    } else if (disposal_ == 3 && saved_.size() == canvas_.size()) {
        canvas_ = saved_;
    }
    disposal_ = frame.disposal;
    // Saved after the previous disposal and before any pixel of this frame, so the copy is exactly
    // what lies beneath it.
    if (disposal_ == 3) saved_ = canvas_;
    // Clamping both edges leaves an empty range for a frame wholly off the screen: left 12 on a
    // width of 9 gives left_ = right_ = 9.
    left_ = std::min<size_t>(frame.left, width_);
    top_ = std::min<size_t>(frame.top, height_);
    right_ = std::min<size_t>(size_t{frame.left} + frame.width, width_);
    bottom_ = std::min<size_t>(size_t{frame.top} + frame.height, height_);
    // Comes after the disposal and rectangle are recorded, so a frame without pixels still has its
    // disposal applied by the next Draw. The size_t cast keeps 65535 * 65535 from overflowing int.
    if (frame.pixels.size() < size_t{frame.width} * frame.height) return;
    for (size_t y = top_; y < bottom_; ++y) {
        const uint8_t* indices = frame.pixels.data() + (y - frame.top) * frame.width;
        uint8_t* out = canvas_.data() + (y * width_) * 4;
        for (size_t x = left_; x < right_; ++x) {
            const uint8_t index = indices[x - frame.left];
            // With no transparency the index is -1, which no uint8_t value equals, so every pixel
            // is drawn.
            if (index == frame.transparentIndex) continue;
            const GifColour c = index < frame.palette.size() ? frame.palette[index] : GifColour{};
            out[x * 4] = c.r;
            out[x * 4 + 1] = c.g;
            out[x * 4 + 2] = c.b;
            out[x * 4 + 3] = 255;
        }
    }
}

// Writes the canvas as the last Draw left it; that frame's disposal is still pending and takes
// effect in the next Draw.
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
