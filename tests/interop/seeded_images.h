// seeded_images.h - a small deterministic random generator and the image
// content made from it, so that every interop image is built at test time
// and is the same on every machine and standard library.
#ifndef VORNLZW_INTEROP_SEEDED_IMAGES_H
#define VORNLZW_INTEROP_SEEDED_IMAGES_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vornlzw_interop {

// SplitMix64: tiny, fast and fully specified, unlike the distributions of
// <random>, whose results differ between standard libraries.
class SeededRandom {
public:
    explicit SeededRandom(uint64_t seed) : state_(seed) {}

    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

    // A value in [0, n), n > 0.
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }

    // A value in [lo, hi].
    int Between(int lo, int hi) {
        return lo + static_cast<int>(Below(static_cast<uint32_t>(hi - lo + 1)));
    }

private:
    uint64_t state_;
};

// How compressible the generated samples are.
enum class Texture {
    Noise,   // independent random values: short strings, the table fills fast
    Mixed,   // runs, repeats of earlier stretches and noise, like a real image
    Smooth,  // slow ramps with a little noise: what differencing is made for
};

// `count` samples, each below `levels` (2..256).
inline std::vector<uint8_t> MakeSamples(size_t count, int levels, Texture texture,
                                        uint64_t seed) {
    SeededRandom rng(seed);
    std::vector<uint8_t> out;
    out.reserve(count);
    const auto lv = static_cast<uint32_t>(levels);
    while (out.size() < count) {
        switch (texture) {
        case Texture::Noise:
            out.push_back(static_cast<uint8_t>(rng.Below(lv)));
            break;
        case Texture::Mixed: {
            const size_t len = static_cast<size_t>(rng.Between(1, 48));
            const uint32_t kind = rng.Below(3);
            if (kind == 0) {  // a run of one value
                const auto v = static_cast<uint8_t>(rng.Below(lv));
                for (size_t i = 0; i < len; ++i) out.push_back(v);
            } else if (kind == 1 && out.size() > len) {  // an earlier stretch again
                const size_t from = rng.Below(static_cast<uint32_t>(out.size() - len));
                for (size_t i = 0; i < len; ++i) out.push_back(out[from + i]);
            } else {  // noise
                for (size_t i = 0; i < len; ++i) out.push_back(static_cast<uint8_t>(rng.Below(lv)));
            }
            break;
        }
        case Texture::Smooth: {
            const size_t len = static_cast<size_t>(rng.Between(8, 64));
            int v = out.empty() ? static_cast<int>(rng.Below(lv)) : out.back();
            const int step = rng.Between(-2, 2);
            for (size_t i = 0; i < len; ++i) {
                v += step + rng.Between(-1, 1);
                v = ((v % levels) + levels) % levels;
                out.push_back(static_cast<uint8_t>(v));
            }
            break;
        }
        }
    }
    out.resize(count);
    return out;
}

}  // namespace vornlzw_interop

#endif  // VORNLZW_INTEROP_SEEDED_IMAGES_H
