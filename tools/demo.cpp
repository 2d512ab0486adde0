// demo.cpp - `vornlzw demo`: a quick look at what the codec does.  It builds
// one synthetic photograph-like image (smooth gradients, a few hard edges
// and some noise), brings it into the layout each dialect expects, encodes
// and decodes it with the one-shot helpers of vornlzw.hpp, checks that the
// data comes back unchanged, and prints one line per dialect.
#include "demo.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "vornlzw.hpp"

namespace vornlzw_tool {
namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;

// One RGB image, 8 bits per sample; deterministic.
std::vector<std::uint8_t> make_rgb() {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kWidth) * kHeight * 3);
    std::uint32_t noise = 12345;
    std::size_t i = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            noise = noise * 1103515245u + 12345u;
            const int grain = static_cast<int>((noise >> 16) & 3u);
            const bool disc = (x - 600) * (x - 600) + (y - 380) * (y - 380) < 200 * 200;
            const int r = disc ? 220 : x * 255 / kWidth;
            const int g = disc ? 40 : y * 255 / kHeight;
            const int b = (x / 128 + y / 128) % 2 != 0 ? 160 : 90;
            rgb[i++] = static_cast<std::uint8_t>((r + grain) & 0xFF);
            rgb[i++] = static_cast<std::uint8_t>((g + grain) & 0xFF);
            rgb[i++] = static_cast<std::uint8_t>(b);
        }
    }
    return rgb;
}

// The image as 8-bit grey levels, one byte per pixel.
std::vector<std::uint8_t> to_grey(const std::vector<std::uint8_t>& rgb) {
    std::vector<std::uint8_t> grey(rgb.size() / 3);
    for (std::size_t p = 0; p < grey.size(); ++p)
        grey[p] = static_cast<std::uint8_t>((rgb[3 * p] * 3 + rgb[3 * p + 1] * 6 + rgb[3 * p + 2]) / 10);
    return grey;
}

// Grey levels reduced to `bits` bits and packed, first pixel in the most
// significant bits, every row starting on a new byte.
std::vector<std::uint8_t> pack(const std::vector<std::uint8_t>& grey, int bits) {
    const int per_byte = 8 / bits;
    const std::size_t row_bytes = (kWidth + static_cast<std::size_t>(per_byte) - 1) / static_cast<std::size_t>(per_byte);
    std::vector<std::uint8_t> packed(row_bytes * kHeight, 0);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const unsigned level = grey[static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)] >> (8 - bits);
            const int shift = 8 - bits * (x % per_byte + 1);
            packed[static_cast<std::size_t>(y) * row_bytes + static_cast<std::size_t>(x / per_byte)] |=
                static_cast<std::uint8_t>(level << shift);
        }
    }
    return packed;
}

struct Case {
    const char* name;
    const char* options;  // the tool's options for the same settings
    vornlzw::Settings settings;
    const std::vector<std::uint8_t>* data;
};

double megabytes_per_second(std::size_t bytes, double seconds) {
    return seconds > 0 ? static_cast<double>(bytes) / seconds / 1e6 : 0.0;
}

}  // namespace

int run_demo() {
    using Clock = std::chrono::steady_clock;
    const std::vector<std::uint8_t> rgb = make_rgb();
    const std::vector<std::uint8_t> grey = to_grey(rgb);
    const std::vector<std::uint8_t> grey4 = pack(grey, 4);
    const std::vector<std::uint8_t> grey1 = pack(grey, 1);
    // For the predictor dialect the data is the raw RGB image: the tool (and
    // this demo) difference it before encoding, and the decoder undoes it.
    const Case cases[] = {
        {"GIF, 8-bit grey", "--gif", vornlzw::Settings::gif(8), &grey},
        {"GIF, 4-bit grey", "--gif --bits 4 --row-width 1024", vornlzw::Settings::gif(4, kWidth), &grey4},
        {"GIF, 1-bit", "--gif --bits 1 --row-width 1024", vornlzw::Settings::gif(1, kWidth), &grey1},
        {"TIFF, RGB", "--tiff", vornlzw::Settings::tiff(), &rgb},
        {"TIFF + predictor, RGB", "--tiff-predictor --samples-per-pixel 3 --row-width 1024",
         vornlzw::Settings::tiff_predictor(8, 3, kWidth), &rgb},
    };

    std::printf("vornlzw demo: a generated %dx%d image through each dialect\n\n", kWidth, kHeight);
    std::printf("%-22s %10s %10s %7s %11s %11s  %s\n", "dialect", "raw bytes", "LZW bytes", "ratio", "encode MB/s",
                "decode MB/s", "result");
    int failures = 0;
    for (const Case& c : cases) {
        std::vector<std::uint8_t> input = *c.data;
        vornlzw::Settings encode_settings = c.settings;
        const auto t0 = Clock::now();
        if (c.settings.dialect == vornlzw::Dialect::TiffPredictor) {
            vornlzw::HorizontalDifferencer(c.settings).apply(input);
            encode_settings = vornlzw::Settings::tiff();
        }
        auto encoded = vornlzw::encode(encode_settings, input);
        const auto t1 = Clock::now();
        if (!encoded) {
            std::printf("%-22s encode failed: %s\n", c.name, std::string(vornlzw::describe(encoded.error())).c_str());
            ++failures;
            continue;
        }
        auto decoded = vornlzw::decode(c.settings, *encoded);
        const auto t2 = Clock::now();
        const bool same = decoded && *decoded == *c.data;
        if (!same) ++failures;
        const double enc_s = std::chrono::duration<double>(t1 - t0).count();
        const double dec_s = std::chrono::duration<double>(t2 - t1).count();
        std::printf("%-22s %10zu %10zu %6.2f:1 %11.1f %11.1f  %s\n", c.name, c.data->size(), encoded->size(),
                    encoded->empty() ? 0.0 : static_cast<double>(c.data->size()) / static_cast<double>(encoded->size()),
                    megabytes_per_second(c.data->size(), enc_s), megabytes_per_second(c.data->size(), dec_s),
                    same ? "round trip exact"
                         : (decoded ? "DECODED DATA DIFFERS"
                                    : ("DECODE FAILED: " + std::string(vornlzw::describe(decoded.error()))).c_str()));
    }
    std::printf("\nThe same with the tool:  vornlzw encode OPTIONS in out.lzw && vornlzw decode OPTIONS out.lzw copy\n");
    for (const Case& c : cases) std::printf("  %-22s %s\n", c.name, c.options);
    return failures == 0 ? 0 : 1;
}

}  // namespace vornlzw_tool
