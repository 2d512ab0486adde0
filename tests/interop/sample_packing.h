// sample_packing.h - the byte layouts that the interop tests compare against,
// written independently of the library: 1-, 2- and 4-bit samples packed into
// bytes (first sample in the most significant bits, each row starting on a
// new byte when rows are given, the last byte padded with zero bits), and
// TIFF horizontal differencing of 8-bit samples (TIFF 6.0 Section 14).
#ifndef VORNLZW_INTEROP_SAMPLE_PACKING_H
#define VORNLZW_INTEROP_SAMPLE_PACKING_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vornlzw_interop {

// Packs one sample per input byte into `bits`-bit fields (1, 2 or 4); other
// sizes (3, 5, 6, 7, 8) keep one sample per byte.  rowWidth 0: no rows,
// bytes filled one after the other.
inline std::vector<uint8_t> PackSamples(const std::vector<uint8_t>& samples, int bits,
                                        size_t rowWidth) {
    if (bits != 1 && bits != 2 && bits != 4) return samples;
    std::vector<uint8_t> out;
    const int perByte = 8 / bits;
    const auto mask = static_cast<uint8_t>((1u << bits) - 1);
    int used = 0;  // samples in the byte being filled
    size_t inRow = 0;
    for (uint8_t s : samples) {
        if (used == 0) out.push_back(0);
        const int shift = 8 - bits * (used + 1);
        out.back() = static_cast<uint8_t>(out.back() | ((s & mask) << shift));
        ++used;
        ++inRow;
        if (used == perByte) used = 0;
        if (rowWidth != 0 && inRow == rowWidth) {
            used = 0;
            inRow = 0;
        }
    }
    return out;
}

// The bits of a bilevel image (one 0/1 value per pixel, rows of `width`)
// packed as TIFF stores them: 8 pixels a byte, rows padded to whole bytes.
inline std::vector<uint8_t> PackBilevelRows(const std::vector<uint8_t>& pixels, size_t width) {
    return PackSamples(pixels, 1, width);
}

// Horizontal differencing of 8-bit samples, `lanes` samples per pixel:
// every sample but the first pixel's of a row becomes its difference from
// the same sample of the pixel to its left.
inline std::vector<uint8_t> DifferenceRows(const std::vector<uint8_t>& image, size_t rowBytes,
                                           size_t lanes) {
    std::vector<uint8_t> out(image);
    for (size_t row = 0; row + rowBytes <= image.size(); row += rowBytes)
        for (size_t i = rowBytes; i-- > lanes;)
            out[row + i] = static_cast<uint8_t>(image[row + i] - image[row + i - lanes]);
    return out;
}

}  // namespace vornlzw_interop

#endif  // VORNLZW_INTEROP_SAMPLE_PACKING_H
