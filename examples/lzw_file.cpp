// lzw_file.cpp - GIF LZW of a whole file with the C++ interface's one-shot
// helpers: `lzw_file encode IN OUT` or `lzw_file decode IN OUT`, 8-bit
// samples.  Errors come back as values; nothing throws.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include "vornlzw.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: lzw_file encode|decode IN OUT\n");
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    const std::vector<std::uint8_t> input(std::istreambuf_iterator<char>(in), {});
    const auto settings = vornlzw::Settings::gif(8);
    auto result = std::string_view(argv[1]) == "encode" ? vornlzw::encode(settings, input)
                                                        : vornlzw::decode(settings, input);
    if (!result) {
        std::fprintf(stderr, "lzw_file: %s\n", vornlzw::describe(result.error()).data());
        return 1;
    }
    std::ofstream(argv[3], std::ios::binary).write(reinterpret_cast<const char*>(result->data()),
                                                    static_cast<std::streamsize>(result->size()));
    std::printf("%zu bytes -> %zu bytes\n", input.size(), result->size());
    return 0;
}
