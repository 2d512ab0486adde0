// tiff_reader.cpp - parses TIFF headers and IFDs with bounds-checked reads,
// checks that every strip lies inside the file and could plausibly hold its
// rows, and decodes each strip as one LZW stream (mode 2, or mode 3 for
// horizontal differencing), streaming the strip's bytes to the decoder in
// windows and its output to the caller.  See tiff_reader.h.
#include "tiff_reader.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "lzw_stream.h"

namespace vornlzw_containers {
namespace {

// The tags that decide whether and how a page can be decoded. Entries with other tags are kept in
// the parser's map but not consulted. The two tile tags are here so that a tiled file can be
// recognised and refused.
enum Tag : uint16_t {
    kImageWidth = 256,
    kImageLength = 257,
    kBitsPerSample = 258,
    kCompression = 259,
    kFillOrder = 266,
    kStripOffsets = 273,
    kSamplesPerPixel = 277,
    kRowsPerStrip = 278,
    kStripByteCounts = 279,
    kPlanarConfiguration = 284,
    kPredictor = 317,
    kTileWidth = 322,
    kTileOffsets = 324,
};

// The field types that ReadValues accepts: a SHORT takes 2 bytes, a LONG 4.
enum Type : uint16_t { kShort = 3, kLong = 4 };

constexpr uint16_t kCompressionLzw = 5;

// One directory entry as read from the file. Its 4-byte value field is not kept, because whether
// it holds the values or a pointer to them depends on type and count; ReadValues goes back to it
// through the offset.
struct Entry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    uint64_t offset = 0;  // of the 12-byte entry
};

// Used for the error message alone: the caller prints the number too, so an "unknown" still tells
// the user what the file holds.
std::string CompressionName(uint64_t c) {
    switch (c) {
        case 1: return "none";
        case 2: return "CCITT RLE";
        case 3: return "CCITT Group 3";
        case 4: return "CCITT Group 4";
        case 6: case 7: return "JPEG";
        case 8: case 32946: return "Deflate";
        case 32773: return "PackBits";
        case 34925: return "LZMA";
        case 50000: return "Zstandard";
        case 50001: return "WebP";
        default: return "unknown";
    }
}

std::string TagLabel(uint16_t tag) {
    switch (tag) {
        case kImageWidth: return "ImageWidth";
        case kImageLength: return "ImageLength";
        case kBitsPerSample: return "BitsPerSample";
        case kCompression: return "Compression";
        case kFillOrder: return "FillOrder";
        case kStripOffsets: return "StripOffsets";
        case kSamplesPerPixel: return "SamplesPerPixel";
        case kRowsPerStrip: return "RowsPerStrip";
        case kStripByteCounts: return "StripByteCounts";
        case kPlanarConfiguration: return "PlanarConfiguration";
        case kPredictor: return "Predictor";
        default: return "tag " + std::to_string(tag);
    }
}

// The values of a SHORT or LONG entry, inline or at their offset.
ReadStatus ReadValues(std::span<const uint8_t> file, bool bigEndian, const Entry& e, std::vector<uint64_t>& values) {
    const std::string label = TagLabel(e.tag);
    if (e.type != kShort && e.type != kLong)
        return Fail(e.offset, label + " has field type " + std::to_string(e.type) + " (SHORT or LONG expected)");
    if (e.count == 0) return Fail(e.offset, label + " has no values");
    // Widened to 64 bits before multiplying: a LONG count of 0xFFFFFFFF gives about 16 GiB here,
    // where a 32-bit product would wrap to a small size and pass the range check below.
    const uint64_t size = uint64_t{e.count} * (e.type == kShort ? 2 : 4);
    ByteReader r(file, bigEndian);
    // Tag (2 bytes), type (2) and count (4) come before the value field, hence the 8.
    uint64_t at = e.offset + 8;
    // Values that fit in the 4-byte field are stored in it, larger sets elsewhere with their
    // offset in the field. Two SHORTs (4 bytes) are read in place; three (6 bytes) are read
    // through the pointer.
    if (size > 4) {
        uint32_t pointer = 0;
        if (!r.seek(at) || !r.u32(pointer)) return Fail(e.offset, label + " is truncated");
        at = pointer;
    }
    // The first comparison has to come first, since it keeps file.size() - at from wrapping. The
    // check also bounds the resize below: the count cannot exceed half the file's size in bytes,
    // whatever the entry claims.
    if (at > file.size() || size > file.size() - at)
        return Fail(e.offset, label + ": its " + std::to_string(e.count) + " values at offset " + std::to_string(at) +
                                  " run past the end of the file");
    // The range check above covers this seek and every read in the loop, so their results are not
    // tested.
    r.seek(at);
    values.resize(e.count);
    for (auto& v : values) {
        if (e.type == kShort) {
            uint16_t s = 0;
            r.u16(s);
            v = s;
        } else {
            uint32_t l = 0;
            r.u32(l);
            v = l;
        }
    }
    return std::nullopt;
}

// Most decoded bytes that `bytes` bytes of TIFF LZW data can give: every
// code takes at least 9 bits and stands for at most 4096 bytes.
uint64_t MostBytesCodable(uint64_t bytes) { return (bytes * 8 / 9 + 1) * 4096; }

// Pixel sizes whose differencing the library undoes sample by sample:
// one sample of 1, 2, 4 or 8 bits, or three or four 8-bit samples.
bool PredictorHandles(uint32_t bits, uint32_t samples) {
    if (samples == 1) return bits == 1 || bits == 2 || bits == 4 || bits == 8;
    return bits == 8 && (samples == 3 || samples == 4);
}

// Turns one IFD at a time into a TiffPage: Parse collects the entries, then Describe validates
// them and fills the page. One parser serves the whole chain, so entries_ and ifdOffset_ belong to
// the IFD parsed last. It keeps a view of the file and a reference to the limits, and both must
// outlive it.
class IfdParser {
public:
    IfdParser(std::span<const uint8_t> file, bool bigEndian, const TiffLimits& limits)
        : file_(file), bigEndian_(bigEndian), limits_(limits) {}

    // Parses the IFD at `ifdOffset` into `page`; `next` gets the offset of
    // the following IFD (0 at the end of the chain).
    ReadStatus Parse(uint64_t ifdOffset, TiffPage& page, uint64_t& next) {
        ByteReader r(file_, bigEndian_);
        uint16_t count = 0;
        if (!r.seek(ifdOffset) || !r.u16(count))
            return Fail(ifdOffset, "the IFD at offset " + std::to_string(ifdOffset) + " lies outside the file");
        if (count == 0) return Fail(ifdOffset, "the IFD has no entries");
        // Needed because the parser is reused: emplace does not overwrite, so tags left from the
        // previous page would win over this page's.
        entries_.clear();
        for (uint16_t i = 0; i < count; ++i) {
            Entry e;
            e.offset = r.pos();
            // The skip passes over the value field and brings the reader to the next entry, 12
            // bytes after the start of this one.
            if (!r.u16(e.tag) || !r.u16(e.type) || !r.u32(e.count) || !r.skip(4))
                return Fail(ifdOffset, "the IFD's " + std::to_string(count) + " entries run past the end of the file");
            entries_.emplace(e.tag, e);  // the first of duplicate tags counts
        }
        // The link follows the last entry directly, so the reader is already in place: an IFD at
        // offset 8 with 10 entries has it at 8 + 2 + 120 = 130.
        uint32_t nextOffset = 0;
        if (!r.u32(nextOffset)) return Fail(ifdOffset, "the IFD has no next-IFD offset (the file is truncated)");
        next = nextOffset;
        // Has to be set before Describe, which takes from it the position to report for tags that
        // are absent.
        page.ifdOffset = ifdOffset;
        page.bigEndian = bigEndian_;
        return Describe(page);
    }

private:
    // The first value of a tag, or `fallback` when the tag is absent.
    ReadStatus Value(uint16_t tag, uint64_t fallback, uint64_t& value, bool required = false) {
        // An absent tag gives the fallback, or an error when it is required. A present tag must be
        // readable in full, even though just its first value is used; a damaged entry is an error
        // and does not fall back to the default. ReadValues refuses a count of 0, so values[0]
        // exists.
        const auto it = entries_.find(tag);
        if (it == entries_.end()) {
            if (required) return Fail(ifdOffset_, "the required " + TagLabel(tag) + " tag is missing");
            value = fallback;
            return std::nullopt;
        }
        std::vector<uint64_t> values;
        if (auto e = ReadValues(file_, bigEndian_, it->second, values)) return e;
        value = values[0];
        return std::nullopt;
    }
    // The file position to name in an error about a tag: its entry, or the IFD itself when the tag
    // is absent and its default value caused the refusal.
    uint64_t EntryOffset(uint16_t tag) const {
        const auto it = entries_.find(tag);
        return it == entries_.end() ? ifdOffset_ : it->second.offset;
    }

    // Checks the tags in an order that matters: each accepted value bounds the arithmetic and the
    // narrowing casts further down. The page's description is filled in after the tag checks have
    // passed, and the strips are then checked one by one as they are stored, so a page is usable
    // when this returns no error and not otherwise.
    ReadStatus Describe(TiffPage& page) {
        ifdOffset_ = page.ifdOffset;
        const std::string name = "image " + std::to_string(page.index);

        // Tested first, so that a tiled file is refused for its tiles and not for the strip tags
        // it lacks.
        if (entries_.count(kTileWidth) != 0 || entries_.count(kTileOffsets) != 0)
            return Fail(EntryOffset(entries_.count(kTileWidth) ? kTileWidth : kTileOffsets),
                        name + ": tiled images are not supported (strips only)");

        uint64_t compression = 0, width = 0, height = 0, samples = 0, planar = 0, predictor = 0, fill = 0,
                 rowsPerStrip = 0;
        // An absent Compression tag counts as 1 (none) and is therefore refused like any other
        // value than 5.
        if (auto e = Value(kCompression, 1, compression)) return e;
        if (compression != kCompressionLzw)
            return Fail(EntryOffset(kCompression), name + ": compression " + std::to_string(compression) + " (" +
                                                       CompressionName(compression) +
                                                       ") is not LZW; only LZW strips (compression 5) are decoded");
        if (auto e = Value(kImageWidth, 0, width, true)) return e;
        if (auto e = Value(kImageLength, 0, height, true)) return e;
        if (width == 0 || height == 0)
            return Fail(EntryOffset(width == 0 ? kImageWidth : kImageLength),
                        name + ": the image is empty (" + std::to_string(width) + "x" + std::to_string(height) + ")");
        // Both factors come from fields of at most 32 bits, so the 64-bit product cannot wrap.
        if (width * height > limits_.maxPixels)
            return Fail(EntryOffset(kImageWidth), name + ": " + std::to_string(width) + "x" + std::to_string(height) +
                                                      " is larger than the limit of " +
                                                      std::to_string(limits_.maxPixels) + " pixels");
        if (auto e = Value(kSamplesPerPixel, 1, samples)) return e;
        if (samples == 0 || samples > 65535)
            return Fail(EntryOffset(kSamplesPerPixel),
                        name + ": SamplesPerPixel " + std::to_string(samples) + " is out of range (1 to 65535)");

        // BitsPerSample: one value per sample (or a single one); all equal.
        uint64_t bits = 1;
        // Without the tag, bits stays at 1. A single value stands for all samples, so {8} and {8,
        // 8, 8} both describe 8-bit RGB, while two values for three samples are refused.
        if (const auto it = entries_.find(kBitsPerSample); it != entries_.end()) {
            std::vector<uint64_t> values;
            if (auto e = ReadValues(file_, bigEndian_, it->second, values)) return e;
            if (values.size() != 1 && values.size() < samples)
                return Fail(it->second.offset, name + ": BitsPerSample has " + std::to_string(values.size()) +
                                                   " values for " + std::to_string(samples) + " samples per pixel");
            bits = values[0];
            // Values beyond the number of samples are ignored; the smaller of the two sizes also
            // keeps the index in range when one value serves all samples.
            for (size_t i = 1; i < std::min<uint64_t>(values.size(), samples); ++i)
                if (values[i] != bits)
                    return Fail(it->second.offset,
                                name + ": samples of different sizes are not supported (BitsPerSample " +
                                    std::to_string(bits) + " and " + std::to_string(values[i]) + ")");
        }
        if (bits == 0 || bits > 64)
            return Fail(EntryOffset(kBitsPerSample),
                        name + ": BitsPerSample " + std::to_string(bits) + " is not supported (1 to 64)");

        if (auto e = Value(kPlanarConfiguration, 1, planar)) return e;
        // With one sample per pixel both configurations store the same bytes.
        if (planar != 1 && !(planar == 2 && samples == 1))
            return Fail(EntryOffset(kPlanarConfiguration),
                        name + ": PlanarConfiguration " + std::to_string(planar) +
                            " is not supported (only 1, samples interleaved)");
        if (auto e = Value(kFillOrder, 1, fill)) return e;
        if (fill != 1)
            return Fail(EntryOffset(kFillOrder), name + ": FillOrder " + std::to_string(fill) +
                                                     " is not supported (only 1, most significant bit first)");

        // Rows are padded to whole bytes: 10 pixels of one 1-bit sample take (10 + 7) / 8 = 2
        // bytes. With width below 2^32, samples below 2^16 and bits at most 64, the bit count
        // stays below 2^54 and cannot wrap.
        const uint64_t rowBytes = (width * samples * bits + 7) / 8;
        if (rowBytes * height > limits_.maxImageBytes)
            return Fail(EntryOffset(kImageWidth), name + ": " + std::to_string(rowBytes * height) +
                                                      " decoded bytes exceed the limit of " +
                                                      std::to_string(limits_.maxImageBytes));

        // Read after the sample layout is known, because whether differencing can be undone
        // depends on bits, samples and width.
        if (auto e = Value(kPredictor, 1, predictor)) return e;
        if (predictor == 3)
            return Fail(EntryOffset(kPredictor), name + ": the floating-point predictor (3) is not supported");
        if (predictor != 1 && predictor != 2)
            return Fail(EntryOffset(kPredictor), name + ": unknown Predictor " + std::to_string(predictor));
        if (predictor == 2) {
            if (!PredictorHandles(static_cast<uint32_t>(bits), static_cast<uint32_t>(samples)))
                return Fail(EntryOffset(kPredictor),
                            name + ": horizontal differencing of " + std::to_string(samples) + " x " +
                                std::to_string(bits) + "-bit samples is not supported (1, 2, 4 or 8-bit samples "
                                "with one sample per pixel, or 8-bit samples with three or four)");
            // The decoder counts a row in a 16-bit field: pixels for pixels of
            // up to 8 bits, bytes (up to 65536) for larger ones.
            const uint64_t widest = samples == 1 ? 65535 : 65536 / samples;
            // Three samples allow 65536 / 3 = 21845 pixels (65535 bytes), four allow 16384 (65536
            // bytes). The limit also means that DecodeTiffPage can put the width of a differenced
            // page into the 16-bit rowWidth unchanged.
            if (width > widest)
                return Fail(EntryOffset(kImageWidth), name + ": rows of " + std::to_string(width) +
                                                          " pixels are too wide for horizontal differencing "
                                                          "(at most " + std::to_string(widest) + ")");
        }

        // The default is larger than any height can be, apart from an equal one, so after the
        // clamp below an image without this tag is a single strip.
        if (auto e = Value(kRowsPerStrip, 0xFFFFFFFFu, rowsPerStrip)) return e;
        // Zero would be the divisor of the strip count below.
        if (rowsPerStrip == 0) return Fail(EntryOffset(kRowsPerStrip), name + ": RowsPerStrip is 0");
        // With the clamp, rowsPerStrip never exceeds the image height, and the count below is at
        // least 1.
        rowsPerStrip = std::min(rowsPerStrip, height);
        // Rounded up so that a short last strip counts: 100 rows at 30 per strip give (100 + 29) /
        // 30 = 4 strips, the last with 10 rows.
        const uint64_t stripCount = (height + rowsPerStrip - 1) / rowsPerStrip;

        std::vector<uint64_t> offsets, counts;
        // Both arrays must cover every strip. Longer ones are accepted and their surplus values
        // ignored.
        for (const uint16_t tag : {kStripOffsets, kStripByteCounts}) {
            const auto it = entries_.find(tag);
            if (it == entries_.end()) return Fail(ifdOffset_, name + ": the required " + TagLabel(tag) + " tag is missing");
            auto& values = tag == kStripOffsets ? offsets : counts;
            if (auto e = ReadValues(file_, bigEndian_, it->second, values)) return e;
            if (values.size() < stripCount)
                return Fail(it->second.offset, name + ": " + TagLabel(tag) + " has " + std::to_string(values.size()) +
                                                   " values for " + std::to_string(stripCount) + " strips");
        }

        // The casts lose nothing: width, height and rowsPerStrip come from at most 32-bit values,
        // and the checks above hold the others to small ranges. Height and rowsPerStrip must be
        // stored before the loop below, where RowsInStrip reads them.
        page.width = static_cast<uint32_t>(width);
        page.height = static_cast<uint32_t>(height);
        page.bitsPerSample = static_cast<uint32_t>(bits);
        page.samplesPerPixel = static_cast<uint32_t>(samples);
        page.predictor = static_cast<uint32_t>(predictor);
        page.rowsPerStrip = static_cast<uint32_t>(rowsPerStrip);
        page.rowBytes = rowBytes;
        // The strip count is no larger than the two arrays just read from the file, so invented
        // dimensions alone cannot make this allocation large.
        page.strips.resize(static_cast<size_t>(stripCount));
        for (size_t i = 0; i < page.strips.size(); ++i) {
            TiffStrip& s = page.strips[i];
            s.offset = offsets[i];
            s.byteCount = counts[i];
            const std::string strip = name + ", strip " + std::to_string(i);
            if (s.byteCount == 0) return Fail(EntryOffset(kStripByteCounts), strip + " has no data");
            // Offset first, then length against what remains, so that neither an addition nor the
            // subtraction can wrap.
            if (s.offset > file_.size() || s.byteCount > file_.size() - s.offset)
                return Fail(EntryOffset(kStripOffsets), strip + ": its " + std::to_string(s.byteCount) +
                                                            " bytes at offset " + std::to_string(s.offset) +
                                                            " run past the end of the file (" +
                                                            std::to_string(file_.size()) + " bytes)");
            // Uses the strip's own row count, since the last strip may be shorter than the rest.
            const uint64_t expected = page.RowsInStrip(i) * rowBytes;
            // Catches dimensions that the data could not possibly fill, before any decoding. A
            // strip of 9 bytes holds at most 9 * 8 / 9 + 1 = 9 codes by this estimate, so more
            // than 9 * 4096 = 36864 expected bytes are refused.
            if (expected > MostBytesCodable(s.byteCount))
                return Fail(s.offset, strip + ": " + std::to_string(s.byteCount) +
                                          " bytes of LZW data cannot hold its " + std::to_string(expected) +
                                          " decoded bytes");
        }
        return std::nullopt;
    }

    std::span<const uint8_t> file_;
    bool bigEndian_;
    const TiffLimits& limits_;
    // The current IFD's entries by tag, so the checks do not depend on the order in which the file
    // lists them.
    std::map<uint16_t, Entry> entries_;
    uint64_t ifdOffset_ = 0;
};

}  // namespace

uint32_t TiffPage::RowsInStrip(size_t strip) const {
    // The product is taken in 64 bits so that a strip number past the end gives 0 rows and does
    // not wrap. With 100 rows at 30 per strip, strip 3 starts at row 90 and has min(30, 10) = 10
    // rows; strip 4 would start at 120 and has none.
    const uint64_t first = uint64_t{rowsPerStrip} * strip;
    return first >= height ? 0 : static_cast<uint32_t>(std::min<uint64_t>(rowsPerStrip, height - first));
}

// Reads the header, then follows the chain of IFDs. When a later IFD is refused, the pages parsed
// before it remain in the vector along with the returned error.
ReadStatus ParseTiff(std::span<const uint8_t> file, const TiffLimits& limits, bool allPages,
                     std::vector<TiffPage>& pages) {
    pages.clear();
    ByteReader r(file);
    uint8_t b0 = 0, b1 = 0;
    if (!r.u8(b0) || !r.u8(b1) || b0 != b1 || (b0 != 'I' && b0 != 'M'))
        return Fail(0, "not a TIFF file (no II or MM byte order mark)");
    // Has to precede the first multi-byte read, as the version number is already stored in the
    // file's own byte order.
    r.setBigEndian(b0 == 'M');
    uint16_t magic = 0;
    uint32_t first = 0;
    if (!r.u16(magic)) return Fail(2, "the TIFF header is truncated");
    // Told apart from other wrong versions so that the user learns that the file is a TIFF, but of
    // the unsupported kind.
    if (magic == 43) return Fail(2, "BigTIFF files are not supported");
    if (magic != 42) return Fail(2, "not a TIFF file (version " + std::to_string(magic) + ", 42 expected)");
    if (!r.u32(first)) return Fail(4, "the TIFF header is truncated");
    if (first == 0) return Fail(4, "the file has no image file directory");

    IfdParser parser(file, r.bigEndian(), limits);
    // Offsets of the IFDs visited so far. The links are arbitrary numbers from the file, so an IFD
    // at 8 whose link is 8 again would otherwise be parsed over and over until the page limit.
    std::set<uint64_t> seen;
    for (uint64_t offset = first; offset != 0;) {
        if (!seen.insert(offset).second)
            return Fail(offset, "the IFD chain loops back to offset " + std::to_string(offset));
        // Tested before parsing: exactly maxPages images are accepted, and a link to one more is
        // an error, not a silent cut.
        if (pages.size() == limits.maxPages)
            return Fail(offset, "more than " + std::to_string(limits.maxPages) + " images");
        TiffPage page;
        page.index = pages.size();
        uint64_t next = 0;
        if (auto e = parser.Parse(offset, page, next)) return e;
        pages.push_back(std::move(page));
        // When one page is enough, the rest of the chain is not looked at, so a broken later IFD
        // does not keep the first image from being read.
        if (!allPages) break;
        offset = next;
    }
    return std::nullopt;
}

// Decodes the strips in order, each with a decoder of its own, and passes the bytes to write as
// they come. The pieces follow the decoder's output window, not the rows, so write must not expect
// whole rows. A failure leaves the earlier output written.
ReadStatus DecodeTiffPage(std::span<const uint8_t> file, const TiffPage& page,
                          const std::function<bool(std::span<const uint8_t>)>& write) {
    LzwSettings settings;
    // In the differencing mode the decoder also undoes the predictor and so needs the sample
    // layout and row width. The plain mode ignores them: DecoderSettings replaces them with 8
    // bits, one sample and no row width. The clamp of the width below therefore affects plain
    // pages alone.
    settings.mode = page.predictor == 2 ? LZW_MODE_TIFF_DIFF : LZW_MODE_TIFF;
    settings.bitsPerSample = static_cast<int32_t>(page.bitsPerSample);
    settings.samplesPerPixel = static_cast<int32_t>(page.samplesPerPixel);
    settings.rowWidth = static_cast<uint16_t>(std::min<uint32_t>(page.width, 65535));

    for (size_t i = 0; i < page.strips.size(); ++i) {
        const TiffStrip& strip = page.strips[i];
        const std::string name = "image " + std::to_string(page.index) + ", strip " + std::to_string(i);
        // The page arrives separately from the file, so its ranges are tested against this span
        // again before subspan relies on them.
        if (strip.offset > file.size() || strip.byteCount > file.size() - strip.offset)
            return Fail(strip.offset, name + " runs past the end of the file");
        const uint64_t expected = page.RowsInStrip(i) * page.rowBytes;
        uint64_t got = 0;
        bool writeFailed = false;
        // Passes on no more than the strip's rows need and returns true to stop the decoder. For
        // 40000 expected bytes, a first full window of 32768 leaves 7232, and the surplus of the
        // next window is dropped. The stream does not call the sink again after true, so expected
        // - got stays valid.
        const LzwSink sink = [&](std::span<const uint8_t> data) {
            const auto n = static_cast<size_t>(std::min<uint64_t>(data.size(), expected - got));
            if (!write(data.first(n))) {
                // Returning true is the one way to stop the stream, which then reports kComplete;
                // the flag is what tells a failed write from a finished strip.
                writeFailed = true;
                return true;
            }
            got += n;
            return got == expected;
        };

        LzwStream stream;
        // An unsupported setting needs no test here: the stream then has no decoder, and Feed
        // returns kUnsupported for the switch below.
        if (stream.Start(settings) == LzwOutcome::kNoMemory)
            return Fail(strip.offset, name + ": out of memory for the decoder");
        const auto data = file.subspan(static_cast<size_t>(strip.offset), static_cast<size_t>(strip.byteCount));
        LzwOutcome outcome = stream.Feed(data, sink);
        // The strip is fed as a single piece, so the bytes consumed in the piece, added to the
        // strip's offset, give the file position where decoding stopped.
        const uint64_t at = strip.offset + stream.consumedInPiece();
        // Running out of input is not yet an error: the decoder may still hold bytes, and a strip
        // without an end code is accepted if they complete its rows.
        if (outcome == LzwOutcome::kNeedInput) outcome = stream.Finish(sink);
        // Must come before the switch, which would take the kComplete of a failed write for
        // success.
        if (writeFailed) return Fail(strip.offset, name + ": the decoded data could not be written");
        const std::string progress = std::to_string(got) + " of " + std::to_string(expected) + " bytes";
        switch (outcome) {
            // The strip has all its rows; whatever follows in its data, an end code or anything
            // else, is not examined.
            case LzwOutcome::kComplete: break;
            case LzwOutcome::kNeedInput:
                return Fail(strip.offset, name + ": the LZW data ends after " + progress);
            // Reached when the end code comes while the sink still wants bytes; with all rows
            // delivered the outcome is kComplete instead.
            case LzwOutcome::kEnd:
                return Fail(at, name + ": the end code comes after " + progress);
            case LzwOutcome::kBadData:
                // The first code is 9 bits wide and so ends in the second byte. A refusal within
                // two bytes, with nothing decoded, therefore concerns that first code, which
                // should have been the clear code.
                return Fail(at, name + (got == 0 && stream.consumedInPiece() <= 2
                                            ? ": the LZW data does not start with a clear code (old-style "
                                              "LZW is not read)"
                                            : ": invalid LZW code after " + progress));
            case LzwOutcome::kTableFull:
                return Fail(at, name + ": the LZW code table is full and no clear code follows");
            case LzwOutcome::kUnsupported:
                return Fail(page.ifdOffset, name + ": the decoder has no case for these samples");
            case LzwOutcome::kNoMemory:
                return Fail(strip.offset, name + ": out of memory for the decoder");
        }
    }
    return std::nullopt;
}

}  // namespace vornlzw_containers
