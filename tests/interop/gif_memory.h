// gif_memory.h - GIF files in memory: giflib's encoder writing into a byte
// vector and its DGifSlurp reading from one, a parser of the GIF block
// structure that takes out the first image's LZW minimum code size and the
// code stream from its data sub-blocks, and a writer that wraps a bare code
// stream into a complete GIF89a file (header, palette, image descriptor,
// code-size byte, 255-byte sub-blocks, trailer).
#ifndef VORNLZW_INTEROP_GIF_MEMORY_H
#define VORNLZW_INTEROP_GIF_MEMORY_H

#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vornlzw_interop {

// Bits of a GIF colour table with `colours` entries (a power of two, 2..256).
inline int GifTableBits(int colours) {
    int bits = 1;
    while ((1 << bits) < colours) ++bits;
    return bits;
}

// A grey ramp palette: any colours will do, the tests compare indices.
inline std::vector<GifColorType> GreyPalette(int colours) {
    std::vector<GifColorType> p(static_cast<size_t>(colours));
    for (int i = 0; i < colours; ++i) {
        const auto v = static_cast<GifByteType>(colours > 1 ? i * 255 / (colours - 1) : 0);
        p[static_cast<size_t>(i)] = {v, v, v};
    }
    return p;
}

// ------------------------------------------------------------ giflib writer

namespace gif_io {

inline int Append(GifFileType* gif, const GifByteType* data, int len) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), data, data + len);
    return len;
}

struct Source {
    const std::vector<uint8_t>* bytes;
    size_t pos;
};

inline int Take(GifFileType* gif, GifByteType* data, int len) {
    auto* src = static_cast<Source*>(gif->UserData);
    const size_t n = std::min(static_cast<size_t>(len), src->bytes->size() - src->pos);
    std::memcpy(data, src->bytes->data() + src->pos, n);
    src->pos += n;
    return static_cast<int>(n);
}

}  // namespace gif_io

// giflib encodes `pixels` (one index per byte, rows of `width`) as a GIF with
// a global palette of `colours` entries.  Returns the file, or an empty
// vector with `error` set.
inline std::vector<uint8_t> WriteGifWithGiflib(int width, int height, int colours,
                                               const std::vector<uint8_t>& pixels,
                                               std::string* error) {
    std::vector<uint8_t> out;
    int err = 0;
    GifFileType* gif = EGifOpen(&out, gif_io::Append, &err);
    if (!gif) {
        *error = std::string("EGifOpen: ") + GifErrorString(err);
        return {};
    }
    std::vector<GifColorType> palette = GreyPalette(colours);
    ColorMapObject* map = GifMakeMapObject(colours, palette.data());
    bool ok = map && EGifPutScreenDesc(gif, width, height, GifTableBits(colours), 0, map) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) == GIF_OK;
    std::vector<GifPixelType> row(static_cast<size_t>(width));
    for (int y = 0; ok && y < height; ++y) {
        std::memcpy(row.data(), pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width),
                    row.size());
        ok = EGifPutLine(gif, row.data(), width) == GIF_OK;
    }
    if (!ok) *error = std::string("giflib: ") + GifErrorString(gif->Error);
    if (map) GifFreeMapObject(map);
    if (EGifCloseFile(gif, &err) != GIF_OK && ok) {
        *error = std::string("EGifCloseFile: ") + GifErrorString(err);
        ok = false;
    }
    if (!ok) return {};
    return out;
}

// ------------------------------------------------------------ giflib reader

struct GifReadBack {
    bool ok = false;
    std::string error;
    int width = 0;
    int height = 0;
    int images = 0;
    std::vector<uint8_t> pixels;  // the first image's indices, width * height
};

inline GifReadBack ReadGifWithGiflib(const std::vector<uint8_t>& file) {
    GifReadBack r;
    gif_io::Source src{&file, 0};
    int err = 0;
    GifFileType* gif = DGifOpen(&src, gif_io::Take, &err);
    if (!gif) {
        r.error = std::string("DGifOpen: ") + GifErrorString(err);
        return r;
    }
    if (DGifSlurp(gif) != GIF_OK) {
        r.error = std::string("DGifSlurp: ") + GifErrorString(gif->Error);
    } else if (gif->ImageCount < 1) {
        r.error = "no image";
    } else {
        const SavedImage& img = gif->SavedImages[0];
        r.width = img.ImageDesc.Width;
        r.height = img.ImageDesc.Height;
        r.images = gif->ImageCount;
        r.pixels.assign(img.RasterBits,
                        img.RasterBits + static_cast<size_t>(r.width) * static_cast<size_t>(r.height));
        r.ok = true;
    }
    DGifCloseFile(gif, &err);
    return r;
}

// ------------------------------------------------------------ block parser

// The first image of a GIF file as its blocks carry it.
struct GifImageData {
    bool ok = false;
    std::string error;
    int screenWidth = 0, screenHeight = 0;
    int globalTableBits = 0;  // 0: no global colour table
    int width = 0, height = 0;
    bool interlaced = false;
    int minCodeSize = 0;             // the byte before the data sub-blocks
    std::vector<uint8_t> codes;      // the sub-blocks' contents, concatenated
    std::vector<size_t> blockSizes;  // the length byte of every data sub-block
    bool trailerSeen = false;        // a 0x3B after the first image
};

inline GifImageData ParseFirstGifImage(const std::vector<uint8_t>& f) {
    GifImageData g;
    size_t p = 0;
    auto need = [&](size_t n) { return p + n <= f.size(); };
    auto u16 = [&](size_t at) { return f[at] | (f[at + 1] << 8); };
    auto fail = [&](const std::string& why) {
        g.error = why + " at offset " + std::to_string(p);
        return g;
    };
    // Skips a chain of sub-blocks, optionally collecting their bytes.
    auto subBlocks = [&](std::vector<uint8_t>* into, std::vector<size_t>* sizes) {
        for (;;) {
            if (!need(1)) return false;
            const size_t n = f[p++];
            if (n == 0) return true;
            if (!need(n)) return false;
            if (into) into->insert(into->end(), f.begin() + static_cast<std::ptrdiff_t>(p),
                                   f.begin() + static_cast<std::ptrdiff_t>(p + n));
            if (sizes) sizes->push_back(n);
            p += n;
        }
    };

    if (!need(13) || (std::memcmp(f.data(), "GIF87a", 6) != 0 && std::memcmp(f.data(), "GIF89a", 6) != 0))
        return fail("no GIF header");
    g.screenWidth = u16(6);
    g.screenHeight = u16(8);
    const uint8_t screenFlags = f[10];
    p = 13;
    if (screenFlags & 0x80) {
        g.globalTableBits = (screenFlags & 7) + 1;
        p += 3u * (1u << g.globalTableBits);
    }
    for (;;) {
        if (!need(1)) return fail("file ends before an image");
        const uint8_t intro = f[p++];
        if (intro == 0x21) {  // extension: label, then sub-blocks
            if (!need(1)) return fail("cut extension");
            ++p;
            if (!subBlocks(nullptr, nullptr)) return fail("cut extension sub-blocks");
        } else if (intro == 0x2C) {  // image descriptor
            if (!need(9)) return fail("cut image descriptor");
            g.width = u16(p + 4);
            g.height = u16(p + 6);
            const uint8_t flags = f[p + 8];
            g.interlaced = (flags & 0x40) != 0;
            p += 9;
            if (flags & 0x80) p += 3u * (1u << ((flags & 7) + 1));
            if (!need(1)) return fail("no code-size byte");
            g.minCodeSize = f[p++];
            if (!subBlocks(&g.codes, &g.blockSizes)) return fail("cut image data");
            // Whatever follows up to the trailer is not our business, but a
            // well-formed file has one.
            while (need(1) && f[p] == 0x21) {
                p += 2;
                if (!subBlocks(nullptr, nullptr)) break;
            }
            g.trailerSeen = need(1) && f[p] == 0x3B;
            g.ok = true;
            return g;
        } else {
            return fail("unknown block introducer " + std::to_string(intro));
        }
    }
}

// ------------------------------------------------------------ GIF writer

// A complete GIF89a file around a bare mode 1 code stream: logical screen
// and image of width x height, a global grey palette of 2^tableBits colours,
// the code-size byte, the stream cut into sub-blocks of up to 255 bytes,
// the block terminator and the trailer.
inline std::vector<uint8_t> WrapCodeStreamAsGif(int width, int height, int tableBits,
                                                int minCodeSize, const std::vector<uint8_t>& codes) {
    std::vector<uint8_t> f = {'G', 'I', 'F', '8', '9', 'a'};
    f.reserve(64 + codes.size() + codes.size() / 255);
    auto put16 = [&](int v) {
        f.push_back(static_cast<uint8_t>(v & 0xFF));
        f.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    };
    put16(width);
    put16(height);
    f.push_back(static_cast<uint8_t>(0x80 | ((tableBits - 1) << 4) | (tableBits - 1)));
    f.push_back(0);  // background colour index
    f.push_back(0);  // no aspect ratio
    for (const GifColorType& c : GreyPalette(1 << tableBits)) {
        f.push_back(c.Red);
        f.push_back(c.Green);
        f.push_back(c.Blue);
    }
    f.push_back(0x2C);
    put16(0);
    put16(0);
    put16(width);
    put16(height);
    f.push_back(0);  // no local table, not interlaced
    f.push_back(static_cast<uint8_t>(minCodeSize));
    for (size_t at = 0; at < codes.size(); at += 255) {
        const size_t n = std::min<size_t>(255, codes.size() - at);
        f.push_back(static_cast<uint8_t>(n));
        f.insert(f.end(), codes.begin() + static_cast<std::ptrdiff_t>(at),
                 codes.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    f.push_back(0);     // block terminator
    f.push_back(0x3B);  // trailer
    return f;
}

}  // namespace vornlzw_interop

#endif  // VORNLZW_INTEROP_GIF_MEMORY_H
