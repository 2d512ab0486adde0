// gif_compositor.cpp - frames drawn on the logical screen (widened to hold
// the first frame), with the disposal of the frame before applied first.
// See gif_compositor.h.
#include "vornlzw_containers/gif_compositor.h"

#include <algorithm>

namespace vornlzw_containers {

GifCompositor::GifCompositor(const GifScreen& screen)
    : width_(screen.width), height_(screen.height), canvas_(width_ * height_ * 4, 0) {}

namespace {

// A screen of width x height widened to hold the first frame.
std::pair<size_t, size_t> Widened(size_t width, size_t height, const GifFrame& first) {
    return {std::max(width, size_t{first.left} + first.width), std::max(height, size_t{first.top} + first.height)};
}

}  // namespace

std::pair<size_t, size_t> GifCompositor::CanvasSize(const GifScreen& screen, const GifFrame& first) {
    return Widened(screen.width, screen.height, first);
}

void GifCompositor::Draw(const GifFrame& frame) {
    if (!drawn_) {
        drawn_ = true;
        const auto [w, h] = Widened(width_, height_, frame);
        if (w != width_ || h != height_) {  // nothing drawn yet: the canvas is transparent
            width_ = w;
            height_ = h;
            canvas_.assign(width_ * height_ * 4, 0);
        }
    }
    // The disposal of the frame before.
    if (disposal_ == 2) {
        for (size_t y = top_; y < bottom_; ++y)
            std::fill_n(canvas_.begin() + static_cast<std::ptrdiff_t>((y * width_ + left_) * 4),
                        (right_ - left_) * 4, uint8_t{0});
    } else if (disposal_ == 3 && saved_.size() == canvas_.size()) {
        canvas_ = saved_;
    }
    disposal_ = frame.disposal == 4 ? 3 : frame.disposal;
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
