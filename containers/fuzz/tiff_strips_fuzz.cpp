// tiff_strips_fuzz.cpp - libFuzzer target: one input is one TIFF file in
// memory; every image of its IFD chain is parsed and its strips decoded
// into a counting sink.  Besides the sanitizers' checks it aborts when a
// page decodes "successfully" to a byte count other than its size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "vornlzw_containers/tiff_reader.h"

using namespace vornlzw_containers;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> file(data, size);
    TiffLimits limits;
    limits.maxImageBytes = uint64_t{1} << 24;  // keeps one input's work small
    limits.maxPages = 64;
    std::vector<TiffPage> pages;
    if (ParseTiff(file, limits, true, pages)) return 0;
    for (const TiffPage& page : pages) {
        uint64_t written = 0;
        const auto status = DecodeTiffPage(file, page, [&written](std::span<const uint8_t> d) {
            written += d.size();
            return true;
        });
        if (!status && written != page.ImageBytes()) std::abort();
    }
    return 0;
}
