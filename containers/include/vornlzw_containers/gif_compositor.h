// gif_compositor.h - the logical screen of a GIF as a browser shows it,
// frame after frame, as RGBA bytes.  The GIF reader composes with it when
// asked (GifReadOptions::composite); the tool writes its screen as PAM
// (pam_writer.h).
#ifndef VORNLZW_CONTAINERS_GIF_COMPOSITOR_H
#define VORNLZW_CONTAINERS_GIF_COMPOSITOR_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "vornlzw_containers/gif_reader.h"

namespace vornlzw_containers {

// The logical screen as a viewer shows it, frame after frame (GIF89a
// Section 23): it starts transparent; each frame is drawn at its offset,
// clipped to the screen, its transparent pixels leaving what is beneath;
// before the next frame is drawn, the frame's disposal method is applied:
// 0 and 1 keep it, 2 clears its rectangle (to transparent, as browsers do,
// rather than to the background colour), 3 restores what was beneath it,
// and so does 4 (a value GIF89a leaves undefined, which Chromium and
// Firefox read as 3); 5 to 7 keep it.
//
// The canvas is the logical screen, widened to hold the first frame where
// that frame does not fit: max(screen width, left + width) by max(screen
// height, top + height), as Chromium composes such files (GIF89a Section 20
// has every image inside the screen, so files that follow it are composed on
// the screen as it is).  A 0x0 screen thus shows its first frame.  Later
// frames are clipped to the canvas.  The screen's own size (GifScreen) stays
// what the file says.
class GifCompositor {
public:
    explicit GifCompositor(const GifScreen& screen);
    // The canvas for a file whose first frame is `first`: width and height.
    static std::pair<size_t, size_t> CanvasSize(const GifScreen& screen, const GifFrame& first);
    void Draw(const GifFrame& frame);
    // The canvas after the last frame drawn: RGBA, Width() x Height(), top row first.
    const std::vector<uint8_t>& Canvas() const { return canvas_; }
    // The canvas's size: the screen's until the first frame is drawn, then CanvasSize.
    size_t Width() const { return width_; }
    size_t Height() const { return height_; }
    // Writes the canvas as a PAM (RGB_ALPHA); false as soon as `write` does.
    bool Write(const std::function<bool(std::span<const uint8_t>)>& write) const;

private:
    size_t width_, height_;
    std::vector<uint8_t> canvas_, saved_;
    bool drawn_ = false;  // a frame has been drawn: the canvas has its size
    int disposal_ = 0;    // of the frame drawn last
    size_t left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;
};

}  // namespace vornlzw_containers

#endif  // VORNLZW_CONTAINERS_GIF_COMPOSITOR_H
