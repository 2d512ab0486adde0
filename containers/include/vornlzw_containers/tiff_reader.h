// tiff_reader.h - a small baseline TIFF reader for the command-line tool:
// both byte orders, classic TIFF and BigTIFF, the image file directories
// (the first, or the whole chain), the tags that describe LZW (or, where
// asked for, uncompressed) strips and tiles, every field of an IFD as raw
// bytes for copying, and the decoding of each strip or tile with the
// library's TIFF decoder, the predictor undone (Predictor 2 for 8- to
// 64-bit samples, Predictor 3 for 16- to 64-bit floats, with the row
// predictors of vornlzw_predictors.hpp).  Decoded
// samples come in the file's layout: rows padded to whole bytes, multi-byte
// samples in the file's byte order, and with PlanarConfiguration 2 every
// plane's rows in turn.  Tiles are put together into rows, edge tiles
// cropped to the image.
#ifndef VORNLZW_CONTAINERS_TIFF_READER_H
#define VORNLZW_CONTAINERS_TIFF_READER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "vornlzw_containers/byte_reader.h"

namespace vornlzw_containers {

// The TIFF tags the reader and the tool's TIFF writing look at.
enum TiffTag : uint16_t {
    kImageWidth = 256,
    kImageLength = 257,
    kBitsPerSample = 258,
    kCompression = 259,
    kPhotometric = 262,
    kFillOrder = 266,
    kStripOffsets = 273,
    kSamplesPerPixel = 277,
    kRowsPerStrip = 278,
    kStripByteCounts = 279,
    kPlanarConfiguration = 284,
    kFreeOffsets = 288,
    kFreeByteCounts = 289,
    kPredictor = 317,
    kTileWidth = 322,
    kTileLength = 323,
    kTileOffsets = 324,
    kTileByteCounts = 325,
    kSubIfds = 330,
    kSampleFormat = 339,
    kYCbCrSubSampling = 530,
    kExifIfd = 34665,
    kGpsIfd = 34853,
    kInteropIfd = 40965,
};

// One strip or one tile: its bytes in the file.
struct TiffChunk {
    uint64_t offset = 0;
    uint64_t byteCount = 0;
};

// One image (one IFD) whose strips or tiles can be decoded.
struct TiffPage {
    size_t index = 0;           // 0 for the first IFD
    uint64_t ifdOffset = 0;
    bool bigEndian = false;     // "MM" file
    bool bigTiff = false;       // BigTIFF (version 43): 8-byte offsets and counts
    uint32_t compression = 5;   // 5 LZW, 1 none (only with TiffLimits::allowUncompressed)
    uint32_t width = 0, height = 0;
    uint32_t bitsPerSample = 1, samplesPerPixel = 1;
    uint32_t sampleFormat = 1;  // 1 unsigned, 2 signed, 3 floating point
    uint32_t photometric = 1;   // PhotometricInterpretation (1 when absent)
    uint32_t predictor = 1;     // 1 none, 2 horizontal differencing, 3 floating point
    uint32_t planar = 1;        // 1 samples interleaved, 2 one plane per sample
    bool tiled = false;
    // A strip is a chunk as wide as the image and RowsPerStrip rows long
    // (the last one shorter); a tile is chunkWidth x chunkLength, always whole.
    uint32_t chunkWidth = 0, chunkLength = 0;
    uint32_t chunksAcross = 0, chunksDown = 0;
    // Chunks in file order: plane by plane, within a plane row by row.
    std::vector<TiffChunk> chunks;

    uint32_t Planes() const { return planar == 2 ? samplesPerPixel : 1; }
    uint32_t SamplesPerChunkPixel() const { return planar == 2 ? 1 : samplesPerPixel; }
    // Bytes of one decoded image row of one plane, and of one chunk row.
    uint64_t RowBytes() const { return (uint64_t{width} * SamplesPerChunkPixel() * bitsPerSample + 7) / 8; }
    uint64_t ChunkRowBytes() const {
        return (uint64_t{chunkWidth} * SamplesPerChunkPixel() * bitsPerSample + 7) / 8;
    }
    // Rows a chunk holds when decoded: a strip's own rows, or a whole tile.
    uint32_t RowsInChunk(size_t chunk) const;
    // Image rows that the chunk row `down` covers.
    uint32_t RowsInBand(uint32_t down) const;
    uint64_t ImageBytes() const { return RowBytes() * height * Planes(); }
    // Decoded bytes of chunk `i`: its rows, tiles padded to whole tiles.
    uint64_t ChunkBytes(size_t chunk) const { return uint64_t{RowsInChunk(chunk)} * ChunkRowBytes(); }
    // A band is a run of whole image rows of one plane that one unit of
    // work decodes: a strip, or one row of tiles.  Bands in file order make
    // up the decoded image.
    size_t Bands() const { return tiled ? size_t{Planes()} * chunksDown : chunks.size(); }
    uint64_t BandBytes(size_t band) const {
        return tiled ? uint64_t{RowsInBand(static_cast<uint32_t>(band % chunksDown))} * RowBytes() : ChunkBytes(band);
    }
};

struct TiffLimits {
    uint64_t maxPixels = uint64_t{1} << 28;       // width * height of a page
    uint64_t maxImageBytes = uint64_t{1} << 32;   // decoded bytes of a page
    size_t maxPages = 4096;
    // Also accept uncompressed strips and tiles (Compression 1), which
    // DecodeTiffPage then copies; otherwise only LZW is accepted.
    bool allowUncompressed = false;
};

// Parses the header and the first IFD, or with `allPages` every IFD of the
// chain, into `pages`; refuses (with the offset of the IFD or the tag, and
// the tag's name and value in the message) what cannot be decoded: other
// compressions, YCbCr subsampling, a predictor the library cannot undo for
// the samples, strips or tiles outside the file.
ReadStatus ParseTiff(std::span<const uint8_t> file, const TiffLimits& limits, bool allPages,
                     std::vector<TiffPage>& pages);

// Parses the IFD at `offset` that a field of `parent` points at (one of its
// SubIFDs) as an image of the same file, named as its parent.
ReadStatus ParseTiffSubIfd(std::span<const uint8_t> file, const TiffLimits& limits, const TiffPage& parent,
                           uint64_t offset, TiffPage& page);

// Decodes the strips or tiles of a page, handing the decoded image to
// `write` in order (exactly page.ImageBytes() bytes on success).  `write`
// returns false when it cannot take them; the decoding then stops with an
// error.  A strip written before TIFF 6.0 (codes least significant bit
// first, recognised by its first two bytes) is decoded as such.
ReadStatus DecodeTiffPage(std::span<const uint8_t> file, const TiffPage& page,
                          const std::function<bool(std::span<const uint8_t>)>& write);

// Decodes strips and tiles one at a time, keeping its decoder, predictor
// and buffers from one to the next.  An instance is used by one thread at
// a time; several instances may decode chunks of the same file at once.
class TiffChunkDecoder {
public:
    TiffChunkDecoder();
    ~TiffChunkDecoder();
    TiffChunkDecoder(TiffChunkDecoder&&) noexcept;
    TiffChunkDecoder& operator=(TiffChunkDecoder&&) noexcept;

    // Chunk `chunk` of the page, the predictor undone, into `out`, which
    // holds exactly page.ChunkBytes(chunk) bytes.
    ReadStatus DecodeChunk(std::span<const uint8_t> file, const TiffPage& page, size_t chunk, std::span<uint8_t> out);
    // Band `band` of the page (see TiffPage::Bands) into `out`, which holds
    // exactly page.BandBytes(band) bytes, in the layout DecodeTiffPage
    // gives.  A failing band reports its first failing chunk.
    ReadStatus DecodeBand(std::span<const uint8_t> file, const TiffPage& page, size_t band, std::span<uint8_t> out);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// One field of an IFD as the file holds it: the values' bytes in the
// file's byte order, whether they were inline or out of line.
struct TiffField {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint64_t count = 0;
    std::vector<uint8_t> value;
};

// Bytes of one value of a TIFF field type (BigTIFF's LONG8, SLONG8 and
// IFD8 included); 0 for a type TIFF does not define.
size_t TiffTypeSize(uint16_t type);

// Every field of the page's IFD, in the order of the file.  Refuses a
// field of unknown type or whose values lie outside the file.
ReadStatus ReadTiffFields(std::span<const uint8_t> file, const TiffPage& page, std::vector<TiffField>& fields);
// The same for another IFD of the file (an Exif or GPS IFD that a field of
// the page points at), read as the page's kind of file.
ReadStatus ReadTiffFields(std::span<const uint8_t> file, const TiffPage& page, uint64_t ifdOffset,
                          std::vector<TiffField>& fields);

// Whether LZW data begins as the strips written before TIFF 6.0 do: a
// clear code of 9 bits, least significant bit first (0x00, then a byte
// with its lowest bit set), where TIFF 6.0 data begins with 0x80.
bool IsOldStyleLzw(std::span<const uint8_t> data);

// Old-style data: libtiff decodes at most this many codes in a row after
// the code table has filled up without a clear code (the table frozen), and
// refuses the strip at the next one that its rows need.  Whatever reads
// old-style strips as libtiff does gives this to Decoder::limit_frozen_run.
inline constexpr uint64_t kMostFrozenOldStyleCodes = 1023;

}  // namespace vornlzw_containers

#endif  // VORNLZW_CONTAINERS_TIFF_READER_H
