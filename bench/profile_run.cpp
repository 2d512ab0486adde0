// profile_run.cpp - runs one of our codec's jobs a fixed number of times, for
// a profiler: perf record, or valgrind --tool=callgrind, whose instruction
// counts do not depend on the load of a shared machine and so compare two
// builds or two versions of a routine reliably.  The image is one of the
// generated corpus (1 MiB); the decode is checked against the original.
//
//   profile_run decode|encode tiff|tiff-pred2|tiff-strips|gif8|gif4|gif2|gif1 IMAGE [ITERATIONS [WINDOW]]
//
// tiff-strips codes the image as TIFF strips of 8 KiB, one instance
// restarted per strip (InitNoMalloc), as the benchmark's "8K strips" rows.
// WINDOW is the size of the input and output windows of the timed calls
// (default 65535, the largest; 4096 shows the cost of streaming).
//
// e.g. valgrind --tool=callgrind build/bench/bench/profile_run decode tiff photo-gray 3
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "corpus.h"
#include "ours.h"

int main(int argc, char** argv) {
    try {
        if (argc < 4) {
            std::fprintf(stderr,
                         "usage: profile_run decode|encode tiff|tiff-pred2|tiff-strips|gif8|gif4|gif2|gif1 IMAGE [ITERATIONS [WINDOW]]\n");
            return 2;
        }
        const std::string dir = argv[1], dialect = argv[2], name = argv[3];
        const int iters = argc > 4 ? std::max(1, std::atoi(argv[4])) : 10;
        const size_t window = argc > 5 ? static_cast<size_t>(std::clamp(std::atoi(argv[5]), 1, 65535)) : bench::kWholeWindow;
        if (dir != "decode" && dir != "encode") throw std::runtime_error("direction must be decode or encode");

        bench::Image img;
        for (auto& i : bench::GenerateCorpus(1u << 20))
            if (i.name == name) img = std::move(i);
        if (img.pixels.empty()) throw std::runtime_error("no generated image " + name);

        int bits = 8;
        bench::OurSettings s = bench::TiffSettings(), encodeWith = s;
        if (dialect == "tiff-pred2") {
            s = bench::TiffDiffSettings(img.width, img.channels);
        } else if (dialect.rfind("gif", 0) == 0) {
            bits = std::atoi(dialect.c_str() + 3);
            int need = 0;
            while ((img.maxValue >> need) != 0) need++;
            if (img.channels != 1 || need > bits) throw std::runtime_error(name + " does not fit " + dialect);
            s = encodeWith = bench::GifSettings(bits, img.width);
        } else if (dialect != "tiff" && dialect != "tiff-strips") {
            throw std::runtime_error("unknown dialect " + dialect);
        }
        const std::vector<uint8_t> plain = bits < 8 ? bench::PackSamples(img, bits) : img.pixels;

        // For mode 3 the stream holds differenced samples, as a TIFF with
        // Predictor 2 does; our encoder does no differencing, so do it here.
        std::vector<uint8_t> input = plain;
        if (dialect == "tiff-pred2") {
            const size_t row = img.rowBytes(), c = static_cast<size_t>(img.channels);
            for (size_t y = 0; y < static_cast<size_t>(img.height); y++)
                for (size_t x = row; x-- > c;) input[y * row + x] = static_cast<uint8_t>(input[y * row + x] - input[y * row + x - c]);
        }
        std::vector<uint8_t> enc(plain.size() * 2 + 65536), out(plain.size() + 65536);
        const size_t n = bench::OursEncode(encodeWith, input.data(), input.size(), enc.data(), enc.size(), bench::kWholeWindow,
                                           bench::kWholeWindow);

        // Strips: the encoded strips, and each timed pass over all of them.
        constexpr size_t kStripBytes = 8192;
        std::vector<std::vector<uint8_t>> strips;
        std::vector<size_t> sizes;
        if (dialect == "tiff-strips") {
            bench::OursEncodeStrips(s, input.data(), input.size(), kStripBytes, enc.data(), enc.size(), &sizes);
            size_t at = 0;
            for (size_t z : sizes) {
                strips.emplace_back(enc.begin() + static_cast<std::ptrdiff_t>(at), enc.begin() + static_cast<std::ptrdiff_t>(at + z));
                at += z;
            }
        }

        const auto t0 = std::chrono::steady_clock::now();
        size_t got = 0;
        for (int i = 0; i < iters; i++) {
            if (!strips.empty() && dir == "decode")
                got = bench::OursDecodeStrips(s, strips, out.data(), plain.size(), kStripBytes);
            else if (!strips.empty())
                got = bench::OursEncodeStrips(s, input.data(), input.size(), kStripBytes, enc.data(), enc.size(), &sizes);
            else if (dir == "decode")
                got = bench::OursDecode(s, enc.data(), n, out.data(), out.size(), window, window);
            else
                got = bench::OursEncode(encodeWith, input.data(), input.size(), enc.data(), enc.size(), window, window);
        }
        const double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (dir == "decode" && (got != plain.size() || std::memcmp(out.data(), plain.data(), got) != 0))
            throw std::runtime_error("decoded bytes differ from the original");
        if (dir == "encode" && strips.empty() && got != n) throw std::runtime_error("stream length changed between runs");
        std::printf("%s %s %s: %d x %zu image bytes, windows of %zu, %.1f MB/s, stream %zu bytes\n", dir.c_str(), dialect.c_str(),
                    name.c_str(), iters, img.bytes(), window, static_cast<double>(img.bytes()) * iters / 1e6 / sec, n);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "profile_run: %s\n", e.what());
        return 1;
    }
}
