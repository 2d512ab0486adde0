// tolerant_samples.cpp - writes the hand-made LZW streams of
// tolerant_streams.h that tool_test.sh's "tolerant" case decodes with the
// vornlzw tool, each with the bytes a tolerant decoder must give:
//   deferred.gif / .tiff   codes after a full table, then a clear code
//                          (GIF, 8-bit) or the end code (TIFF)
//   noclear.gif / .tiff    no clear code first (GIF with 4-bit samples)
// as NAME.lzw and NAME.raw in the current directory.
#include <cstdio>
#include <string>
#include <vector>

#include "tolerant_streams.h"

using vornlzw_tolerant::Dialect;
using vornlzw_tolerant::StreamBuilder;

namespace {

bool write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

bool save(const std::string& name, const StreamBuilder& b) {
    return write(name + ".lzw", b.bytes()) && write(name + ".raw", b.output());
}

}  // namespace

int main() {
    StreamBuilder deferred_gif(Dialect::gif(8));
    deferred_gif.fill_table();
    deferred_gif.frozen_codes(2000, 1);
    deferred_gif.clear();
    for (int c : {7, 8, 9, 258, 260}) deferred_gif.code(c);
    deferred_gif.end();

    StreamBuilder deferred_tiff(Dialect::tiff());
    deferred_tiff.fill_table();
    deferred_tiff.frozen_codes(600, 2);
    deferred_tiff.end();

    StreamBuilder noclear_gif(Dialect::gif(4), false);
    for (int i = 0; i < 500; ++i) noclear_gif.code((i * 3) % 16);
    noclear_gif.end();

    StreamBuilder noclear_tiff(Dialect::tiff(), false);
    for (int i = 0; i < 500; ++i) noclear_tiff.code((i * 11) % 256);
    noclear_tiff.code(300);
    noclear_tiff.end();

    const bool ok = save("deferred.gif", deferred_gif) && save("deferred.tiff", deferred_tiff) &&
                    save("noclear.gif", noclear_gif) && save("noclear.tiff", noclear_tiff);
    if (!ok) std::perror("tolerant_samples");
    return ok ? 0 : 1;
}
