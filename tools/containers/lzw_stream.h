// lzw_stream.h - the container readers' driver of the library's decoder: one
// LZW stream fed piece by piece (a GIF data sub-block, or a TIFF strip cut
// into windows of at most 65535 bytes) straight from the file bytes, with
// the decoded bytes handed to a sink as they leave the output window.  The
// stream's input is never gathered into one buffer, and the sink can stop
// the decoding once it holds every byte the image needs.  Built on
// vornlzw::Decoder (strict policy), which keeps the windows and counts the
// input consumed.
#ifndef VORNLZW_CONTAINERS_LZW_STREAM_H
#define VORNLZW_CONTAINERS_LZW_STREAM_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "vornlzw.hpp"

namespace vornlzw_containers {

// How far a stream got.
enum class LzwOutcome {
    kNeedInput,    // every byte of the piece was consumed; feed the next one
    kComplete,     // the sink has every byte it wants
    kEnd,          // the end code was reached; every decoded byte is delivered
    kBadData,      // a code the table cannot explain, or no leading clear code
    kTableFull,    // the code table filled up and no clear code followed
    kUnsupported,  // the library has no decoder for these settings
    kNoMemory,     // the decoder's work area could not be obtained
};

// Takes decoded bytes (the decoder's own window, which the sink may change
// in place); returns true once it needs no more.
using LzwSink = std::function<bool(std::span<uint8_t>)>;

struct LzwSettings {
    int32_t mode = LZW_MODE_TIFF;
    int32_t bitsPerSample = 8;    // mode 1: the GIF minimum code size; mode 3: for the predictor
    int32_t samplesPerPixel = 1;  // mode 3 only
    uint16_t rowWidth = 0;        // pixels per row (packed GIF rows, mode 3 rows)
};

// One decoder for one stream.
class LzwStream {
public:
    // Creates the decoder and applies the settings.  kNeedInput on success;
    // kUnsupported for settings the library has no decoder for (Feed and
    // Finish then say so too); kNoMemory.
    LzwOutcome Start(const LzwSettings& settings);

    // Decodes the next piece of the stream (any length; pieces longer than
    // the library's 65535-byte window are fed in several windows).
    LzwOutcome Feed(std::span<const uint8_t> piece, const LzwSink& sink);

    // The stream has no more input: delivers what the decoder still holds.
    // kNeedInput when the sink still wants bytes, kComplete when it does not.
    LzwOutcome Finish(const LzwSink& sink);

    // Whether Finish had to complete a partly filled byte of packed samples
    // with zero samples: the data stopped inside a row.
    bool finishPadded() const { return finishPadded_; }

    // Bytes of the last piece given to Feed that the decoder consumed; after
    // kBadData or kTableFull the offending code ends within them.
    size_t consumedInPiece() const { return consumed_; }

private:
    // Hands the output window's bytes to the sink and empties the window.
    bool Deliver(const LzwSink& sink);

    std::optional<vornlzw::Decoder> decoder_;
    bool satisfied_ = false;  // the sink wants nothing more
    bool finishPadded_ = false;
    size_t consumed_ = 0;
    std::vector<uint8_t> window_;
};

}  // namespace vornlzw_containers

#endif  // VORNLZW_CONTAINERS_LZW_STREAM_H
