// ours_cpp.h - the C++ interface's one-shot GIF decode under either policy
// (strict, as the C entry points decode, or tolerant), for the benchmark.
#ifndef VORNLZW_BENCH_OURS_CPP_H
#define VORNLZW_BENCH_OURS_CPP_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

// Decodes the 8-bit GIF stream src[0..n) into out; returns its length
// (0 when the stream was refused).
size_t OursCppDecodeGif8(const uint8_t* src, size_t n, bool tolerant, std::vector<uint8_t>& out);

}  // namespace bench

#endif  // VORNLZW_BENCH_OURS_CPP_H
