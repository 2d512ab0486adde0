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
#include <vector>

#include "vornlzw_containers/gif_reader.h"

namespace vornlzw_containers {

// The logical screen as a viewer shows it, frame after frame (GIF89a
// Section 23): it starts transparent; each frame is drawn at its offset,
// clipped to the screen, its transparent pixels leaving what is beneath;
// before the next frame is drawn, the frame's disposal method is applied:
// 0 and 1 keep it, 2 clears its rectangle (to transparent, as browsers do,
// rather than to the background colour), 3 restores what was beneath it.
class GifCompositor {
public:
    explicit GifCompositor(const GifScreen& screen);
    void Draw(const GifFrame& frame);
    // The screen after the last frame drawn: RGBA, width x height, top row first.
    const std::vector<uint8_t>& Canvas() const { return canvas_; }
    size_t Width() const { return width_; }
    size_t Height() const { return height_; }
    // Writes the screen as a PAM (RGB_ALPHA); false as soon as `write` does.
    bool Write(const std::function<bool(std::span<const uint8_t>)>& write) const;

private:
    size_t width_, height_;
    std::vector<uint8_t> canvas_, saved_;
    int disposal_ = 0;  // of the frame drawn last
    size_t left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;
};

}  // namespace vornlzw_containers

#endif  // VORNLZW_CONTAINERS_GIF_COMPOSITOR_H
