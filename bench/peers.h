// peers.h - libtiff and giflib driven through their public APIs entirely in
// memory (TIFFClientOpen and the giflib input/output functions over byte
// vectors), with the LZW work timed apart from the container bookkeeping.
#ifndef VORNLZW_BENCH_PEERS_H
#define VORNLZW_BENCH_PEERS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// Quiets libtiff's warning handler and routes its errors into exceptions
// raised by the calls below.  Call once before any threads start.
void InitPeers();

struct TiffLayout {
    int width = 0;
    int height = 0;
    int channels = 1;      // 8-bit samples per pixel
    int rowsPerStrip = 0;  // 0: the whole image in one strip
    bool predictor = false;  // PREDICTOR_HORIZONTAL (2)

    int stripRows() const { return rowsPerStrip > 0 && rowsPerStrip < height ? rowsPerStrip : height; }
    int strips() const { return (height + stripRows() - 1) / stripRows(); }
    size_t rowBytes() const { return static_cast<size_t>(width) * static_cast<size_t>(channels); }
};

// Rows per strip for strips of about `bytes` uncompressed bytes.
int RowsForStripBytes(const TiffLayout& layout, size_t bytes);

// Writes an LZW-compressed TIFF of `pixels` with libtiff into memory.
// `pixels` may be changed by libtiff (the predictor works in place), so pass
// a scratch copy.  `*seconds` receives the time spent in TIFFWriteEncodedStrip.
std::vector<uint8_t> TiffEncode(const TiffLayout& layout, uint8_t* pixels, double* seconds);

// Decodes every strip of an in-memory TIFF with TIFFReadEncodedStrip into
// `out` (the whole image); `*seconds` receives the time spent in those calls.
void TiffDecode(const std::vector<uint8_t>& file, uint8_t* out, size_t outBytes, double* seconds);

// The compressed bytes of each strip, as TIFFReadRawStrip gives them.
std::vector<std::vector<uint8_t>> TiffRawStrips(const std::vector<uint8_t>& file);

// Builds a TIFF from already compressed LZW strips (TIFFWriteRawStrip).
std::vector<uint8_t> TiffFromRawStrips(const TiffLayout& layout, const std::vector<std::vector<uint8_t>>& strips);

// Writes a GIF of one image with 2^codeSize colours (one byte per pixel) with
// giflib into memory; `*seconds` receives the time from EGifOpen to
// EGifCloseFile.  `pixels` is a scratch copy that giflib may change.
std::vector<uint8_t> GifEncode(int width, int height, int codeSize, uint8_t* pixels, double* seconds);

// Reads the first image of an in-memory GIF with DGifGetLine into `out`
// (width * height bytes); `*seconds` receives the time from DGifOpen to
// DGifCloseFile.
void GifDecode(const std::vector<uint8_t>& file, uint8_t* out, size_t outBytes, double* seconds);

// The bare LZW code stream of the first image of a GIF (the data sub-blocks
// joined, without the minimum code size byte); stores that byte in *codeSize.
std::vector<uint8_t> GifCodeStream(const std::vector<uint8_t>& file, int* codeSize);

// Wraps a bare code stream into a minimal GIF89a file with one image.
std::vector<uint8_t> GifFromCodeStream(int width, int height, int codeSize, const std::vector<uint8_t>& stream);

}  // namespace bench

#endif  // VORNLZW_BENCH_PEERS_H
