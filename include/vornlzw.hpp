// vornlzw.hpp - the C++20 interface of the vornlzw LZW codec, header-only,
// over the C interface in vornlzw.h.
//
//   vornlzw::Settings      the dialect and its sample layout, as typed values
//   vornlzw::Decoder       a streaming decoder that owns its control block
//   vornlzw::Encoder       a streaming encoder that owns its control block
//   vornlzw::decode/encode one-shot helpers from a whole buffer to a vector
//   Decoder::run           the window loop: a whole buffer or piece by piece
//                          into a sink (BufferSink, VectorSink, WindowSink),
//                          with DecodeReport::stop saying why it stopped
//   Encoder::run           the same loop for encoding, finishing the stream
//                          when the input ends
//   vornlzw::HorizontalDifferencer
//                          TIFF Predictor 2 applied to pixels before they are
//                          encoded (the encoder itself does no differencing)
//   vornlzw::RowPredictor  (from vornlzw_predictors.hpp, included here) TIFF
//                          Predictors 2 and 3 for 16-, 32- and 64-bit samples
//                          and floats, run row by row over Tiff output
//
// Nothing here throws: failures come back as a Status, or as a Result that
// holds either a value or an Error, and the header works with exceptions
// and RTTI turned off.  (decode takes its output in blocks, whose
// allocation reports exhausted memory as the standard library does;
// Encoder::run, and so encode, report it as NoMemory.)  Decoder and Encoder are move-only; each keeps its
// control block on the heap, so moving one never moves the block the
// library works on, and each ends its block in its destructor, also in the
// middle of a stream.
//
// Streaming in short (Decoder; the Encoder works alike, ending with finish()):
//
//     auto decoder = vornlzw::Decoder::create(vornlzw::Settings::tiff());
//     if (!decoder) return;                       // decoder.error() says why
//     decoder->set_output(window);
//     decoder->set_input(chunk);                  // later chunks continue the stream
//     for (;;) {
//         vornlzw::Status s = decoder->decode();
//         take(decoder->output());                // what the window holds now
//         decoder->set_output(window);            // ... and reuse it
//         if (s == vornlzw::Status::OutputFull) continue;
//         if (s == vornlzw::Status::NeedInput && more()) { decoder->set_input(next()); continue; }
//         break;                                  // End, BadData, or the input is over (then flush())
//     }
//
// or, with the loop written once for every caller:
//
//     std::vector<std::uint8_t> out;
//     vornlzw::VectorSink sink(out);
//     vornlzw::RunResult r = decoder->run(chunk, sink, /*input_ends=*/false);  // ... more chunks
//     r = decoder->run(last_chunk, sink);         // End, Truncated or BadData
//     sink.trim();                                // decoder->report().stop says why it stopped
// C++20 or later (std::span, <bit>, concepts).  Below it the compiler stops
// at this one message instead of a page of follow-on errors: the include
// guard is defined, so the rest of the header is skipped.  (CMake users get
// C++20 from the vornlzw::vornlzw and vornlzw::vornlzw_static targets; with
// pkg-config add -std=c++20.  C programs include vornlzw.h.)
#if !defined(__cplusplus) || (__cplusplus < 202002L && !(defined(_MSVC_LANG) && _MSVC_LANG >= 202002L))
#error "vornlzw.hpp needs C++20 or later: compile with -std=c++20 (C programs include vornlzw.h)"
#define VORNLZW_HPP
#endif

#ifndef VORNLZW_HPP
#define VORNLZW_HPP

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vornlzw.h"
#include "vornlzw_predictors.hpp"

namespace vornlzw {

// The largest input or output window one call takes: the block counts the
// bytes of a window in 16 bits.
inline constexpr std::size_t max_window = 65535;

// The dialect of the code stream.
enum class Dialect : std::uint8_t {
    Gif = LZW_MODE_GIF,                 // GIF89a LZW: codes LSB first, 2^n roots
    Tiff = LZW_MODE_TIFF,               // TIFF 6.0 Section 13 LZW on bytes
    TiffPredictor = LZW_MODE_TIFF_DIFF  // as Tiff; the decoder also undoes Predictor 2
};

// The result of one streaming call; the values are those of the C
// interface, except Truncated, which only Decoder::finish() gives.
enum class Status : std::int32_t {
    Ok = LZW_OK,                   // complete (Decoder: no decoder for the settings)
    NeedInput = LZW_NEED_INPUT,    // the input window is used up
    OutputFull = LZW_OUTPUT_FULL,  // the whole output window holds output: take it
    End = LZW_END,                 // Decoder: the end code was reached, all output delivered
    Truncated = 4,                 // Decoder::finish(): the input ended without an end code;
                                   // every byte decoded has been delivered
    BadData = LZW_BAD_DATA,        // Decoder: the code stream is not valid
    NoMemory = LZW_NO_MEMORY       // no work area could be obtained
};

// How a Decoder treats streams that common encoders write but that do not
// follow the format to the letter.
//   Strict    what the C entry points do: such a stream is BadData.
//   Tolerant  what giflib and web browsers accept, decoded the way they do:
//             - codes after the table is full without a clear code (a
//               "deferred clear"): decoded with the table frozen until the
//               clear code comes;
//             - a stream whose first code is not the clear code (Go's
//               compress/lzw writer, for one, begins with a literal):
//               decoded as if a clear code came first.
//   Under both, bytes after the end code are ignored and counted, and a
//   stream that stops without its end code can be finished (finish()),
//   which delivers every byte decoded and says Truncated.  The one-shot
//   decode accepts truncated streams when tolerant (see DecodeOptions).
//   Tolerance costs nothing per code: only the rare BadData result is
//   looked at more closely.
enum class Policy : std::uint8_t { Strict, Tolerant };

// Why a stream stopped (DecodeReport::stop).
enum class Stop : std::uint8_t {
    None,            // it has not stopped: the decoder takes more input
    EndCode,         // the end code came: the stream ended as it should
    CutShort,        // finish(): the input ended without an end code
    BadCode,         // a code the table does not define (BadData)
    TableFull,       // the code table is full and the next code is not a clear
                     // code (BadData; Strict only: Tolerant decodes on)
    NoLeadingClear,  // the first code is not the clear code (BadData; Strict
                     // only, unless Tolerant cannot read it again as a first code)
};

constexpr std::string_view describe(Stop stop) noexcept {
    switch (stop) {
        case Stop::None: return "the stream goes on";
        case Stop::EndCode: return "the stream ends with its end code";
        case Stop::CutShort: return "the stream ends without an end code";
        case Stop::BadCode: return "invalid LZW code";
        case Stop::TableFull: return "the LZW code table is full and no clear code follows";
        case Stop::NoLeadingClear: return "the LZW data does not begin with a clear code";
    }
    return "unknown stop";
}

// What a Decoder met in its stream so far (reset by restart()).
struct DecodeReport {
    bool ended = false;                // the end code was reached
    bool truncated = false;            // finish() found no end code
    bool bad_data = false;             // the stream was refused for good (BadData)
    bool missing_clear = false;        // Tolerant: the stream did not begin with a clear code
    std::uint64_t frozen_codes = 0;    // Tolerant: codes decoded while the table was full
    // Tolerant: the most of those in one run, from the table filling up to
    // the next clear code (libtiff reads at most 1024 in old-style TIFF data).
    std::uint64_t longest_frozen_run = 0;
    std::uint64_t trailing_bytes = 0;  // bytes after the end code, offered and ignored
    Stop stop = Stop::None;            // why the stream stopped, if it has
    // BadCode, TableFull, NoLeadingClear: where the refused code begins, in
    // bits from the start of the stream (its last bit is bits_read() - 1).
    std::uint64_t stop_bit = 0;
};

// Why a Result holds no value.
enum class Error : std::uint8_t {
    UnsupportedSettings = 1,  // settings_problem() names the reason
    NoMemory,                 // the work area or the control block could not be allocated
    BadData,                  // the code stream is not valid
    Truncated,                // the code stream ends without its end code
    OutputLimit,              // decoding would exceed DecodeOptions::max_output
    SampleOutOfRange          // encoding GIF with 3, 5, 6 or 7 bits: a byte is not below 2^bits
};

constexpr std::string_view describe(Error error) noexcept {
    switch (error) {
        case Error::UnsupportedSettings: return "unsupported settings";
        case Error::NoMemory: return "out of memory";
        case Error::BadData: return "invalid LZW data";
        case Error::Truncated: return "LZW data ends without an end code";
        case Error::OutputLimit: return "decoded data exceeds the output limit";
        case Error::SampleOutOfRange: return "a sample is too large for the bits per sample";
    }
    return "unknown error";
}

// Either a value or the Error that prevented it.  Test it before use.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) noexcept(std::is_nothrow_move_constructible_v<T>) : value_(std::move(value)) {}
    Result(Error error) noexcept : error_(error) {}

    bool has_value() const noexcept { return value_.has_value(); }
    explicit operator bool() const noexcept { return value_.has_value(); }
    // The Error; meaningful only when there is no value.
    Error error() const noexcept { return error_; }

    // Precondition for these: has_value().
    T& value() & noexcept { return *value_; }
    const T& value() const& noexcept { return *value_; }
    T&& value() && noexcept { return std::move(*value_); }
    T& operator*() & noexcept { return *value_; }
    const T& operator*() const& noexcept { return *value_; }
    T* operator->() noexcept { return &*value_; }
    const T* operator->() const noexcept { return &*value_; }

private:
    std::optional<T> value_;
    Error error_ = Error::UnsupportedSettings;
};

enum class Direction : std::uint8_t { Decode, Encode };

// The settings of one stream.
//   Gif:           bits_per_sample 1 to 8 (the GIF minimum code size; 2 for
//                  1-bit samples).  1-, 2- and 4-bit samples are packed into
//                  bytes, the first in the most significant bits, and a
//                  row_width other than 0 starts every row of that many
//                  samples on a new byte; 3, 5, 6, 7 and 8 bits come one
//                  sample per byte.  One sample per pixel.  With
//                  one_per_byte every size comes one sample (palette index)
//                  per byte, in the low bits, and row_width is not used.
//   Tiff:          bytes; bits_per_sample, samples_per_pixel and row_width
//                  are not used.
//   TiffPredictor: the pixel layout of TIFF Predictor 2: 8-bit samples with
//                  1, 3 or 4 samples per pixel, or single 1-, 2- or 4-bit
//                  samples packed into bytes (rows padded to whole bytes);
//                  row_width pixels per row, required.  Decoder only: to
//                  write such data, difference it with HorizontalDifferencer
//                  and encode it as Tiff.
struct Settings {
    Dialect dialect = Dialect::Tiff;
    int bits_per_sample = 8;
    int samples_per_pixel = 1;
    std::uint16_t row_width = 0;
    bool one_per_byte = false;  // Gif: one sample per byte at every size (LZW_GIF_UNPACKED)

    static constexpr Settings gif(int bits = 8, std::uint16_t row_width = 0) noexcept {
        return {Dialect::Gif, bits, 1, row_width, false};
    }
    // GIF palette indices one per byte, whatever the code size.
    static constexpr Settings gif_indices(int bits = 8) noexcept { return {Dialect::Gif, bits, 1, 0, true}; }
    static constexpr Settings tiff() noexcept { return {Dialect::Tiff, 8, 1, 0, false}; }
    static constexpr Settings tiff_predictor(int bits, int samples, std::uint16_t row_width) noexcept {
        return {Dialect::TiffPredictor, bits, samples, row_width, false};
    }
    friend constexpr bool operator==(const Settings&, const Settings&) = default;
};

// The bits of one pixel (bits per sample times samples per pixel).
constexpr int pixel_bits(const Settings& s) noexcept {
    return s.bits_per_sample > 0 && s.samples_per_pixel > 0 && s.bits_per_sample <= 32 &&
                   s.samples_per_pixel <= 32
               ? s.bits_per_sample * s.samples_per_pixel
               : 0;
}

// The most pixels per row that the predictor's 16-bit row counter handles:
// it counts bytes for 8-bit samples and pixels (a byte's worth at a time)
// for packed ones.  0 for a layout the predictor does not handle.
constexpr int max_predictor_row_width(const Settings& s) noexcept {
    if (s.samples_per_pixel == 1 && (s.bits_per_sample == 1 || s.bits_per_sample == 2 || s.bits_per_sample == 4)) {
        const int per_byte = 8 / s.bits_per_sample;
        return 65535 / per_byte * per_byte;
    }
    if (s.bits_per_sample == 8 && s.samples_per_pixel == 1) return 65535;
    if (s.bits_per_sample == 8 && s.samples_per_pixel == 3) return 21845;
    if (s.bits_per_sample == 8 && s.samples_per_pixel == 4) return 16384;
    return 0;
}

// Empty when the settings are supported in that direction; otherwise a
// sentence that says what is supported.
constexpr std::string_view settings_problem(const Settings& s, Direction direction) noexcept {
    if (s.one_per_byte && s.dialect != Dialect::Gif) return "one sample per byte is a setting of GIF LZW data only";
    switch (s.dialect) {
        case Dialect::Gif:
            if (s.bits_per_sample < 1 || s.bits_per_sample > 8)
                return "GIF LZW data is supported with 1 to 8 bits per sample";
            if (s.samples_per_pixel != 1) return "GIF LZW data has one sample per pixel";
            return {};
        case Dialect::Tiff:
            return {};
        case Dialect::TiffPredictor:
            if (direction == Direction::Encode)
                return "the encoder applies no horizontal differencing: difference the pixels "
                       "(HorizontalDifferencer) and encode them as TIFF LZW";
            if (max_predictor_row_width(s) == 0)
                return "the TIFF predictor is supported for 8-bit samples with 1, 3 or 4 samples per pixel "
                       "and for 1-, 2- or 4-bit samples with 1 sample per pixel";
            if (s.row_width == 0) return "the TIFF predictor needs the row width (pixels per row)";
            if (s.row_width > max_predictor_row_width(s)) {
                if (s.samples_per_pixel == 3) return "with 24-bit pixels the TIFF predictor takes rows of at most 21845 pixels";
                if (s.samples_per_pixel == 4) return "with 32-bit pixels the TIFF predictor takes rows of at most 16384 pixels";
                if (s.bits_per_sample == 1) return "with 1-bit pixels the TIFF predictor takes rows of at most 65528 pixels";
                if (s.bits_per_sample == 2) return "with 2-bit pixels the TIFF predictor takes rows of at most 65532 pixels";
                return "with 4-bit pixels the TIFF predictor takes rows of at most 65534 pixels";
            }
            return {};
    }
    return "the dialect must be GIF, TIFF or TIFF with predictor";
}

namespace detail {

// The bits per sample as the C interface takes them: mode 1 with the
// one-sample-per-byte flag where the settings ask for it.
constexpr std::int32_t bits_setting(const Settings& s) noexcept {
    return s.dialect == Dialect::Gif && s.one_per_byte ? (s.bits_per_sample | LZW_GIF_UNPACKED) : s.bits_per_sample;
}

// The first min(size, max_window) bytes of a span, as the C interface counts them.
inline std::int32_t window_length(std::size_t size) noexcept {
    return static_cast<std::int32_t>(std::min(size, max_window));
}

// Common state of Decoder and Encoder: the heap block, the current windows,
// and the input bytes the codec consumed from earlier windows.
struct Stream {
    std::unique_ptr<VornLzwBlock> block;
    Settings settings;
    bool started = false;              // an input window has been given since (re)start
    bool last_full = false;            // the last call returned OutputFull
    std::uint64_t consumed_before = 0; // input bytes used in earlier windows
    std::size_t input_length = 0;      // length of the current input window
    std::uint8_t* out_base = nullptr;  // the current output window
    std::size_t out_length = 0;
    std::uint64_t delivered_before = 0;  // output of earlier windows
    // Decoder: the most output the stream may deliver in all (the bytes
    // before a code refused after it was staged).
    std::uint64_t output_cap = std::numeric_limits<std::uint64_t>::max();

    // Continues the stream in a new input window.  The first window of a
    // stream goes through InitInputData (which resets the code table, as a
    // stream's start needs); later ones only move the block's input fields,
    // which leaves the table alone.
    std::size_t set_input(std::span<const std::uint8_t> window, bool encoder) noexcept {
        if (!block) return 0;
        const std::int32_t length = window_length(window.size());
        if (started) consumed_before += input_length - block->inAvail;
        if (!started) {
            if (encoder)
                VornLzwEncodeInitInputData(block.get(), length, window.data());
            else
                VornLzwDecodeInitInputData(block.get(), length, window.data());
            started = true;
        } else {
            block->inBase = window.data();
            block->inCur = window.data();
            block->inEnd = window.data() + length;
            block->inAvail = static_cast<std::uint16_t>(length);
        }
        input_length = static_cast<std::size_t>(length);
        return input_length;
    }

    std::size_t set_output(std::span<std::uint8_t> window) noexcept {
        if (!block) return 0;
        delivered_before += output().size();
        const std::int32_t length = window_length(window.size());
        VornLzwDecodeInitOutputData(block.get(), length, window.data());
        out_base = window.data();
        out_length = static_cast<std::size_t>(length);
        last_full = false;
        return out_length;
    }

    // After OutputFull the library has rewound the window (outCur back at
    // its start), so all of it is output; the one exception is the decoder's
    // report of the bytes before a bad code, which leaves outCur past them.
    std::span<std::uint8_t> output() const noexcept {
        if (!block || out_base == nullptr) return {};
        auto written = static_cast<std::size_t>(block->outCur - block->outBase);
        if (last_full && written == 0) written = out_length;
        const std::uint64_t allowed = output_cap > delivered_before ? output_cap - delivered_before : 0;
        return {out_base, static_cast<std::size_t>(std::min<std::uint64_t>(written, allowed))};
    }

    // Bytes decoded so far: delivered, in the current window, or staged.
    std::uint64_t decoded() const noexcept {
        if (!block || out_base == nullptr) return delivered_before;
        return delivered_before + static_cast<std::uint64_t>(block->outCur - block->outBase) +
               static_cast<std::uint64_t>(block->stageWrite - block->stageRead);
    }

    // One call of the codec (decode, encode, finish or flush) into the
    // sink's next window, whose bytes the sink then takes: false when the
    // sink has no room; `status` is the call's; `more` false when the sink
    // wants no more.
    template <class Sink, class Call>
    bool step_into(Sink& sink, Call call, Status& status, bool& more) {
        const std::span<std::uint8_t> window = sink.window();
        if (window.empty()) return false;
        set_output(window);
        status = call();
        const std::span<std::uint8_t> bytes = output();
        more = bytes.empty() || sink.take(bytes);
        return true;
    }

    // A call that only gives out what the stream holds (finish, flush),
    // repeated into the sink's windows: its first status other than
    // OutputFull, or OutputFull when the sink had no room or wanted no more.
    template <class Sink, class Call>
    Status drain_into(Sink& sink, Call call) {
        Status status = Status::Ok;
        bool more = true;
        for (;;) {
            if (!step_into(sink, call, status, more)) return Status::OutputFull;
            if (status != Status::OutputFull) return status;
            if (!more) return Status::OutputFull;
        }
    }

    std::size_t input_left() const noexcept { return block ? block->inAvail : 0; }
    std::uint64_t input_used() const noexcept {
        return block ? consumed_before + (input_length - block->inAvail) : 0;
    }

    Status note(std::int32_t result) noexcept {
        last_full = result == LZW_OUTPUT_FULL;
        return static_cast<Status>(result);
    }

    // Back to a fresh stream: input accounting and windows forgotten.
    void forget_windows() noexcept {
        started = false;
        last_full = false;
        consumed_before = 0;
        input_length = 0;
        out_base = nullptr;
        out_length = 0;
        delivered_before = 0;
        output_cap = std::numeric_limits<std::uint64_t>::max();
    }
};

inline std::unique_ptr<VornLzwBlock> new_block() noexcept {
    // Zero-filled, so that ending it is safe even after a failed Init.
    return std::unique_ptr<VornLzwBlock>(new (std::nothrow) VornLzwBlock{});
}

}  // namespace detail

// Where Decoder::run puts what it decodes, and Encoder::run the code bytes.
// window() gives the next window to fill (only its first max_window bytes
// are used; an empty window means no room now); take(bytes) receives the
// bytes written at the start of that window and returns false when the
// sink wants no more.
template <class S>
concept OutputSink = requires(S& sink, std::span<std::uint8_t> bytes) {
    { sink.window() } -> std::convertible_to<std::span<std::uint8_t>>;
    { sink.take(bytes) } -> std::convertible_to<bool>;
};

// What one Decoder::run or Encoder::run call did.
struct RunResult {
    Status status = Status::NoMemory;  // see Decoder::run
    std::size_t input_used = 0;        // bytes of the call's input consumed
};

// A sink over one caller-owned buffer, filled from its start; run() stops
// with OutputFull once it is full.
class BufferSink {
public:
    explicit BufferSink(std::span<std::uint8_t> buffer) noexcept : buffer_(buffer) {}
    std::span<std::uint8_t> window() const noexcept { return buffer_.subspan(used_); }
    bool take(std::span<std::uint8_t> bytes) noexcept {
        used_ += bytes.size();
        return true;
    }
    // The bytes written so far.
    std::size_t size() const noexcept { return used_; }
    bool full() const noexcept { return used_ == buffer_.size(); }

private:
    std::span<std::uint8_t> buffer_;
    std::size_t used_ = 0;
};

// A sink that appends to a vector, growing it a window at a time; once the
// vector would hold more than `limit` bytes it asks for no more
// (over_limit()).  Call trim() at the end: the vector keeps spare room
// while decoding goes on.  Growing reports exhausted memory as the
// standard library does.
class VectorSink {
public:
    explicit VectorSink(std::vector<std::uint8_t>& out,
                        std::size_t limit = std::numeric_limits<std::size_t>::max()) noexcept
        : out_(out), used_(out.size()), limit_(limit) {}
    std::span<std::uint8_t> window() {
        if (out_.size() - used_ < max_window) out_.resize(used_ + max_window);
        return {out_.data() + used_, max_window};
    }
    bool take(std::span<std::uint8_t> bytes) noexcept {
        used_ += bytes.size();
        over_ = over_ || used_ > limit_;
        return !over_;
    }
    std::size_t size() const noexcept { return used_; }
    bool over_limit() const noexcept { return over_; }
    void trim() { out_.resize(used_); }

private:
    std::vector<std::uint8_t>& out_;
    std::size_t used_;
    std::size_t limit_;
    bool over_ = false;
};

namespace detail {

// The sink of the one-shot decode() and encode(): the output in blocks of
// max_window bytes, handed over at the end as one vector of exactly its
// size.  A vector grown a window at a time is copied at every growth, and
// once it is large the allocator maps it afresh on every call, whose page
// faults cost more than decoding; blocks below that size are reused.
// Past `limit` bytes it asks for no more (over_limit()).  A block that
// cannot be allocated is std::bad_alloc from window(), as with VectorSink.
class BlockSink {
public:
    explicit BlockSink(std::size_t limit = std::numeric_limits<std::size_t>::max()) noexcept : limit_(limit) {}
    std::span<std::uint8_t> window() {
        if (blocks_.empty() || filled_ == max_window) {
            std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[max_window]);  // uninitialised: the codec fills it
            blocks_.push_back(std::move(block));
            filled_ = 0;
        }
        return {blocks_.back().get() + filled_, max_window - filled_};
    }
    bool take(std::span<std::uint8_t> bytes) noexcept {
        filled_ += bytes.size();
        used_ += bytes.size();
        over_ = over_ || used_ > limit_;
        return !over_;
    }
    bool over_limit() const noexcept { return over_; }
    // The output as one vector (every block is full but the last, which
    // holds filled_ bytes), or NoMemory when it cannot be allocated.
    Result<std::vector<std::uint8_t>> gather() const noexcept {
        std::vector<std::uint8_t> out;
#if defined(__cpp_exceptions)
        try {
            out.reserve(used_);
        } catch (const std::bad_alloc&) {
            return Error::NoMemory;
        }
#else
        out.reserve(used_);
#endif
        for (std::size_t i = 0; i < blocks_.size(); ++i) {
            const std::uint8_t* b = blocks_[i].get();
            out.insert(out.end(), b, b + (i + 1 < blocks_.size() ? max_window : filled_));
        }
        return out;
    }

private:
    std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
    std::size_t filled_ = 0;  // bytes in the last block
    std::size_t used_ = 0;
    std::size_t limit_;
    bool over_ = false;
};

}  // namespace detail

// A sink with one fixed window whose bytes go to a function as they come:
// consume(std::span<std::uint8_t>) returns false when it needs no more.
// (The bytes are the window's own: the function may change them in place.)
template <class Consume>
class WindowSink {
public:
    WindowSink(std::span<std::uint8_t> window, Consume consume) : window_(window), consume_(std::move(consume)) {}
    std::span<std::uint8_t> window() const noexcept { return window_; }
    bool take(std::span<std::uint8_t> bytes) { return consume_(bytes); }

private:
    std::span<std::uint8_t> window_;
    Consume consume_;
};

// A streaming decoder.  One code stream at a time; restart() begins the next.
class Decoder {
public:
    static Result<Decoder> create(const Settings& settings, Policy policy = Policy::Strict) noexcept {
        if (!settings_problem(settings, Direction::Decode).empty()) return Error::UnsupportedSettings;
        Decoder decoder;
        decoder.stream_.settings = settings;
        decoder.policy_ = policy;
        decoder.stream_.block = detail::new_block();
        if (!decoder.stream_.block) return Error::NoMemory;
        if (decoder.init() != LZW_OK) return Error::NoMemory;
        return decoder;
    }

    Decoder(Decoder&& other) noexcept
        : stream_(std::exchange(other.stream_, {})),
          policy_(other.policy_),
          report_(std::exchange(other.report_, {})),
          head_(other.head_),
          head_length_(std::exchange(other.head_length_, 0)),
          restarted_(std::exchange(other.restarted_, false)),
          finishing_(std::exchange(other.finishing_, false)),
          frozen_run_(std::exchange(other.frozen_run_, 0)),
          last_frozen_bit_(std::exchange(other.last_frozen_bit_, 0)),
          frozen_run_output_(std::exchange(other.frozen_run_output_, 0)),
          frozen_limit_(other.frozen_limit_) {}
    Decoder& operator=(Decoder&& other) noexcept {
        if (this != &other) {
            end();
            stream_ = std::exchange(other.stream_, {});
            policy_ = other.policy_;
            report_ = std::exchange(other.report_, {});
            head_ = other.head_;
            head_length_ = std::exchange(other.head_length_, 0);
            restarted_ = std::exchange(other.restarted_, false);
            finishing_ = std::exchange(other.finishing_, false);
            frozen_run_ = std::exchange(other.frozen_run_, 0);
            last_frozen_bit_ = std::exchange(other.last_frozen_bit_, 0);
            frozen_run_output_ = std::exchange(other.frozen_run_output_, 0);
            frozen_limit_ = other.frozen_limit_;
        }
        return *this;
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    ~Decoder() { end(); }

    // Gives the decoder its next input window (at most max_window bytes of
    // it; returns how many).  The bytes must stay in place until decode()
    // has used them up (NeedInput); a later window continues the stream.
    // After End the window is only counted (report().trailing_bytes).
    std::size_t set_input(std::span<const std::uint8_t> window) noexcept {
        if (!stream_.block) return 0;
        if (report_.ended) {
            const std::size_t n = std::min(window.size(), max_window);
            report_.trailing_bytes += n;
            return n;
        }
        if (policy_ == Policy::Tolerant && head_length_ < head_.size() && !restarted_) keep_head(window);
        return stream_.set_input(window, false);
    }
    // Input bytes of the current window not yet consumed.
    std::size_t input_left() const noexcept { return stream_.input_left(); }
    // Input bytes consumed since the stream began, over all windows.
    std::uint64_t input_used() const noexcept { return stream_.input_used(); }
    // Bits of the stream read so far: input_used() less the unread bits of
    // the byte in hand.  After BadData the offending code ends here.
    std::uint64_t bits_read() const noexcept {
        if (!stream_.block) return 0;
        const std::uint64_t bits = input_used() * 8;
        const auto unread = static_cast<std::uint64_t>(8 - std::clamp(stream_.block->bitCount, 0, 8));
        return bits >= unread ? bits - unread : 0;
    }

    // Sets the output window (at most max_window bytes of it; returns how
    // many).  Whatever the old window held counts as taken.
    std::size_t set_output(std::span<std::uint8_t> window) noexcept { return stream_.set_output(window); }
    // The output the window holds: after OutputFull all of it (except when
    // the decoder delivers the bytes decoded before a bad code: then just
    // those), otherwise the bytes written since the window was set or last
    // came back full.
    std::span<std::uint8_t> output() const noexcept { return stream_.output(); }

    // Decodes until the input window is used up (NeedInput), the output
    // window is full (OutputFull: take output(), then call again), the
    // stream ends (End) or is invalid (BadData).  Once the stream has
    // ended, further calls return End; once it was refused for a bad code,
    // BadData.  (Strict: after BadData for a full table, report().bad_data
    // false, a further call decodes on with the table frozen, as the C
    // interface does.)
    Status decode() noexcept {
        if (!stream_.block) return Status::NoMemory;
        if (report_.ended) return Status::End;
        if (report_.bad_data) return Status::BadData;
        if (report_.stop == Stop::TableFull) report_.stop = Stop::None;  // Strict: decoding on, table frozen
        std::int32_t result = VornLzwDecode(stream_.block.get());
        if (result == LZW_BAD_DATA) [[unlikely]]
            result = bad_data();
        if (result == LZW_END) note_end();
        return stream_.note(result);
    }
    // For a stream that stops without its end code: delivers the output
    // still held back.  Call until it returns Ok, taking the whole window
    // after each OutputFull.  (finish() does the same and says how the
    // stream ended.)
    Status flush() noexcept {
        if (!stream_.block) return Status::NoMemory;
        return stream_.note(VornLzwDecodeFlush(stream_.block.get()));
    }
    // The input is over: call once decode() has returned NeedInput and no
    // more input will come (or at any time after End or BadData).  Delivers
    // the output still held back: OutputFull (take the whole window, call
    // again) until the last of it, then Truncated when the stream had no end
    // code (report().truncated), End when it had, BadData when it was refused.
    Status finish() noexcept {
        if (!stream_.block) return Status::NoMemory;
        if (report_.ended) return stream_.note(LZW_END);
        const std::int32_t result = VornLzwDecodeFlush(stream_.block.get());
        if (result == LZW_OUTPUT_FULL) return stream_.note(result);
        stream_.note(LZW_OK);
        if (report_.bad_data || report_.stop == Stop::TableFull) return Status::BadData;
        report_.truncated = true;
        if (report_.stop == Stop::None) report_.stop = Stop::CutShort;
        return Status::Truncated;
    }

    // The window loop: decodes `input` (any length; it is fed in windows of
    // at most max_window bytes) into the sink's windows, handing the bytes
    // over as each call of the codec leaves them.  The input continues the
    // stream of the earlier calls; `input_ends` says no more will come, and
    // the stream is then finished too.  Returns, with the input bytes it
    // consumed:
    //   NeedInput   the input is used up and the stream goes on (input_ends
    //               false): run again with the next piece;
    //   End         the end code came; every byte is delivered and the rest
    //               of the input is counted (report().trailing_bytes);
    //   Truncated   input_ends, and no end code came: every byte decoded is
    //               delivered (report().stop is CutShort);
    //   BadData     the stream was refused (report().stop says why and
    //               stop_bit where); the bytes before the refused code are
    //               delivered;
    //   OutputFull  the sink had no room or wanted no more, maybe with more
    //               to come: run again with the rest of the input
    //               (input.subspan(input_used)) to go on;
    //   NoMemory    the decoder has no control block (moved from, or a
    //               failed restart()).
    // The tolerant policy applies as in decode().  After End, BadData or
    // Truncated, further runs return the same and decode nothing.
    template <OutputSink Sink>
    RunResult run(std::span<const std::uint8_t> input, Sink& sink, bool input_ends = true) {
        if (!stream_.block) return {Status::NoMemory, 0};
        std::size_t fed = 0;  // bytes of `input` given to the codec
        const auto used = [&] { return fed >= input_left() ? fed - input_left() : 0; };
        Status s = Status::Ok;
        bool more = true;
        const auto step = [&](auto call) { return stream_.step_into(sink, call, s, more); };
        // After the end code the rest of the input is counted, not decoded.
        const auto ended = [&] {
            while (fed < input.size()) fed += set_input(input.subspan(fed));
            return RunResult{Status::End, input.size()};
        };
        if (report_.ended) return ended();
        if (!finishing_) {
            if (!input.empty() || !stream_.started) fed = set_input(input);
            for (;;) {
                if (!step([this] { return decode(); })) return {Status::OutputFull, used()};
                if (s == Status::End) return ended();
                if (s == Status::BadData) break;  // the bytes held back still go out
                if (s != Status::OutputFull && s != Status::NeedInput) return {s, used()};
                if (!more) return {Status::OutputFull, used()};
                if (s == Status::OutputFull) continue;
                if (fed < input.size()) {
                    fed += set_input(input.subspan(fed));
                    continue;
                }
                if (!input_ends) return {Status::NeedInput, input.size()};
                break;
            }
            finishing_ = true;
        }
        const Status finished = stream_.drain_into(sink, [this] { return finish(); });
        return {finished, used()};
    }
    // flush() through the window loop: delivers into the sink what the
    // stream holds back so far, without ending it.  Ok once all of it is
    // taken; OutputFull when the sink had no room or wanted no more (call
    // again to go on); NoMemory without a control block.
    template <OutputSink Sink>
    Status flush(Sink& sink) {
        if (!stream_.block) return Status::NoMemory;
        return stream_.drain_into(sink, [this] { return flush(); });
    }
    // Begins a new stream with the same settings and policy on the same work
    // area (VornLzwDecodeInitNoMalloc: no memory is given back or taken, so
    // a reader can restart one decoder per strip cheaply); both windows and
    // the report are forgotten.  Ok, or NoMemory for a decoder without a
    // block.
    Status restart() noexcept {
        if (!stream_.block) return Status::NoMemory;
        VornLzwBlock* const b = stream_.block.get();
        VornLzwDecodeInitNoMalloc(b);  // keeps the mode, the sample size and the row width
        // The new stream starts a new row, and packed GIF samples a new byte.
        b->rowPos = 0;
        if (stream_.settings.dialect == Dialect::Gif) b->samplesPerPixel = 0;
        stream_.forget_windows();
        report_ = {};
        head_length_ = 0;
        restarted_ = false;
        finishing_ = false;
        frozen_run_ = 0;
        last_frozen_bit_ = 0;
        frozen_run_output_ = 0;
        return Status::Ok;
    }

    // Tolerant: decodes at most `codes` codes (1 or more) in a row past a
    // full table; the next such code is refused (BadData, Stop::TableFull)
    // and only the bytes decoded before it are delivered.  (libtiff reads
    // old-style TIFF data so, with 1023.)  No limit by default.
    void limit_frozen_run(std::uint64_t codes) noexcept { frozen_limit_ = std::max<std::uint64_t>(codes, 1); }

    const Settings& settings() const noexcept { return stream_.settings; }
    Policy policy() const noexcept { return policy_; }
    // What the stream held so far: its end, its departures from the format
    // that the policy accepted, and the bytes after its end code.
    const DecodeReport& report() const noexcept { return report_; }
    // The control block, for inspection (nullptr in a moved-from decoder).
    const VornLzwBlock* block() const noexcept { return stream_.block.get(); }

private:
    Decoder() = default;

    // The table size that the tolerant policy relies on, with the decoder
    // states of vornlzw.h (LZW_DEC_STATE_*); both are part of the block's
    // documented interface.
    static constexpr std::int32_t table_size = 4096;
    static constexpr std::uint64_t table_code_bits = 12;  // the width of every code once the table is full

    // LZW_BAD_DATA from a decoding call: continues where the policy accepts
    // the stream, else notes the refusal.  Returns the result to report.
    std::int32_t bad_data() noexcept {
        VornLzwBlock* const b = stream_.block.get();
        std::int32_t result = LZW_BAD_DATA;
        while (result == LZW_BAD_DATA) {
            if (policy_ == Policy::Strict) {
                // A full table may be decoded on by calling again; any other
                // bad code ends the stream.
                if (!(b->state == LZW_DEC_STATE_READ && b->nextCode == table_size)) report_.bad_data = true;
                note_refusal();
                return result;
            }
            if (b->state == LZW_DEC_STATE_READ && b->nextCode == table_size) {
                // A code after the table filled up, not a clear code: the
                // block has staged its string and leaves the table as it
                // is; each further call takes one more such code.
                // Frozen codes come one per call, 12 bits apart; a longer
                // step means a clear code and a new table came between.
                const std::uint64_t bit = bits_read();
                frozen_run_ = frozen_run_ != 0 && bit - last_frozen_bit_ == table_code_bits ? frozen_run_ + 1 : 1;
                last_frozen_bit_ = bit;
                if (frozen_run_ > frozen_limit_) {
                    // Its string is staged: what was decoded before it is
                    // all the stream delivers.
                    stream_.output_cap = frozen_run_output_;
                    break;
                }
                frozen_run_output_ = stream_.decoded();
                ++report_.frozen_codes;
                report_.longest_frozen_run = std::max(report_.longest_frozen_run, frozen_run_);
            } else if (b->state == LZW_DEC_STATE_START && !restarted_) {
                // The first code was not the clear code.
                if (!restart_as_after_clear()) break;
            } else {
                break;
            }
            result = VornLzwDecode(b);
        }
        if (result == LZW_BAD_DATA) {
            report_.bad_data = true;
            note_refusal();
        }
        return result;
    }

    // Why the code just read was refused, and where it begins.
    void note_refusal() noexcept {
        const VornLzwBlock& b = *stream_.block;
        if (b.state == LZW_DEC_STATE_START)  // still waiting for the first clear code
            report_.stop = Stop::NoLeadingClear;
        else if (b.state == LZW_DEC_STATE_READ && b.nextCode == table_size)
            report_.stop = Stop::TableFull;
        else
            report_.stop = Stop::BadCode;
        const std::uint64_t end_bit = bits_read();
        const auto width = static_cast<std::uint64_t>(b.codeWidth > 0 ? b.codeWidth : 0);
        report_.stop_bit = end_bit >= width ? end_bit - width : 0;
    }

    // The end code was reached: what is left of the window follows it.
    void note_end() noexcept {
        report_.ended = true;
        report_.stop = Stop::EndCode;
        report_.trailing_bytes += stream_.block->inAvail;
    }

    // Keeps the first bytes of the stream, which the first code may span
    // across windows that are gone once the code is complete.
    void keep_head(std::span<const std::uint8_t> window) noexcept {
        const std::size_t n = std::min(window.size(), head_.size() - head_length_);
        std::copy_n(window.data(), n, head_.data() + head_length_);
        head_length_ += n;
    }

    // Restarts the stream from its first byte with the block as a clear
    // code leaves it when the read of the next code was interrupted before
    // its first bit: the first code is then read again as the code after a
    // clear code.  The block reads the stream's first bytes once more, from
    // the current window, or from the kept head when the first code began
    // in earlier windows (those bytes are all part of the first code, whose
    // width is at most 12 bits).  No input is copied beyond that head.
    bool restart_as_after_clear() noexcept {
        VornLzwBlock* const b = stream_.block.get();
        const std::uint64_t earlier = stream_.consumed_before;  // bytes of earlier windows
        if (earlier > head_length_) return false;
        const std::uint8_t* const window = b->inBase;
        const auto length = static_cast<std::int32_t>(stream_.input_length);
        restarted_ = true;
        report_.missing_clear = true;
        VornLzwDecodeInitNoMalloc(b);  // keeps the settings; output still unwritten
        auto read_fresh_after_clear = [b] {
            b->state = LZW_DEC_STATE_RESUME_CLEAR;
            b->partialCode = 0;
            b->pendingBits = 0;
            b->bitCount = 8;
        };
        if (earlier == 0) {
            VornLzwDecodeInitInputData(b, length, window);  // also resets the table
            read_fresh_after_clear();
            return true;
        }
        VornLzwDecodeInitInputData(b, static_cast<std::int32_t>(earlier), head_.data());
        read_fresh_after_clear();
        // The head ends inside the first code: the block takes all of it and
        // asks for more, still in the after-clear read.  Then on in the
        // current window from its start (the block never keeps the head).
        const std::int32_t result = VornLzwDecode(b);
        b->inBase = window;
        b->inCur = window;
        b->inEnd = window + length;
        b->inAvail = static_cast<std::uint16_t>(length);
        return result == LZW_NEED_INPUT && b->state == LZW_DEC_STATE_RESUME_CLEAR;
    }

    std::int32_t init() noexcept {
        VornLzwBlock* b = stream_.block.get();
        const Settings& s = stream_.settings;
        if (VornLzwDecodeInit(b, static_cast<std::int32_t>(s.dialect)) != LZW_OK) return LZW_NO_MEMORY;
        if (s.dialect != Dialect::Tiff) VornLzwDecodeSetBitsPerSample(b, detail::bits_setting(s));
        if (s.dialect == Dialect::TiffPredictor) VornLzwDecodeSetSamplesPerPixel(b, s.samples_per_pixel);
        if (s.dialect != Dialect::Tiff) b->rowWidth = s.row_width;
        return LZW_OK;
    }

    void end() noexcept {
        if (stream_.block) VornLzwDecodeDone(stream_.block.get());
        stream_.block.reset();
    }

    detail::Stream stream_;
    Policy policy_ = Policy::Strict;
    DecodeReport report_;
    std::array<std::uint8_t, 4> head_{};  // Tolerant: the stream's first bytes
    std::size_t head_length_ = 0;
    bool restarted_ = false;              // Tolerant: read again as after a clear code
    bool finishing_ = false;              // run(): the input is over, the held-back output goes out
    std::uint64_t frozen_run_ = 0;        // Tolerant: frozen codes in the current run
    std::uint64_t last_frozen_bit_ = 0;   // bits_read() after the last of them
    std::uint64_t frozen_run_output_ = 0; // decoded() after the last of them
    std::uint64_t frozen_limit_ = std::numeric_limits<std::uint64_t>::max();
};

// A streaming encoder.  Give it input windows, call encode() until each is
// used up, then finish() until it returns Ok; restart() begins the next stream.
class Encoder {
public:
    static Result<Encoder> create(const Settings& settings) noexcept {
        if (!settings_problem(settings, Direction::Encode).empty()) return Error::UnsupportedSettings;
        Encoder encoder;
        encoder.stream_.settings = settings;
        encoder.stream_.block = detail::new_block();
        if (!encoder.stream_.block) return Error::NoMemory;
        if (encoder.init() != LZW_OK) return Error::NoMemory;
        return encoder;
    }

    Encoder(Encoder&& other) noexcept
        : stream_(std::exchange(other.stream_, {})),
          ending_(std::exchange(other.ending_, false)),
          suspended_(std::exchange(other.suspended_, false)),
          finished_(std::exchange(other.finished_, false)),
          encoded_(std::exchange(other.encoded_, false)) {}
    Encoder& operator=(Encoder&& other) noexcept {
        if (this != &other) {
            end();
            stream_ = std::exchange(other.stream_, {});
            ending_ = std::exchange(other.ending_, false);
            suspended_ = std::exchange(other.suspended_, false);
            finished_ = std::exchange(other.finished_, false);
            encoded_ = std::exchange(other.encoded_, false);
        }
        return *this;
    }
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;
    ~Encoder() { end(); }

    // As for Decoder.  The input bytes must stay in place until encode()
    // has used them up.
    std::size_t set_input(std::span<const std::uint8_t> window) noexcept { return stream_.set_input(window, true); }
    std::size_t input_left() const noexcept { return stream_.input_left(); }
    std::uint64_t input_used() const noexcept { return stream_.input_used(); }
    std::size_t set_output(std::span<std::uint8_t> window) noexcept { return stream_.set_output(window); }
    std::span<std::uint8_t> output() const noexcept { return stream_.output(); }

    // Encodes until the input window is used up (NeedInput) or the output
    // window is full (OutputFull: take output(), then call again).  GIF with
    // 3, 5, 6 or 7 bits per sample: BadData at an input byte that is not
    // below 2^bits, before that byte (input_left() counts it); every byte
    // before it is encoded, and finish() ends the stream there.  Once
    // finish() has begun it does nothing and returns Ok; NoMemory means the
    // encoder has no control block (moved from, or a failed restart()).
    Status encode() noexcept {
        if (!stream_.block) return Status::NoMemory;
        if (ending_ || finished_) return stream_.note(LZW_OK);
        encoded_ = true;
        const Status s = stream_.note(VornLzwEncode(stream_.block.get()));
        suspended_ = s == Status::OutputFull;
        refused_ = s == Status::BadData;
        return s;
    }
    // Ends the stream: encodes any input left, then writes the last code,
    // the end code and the last byte.  Call until it returns Ok, taking the
    // whole window after each OutputFull; after Ok, output() holds the
    // stream's last bytes and the encoder takes no more input until restart().
    Status finish() noexcept {
        if (!stream_.block || finished_) return Status::NoMemory;
        if (!ending_ && !encoded_) {
            // Not a byte of input came: one encode() over an empty window
            // still writes the clear code, so that the stream is clear code
            // and end code, which every decoder accepts (ending right after
            // Init would give the end code alone, which decoders refuse).
            if (!stream_.started) stream_.set_input({}, true);
            const Status s = encode();
            if (s != Status::NeedInput) return s;
        }
        if (!ending_ && !refused_ && (suspended_ || input_left() > 0)) {
            const Status s = encode();
            if (s != Status::NeedInput) return s;
        }
        ending_ = true;
        const Status s = stream_.note(VornLzwEncodeDone(stream_.block.get()));
        if (s == Status::Ok) finished_ = true;
        return s;
    }
    // True once finish() has returned Ok.
    bool finished() const noexcept { return finished_; }

    // The window loop, as Decoder::run: encodes `input` (any length; it is
    // fed in windows of at most max_window bytes) into the sink's windows,
    // handing the code bytes over as each call of the codec leaves them.  The
    // input continues the stream of the earlier calls; `input_ends` says no
    // more will come, and the stream is then finished (finish()).  Returns,
    // with the input bytes it consumed:
    //   NeedInput   the input is encoded and the stream goes on (input_ends
    //               false): run again with the next piece;
    //   Ok          input_ends: the stream is finished, its last byte
    //               delivered; further runs take nothing and return Ok;
    //   BadData     GIF with 3, 5, 6 or 7 bits: input[input_used] is not
    //               below 2^bits; the bytes before it are encoded and the
    //               stream is not finished: run({}, sink) ends it in front of
    //               that byte, or go on with other input;
    //   OutputFull  the sink had no room or wanted no more, maybe with more
    //               to come: run again with the rest of the input
    //               (input.subspan(input_used)) to go on;
    //   NoMemory    the encoder has no control block (moved from, or a
    //               failed restart()), or the sink ran out of memory: its
    //               window() or take() threw std::bad_alloc, which run
    //               reports instead of passing on (when window() threw,
    //               nothing is lost: run again with the rest of the input).
    // Once finishing has begun (an OutputFull while input_ends), the input
    // of later runs is not taken: run again with an empty span.
    template <OutputSink Sink>
    RunResult run(std::span<const std::uint8_t> input, Sink& sink, bool input_ends = true) {
        if (!stream_.block) return {Status::NoMemory, 0};
        std::size_t fed = 0;  // bytes of `input` given to the codec
        const auto used = [&] { return fed >= input_left() ? fed - input_left() : 0; };
#if defined(__cpp_exceptions)
        try {
            return run_windows(input, sink, input_ends, fed, used);
        } catch (const std::bad_alloc&) {
            return {Status::NoMemory, used()};
        }
#else
        return run_windows(input, sink, input_ends, fed, used);
#endif
    }
    // Begins a new stream with the same settings, dropping whatever the old
    // one held; both windows are forgotten.  Ok, or NoMemory: the encoder
    // then holds no block, and every call returns NoMemory or does nothing.
    Status restart() noexcept {
        if (!stream_.block) return Status::NoMemory;
        release();
        stream_.forget_windows();
        ending_ = false;
        suspended_ = false;
        refused_ = false;
        finished_ = false;
        encoded_ = false;
        if (init() == LZW_OK) return Status::Ok;
        stream_.block.reset();  // no work area: nothing may run on the block
        return Status::NoMemory;
    }

    const Settings& settings() const noexcept { return stream_.settings; }
    const VornLzwBlock* block() const noexcept { return stream_.block.get(); }

private:
    Encoder() = default;

    // run() without its handling of exhausted memory.
    template <class Sink, class Used>
    RunResult run_windows(std::span<const std::uint8_t> input, Sink& sink, bool input_ends, std::size_t& fed,
                          const Used& used) {
        if (finished_) return {Status::Ok, 0};
        Status s = Status::Ok;
        bool more = true;
        const auto step = [&](auto call) { return stream_.step_into(sink, call, s, more); };
        if (!ending_) {
            // Always a new window, an empty one too: after OutputFull the
            // caller gives the rest of its input again, and after BadData
            // the refused byte is not offered again unless the caller does.
            fed = set_input(input);
            for (;;) {
                if (!step([this] { return encode(); })) return {Status::OutputFull, used()};
                if (s == Status::BadData) return {s, used()};
                if (s != Status::OutputFull && s != Status::NeedInput) return {s, used()};
                if (!more) return {Status::OutputFull, used()};
                if (s == Status::OutputFull) continue;
                if (fed < input.size()) {
                    fed += set_input(input.subspan(fed));
                    continue;
                }
                if (!input_ends) return {Status::NeedInput, input.size()};
                break;
            }
        }
        const Status finished = stream_.drain_into(sink, [this] { return finish(); });
        return {finished, used()};
    }

    std::int32_t init() noexcept {
        VornLzwBlock* b = stream_.block.get();
        const Settings& s = stream_.settings;
        if (VornLzwEncodeInit(b, static_cast<std::int32_t>(s.dialect)) != LZW_OK) return LZW_NO_MEMORY;
        if (s.dialect == Dialect::Gif) {
            VornLzwEncodeSetBitsPerSample(b, detail::bits_setting(s));
            b->rowWidth = s.row_width;
        }
        return LZW_OK;
    }

    // Abandons a stream that finish() did not end.  EncodeDone would write
    // the stream's end, and cannot run at all while a code is cut by a full
    // window, so the work area is given back the way DecodeDone does it:
    // both kinds of block keep the whole area at prefixTable, and DecodeDone
    // frees it there and clears the table addresses without running any
    // state machine.
    void release() noexcept {
        VornLzwBlock* b = stream_.block.get();
        if (b == nullptr || finished_) return;
        VornLzwDecodeDone(b);
        finished_ = true;
    }

    void end() noexcept {
        release();
        stream_.block.reset();
    }

    detail::Stream stream_;
    bool ending_ = false;    // finish() has called EncodeDone
    bool suspended_ = false; // the last encode() stopped at a full window, maybe inside a code
    bool refused_ = false;   // the last encode() stopped in front of a sample outside the alphabet
    bool finished_ = false;  // EncodeDone returned Ok: the work area is gone
    bool encoded_ = false;   // encode() has run since the stream began
};

// Limits of the one-shot decode.
struct DecodeOptions {
    // A stream without its end code is not an error (Tolerant implies it).
    bool allow_truncated = false;
    std::size_t max_output = std::numeric_limits<std::size_t>::max();
    Policy policy = Policy::Strict;
};

// Decodes a whole code stream.  Bytes after the end code are ignored.  LZW
// can expand a few bytes into very many: set max_output for untrusted data.
// `report` receives what the decoder met, also when decoding fails.
inline Result<std::vector<std::uint8_t>> decode(const Settings& settings, std::span<const std::uint8_t> stream,
                                                const DecodeOptions& options, DecodeReport& report) {
    report = {};
    auto decoder = Decoder::create(settings, options.policy);
    if (!decoder) return decoder.error();
    struct Reporter {  // copies the decoder's report out on every return
        const Decoder& d;
        DecodeReport& r;
        ~Reporter() { r = d.report(); }
    } reporter{*decoder, report};
    detail::BlockSink sink(options.max_output);
    const Status s = decoder->run(stream, sink).status;
    if (sink.over_limit()) return Error::OutputLimit;
    if (s == Status::BadData) return Error::BadData;
    if (s == Status::Truncated && !options.allow_truncated && options.policy != Policy::Tolerant)
        return Error::Truncated;
    if (s != Status::End && s != Status::Truncated) return Error::UnsupportedSettings;
    return sink.gather();
}

inline Result<std::vector<std::uint8_t>> decode(const Settings& settings, std::span<const std::uint8_t> stream,
                                                const DecodeOptions& options = {}) {
    DecodeReport report;
    return decode(settings, stream, options, report);
}

// Encodes a whole buffer into one code stream.  Exhausted memory while the
// output grows is Error::NoMemory (Encoder::run reports it).
inline Result<std::vector<std::uint8_t>> encode(const Settings& settings, std::span<const std::uint8_t> data) {
    auto encoder = Encoder::create(settings);
    if (!encoder) return encoder.error();
    detail::BlockSink sink;
    const Status s = encoder->run(data, sink).status;
    if (s == Status::BadData) return Error::SampleOutOfRange;
    if (s != Status::Ok) return Error::NoMemory;
    return sink.gather();
}

// TIFF Predictor 2 (horizontal differencing) for data that is to be encoded
// as Tiff and decoded as TiffPredictor: every sample becomes its difference
// from the same sample of the pixel to its left, the first pixel of a row
// staying as it is.  For 1-, 2- and 4-bit pixels the differences are taken
// modulo the pixel's range, and the padding pixels at the end of a row are
// differenced like the others.  Works in place and keeps its position in the
// row from one call to the next, so rows may span calls.
class HorizontalDifferencer {
public:
    // Precondition: settings_problem(settings, Direction::Decode) is empty
    // for the settings with the TiffPredictor dialect.
    explicit HorizontalDifferencer(const Settings& settings) noexcept
        : bits_(settings.bits_per_sample), samples_(settings.samples_per_pixel) {
        if (bits_ == 8) {
            row_bytes_ = static_cast<std::size_t>(samples_) * settings.row_width;
        } else {
            const std::size_t per_byte = bits_ > 0 && bits_ < 8 ? static_cast<std::size_t>(8 / bits_) : 1;
            row_bytes_ = (settings.row_width + per_byte - 1) / per_byte;
        }
        if (row_bytes_ == 0) row_bytes_ = 1;
    }

    void apply(std::span<std::uint8_t> bytes) noexcept {
        for (std::uint8_t& byte : bytes) {
            if (row_pos_ == 0) previous_ = {};
            if (bits_ == 8) {
                std::uint8_t& lane = previous_[row_pos_ % static_cast<std::size_t>(samples_)];
                const std::uint8_t value = byte;
                byte = static_cast<std::uint8_t>(value - lane);
                lane = value;
            } else {
                byte = difference_packed(byte);
            }
            if (++row_pos_ == row_bytes_) row_pos_ = 0;
        }
    }

private:
    std::uint8_t difference_packed(std::uint8_t value) noexcept {
        const unsigned mask = (1u << bits_) - 1u;
        unsigned result = 0;
        unsigned left = previous_[0];
        for (int shift = 8 - bits_; shift >= 0; shift -= bits_) {
            const unsigned pixel = (static_cast<unsigned>(value) >> shift) & mask;
            result |= ((pixel - left) & mask) << shift;
            left = pixel;
        }
        previous_[0] = static_cast<std::uint8_t>(left);
        return static_cast<std::uint8_t>(result);
    }

    int bits_;
    int samples_;
    std::size_t row_bytes_ = 1;
    std::size_t row_pos_ = 0;
    std::array<std::uint8_t, 4> previous_{};
};

}  // namespace vornlzw

#endif  // VORNLZW_HPP
