// test_files.h - test inputs for the container readers: seeded images,
// GIF files written by giflib into memory and TIFF files written by libtiff
// (through a temporary file), both through their public APIs only; and
// hand-made LZW code streams and file wrappers for the cases no writer
// produces (missing end codes, odd sub-block sizes, bad values).
#ifndef VORNLZW_CONTAINERS_TEST_FILES_H
#define VORNLZW_CONTAINERS_TEST_FILES_H

#include <gif_lib.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vornlzw.h"

namespace container_tests {

using Bytes = std::vector<uint8_t>;

// Values below `levels`: runs of random length mixed with noise, so that
// the LZW streams hold both long strings and literals.
inline Bytes SeededValues(size_t count, unsigned levels, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes v(count);
    size_t i = 0;
    while (i < count) {
        const size_t run = rng() % 4 == 0 ? 1 + rng() % 40 : 1;
        const auto value = static_cast<uint8_t>(rng() % levels);
        for (size_t k = 0; k < run && i < count; ++k) v[i++] = value;
    }
    return v;
}

inline std::string TempPath(const std::string& name) {
    return ::testing::TempDir() + "/containers_" + std::to_string(::getpid()) + "_" + name;
}

inline Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// ------------------------------------------------------------------ GIF

struct GifFrameLayout {
    int left = 0, top = 0, width = 1, height = 1;
    bool interlaced = false;
    int localColours = 0;   // 0: use the global table
    int transparent = -1;   // >= 0: a Graphic Control Extension before the image
    Bytes pixels;           // display order, width * height indices
};

struct GifLayout {
    int width = 1, height = 1;
    int globalColours = 256;  // 0: no global table
    std::vector<GifFrameLayout> frames;
    bool comment = false;     // a comment and an application extension first
};

// Distinct colours for a table of `n` entries.
inline std::vector<GifColorType> Palette(int n, uint32_t seed) {
    std::vector<GifColorType> p(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const uint32_t h = (static_cast<uint32_t>(i) + 1) * 2654435761u ^ seed;
        p[static_cast<size_t>(i)] = {static_cast<GifByteType>(h), static_cast<GifByteType>(h >> 8),
                                     static_cast<GifByteType>(i)};
    }
    return p;
}

inline int TableBits(int colours) {
    int bits = 1;
    while ((1 << bits) < colours) ++bits;
    return bits;
}

namespace detail {
inline int AppendToVector(GifFileType* gif, const GifByteType* data, int len) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + len);
    return len;
}
}  // namespace detail

// Writes the GIF with giflib.  Interlaced frames are handed to giflib in
// interlaced row order (passes from rows 0, 4, 2, 1 with steps 8, 8, 4, 2),
// as its line writer expects.
inline Bytes WriteGif(const GifLayout& layout) {
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, detail::AppendToVector, &error);
    EXPECT_NE(gif, nullptr) << GifErrorString(error);
    if (gif == nullptr) return {};
    EGifSetGifVersion(gif, true);
    ColorMapObject* global = nullptr;
    if (layout.globalColours > 0) {
        auto colours = Palette(layout.globalColours, 1);
        global = GifMakeMapObject(1 << TableBits(layout.globalColours), colours.data());
    }
    EXPECT_EQ(EGifPutScreenDesc(gif, layout.width, layout.height, 8, 0, global), GIF_OK);
    if (layout.comment) {
        EXPECT_EQ(EGifPutComment(gif, "made by the container tests"), GIF_OK);
        const GifByteType app[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
        const GifByteType loop[] = {1, 0, 0};
        EXPECT_EQ(EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE), GIF_OK);
        EXPECT_EQ(EGifPutExtensionBlock(gif, sizeof app, app), GIF_OK);
        EXPECT_EQ(EGifPutExtensionBlock(gif, sizeof loop, loop), GIF_OK);
        EXPECT_EQ(EGifPutExtensionTrailer(gif), GIF_OK);
    }
    for (const GifFrameLayout& f : layout.frames) {
        if (f.transparent >= 0) {
            const GifByteType gce[4] = {1, 10, 0, static_cast<GifByteType>(f.transparent)};
            EXPECT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, gce), GIF_OK);
        }
        ColorMapObject* local = nullptr;
        if (f.localColours > 0) {
            auto colours = Palette(f.localColours, 2);
            local = GifMakeMapObject(1 << TableBits(f.localColours), colours.data());
        }
        if (local == nullptr && gif->Image.ColorMap != nullptr) {
            // giflib keeps its copy of the previous image's local table when
            // this image has none, and never frees it: give it back here.
            GifFreeMapObject(gif->Image.ColorMap);
            gif->Image.ColorMap = nullptr;
        }
        EXPECT_EQ(EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlaced, local), GIF_OK);
        std::vector<int> order;
        if (f.interlaced) {
            const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (int y = start[pass]; y < f.height; y += step[pass]) order.push_back(y);
        } else {
            for (int y = 0; y < f.height; ++y) order.push_back(y);
        }
        for (const int y : order) {
            Bytes line(f.pixels.begin() + y * f.width, f.pixels.begin() + (y + 1) * f.width);
            EXPECT_EQ(EGifPutLine(gif, line.data(), f.width), GIF_OK);
        }
        if (local != nullptr) GifFreeMapObject(local);
    }
    EXPECT_EQ(EGifCloseFile(gif, &error), GIF_OK) << GifErrorString(error);
    if (global != nullptr) GifFreeMapObject(global);
    return out;
}

// LZW codes written least significant bit first (the GIF bit order).
class LsbCodes {
public:
    void Put(uint32_t code, int width) {
        acc_ |= uint64_t{code} << bits_;
        bits_ += width;
        while (bits_ >= 8) {
            bytes_.push_back(static_cast<uint8_t>(acc_));
            acc_ >>= 8;
            bits_ -= 8;
        }
    }
    Bytes Finish() {
        if (bits_ > 0) bytes_.push_back(static_cast<uint8_t>(acc_));
        bits_ = 0;
        acc_ = 0;
        return bytes_;
    }

private:
    Bytes bytes_;
    uint64_t acc_ = 0;
    int bits_ = 0;
};

// A GIF code stream that codes every symbol as a literal: clear code,
// the literals, and the end code when `end` is set.  The code width follows
// the table that a decoder builds from those codes.
inline Bytes LiteralGifStream(int codeSize, const Bytes& symbols, bool end = true, bool clearFirst = true) {
    LsbCodes w;
    const uint32_t clear = 1u << codeSize;
    int width = codeSize + 1;
    uint32_t next = clear + 2;
    if (clearFirst) w.Put(clear, width);
    for (size_t k = 0; k < symbols.size(); ++k) {
        w.Put(symbols[k], width);
        if (k > 0 && next < 4096) {
            if (next + 1 == (1u << width) && width < 12) ++width;
            ++next;
        }
    }
    if (end) w.Put(clear + 1, width);
    return w.Finish();
}

// A code stream of the library's own GIF encoder (8 bits per sample).
inline Bytes EncodeGif8(const Bytes& symbols) {
    VornLzwBlock b{};
    EXPECT_EQ(VornLzwEncodeInit(&b, LZW_MODE_GIF), LZW_OK);
    VornLzwEncodeSetBitsPerSample(&b, 8);
    Bytes out, window(4096);
    VornLzwEncodeInitOutputData(&b, static_cast<int32_t>(window.size()), window.data());
    const auto take = [&] {
        out.insert(out.end(), window.data(), b.outCur);
        VornLzwEncodeInitOutputData(&b, static_cast<int32_t>(window.size()), window.data());
    };
    for (size_t pos = 0; pos < symbols.size();) {
        const size_t n = std::min<size_t>(symbols.size() - pos, 60000);
        if (pos == 0) {
            VornLzwEncodeInitInputData(&b, static_cast<int32_t>(n), symbols.data());
        } else {
            b.inBase = b.inCur = symbols.data() + pos;
            b.inEnd = b.inBase + n;
            b.inAvail = static_cast<uint16_t>(n);
        }
        for (;;) {
            const int32_t r = VornLzwEncode(&b);
            if (r == LZW_OUTPUT_FULL) {
                out.insert(out.end(), window.begin(), window.end());
                continue;
            }
            EXPECT_EQ(r, LZW_NEED_INPUT);
            break;
        }
        pos += n;
    }
    for (;;) {
        const int32_t r = VornLzwEncodeDone(&b);
        if (r == LZW_OUTPUT_FULL) {
            out.insert(out.end(), window.begin(), window.end());
            continue;
        }
        EXPECT_EQ(r, LZW_OK);
        break;
    }
    take();
    return out;
}

// A GIF89a file around one bare code stream: global table of 2^tableBits
// grey entries, one image descriptor, the code-size byte, the stream cut
// into sub-blocks of `subBlock` bytes, the terminator and the trailer.
inline Bytes WrapGif(int width, int height, int codeSize, const Bytes& stream, size_t subBlock = 255,
                     int tableBits = 8, uint8_t imageFlags = 0) {
    Bytes f = {'G', 'I', 'F', '8', '9', 'a'};
    const auto u16 = [&f](int v) {
        f.push_back(static_cast<uint8_t>(v));
        f.push_back(static_cast<uint8_t>(v >> 8));
    };
    u16(width);
    u16(height);
    f.push_back(static_cast<uint8_t>(0x80 | 0x70 | (tableBits - 1)));
    f.push_back(0);
    f.push_back(0);
    for (int i = 0; i < (1 << tableBits); ++i)
        for (int c = 0; c < 3; ++c) f.push_back(static_cast<uint8_t>(i));
    f.push_back(0x2C);
    u16(0);
    u16(0);
    u16(width);
    u16(height);
    f.push_back(imageFlags);
    f.push_back(static_cast<uint8_t>(codeSize));
    for (size_t pos = 0; pos < stream.size(); pos += subBlock) {
        const size_t n = std::min(subBlock, stream.size() - pos);
        f.push_back(static_cast<uint8_t>(n));
        f.insert(f.end(), stream.begin() + static_cast<std::ptrdiff_t>(pos),
                 stream.begin() + static_cast<std::ptrdiff_t>(pos + n));
    }
    f.push_back(0);
    f.push_back(0x3B);
    return f;
}

// ----------------------------------------------------------------- TIFF

struct TiffLayout {
    uint32_t width = 1, height = 1;
    uint16_t bitsPerSample = 8, samplesPerPixel = 1;
    uint16_t predictor = 1;
    uint32_t rowsPerStrip = 0;  // 0: libtiff's choice
    bool bigEndian = false;
    bool bigTiff = false;       // the file a BigTIFF (the first image's choice)
    uint16_t compression = COMPRESSION_LZW;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    uint32_t tileSize = 0;      // > 0: a tiled image with square tiles
    Bytes samples;              // raw rows as TIFFWriteScanline takes them
};

inline uint64_t RowBytes(const TiffLayout& s) {
    return (uint64_t{s.width} * s.samplesPerPixel * s.bitsPerSample + 7) / 8;
}

// Writes one or more images with libtiff to a temporary file and returns the
// file's bytes.
inline Bytes WriteTiff(const std::vector<TiffLayout>& images, const std::string& name = "image.tif") {
    const std::string path = TempPath(name);
    const std::string mode = std::string(images.at(0).bigEndian ? "wb" : "wl") + (images.at(0).bigTiff ? "8" : "");
    TIFF* tif = TIFFOpen(path.c_str(), mode.c_str());
    EXPECT_NE(tif, nullptr);
    if (tif == nullptr) return {};
    for (const TiffLayout& s : images) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, s.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, s.height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bitsPerSample);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.samplesPerPixel);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.samplesPerPixel >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        if (s.samplesPerPixel == 4 || s.samplesPerPixel == 2) {
            const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, s.sampleFormat);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, s.planar);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
        if (s.predictor != 1) TIFFSetField(tif, TIFFTAG_PREDICTOR, s.predictor);
        if (s.tileSize > 0) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, s.tileSize);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, s.tileSize);
            // Chunky tiles cut from the rows, edge tiles padded with zeros.
            const uint64_t rowBytes = RowBytes(s);
            const uint64_t tileRowBytes = uint64_t{s.tileSize} * s.samplesPerPixel * s.bitsPerSample / 8;
            Bytes tile(static_cast<size_t>(TIFFTileSize(tif)), 0);
            for (uint32_t y = 0; y < s.height; y += s.tileSize)
                for (uint32_t x = 0; x < s.width; x += s.tileSize) {
                    std::fill(tile.begin(), tile.end(), uint8_t{0});
                    const uint64_t start = uint64_t{x} * s.samplesPerPixel * s.bitsPerSample / 8;
                    const uint64_t n = std::min(tileRowBytes, rowBytes - start);
                    for (uint32_t ty = 0; ty < s.tileSize && y + ty < s.height && !s.samples.empty(); ++ty)
                        std::memcpy(tile.data() + ty * tileRowBytes, s.samples.data() + (y + ty) * rowBytes + start, n);
                    EXPECT_GE(TIFFWriteTile(tif, tile.data(), x, y, 0, 0), 0);
                }
        } else {
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, s.rowsPerStrip ? s.rowsPerStrip : TIFFDefaultStripSize(tif, 0));
            const uint64_t rowBytes = s.planar == PLANARCONFIG_SEPARATE ? (uint64_t{s.width} * s.bitsPerSample + 7) / 8
                                                                        : RowBytes(s);
            const uint16_t planes = s.planar == PLANARCONFIG_SEPARATE ? s.samplesPerPixel : 1;
            Bytes row(static_cast<size_t>(rowBytes), 0);
            for (uint16_t plane = 0; plane < planes; ++plane)
                for (uint32_t y = 0; y < s.height; ++y) {
                    if (planes == 1) {
                        std::memcpy(row.data(), s.samples.data() + y * rowBytes, rowBytes);
                    } else if (!s.samples.empty() && s.bitsPerSample % 8 == 0) {
                        // One plane of whole-byte samples out of the chunky rows.
                        const size_t b = s.bitsPerSample / 8;
                        for (uint32_t x = 0; x < s.width; ++x)
                            std::memcpy(row.data() + x * b,
                                        s.samples.data() + y * RowBytes(s) + (size_t{x} * s.samplesPerPixel + plane) * b, b);
                    }
                    EXPECT_EQ(TIFFWriteScanline(tif, row.data(), y, plane), 1);
                }
        }
        EXPECT_EQ(TIFFWriteDirectory(tif), 1);
    }
    TIFFClose(tif);
    Bytes bytes = ReadBytes(path);
    std::remove(path.c_str());
    return bytes;
}

// LZW codes written most significant bit first (the TIFF bit order).
class MsbCodes {
public:
    void Put(uint32_t code, int width) {
        acc_ = (acc_ << width) | code;
        bits_ += width;
        while (bits_ >= 8) {
            bytes_.push_back(static_cast<uint8_t>(acc_ >> (bits_ - 8)));
            bits_ -= 8;
        }
    }
    Bytes Finish() {
        if (bits_ > 0) bytes_.push_back(static_cast<uint8_t>(acc_ << (8 - bits_)));
        bits_ = 0;
        return bytes_;
    }

private:
    Bytes bytes_;
    uint64_t acc_ = 0;
    int bits_ = 0;
};

// A TIFF LZW strip coding every byte (fewer than 250) as a literal.
inline Bytes LiteralTiffStrip(const Bytes& data, bool end = true, bool clearFirst = true) {
    MsbCodes w;
    if (clearFirst) w.Put(256, 9);
    for (const uint8_t b : data) w.Put(b, 9);
    if (end) w.Put(257, 9);
    return w.Finish();
}

// A little-endian baseline TIFF made by hand: one 8-bit grey image of
// width x height in one LZW strip, the strip right after the header and the
// IFD after it, its entries in tag order.  Entries can be overridden or
// added to make broken files.
struct HandTiff {
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    };
    uint32_t width = 4, height = 2;
    Bytes strip;
    std::vector<Entry> extra;  // replace entries of the same tag, or are added
    uint32_t nextIfd = 0;

    Bytes Build() const {
        std::vector<Entry> entries = {
            {256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 1, 8},   {259, 3, 1, 5},
            {262, 3, 1, 1},     {273, 4, 1, 8},      {277, 3, 1, 1},   {278, 4, 1, height},
            {279, 4, 1, static_cast<uint32_t>(strip.size())},
        };
        for (const Entry& e : extra) {
            bool replaced = false;
            for (Entry& mine : entries)
                if (mine.tag == e.tag) mine = e, replaced = true;
            if (!replaced) entries.push_back(e);
        }
        Bytes f = {'I', 'I', 42, 0};
        const auto u16 = [&f](uint32_t v) {
            f.push_back(static_cast<uint8_t>(v));
            f.push_back(static_cast<uint8_t>(v >> 8));
        };
        const auto u32 = [&](uint32_t v) {
            u16(v & 0xFFFF);
            u16(v >> 16);
        };
        const uint32_t ifd = static_cast<uint32_t>(8 + strip.size() + (strip.size() & 1));
        u32(ifd);
        f.insert(f.end(), strip.begin(), strip.end());
        if (strip.size() & 1) f.push_back(0);
        u16(static_cast<uint32_t>(entries.size()));
        for (const Entry& e : entries) {
            u16(e.tag);
            u16(e.type);
            u32(e.count);
            if (e.type == 3 && e.count == 1) {
                u16(e.value);
                u16(0);
            } else {
                u32(e.value);
            }
        }
        u32(nextIfd);
        return f;
    }
    uint32_t IfdOffset() const { return static_cast<uint32_t>(8 + strip.size() + (strip.size() & 1)); }
};

}  // namespace container_tests

#endif  // VORNLZW_CONTAINERS_TEST_FILES_H
