// peers.cpp - libtiff and giflib as black boxes: in-memory TIFF files through
// TIFFClientOpen with memory procedures, in-memory GIF files through giflib's
// user input and output functions, and the GIF block framing around a bare
// code stream.
#include "peers.h"

#include <gif_lib.h>
#include <tiffio.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace bench {
namespace {

// Runs libtiff and giflib on whole files held in memory and measures the time their coding takes.
// TIFF data passes through a MemFile and the procedures given to TIFFClientOpen; GIF data passes
// through callbacks that find their buffer in UserData. The text of libtiff's errors is kept in
// this per-thread string, cleared at each open and added to the exception by TiffFail, which works
// only after InitPeers has installed the handler. Other functions take compressed strips or a bare
// GIF code stream out of a file, or wrap them into one, without decoding.
thread_local std::string tiffError;

// Each message replaces the one before, and text beyond 511 characters is cut off.
void TiffErrorHandler(const char* module, const char* fmt, va_list ap) {
    char msg[512];
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    tiffError = std::string(module ? module : "libtiff") + ": " + msg;
}

// Callers close the TIFF before they come here, so the message has to live outside the handle.
[[noreturn]] void TiffFail(const char* what) {
    throw std::runtime_error(std::string("libtiff ") + what + (tiffError.empty() ? "" : " (" + tiffError + ")"));
}

// Only differences between two calls mean anything; the steady clock is not moved by changes to
// the system time.
double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// ------------------------------------------------------------ memory files
struct MemFile {
    std::vector<uint8_t> data;
    // A seek may put this past the end of data: a read there returns 0, and a write fills the gap
    // with zeros.
    uint64_t pos = 0;
};

// Returns a short count at the end: with 10 bytes and pos 8, a request for 5 copies 2.
tmsize_t MemRead(thandle_t h, void* buf, tmsize_t n) {
    auto* f = static_cast<MemFile*>(h);
    // The comparison comes first because the unsigned subtraction would wrap when pos is past the
    // end.
    const uint64_t left = f->pos < f->data.size() ? f->data.size() - f->pos : 0;
    const uint64_t k = std::min<uint64_t>(left, static_cast<uint64_t>(n));
    if (k) std::memcpy(buf, f->data.data() + f->pos, k);
    f->pos += k;
    return static_cast<tmsize_t>(k);
}

tmsize_t MemWrite(thandle_t h, void* buf, tmsize_t n) {
    auto* f = static_cast<MemFile*>(h);
    const uint64_t end = f->pos + static_cast<uint64_t>(n);
    // The file grows but does not shrink here, so libtiff can go back and overwrite earlier bytes
    // without losing what follows them.
    if (end > f->data.size()) f->data.resize(end);
    std::memcpy(f->data.data() + f->pos, buf, static_cast<size_t>(n));
    f->pos = end;
    return n;
}

// The offset is unsigned, so a step backwards arrives as a huge value and the 64-bit addition
// wraps to the right place: base 100 with -4 gives 96. Any whence other than SEEK_CUR and SEEK_END
// counts from 0.
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<MemFile*>(h);
    uint64_t base = 0;
    if (whence == SEEK_CUR) base = f->pos;
    if (whence == SEEK_END) base = f->data.size();
    f->pos = base + off;
    return f->pos;
}

// Nothing is released, because the MemFile belongs to the caller, who still takes the data out
// after TIFFClose.
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<MemFile*>(h)->data.size(); }

// Hands out the vector's own storage, so the pointer holds only while data is not resized.
int MemMap(thandle_t h, void** base, toff_t* size) {
    auto* f = static_cast<MemFile*>(h);
    *base = f->data.data();
    *size = f->data.size();
    return 1;
}
// Returning 0 refuses the mapping. Files being written use this, since a resize in MemWrite can
// move the storage.
int MemNoMap(thandle_t, void**, toff_t*) { return 0; }
void MemUnmap(thandle_t, void*, toff_t) {}

// The handle keeps the address of f, so f must stay in place until TIFFClose.
TIFF* OpenRead(MemFile& f) {
    tiffError.clear();
    TIFF* tif = TIFFClientOpen("memory", "r", &f, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap);
    if (!tif) TiffFail("open for reading");
    return tif;
}

TIFF* OpenWrite(MemFile& f, const TiffLayout& L) {
    tiffError.clear();
    TIFF* tif = TIFFClientOpen("memory", "w", &f, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemNoMap, MemUnmap);
    if (!tif) TiffFail("open for writing");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(L.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(L.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, L.channels);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, L.channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // Has to follow the compression tag: libtiff knows the predictor tag only once a codec that
    // uses it is selected.
    TIFFSetField(tif, TIFFTAG_PREDICTOR, L.predictor ? PREDICTOR_HORIZONTAL : PREDICTOR_NONE);
    // Must agree with the way the strips are cut when written; TiffEncode also takes its row count
    // from stripRows().
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(L.stripRows()));
    return tif;
}

// ------------------------------------------------------------ giflib glue
struct GifIn {
    const std::vector<uint8_t>* data;
    size_t pos;
};

// giflib takes any count other than n as a failed write.
int GifWriteFn(GifFileType* gif, const GifByteType* buf, int n) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), buf, buf + n);
    return n;
}

// At the end of the data the count falls short of n, down to 0, which giflib sees as a failed
// read.
int GifReadFn(GifFileType* gif, GifByteType* buf, int n) {
    auto* in = static_cast<GifIn*>(gif->UserData);
    const size_t left = in->data->size() - in->pos;
    const size_t k = std::min(left, static_cast<size_t>(n));
    std::memcpy(buf, in->data->data() + in->pos, k);
    in->pos += k;
    return static_cast<int>(k);
}

[[noreturn]] void GifFail(const char* what, int err) {
    // giflib returns null for codes it has no text for, so the number is shown instead.
    const char* msg = GifErrorString(err);
    throw std::runtime_error(std::string("giflib ") + what + ": " + (msg ? msg : "error " + std::to_string(err)));
}

}  // namespace

void InitPeers() {
    TIFFSetErrorHandler(TiffErrorHandler);
    TIFFSetWarningHandler(nullptr);
}

// Rounds down to whole rows, but to no fewer than one: with 3000-byte rows, 8192 bytes give 2 rows
// and 500 bytes give 1.
int RowsForStripBytes(const TiffLayout& L, size_t bytes) {
    const size_t rows = bytes / L.rowBytes();
    return rows < 1 ? 1 : static_cast<int>(rows);
}

std::vector<uint8_t> TiffEncode(const TiffLayout& L, uint8_t* pixels, double* seconds) {
    MemFile f;
    // Room for the worst case (12-bit codes for 8-bit bytes), so that no
    // reallocation of the memory file falls into the timed part.
    f.data.reserve(L.rowBytes() * static_cast<size_t>(L.height) * 8 / 5 + 65536);
    TIFF* tif = OpenWrite(f, L);
    const int rows = L.stripRows();
    // Opening the file and setting the tags stay outside the measured time, as does the close
    // below.
    const double t0 = Now();
    for (int s = 0; s < L.strips(); s++) {
        // The last strip takes the rows left over: height 100 with 30 rows per strip gives 30, 30,
        // 30 and 10.
        const int r = std::min(rows, L.height - s * rows);
        uint8_t* p = pixels + static_cast<size_t>(s) * static_cast<size_t>(rows) * L.rowBytes();
        const tmsize_t n = static_cast<tmsize_t>(static_cast<size_t>(r) * L.rowBytes());
        if (TIFFWriteEncodedStrip(tif, static_cast<uint32_t>(s), p, n) != n) {
            TIFFClose(tif);
            TiffFail("TIFFWriteEncodedStrip");
        }
    }
    *seconds = Now() - t0;
    // Closing writes the directory and anything still pending, so the data may be taken only
    // afterwards.
    TIFFClose(tif);
    return std::move(f.data);
}

void TiffDecode(const std::vector<uint8_t>& file, uint8_t* out, size_t outBytes, double* seconds) {
    MemFile f;
    f.data = file;  // copied before the clock starts; libtiff reads it through the mapping
    TIFF* tif = OpenRead(f);
    const uint32_t strips = TIFFNumberOfStrips(tif);
    const tmsize_t stripSize = TIFFStripSize(tif);
    size_t done = 0;
    const double t0 = Now();
    for (uint32_t s = 0; s < strips; s++) {
        // The room shrinks with what is left of out, so a last strip with fewer rows still fits.
        const tmsize_t room = static_cast<tmsize_t>(std::min<size_t>(static_cast<size_t>(stripSize), outBytes - done));
        // The result is -1 on failure, so it is tested while still signed, before it is added to
        // done.
        const tmsize_t n = TIFFReadEncodedStrip(tif, s, out + done, room);
        if (n < 0) {
            TIFFClose(tif);
            TiffFail("TIFFReadEncodedStrip");
        }
        done += static_cast<size_t>(n);
    }
    *seconds = Now() - t0;
    TIFFClose(tif);
    if (done != outBytes) throw std::runtime_error("libtiff decoded " + std::to_string(done) + " bytes, expected " + std::to_string(outBytes));
}

std::vector<std::vector<uint8_t>> TiffRawStrips(const std::vector<uint8_t>& file) {
    MemFile f;
    f.data = file;
    TIFF* tif = OpenRead(f);
    std::vector<std::vector<uint8_t>> strips(TIFFNumberOfStrips(tif));
    for (uint32_t s = 0; s < strips.size(); s++) {
        const tmsize_t size = TIFFRawStripSize(tif, s);
        strips[s].resize(static_cast<size_t>(size));
        if (size < 0 || TIFFReadRawStrip(tif, s, strips[s].data(), size) != size) {
            TIFFClose(tif);
            TiffFail("TIFFReadRawStrip");
        }
    }
    TIFFClose(tif);
    return strips;
}

// The strips must already be compressed as L describes, because the tags written by OpenWrite are
// what a reader goes by.
std::vector<uint8_t> TiffFromRawStrips(const TiffLayout& L, const std::vector<std::vector<uint8_t>>& strips) {
    MemFile f;
    TIFF* tif = OpenWrite(f, L);
    for (uint32_t s = 0; s < strips.size(); s++) {
        const tmsize_t n = static_cast<tmsize_t>(strips[s].size());
        if (TIFFWriteRawStrip(tif, s, const_cast<uint8_t*>(strips[s].data()), n) != n) {
            TIFFClose(tif);
            TiffFail("TIFFWriteRawStrip");
        }
    }
    TIFFClose(tif);
    return std::move(f.data);
}

std::vector<uint8_t> GifEncode(int width, int height, int codeSize, uint8_t* pixels, double* seconds) {
    // giflib accepts only a power of two as the palette size, which the shift provides.
    const int colours = 1 << codeSize;
    std::vector<GifColorType> palette(static_cast<size_t>(colours));
    for (int i = 0; i < colours; i++) {
        // A grey ramp from 0 to 255: codeSize 2 gives 0, 85, 170 and 255. codeSize must be at
        // least 1, or the divisor is 0.
        const auto v = static_cast<GifByteType>(i * 255 / (colours - 1));
        palette[static_cast<size_t>(i)] = GifColorType{v, v, v};
    }
    ColorMapObject* map = GifMakeMapObject(colours, palette.data());
    if (!map) throw std::runtime_error("giflib GifMakeMapObject failed");
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(width) * static_cast<size_t>(height) * 8 / 5 + 65536);  // worst case, as for TIFF
    int err = 0;
    const double t0 = Now();
    GifFileType* gif = EGifOpen(&out, GifWriteFn, &err);
    if (!gif) {
        GifFreeMapObject(map);
        GifFail("EGifOpen", err);
    }
    // The first failing step clears ok, and the steps after it are skipped.
    bool ok = EGifPutScreenDesc(gif, width, height, codeSize, 0, map) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < height; y++)
        ok = EGifPutLine(gif, pixels + static_cast<size_t>(y) * static_cast<size_t>(width), width) == GIF_OK;
    // Read before the close, which frees gif.
    const int lineErr = gif->Error;
    // Closing writes the file's trailer, so it is part of the timed work; it also runs after a
    // failure, to release gif.
    const bool closed = EGifCloseFile(gif, &err) == GIF_OK;
    *seconds = Now() - t0;
    GifFreeMapObject(map);
    if (!ok) GifFail("EGifPutLine", lineErr);
    if (!closed) GifFail("EGifCloseFile", err);
    return out;
}

void GifDecode(const std::vector<uint8_t>& file, uint8_t* out, size_t outBytes, double* seconds) {
    GifIn in{&file, 0};
    int err = 0;
    // The measured time covers the whole file, from opening and parsing the headers to the close.
    const double t0 = Now();
    GifFileType* gif = DGifOpen(&in, GifReadFn, &err);
    if (!gif) GifFail("DGifOpen", err);
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    bool ok = true, image = false;
    // Steps over extensions up to the first image. A trailer found first leaves ok true but image
    // false, which the test after the loop turns into a failure.
    while (ok && !image) {
        ok = DGifGetRecordType(gif, &type) == GIF_OK;
        if (!ok || type == TERMINATE_RECORD_TYPE) break;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            ok = DGifGetExtension(gif, &code, &ext) == GIF_OK;
            while (ok && ext) ok = DGifGetExtensionNext(gif, &ext) == GIF_OK;
        } else if (type == IMAGE_DESC_RECORD_TYPE) {
            image = true;
        }
    }
    ok = ok && image && DGifGetImageDesc(gif) == GIF_OK;
    const int w = ok ? gif->Image.Width : 0, h = ok ? gif->Image.Height : 0;
    // Checked before a line is decoded, since the loop below writes w * h bytes to out.
    ok = ok && static_cast<size_t>(w) * static_cast<size_t>(h) == outBytes;
    for (int y = 0; ok && y < h; y++) ok = DGifGetLine(gif, out + static_cast<size_t>(y) * static_cast<size_t>(w), w) == GIF_OK;
    const int lineErr = gif->Error;
    DGifCloseFile(gif, &err);
    *seconds = Now() - t0;
    if (!ok) GifFail("DGifGetLine", lineErr);
}

// Walks the blocks up to the first image, stores its code size and returns its data with the
// sub-block length bytes removed. The need helper throws when the bytes about to be read are not
// all there.
std::vector<uint8_t> GifCodeStream(const std::vector<uint8_t>& f, int* codeSize) {
    auto need = [&](size_t pos, size_t n) {
        if (pos + n > f.size()) throw std::runtime_error("truncated GIF");
    };
    // The signature takes 6 bytes and the screen descriptor 7; byte 10 holds the palette flag and
    // size.
    need(0, 13);
    size_t pos = 13;
    // A size field of 7 means 2 << 7 = 256 entries of 3 bytes, so pos moves from 13 to 781.
    if (f[10] & 0x80) pos += 3u * (2u << (f[10] & 7));
    for (;;) {
        need(pos, 1);
        const uint8_t tag = f[pos++];
        if (tag == 0x21) {  // extension: label, then sub-blocks
            pos++;
            // Each step skips a length byte and the data it counts; a zero length ends the
            // extension.
            for (need(pos, 1); f[pos] != 0; need(pos, 1)) pos += 1u + f[pos];
            pos++;
        } else if (tag == 0x2C) {
            need(pos, 9);
            // The flags follow four 16-bit numbers. A local palette, if present, lies between them
            // and the code size.
            const uint8_t packed = f[pos + 8];
            pos += 9;
            if (packed & 0x80) pos += 3u * (2u << (packed & 7));
            need(pos, 1);
            *codeSize = f[pos++];
            std::vector<uint8_t> stream;
            for (need(pos, 1); f[pos] != 0; need(pos, 1)) {
                const size_t n = f[pos];
                need(pos + 1, n);
                stream.insert(stream.end(), f.begin() + static_cast<std::ptrdiff_t>(pos + 1),
                              f.begin() + static_cast<std::ptrdiff_t>(pos + 1 + n));
                pos += 1 + n;
            }
            return stream;
        } else {
            throw std::runtime_error("GIF without an image");
        }
    }
}

// The reverse of GifCodeStream: puts a header, a grey palette and one full-size image around the
// codes, which are copied unchanged.
std::vector<uint8_t> GifFromCodeStream(int width, int height, int codeSize, const std::vector<uint8_t>& stream) {
    std::vector<uint8_t> f = {'G', 'I', 'F', '8', '9', 'a'};
    auto put16 = [&](int v) {
        f.push_back(static_cast<uint8_t>(v & 0xFF));
        // GIF stores the low byte first: 300 becomes 44, 1.
        f.push_back(static_cast<uint8_t>(v >> 8));
    };
    // A codeSize of 1 still gets a palette of four entries, while the code size byte further down
    // keeps the value passed in.
    const int tableBits = codeSize < 2 ? 2 : codeSize;  // 2^tableBits palette entries
    put16(width);
    put16(height);
    // With tableBits 8 this is 0xF7: palette present, and 7 in both size fields.
    f.push_back(static_cast<uint8_t>(0x80 | ((tableBits - 1) << 4) | (tableBits - 1)));
    f.push_back(0);  // background
    f.push_back(0);  // aspect
    for (int i = 0; i < (1 << tableBits); i++)
        for (int c = 0; c < 3; c++) f.push_back(static_cast<uint8_t>(i * 255 / ((1 << tableBits) - 1)));
    f.push_back(0x2C);
    put16(0);
    put16(0);
    put16(width);
    put16(height);
    // No local palette and no interlacing.
    f.push_back(0);
    f.push_back(static_cast<uint8_t>(codeSize));
    // A length byte can count no more than 255, so 600 bytes become blocks of 255, 255 and 90.
    for (size_t pos = 0; pos < stream.size(); pos += 255) {
        const size_t n = std::min<size_t>(255, stream.size() - pos);
        f.push_back(static_cast<uint8_t>(n));
        f.insert(f.end(), stream.begin() + static_cast<std::ptrdiff_t>(pos), stream.begin() + static_cast<std::ptrdiff_t>(pos + n));
    }
    // The zero length ends the image data; for an empty stream it is the only block.
    f.push_back(0);
    f.push_back(0x3B);
    return f;
}

}  // namespace bench
