// gif_compositor.cpp - frames drawn on the logical screen, with the
// disposal of the frame before applied first.  See gif_compositor.h.
#include "vornlzw_containers/gif_compositor.h"

#include <algorithm>

namespace vornlzw_containers {

GifCompositor::GifCompositor(const GifScreen& screen)
    : width_(screen.width), height_(screen.height), canvas_(width_ * height_ * 4, 0) {}

void GifCompositor::Draw(const GifFrame& frame) {
    // The disposal of the frame before.
    if (disposal_ == 2) {
        for (size_t y = top_; y < bottom_; ++y)
            std::fill_n(canvas_.begin() + static_cast<std::ptrdiff_t>((y * width_ + left_) * 4),
                        (right_ - left_) * 4, uint8_t{0});
    } else if (disposal_ == 3 && saved_.size() == canvas_.size()) {
        canvas_ = saved_;
    }
    disposal_ = frame.disposal;
    if (disposal_ == 3) saved_ = canvas_;
    left_ = std::min<size_t>(frame.left, width_);
    top_ = std::min<size_t>(frame.top, height_);
    right_ = std::min<size_t>(size_t{frame.left} + frame.width, width_);
    bottom_ = std::min<size_t>(size_t{frame.top} + frame.height, height_);
    if (frame.pixels.size() < size_t{frame.width} * frame.height) return;
    for (size_t y = top_; y < bottom_; ++y) {
        const uint8_t* indices = frame.pixels.data() + (y - frame.top) * frame.width;
        uint8_t* out = canvas_.data() + (y * width_) * 4;
        for (size_t x = left_; x < right_; ++x) {
            const uint8_t index = indices[x - frame.left];
            if (index == frame.transparentIndex) continue;
            const GifColour c = index < frame.palette.size() ? frame.palette[index] : GifColour{};
            out[x * 4] = c.r;
            out[x * 4 + 1] = c.g;
            out[x * 4 + 2] = c.b;
            out[x * 4 + 3] = 255;
        }
    }
}

}  // namespace vornlzw_containers
