// tiff_compress.cpp - the threaded TIFF work of the tool: pages decoded
// band by band on a pool of threads, and LZW copies written image by image
// (fields copied, chunks decoded, predicted and compressed on the pool,
// written in file order by the TIFF writer).  See tiff_compress.h.
#include "tiff_compress.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "ordered_work.h"
#include "vornlzw.hpp"
#include "vornlzw_predictors.hpp"

namespace vornlzw_tool {

using namespace vornlzw_containers;  // the TiffTag names among them

namespace {

// One piece of work's outcome.  Memory running out on a worker thread is
// carried to the calling thread, which throws std::bad_alloc there.
struct Piece {
    std::vector<uint8_t> bytes;
    ReadStatus status;
    bool outOfMemory = false;
};

template <class Fill>
void Produce(Piece& piece, Fill&& fill) {
    piece.status.reset();
    piece.outOfMemory = false;
    try {
        fill();
    } catch (const std::bad_alloc&) {
        piece.outOfMemory = true;
    }
}

// Takes pieces in order: the first failure (or exhausted memory) stops the
// run and is kept.
class Collector {
public:
    template <class Use>
    bool Take(Piece& piece, Use&& use) {
        if (piece.outOfMemory) {
            outOfMemory_ = true;
            return false;
        }
        if (!piece.status) piece.status = use(piece.bytes);
        if (piece.status) failure_ = std::move(piece.status);
        return !failure_;
    }
    ReadStatus Result() const {
        if (outOfMemory_) throw std::bad_alloc();
        return failure_;
    }

private:
    ReadStatus failure_;
    bool outOfMemory_ = false;
};

// What tiff-compress reads: uncompressed chunks too; and since chunks are
// compressed as they are decoded, images bounded by the files rather than
// by memory (a new layout holds one image).
vornlzw_containers::TiffLimits CompressionLimits() {
    vornlzw_containers::TiffLimits limits;
    limits.allowUncompressed = true;
    limits.maxPixels = uint64_t{1} << 40;
    limits.maxImageBytes = uint64_t{1} << 42;
    return limits;
}

std::string ImageName(const TiffPage& page) { return "image " + std::to_string(page.index); }

bool RowDifferencing(uint32_t bits) { return bits == 8 || bits == 16 || bits == 32 || bits == 64; }
bool FloatingPointBits(uint32_t bits) { return bits == 16 || bits == 24 || bits == 32 || bits == 64; }

// The Predictor of the copy of a page.  Horizontal differencing of samples
// narrower than a byte is left out: libtiff does not read it.
ReadStatus ChoosePredictor(const TiffPage& page, PredictorChoice choice, uint32_t& predictor) {
    const uint32_t bits = page.bitsPerSample;
    const bool floats = page.sampleFormat == 3;
    switch (choice) {
        case PredictorChoice::None: predictor = 1; return std::nullopt;
        case PredictorChoice::Horizontal:
            if (!RowDifferencing(bits))
                return Fail(page.ifdOffset, ImageName(page) + ": --predictor 2 takes 8-, 16-, 32- or 64-bit samples, "
                                                              "not BitsPerSample " + std::to_string(bits));
            predictor = 2;
            return std::nullopt;
        case PredictorChoice::FloatingPoint:
            if (!floats || !FloatingPointBits(bits))
                return Fail(page.ifdOffset, ImageName(page) + ": --predictor 3 takes 16-, 24-, 32- or 64-bit "
                                                              "floating-point samples, not BitsPerSample " +
                                                              std::to_string(bits) + " with SampleFormat " +
                                                              std::to_string(page.sampleFormat));
            predictor = 3;
            return std::nullopt;
        case PredictorChoice::Auto: break;
    }
    // Floats of MM files get no Predictor 3 of their own accord: libtiff
    // 4.5 on a little-endian host reads such rows with the byte planes in
    // the wrong order.
    if (page.predictor == 2 && RowDifferencing(bits)) predictor = 2;
    else if (page.predictor == 3 && FloatingPointBits(bits)) predictor = 3;
    else if (floats && FloatingPointBits(bits) && !page.bigEndian) predictor = 3;
    else if (!floats && RowDifferencing(bits)) predictor = 2;
    else predictor = 1;
    return std::nullopt;
}

// The page as the copy lays it out: its chunks' sizes and number (their
// places are the writer's).
TiffPage TargetLayout(const TiffPage& page, const TiffCompressOptions& options, uint32_t predictor) {
    TiffPage target = page;
    target.predictor = predictor;
    if (options.tile) {
        target.tiled = true;
        target.chunkWidth = options.tile->first;
        target.chunkLength = options.tile->second;
    } else if (options.rowsPerStrip) {
        target.tiled = false;
        target.chunkWidth = page.width;
        target.chunkLength = std::min(*options.rowsPerStrip, page.height);
    }
    target.chunksAcross = (page.width + target.chunkWidth - 1) / target.chunkWidth;
    target.chunksDown = (page.height + target.chunkLength - 1) / target.chunkLength;
    target.chunks.assign(size_t{target.chunksAcross} * target.chunksDown * target.Planes(), {});
    return target;
}

// Chunk `i` of `target` cut out of the decoded image of the page (planes in
// turn, rows padded to whole bytes); tiles past the image's edges are
// padded with zeros.
void CutChunk(const TiffPage& target, std::span<const uint8_t> image, size_t i, std::span<uint8_t> out) {
    const size_t perPlane = size_t{target.chunksAcross} * target.chunksDown;
    const size_t plane = i / perPlane, down = i % perPlane / target.chunksAcross,
                 across = i % perPlane % target.chunksAcross;
    const uint64_t rowBytes = target.RowBytes(), chunkRowBytes = target.ChunkRowBytes();
    // Tile widths are multiples of 16 and strips start at a row: whole bytes.
    const uint64_t start = uint64_t{across} * target.chunkWidth * target.SamplesPerChunkPixel() *
                           target.bitsPerSample / 8;
    const auto keep = static_cast<size_t>(std::min(chunkRowBytes, rowBytes - std::min(rowBytes, start)));
    std::fill(out.begin(), out.end(), uint8_t{0});
    for (uint64_t y = 0; y < target.RowsInChunk(i); ++y) {
        const uint64_t row = uint64_t{down} * target.chunkLength + y;
        if (row >= target.height) break;
        std::memcpy(out.data() + y * chunkRowBytes, image.data() + (plane * target.height + row) * rowBytes + start,
                    keep);
    }
}

// What a worker thread keeps from one chunk to the next.
struct Compressor {
    TiffChunkDecoder decoder;
    std::optional<vornlzw::Encoder> encoder;
    std::vector<uint8_t> samples, scratch;

    // The target's predictor over every row of the chunk, in place.
    void Predict(const TiffPage& target) {
        if (target.predictor == 1) return;
        const auto rowBytes = static_cast<size_t>(target.ChunkRowBytes());
        const int bits = static_cast<int>(target.bitsPerSample);
        const int spp = static_cast<int>(target.SamplesPerChunkPixel());
        const auto order = target.bigEndian ? vornlzw::ByteOrder::Big : vornlzw::ByteOrder::Little;
        for (size_t at = 0; at + rowBytes <= samples.size(); at += rowBytes) {
            const std::span<uint8_t> row(samples.data() + at, rowBytes);
            // ChoosePredictor allowed only the sizes these take.
            if (target.predictor == 2) (void)vornlzw::apply_horizontal_differencing(row, bits, spp, order);
            else (void)vornlzw::apply_floating_point_predictor(row, scratch, bits, spp, order);
        }
    }

    // The samples as one LZW stream in `out`; false when memory ran out.
    bool Encode(std::vector<uint8_t>& out) {
        if (!encoder) {
            auto created = vornlzw::Encoder::create(vornlzw::Settings::tiff());
            if (!created) return false;
            encoder.emplace(std::move(*created));
        } else if (encoder->restart() != vornlzw::Status::Ok) {
            encoder.reset();
            return false;
        }
        out.clear();
        vornlzw::VectorSink sink(out);
        if (encoder->run(samples, sink).status != vornlzw::Status::Ok) return false;
        sink.trim();
        return true;
    }
};

// The fields without the repeats of a tag: the first counts, as for the
// reader.
void DropRepeatedTags(std::vector<TiffField>& fields) {
    std::set<uint16_t> seen;
    std::erase_if(fields, [&seen](const TiffField& f) { return !seen.insert(f.tag).second; });
}

// The offsets that a field pointing at IFDs holds: LONG or IFD, or in a
// BigTIFF LONG8 or IFD8; none for another type.
std::vector<uint64_t> IfdOffsets(const TiffField& f, bool bigEndian) {
    const size_t width = f.type == 4 || f.type == 13 ? 4 : f.type == 16 || f.type == 18 ? 8 : 0;
    std::vector<uint64_t> offsets;
    for (size_t at = 0; width != 0 && at + width <= f.value.size(); at += width) {
        uint64_t v = 0;
        for (size_t i = 0; i < width; ++i) v = v << 8 | f.value[at + (bigEndian ? i : width - 1 - i)];
        offsets.push_back(v);
    }
    return offsets;
}

// Copies the Exif, GPS or Interoperability IFD that `pointer` points at
// (fields only, no image data) and gives the field that points at the
// copy; its own pointers to such IFDs are followed too.  One that cannot
// be read is left out with a warning (`copy` stays empty).
ReadStatus CopyFieldIfd(std::span<const uint8_t> file, const TiffPage& page, const TiffField& pointer,
                        TiffWriter& writer, const TiffCompressOptions& options, int depth,
                        std::optional<TiffField>& copy) {
    const auto leaveOut = [&](const std::string& why) -> ReadStatus {
        if (options.warn)
            options.warn(ImageName(page) + ": the IFD of tag " + std::to_string(pointer.tag) + " is not copied: " + why);
        return std::nullopt;
    };
    const std::vector<uint64_t> at = IfdOffsets(pointer, page.bigEndian);
    if (at.size() != 1) return leaveOut("the tag does not hold one offset");
    if (depth > 3) return leaveOut("IFDs nested too deep");
    std::vector<TiffField> fields;
    if (const ReadStatus e = ReadTiffFields(file, page, at[0], fields)) return leaveOut(e->message);
    DropRepeatedTags(fields);
    std::vector<TiffField> kept;
    for (TiffField& f : fields) {
        if (f.tag == kExifIfd || f.tag == kGpsIfd || f.tag == kInteropIfd) {
            std::optional<TiffField> inner;
            if (auto e = CopyFieldIfd(file, page, f, writer, options, depth + 1, inner)) return e;
            if (inner) kept.push_back(std::move(*inner));
        } else {
            kept.push_back(std::move(f));
        }
    }
    uint64_t written = 0;
    if (auto e = writer.AddIfd(std::move(kept), written)) return e;
    copy = writer.IfdPointer(pointer.tag, written);
    return std::nullopt;
}

ReadStatus CompressPage(std::span<const uint8_t> file, const TiffPage& page, const TiffCompressOptions& options,
                        TiffWriter& writer, uint64_t* subImageAt);

// The images of a SubIFDs field (reduced resolutions, thumbnails),
// compressed as the main ones and written now; the field that points at
// their copies in `copy`.
ReadStatus CopySubImages(std::span<const uint8_t> file, const TiffPage& page, const TiffField& pointer,
                         const TiffCompressOptions& options, TiffWriter& writer, std::optional<TiffField>& copy) {
    const std::vector<uint64_t> offsets = IfdOffsets(pointer, page.bigEndian);
    if (offsets.size() != pointer.count)
        return Fail(page.ifdOffset, ImageName(page) + ": SubIFDs has field type " + std::to_string(pointer.type) +
                                        " (LONG or IFD expected)");
    vornlzw_containers::TiffLimits limits = CompressionLimits();
    std::vector<uint64_t> written;
    for (const uint64_t offset : offsets) {
        TiffPage sub;
        if (auto e = ParseTiffSubIfd(file, limits, page, offset, sub)) return e;
        uint64_t at = 0;
        if (auto e = CompressPage(file, sub, options, writer, &at)) return e;
        written.push_back(at);
    }
    copy = writer.IfdPointers(kSubIfds, written);
    return std::nullopt;
}

// The fields of the copy: the page's own, Compression and Predictor
// rewritten, the chunk tags left to the writer, the layout's tags replaced
// when the layout changes, the images of SubIFDs and the Exif and GPS IFDs
// copied (written now) and pointed at anew.  FreeOffsets and
// FreeByteCounts, and SubIFDs of a SubIFD, are not copied, with a warning.
ReadStatus CopyFields(std::span<const uint8_t> file, const TiffPage& page, const TiffPage& target, bool relayout,
                      const TiffCompressOptions& options, TiffWriter& writer, bool subImage,
                      std::vector<TiffField>& fields) {
    std::vector<TiffField> source;
    if (auto e = ReadTiffFields(file, page, source)) return e;
    DropRepeatedTags(source);
    std::set<uint16_t> notCopied{kFreeOffsets, kFreeByteCounts};
    if (subImage) notCopied.insert(kSubIfds);
    std::set<uint16_t> replaced{kCompression, kPredictor, kStripOffsets, kStripByteCounts, kTileOffsets,
                                kTileByteCounts};
    if (relayout) replaced.insert({kRowsPerStrip, kTileWidth, kTileLength});
    bool hadPredictor = false;
    fields.clear();
    for (TiffField& f : source) {
        hadPredictor = hadPredictor || f.tag == kPredictor;
        if (notCopied.count(f.tag) != 0) {
            if (options.warn)
                options.warn(ImageName(page) + ": tag " + std::to_string(f.tag) +
                             " points at other data in the file and is not copied");
        } else if (f.tag == kExifIfd || f.tag == kGpsIfd || f.tag == kInteropIfd || f.tag == kSubIfds) {
            std::optional<TiffField> copy;
            if (auto e = f.tag == kSubIfds ? CopySubImages(file, page, f, options, writer, copy)
                                           : CopyFieldIfd(file, page, f, writer, options, 0, copy))
                return e;
            if (copy) fields.push_back(std::move(*copy));
        } else if (replaced.count(f.tag) == 0) {
            fields.push_back(std::move(f));
        }
    }
    const bool big = page.bigEndian;
    fields.push_back(vornlzw_containers::ShortField(kCompression, 5, big));
    if (target.predictor != 1 || hadPredictor)
        fields.push_back(vornlzw_containers::ShortField(kPredictor, static_cast<uint16_t>(target.predictor), big));
    if (relayout && target.tiled) {
        fields.push_back(vornlzw_containers::LongField(kTileWidth, target.chunkWidth, big));
        fields.push_back(vornlzw_containers::LongField(kTileLength, target.chunkLength, big));
    } else if (relayout) {
        fields.push_back(vornlzw_containers::LongField(kRowsPerStrip, target.chunkLength, big));
    }
    return std::nullopt;
}

// Compresses one image and writes its chunks and IFD: linked into the
// chain, or with `subImageAt` (a SubIFD) not linked, its IFD's offset there.
ReadStatus CompressPage(std::span<const uint8_t> file, const TiffPage& page, const TiffCompressOptions& options,
                        TiffWriter& writer, uint64_t* subImageAt) {
    uint32_t predictor = 1;
    if (auto e = ChoosePredictor(page, options.predictor, predictor)) return e;
    const bool relayout = options.rowsPerStrip || options.tile;
    const TiffPage target = TargetLayout(page, options, predictor);
    std::vector<TiffField> fields;
    if (auto e = CopyFields(file, page, target, relayout, options, writer, subImageAt != nullptr, fields)) return e;

    // A new layout cuts its chunks out of the whole decoded image; the same
    // layout takes each chunk as it is decoded.
    std::vector<uint8_t> image;
    if (relayout) {
        image.reserve(static_cast<size_t>(page.ImageBytes()));
        if (auto e = DecodeTiffPageOnThreads(file, page, options.threads, [&image](std::span<const uint8_t> d) {
                image.insert(image.end(), d.begin(), d.end());
                return true;
            }))
            return e;
    }
    const unsigned threads = std::max(1u, options.threads);
    std::vector<Compressor> compressors(threads);
    Collector collector;
    uint64_t written = 0;
    RunInOrder<Piece>(
        target.chunks.size(), threads,
        [&](size_t i, unsigned worker, Piece& piece) {
            Produce(piece, [&] {
                Compressor& c = compressors[worker];
                c.samples.resize(static_cast<size_t>(target.ChunkBytes(i)));
                if (relayout) CutChunk(target, image, i, c.samples);
                else if ((piece.status = c.decoder.DecodeChunk(file, page, i, c.samples))) return;
                c.Predict(target);
                if (!c.Encode(piece.bytes)) throw std::bad_alloc();
            });
        },
        [&](size_t, Piece& piece) {
            return collector.Take(piece, [&](std::span<const uint8_t> bytes) {
                written += bytes.size();
                return writer.AddChunk(bytes);
            });
        });
    ReadStatus e = collector.Result();
    const uint16_t offsetsTag = target.tiled ? kTileOffsets : kStripOffsets;
    const uint16_t countsTag = target.tiled ? kTileByteCounts : kStripByteCounts;
    if (!e)
        e = subImageAt ? writer.EndSubImage(std::move(fields), offsetsTag, countsTag, *subImageAt)
                       : writer.EndImage(std::move(fields), offsetsTag, countsTag);
    if (e) {
        if (writer.LimitReached()) e->message += " (write one with --bigtiff)";
        return e;
    }
    if (options.inform)
        options.inform(ImageName(page) + (subImageAt ? ", SubIFD: " : ": ") + std::to_string(page.width) + "x" + std::to_string(page.height) +
                       ", " + std::to_string(target.chunks.size()) + (target.tiled ? " tile" : " strip") +
                       (target.chunks.size() == 1 ? "" : "s") + ", predictor " + std::to_string(target.predictor) +
                       ", " + std::to_string(page.ImageBytes()) + " bytes of samples in " + std::to_string(written) +
                       " bytes");
    return std::nullopt;
}

}  // namespace

ReadStatus DecodeTiffPageOnThreads(std::span<const uint8_t> file, const TiffPage& page, unsigned threads,
                                   const std::function<bool(std::span<const uint8_t>)>& write,
                                   const PositionalWrite& writeAt) {
    threads = std::max(1u, threads);
    std::vector<TiffChunkDecoder> decoders(threads);
    std::vector<uint64_t> bandOffsets(page.Bands());
    for (size_t b = 1; b < bandOffsets.size(); ++b) bandOffsets[b] = bandOffsets[b - 1] + page.BandBytes(b - 1);
    const auto unwritten = [&page] { return Fail(page.ifdOffset, "the decoded data could not be written"); };
    Collector collector;
    RunInOrder<Piece>(
        page.Bands(), threads,
        [&](size_t band, unsigned worker, Piece& piece) {
            Produce(piece, [&] {
                piece.bytes.resize(static_cast<size_t>(page.BandBytes(band)));
                piece.status = decoders[worker].DecodeBand(file, page, band, piece.bytes);
                if (!piece.status && writeAt && !writeAt(bandOffsets[band], piece.bytes)) piece.status = unwritten();
            });
        },
        [&](size_t, Piece& piece) {
            return collector.Take(piece, [&](std::span<const uint8_t> bytes) -> ReadStatus {
                if (!writeAt && !write(bytes)) return unwritten();
                return std::nullopt;
            });
        });
    return collector.Result();
}

ReadStatus CompressTiff(std::span<const uint8_t> file, const TiffCompressOptions& options,
                        vornlzw_containers::TiffOutput out) {
    std::vector<TiffPage> pages;
    if (auto e = ParseTiff(file, CompressionLimits(), true, pages)) return e;
    TiffWriter writer(std::move(out), pages[0].bigEndian, options.bigTiff || pages[0].bigTiff, options.classicLimit);
    if (auto e = writer.Begin()) return e;
    for (const TiffPage& page : pages)
        if (auto e = CompressPage(file, page, options, writer, nullptr)) return e;
    return std::nullopt;
}

}  // namespace vornlzw_tool
