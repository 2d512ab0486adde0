// pam_writer.h - writes one decoded GIF frame as a PAM image (Netpbm P7):
// TUPLTYPE RGB, or RGB_ALPHA when the frame has a transparency index (alpha
// 0 for that index, 255 for every other), width x height of the frame; or
// its palette indices as a PGM (P5); or the logical screen that
// GifCompositor holds (RGB_ALPHA).  The bytes go to a writer row by row, so
// no second copy of the image is built.
#ifndef VORNLZW_CONTAINERS_PAM_WRITER_H
#define VORNLZW_CONTAINERS_PAM_WRITER_H

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "vornlzw_containers/gif_compositor.h"
#include "vornlzw_containers/gif_reader.h"

namespace vornlzw_containers {

// The PAM header for a frame.
std::string PamHeader(const GifFrame& frame);

// Writes header and rows; false as soon as `write` returns false.
bool WritePam(const GifFrame& frame, const std::function<bool(std::span<const uint8_t>)>& write);

// Writes the frame's palette indices, one byte per pixel, as a PGM.
bool WriteIndexPgm(const GifFrame& frame, const std::function<bool(std::span<const uint8_t>)>& write);

}  // namespace vornlzw_containers

#endif  // VORNLZW_CONTAINERS_PAM_WRITER_H
