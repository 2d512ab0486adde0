// tiff_compress.h - the work behind the tool's TIFF commands that runs on a
// pool of threads (ordered_work.h): decoding a page's strips or tiles for
// tiff-strips, and writing an LZW copy of a whole TIFF for tiff-compress.
// Output bytes do not depend on the number of threads.
#ifndef VORNLZW_TOOL_TIFF_COMPRESS_H
#define VORNLZW_TOOL_TIFF_COMPRESS_H

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "vornlzw_containers/tiff_reader.h"
#include "vornlzw_containers/tiff_writer.h"

namespace vornlzw_tool {

using vornlzw_containers::ReadStatus;

// Decodes the page band by band on `threads` threads, handing the bands to
// `write` in order: the same bytes, and on a bad file the same error (that
// of the first failing strip or tile in file order), as DecodeTiffPage.
// Throws std::bad_alloc when memory runs out.  With `writeAt` each band
// goes straight to its place instead, from the thread that decoded it:
// writeAt(offset of the band in the page's decoded image, bytes), which must
// be safe to call from several threads at once; `write` is then not called.
using PositionalWrite = std::function<bool(uint64_t offset, std::span<const uint8_t>)>;
ReadStatus DecodeTiffPageOnThreads(std::span<const uint8_t> file, const vornlzw_containers::TiffPage& page,
                                   unsigned threads, const std::function<bool(std::span<const uint8_t>)>& write,
                                   const PositionalWrite& writeAt = {});

enum class PredictorChoice { Auto, None, Horizontal, FloatingPoint };

struct TiffCompressOptions {
    PredictorChoice predictor = PredictorChoice::Auto;
    std::optional<uint32_t> rowsPerStrip;                      // new strips of this many rows
    std::optional<std::pair<uint32_t, uint32_t>> tile;         // new tiles, width x length
    unsigned threads = 1;
    bool bigTiff = false;                                      // BigTIFF output (also when the input is one)
    uint64_t classicLimit = vornlzw_containers::TiffWriter::kClassicLimit;
    std::function<void(const std::string&)> warn;              // fields that are not copied
    std::function<void(const std::string&)> inform;            // one line per image written
};

// Writes an LZW copy of every image of the TIFF `file` to `out`: the same
// fields, byte order and planar configuration, the samples of its
// uncompressed or LZW strips or tiles compressed again with the chosen
// predictor, in the same layout or the one the options give.  A
// malformed or unsupported input, or an output a classic TIFF cannot hold,
// gives the error.  Throws std::bad_alloc when memory runs out.
ReadStatus CompressTiff(std::span<const uint8_t> file, const TiffCompressOptions& options,
                        vornlzw_containers::TiffOutput out);

}  // namespace vornlzw_tool

#endif  // VORNLZW_TOOL_TIFF_COMPRESS_H
