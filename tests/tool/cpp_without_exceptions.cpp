// cpp_without_exceptions.cpp - vornlzw.hpp in a program built with
// -fno-exceptions -fno-rtti: creating a decoder and an encoder, streaming,
// the one-shot helpers and their error results all work without either.
#include <cstdio>
#include <vector>

#include "vornlzw.hpp"

// Round-trips 100000 patterned bytes through the one-shot helpers, once as an 8-bit GIF stream and
// once as TIFF, then provokes two errors that must come back as result values. Failures are
// counted instead of ending the run, so one broken case does not hide the later ones, and the exit
// status is 0 when the count stays zero.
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
        // The first test guards the dereference, since a failed result holds no bytes to compare.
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
    auto refused = vornlzw::Decoder::create(vornlzw::Settings::gif(3));
    if (refused || refused.error() != vornlzw::Error::UnsupportedSettings) {
        std::printf("unsupported settings not refused\n");
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
