// ours.h - drives vornlzw through its C interface the way an application
// does: input and output windows of a chosen size (at most 65535 bytes),
// later input windows continued through inCur/inAvail, Flush after a stream
// without its end code, Done to end an encoder's stream, and strips decoded
// by one instance restarted with VornLzwDecodeInitNoMalloc.
#ifndef VORNLZW_BENCH_OURS_H
#define VORNLZW_BENCH_OURS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vornlzw.h"

namespace bench {

constexpr size_t kWholeWindow = 65535;  // the largest window the interface takes

struct OurSettings {
    int mode = LZW_MODE_TIFF;
    int bitsPerSample = 8;    // mode 1: 1, 2, 4 or 8; mode 3: bits per sample for the predictor
    int samplesPerPixel = 1;  // mode 3 only
    int rowWidth = 0;         // pixels per row (mode 1 packed samples, mode 3)
};

// Encodes src[0..n) into dst (capacity cap) through windows of the given
// sizes; returns the stream's length.  Throws on an overflow of dst.
size_t OursEncode(const OurSettings& s, const uint8_t* src, size_t n, uint8_t* dst, size_t cap, size_t inWindow,
                  size_t outWindow);

// Decodes one stream with a block that is initialised and configured (after
// Init or InitNoMalloc); returns the decoded length.  Throws on bad data, on
// an overflow of dst, and when the block has no decoder for its settings.
size_t OursDecodeStream(VornLzwBlock& b, const uint8_t* src, size_t n, uint8_t* dst, size_t cap, size_t inWindow,
                        size_t outWindow);

// Init, settings, one stream, Done.
size_t OursDecode(const OurSettings& s, const uint8_t* src, size_t n, uint8_t* dst, size_t cap, size_t inWindow,
                  size_t outWindow);

// Decodes consecutive strips into dst with one instance, restarted by
// VornLzwDecodeInitNoMalloc for each strip; stripBytes is the uncompressed
// size of a full strip.  Returns the total decoded length.
size_t OursDecodeStrips(const OurSettings& s, const std::vector<std::vector<uint8_t>>& strips, uint8_t* dst,
                        size_t cap, size_t stripBytes);

// Encodes src in strips of stripBytes uncompressed bytes, one stream each
// (Init ... Done per strip, since Done ends a stream and frees the work
// area), one after the other into dst; the strips' lengths go to *sizes.
size_t OursEncodeStrips(const OurSettings& s, const uint8_t* src, size_t n, size_t stripBytes, uint8_t* dst,
                        size_t cap, std::vector<size_t>* sizes);

// Settings for each dialect.
OurSettings TiffSettings();
OurSettings TiffDiffSettings(int width, int channels);
OurSettings GifSettings(int bits, int width);

}  // namespace bench

#endif  // VORNLZW_BENCH_OURS_H
