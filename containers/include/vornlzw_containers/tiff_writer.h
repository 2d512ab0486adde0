// tiff_writer.h - writes a TIFF file (classic or BigTIFF, either byte
// order) image by image: the header, then for each image its strips or
// tiles as they are given, then its IFD with the fields the caller gives
// (copied byte for byte, values too long for the entry placed after it) and
// the offsets and byte counts of its chunks.  Each IFD is linked into the
// chain by rewriting the previous next-IFD offset, so the output must take
// writes at earlier offsets (a file, not a pipe).  The tool's tiff-compress
// writes its copies with it; the chunks' contents are the caller's.
#ifndef VORNLZW_CONTAINERS_TIFF_WRITER_H
#define VORNLZW_CONTAINERS_TIFF_WRITER_H

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "vornlzw_containers/byte_reader.h"
#include "vornlzw_containers/tiff_reader.h"

namespace vornlzw_containers {

// Where the file goes: `append` writes at the end, `patch` rewrites bytes
// already written at `offset`.  Both return false on a write error.
struct TiffOutput {
    std::function<bool(std::span<const uint8_t>)> append;
    std::function<bool(uint64_t offset, std::span<const uint8_t>)> patch;
};

// Field values in a file's byte order.
TiffField ShortField(uint16_t tag, uint16_t value, bool bigEndian);
TiffField LongField(uint16_t tag, uint32_t value, bool bigEndian);

class TiffWriter {
public:
    // Largest classic TIFF: every offset in it is 32 bits.
    static constexpr uint64_t kClassicLimit = uint64_t{1} << 32;

    // `classicLimit` bounds the size of a classic file (kClassicLimit, or
    // less to try the refusal on small files).
    TiffWriter(TiffOutput out, bool bigEndian, bool bigTiff, uint64_t classicLimit = kClassicLimit);

    // The header; call first.
    ReadStatus Begin();
    // One strip or tile of the current image, after the ones before it.
    ReadStatus AddChunk(std::span<const uint8_t> data);
    // The IFD of the current image: `fields` (in any order; written sorted
    // by tag, the caller leaves out the chunk tags) with `offsetsTag` and
    // `countsTag` for the chunks added since the previous image, linked
    // after the previous IFD.  A classic file refuses BigTIFF's 8-byte
    // types.
    ReadStatus EndImage(std::vector<TiffField> fields, uint16_t offsetsTag, uint16_t countsTag);
    // The same for an image outside the chain (a SubIFD): not linked; `at`
    // gets the offset of its IFD.
    ReadStatus EndSubImage(std::vector<TiffField> fields, uint16_t offsetsTag, uint16_t countsTag, uint64_t& at);
    // An IFD outside the chain (an Exif or GPS IFD), written now; `at` gets
    // its offset, for the field of the image's IFD that points at it.
    ReadStatus AddIfd(std::vector<TiffField> fields, uint64_t& at);
    // A field holding the offsets of IFDs: IFD in a classic file, IFD8 in
    // a BigTIFF.
    TiffField IfdPointer(uint16_t tag, uint64_t at) const { return IfdPointers(tag, {at}); }
    TiffField IfdPointers(uint16_t tag, const std::vector<uint64_t>& at) const;

    // Bytes written so far.
    uint64_t Size() const { return size_; }
    bool bigTiff() const { return bigTiff_; }
    // Whether a write was refused for passing the classic size limit.
    bool LimitReached() const { return limitReached_; }

private:
    ReadStatus Append(std::span<const uint8_t> data);
    ReadStatus AlignToWord();
    // The IFD of `fields` at the end of the file, its out-of-line values
    // after it; `at` and `nextAt` get its offset and that of its next-IFD
    // offset.
    ReadStatus PutIfd(std::vector<TiffField> fields, uint64_t& at, uint64_t& nextAt);
    // PutIfd with the chunks added since the previous image.
    ReadStatus PutImageIfd(std::vector<TiffField> fields, uint16_t offsetsTag, uint16_t countsTag, uint64_t& at,
                           uint64_t& nextAt);
    // An offset or count as the file holds it (4 or 8 bytes).
    void PutWord(std::vector<uint8_t>& to, uint64_t value) const;
    void PutInt(std::vector<uint8_t>& to, uint64_t value, size_t bytes) const;

    TiffOutput out_;
    bool bigEndian_, bigTiff_;
    uint64_t limit_;
    uint64_t size_ = 0;
    bool limitReached_ = false;
    uint64_t linkAt_ = 0;  // where the offset of the next IFD goes
    std::vector<uint64_t> offsets_, counts_;
};

}  // namespace vornlzw_containers

#endif  // VORNLZW_CONTAINERS_TIFF_WRITER_H
