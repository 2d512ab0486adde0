// cpp_without_exceptions.cpp - vornlzw.hpp in a program built with
// -fno-exceptions -fno-rtti: creating a decoder and an encoder, streaming,
// the one-shot helpers and their error results, the tolerant policy and the
// wide-sample RowPredictor (vornlzw_predictors.hpp) all work without either.
#include <cstdio>
#include <vector>

#include "vornlzw.hpp"

int main() {
    std::vector<std::uint8_t> data(100000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 5));
    int failures = 0;
    for (const vornlzw::Settings& s : {vornlzw::Settings::gif(8), vornlzw::Settings::tiff()}) {
        auto encoded = vornlzw::encode(s, data);
        if (!encoded) {
            std::printf("encode failed: %.*s\n", static_cast<int>(vornlzw::describe(encoded.error()).size()),
                        vornlzw::describe(encoded.error()).data());
            ++failures;
            continue;
        }
        auto decoded = vornlzw::decode(s, *encoded);
        if (!decoded || *decoded != data) {
            std::printf("round trip failed in dialect %d\n", static_cast<int>(s.dialect));
            ++failures;
        }
    }
    const std::uint8_t garbage[] = {0x00, 0x00, 0x00};
    auto bad = vornlzw::decode(vornlzw::Settings::tiff(), garbage);
    if (bad || bad.error() != vornlzw::Error::BadData) {
        std::printf("invalid data not reported\n");
        ++failures;
    }
    auto refused = vornlzw::Decoder::create(vornlzw::Settings::gif(9));
    if (refused || refused.error() != vornlzw::Error::UnsupportedSettings) {
        std::printf("unsupported settings not refused\n");
        ++failures;
    }
    // Tolerant: a TIFF stream whose first code is a literal (no clear code):
    // 'A' (65) and the end code, 9 bits each, MSB first.
    const std::uint8_t no_clear[] = {0x20, 0xC0, 0x40};
    vornlzw::DecodeOptions tolerant;
    tolerant.policy = vornlzw::Policy::Tolerant;
    vornlzw::DecodeReport report;
    auto literal = vornlzw::decode(vornlzw::Settings::tiff(), no_clear, tolerant, report);
    if (!literal || literal->size() != 1 || (*literal)[0] != 65 || !report.missing_clear ||
        vornlzw::decode(vornlzw::Settings::tiff(), no_clear)) {
        std::printf("tolerant decoding of a stream without a clear code first failed\n");
        ++failures;
    }
    // RowPredictor: 16-bit little-endian samples, rows of 3, differences 1.
    auto rows = vornlzw::RowPredictor::create({vornlzw::Predictor::Horizontal, 16, 1, vornlzw::ByteOrder::Little}, 3);
    std::uint8_t row[6] = {5, 0, 1, 0, 1, 0};
    int whole = 0;
    if (rows) rows->undo(row, [&](std::span<std::uint8_t>) { ++whole; });
    if (!rows || whole != 1 || row[2] != 6 || row[4] != 7) {
        std::printf("RowPredictor failed\n");
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
