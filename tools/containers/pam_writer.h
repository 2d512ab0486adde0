// pam_writer.h - writes one decoded GIF frame as a PAM image (Netpbm P7):
// TUPLTYPE RGB, or RGB_ALPHA when the frame has a transparency index (alpha
// 0 for that index, 255 for every other), width x height of the frame; or
// its palette indices as a PGM (P5); or, through GifCompositor, the logical
// screen as a viewer shows it after each frame (RGB_ALPHA).  The bytes go
// to a writer row by row, so no second copy of the image is built.
#ifndef VORNLZW_CONTAINERS_PAM_WRITER_H
#define VORNLZW_CONTAINERS_PAM_WRITER_H

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "gif_reader.h"

namespace vornlzw_containers {

// The PAM header for a frame.
std::string PamHeader(const GifFrame& frame);

// Writes header and rows; false as soon as `write` returns false.
bool WritePam(const GifFrame& frame, const std::function<bool(std::span<const uint8_t>)>& write);

// Writes the frame's palette indices, one byte per pixel, as a PGM.
bool WriteIndexPgm(const GifFrame& frame, const std::function<bool(std::span<const uint8_t>)>& write);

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
    // RGBA, screen width x height.
    bool Write(const std::function<bool(std::span<const uint8_t>)>& write) const;

private:
    size_t width_, height_;
    std::vector<uint8_t> canvas_, saved_;
    int disposal_ = 0;  // of the frame drawn last
    size_t left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;
};

}  // namespace vornlzw_containers

#endif  // VORNLZW_CONTAINERS_PAM_WRITER_H
