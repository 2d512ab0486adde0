// vornlzw_predictors.hpp - TIFF predictors for wide samples, header-only over
// the C++20 standard library.
//
// A TIFF strip written with a predictor holds, after LZW, rows whose samples
// were transformed to compress better.  The library's TiffPredictor dialect
// undoes horizontal differencing for samples of 8 bits or fewer while it
// decodes; the functions here cover the rest, as a separate pass over each
// row of plain Tiff (mode 2) output, in place:
//
//   undo_/apply_horizontal_differencing    TIFF Predictor 2 for 8-, 16-,
//                      32- and 64-bit unsigned samples: every sample is
//                      stored as its difference (modulo 2^bits) from the
//                      same channel of the pixel to its left.
//   undo_/apply_floating_point_predictor   TIFF Predictor 3 (TIFF Technical
//                      Note 3) for 16-, 24-, 32- and 64-bit floats: the bytes
//                      of a row are regrouped into byte planes, most
//                      significant bytes first, and the planes are then
//                      differenced byte by byte with a stride of one pixel.
//   RowPredictor       cuts successive decoder (or encoder input) windows
//                      into rows, carrying a partial row from one window to
//                      the next, and runs the predictor on every whole row.
//
// Samples are in the TIFF file's byte order ("II" little-endian, "MM"
// big-endian), which is what the LZW stream carries; ByteOrder says which.
// Nothing here allocates except RowPredictor::create and the std::vector
// overloads, and nothing throws except those overloads (std::bad_alloc).
//
// Decoding a strip with a predictor, in short:
//
//     auto rows = vornlzw::RowPredictor::create(
//         {vornlzw::Predictor::FloatingPoint, 32, 1, vornlzw::ByteOrder::Little}, width);
//     // for every window a Tiff decoder fills:
//     rows->undo(window, [&](std::span<std::uint8_t> row) { use(row); });
// C++20 or later (std::span, <bit>, concepts).  Below it the compiler stops
// at this one message instead of a page of follow-on errors: the include
// guard is defined, so the rest of the header is skipped.  (CMake users get
// C++20 from the vornlzw::vornlzw and vornlzw::vornlzw_static targets; with
// pkg-config add -std=c++20.  C programs include vornlzw.h.)
#if !defined(__cplusplus) || (__cplusplus < 202002L && !(defined(_MSVC_LANG) && _MSVC_LANG >= 202002L))
#error "vornlzw_predictors.hpp needs C++20 or later: compile with -std=c++20 (C programs include vornlzw.h)"
#define VORNLZW_PREDICTORS_HPP
#endif

#ifndef VORNLZW_PREDICTORS_HPP
#define VORNLZW_PREDICTORS_HPP

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace vornlzw {

// The byte order of the samples: TIFF "II" (Little) or "MM" (Big).
enum class ByteOrder : std::uint8_t { Little, Big };

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "mixed-endian hosts are not supported");
inline constexpr ByteOrder native_byte_order =
    std::endian::native == std::endian::big ? ByteOrder::Big : ByteOrder::Little;

// The values of the TIFF Predictor tag (317).
enum class Predictor : std::uint16_t {
    None = 1,           // rows pass through unchanged
    Horizontal = 2,     // horizontal differencing of unsigned samples
    FloatingPoint = 3   // byte planes and byte differencing (Technical Note 3)
};

// What a predictor works on.
struct PredictorLayout {
    Predictor predictor = Predictor::Horizontal;
    int bits_per_sample = 16;   // Horizontal: 8, 16, 32, 64; FloatingPoint: 16, 24, 32, 64; None: 1..64
    int samples_per_pixel = 1;  // 1..65535 (TIFF's SamplesPerPixel is a SHORT)
    ByteOrder byte_order = ByteOrder::Little;  // of the samples in the stream
    friend constexpr bool operator==(const PredictorLayout&, const PredictorLayout&) = default;
};

// Empty when the predictor handles the layout, else the reason it does not.
constexpr std::string_view predictor_problem(const PredictorLayout& layout) noexcept {
    if (layout.samples_per_pixel < 1 || layout.samples_per_pixel > 65535)
        return "samples per pixel must be 1 to 65535";
    const int bits = layout.bits_per_sample;
    switch (layout.predictor) {
        case Predictor::None:
            if (bits < 1 || bits > 64) return "bits per sample must be 1 to 64";
            return {};
        case Predictor::Horizontal:
            if (bits != 8 && bits != 16 && bits != 32 && bits != 64)
                return "horizontal differencing takes samples of 8, 16, 32 or 64 bits";
            return {};
        case Predictor::FloatingPoint:
            if (bits != 16 && bits != 24 && bits != 32 && bits != 64)
                return "the floating-point predictor takes samples of 16, 24, 32 or 64 bits";
            return {};
    }
    return "the predictor must be None (1), Horizontal (2) or FloatingPoint (3)";
}

// The bytes of a row of `width` pixels; 0 when the layout is not handled or
// the size does not fit in std::size_t.  Rows of samples narrower than a
// byte (Predictor None only) are padded to a whole byte, as in TIFF.
constexpr std::size_t predictor_row_bytes(const PredictorLayout& layout, std::size_t width) noexcept {
    if (!predictor_problem(layout).empty()) return 0;
    const auto bits = static_cast<std::size_t>(layout.bits_per_sample);
    const auto spp = static_cast<std::size_t>(layout.samples_per_pixel);
    const std::size_t max = std::numeric_limits<std::size_t>::max();
    if (width > (max - 7) / (bits * spp)) return 0;
    return (width * spp * bits + 7) / 8;
}

namespace predictor_detail {

// Pointers that the caller guarantees do not overlap.
#if defined(__GNUC__) || defined(__clang__) || defined(_MSC_VER)
#define VORNLZW_RESTRICT __restrict
#else
#define VORNLZW_RESTRICT
#endif

template <class T>
constexpr T byte_swap(T v) noexcept {
    if constexpr (sizeof(T) == 1) {
        return v;
    } else {
#if defined(__GNUC__) || defined(__clang__)
        if constexpr (sizeof(T) == 2) return __builtin_bswap16(v);
        else if constexpr (sizeof(T) == 4) return __builtin_bswap32(v);
        else return __builtin_bswap64(v);
#else
        std::uint64_t in = v;
        std::uint64_t r = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            r = (r << 8) | (in & 0xFFu);
            in >>= 8;
        }
        return static_cast<T>(r);
#endif
    }
}

// Loads and stores of a sample at any alignment, swapped when the stream's
// byte order is not the host's.
template <class T, bool Swap>
inline T load(const std::uint8_t* p) noexcept {
    T v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (Swap) v = byte_swap(v);
    return v;
}

template <class T, bool Swap>
inline void store(std::uint8_t* p, T v) noexcept {
    if constexpr (Swap) v = byte_swap(v);
    std::memcpy(p, &v, sizeof v);
}

// Predictor 2, decode: a running sum per channel, kept in a register.  The
// sum is serial, so each channel is one pass over the row.
template <class T, bool Swap>
void accumulate(std::uint8_t* row, std::size_t samples, std::size_t spp) noexcept {
    if (samples == 0) return;
    if (spp == 1) {
        T sum = load<T, Swap>(row);
        for (std::size_t i = 1; i < samples; ++i) {
            sum = static_cast<T>(sum + load<T, Swap>(row + i * sizeof(T)));
            store<T, Swap>(row + i * sizeof(T), sum);
        }
        return;
    }
    const std::size_t stride = spp * sizeof(T);
    for (std::size_t c = 0; c < spp && c < samples; ++c) {
        std::uint8_t* p = row + c * sizeof(T);
        T sum = load<T, Swap>(p);
        for (std::size_t i = c + spp; i < samples; i += spp) {
            p += stride;
            sum = static_cast<T>(sum + load<T, Swap>(p));
            store<T, Swap>(p, sum);
        }
    }
}

// Predictor 2, encode: from the end of the row backwards, so every sample is
// still the original when its right neighbour takes the difference.  The
// iterations do not depend on each other, unlike the decoding sum.
template <class T, bool Swap>
void difference(std::uint8_t* row, std::size_t samples, std::size_t spp) noexcept {
    for (std::size_t i = samples; i-- > spp;) {
        std::uint8_t* p = row + i * sizeof(T);
        store<T, Swap>(p, static_cast<T>(load<T, Swap>(p) - load<T, Swap>(p - spp * sizeof(T))));
    }
}

template <class T, bool Undo>
void horizontal(std::uint8_t* row, std::size_t samples, std::size_t spp, bool swap) noexcept {
    if (swap) {
        if constexpr (Undo) accumulate<T, true>(row, samples, spp);
        else difference<T, true>(row, samples, spp);
    } else {
        if constexpr (Undo) accumulate<T, false>(row, samples, spp);
        else difference<T, false>(row, samples, spp);
    }
}

// The offset, inside a sample of B bytes, of its byte of significance rank k
// (0 the most significant).
template <std::size_t B, bool Big>
constexpr std::size_t plane_offset(std::size_t k) noexcept {
    return Big ? k : B - 1 - k;
}

// Predictor 3, decode: scratch[i] = row[i] + scratch[i - spp], byte-wise (a
// serial sum per channel, contiguous for one channel), then the planes of n
// bytes each are gathered back into samples.  row and scratch never overlap
// (run_floating checks), so the compiler need not reload after each store.
template <std::size_t B, bool Big, std::size_t... K>
void fp_undo(std::uint8_t* VORNLZW_RESTRICT row, std::uint8_t* VORNLZW_RESTRICT scratch, std::size_t bytes,
             std::size_t spp, std::index_sequence<K...>) noexcept {
    if (spp == 1) {
        std::uint8_t sum = 0;
        for (std::size_t i = 0; i < bytes; ++i) {
            sum = static_cast<std::uint8_t>(sum + row[i]);
            scratch[i] = sum;
        }
    } else {
        for (std::size_t c = 0; c < spp && c < bytes; ++c) {
            std::uint8_t sum = 0;
            for (std::size_t i = c; i < bytes; i += spp) {
                sum = static_cast<std::uint8_t>(sum + row[i]);
                scratch[i] = sum;
            }
        }
    }
    const std::size_t n = bytes / B;
    const std::uint8_t* const planes[B] = {(scratch + K * n)...};
    for (std::size_t j = 0; j < n; ++j) {
        std::uint8_t* const sample = row + j * B;
        ((sample[plane_offset<B, Big>(K)] = planes[K][j]), ...);
    }
}

// Predictor 3, encode: the samples are scattered into planes in the scratch
// row, then differenced back into the row (independent iterations).
template <std::size_t B, bool Big, std::size_t... K>
void fp_apply(std::uint8_t* VORNLZW_RESTRICT row, std::uint8_t* VORNLZW_RESTRICT scratch, std::size_t bytes,
              std::size_t spp, std::index_sequence<K...>) noexcept {
    const std::size_t n = bytes / B;
    std::uint8_t* const planes[B] = {(scratch + K * n)...};
    for (std::size_t j = 0; j < n; ++j) {
        const std::uint8_t* const sample = row + j * B;
        ((planes[K][j] = sample[plane_offset<B, Big>(K)]), ...);
    }
    const std::size_t head = spp < bytes ? spp : bytes;
    for (std::size_t i = 0; i < head; ++i) row[i] = scratch[i];
    for (std::size_t i = head; i < bytes; ++i)
        row[i] = static_cast<std::uint8_t>(scratch[i] - scratch[i - spp]);
}

template <std::size_t B, bool Undo>
void floating(std::uint8_t* row, std::uint8_t* scratch, std::size_t bytes, std::size_t spp, bool big) noexcept {
    constexpr auto plane_indices = std::make_index_sequence<B>{};
    if (big) {
        if constexpr (Undo) fp_undo<B, true>(row, scratch, bytes, spp, plane_indices);
        else fp_apply<B, true>(row, scratch, bytes, spp, plane_indices);
    } else {
        if constexpr (Undo) fp_undo<B, false>(row, scratch, bytes, spp, plane_indices);
        else fp_apply<B, false>(row, scratch, bytes, spp, plane_indices);
    }
}

// True when the row holds whole pixels of a supported layout.
inline bool whole_pixels(std::size_t row_bytes, const PredictorLayout& layout) noexcept {
    if (!predictor_problem(layout).empty()) return false;
    const std::size_t pixel = static_cast<std::size_t>(layout.bits_per_sample / 8) *
                              static_cast<std::size_t>(layout.samples_per_pixel);
    return row_bytes % pixel == 0;
}

template <bool Undo>
bool run_horizontal(std::span<std::uint8_t> row, int bits, int spp, ByteOrder order) noexcept {
    const PredictorLayout layout{Predictor::Horizontal, bits, spp, order};
    if (!whole_pixels(row.size(), layout)) return false;
    const auto channels = static_cast<std::size_t>(spp);
    const bool swap = order != native_byte_order;
    std::uint8_t* p = row.data();
    switch (bits) {
        case 8: horizontal<std::uint8_t, Undo>(p, row.size(), channels, false); break;
        case 16: horizontal<std::uint16_t, Undo>(p, row.size() / 2, channels, swap); break;
        case 32: horizontal<std::uint32_t, Undo>(p, row.size() / 4, channels, swap); break;
        default: horizontal<std::uint64_t, Undo>(p, row.size() / 8, channels, swap); break;
    }
    return true;
}

template <bool Undo>
bool run_floating(std::span<std::uint8_t> row, std::span<std::uint8_t> scratch, int bits, int spp,
                  ByteOrder order) noexcept {
    const PredictorLayout layout{Predictor::FloatingPoint, bits, spp, order};
    if (!whole_pixels(row.size(), layout) || scratch.size() < row.size()) return false;
    if (row.empty()) return true;
    // The scratch row must not overlap the row.
    const std::less<const std::uint8_t*> before;
    if (!before(row.data() + row.size() - 1, scratch.data()) &&
        !before(scratch.data() + row.size() - 1, row.data()))
        return false;
    const auto channels = static_cast<std::size_t>(spp);
    const bool big = order == ByteOrder::Big;
    std::uint8_t* p = row.data();
    std::uint8_t* s = scratch.data();
    switch (bits) {
        case 16: floating<2, Undo>(p, s, row.size(), channels, big); break;
        case 24: floating<3, Undo>(p, s, row.size(), channels, big); break;
        case 32: floating<4, Undo>(p, s, row.size(), channels, big); break;
        default: floating<8, Undo>(p, s, row.size(), channels, big); break;
    }
    return true;
}

}  // namespace predictor_detail

// ------------------------------------------------------------ Predictor 2

// Undoes horizontal differencing in one row of samples (decoding): each
// sample becomes itself plus the undone sample of the same channel one pixel
// to the left, modulo 2^bits.  bits_per_sample is 8, 16, 32 or 64, the row
// holds whole pixels.  Returns false, leaving the row as it was, otherwise.
[[nodiscard]] inline bool undo_horizontal_differencing(std::span<std::uint8_t> row, int bits_per_sample,
                                                       int samples_per_pixel, ByteOrder order) noexcept {
    return predictor_detail::run_horizontal<true>(row, bits_per_sample, samples_per_pixel, order);
}

// Applies horizontal differencing to one row (encoding); the inverse of
// undo_horizontal_differencing, with the same arguments and result.
[[nodiscard]] inline bool apply_horizontal_differencing(std::span<std::uint8_t> row, int bits_per_sample,
                                                        int samples_per_pixel, ByteOrder order) noexcept {
    return predictor_detail::run_horizontal<false>(row, bits_per_sample, samples_per_pixel, order);
}

// ------------------------------------------------------------ Predictor 3

// Undoes the floating-point predictor in one row (decoding): the byte-wise
// differences are summed with a stride of samples_per_pixel bytes, and the
// byte planes (most significant first) are gathered back into samples in
// `order`.  `scratch` is at least as long as the row and does not overlap
// it; its contents are overwritten.  bits_per_sample is 16, 24, 32 or 64,
// the row holds whole pixels.  Returns false, leaving the row as it was,
// otherwise.
[[nodiscard]] inline bool undo_floating_point_predictor(std::span<std::uint8_t> row,
                                                        std::span<std::uint8_t> scratch, int bits_per_sample,
                                                        int samples_per_pixel, ByteOrder order) noexcept {
    return predictor_detail::run_floating<true>(row, scratch, bits_per_sample, samples_per_pixel, order);
}

// Applies the floating-point predictor to one row (encoding); the inverse
// of undo_floating_point_predictor, with the same arguments and result.
//
// The planes are in order of significance whatever the byte order, so the
// stored row of given values is the same in II and MM files; libtiff reads
// such rows in both.  libtiff 4.5 itself, though, writing an MM file on a
// little-endian host, forms the planes after swapping the samples into the
// file's order, so they come least significant first, and it does not read
// those files back correctly either.  Undoing a strip of such a file with
// ByteOrder::Little gives its samples in the file's (big-endian) order.
[[nodiscard]] inline bool apply_floating_point_predictor(std::span<std::uint8_t> row,
                                                         std::span<std::uint8_t> scratch, int bits_per_sample,
                                                         int samples_per_pixel, ByteOrder order) noexcept {
    return predictor_detail::run_floating<false>(row, scratch, bits_per_sample, samples_per_pixel, order);
}

// The same, with a scratch vector that is grown to the row's length when it
// is shorter (and may then throw std::bad_alloc).  Keep one vector for all
// the rows of an image and nothing is allocated after the first row.
[[nodiscard]] inline bool undo_floating_point_predictor(std::span<std::uint8_t> row,
                                                        std::vector<std::uint8_t>& scratch, int bits_per_sample,
                                                        int samples_per_pixel, ByteOrder order) {
    if (scratch.size() < row.size()) scratch.resize(row.size());
    return undo_floating_point_predictor(row, std::span<std::uint8_t>(scratch), bits_per_sample,
                                         samples_per_pixel, order);
}

[[nodiscard]] inline bool apply_floating_point_predictor(std::span<std::uint8_t> row,
                                                         std::vector<std::uint8_t>& scratch, int bits_per_sample,
                                                         int samples_per_pixel, ByteOrder order) {
    if (scratch.size() < row.size()) scratch.resize(row.size());
    return apply_floating_point_predictor(row, std::span<std::uint8_t>(scratch), bits_per_sample,
                                          samples_per_pixel, order);
}

// ------------------------------------------------------------ any predictor

// Undoes (decoding) or applies (encoding) the layout's predictor in one row.
// `scratch` is used by FloatingPoint only (see above) and may be empty for
// the others.  Returns false, leaving the row as it was, when the layout is
// not handled or the row does not hold whole pixels.
[[nodiscard]] inline bool undo_predictor(std::span<std::uint8_t> row, std::span<std::uint8_t> scratch,
                                         const PredictorLayout& layout) noexcept {
    switch (layout.predictor) {
        case Predictor::Horizontal:
            return undo_horizontal_differencing(row, layout.bits_per_sample, layout.samples_per_pixel,
                                                layout.byte_order);
        case Predictor::FloatingPoint:
            return undo_floating_point_predictor(row, scratch, layout.bits_per_sample,
                                                 layout.samples_per_pixel, layout.byte_order);
        case Predictor::None:
            return predictor_problem(layout).empty();
    }
    return false;
}

[[nodiscard]] inline bool apply_predictor(std::span<std::uint8_t> row, std::span<std::uint8_t> scratch,
                                          const PredictorLayout& layout) noexcept {
    switch (layout.predictor) {
        case Predictor::Horizontal:
            return apply_horizontal_differencing(row, layout.bits_per_sample, layout.samples_per_pixel,
                                                 layout.byte_order);
        case Predictor::FloatingPoint:
            return apply_floating_point_predictor(row, scratch, layout.bits_per_sample,
                                                  layout.samples_per_pixel, layout.byte_order);
        case Predictor::None:
            return predictor_problem(layout).empty();
    }
    return false;
}

// ------------------------------------------------------------ streaming rows

// Runs a predictor over a stream of rows that arrives in windows of any size,
// such as the successive output windows of a Tiff decoder.  Every whole row
// is handed to the sink, a callable taking std::span<std::uint8_t>, once the
// predictor has been undone (or applied) in it: rows that lie inside a window
// are worked on in place there; a row cut by the end of a window is carried
// over in the RowPredictor's own buffer and handed over from there when the
// next window completes it.  The span is valid during the call only.
//
// A TIFF strip holds whole rows, so pending() is 0 at the end of a strip
// that is not truncated; reset() drops a partial row before the next strip.
// Use one object for one direction at a time.
class RowPredictor {
public:
    // Returns nothing when the layout is not handled, the width is 0, the
    // row would not fit in memory, or its buffer cannot be allocated.
    static std::optional<RowPredictor> create(const PredictorLayout& layout, std::size_t row_width) noexcept {
        const std::size_t row_bytes = predictor_row_bytes(layout, row_width);
        if (row_bytes == 0) return std::nullopt;
        const bool needs_scratch = layout.predictor == Predictor::FloatingPoint;
        if (needs_scratch && row_bytes > std::numeric_limits<std::size_t>::max() / 2) return std::nullopt;
        const std::size_t size = needs_scratch ? 2 * row_bytes : row_bytes;
        std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[size]);
        if (!buffer) return std::nullopt;
        return RowPredictor(layout, row_bytes, std::move(buffer));
    }

    const PredictorLayout& layout() const noexcept { return layout_; }
    // The bytes of one row.
    std::size_t row_bytes() const noexcept { return row_bytes_; }
    // The bytes of an unfinished row held from the windows so far.
    std::size_t pending() const noexcept { return pending_; }
    // Drops an unfinished row.
    void reset() noexcept { pending_ = 0; }
    // The bytes of the unfinished row, as they came (the predictor not run
    // on them): what a stream that stops inside a row leaves.
    std::span<const std::uint8_t> pending_bytes() const noexcept { return {buffer_.get(), pending_}; }

    // Decoding: undoes the predictor in every row that the window completes.
    // The window's whole rows are changed in place.
    template <class Sink>
    void undo(std::span<std::uint8_t> window, Sink&& sink) {
        feed<true>(window, sink);
    }

    // Encoding: applies the predictor to every row that the window completes.
    template <class Sink>
    void apply(std::span<std::uint8_t> window, Sink&& sink) {
        feed<false>(window, sink);
    }

private:
    RowPredictor(const PredictorLayout& layout, std::size_t row_bytes, std::unique_ptr<std::uint8_t[]> buffer) noexcept
        : layout_(layout), row_bytes_(row_bytes), buffer_(std::move(buffer)) {}

    template <bool Undo>
    void transform(std::span<std::uint8_t> row) noexcept {
        const std::span<std::uint8_t> scratch =
            layout_.predictor == Predictor::FloatingPoint ? std::span<std::uint8_t>(buffer_.get() + row_bytes_, row_bytes_)
                                                          : std::span<std::uint8_t>();
        // create() checked the layout and every row here is whole.
        if constexpr (Undo) (void)undo_predictor(row, scratch, layout_);
        else (void)apply_predictor(row, scratch, layout_);
    }

    template <bool Undo, class Sink>
    void feed(std::span<std::uint8_t> window, Sink& sink) {
        std::size_t pos = 0;
        if (pending_ != 0) {
            const std::size_t take = std::min(row_bytes_ - pending_, window.size());
            if (take != 0) std::memcpy(buffer_.get() + pending_, window.data(), take);
            pending_ += take;
            pos = take;
            if (pending_ < row_bytes_) return;
            const std::span<std::uint8_t> row(buffer_.get(), row_bytes_);
            transform<Undo>(row);
            pending_ = 0;
            sink(row);
        }
        while (window.size() - pos >= row_bytes_) {
            const std::span<std::uint8_t> row = window.subspan(pos, row_bytes_);
            transform<Undo>(row);
            pos += row_bytes_;
            sink(row);
        }
        if (pos < window.size()) {
            pending_ = window.size() - pos;
            std::memcpy(buffer_.get(), window.data() + pos, pending_);
        }
    }

    PredictorLayout layout_;
    std::size_t row_bytes_;
    std::unique_ptr<std::uint8_t[]> buffer_;  // one row carried over, then (FloatingPoint) one row of scratch
    std::size_t pending_ = 0;
};

}  // namespace vornlzw

#undef VORNLZW_RESTRICT

#endif  // VORNLZW_PREDICTORS_HPP
