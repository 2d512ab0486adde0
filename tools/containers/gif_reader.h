// gif_reader.h - a small GIF87a/GIF89a container reader for the command-line
// tool: header, logical screen descriptor, colour tables, extension blocks
// (skipped, except that the Graphic Control Extension's transparency index
// is kept for the next image), image descriptors and the image data, whose
// sub-blocks are fed to the library's GIF decoder one at a time.  Each frame
// is delivered on its own, as colour indices one byte per pixel in display
// row order (interlacing undone), with its disposal method so that a caller
// can compose the frames on the logical screen.  Strict by default; the
// tolerant reading accepts what giflib and web browsers display: data after
// a full code table without a clear code, data without its leading clear
// code, an early end code, an invalid code or a file cut short leave a frame
// with the rows decoded so far (the rest in the fill index), with a warning.
#ifndef VORNLZW_CONTAINERS_GIF_READER_H
#define VORNLZW_CONTAINERS_GIF_READER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "byte_reader.h"

namespace vornlzw_containers {

struct GifColour {
    uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const GifColour&, const GifColour&) = default;
};

struct GifScreen {
    std::string version;  // "87a" or "89a"
    uint16_t width = 0, height = 0;
    uint8_t backgroundIndex = 0;
    std::vector<GifColour> globalTable;  // empty when the file has none
};

struct GifFrame {
    size_t index = 0;                // 0 for the first image of the file
    uint64_t descriptorOffset = 0;   // file offset of its image separator
    uint16_t left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    bool localTable = false;         // palette is the frame's own table
    int transparentIndex = -1;       // from a Graphic Control Extension; -1: none
    int disposal = 0;                // its disposal method (0-7; 1 keep, 2 background, 3 previous)
    uint16_t delay = 0;              // its delay time, in hundredths of a second
    int minCodeSize = 0;
    // The colours the indices refer to: the local table, else the global
    // one, else (a file with no table at all) a grey ramp of 2^minCodeSize
    // entries.  Indices at or above its size stand for black.
    std::vector<GifColour> palette;
    // width * height colour indices, top row first; empty when the reader
    // was asked not to decode.
    std::vector<uint8_t> pixels;
    // Tolerant reading: the rows the data held (in the order they are
    // stored, so interlaced rows count by pass), height when the frame is
    // whole.  Pixels the data did not reach hold fillIndex: the transparent
    // index when there is one, else the screen's background index.
    uint32_t rowsDecoded = 0;
    int fillIndex = 0;
};

// A departure from the format that the tolerant reading accepted: where
// it is in the file and what it was (the message names the frame and row).
using GifWarningHandler = std::function<void(uint64_t offset, const std::string& message)>;

struct GifLimits {
    uint64_t maxPixels = uint64_t{1} << 28;  // per frame
    bool decodePixels = true;                // false: parse and skip the image data
    bool tolerant = false;                   // read as giflib and browsers do (see above)
    GifWarningHandler warn;                  // tolerant: told of each departure (may be empty)
};

// Called once per frame; an error it returns stops the reader and is passed on.
using GifFrameHandler = std::function<ReadStatus(const GifScreen&, GifFrame&)>;

// Reads every block of the file up to its trailer, decoding each image and
// handing it to `onFrame`.  Bytes after the trailer are ignored.  Tolerant:
// a file that ends early (within the image data, or without a trailer)
// ends the reading with a warning, the frame it cut short delivered.
ReadStatus ReadGif(std::span<const uint8_t> file, const GifLimits& limits, const GifFrameHandler& onFrame);

// The display row of the `decodedRow`-th row of an interlaced image of
// `height` rows (GIF89a Appendix E: four passes, starting at rows 0, 4, 2, 1
// with steps 8, 8, 4, 2).
uint32_t GifInterlacedRow(uint32_t decodedRow, uint32_t height);

}  // namespace vornlzw_containers

#endif  // VORNLZW_CONTAINERS_GIF_READER_H
