// ours_cpp.cpp - decodes through the C++ interface (vornlzw.hpp), so that the
// benchmark can set its strict and tolerant policies side by side.  Kept
// apart from the rest of the benchmark, which also sees the codec's
// internal headers.
#include "ours_cpp.h"

#include "vornlzw.hpp"

namespace bench {

size_t OursCppDecodeGif8(const uint8_t* src, size_t n, bool tolerant, std::vector<uint8_t>& out) {
    vornlzw::DecodeOptions options;
    options.policy = tolerant ? vornlzw::Policy::Tolerant : vornlzw::Policy::Strict;
    auto result = vornlzw::decode(vornlzw::Settings::gif(8), {src, n}, options);
    if (result) {
        out = std::move(*result);
    } else {
        out.clear();
    }
    return out.size();
}

}  // namespace bench
