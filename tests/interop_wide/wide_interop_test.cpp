// wide_interop_test.cpp - the wide-sample TIFF predictors against libtiff.
//
// libtiff writes, in memory, LZW TIFFs with 16-bit gray and RGB samples and
// predictor 2, and with floats and predictor 3, in both byte orders ("wl",
// "wb"); each raw strip is decoded by the library in the Tiff dialect, its
// rows go through a RowPredictor that undoes the predictor, and the result
// must be the image's samples.  The other way round, our rows go through a
// RowPredictor that applies the predictor, the library encodes them, libtiff
// files them with TIFFWriteRawStrip, and TIFFReadEncodedStrip must give the
// samples back.  Output windows of 65535 bytes and of 997 bytes (which cut
// rows anywhere) are both used.  Images come from a seeded generator.
#include "vornlzw.h"
#include "vornlzw_predictors.hpp"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace {

using vornlzw::ByteOrder;
using vornlzw::Predictor;
using vornlzw::PredictorLayout;
using vornlzw::RowPredictor;
using Bytes = std::vector<std::uint8_t>;

// ------------------------------------------------------------ libtiff in memory

struct MemoryFile {
    Bytes bytes;
    std::uint64_t pos = 0;
};

MemoryFile& FileOf(thandle_t h) { return *static_cast<MemoryFile*>(h); }

tmsize_t ReadProc(thandle_t h, void* buf, tmsize_t size) {
    MemoryFile& f = FileOf(h);
    if (size <= 0 || f.pos >= f.bytes.size()) return 0;
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), f.bytes.size() - f.pos);
    std::memcpy(buf, f.bytes.data() + f.pos, n);
    f.pos += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t WriteProc(thandle_t h, void* buf, tmsize_t size) {
    MemoryFile& f = FileOf(h);
    if (size <= 0) return 0;
    const std::size_t end = f.pos + static_cast<std::size_t>(size);
    if (end > f.bytes.size()) f.bytes.resize(end);
    std::memcpy(f.bytes.data() + f.pos, buf, static_cast<std::size_t>(size));
    f.pos = end;
    return size;
}

toff_t SeekProc(thandle_t h, toff_t off, int whence) {
    MemoryFile& f = FileOf(h);
    const std::uint64_t base = whence == SEEK_CUR ? f.pos : whence == SEEK_END ? f.bytes.size() : 0;
    f.pos = base + off;
    return f.pos;
}

int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t h) { return FileOf(h).bytes.size(); }
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

// libtiff's messages, shown when a test fails.
std::string& TiffMessages() {
    static std::string text;
    return text;
}

void CollectMessage(const char* module, const char* fmt, va_list ap) {
    char line[512];
    std::vsnprintf(line, sizeof line, fmt, ap);
    if (TiffMessages().size() < 4096) TiffMessages() += std::string(module ? module : "libtiff") + ": " + line + "\n";
}

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

TiffHandle OpenMemory(MemoryFile& file, const char* mode) {
    TIFFSetErrorHandler(CollectMessage);
    TIFFSetWarningHandler(CollectMessage);
    file.pos = 0;
    return TiffHandle(TIFFClientOpen("memory", mode, static_cast<thandle_t>(&file), ReadProc, WriteProc, SeekProc,
                                     CloseProc, SizeProc, MapProc, UnmapProc));
}

// ------------------------------------------------------------ the images

struct Image {
    const char* name;
    PredictorLayout layout;  // the byte order is that of the file
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t rows_per_strip;

    bool floating() const { return layout.predictor == Predictor::FloatingPoint; }
    std::size_t sample_bytes() const { return static_cast<std::size_t>(layout.bits_per_sample / 8); }
    std::size_t row_bytes() const { return vornlzw::predictor_row_bytes(layout, width); }
    std::uint32_t strips() const { return (height + rows_per_strip - 1) / rows_per_strip; }
    std::uint32_t rows_in(std::uint32_t s) const { return std::min(rows_per_strip, height - s * rows_per_strip); }
    std::size_t strip_offset(std::uint32_t s) const { return std::size_t{s} * rows_per_strip * row_bytes(); }
    std::size_t strip_bytes(std::uint32_t s) const { return rows_in(s) * row_bytes(); }
};

std::string Describe(const Image& im) {
    return std::string(im.name) + (im.layout.byte_order == ByteOrder::Little ? " (II)" : " (MM)");
}

// Samples in the host's byte order: smooth ramps per channel with a little
// noise, wrapping around the integer range; the floats also hold signed
// zeros, infinities, NaNs and subnormals.  The bytes, not the values, are
// compared, so NaNs are fine.
Bytes MakeSamples(const Image& im, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    const std::size_t spp = static_cast<std::size_t>(im.layout.samples_per_pixel);
    const std::size_t bytes = im.sample_bytes();
    Bytes out(im.row_bytes() * im.height);
    std::size_t index = 0;
    for (std::uint32_t y = 0; y < im.height; ++y) {
        for (std::uint32_t x = 0; x < im.width; ++x) {
            for (std::size_t c = 0; c < spp; ++c, ++index) {
                const std::uint64_t noise = rng() % 7;
                std::uint8_t* at = out.data() + index * bytes;
                if (!im.floating() || bytes == 2 || bytes == 3) {  // half and 24-bit floats: bit patterns
                    const std::uint64_t v = (c + 1) * 0x9E3779B97F4A7C15ull + x * (331u + 97u * c) + y * 1201u + noise;
                    const std::uint64_t low = bytes == 8 ? v : v & ((std::uint64_t{1} << (8 * bytes)) - 1);
                    if (bytes == 2) {
                        const auto s = static_cast<std::uint16_t>(low);
                        std::memcpy(at, &s, 2);
                    } else if (bytes == 3) {
                        for (std::size_t k = 0; k < 3; ++k)  // in the host's byte order
                            at[vornlzw::native_byte_order == ByteOrder::Little ? k : 2 - k] =
                                static_cast<std::uint8_t>(low >> (8 * k));
                    } else if (bytes == 4) {
                        const auto s = static_cast<std::uint32_t>(low);
                        std::memcpy(at, &s, 4);
                    } else {
                        std::memcpy(at, &low, 8);
                    }
                    continue;
                }
                double value = 250.0 * std::sin(0.043 * x + 0.7 * static_cast<double>(c)) - 0.37 * y +
                               static_cast<double>(noise) * 1e-3;
                switch (rng() % 97) {
                    case 0: value = std::numeric_limits<double>::quiet_NaN(); break;
                    case 1: value = -std::numeric_limits<double>::infinity(); break;
                    case 2: value = -0.0; break;
                    case 3: value = std::numeric_limits<float>::denorm_min(); break;
                    default: break;
                }
                if (bytes == 4) {
                    const float f = static_cast<float>(value);
                    std::memcpy(at, &f, 4);
                } else {
                    std::memcpy(at, &value, 8);
                }
            }
        }
    }
    return out;
}

// The samples in the given byte order (from the host's).
Bytes InOrder(Bytes samples, std::size_t sample_bytes, ByteOrder order) {
    if (order != vornlzw::native_byte_order)
        for (std::size_t i = 0; i + sample_bytes <= samples.size(); i += sample_bytes)
            std::reverse(samples.begin() + static_cast<std::ptrdiff_t>(i),
                         samples.begin() + static_cast<std::ptrdiff_t>(i + sample_bytes));
    return samples;
}

void SetTags(TIFF* t, const Image& im) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, im.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, im.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(im.layout.bits_per_sample));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(im.layout.samples_per_pixel));
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, im.floating() ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, im.layout.samples_per_pixel == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_PREDICTOR, static_cast<std::uint16_t>(im.layout.predictor));
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, im.rows_per_strip);
}

const char* WriteMode(const Image& im) { return im.layout.byte_order == ByteOrder::Little ? "wl" : "wb"; }

// ------------------------------------------------------------ our side

constexpr std::size_t kMaxWindow = 65535;

// Decodes one TIFF LZW strip in the Tiff dialect, the whole strip as the
// input window, and hands every filled output window to `take`.  Returns
// the decoder's last result: LZW_END for a complete strip.
template <class Take>
std::int32_t DecodeStrip(const Bytes& strip, std::size_t window, std::size_t expected, Take&& take) {
    if (strip.size() > kMaxWindow) return LZW_BAD_DATA;
    VornLzwBlock block{};
    if (VornLzwDecodeInit(&block, LZW_MODE_TIFF) != LZW_OK) return LZW_NO_MEMORY;
    Bytes out(window);
    VornLzwDecodeInitInputData(&block, static_cast<std::int32_t>(strip.size()), strip.data());
    VornLzwDecodeInitOutputData(&block, static_cast<std::int32_t>(window), out.data());
    std::int32_t status = LZW_OK;
    std::size_t delivered = 0;
    for (;;) {
        status = VornLzwDecode(&block);
        if (status != LZW_OUTPUT_FULL) break;
        take(std::span<std::uint8_t>(out.data(), window));
        delivered += window;
        if (delivered > expected + window) break;  // runaway output: the comparison will fail
    }
    if (status == LZW_NEED_INPUT) {  // the strip ends without its end code
        while (VornLzwDecodeFlush(&block) == LZW_OUTPUT_FULL) take(std::span<std::uint8_t>(out.data(), window));
    }
    take(std::span<std::uint8_t>(out.data(), static_cast<std::size_t>(block.outCur - out.data())));
    VornLzwDecodeDone(&block);
    return status;
}

// Encodes `data` in the Tiff dialect through input windows of at most 65535
// bytes and output windows of `window` bytes.  Empty when the encoder
// reports anything unexpected.
Bytes EncodeStrip(const Bytes& data, std::size_t window) {
    VornLzwBlock block{};
    if (VornLzwEncodeInit(&block, LZW_MODE_TIFF) != LZW_OK) return {};
    Bytes out(window), stream;
    std::size_t pos = 0;
    std::size_t chunk = std::min(data.size(), kMaxWindow);
    VornLzwEncodeInitInputData(&block, static_cast<std::int32_t>(chunk), data.data());
    VornLzwEncodeInitOutputData(&block, static_cast<std::int32_t>(window), out.data());
    for (;;) {
        const std::int32_t status = VornLzwEncode(&block);
        if (status == LZW_OUTPUT_FULL) {
            stream.insert(stream.end(), out.begin(), out.end());
            continue;
        }
        if (status != LZW_NEED_INPUT) {
            VornLzwEncodeDone(&block);
            return {};
        }
        pos += chunk;
        if (pos >= data.size()) break;
        chunk = std::min(data.size() - pos, kMaxWindow);
        block.inBase = block.inCur = data.data() + pos;
        block.inEnd = block.inBase + chunk;
        block.inAvail = static_cast<std::uint16_t>(chunk);
    }
    while (VornLzwEncodeDone(&block) == LZW_OUTPUT_FULL) stream.insert(stream.end(), out.begin(), out.end());
    stream.insert(stream.end(), out.data(), block.outCur);
    return stream;
}

// Where two byte strings first differ, for the failure message.
std::string FirstDifference(const Bytes& got, const Bytes& want) {
    if (got == want) return "equal";
    std::size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    std::string text = "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size()) +
                       ", first difference at byte " + std::to_string(i);
    if (i < got.size() && i < want.size())
        text += " (" + std::to_string(got[i]) + " instead of " + std::to_string(want[i]) + ")";
    return text;
}

// ------------------------------------------------------------ the cases

const Image kImages[] = {
    {"16-bit gray, predictor 2", {Predictor::Horizontal, 16, 1, ByteOrder::Little}, 173, 64, 20},
    {"16-bit gray, predictor 2", {Predictor::Horizontal, 16, 1, ByteOrder::Big}, 173, 64, 20},
    {"16-bit RGB, predictor 2", {Predictor::Horizontal, 16, 3, ByteOrder::Little}, 97, 50, 16},
    {"16-bit RGB, predictor 2", {Predictor::Horizontal, 16, 3, ByteOrder::Big}, 97, 50, 16},
    {"32-bit gray, predictor 2", {Predictor::Horizontal, 32, 1, ByteOrder::Big}, 61, 30, 30},
    {"64-bit gray+alpha, predictor 2", {Predictor::Horizontal, 64, 2, ByteOrder::Little}, 33, 20, 7},
    {"32-bit float gray, predictor 3", {Predictor::FloatingPoint, 32, 1, ByteOrder::Little}, 120, 40, 13},
    {"32-bit float gray, predictor 3", {Predictor::FloatingPoint, 32, 1, ByteOrder::Big}, 120, 40, 13},
    {"32-bit float RGB, predictor 3", {Predictor::FloatingPoint, 32, 3, ByteOrder::Little}, 61, 30, 10},
    {"64-bit float gray, predictor 3", {Predictor::FloatingPoint, 64, 1, ByteOrder::Little}, 45, 24, 24},
    {"16-bit float gray, predictor 3", {Predictor::FloatingPoint, 16, 1, ByteOrder::Little}, 77, 21, 8},
    {"16-bit float gray, predictor 3", {Predictor::FloatingPoint, 16, 1, ByteOrder::Big}, 77, 21, 8},
    {"24-bit float RGB, predictor 3", {Predictor::FloatingPoint, 24, 3, ByteOrder::Little}, 41, 17, 9},
};

constexpr std::size_t kWindows[] = {kMaxWindow, 997};

// libtiff writes, we read.
TEST(WideInterop, LibtiffStripsDecodeToTheSamples) {
    std::uint64_t seed = 1000;
    for (const Image& im : kImages) {
        SCOPED_TRACE(Describe(im));
        TiffMessages().clear();
        const Bytes samples = MakeSamples(im, ++seed);
        MemoryFile file;
        {
            TiffHandle t = OpenMemory(file, WriteMode(im));
            ASSERT_TRUE(t) << TiffMessages();
            SetTags(t.get(), im);
            for (std::uint32_t s = 0; s < im.strips(); ++s) {
                Bytes copy(samples.begin() + static_cast<std::ptrdiff_t>(im.strip_offset(s)),
                           samples.begin() + static_cast<std::ptrdiff_t>(im.strip_offset(s) + im.strip_bytes(s)));
                ASSERT_GE(TIFFWriteEncodedStrip(t.get(), s, copy.data(), static_cast<tmsize_t>(copy.size())), 0)
                    << TiffMessages();
            }
        }
        TiffHandle t = OpenMemory(file, "r");
        ASSERT_TRUE(t) << TiffMessages();
        ASSERT_EQ(TIFFIsBigEndian(t.get()) != 0, im.layout.byte_order == ByteOrder::Big);
        const Bytes file_order = InOrder(samples, im.sample_bytes(), im.layout.byte_order);
        for (std::uint32_t s = 0; s < im.strips(); ++s) {
            SCOPED_TRACE("strip " + std::to_string(s));
            Bytes raw(static_cast<std::size_t>(TIFFRawStripSize(t.get(), s)));
            ASSERT_EQ(TIFFReadRawStrip(t.get(), s, raw.data(), static_cast<tmsize_t>(raw.size())),
                      static_cast<tmsize_t>(raw.size()))
                << TiffMessages();
            const auto first = static_cast<std::ptrdiff_t>(im.strip_offset(s));
            const auto last = static_cast<std::ptrdiff_t>(im.strip_offset(s) + im.strip_bytes(s));
            const Bytes strip_samples(samples.begin() + first, samples.begin() + last);
            Bytes want(file_order.begin() + first, file_order.begin() + last);

            // libtiff 4.5 writes the floating-point predictor's byte planes
            // for a file whose byte order is not the host's after it has
            // swapped the samples into the file's order, so its planes come
            // least significant first, against Technical Note 3, and it does
            // not read such a strip back itself (it reads standard planes:
            // see the other test).  Where libtiff cannot read its own strip
            // back and this is the cause, the planes hold the samples with
            // their bytes reversed, and that is what the standard decoding
            // must give, byte for byte.
            Bytes own(im.strip_bytes(s));
            ASSERT_EQ(TIFFReadEncodedStrip(t.get(), s, own.data(), static_cast<tmsize_t>(own.size())),
                      static_cast<tmsize_t>(own.size()))
                << TiffMessages();
            if (own != strip_samples) {
                const bool swapped_planes = im.floating() && im.layout.byte_order != vornlzw::native_byte_order;
                ASSERT_TRUE(swapped_planes) << "libtiff does not read its own strip back: " << FirstDifference(own, strip_samples);
                const ByteOrder other = im.layout.byte_order == ByteOrder::Big ? ByteOrder::Little : ByteOrder::Big;
                want = InOrder(strip_samples, im.sample_bytes(), other);
            }
            for (std::size_t window : kWindows) {
                SCOPED_TRACE("output windows of " + std::to_string(window) + " bytes");
                std::optional<RowPredictor> rows = RowPredictor::create(im.layout, im.width);
                ASSERT_TRUE(rows);
                Bytes got;
                const std::int32_t status =
                    DecodeStrip(raw, window, im.strip_bytes(s), [&](std::span<std::uint8_t> w) {
                        rows->undo(w, [&](std::span<std::uint8_t> row) { got.insert(got.end(), row.begin(), row.end()); });
                    });
                EXPECT_EQ(status, LZW_END);
                EXPECT_EQ(rows->pending(), 0u);
                EXPECT_TRUE(got == want) << FirstDifference(got, want);
            }
        }
    }
}

// We write, libtiff reads.
TEST(WideInterop, OurStripsReadBackThroughLibtiff) {
    std::uint64_t seed = 2000;
    for (const Image& im : kImages) {
        for (std::size_t window : kWindows) {
            SCOPED_TRACE(Describe(im) + ", output windows of " + std::to_string(window) + " bytes");
            TiffMessages().clear();
            const Bytes samples = MakeSamples(im, ++seed);
            Bytes file_order = InOrder(samples, im.sample_bytes(), im.layout.byte_order);
            std::vector<Bytes> strips;
            for (std::uint32_t s = 0; s < im.strips(); ++s) {
                std::optional<RowPredictor> rows = RowPredictor::create(im.layout, im.width);
                ASSERT_TRUE(rows);
                Bytes predicted;
                // The strip as the encoder's input, in windows that cut rows.
                const std::span<std::uint8_t> strip =
                    std::span<std::uint8_t>(file_order).subspan(im.strip_offset(s), im.strip_bytes(s));
                for (std::size_t at = 0; at < strip.size(); at += window) {
                    rows->apply(strip.subspan(at, std::min(window, strip.size() - at)), [&](std::span<std::uint8_t> row) {
                        predicted.insert(predicted.end(), row.begin(), row.end());
                    });
                }
                ASSERT_EQ(predicted.size(), im.strip_bytes(s));
                strips.push_back(EncodeStrip(predicted, window));
                ASSERT_FALSE(strips.back().empty());
            }
            MemoryFile file;
            {
                TiffHandle t = OpenMemory(file, WriteMode(im));
                ASSERT_TRUE(t) << TiffMessages();
                SetTags(t.get(), im);
                for (std::uint32_t s = 0; s < im.strips(); ++s)
                    ASSERT_GE(TIFFWriteRawStrip(t.get(), s, strips[s].data(), static_cast<tmsize_t>(strips[s].size())), 0)
                        << TiffMessages();
            }
            TiffHandle t = OpenMemory(file, "r");
            ASSERT_TRUE(t) << TiffMessages();
            for (std::uint32_t s = 0; s < im.strips(); ++s) {
                SCOPED_TRACE("strip " + std::to_string(s));
                Bytes got(im.strip_bytes(s));
                EXPECT_EQ(TIFFReadEncodedStrip(t.get(), s, got.data(), static_cast<tmsize_t>(got.size())),
                          static_cast<tmsize_t>(got.size()))
                    << TiffMessages();
                const Bytes want(samples.begin() + static_cast<std::ptrdiff_t>(im.strip_offset(s)),
                                 samples.begin() + static_cast<std::ptrdiff_t>(im.strip_offset(s) + im.strip_bytes(s)));
                EXPECT_TRUE(got == want) << FirstDifference(got, want);
            }
        }
    }
}

}  // namespace
