// dialect.h - the three dialects of the block's mode as one table of data,
// and the code-width rule derived from it.
//
// Every entry point that behaves differently per mode reads the block's
// dialect here instead of testing the mode: the bit order of the codes,
// whether the sample size (and with it the root alphabet) can be set,
// whether the decoder runs the differencing predictor, and the early change
// of the code width.  A mode that is none of 1, 2 and 3 gets kUnknownDialect:
// the decoder has no routine for it, and the encoder, which has always
// treated every mode but 1 as mode 2, encodes it as TIFF.
#ifndef VORNLZW_CODEC_DIALECT_H
#define VORNLZW_CODEC_DIALECT_H

#include <cstdint>

#include "vornlzw.h"

namespace vornlzw {

struct Dialect {
    // Codes packed least significant bit first (GIF89a); otherwise most
    // significant bit first (TIFF 6.0).
    bool lsbFirst;
    // SetBitsPerSample chooses the sample size and the 2^n roots (GIF's
    // minimum code size); sizes 1, 2 and 4 come packed into bytes.  The
    // block's samplesPerPixel is then the bit offset in the byte in hand.
    // Otherwise symbols are bytes over 256 roots.
    bool sampleSizes;
    // The decoder undoes horizontal differencing (TIFF Predictor 2) over
    // pixels of bitsPerSample x samplesPerPixel bits; samplesPerPixel is
    // settable.  The encoder does not difference.
    bool predictor;
    // The decoder has routines for the dialect.
    bool decodes;
    // How many entries early the encoder widens its codes: 0 in GIF (on
    // adding the first entry the old width cannot hold), 1 in TIFF (TIFF
    // 6.0 widens one entry before that).
    int32_t earlyChange;
};

inline constexpr Dialect kGifDialect{true, true, false, true, 0};
inline constexpr Dialect kTiffDialect{false, false, false, true, 1};
inline constexpr Dialect kTiffDiffDialect{false, false, true, true, 1};
inline constexpr Dialect kUnknownDialect{false, false, false, false, 1};

constexpr const Dialect& DialectOf(uint8_t mode) {
    switch (mode) {
        case LZW_MODE_GIF: return kGifDialect;
        case LZW_MODE_TIFF: return kTiffDialect;
        case LZW_MODE_TIFF_DIFF: return kTiffDiffDialect;
        default: return kUnknownDialect;
    }
}

// The code-width rule.  Both directions apply WidthGrowsAt (table.h) each
// time they add entry e: the width grows when e + widthAdjust reaches
// widthThreshold (2^width), except at 4096.
//
// Encoder: it adds entry e right after writing the code that ends e's
// prefix string, and writes the next code at the width in force after that
// addition.  Its adjust is the early change: in GIF the width grows when e
// is 2^width, the first entry the old width cannot hold; in TIFF one entry
// earlier.
//
// Decoder: it learns e's last symbol only from the code after that one (the
// next string's first symbol), so it adds e after reading the code the
// encoder wrote right after adding e, one code later than the encoder.
// That code was already written at the new width, so the decoder must grow
// on the entry before, e - 1: its adjust is one more than the encoder's.
// (EncodeDone's end code follows from the same rule: see EndCodeWidth in
// encoder.cpp.)
constexpr int32_t EncoderWidthAdjust(const Dialect& d) { return d.earlyChange; }
constexpr int32_t DecoderWidthAdjust(const Dialect& d) { return d.earlyChange + 1; }

}  // namespace vornlzw

#endif  // VORNLZW_CODEC_DIALECT_H
