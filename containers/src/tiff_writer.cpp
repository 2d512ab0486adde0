// tiff_writer.cpp - lays out the header, the chunks and each image's IFD
// with its out-of-line values, every structure starting on a word boundary
// as TIFF 6.0 asks, and refuses a classic file that would pass its size
// limit before writing past it.  See tiff_writer.h.
#include "vornlzw_containers/tiff_writer.h"

#include <algorithm>
#include <string>
#include <utility>

namespace vornlzw_containers {

namespace {
// Builds the file front to back through an append-only sink, keeping the current length as the
// offset of whatever comes next. Begin must run first; chunks then go out as they arrive, and
// their offsets and sizes are collected until EndImage or EndSubImage turns them into two fields
// of that image's IFD. EndImage also links its IFD into the main chain by patching a word already
// written, while EndSubImage and AddIfd only hand back the IFD's offset for the caller to refer
// to. An empty ReadStatus means success.
constexpr uint16_t kLong = 4, kIfd = 13, kLong8 = 16, kIfd8 = 18;
}  // namespace

// The bytes are stored in file order here and PutIfd copies them unchanged, so bigEndian must
// match the writer's own setting.
TiffField ShortField(uint16_t tag, uint16_t value, bool bigEndian) {
    const auto hi = static_cast<uint8_t>(value >> 8), lo = static_cast<uint8_t>(value);
    return TiffField{tag, 3, 1, bigEndian ? std::vector<uint8_t>{hi, lo} : std::vector<uint8_t>{lo, hi}};
}

TiffField LongField(uint16_t tag, uint32_t value, bool bigEndian) {
    TiffField f{tag, kLong, 1, std::vector<uint8_t>(4)};
    for (size_t i = 0; i < 4; ++i) f.value[bigEndian ? 3 - i : i] = static_cast<uint8_t>(value >> (8 * i));
    return f;
}

TiffWriter::TiffWriter(TiffOutput out, bool bigEndian, bool bigTiff, uint64_t classicLimit)
    : out_(std::move(out)), bigEndian_(bigEndian), bigTiff_(bigTiff), limit_(classicLimit) {}

// Value 0x0102 in 2 bytes gives 02 01 in little-endian order and 01 02 in big-endian order.
void TiffWriter::PutInt(std::vector<uint8_t>& to, uint64_t value, size_t bytes) const {
    for (size_t i = 0; i < bytes; ++i)
        to.push_back(static_cast<uint8_t>(value >> (8 * (bigEndian_ ? bytes - 1 - i : i))));
}

void TiffWriter::PutWord(std::vector<uint8_t>& to, uint64_t value) const { PutInt(to, value, bigTiff_ ? 8 : 4); }

ReadStatus TiffWriter::Append(std::span<const uint8_t> data) {
    // Compares with the room left instead of adding, so a huge size cannot wrap; min keeps the
    // subtraction from going below zero. With a limit of 100 and 90 bytes written, 10 more pass
    // and 11 are refused.
    if (!bigTiff_ && data.size() > limit_ - std::min(limit_, size_)) {
        limitReached_ = true;
        return Fail(size_, "the output passes " + std::to_string(limit_) +
                               " bytes, more than a classic TIFF can address: a BigTIFF is needed");
    }
    if (!out_.append(data)) return Fail(size_, "write error");
    size_ += data.size();
    return std::nullopt;
}

ReadStatus TiffWriter::Begin() {
    std::vector<uint8_t> header{static_cast<uint8_t>(bigEndian_ ? 'M' : 'I'), static_cast<uint8_t>(bigEndian_ ? 'M' : 'I')};
    PutInt(header, bigTiff_ ? 43 : 42, 2);
    if (bigTiff_) {
        PutInt(header, 8, 2);  // bytes of an offset
        PutInt(header, 0, 2);
    }
    // The link word's file offset: 4 in a classic file, 8 in a BigTIFF.
    linkAt_ = header.size();
    PutWord(header, 0);  // the first IFD, linked by EndImage
    return Append(header);
}

ReadStatus TiffWriter::AlignToWord() {
    if (size_ % 2 == 0) return std::nullopt;
    const uint8_t pad = 0;
    return Append({&pad, 1});
}

ReadStatus TiffWriter::AddChunk(std::span<const uint8_t> data) {
    if (auto e = AlignToWord()) return e;
    // Taken after the padding, so the offset names the chunk's first byte and the count leaves the
    // pad out.
    offsets_.push_back(size_);
    counts_.push_back(data.size());
    return Append(data);
}

TiffField TiffWriter::IfdPointers(uint16_t tag, const std::vector<uint64_t>& at) const {
    TiffField f{tag, static_cast<uint16_t>(bigTiff_ ? kIfd8 : kIfd), at.size(), {}};
    for (const uint64_t offset : at) PutWord(f.value, offset);
    return f;
}

ReadStatus TiffWriter::PutIfd(std::vector<TiffField> fields, uint64_t& at, uint64_t& nextAt) {
    // TIFF wants entries in ascending tag order; fields sharing a tag are all kept, in the
    // caller's order.
    std::stable_sort(fields.begin(), fields.end(), [](const TiffField& a, const TiffField& b) { return a.tag < b.tag; });
    for (const TiffField& f : fields)
        if (!bigTiff_ && f.type >= 16)
            return Fail(size_, "tag " + std::to_string(f.tag) + " has field type " + std::to_string(f.type) +
                                   ", which only a BigTIFF holds");
    if (auto e = AlignToWord()) return e;
    const size_t wordBytes = bigTiff_ ? 8 : 4;
    at = size_;
    // Count, entries, then the link: a classic IFD at 100 with 3 fields has its link at 100 + 2 +
    // 36 = 138 and its values from 142.
    nextAt = at + (bigTiff_ ? 8 : 2) + fields.size() * (bigTiff_ ? 20 : 12);
    const uint64_t valuesAt = nextAt + wordBytes;  // out-of-line values follow the IFD
    std::vector<uint8_t> ifd, values;
    PutInt(ifd, fields.size(), bigTiff_ ? 8 : 2);
    for (const TiffField& f : fields) {
        PutInt(ifd, f.tag, 2);
        PutInt(ifd, f.type, 2);
        PutWord(ifd, f.count);
        // A value that fits the word sits in the entry itself, at its start, with zeros after it.
        if (f.value.size() <= wordBytes) {
            ifd.insert(ifd.end(), f.value.begin(), f.value.end());
            ifd.insert(ifd.end(), wordBytes - f.value.size(), 0);
        } else {
            PutWord(ifd, valuesAt + values.size());
            values.insert(values.end(), f.value.begin(), f.value.end());
            // valuesAt is even, so padding each value to an even length keeps the next one
            // aligned.
            if (values.size() % 2 != 0) values.push_back(0);
        }
    }
    PutWord(ifd, 0);  // no next IFD, unless linked later
    if (auto e = Append(ifd)) return e;
    return Append(values);
}

ReadStatus TiffWriter::AddIfd(std::vector<TiffField> fields, uint64_t& at) {
    uint64_t nextAt = 0;
    return PutIfd(std::move(fields), at, nextAt);
}

ReadStatus TiffWriter::PutImageIfd(std::vector<TiffField> fields, uint16_t offsetsTag, uint16_t countsTag,
                                   uint64_t& at, uint64_t& nextAt) {
    for (const auto& [tag, values] : {std::pair{offsetsTag, &offsets_}, std::pair{countsTag, &counts_}}) {
        TiffField f{tag, static_cast<uint16_t>(bigTiff_ ? kLong8 : kLong), values->size(), {}};
        for (const uint64_t v : *values) PutWord(f.value, v);
        fields.push_back(std::move(f));
    }
    // The next image must start with empty lists, so chunks of two images cannot be interleaved.
    offsets_.clear();
    counts_.clear();
    return PutIfd(std::move(fields), at, nextAt);
}

ReadStatus TiffWriter::EndSubImage(std::vector<TiffField> fields, uint16_t offsetsTag, uint16_t countsTag,
                                   uint64_t& at) {
    uint64_t nextAt = 0;
    return PutImageIfd(std::move(fields), offsetsTag, countsTag, at, nextAt);
}

ReadStatus TiffWriter::EndImage(std::vector<TiffField> fields, uint16_t offsetsTag, uint16_t countsTag) {
    uint64_t at = 0, nextAt = 0;
    if (auto e = PutImageIfd(std::move(fields), offsetsTag, countsTag, at, nextAt)) return e;
    std::vector<uint8_t> link;
    PutWord(link, at);
    // Patched only once the IFD is written, so a failed IFD leaves the chain ending at the
    // previous image.
    if (!out_.patch(linkAt_, link)) return Fail(linkAt_, "write error");
    linkAt_ = nextAt;
    return std::nullopt;
}

}  // namespace vornlzw_containers
