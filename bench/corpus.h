// corpus.h - the benchmark's images: deterministic generated ones (photo-like
// gray and RGB, flat graphics with 4, 16 and 256 colours, palette art with
// glyphs, thin lines and ramps in 256, 16 and 4 colours, also packed to 4
// and 2 bits as TIFF bytes, a bilevel page, noise, all zeros) and real photographs read from bench/data, plus the
// sample packing that GIF-style 1-, 2- and 4-bit data needs.
#ifndef VORNLZW_BENCH_CORPUS_H
#define VORNLZW_BENCH_CORPUS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct Image {
    std::string name;
    int width = 0;
    int height = 0;
    int channels = 1;            // samples per pixel, 8 bits each
    bool real = false;           // a photograph from bench/data
    bool packed = false;         // palette pixels packed to 2 or 4 bits, as TIFF bytes (TIFF groups only)
    std::vector<uint8_t> pixels; // width * height * channels bytes, row after row
    int maxValue = 0;            // largest sample value (decides the GIF code sizes)

    size_t bytes() const { return pixels.size(); }
    size_t rowBytes() const { return static_cast<size_t>(width) * static_cast<size_t>(channels); }
};

// The generated images at about `targetBytes` each (1 MiB in a full run).
std::vector<Image> GenerateCorpus(size_t targetBytes);

// A photo-like gray image of width 1024 (or less for tiny sizes) and about
// `bytes` bytes; the same content statistics at every size.
Image GeneratePhotoGray(const std::string& name, int width, int height);

// Reads bench/data/manifest.txt ("name width height channels file" per line)
// and the raw files it lists.  Returns nothing when the manifest is absent.
std::vector<Image> LoadRealImages(const std::string& dir, std::string* note);

// Packs one-byte samples (values below 2^bits) `bits` to a byte, first sample
// in the most significant bits; every row starts on a new byte.
std::vector<uint8_t> PackSamples(const Image& img, int bits);

// Bytes per packed row.
inline size_t PackedRowBytes(int width, int bits) {
    return (static_cast<size_t>(width) * static_cast<size_t>(bits) + 7) / 8;
}

}  // namespace bench

#endif  // VORNLZW_BENCH_CORPUS_H
