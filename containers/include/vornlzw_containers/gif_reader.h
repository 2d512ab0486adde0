// gif_reader.h - the one GIF reader (GIF87a and GIF89a) of the tool and the
// bindings: header, logical screen descriptor, colour tables, the NETSCAPE2.0
// loop count, the Graphic Control Extension of each image (delay, disposal,
// transparent index), image descriptors and the image data, whose
// sub-blocks are fed to the library's GIF decoder one at a time as they are
// found in the file.  Each frame comes out as colour indices, one byte per
// pixel in display row order (interlacing undone), and, on request, the
// logical screen composed as browsers show it.
//
// Two forms over one implementation:
//   ReadGifFile  the whole file in one call (GifFile: screen, loop count,
//                frames, warnings, error), for the Python and WebAssembly
//                bindings and the tool's --json;
//   ReadGif      frame by frame to a handler, for the tool's PAM output.
//
// One behaviour, the browsers', tolerant by default:
//   - a frame whose data stops early (an early end code, an invalid code, a
//     file cut short, data ending without an end code) keeps the rows it has;
//     the rest of it holds the transparent index, else the screen's
//     background index; the frame says `truncated`;
//   - data after a full code table without a clear code is decoded with the
//     table frozen, data without its leading clear code as if it had one;
//   - a block of unknown type, a later frame that cannot be decoded (a
//     minimum code size outside 2 to 8, an empty image) or a file cut short
//     between blocks ends the file there, the frames before it kept;
// each with a warning (file offset and message).  Strict reading refuses all
// of these with an error at the first.  A first frame that cannot be decoded
// is an error in both readings.
#ifndef VORNLZW_CONTAINERS_GIF_READER_H
#define VORNLZW_CONTAINERS_GIF_READER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vornlzw_containers/byte_reader.h"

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
    // The loop count of the first NETSCAPE2.0 (or ANIMEXTS1.0) application
    // extension read so far (0: loop forever); none when there is none.
    std::optional<uint16_t> loopCount;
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
    // The rows the data held (in the order they are stored, so interlaced
    // rows count by pass), height when the frame is whole.  Pixels the data
    // did not reach hold fillIndex: the transparent index when there is one,
    // else the screen's background index.
    uint32_t rowsDecoded = 0;
    int fillIndex = 0;
    bool truncated = false;          // the data stopped before the last row (tolerant only)
    // ReadGifFile with composite: the logical screen after this frame, as
    // GifCompositor gives it (RGBA, GifFile::canvasWidth x canvasHeight: the
    // screen, widened to hold the first frame where it does not fit).
    std::vector<uint8_t> composite;
};

// A departure from the format that the tolerant reading accepted: where it
// is in the file and what it was (the message names the frame and row).
struct GifWarning {
    uint64_t offset = 0;
    std::string message;
    friend bool operator==(const GifWarning&, const GifWarning&) = default;
};

using GifWarningHandler = std::function<void(uint64_t offset, const std::string& message)>;

struct GifLimits {
    uint64_t maxPixels = uint64_t{1} << 28;  // per frame
    bool decodePixels = true;                // false: parse and skip the image data
    bool tolerant = false;                   // read as browsers do (see above)
    GifWarningHandler warn;                  // tolerant: told of each departure (may be empty)
};

// Called once per frame; an error it returns stops the reader and is passed on.
using GifFrameHandler = std::function<ReadStatus(const GifScreen&, GifFrame&)>;

// Reads every block of the file up to its trailer, decoding each image and
// handing it to `onFrame`.  Bytes after the trailer are ignored.  Strict
// unless limits.tolerant.
ReadStatus ReadGif(std::span<const uint8_t> file, const GifLimits& limits, const GifFrameHandler& onFrame);

struct GifReadOptions {
    bool strict = false;     // refuse every departure from the format
    bool composite = false;  // also compose each frame on the screen (GifFrame::composite)
    uint64_t maxPixels = uint64_t{1} << 28;        // per frame, and the screen when composing
    uint64_t maxTotalBytes = uint64_t{1} << 30;    // all frames' indices and screens together
};

// A whole GIF file as ReadGifFile leaves it.
struct GifFile {
    GifScreen screen;
    std::optional<uint16_t> loopCount;  // screen.loopCount, at the end of the file
    std::vector<GifFrame> frames;
    std::vector<GifWarning> warnings;   // in file order
    // With composite and a frame: the size of each frame's composite, the
    // screen widened to hold the first frame (GifCompositor::CanvasSize);
    // screen.width and screen.height stay the file's own.  0 otherwise.
    size_t canvasWidth = 0, canvasHeight = 0;
    // Set when the file was refused (strict reading of a damaged file, a
    // file that is no GIF, a limit exceeded): frames and warnings are then
    // empty, the screen and the loop count as far as they were read.
    std::optional<ReadError> error;
};

// Reads the whole file in memory: every frame decoded.
GifFile ReadGifFile(std::span<const uint8_t> file, const GifReadOptions& options = {});

// The display row of the `decodedRow`-th row of an interlaced image of
// `height` rows (GIF89a Appendix E: four passes, starting at rows 0, 4, 2, 1
// with steps 8, 8, 4, 2).
uint32_t GifInterlacedRow(uint32_t decodedRow, uint32_t height);

}  // namespace vornlzw_containers

#endif  // VORNLZW_CONTAINERS_GIF_READER_H
