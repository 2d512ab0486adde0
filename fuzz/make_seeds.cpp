// make_seeds.cpp - writes the seed corpora of the two fuzz targets:
// OUT/decode/* (a settings header and a code stream written by the
// library's own encoder) and OUT/roundtrip/* (a settings header and the
// image itself), for every mode and sample layout and a handful of small
// images: empty, a single byte, long runs, a gradient, a short texture,
// noise, and noise long enough to fill the code table and clear it.
// scripts/make-fuzz-seeds.sh builds and runs it; the output is committed as
// fuzz/corpus/.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_support.h"

using namespace vornlzw_fuzz;
namespace fs = std::filesystem;

namespace {

struct Image {
    const char* name;
    std::vector<uint8_t> bytes;
};

std::vector<uint8_t> Noise(std::size_t n, uint32_t seed, unsigned range) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>((x >> 8) % range);
    }
    return v;
}

std::vector<Image> Images() {
    std::vector<Image> images;
    images.push_back({"empty", {}});
    images.push_back({"byte", {0x5A}});
    images.push_back({"run", std::vector<uint8_t>(700, 0x00)});
    std::vector<uint8_t> gradient(512);
    for (std::size_t i = 0; i < gradient.size(); ++i) gradient[i] = static_cast<uint8_t>(i);
    images.push_back({"gradient", gradient});
    std::vector<uint8_t> texture;
    for (int row = 0; row < 24; ++row)
        for (int col = 0; col < 40; ++col) texture.push_back(static_cast<uint8_t>((row / 3 + col / 5) % 4 * 0x55));
    images.push_back({"texture", texture});
    images.push_back({"noise", Noise(200, 7, 256)});
    images.push_back({"fewcolours", Noise(1500, 11, 3)});
    images.push_back({"fills-table", Noise(7000, 3, 256)});
    return images;
}

// {mode, layout byte, rowWidth, name}; the layout byte is read as in
// fuzz_support.h (mode 1: bits per sample index, mode 3: pixel layout).
struct Setting {
    uint8_t mode, layout;
    uint16_t rowWidth;
    const char* name;
    bool decodeOnly;
};

constexpr Setting kSettings[] = {
    {1, 3, 0, "gif8", false},       {1, 2, 0, "gif4", false},         {1, 2, 13, "gif4-row13", false},
    {1, 1, 0, "gif2", false},       {1, 1, 7, "gif2-row7", false},    {1, 0, 0, "gif1", false},
    {1, 0, 10, "gif1-row10", false}, {2, 0, 0, "tiff", false},         {3, 0, 16, "diff8-row16", false},
    {3, 1, 5, "diff24-row5", false}, {3, 2, 4, "diff32-row4", false}, {3, 3, 10, "diff1-row10", false},
    {3, 4, 6, "diff2-row6", false},  {3, 5, 0, "diff4", false},       {3, 6, 9, "diff3", false},
    {3, 7, 8, "diff16", true},      {1, 4, 0, "gif3", false},         {1, 5, 0, "gif5", false},
    {1, 6, 0, "gif6", false},       {1, 7, 0, "gif7", false},
};

void Write(const fs::path& path, const uint8_t* header, const std::vector<uint8_t>& body) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header), kHeaderSize);
    out.write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
    FUZZ_CHECK(out.good(), "cannot write %s", path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    const fs::path root(argv[1]);
    fs::create_directories(root / "decode");
    fs::create_directories(root / "roundtrip");
    int files = 0;
    uint32_t seed = 1;
    for (const Setting& set : kSettings) {
        for (const Image& image : Images()) {
            uint8_t header[kHeaderSize];
            WriteSettings(header, set.mode, set.layout, set.rowWidth, seed++);
            const Settings s = ReadSettings(header, true);
            const std::string name = std::string(set.name) + "-" + image.name;
            // With 3, 5, 6 or 7 bits per sample each byte is one sample below 2^bits.
            std::vector<uint8_t> pixels = image.bytes;
            if (s.mode == LZW_MODE_GIF && !PacksSamples(s.mode, s.bitsPerSample) && s.bitsPerSample < 8)
                for (uint8_t& v : pixels) v &= static_cast<uint8_t>((1u << s.bitsPerSample) - 1);
            const std::vector<uint8_t> stream = EncodeStream(s, pixels.data(), pixels.size(), Schedule::Large());
            Write(root / "decode" / name, header, stream);
            ++files;
            if (!set.decodeOnly) {
                Write(root / "roundtrip" / name, header, pixels);
                ++files;
            }
        }
    }
    std::printf("%d seeds written to %s\n", files, root.c_str());
    return 0;
}
