// test_inputs.h - the generated inputs that the encoder and round-trip
// suites share: noise (every string short, the table fills fast), smooth
// image-like rows with a little noise (long matches, as in real images),
// gradients that change from row to row, and runs of one value.  Each is a
// pure function of its size and seed, so a failing case can be rebuilt.
#ifndef VORNLZW_TESTS_TEST_INPUTS_H
#define VORNLZW_TESTS_TEST_INPUTS_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace vornlzw_test {

using Bytes = std::vector<uint8_t>;

// Uniformly random bytes.
inline Bytes Noise(std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes v(n);
    for (auto& x : v) x = static_cast<uint8_t>(rng());
    return v;
}

// Smooth rows with a little noise: a ramp repeating every 97 bytes.
inline Bytes ImageLike(std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i % 97) / 8 + (rng() % 8 == 0 ? rng() % 3 : 0));
    return v;
}

// Smooth gradients with some noise over rows of 640 bytes, changing from
// row to row.
inline Bytes Gradient(std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes v(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t x = i % 640, y = i / 640;
        v[i] = static_cast<uint8_t>((x / 3 + y / 2) % 256 + (rng() % 16 == 0 ? rng() % 4 : 0));
    }
    return v;
}

// n bytes of one value.
inline Bytes Flat(std::size_t n, uint8_t value) { return Bytes(n, value); }

}  // namespace vornlzw_test

#endif  // VORNLZW_TESTS_TEST_INPUTS_H
