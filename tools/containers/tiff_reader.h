// tiff_reader.h - a small baseline TIFF reader for the command-line tool:
// both byte orders, the image file directories (the first, or the whole
// chain), the tags that describe LZW strips, and the decoding of each strip
// with the library's TIFF decoder (undoing horizontal differencing where the
// library has a case for the pixel size).  Decoded samples are raw: as the
// file stores them, rows padded to whole bytes, multi-byte samples in the
// file's byte order.
#ifndef VORNLZW_CONTAINERS_TIFF_READER_H
#define VORNLZW_CONTAINERS_TIFF_READER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "byte_reader.h"

namespace vornlzw_containers {

struct TiffStrip {
    uint64_t offset = 0;
    uint64_t byteCount = 0;
};

// One image (one IFD) whose strips can be decoded.
struct TiffPage {
    size_t index = 0;           // 0 for the first IFD
    uint64_t ifdOffset = 0;
    bool bigEndian = false;     // "MM" file
    uint32_t width = 0, height = 0;
    uint32_t bitsPerSample = 1, samplesPerPixel = 1;
    uint32_t predictor = 1;     // 1 none, 2 horizontal differencing
    uint32_t rowsPerStrip = 0;  // at most height
    uint64_t rowBytes = 0;      // bytes of one decoded row
    std::vector<TiffStrip> strips;

    uint32_t RowsInStrip(size_t strip) const;
    uint64_t ImageBytes() const { return rowBytes * height; }
};

struct TiffLimits {
    uint64_t maxPixels = uint64_t{1} << 28;       // width * height of a page
    uint64_t maxImageBytes = uint64_t{1} << 32;   // decoded bytes of a page
    size_t maxPages = 4096;
};

// Parses the header and the first IFD, or with `allPages` every IFD of the
// chain, into `pages`; refuses (with the offset of the IFD or the tag) what
// cannot be decoded: other compressions, tiles, planar configuration 2, a
// predictor the library cannot undo, strips outside the file.
ReadStatus ParseTiff(std::span<const uint8_t> file, const TiffLimits& limits, bool allPages,
                     std::vector<TiffPage>& pages);

// Decodes the strips of a page in order, handing the decoded bytes to
// `write` (exactly page.ImageBytes() of them on success).  `write` returns
// false when it cannot take them; the decoding then stops with an error.
ReadStatus DecodeTiffPage(std::span<const uint8_t> file, const TiffPage& page,
                          const std::function<bool(std::span<const uint8_t>)>& write);

}  // namespace vornlzw_containers

#endif  // VORNLZW_CONTAINERS_TIFF_READER_H
