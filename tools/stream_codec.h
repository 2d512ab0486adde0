// stream_codec.h - decoding and encoding a whole stream from a ByteSource to
// a ByteSink through fixed windows, so that memory stays the same whatever
// the size of the data; the report says how it ended and where.
#ifndef VORNLZW_TOOLS_STREAM_CODEC_H
#define VORNLZW_TOOLS_STREAM_CODEC_H

#include <cstddef>
#include <cstdint>
#include <functional>

#include "byte_streams.h"
#include "vornlzw.hpp"
#include "vornlzw_predictors.hpp"

namespace vornlzw_tool {

enum class Outcome {
    Complete,     // decode: the end code was reached; encode: the stream is written
    Truncated,    // decode: the input ended without an end code (all output written)
    BadData,      // decode: invalid code stream (output up to it written)
    BadSample,    // encode: a byte that is not a sample of the bits per sample
                  // (GIF with 3, 5, 6 or 7 bits); the stream of the bytes before
                  // it is written and ended
    ReadError,    // the source failed; its error() says how
    WriteError,   // the sink failed; its error() says how
    NoMemory,     // the codec's work area could not be allocated
    Unsupported,  // the settings have no codec (the caller checks them first)
};

enum class BadDataKind {
    NoClearCodeFirst,  // the stream does not begin with a clear code
    InvalidCode,       // a code that the table does not define
    TableFull,         // the table is full and the next code is not a clear code
};

struct StreamReport {
    Outcome outcome = Outcome::Complete;
    std::uint64_t bytes_in = 0;   // bytes read from the source
    std::uint64_t bytes_out = 0;  // bytes written to the sink
    std::uint64_t trailing = 0;   // decode: bytes after the end code (read and ignored)
    // decode, tolerant policy: what was accepted that strict decoding refuses.
    bool missing_clear = false;       // the stream did not begin with a clear code
    std::uint64_t frozen_codes = 0;   // codes after a full table without a clear code
    // decode, BadData: what was wrong, and where the offending code begins,
    // counted in bits and in bytes from the start of the input.
    BadDataKind bad_kind = BadDataKind::InvalidCode;
    std::uint64_t bad_bit = 0;
    std::uint64_t bad_offset = 0;  // also encode, BadSample: the offending byte's offset
    std::uint8_t bad_byte = 0;     // encode, BadSample: its value
    // With a row predictor: bytes of a last, unfinished row, passed on as
    // they are (the predictor needs whole rows).
    std::uint64_t partial_row = 0;
};

// A TIFF predictor run over whole rows of plain TIFF LZW data (mode 2):
// Predictor 2 on samples of 8 to 64 bits, Predictor 3 on floats, rows of
// any width and any number of samples per pixel.  The decoder's output
// windows (or the encoder's input windows) are cut into rows as they pass,
// so memory holds one row besides the windows.
struct RowLayout {
    vornlzw::PredictorLayout layout;
    std::size_t row_width = 0;  // pixels per row, 1 or more
};

// Called after every window with the bytes read and written so far.
using ProgressFn = std::function<void(std::uint64_t bytes_in, std::uint64_t bytes_out)>;

// Settings must be supported for decoding (settings_problem() empty).
// window is the size of the input and the output window, 1 to 65535.
// policy: see vornlzw::Policy; truncation is reported the same under both.
// rows: undo that predictor over the decoded rows (settings are then Tiff).
StreamReport decode_stream(const vornlzw::Settings& settings, ByteSource& source, ByteSink& sink,
                           std::size_t window, const ProgressFn& progress = {},
                           vornlzw::Policy policy = vornlzw::Policy::Strict, const RowLayout* rows = nullptr);

// Settings must be supported for decoding.  TiffPredictor data is
// differenced here (TIFF Predictor 2) and encoded as Tiff, so that it
// decodes back with the same settings.  rows: apply that predictor to the
// rows before encoding them as Tiff (settings are then Tiff).
StreamReport encode_stream(const vornlzw::Settings& settings, ByteSource& source, ByteSink& sink,
                           std::size_t window, const ProgressFn& progress = {}, const RowLayout* rows = nullptr);

}  // namespace vornlzw_tool

#endif  // VORNLZW_TOOLS_STREAM_CODEC_H
