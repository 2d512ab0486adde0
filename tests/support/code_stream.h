// code_stream.h - test-only helpers: pack a list of codes at given widths
// into a byte stream, least or most significant bit first, and a block that
// ends itself.  Independent of the library's own code writers, so that tests
// of the decoder do not rest on the encoder.
#ifndef VORNLZW_TESTS_CODE_STREAM_H
#define VORNLZW_TESTS_CODE_STREAM_H

#include <cstdint>
#include <vector>

namespace vornlzw_test {

struct Code {
    uint32_t value;
    int width;
};

// LSB first (GIF): each code's low bit goes to the lowest free bit.
inline std::vector<uint8_t> PackLsb(const std::vector<Code>& codes) {
    std::vector<uint8_t> out;
    uint64_t acc = 0;
    int bits = 0;
    for (const Code& c : codes) {
        acc |= static_cast<uint64_t>(c.value) << bits;
        bits += c.width;
        while (bits >= 8) {
            out.push_back(static_cast<uint8_t>(acc));
            acc >>= 8;
            bits -= 8;
        }
    }
    if (bits > 0) out.push_back(static_cast<uint8_t>(acc));
    return out;
}

// MSB first (TIFF): each code's high bit goes to the highest free bit.
inline std::vector<uint8_t> PackMsb(const std::vector<Code>& codes) {
    std::vector<uint8_t> out;
    uint64_t acc = 0;
    int bits = 0;
    for (const Code& c : codes) {
        acc = (acc << c.width) | c.value;
        bits += c.width;
        while (bits >= 8) {
            out.push_back(static_cast<uint8_t>(acc >> (bits - 8)));
            bits -= 8;
        }
    }
    if (bits > 0) out.push_back(static_cast<uint8_t>(acc << (8 - bits)));
    return out;
}

// Codes all of one width.
inline std::vector<Code> AtWidth(int width, std::initializer_list<uint32_t> values) {
    std::vector<Code> codes;
    for (uint32_t v : values) codes.push_back({v, width});
    return codes;
}

}  // namespace vornlzw_test

#endif  // VORNLZW_TESTS_CODE_STREAM_H
