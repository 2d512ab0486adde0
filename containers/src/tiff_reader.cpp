// tiff_reader.cpp - parses TIFF headers and IFDs (classic and BigTIFF) with
// bounds-checked reads,
// checks that every strip or tile lies inside the file and could plausibly
// hold its rows, and decodes each one as an LZW stream (mode 2, mode 1 at 8
// bits for old-style strips, mode 3 for horizontal differencing of 1-, 2-
// and 4-bit samples), streaming its bytes to the decoder in windows and its
// rows, the predictor undone, to the caller; tiles go through a band of
// image rows one tile high.  Uncompressed chunks, where accepted, are
// copied.  See tiff_reader.h.
#include "vornlzw_containers/tiff_reader.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "vornlzw.hpp"
#include "vornlzw_predictors.hpp"

namespace vornlzw_containers {
namespace {

// The field types that ReadValues turns into integers. The underlying type is uint16_t so that
// they compare directly with the raw type read into Entry::type.
enum Type : uint16_t { kShort = 3, kLong = 4, kLong8 = 16, kIfd8 = 18 };

constexpr uint16_t kCompressionNone = 1;
constexpr uint16_t kCompressionLzw = 5;
constexpr uint32_t kPhotometricYCbCr = 6;

// One directory entry as read by ReadEntries. The value field is not decoded here; only the
// entry's own position is kept, and LocateValues works out from it where the values are. That
// position also serves as the offset reported in errors about the entry.
struct Entry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint64_t count = 0;
    uint64_t offset = 0;  // of the entry (12 bytes, 20 in BigTIFF)
};

// Where the IFD entries of a classic TIFF and of a BigTIFF differ.
struct EntryShape {
    bool bigTiff = false;
    // The value field follows the tag (2 bytes), the type (2) and the count, which takes 4 bytes
    // in a classic TIFF and 8 in a BigTIFF: 2 + 2 + 4 = 8, or 2 + 2 + 8 = 12.
    uint64_t ValueField() const { return bigTiff ? 12 : 8; }  // offset in the entry
    uint64_t InlineBytes() const { return bigTiff ? 8 : 4; }
};

// Where the values of an entry lie, or an error when they run past the
// end of the file; `size` is their length in bytes.
ReadStatus LocateValues(std::span<const uint8_t> file, bool bigEndian, EntryShape shape, const Entry& e,
                        uint64_t size, const std::string& label, uint64_t& at) {
    ByteReader r(file, bigEndian);
    // Starts from the value field itself. Values that fit stay there; otherwise the field is an
    // offset to follow. In a classic TIFF, two SHORTs take 4 bytes and are inline, while three
    // take 6 and are reached through the offset.
    at = e.offset + shape.ValueField();
    if (size > shape.InlineBytes()) {
        uint64_t pointer = 0;
        uint32_t pointer32 = 0;
        const bool read = r.seek(at) && (shape.bigTiff ? r.u64(pointer) : r.u32(pointer32));
        if (!read) return Fail(e.offset, label + " is truncated");
        at = shape.bigTiff ? pointer : pointer32;
    }
    // Covers inline and pointed-to values alike. The first test must come first: it guarantees
    // that the subtraction in the second cannot wrap, and comparing with the bytes left avoids an
    // addition that could overflow for an offset near the top of 64 bits.
    if (at > file.size() || size > file.size() - at)
        return Fail(e.offset, label + ": its " + std::to_string(e.count) + " values at offset " + std::to_string(at) +
                                  " run past the end of the file");
    return std::nullopt;
}

// Serves only the refusal message in Describe. LZW has no case because it is never refused there,
// while "none" has one because uncompressed data is refused when the limits do not allow it.
std::string CompressionName(uint64_t c) {
    switch (c) {
        case 1: return "none";
        case 2: return "CCITT RLE";
        case 3: return "CCITT Group 3";
        case 4: return "CCITT Group 4";
        case 6: return "old-style JPEG";
        case 7: return "JPEG";
        case 8: case 32946: return "Deflate";
        case 32773: return "PackBits";
        case 34925: return "LZMA";
        case 50000: return "Zstandard";
        case 50001: return "WebP";
        default: return "unknown";
    }
}

// Names tags in error messages. A tag without a case is shown by its number, which matters for
// ReadTiffFields, as it labels whatever entries the directory holds.
std::string TagLabel(uint16_t tag) {
    switch (tag) {
        case kImageWidth: return "ImageWidth";
        case kImageLength: return "ImageLength";
        case kBitsPerSample: return "BitsPerSample";
        case kCompression: return "Compression";
        case kPhotometric: return "PhotometricInterpretation";
        case kFillOrder: return "FillOrder";
        case kStripOffsets: return "StripOffsets";
        case kSamplesPerPixel: return "SamplesPerPixel";
        case kRowsPerStrip: return "RowsPerStrip";
        case kStripByteCounts: return "StripByteCounts";
        case kPlanarConfiguration: return "PlanarConfiguration";
        case kPredictor: return "Predictor";
        case kTileWidth: return "TileWidth";
        case kTileLength: return "TileLength";
        case kTileOffsets: return "TileOffsets";
        case kTileByteCounts: return "TileByteCounts";
        case kSampleFormat: return "SampleFormat";
        case kYCbCrSubSampling: return "YCbCrSubSampling";
        default: return "tag " + std::to_string(tag);
    }
}

// The values of a SHORT or LONG entry (or LONG8 in a BigTIFF), inline or
// at their offset.
ReadStatus ReadValues(std::span<const uint8_t> file, bool bigEndian, EntryShape shape, const Entry& e,
                      std::vector<uint64_t>& values) {
    const std::string label = TagLabel(e.tag);
    // The 8-byte types count only in a BigTIFF; in a classic file they fall through to the type
    // error below.
    const bool long8 = shape.bigTiff && (e.type == kLong8 || e.type == kIfd8);
    if (e.type != kShort && e.type != kLong && !long8)
        return Fail(e.offset, label + " has field type " + std::to_string(e.type) +
                                  (shape.bigTiff ? " (SHORT, LONG or LONG8 expected)" : " (SHORT or LONG expected)"));
    // Callers take values[0] without looking at the size, so an empty entry has to be refused
    // here.
    if (e.count == 0) return Fail(e.offset, label + " has no values");
    const uint64_t width = TiffTypeSize(e.type);
    // Bounds the count by the file size before it is multiplied or used for an allocation. In a
    // 100-byte file an entry of LONGs can have at most 100 / 4 = 25 values. The type check above
    // has already ruled out a width of 0.
    if (e.count > file.size() / width)
        return Fail(e.offset, label + ": its " + std::to_string(e.count) + " values run past the end of the file");
    uint64_t at = 0;
    if (auto error = LocateValues(file, bigEndian, shape, e, e.count * width, label, at)) return error;
    ByteReader r(file, bigEndian);
    // The results of this seek and of the reads below are not tested, because LocateValues has
    // shown that all count * width bytes lie inside the file.
    r.seek(at);
    values.resize(static_cast<size_t>(e.count));
    for (auto& v : values) {
        // Each value is read at its own width from the first byte of its place. An inline SHORT
        // therefore comes out right in either byte order, which reading the whole value field as
        // one number would not give for big-endian files.
        if (e.type == kShort) {
            uint16_t s = 0;
            r.u16(s);
            v = s;
        } else if (e.type == kLong) {
            uint32_t l = 0;
            r.u32(l);
            v = l;
        } else {
            r.u64(v);
        }
    }
    return std::nullopt;
}

// a * b, or the largest value when that does not fit (tile sizes are LONGs
// and their products are only ever compared with limits).
uint64_t SaturatingProduct(std::initializer_list<uint64_t> factors) {
    uint64_t product = 1;
    for (const uint64_t f : factors) {
        // Dividing first detects the overflow without causing it. For 2^40 times 2^30, UINT64_MAX
        // / 2^30 is 2^34 - 1, which is less than 2^40, so the result saturates. The test for 0
        // protects the division.
        if (f != 0 && product > UINT64_MAX / f) return UINT64_MAX;
        product *= f;
    }
    return product;
}

// Most decoded bytes that `bytes` bytes of TIFF LZW data can give: every
// code takes at least 9 bits and stands for at most 4096 bytes.
uint64_t MostBytesCodable(uint64_t bytes) { return (bytes * 8 / 9 + 1) * 4096; }

// Whether the library's TiffPredictor mode undoes Predictor 2 for the
// samples (packed samples narrower than a byte, one per pixel); wider
// samples take the row predictors instead.
bool LibraryDifferencing(uint32_t bits, uint32_t samples) {
    return samples == 1 && (bits == 1 || bits == 2 || bits == 4);
}

// The row predictor for a page, when its predictor is not undone by the
// decoder itself.
std::optional<vornlzw::PredictorLayout> RowPredictorLayout(const TiffPage& page) {
    const auto order = page.bigEndian ? vornlzw::ByteOrder::Big : vornlzw::ByteOrder::Little;
    const int bits = static_cast<int>(page.bitsPerSample);
    const int spp = static_cast<int>(page.SamplesPerChunkPixel());
    // The two ways of undoing Predictor 2 exclude each other: a page gets a row predictor here
    // only when LibraryDifferencing says no. Applying both would undo the differences twice. One
    // 4-bit sample per pixel is left to the decoder, while three 8-bit samples get a Horizontal
    // layout with bits 8 and spp 3.
    if (page.predictor == 2 && !LibraryDifferencing(page.bitsPerSample, page.SamplesPerChunkPixel()))
        return vornlzw::PredictorLayout{vornlzw::Predictor::Horizontal, bits, spp, order};
    if (page.predictor == 3) return vornlzw::PredictorLayout{vornlzw::Predictor::FloatingPoint, bits, spp, order};
    return std::nullopt;
}

// The entries of the IFD at `ifdOffset` in the order of the file, and the
// offset of the next IFD (0 at the end of the chain).
ReadStatus ReadEntries(std::span<const uint8_t> file, bool bigEndian, EntryShape shape, uint64_t ifdOffset,
                       std::vector<Entry>& entries, uint64_t& next) {
    ByteReader r(file, bigEndian);
    uint64_t count = 0;
    uint16_t count16 = 0;
    // A classic directory starts with a 16-bit entry count, a BigTIFF one with a 64-bit count.
    // Either way the reader is left on the first entry.
    if (!r.seek(ifdOffset) || !(shape.bigTiff ? r.u64(count) : r.u16(count16)))
        return Fail(ifdOffset, "the IFD at offset " + std::to_string(ifdOffset) + " lies outside the file");
    if (!shape.bigTiff) count = count16;
    if (count == 0) return Fail(ifdOffset, "the IFD has no entries");
    const uint64_t entryBytes = shape.bigTiff ? 20 : 12;
    // Checked by division so that a huge 64-bit count cannot overflow a product or reach the
    // reserve below. With 30 bytes left, a classic directory can have at most 30 / 12 = 2 entries.
    // After this the reads in the loop cannot run out of data, so their results are not tested.
    if (count > r.remaining() / entryBytes)
        return Fail(ifdOffset, "the IFD's " + std::to_string(count) + " entries run past the end of the file");
    entries.clear();
    entries.reserve(static_cast<size_t>(count));
    for (uint64_t i = 0; i < count; ++i) {
        Entry e;
        e.offset = r.pos();
        uint32_t count32 = 0;
        r.u16(e.tag);
        r.u16(e.type);
        if (shape.bigTiff) {
            r.u64(e.count);
        } else {
            r.u32(count32);
            e.count = count32;
        }
        // Steps over the value field so that the reader stands on the next entry; LocateValues
        // comes back for it through e.offset.
        r.skip(shape.InlineBytes());
        entries.push_back(e);
    }
    uint32_t next32 = 0;
    // The check on the count covers the entries but not the link after them, so this read needs
    // its own test. Without it, a file cut off right after its last entry would pass for the end
    // of the chain.
    if (!(shape.bigTiff ? r.u64(next) : r.u32(next32)))
        return Fail(ifdOffset, "the IFD has no next-IFD offset (the file is truncated)");
    if (!shape.bigTiff) next = next32;
    return std::nullopt;
}

// Turns one directory into a checked TiffPage. Parse collects the entries by tag, Describe
// validates the image's properties and fills the page, Layout works out the strip or tile grid,
// and Chunks locates the data of each chunk. One parser serves a whole chain of directories, as
// Parse replaces the entries, offset and name each time. It keeps a span and a reference to the
// limits, so both must outlive it.
class IfdParser {
public:
    IfdParser(std::span<const uint8_t> file, bool bigEndian, bool bigTiff, const TiffLimits& limits)
        : file_(file), bigEndian_(bigEndian), shape_{bigTiff}, limits_(limits) {}

    // Parses the IFD at `ifdOffset` into `page`; `next` gets the offset of
    // the following IFD (0 at the end of the chain).
    ReadStatus Parse(uint64_t ifdOffset, TiffPage& page, uint64_t& next) {
        std::vector<Entry> entries;
        // The next offset is filled in before the page is validated, but ParseTiff follows it only
        // when the whole parse succeeds.
        if (auto e = ReadEntries(file_, bigEndian_, shape_, ifdOffset, entries, next)) return e;
        entries_.clear();
        // emplace leaves an existing key alone, which is what makes the first entry win. Assigning
        // through the index operator would let the last one win.
        for (const Entry& e : entries) entries_.emplace(e.tag, e);  // the first of duplicate tags counts
        page.ifdOffset = ifdOffset;
        page.bigEndian = bigEndian_;
        page.bigTiff = shape_.bigTiff;
        // Describe reads ifdOffset and index from the page, so the offset is stored above and the
        // caller must have set the index before calling Parse.
        return Describe(page);
    }

private:
    // The first value of a tag, or `fallback` when the tag is absent.
    ReadStatus Value(uint16_t tag, uint64_t fallback, uint64_t& value, bool required = false) {
        const auto it = entries_.find(tag);
        if (it == entries_.end()) {
            if (required) return Fail(ifdOffset_, name_ + ": the required " + TagLabel(tag) + " tag is missing");
            value = fallback;
            return std::nullopt;
        }
        // The whole entry is read even though only its first value is used, so a wrong type or
        // values outside the file are refused here too. Further values are ignored.
        std::vector<uint64_t> values;
        if (auto e = ReadValues(file_, bigEndian_, shape_, it->second, values)) return e;
        value = values[0];
        return std::nullopt;
    }
    // A tag with one value per sample (or a single one), all equal.
    ReadStatus SampleValue(uint16_t tag, uint64_t fallback, uint64_t samples, uint64_t& value) {
        value = fallback;
        const auto it = entries_.find(tag);
        if (it == entries_.end()) return std::nullopt;
        std::vector<uint64_t> values;
        if (auto e = ReadValues(file_, bigEndian_, shape_, it->second, values)) return e;
        // One value stands for all samples; otherwise there must be at least one for each. With 3
        // samples per pixel, one value or three pass and two are refused.
        if (values.size() != 1 && values.size() < samples)
            return Fail(it->second.offset, name_ + ": " + TagLabel(tag) + " has " + std::to_string(values.size()) +
                                               " values for " + std::to_string(samples) + " samples per pixel");
        value = values[0];
        // Values beyond the number of samples are not compared. For 3 samples with BitsPerSample
        // 5, 6, 5 the loop stops at i = 1 and reports 5 and 6. With 8, 8, 8, 1 the last value is
        // never looked at.
        for (size_t i = 1; i < std::min<uint64_t>(values.size(), samples); ++i)
            if (values[i] != value)
                return Fail(it->second.offset, name_ + ": samples of different kinds are not supported (" +
                                                   TagLabel(tag) + " " + std::to_string(value) + " and " +
                                                   std::to_string(values[i]) + ")");
        return std::nullopt;
    }
    // Gives errors a position in the file: the entry at fault, or the directory itself when the
    // tag is absent and its default caused the refusal.
    uint64_t EntryOffset(uint16_t tag) const {
        const auto it = entries_.find(tag);
        return it == entries_.end() ? ifdOffset_ : it->second.offset;
    }
    bool Has(uint16_t tag) const { return entries_.count(tag) != 0; }
    // "image N: Tag V " for a refusal.
    std::string Named(uint16_t tag, uint64_t value) const {
        return name_ + ": " + TagLabel(tag) + " " + std::to_string(value);
    }

    // Validates the tags in an order that later steps rely on: the sample count before the
    // per-sample tags, the page's fields before the sizes computed from them, and the grid before
    // the chunks. Each failure returns at once, leaving the page partly filled, so a page may be
    // used only when the parse succeeded.
    ReadStatus Describe(TiffPage& page) {
        ifdOffset_ = page.ifdOffset;
        name_ = "image " + std::to_string(page.index);

        uint64_t compression = 0, width = 0, height = 0, samples = 0, planar = 0, predictor = 0, fill = 0,
                 photometric = 0, format = 0, bits = 0;
        // Compression comes first so that a file in another format is refused for that reason and
        // not for some tag that only matters to LZW data. A missing tag counts as 1, uncompressed.
        if (auto e = Value(kCompression, 1, compression)) return e;
        // Only the uncompressed case writes page.compression. The code that follows compares the
        // field with kCompressionNone alone, and treats anything else as LZW.
        if (compression == kCompressionNone && limits_.allowUncompressed) {
            page.compression = kCompressionNone;
        } else if (compression != kCompressionLzw) {
            return Fail(EntryOffset(kCompression),
                        Named(kCompression, compression) + " (" + CompressionName(compression) +
                            (limits_.allowUncompressed
                                 ? ") is neither LZW nor uncompressed; only Compression 5 and 1 are read"
                                 : ") is not LZW; only LZW data (Compression 5) is decoded"));
        }
        if (auto e = Value(kImageWidth, 0, width, true)) return e;
        if (auto e = Value(kImageLength, 0, height, true)) return e;
        if (width == 0 || height == 0)
            return Fail(EntryOffset(width == 0 ? kImageWidth : kImageLength),
                        name_ + ": the image is empty (" + std::to_string(width) + "x" + std::to_string(height) + ")");
        // Limits the pixels only. A pixel can still have up to 65535 samples of up to 64 bits, so
        // the decoded size has its own limit further down.
        if (width * height > limits_.maxPixels)
            return Fail(EntryOffset(kImageWidth), name_ + ": " + std::to_string(width) + "x" + std::to_string(height) +
                                                      " is larger than the limit of " +
                                                      std::to_string(limits_.maxPixels) + " pixels");
        if (auto e = Value(kSamplesPerPixel, 1, samples)) return e;
        if (samples == 0 || samples > 65535)
            return Fail(EntryOffset(kSamplesPerPixel),
                        Named(kSamplesPerPixel, samples) + " is out of range (1 to 65535)");
        // Needs the checked sample count from above to know how many values to compare. A missing
        // BitsPerSample means 1, so a bilevel image without the tag is accepted.
        if (auto e = SampleValue(kBitsPerSample, 1, samples, bits)) return e;
        if (bits == 0 || bits > 64)
            return Fail(EntryOffset(kBitsPerSample), Named(kBitsPerSample, bits) + " is not supported (1 to 64)");
        if (auto e = SampleValue(kSampleFormat, 1, samples, format)) return e;
        if (format < 1 || format > 4)
            return Fail(EntryOffset(kSampleFormat), Named(kSampleFormat, format) + " is not supported (1 unsigned, "
                                                                                 "2 signed, 3 floating point)");

        if (auto e = Value(kPhotometric, 1, photometric)) return e;
        if (photometric == kPhotometricYCbCr) {
            // TIFF 6.0: YCbCrSubSampling defaults to 2, 2.
            uint64_t horizontal = 2, vertical = 2;
            if (const auto it = entries_.find(kYCbCrSubSampling); it != entries_.end()) {
                std::vector<uint64_t> values;
                if (auto e = ReadValues(file_, bigEndian_, shape_, it->second, values)) return e;
                horizontal = values[0];
                // A single value stands for both directions. Because the default is 2, 2, a YCbCr
                // page without this tag is refused as subsampled; it must state 1, 1 to be read.
                vertical = values.size() > 1 ? values[1] : horizontal;
            }
            if (horizontal != 1 || vertical != 1)
                return Fail(EntryOffset(kYCbCrSubSampling),
                            name_ + ": YCbCrSubSampling " + std::to_string(horizontal) + "," +
                                std::to_string(vertical) + " (subsampled YCbCr) is not supported; only 1,1");
        }

        if (auto e = Value(kPlanarConfiguration, 1, planar)) return e;
        if (planar != 1 && planar != 2)
            return Fail(EntryOffset(kPlanarConfiguration),
                        Named(kPlanarConfiguration, planar) + " is not defined (1 interleaved, 2 planes)");
        if (auto e = Value(kFillOrder, 1, fill)) return e;
        if (fill != 1)
            return Fail(EntryOffset(kFillOrder),
                        Named(kFillOrder, fill) + " is not supported (only 1, most significant bit first)");

        // The fields are stored before the calls to ImageBytes and SamplesPerChunkPixel, which
        // take no arguments and so depend on what the page already holds.
        page.width = static_cast<uint32_t>(width);
        page.height = static_cast<uint32_t>(height);
        page.bitsPerSample = static_cast<uint32_t>(bits);
        page.samplesPerPixel = static_cast<uint32_t>(samples);
        page.sampleFormat = static_cast<uint32_t>(format);
        page.photometric = static_cast<uint32_t>(photometric);
        page.planar = static_cast<uint32_t>(planar);
        if (page.ImageBytes() > limits_.maxImageBytes)
            return Fail(EntryOffset(kImageWidth), name_ + ": " + std::to_string(page.ImageBytes()) +
                                                      " decoded bytes exceed the limit of " +
                                                      std::to_string(limits_.maxImageBytes));

        if (auto e = Value(kPredictor, 1, predictor)) return e;
        page.predictor = static_cast<uint32_t>(predictor);
        if (predictor == 2) {
            // Packed samples pass only in the form the decoder can undo: 4-bit differences are
            // accepted with one sample per pixel and refused with three. All other widths must be
            // whole samples of 1, 2, 4 or 8 bytes for the row predictor.
            if (!LibraryDifferencing(page.bitsPerSample, page.SamplesPerChunkPixel()) && bits != 8 && bits != 16 &&
                bits != 32 && bits != 64)
                return Fail(EntryOffset(kPredictor),
                            Named(kPredictor, 2) + " (horizontal differencing) with BitsPerSample " +
                                std::to_string(bits) + " is not supported (8, 16, 32 or 64; 1, 2 or 4 with one "
                                "sample per pixel)");
        } else if (predictor == 3) {
            if (bits != 16 && bits != 24 && bits != 32 && bits != 64)
                return Fail(EntryOffset(kPredictor), Named(kPredictor, 3) +
                                                         " (floating point) with BitsPerSample " +
                                                         std::to_string(bits) + " is not supported (16, 24, 32 or 64)");
        } else if (predictor != 1) {
            return Fail(EntryOffset(kPredictor), Named(kPredictor, predictor) + " is not defined (1, 2 or 3)");
        }

        // Layout must succeed first: Chunks multiplies the grid's dimensions to learn how many
        // offsets and byte counts to expect.
        if (auto e = Layout(page)) return e;
        return Chunks(page);
    }

    // Strips or tiles: their size and how many there are.
    ReadStatus Layout(TiffPage& page) {
        // Any one of the four tile tags makes the page tiled. The tile size is then required, so a
        // page with a stray tile tag and no tile size is refused and not read as strips.
        const bool tileTags = Has(kTileWidth) || Has(kTileLength) || Has(kTileOffsets) || Has(kTileByteCounts);
        page.tiled = tileTags;
        if (page.tiled) {
            uint64_t tileWidth = 0, tileLength = 0;
            if (auto e = Value(kTileWidth, 0, tileWidth, true)) return e;
            if (auto e = Value(kTileLength, 0, tileLength, true)) return e;
            if (tileWidth == 0 || tileLength == 0)
                return Fail(EntryOffset(tileWidth == 0 ? kTileWidth : kTileLength),
                            name_ + ": the tiles are empty (" + std::to_string(tileWidth) + "x" +
                                std::to_string(tileLength) + ")");
            // DecodeBand joins tiles side by side with memcpy, which works only when each tile
            // begins on a byte. With one 1-bit sample per pixel a width of 16 gives 2 bytes and
            // passes, while 12 gives 12 % 8 = 4 and is refused.
            if ((tileWidth * page.SamplesPerChunkPixel() * page.bitsPerSample) % 8 != 0)
                return Fail(EntryOffset(kTileWidth),
                            Named(kTileWidth, tileWidth) + " does not make tile rows of whole bytes (TIFF 6.0 "
                                                           "asks for a multiple of 16)");
            page.chunkWidth = static_cast<uint32_t>(tileWidth);
            page.chunkLength = static_cast<uint32_t>(tileLength);
        } else {
            uint64_t rowsPerStrip = 0;
            // The default is the largest 32-bit value, meaning the whole image is one strip. The
            // clamp to the image height below turns it into a usable length: at height 100 the
            // strip has 100 rows and chunksDown becomes (100 + 99) / 100 = 1.
            if (auto e = Value(kRowsPerStrip, 0xFFFFFFFFu, rowsPerStrip)) return e;
            if (rowsPerStrip == 0) return Fail(EntryOffset(kRowsPerStrip), Named(kRowsPerStrip, 0) + " is not valid");
            page.chunkWidth = page.width;
            page.chunkLength = static_cast<uint32_t>(std::min<uint64_t>(rowsPerStrip, page.height));
        }
        // Rounds up so that a partly filled last column or row of chunks counts: width 100 with
        // tiles 32 wide gives (100 + 31) / 32 = 4. The sum is made in 64 bits, since a 32-bit one
        // could wrap. Strips are as wide as the image, so they give 1 across.
        page.chunksAcross = static_cast<uint32_t>((uint64_t{page.width} + page.chunkWidth - 1) / page.chunkWidth);
        page.chunksDown = static_cast<uint32_t>((uint64_t{page.height} + page.chunkLength - 1) / page.chunkLength);
        // Padded tiles decode to more than the image; not without bound.
        const uint64_t padded = SaturatingProduct({page.chunksAcross, page.chunksDown, page.Planes(),
                                                   page.ChunkRowBytes(), page.tiled ? page.chunkLength : 1});
        // Twice the image limit plus 1 MiB. The constant part lets a very small image sit in an
        // ordinary tile, where the padding far outweighs the pixels. Only tiled pages are held to
        // it, as strips are not padded.
        const uint64_t paddedLimit = 2 * limits_.maxImageBytes + (uint64_t{1} << 20);
        if (page.tiled && padded > paddedLimit)
            return Fail(EntryOffset(kTileWidth), name_ + ": tiles of " + std::to_string(page.chunkWidth) + "x" +
                                                     std::to_string(page.chunkLength) +
                                                     " decode to more than " + std::to_string(paddedLimit) +
                                                     " bytes");
        if (RowPredictorLayout(page) && page.ChunkRowBytes() > (uint64_t{1} << 30))
            return Fail(EntryOffset(kImageWidth), name_ + ": rows too wide for the predictor");
        // Decode passes the chunk width to the decoder as a uint16_t, so it must not exceed 65535.
        // The expression rounds that down to a whole number of bytes of pixels: 65528 for 1-bit
        // samples, 65532 for 2-bit and 65534 for 4-bit.
        if (LibraryDifferencing(page.bitsPerSample, page.SamplesPerChunkPixel()) && page.predictor == 2 &&
            page.chunkWidth > 65535 / (8 / page.bitsPerSample) * (8 / page.bitsPerSample))
            return Fail(EntryOffset(page.tiled ? kTileWidth : kImageWidth),
                        name_ + ": rows of " + std::to_string(page.chunkWidth) +
                            " pixels are too wide for horizontal differencing of packed samples");
        return std::nullopt;
    }

    ReadStatus Chunks(TiffPage& page) {
        // Some older writers locate tiles by StripOffsets and StripByteCounts;
        // libtiff takes either pair for tiles, and so does this reader.
        const auto either = [&](uint16_t tileTag, uint16_t stripTag) {
            // On a tiled page the strip tag is used only when the tile tag is absent and the strip
            // tag is present. With neither there, the tile tag is returned, so the error below
            // names the tag a tiled file ought to have. Offsets and byte counts are chosen
            // separately.
            return page.tiled && (Has(tileTag) || !Has(stripTag)) ? tileTag : stripTag;
        };
        const uint16_t offsetsTag = either(kTileOffsets, kStripOffsets);
        const uint16_t countsTag = either(kTileByteCounts, kStripByteCounts);
        const uint64_t chunkCount = uint64_t{page.chunksAcross} * page.chunksDown * page.Planes();
        std::vector<uint64_t> offsets, counts;
        for (const uint16_t tag : {offsetsTag, countsTag}) {
            const auto it = entries_.find(tag);
            if (it == entries_.end())
                return Fail(ifdOffset_, name_ + ": the required " + TagLabel(tag) + " tag is missing");
            auto& values = tag == offsetsTag ? offsets : counts;
            if (auto e = ReadValues(file_, bigEndian_, shape_, it->second, values)) return e;
            // Fewer values than chunks is an error, while extra ones are ignored. As the values
            // were really present in the file, this also bounds the resize below by the file's
            // size.
            if (values.size() < chunkCount)
                return Fail(it->second.offset, name_ + ": " + TagLabel(tag) + " has " + std::to_string(values.size()) +
                                                   " values for " + std::to_string(chunkCount) +
                                                   (page.tiled ? " tiles" : " strips"));
        }
        page.chunks.resize(static_cast<size_t>(chunkCount));
        for (size_t i = 0; i < page.chunks.size(); ++i) {
            TiffChunk& c = page.chunks[i];
            c.offset = offsets[i];
            c.byteCount = counts[i];
            const std::string chunk = name_ + (page.tiled ? ", tile " : ", strip ") + std::to_string(i);
            if (c.byteCount == 0) return Fail(EntryOffset(countsTag), chunk + " has no data");
            // The same order of tests as in LocateValues, so that neither side can wrap. Decode
            // checks the range again, because it is handed the file separately from the page.
            if (c.offset > file_.size() || c.byteCount > file_.size() - c.offset)
                return Fail(EntryOffset(offsetsTag), chunk + ": its " + std::to_string(c.byteCount) +
                                                         " bytes at offset " + std::to_string(c.offset) +
                                                         " run past the end of the file (" +
                                                         std::to_string(file_.size()) + " bytes)");
            // Catches a chunk that cannot hold its rows before any output is produced. The product
            // saturates, so an enormous claimed size stays enormous and is refused, where a
            // wrapped one could look small.
            const uint64_t expected = SaturatingProduct({page.RowsInChunk(i), page.ChunkRowBytes()});
            if (page.compression == kCompressionNone) {
                if (c.byteCount < expected)
                    return Fail(c.offset, chunk + ": " + std::to_string(c.byteCount) +
                                              " bytes of uncompressed data are fewer than its " +
                                              std::to_string(expected) + " bytes");
            } else if (expected > MostBytesCodable(c.byteCount))
                return Fail(c.offset, chunk + ": " + std::to_string(c.byteCount) +
                                          " bytes of LZW data cannot hold its " + std::to_string(expected) +
                                          " decoded bytes");
        }
        return std::nullopt;
    }

    std::span<const uint8_t> file_;
    bool bigEndian_;
    EntryShape shape_;
    const TiffLimits& limits_;
    std::map<uint16_t, Entry> entries_;
    uint64_t ifdOffset_ = 0;
    std::string name_;
};

}  // namespace

// What a TiffChunkDecoder keeps between chunks: the decoder, restarted for
// each chunk that has the same settings as the one before, the row
// predictor of the page, and the buffers.
struct TiffChunkDecoder::State {
    std::optional<vornlzw::Decoder> decoder;
    // Empty when the decoded bytes need no further work; the output path in Decode tests this to
    // choose between undoing rows and passing bytes straight on.
    std::optional<vornlzw::RowPredictor> rows;
    uint32_t rowsWidth = 0;  // the rows' pixels
    // Buffer that Decode lends to the WindowSink, so the output of a large chunk passes through in
    // pieces and is never held whole here.
    std::vector<uint8_t> window = std::vector<uint8_t>(32768);
    // Holds one whole tile for DecodeBand, kept here so that it is not allocated again for each
    // band.
    std::vector<uint8_t> tile;

    // A decoder for the settings, the one kept when it has them.
    ReadStatus Decoder(const vornlzw::Settings& settings, vornlzw::Policy policy, const TiffPage& page,
                       const TiffChunk& chunk, const std::string& name) {
        // Both settings and policy must match, since old-style and standard strips differ in each.
        // If a restart fails the decoder is dropped, so a later chunk starts from a newly created
        // one.
        if (decoder && decoder->settings() == settings && decoder->policy() == policy) {
            if (decoder->restart() == vornlzw::Status::Ok) return std::nullopt;
            decoder.reset();
            return Fail(chunk.offset, name + ": out of memory for the decoder");
        }
        decoder.reset();
        auto created = vornlzw::Decoder::create(settings, policy);
        if (!created) {
            // Separates lack of memory, reported at the chunk, from settings the library does not
            // offer, which come from the page's tags and are reported at its directory.
            if (created.error() == vornlzw::Error::NoMemory)
                return Fail(chunk.offset, name + ": out of memory for the decoder");
            return Fail(page.ifdOffset, name + ": the decoder has no case for these samples");
        }
        decoder.emplace(std::move(*created));
        // Set on every decoder created here, whatever its policy. Decode names the same limit when
        // a tolerant run stops on a full table.
        decoder->limit_frozen_run(kMostFrozenOldStyleCodes);
        return std::nullopt;
    }

    // The page's row predictor, reset for a new chunk; none when the page
    // has none to undo.
    ReadStatus Predictor(const TiffPage& page) {
        const auto layout = page.compression == kCompressionNone ? std::nullopt : RowPredictorLayout(page);
        if (!layout) {
            rows.reset();
            return std::nullopt;
        }
        // Rebuilt when the layout or the row width changes, and kept otherwise. The width is
        // remembered separately in rowsWidth and must be updated with the predictor, or rows of
        // another page would be split at the wrong length.
        if (!rows || rows->layout() != *layout || rowsWidth != page.chunkWidth) {
            rows = vornlzw::RowPredictor::create(*layout, page.chunkWidth);
            rowsWidth = page.chunkWidth;
            if (!rows)
                return Fail(page.ifdOffset, "image " + std::to_string(page.index) + ": out of memory for the predictor");
        }
        rows->reset();
        return std::nullopt;
    }

    ReadStatus Decode(std::span<const uint8_t> file, const TiffPage& page, size_t i,
                      const std::function<bool(std::span<const uint8_t>)>& out);
};

// Decodes chunk `i` of a page, handing its bytes (the predictor undone) to
// `out` in order: exactly RowsInChunk(i) * ChunkRowBytes() of them on success.
ReadStatus TiffChunkDecoder::State::Decode(std::span<const uint8_t> file, const TiffPage& page, size_t i,
                                           const std::function<bool(std::span<const uint8_t>)>& out) {
    const TiffChunk& chunk = page.chunks[i];
    const std::string name =
        "image " + std::to_string(page.index) + (page.tiled ? ", tile " : ", strip ") + std::to_string(i);
    // Parsing made this check too, but against the span given then. Repeating it keeps subspan
    // within bounds if the caller passes a shorter file here.
    if (chunk.offset > file.size() || chunk.byteCount > file.size() - chunk.offset)
        return Fail(chunk.offset, name + " runs past the end of the file");
    const auto data = file.subspan(static_cast<size_t>(chunk.offset), static_cast<size_t>(chunk.byteCount));
    // Uncompressed data is handed over in one call and exactly at its expected length, leaving off
    // trailing bytes. This path returns before the predictor is set up, so the bytes go out as
    // stored.
    if (page.compression == kCompressionNone) {
        const uint64_t expected = page.ChunkBytes(i);
        if (data.size() < expected) return Fail(chunk.offset, name + " holds fewer bytes than its rows");
        if (!out(data.first(static_cast<size_t>(expected))))
            return Fail(chunk.offset, name + ": the decoded data could not be written");
        return std::nullopt;
    }
    const bool libraryDifferencing =
        page.predictor == 2 && LibraryDifferencing(page.bitsPerSample, page.SamplesPerChunkPixel());

    vornlzw::Settings settings = vornlzw::Settings::tiff();
    vornlzw::Policy policy = vornlzw::Policy::Strict;
    if (IsOldStyleLzw(data)) {
        // Differencing of packed samples is built into a decoder mode of its own, and old-style
        // data needs the GIF mode, so one decoder cannot do both. Wider samples have no such
        // conflict, because their row predictor works on the decoded bytes whichever mode produced
        // them.
        if (libraryDifferencing)
            return Fail(chunk.offset, name + ": old-style LZW with Predictor 2 on " +
                                          std::to_string(page.bitsPerSample) + "-bit samples is not supported");
        // Codes least significant bit first, widths growing as in GIF; read
        // as libtiff reads such data, also on past a full code table.
        settings = vornlzw::Settings::gif(8);
        policy = vornlzw::Policy::Tolerant;
    } else if (libraryDifferencing) {
        settings = vornlzw::Settings::tiff_predictor(static_cast<int>(page.bitsPerSample), 1,
                                                     static_cast<uint16_t>(page.chunkWidth));
    }
    // Must run for every chunk before decoding starts: it decides whether rows is set, and it
    // clears what the predictor kept from the chunk before.
    if (auto e = Predictor(page)) return e;

    const uint64_t expected = page.RowsInChunk(i) * page.ChunkRowBytes();
    uint64_t got = 0;
    bool writeFailed = false;
    const auto take = [&](std::span<uint8_t> decoded) {
        // Caps the output at the chunk's size, so callers with a buffer of that size are never
        // given more. If 40000 bytes are expected and 32768 have come, at most 7232 of the next
        // piece are used.
        const auto n = static_cast<size_t>(std::min<uint64_t>(decoded.size(), expected - got));
        const std::span<uint8_t> wanted = decoded.first(n);
        got += n;
        if (rows) {
            rows->undo(wanted, [&](std::span<uint8_t> row) {
                // undo may deliver several rows in one call and cannot be stopped from here. The
                // flag keeps further rows from reaching the callback once it has refused one.
                if (!writeFailed && !out(row)) writeFailed = true;
            });
        } else if (!out(wanted)) {
            writeFailed = true;
        }
        // Returning false ends the run early, either because the callback refused data or because
        // the chunk is complete.
        return !writeFailed && got < expected;
    };

    if (auto e = Decoder(settings, policy, page, chunk, name)) return e;
    vornlzw::WindowSink sink(std::span<uint8_t>(window), take);
    const vornlzw::RunResult run = decoder->run(data, sink);
    // The file position the decoder had reached, used for errors about a particular code.
    // Truncation and write failures are reported at the start of the chunk instead.
    const uint64_t at = chunk.offset + run.input_used;
    // Has to be tested before the byte count. got is raised before the bytes are written, so a
    // refusal of the very last piece would otherwise look like a complete chunk.
    if (writeFailed) return Fail(chunk.offset, name + ": the decoded data could not be written");
    // The run's status is not consulted once all rows are there, so a missing end code or bad data
    // behind them does not fail the chunk.
    if (got == expected) return std::nullopt;  // data after the chunk's rows is not needed
    const std::string progress = std::to_string(got) + " of " + std::to_string(expected) + " bytes";
    switch (run.status) {
        case vornlzw::Status::Truncated: return Fail(chunk.offset, name + ": the LZW data ends after " + progress);
        case vornlzw::Status::End: return Fail(at, name + ": the end code comes after " + progress);
        case vornlzw::Status::BadData:
            switch (decoder->report().stop) {
                case vornlzw::Stop::NoLeadingClear:
                    return Fail(at, name + ": the LZW data does not start with a clear code");
                // A full table means different things under the two policies. The strict one stops
                // for want of a clear code, while the tolerant one reads on and stops only at the
                // limit set when the decoder was created.
                case vornlzw::Stop::TableFull:
                    if (policy == vornlzw::Policy::Tolerant)
                        return Fail(at, name + ": more than " + std::to_string(kMostFrozenOldStyleCodes) +
                                            " old-style LZW codes follow a full code table without a clear code");
                    return Fail(at, name + ": the LZW code table is full and no clear code follows");
                default: return Fail(at, name + ": invalid LZW code after " + progress);
            }
        default: return Fail(chunk.offset, name + ": out of memory for the decoder");
    }
    return std::nullopt;
}


// Tells the bit order from the leading clear code, 256 in 9 bits. Written least significant bit
// first it gives a byte of 0 and then a set lowest bit; written most significant bit first, as in
// standard TIFF, the first byte is 0x80. Data shorter than 2 bytes counts as standard.
bool IsOldStyleLzw(std::span<const uint8_t> data) { return data.size() >= 2 && data[0] == 0 && (data[1] & 1) != 0; }

// The last band may be shorter: at height 100 and chunk length 32, band 3 starts at row 96 and has
// 4 rows. A band starting at or past the bottom has none, which also keeps height - first from
// wrapping.
uint32_t TiffPage::RowsInBand(uint32_t down) const {
    const uint64_t first = uint64_t{chunkLength} * down;
    return first >= height ? 0 : static_cast<uint32_t>(std::min<uint64_t>(chunkLength, height - first));
}

uint32_t TiffPage::RowsInChunk(size_t chunk) const {
    // Tiles are stored at full length even at the bottom edge, so the padding rows count here.
    // DecodeBand uses RowsInBand to leave them out.
    if (tiled) return chunkLength;
    // Planes follow one another in the chunk list, so the remainder gives the position within a
    // plane. With 4 strips per plane, chunk 7 is strip 3 of the second plane. The test for 0
    // protects the remainder on a page that has no grid yet.
    return chunksDown == 0 ? 0 : RowsInBand(static_cast<uint32_t>(chunk % chunksDown));
}

// Checks the header, then walks the chain of directories, or reads just the first one without
// allPages. On an error, pages still holds the images parsed before it.
ReadStatus ParseTiff(std::span<const uint8_t> file, const TiffLimits& limits, bool allPages,
                     std::vector<TiffPage>& pages) {
    pages.clear();
    ByteReader r(file);
    uint8_t b0 = 0, b1 = 0;
    if (!r.u8(b0) || !r.u8(b1) || b0 != b1 || (b0 != 'I' && b0 != 'M'))
        return Fail(0, "not a TIFF file (no II or MM byte order mark)");
    // Must be set before the version number is read, as that is the first field that depends on
    // the byte order.
    r.setBigEndian(b0 == 'M');
    uint16_t magic = 0;
    uint64_t first = 0;
    if (!r.u16(magic)) return Fail(2, "the TIFF header is truncated");
    const bool bigTiff = magic == 43;
    if (magic != 42 && !bigTiff)
        return Fail(2, "not a TIFF file (version " + std::to_string(magic) + ", 42 or 43 expected)");
    if (bigTiff) {
        // BigTIFF: the size of an offset (8), a reserved 0, the first offset.
        uint16_t offsetSize = 0, reserved = 0;
        if (!r.u16(offsetSize) || !r.u16(reserved) || !r.u64(first))
            return Fail(4, "the BigTIFF header is truncated");
        if (offsetSize != 8 || reserved != 0)
            return Fail(4, "the BigTIFF header gives offsets of " + std::to_string(offsetSize) +
                               " bytes (8 expected)");
    } else {
        uint32_t first32 = 0;
        if (!r.u32(first32)) return Fail(4, "the TIFF header is truncated");
        first = first32;
    }
    if (first == 0) return Fail(bigTiff ? 8 : 4, "the file has no image file directory");

    IfdParser parser(file, r.bigEndian(), bigTiff, limits);
    std::set<uint64_t> seen;
    for (uint64_t offset = first; offset != 0;) {
        // Every offset visited is remembered, so a link back to any earlier directory is caught,
        // not just one to the directory before. Otherwise a looping chain would be parsed over and
        // over until the image limit stopped it.
        if (!seen.insert(offset).second)
            return Fail(offset, "the IFD chain loops back to offset " + std::to_string(offset));
        // Checked before the next image is parsed, so the limit itself is allowed: with maxPages
        // 2, a third directory is refused.
        if (pages.size() == limits.maxPages)
            return Fail(offset, "more than " + std::to_string(limits.maxPages) + " images");
        TiffPage page;
        page.index = pages.size();
        uint64_t next = 0;
        if (auto e = parser.Parse(offset, page, next)) return e;
        pages.push_back(std::move(page));
        if (!allPages) break;
        offset = next;
    }
    return std::nullopt;
}

// A sub-directory has no file header of its own, so the byte order and the BigTIFF form come from
// the parent. It also takes the parent's index, and messages therefore name the parent image. The
// link to a following directory is read but not followed.
ReadStatus ParseTiffSubIfd(std::span<const uint8_t> file, const TiffLimits& limits, const TiffPage& parent,
                           uint64_t offset, TiffPage& page) {
    IfdParser parser(file, parent.bigEndian, parent.bigTiff, limits);
    page = TiffPage{};
    page.index = parent.index;
    uint64_t next = 0;
    return parser.Parse(offset, page, next);
}

// These members are defined here and not in the class because State is complete only in this file,
// and unique_ptr needs the complete type to destroy it. A decoder that has been moved from has no
// state and must not decode until it is assigned a new one.
TiffChunkDecoder::TiffChunkDecoder() : state_(std::make_unique<State>()) {}
TiffChunkDecoder::~TiffChunkDecoder() = default;
TiffChunkDecoder::TiffChunkDecoder(TiffChunkDecoder&&) noexcept = default;
TiffChunkDecoder& TiffChunkDecoder::operator=(TiffChunkDecoder&&) noexcept = default;

// Copies the pieces Decode delivers one after another into `out`. The copy has no bounds check of
// its own: `out` must hold the chunk's rows, RowsInChunk * ChunkRowBytes bytes. On an error it may
// be partly filled.
ReadStatus TiffChunkDecoder::DecodeChunk(std::span<const uint8_t> file, const TiffPage& page, size_t chunk,
                                         std::span<uint8_t> out) {
    size_t filled = 0;
    return state_->Decode(file, page, chunk, [&](std::span<const uint8_t> d) {
        std::memcpy(out.data() + filled, d.data(), d.size());
        filled += d.size();
        return true;
    });
}

ReadStatus TiffChunkDecoder::DecodeBand(std::span<const uint8_t> file, const TiffPage& page, size_t band,
                                        std::span<uint8_t> out) {
    if (!page.tiled) return DecodeChunk(file, page, band, out);  // a strip holds whole image rows
    // A row of tiles: each tile decoded whole, then its rows copied into
    // the band's, edge tiles cropped.
    const uint32_t down = static_cast<uint32_t>(band % page.chunksDown);
    const uint32_t bandRows = page.RowsInBand(down);
    const uint64_t rowBytes = page.RowBytes();
    const uint64_t tileRowBytes = page.ChunkRowBytes();
    std::vector<uint8_t>& tile = state_->tile;
    // Tiles all have the same decoded size, padding included, so the size of tile 0 serves for
    // each of them.
    tile.resize(static_cast<size_t>(page.ChunkBytes(0)));
    for (uint32_t across = 0; across < page.chunksAcross; ++across) {
        const size_t i = band * page.chunksAcross + across;
        if (auto e = DecodeChunk(file, page, i, tile)) return e;
        // Tile rows are whole bytes (checked), so a tile starts on one.
        const uint64_t start =
            uint64_t{across} * page.chunkWidth * page.SamplesPerChunkPixel() * page.bitsPerSample / 8;
        // For an image 20 pixels wide with 3 samples of 8 bits and tiles of 16, a tile row has 48
        // bytes and an image row 60. The second tile starts at byte 48 and keeps min(48, 60 - 48)
        // = 12.
        const auto keep = static_cast<size_t>(std::min(tileRowBytes, rowBytes - start));  // cropped at the right edge
        // Runs over the band's rows and not the tile's, which drops the padding below the image.
        // The two strides differ: the band advances by image rows, the tile by its own padded
        // rows.
        for (uint32_t y = 0; y < bandRows; ++y)
            std::memcpy(out.data() + y * rowBytes + start, tile.data() + y * tileRowBytes, keep);
    }
    return std::nullopt;
}

ReadStatus DecodeTiffPage(std::span<const uint8_t> file, const TiffPage& page,
                          const std::function<bool(std::span<const uint8_t>)>& write) {
    // One decoder serves the whole page, so its LZW decoder, predictor and buffers are reused from
    // band to band.
    TiffChunkDecoder decoder;
    std::vector<uint8_t> band;
    for (size_t b = 0; b < page.Bands(); ++b) {
        // Resized each time because the last band can have fewer rows, and the callback is given
        // the vector's whole length.
        band.resize(static_cast<size_t>(page.BandBytes(b)));
        if (auto e = decoder.DecodeBand(file, page, b, band)) return e;
        if (!write(band)) return Fail(page.ifdOffset, "the decoded data could not be written");
    }
    return std::nullopt;
}

// Returns 0 for an unknown type. Callers divide by the result, so they must rule that out first,
// as ReadTiffFields does by refusing the entry and ReadValues by accepting just a few types.
size_t TiffTypeSize(uint16_t type) {
    switch (type) {
        case 1: case 2: case 6: case 7: return 1;     // BYTE, ASCII, SBYTE, UNDEFINED
        case 3: case 8: return 2;                     // SHORT, SSHORT
        case 4: case 9: case 11: case 13: return 4;   // LONG, SLONG, FLOAT, IFD
        case 5: case 10: case 12: return 8;           // RATIONAL, SRATIONAL, DOUBLE
        case 16: case 17: case 18: return 8;          // LONG8, SLONG8, IFD8
        default: return 0;
    }
}

// Reads the page's own directory. The longer overload accepts another directory's offset and takes
// from the page just the byte order, the BigTIFF form and the index used in messages.
ReadStatus ReadTiffFields(std::span<const uint8_t> file, const TiffPage& page, std::vector<TiffField>& fields) {
    return ReadTiffFields(file, page, page.ifdOffset, fields);
}

ReadStatus ReadTiffFields(std::span<const uint8_t> file, const TiffPage& page, uint64_t ifdOffset,
                          std::vector<TiffField>& fields) {
    const EntryShape shape{page.bigTiff};
    std::vector<Entry> entries;
    uint64_t next = 0;
    // Read before `fields` is cleared, so the caller's list is untouched when the directory itself
    // cannot be read. A later failure leaves the fields copied up to then.
    if (auto e = ReadEntries(file, page.bigEndian, shape, ifdOffset, entries, next)) return e;
    fields.clear();
    // Entries are copied in file order with duplicates kept, unlike in IfdParser, where the first
    // of equal tags counts.
    for (const Entry& e : entries) {
        const std::string label = "image " + std::to_string(page.index) + ": " + TagLabel(e.tag);
        const size_t width = TiffTypeSize(e.type);
        if (width == 0 || (!page.bigTiff && e.type >= 16))
            return Fail(e.offset, label + " has field type " + std::to_string(e.type) + ", which is not defined");
        // Comes before e.count * width is computed, so that the product cannot overflow. An entry
        // with a count of 0 is accepted and gives an empty value.
        if (e.count > file.size() / width)
            return Fail(e.offset, label + ": its " + std::to_string(e.count) + " values run past the end of the file");
        uint64_t at = 0;
        if (auto error = LocateValues(file, page.bigEndian, shape, e, e.count * width, label, at)) return error;
        TiffField field;
        field.tag = e.tag;
        field.type = e.type;
        field.count = e.count;
        const auto bytes = file.subspan(static_cast<size_t>(at), static_cast<size_t>(e.count * width));
        // The bytes are copied as they stand in the file. Whoever interprets them has to apply the
        // page's byte order and the field's type.
        field.value.assign(bytes.begin(), bytes.end());
        fields.push_back(std::move(field));
    }
    return std::nullopt;
}

}  // namespace vornlzw_containers
