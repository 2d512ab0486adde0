// tiff_memory.h - libtiff on memory: a growable in-memory file behind
// TIFFClientOpen, a description of a strip image (size, samples, predictor,
// rows per strip), and helpers that write such an image with libtiff's own
// LZW coder or with raw strips that the test supplies, and that read raw or
// decoded strips back.  libtiff's messages are collected, not printed.
#ifndef VORNLZW_INTEROP_TIFF_MEMORY_H
#define VORNLZW_INTEROP_TIFF_MEMORY_H

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vornlzw_interop {

// ------------------------------------------------------------ memory file

struct MemoryFile {
    std::vector<uint8_t> bytes;
    uint64_t pos = 0;
};

namespace tiff_io {

inline MemoryFile& File(thandle_t h) { return *static_cast<MemoryFile*>(h); }

inline tmsize_t Read(thandle_t h, void* buf, tmsize_t size) {
    MemoryFile& f = File(h);
    if (size <= 0 || f.pos >= f.bytes.size()) return 0;
    const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(size), f.bytes.size() - f.pos);
    std::memcpy(buf, f.bytes.data() + f.pos, n);
    f.pos += n;
    return static_cast<tmsize_t>(n);
}

inline tmsize_t Write(thandle_t h, void* buf, tmsize_t size) {
    MemoryFile& f = File(h);
    if (size <= 0) return 0;
    const uint64_t end = f.pos + static_cast<uint64_t>(size);
    if (end > f.bytes.size()) f.bytes.resize(end);
    std::memcpy(f.bytes.data() + f.pos, buf, static_cast<size_t>(size));
    f.pos = end;
    return size;
}

inline toff_t Seek(thandle_t h, toff_t off, int whence) {
    MemoryFile& f = File(h);
    uint64_t base = 0;
    if (whence == SEEK_CUR) base = f.pos;
    else if (whence == SEEK_END) base = f.bytes.size();
    f.pos = base + off;  // libtiff passes offsets that stay non-negative
    return f.pos;
}

inline int Close(thandle_t) { return 0; }
inline toff_t Size(thandle_t h) { return File(h).bytes.size(); }
inline int Map(thandle_t, void**, toff_t*) { return 0; }  // no mapping: plain reads
inline void Unmap(thandle_t, void*, toff_t) {}

}  // namespace tiff_io

// libtiff's errors and warnings, kept for the test's messages.
inline std::string& TiffMessages() {
    static std::string messages;
    return messages;
}

inline void CollectTiffMessage(const char* module, const char* fmt, va_list ap) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    std::string& m = TiffMessages();
    if (m.size() < 4096) {
        m += module ? module : "libtiff";
        m += ": ";
        m += text;
        m += '\n';
    }
}

inline void QuietTiff() {
    TIFFSetErrorHandler(CollectTiffMessage);
    TIFFSetWarningHandler(CollectTiffMessage);
}

struct TiffCloser {
    void operator()(TIFF* t) const {
        if (t) TIFFClose(t);
    }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// mode "w" or "r".
inline TiffHandle OpenMemoryTiff(MemoryFile& file, const char* mode) {
    QuietTiff();
    file.pos = 0;
    return TiffHandle(TIFFClientOpen("memory", mode, static_cast<thandle_t>(&file),
                                     tiff_io::Read, tiff_io::Write, tiff_io::Seek,
                                     tiff_io::Close, tiff_io::Size, tiff_io::Map,
                                     tiff_io::Unmap));
}

// ------------------------------------------------------------ image shape

struct TiffShape {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bitsPerSample = 8;    // 1 or 8 here
    uint16_t samplesPerPixel = 1;  // 1 (gray or bilevel), 3 (RGB), 4 (RGBA)
    uint16_t predictor = PREDICTOR_NONE;
    uint32_t rowsPerStrip = 0;     // 0: the whole image in one strip

    size_t RowBytes() const {
        return (static_cast<size_t>(width) * samplesPerPixel * bitsPerSample + 7) / 8;
    }
    size_t ImageBytes() const { return RowBytes() * height; }
    uint32_t StripRows() const { return rowsPerStrip ? rowsPerStrip : height; }
    uint32_t Strips() const { return (height + StripRows() - 1) / StripRows(); }
    // The rows of strip s and where its bytes lie in the whole image.
    uint32_t RowsIn(uint32_t s) const { return std::min(StripRows(), height - s * StripRows()); }
    size_t StripOffset(uint32_t s) const { return static_cast<size_t>(s) * StripRows() * RowBytes(); }
    size_t StripBytes(uint32_t s) const { return RowsIn(s) * RowBytes(); }
};

inline void SetTiffTags(TIFF* t, const TiffShape& s) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, s.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, s.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, s.bitsPerSample);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, s.samplesPerPixel);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
                 s.samplesPerPixel >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    if (s.samplesPerPixel == 4) {
        const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    if (s.predictor != PREDICTOR_NONE) TIFFSetField(t, TIFFTAG_PREDICTOR, s.predictor);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, s.StripRows());
}

// libtiff compresses `image` (ImageBytes() bytes, rows in order) itself.
// Returns the file, or an empty one when libtiff refused.
inline MemoryFile WriteTiffWithLibtiff(const TiffShape& s, const std::vector<uint8_t>& image) {
    MemoryFile file;
    {
        TiffHandle t = OpenMemoryTiff(file, "w");
        if (!t) return {};
        SetTiffTags(t.get(), s);
        std::vector<uint8_t> copy(image);  // libtiff differences in place
        for (uint32_t strip = 0; strip < s.Strips(); ++strip) {
            if (TIFFWriteEncodedStrip(t.get(), strip, copy.data() + s.StripOffset(strip),
                                      static_cast<tmsize_t>(s.StripBytes(strip))) < 0)
                return {};
        }
    }
    return file;
}

// The test supplies each strip's LZW bytes; libtiff only files them.
inline MemoryFile WriteTiffWithRawStrips(const TiffShape& s,
                                         const std::vector<std::vector<uint8_t>>& strips) {
    MemoryFile file;
    {
        TiffHandle t = OpenMemoryTiff(file, "w");
        if (!t) return {};
        SetTiffTags(t.get(), s);
        for (uint32_t strip = 0; strip < strips.size(); ++strip) {
            std::vector<uint8_t> copy(strips[strip]);
            if (TIFFWriteRawStrip(t.get(), strip, copy.data(),
                                  static_cast<tmsize_t>(copy.size())) < 0)
                return {};
        }
    }
    return file;
}

// What a reader finds in a TIFF file.
struct TiffContents {
    bool opened = false;
    TiffShape shape;
    uint16_t compression = 0;
    std::vector<std::vector<uint8_t>> rawStrips;      // the LZW bytes as stored
    std::vector<std::vector<uint8_t>> decodedStrips;  // libtiff's own decoding
    std::vector<tmsize_t> decodedResults;             // what TIFFReadEncodedStrip returned
};

inline TiffContents ReadTiff(MemoryFile file) {
    TiffContents c;
    TiffHandle t = OpenMemoryTiff(file, "r");
    if (!t) return c;
    c.opened = true;
    uint32_t rps = 0;
    TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &c.shape.width);
    TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &c.shape.height);
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_BITSPERSAMPLE, &c.shape.bitsPerSample);
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_SAMPLESPERPIXEL, &c.shape.samplesPerPixel);
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_PREDICTOR, &c.shape.predictor);
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_ROWSPERSTRIP, &rps);
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_COMPRESSION, &c.compression);
    c.shape.rowsPerStrip = rps >= c.shape.height ? 0 : rps;
    const uint32_t strips = TIFFNumberOfStrips(t.get());
    for (uint32_t s = 0; s < strips; ++s) {
        const tmsize_t rawSize = TIFFRawStripSize(t.get(), s);
        std::vector<uint8_t> raw(rawSize > 0 ? static_cast<size_t>(rawSize) : 0);
        const tmsize_t got = raw.empty() ? 0 : TIFFReadRawStrip(t.get(), s, raw.data(), rawSize);
        raw.resize(got > 0 ? static_cast<size_t>(got) : 0);
        c.rawStrips.push_back(std::move(raw));
    }
    for (uint32_t s = 0; s < strips; ++s) {
        std::vector<uint8_t> dec(c.shape.StripBytes(s));
        const tmsize_t got = TIFFReadEncodedStrip(t.get(), s, dec.data(),
                                                  static_cast<tmsize_t>(dec.size()));
        c.decodedResults.push_back(got);
        dec.resize(got > 0 ? static_cast<size_t>(got) : 0);
        c.decodedStrips.push_back(std::move(dec));
    }
    return c;
}

}  // namespace vornlzw_interop

#endif  // VORNLZW_INTEROP_TIFF_MEMORY_H
