// shim.cpp - what JavaScript calls in vornlzw.wasm: the C++ layer
// (vornlzw.hpp) with a flat interface of numbers and pointers.
//
// Compiled into the WebAssembly module only.  JavaScript hands over a whole
// buffer at a time; the window loops (Decoder::run, Encoder::run) take it in
// windows and write into the caller's buffer until that is full (then
// JavaScript grows it and calls again), and the shim passes on the Status
// and the DecodeReport, with the reason a stream stopped in the C++ layer's
// words.  The tolerant policy, the settings rules and Predictor 2's
// differencing are the C++ layer's; the shim adds none of its own.  Pointers
// and lengths cross as unsigned 32-bit numbers.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string_view>

#include "vornlzw.hpp"
#include "vornlzw_containers/gif_reader.h"

#define VZ_EXPORT(name) extern "C" __attribute__((export_name(#name))) __attribute__((visibility("default")))

// The module has no C++ runtime library: the C++ layer's allocations go to
// malloc.  (new without nothrow cannot report a failure here: it stops the
// module, as an exception nobody catches would.)
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void* operator new(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (p == nullptr) __builtin_trap();
    return p;
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

// One decoder or encoder and the buffers JavaScript gave it.
struct VzCodec {
    std::optional<vornlzw::Decoder> decoder;
    std::optional<vornlzw::Encoder> encoder;
    // Encoding with the predictor dialect: the pixels are differenced, then
    // encoded as plain TIFF LZW.
    std::optional<vornlzw::HorizontalDifferencer> differencer;
    std::uint8_t* chunk = nullptr;  // the caller's current input buffer
    std::uint32_t chunk_length = 0;
    std::uint32_t chunk_pos = 0;    // bytes of it handed to the codec so far
    std::uint8_t* out = nullptr;    // the caller's output buffer
    std::uint32_t out_cap = 0;
    std::uint32_t out_len = 0;      // bytes written to it
    bool refused = false;           // encoding stopped in front of a byte that is not a sample
};

// The module imports nothing.  The C++ library's fatal-error paths (reached
// from std::to_string's object file) would print to the C library's stderr,
// which needs the system interface's file calls; here they write nothing
// and fail (ENOSYS), and the module stops at the abort that follows.
extern "C" {
std::int32_t __imported_wasi_snapshot_preview1_fd_write(std::int32_t, std::int32_t, std::int32_t, std::int32_t) {
    return 52;
}
std::int32_t __imported_wasi_snapshot_preview1_fd_seek(std::int32_t, std::int64_t, std::int32_t, std::int32_t) {
    return 52;
}
std::int32_t __imported_wasi_snapshot_preview1_fd_close(std::int32_t) { return 52; }
}

namespace {

using vornlzw::Status;

// Results beyond vornlzw::Status (whose values the shim passes on).
constexpr std::int32_t unsupported_result = -2;  // settings the shim was not asked about first


vornlzw::Settings settings_of(std::int32_t mode, std::int32_t bits, std::int32_t samples, std::int32_t row_width,
                              std::int32_t one_per_byte) {
    vornlzw::Settings s;
    s.dialect = static_cast<vornlzw::Dialect>(mode);
    s.bits_per_sample = bits;
    s.samples_per_pixel = samples;
    s.row_width = static_cast<std::uint16_t>(row_width);
    s.one_per_byte = one_per_byte != 0;
    return s;
}

// The message for the settings, or an empty view when they are supported.
// The predictor dialect is encoded as TIFF after the differencer, which
// takes the layouts that the predictor's decoder takes.
std::string_view problem_of(std::int32_t encoder, std::int32_t mode, std::int32_t bits, std::int32_t samples,
                            std::int32_t row_width, std::int32_t one_per_byte) {
    if (mode < LZW_MODE_GIF || mode > LZW_MODE_TIFF_DIFF) return "the dialect must be GIF, TIFF or TIFF with predictor";
    if (row_width < 0 || row_width > 65535) return "the row width must be from 0 to 65535 pixels";
    const vornlzw::Settings s = settings_of(mode, bits, samples, row_width, one_per_byte);
    const bool predictor = s.dialect == vornlzw::Dialect::TiffPredictor;
    return vornlzw::settings_problem(
        s, encoder != 0 && !predictor ? vornlzw::Direction::Encode : vornlzw::Direction::Decode);
}

// The sink of Decoder::run and Encoder::run: the caller's output buffer from
// the bytes already in it.
struct CallerBuffer {
    VzCodec* c;
    std::span<std::uint8_t> window() const noexcept { return {c->out + c->out_len, c->out + c->out_cap}; }
    bool take(std::span<std::uint8_t> bytes) noexcept {
        c->out_len += static_cast<std::uint32_t>(bytes.size());
        return true;
    }
};

// Decodes the rest of the input buffer; `input_ends` finishes the stream.
std::int32_t decode_rest(VzCodec* c, bool input_ends) {
    if (!c->decoder) return unsupported_result;
    CallerBuffer sink{c};
    const vornlzw::RunResult r =
        c->decoder->run({c->chunk + c->chunk_pos, c->chunk + c->chunk_length}, sink, input_ends);
    c->chunk_pos += static_cast<std::uint32_t>(r.input_used);
    return static_cast<std::int32_t>(r.status);
}

// Encodes the rest of the input buffer; `input_ends` finishes the stream,
// in front of the refused byte after BadData.
std::int32_t encode_rest(VzCodec* c, bool input_ends) {
    if (!c->encoder) return unsupported_result;
    CallerBuffer sink{c};
    if (input_ends && c->refused) c->chunk_pos = c->chunk_length;
    const vornlzw::RunResult r =
        c->encoder->run({c->chunk + c->chunk_pos, c->chunk + c->chunk_length}, sink, input_ends);
    c->chunk_pos += static_cast<std::uint32_t>(r.input_used);
    c->refused = r.status == Status::BadData;
    return static_cast<std::int32_t>(r.status);
}

// A sentence of the C++ layer as a NUL-terminated string for JavaScript,
// valid until the next call that returns one.
const char* c_text(std::string_view text) {
    static char buffer[256];
    const std::size_t n = std::min(text.size(), sizeof buffer - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
    return buffer;
}

}  // namespace

VZ_EXPORT(vz_malloc) void* vz_malloc(std::uint32_t n) { return std::malloc(n ? n : 1); }
VZ_EXPORT(vz_free) void vz_free(void* p) { std::free(p); }
VZ_EXPORT(vz_realloc) void* vz_realloc(void* p, std::uint32_t n) { return std::realloc(p, n ? n : 1); }

// 0 when a decoder (encoder = 0) or encoder (1) takes the settings: mode 1 to
// 3, the bits per sample, samples per pixel, row width and, for GIF, one
// sample per byte.  Otherwise the address of a sentence (NUL-terminated)
// that says what is supported.
VZ_EXPORT(vz_settings_problem)
const char* vz_settings_problem(std::int32_t encoder, std::int32_t mode, std::int32_t bits, std::int32_t samples,
                                std::int32_t row_width, std::int32_t one_per_byte) {
    const std::string_view problem = problem_of(encoder, mode, bits, samples, row_width, one_per_byte);
    return problem.empty() ? nullptr : c_text(problem);
}

// A new decoder or encoder for settings that vz_settings_problem accepts;
// the decoder is tolerant (the C++ layer's Policy::Tolerant) when asked.
// 0 when out of memory or for settings it refuses.
VZ_EXPORT(vz_new)
VzCodec* vz_new(std::int32_t encoder, std::int32_t mode, std::int32_t bits, std::int32_t samples, std::int32_t row_width,
              std::int32_t one_per_byte, std::int32_t tolerant) {
    if (!problem_of(encoder, mode, bits, samples, row_width, one_per_byte).empty()) return nullptr;
    vornlzw::Settings s = settings_of(mode, bits, samples, row_width, one_per_byte);
    VzCodec* c = new (std::nothrow) VzCodec;
    if (c == nullptr) return nullptr;
    if (encoder != 0) {
        if (s.dialect == vornlzw::Dialect::TiffPredictor) {
            c->differencer.emplace(s);
            s = vornlzw::Settings::tiff();
        }
        auto made = vornlzw::Encoder::create(s);
        if (made) c->encoder.emplace(std::move(*made));
    } else {
        auto made = vornlzw::Decoder::create(s, tolerant != 0 ? vornlzw::Policy::Tolerant : vornlzw::Policy::Strict);
        if (made) c->decoder.emplace(std::move(*made));
    }
    if (!c->decoder && !c->encoder) {
        delete c;
        return nullptr;
    }
    return c;
}

// Ends the codec (also in the middle of a stream) and frees it.
VZ_EXPORT(vz_delete) void vz_delete(VzCodec* c) { delete c; }

// The next input buffer; the codec keeps pointers into it until a run has
// used it up.  An encoder with the predictor dialect differences it in place.
VZ_EXPORT(vz_input) void vz_input(VzCodec* c, std::uint8_t* data, std::uint32_t length) {
    c->refused = false;
    c->chunk = data;
    c->chunk_length = length;
    c->chunk_pos = 0;
    if (c->differencer) c->differencer->apply({data, length});
}

// The output buffer: writing goes on at `length` (the bytes already in it).
VZ_EXPORT(vz_output) void vz_output(VzCodec* c, std::uint8_t* data, std::uint32_t capacity, std::uint32_t length) {
    c->out = data;
    c->out_cap = capacity;
    c->out_len = length;
}

VZ_EXPORT(vz_out_length) std::uint32_t vz_out_length(const VzCodec* c) { return c->out_len; }

// Input bytes the codec consumed since the stream began, over all windows.
VZ_EXPORT(vz_input_used) double vz_input_used(const VzCodec* c) {
    return static_cast<double>(c->decoder ? c->decoder->input_used() : c->encoder->input_used());
}

// Decoder: bits of the stream read so far; after BadData, where the refused code ends.
VZ_EXPORT(vz_bits_read) double vz_bits_read(const VzCodec* c) {
    return c->decoder ? static_cast<double>(c->decoder->bits_read()) : 0;
}

// Decoder: one field of its DecodeReport: 0 ended, 1 truncated, 2 bad_data,
// 3 missing_clear, 4 frozen_codes, 5 trailing_bytes, 6 stop (vornlzw::Stop),
// 7 stop_bit.
VZ_EXPORT(vz_report) double vz_report(const VzCodec* c, std::int32_t field) {
    if (!c->decoder) return 0;
    const vornlzw::DecodeReport& r = c->decoder->report();
    switch (field) {
        case 0: return r.ended;
        case 1: return r.truncated;
        case 2: return r.bad_data;
        case 3: return r.missing_clear;
        case 4: return static_cast<double>(r.frozen_codes);
        case 5: return static_cast<double>(r.trailing_bytes);
        case 6: return static_cast<double>(r.stop);
        case 7: return static_cast<double>(r.stop_bit);
        default: return 0;
    }
}

// Why the decoder stopped, in the C++ layer's words (vornlzw::describe):
// the address of a NUL-terminated sentence.
VZ_EXPORT(vz_stop_text) const char* vz_stop_text(const VzCodec* c) {
    return c_text(describe(c->decoder ? c->decoder->report().stop : vornlzw::Stop::None));
}

// Decodes the input buffer into the output buffer: NeedInput (the buffer is
// used up), OutputFull (grow the output buffer with vz_output, call again),
// End (the end code came; the rest of the input is counted as trailing),
// BadData (the bytes before the refused code are in the output buffer), or
// NoMemory.
VZ_EXPORT(vz_decode) std::int32_t vz_decode(VzCodec* c) { return decode_rest(c, false); }

// The input is over: delivers what the decoder holds back.  OutputFull (grow
// the buffer, call again), then End when the stream had its end code,
// Truncated when it had none, BadData when it was refused.
VZ_EXPORT(vz_decode_finish) std::int32_t vz_decode_finish(VzCodec* c) { return decode_rest(c, true); }

// Encodes the input buffer into the output buffer: NeedInput (the buffer is
// used up), OutputFull (grow the buffer, call again) or BadData (a byte that
// is not a sample: vz_input_used is its offset).
VZ_EXPORT(vz_encode) std::int32_t vz_encode(VzCodec* c) { return encode_rest(c, false); }

// Ends the stream (the rest of the input buffer, last code, end code, last
// byte): OutputFull (grow the buffer, call again) or Ok.  After BadData the
// stream ends in front of the refused byte.
VZ_EXPORT(vz_encode_finish) std::int32_t vz_encode_finish(VzCodec* c) { return encode_rest(c, true); }

// GIF files: the containers' one GIF reader (ReadGifFile), its result kept
// in the module until JavaScript has copied what it needs (vz_gif_free).
// Numbers come out through vz_gif_screen, vz_gif_frame and vz_gif_warning_offset;
// pixels, colour tables, screens and messages as addresses into the result.

namespace {

using vornlzw_containers::GifFile;

// Colour tables as addresses of their first colour's red byte: the
// GifColour records are three bytes each, red, green, blue.
static_assert(sizeof(vornlzw_containers::GifColour) == 3);

const vornlzw_containers::GifFrame* frame_of(const GifFile* g, std::uint32_t i) {
    return g != nullptr && i < g->frames.size() ? &g->frames[i] : nullptr;
}

}  // namespace

// Reads a GIF file: tolerant unless `strict`, each frame also composed on
// the screen when `composite`.  0 only when out of memory.
VZ_EXPORT(vz_gif_read)
GifFile* vz_gif_read(const std::uint8_t* data, std::uint32_t length, std::int32_t strict, std::int32_t composite) {
    vornlzw_containers::GifReadOptions options;
    options.strict = strict != 0;
    options.composite = composite != 0;
    return new (std::nothrow) GifFile(vornlzw_containers::ReadGifFile({data, length}, options));
}

VZ_EXPORT(vz_gif_free) void vz_gif_free(GifFile* g) { delete g; }

// The file: 0 width, 1 height, 2 loop count (-1 when none), 3 background
// index, 4 frames, 5 warnings, 6 colours of the global table, 7 offset of
// the error (-1 when the file was read), 8 and 9 width and height of the
// composites (the screen widened to hold the first frame; 0 without them).
VZ_EXPORT(vz_gif_screen) double vz_gif_screen(const GifFile* g, std::int32_t field) {
    switch (field) {
        case 0: return g->screen.width;
        case 1: return g->screen.height;
        case 2: return g->loopCount ? *g->loopCount : -1;
        case 3: return g->screen.backgroundIndex;
        case 4: return static_cast<double>(g->frames.size());
        case 5: return static_cast<double>(g->warnings.size());
        case 6: return static_cast<double>(g->screen.globalTable.size());
        case 7: return g->error ? static_cast<double>(g->error->offset) : -1;
        case 8: return static_cast<double>(g->canvasWidth);
        case 9: return static_cast<double>(g->canvasHeight);
        default: return 0;
    }
}

// The error's message (NUL-terminated), 0 when the file was read.
VZ_EXPORT(vz_gif_error) const char* vz_gif_error(const GifFile* g) { return g->error ? g->error->message.c_str() : nullptr; }

VZ_EXPORT(vz_gif_global_table) const std::uint8_t* vz_gif_global_table(const GifFile* g) {
    return g->screen.globalTable.empty() ? nullptr : &g->screen.globalTable[0].r;
}

// Frame i: 0 left, 1 top, 2 width, 3 height, 4 delay, 5 disposal, 6
// transparent index (-1 when none), 7 interlaced, 8 truncated, 9 colours of
// its palette, 10 its own colour table, 11 rows the data held, 12 file
// offset of its image descriptor, 13 minimum code size.
VZ_EXPORT(vz_gif_frame) double vz_gif_frame(const GifFile* g, std::uint32_t i, std::int32_t field) {
    const vornlzw_containers::GifFrame* f = frame_of(g, i);
    if (f == nullptr) return 0;
    switch (field) {
        case 0: return f->left;
        case 1: return f->top;
        case 2: return f->width;
        case 3: return f->height;
        case 4: return f->delay;
        case 5: return f->disposal;
        case 6: return f->transparentIndex;
        case 7: return f->interlaced;
        case 8: return f->truncated;
        case 9: return static_cast<double>(f->palette.size());
        case 10: return f->localTable;
        case 11: return f->rowsDecoded;
        case 12: return static_cast<double>(f->descriptorOffset);
        case 13: return f->minCodeSize;
        default: return 0;
    }
}

// Frame i's width * height indices, its palette, and (composite) the screen after it.
VZ_EXPORT(vz_gif_frame_pixels) const std::uint8_t* vz_gif_frame_pixels(const GifFile* g, std::uint32_t i) {
    const vornlzw_containers::GifFrame* f = frame_of(g, i);
    return f != nullptr ? f->pixels.data() : nullptr;
}
VZ_EXPORT(vz_gif_frame_palette) const std::uint8_t* vz_gif_frame_palette(const GifFile* g, std::uint32_t i) {
    const vornlzw_containers::GifFrame* f = frame_of(g, i);
    return f != nullptr && !f->palette.empty() ? &f->palette[0].r : nullptr;
}
VZ_EXPORT(vz_gif_frame_composite) const std::uint8_t* vz_gif_frame_composite(const GifFile* g, std::uint32_t i) {
    const vornlzw_containers::GifFrame* f = frame_of(g, i);
    return f != nullptr && !f->composite.empty() ? f->composite.data() : nullptr;
}

// Warning i: its file offset and message (NUL-terminated).
VZ_EXPORT(vz_gif_warning_offset) double vz_gif_warning_offset(const GifFile* g, std::uint32_t i) {
    return i < g->warnings.size() ? static_cast<double>(g->warnings[i].offset) : 0;
}
VZ_EXPORT(vz_gif_warning_message) const char* vz_gif_warning_message(const GifFile* g, std::uint32_t i) {
    return i < g->warnings.size() ? g->warnings[i].message.c_str() : nullptr;
}
