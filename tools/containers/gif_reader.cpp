// gif_reader.cpp - walks the blocks of a GIF file (GIF89a, also GIF87a) and
// decodes each image: the data sub-blocks go to the library's GIF decoder
// one by one as they are found in the file, rows come out packed at the
// frame width (mode 1 starts every row on a new byte) and are unpacked to one
// index per pixel into their display row.  See gif_reader.h.
#include "gif_reader.h"

#include <algorithm>
#include <cstring>

#include "lzw_stream.h"

namespace vornlzw_containers {
namespace {

constexpr uint8_t kExtensionIntroducer = 0x21;
constexpr uint8_t kImageSeparator = 0x2C;
constexpr uint8_t kTrailer = 0x3B;
constexpr uint8_t kGraphicControlLabel = 0xF9;
constexpr uint8_t kPlainTextLabel = 0x01;

std::string Hex(unsigned value) {
    static const char digits[] = "0123456789abcdef";
    std::string s = "0x";
    s += digits[(value >> 4) & 15];
    s += digits[value & 15];
    return s;
}

std::string FrameName(size_t index) { return "frame " + std::to_string(index); }

// Reads 3 * entries bytes of colour table.
bool ReadColourTable(ByteReader& r, size_t entries, std::vector<GifColour>& table) {
    std::span<const uint8_t> bytes;
    if (!r.bytes(3 * entries, bytes)) return false;
    table.resize(entries);
    for (size_t i = 0; i < entries; ++i) table[i] = {bytes[3 * i], bytes[3 * i + 1], bytes[3 * i + 2]};
    return true;
}

// Skips data sub-blocks up to and including the block terminator.
ReadStatus SkipSubBlocks(ByteReader& r, uint64_t start, const char* what) {
    for (;;) {
        uint8_t size = 0;
        if (!r.u8(size) || !r.skip(size))
            return Fail(start, std::string("the sub-blocks of ") + what + " run past the end of the file");
        if (size == 0) return std::nullopt;
    }
}

// Most pixels that `bytes` bytes of image data can code at this minimum
// code size: every code takes at least minCodeSize + 1 bits and stands for
// at most 4096 pixels.  A frame claiming more cannot be valid, so its pixel
// buffer is never allocated.
uint64_t MostPixelsCodable(uint64_t bytes, int minCodeSize) {
    const uint64_t codes = bytes * 8 / static_cast<uint64_t>(minCodeSize + 1) + 1;
    return codes * 4096;
}

// Collects decoded rows: packed rows of `rowBytes` bytes at `bits` bits per
// sample, each unpacked into its display row of the frame.
class RowCollector {
public:
    RowCollector(GifFrame& frame, int bits)
        : frame_(frame), bits_(bits),
          rowBytes_(bits == 8 ? frame.width : (static_cast<size_t>(frame.width) * static_cast<size_t>(bits) + 7) / 8),
          row_(rowBytes_) {}

    // Takes decoded bytes; true once every row is in.
    bool Take(std::span<const uint8_t> data) {
        while (!data.empty() && rowsDone_ < frame_.height) {
            const size_t n = std::min(data.size(), rowBytes_ - fill_);
            std::memcpy(row_.data() + fill_, data.data(), n);
            fill_ += n;
            data = data.subspan(n);
            if (fill_ == rowBytes_) {
                PlaceRow();
                fill_ = 0;
            }
        }
        return rowsDone_ == frame_.height;
    }
    uint32_t rowsDone() const { return rowsDone_; }
    size_t rowFill() const { return fill_; }

private:
    void PlaceRow() {
        const uint32_t y = frame_.interlaced ? GifInterlacedRow(rowsDone_, frame_.height) : rowsDone_;
        uint8_t* out = frame_.pixels.data() + static_cast<size_t>(y) * frame_.width;
        if (bits_ == 8) {
            std::memcpy(out, row_.data(), frame_.width);
        } else {
            const unsigned perByte = 8u / static_cast<unsigned>(bits_);
            const unsigned mask = (1u << bits_) - 1;
            for (size_t x = 0; x < frame_.width; ++x) {
                const unsigned shift = 8u - static_cast<unsigned>(bits_) * (1u + static_cast<unsigned>(x % perByte));
                out[x] = static_cast<uint8_t>((row_[x / perByte] >> shift) & mask);
            }
        }
        ++rowsDone_;
    }

    GifFrame& frame_;
    int bits_;
    size_t rowBytes_;
    std::vector<uint8_t> row_;
    size_t fill_ = 0;
    uint32_t rowsDone_ = 0;
};

// Decodes the data sub-blocks at the cursor into frame.pixels and moves the
// cursor past their terminator.
ReadStatus DecodeImageData(ByteReader& r, GifFrame& frame, int bits) {
    const uint64_t dataStart = r.pos();
    const std::string name = FrameName(frame.index);
    frame.pixels.assign(static_cast<size_t>(frame.width) * frame.height, 0);
    RowCollector rows(frame, bits);
    const LzwSink sink = [&rows](std::span<const uint8_t> data) { return rows.Take(data); };

    LzwStream stream;
    LzwSettings settings;
    settings.mode = LZW_MODE_GIF;
    settings.bitsPerSample = frame.minCodeSize;
    settings.rowWidth = frame.width;
    if (stream.Start(settings) == LzwOutcome::kNoMemory)
        return Fail(dataStart, name + ": out of memory for the decoder");

    bool done = false;
    for (;;) {
        const uint64_t blockOffset = r.pos();
        uint8_t size = 0;
        std::span<const uint8_t> block;
        if (!r.u8(size) || !r.bytes(size, block))
            return Fail(blockOffset, name + ": image data runs past the end of the file");
        if (size == 0) break;
        if (done) continue;  // data after the image is complete is skipped
        const LzwOutcome outcome = stream.Feed(block, sink);
        const uint64_t at = blockOffset + 1 + stream.consumedInPiece();
        switch (outcome) {
            case LzwOutcome::kNeedInput: break;
            case LzwOutcome::kComplete: done = true; break;
            case LzwOutcome::kEnd:
                return Fail(at, name + ": the end code comes after " + std::to_string(rows.rowsDone()) + " of " +
                                    std::to_string(frame.height) + " rows");
            case LzwOutcome::kBadData:
                return Fail(at, name + ": invalid LZW code in the image data");
            case LzwOutcome::kTableFull:
                return Fail(at, name + ": the LZW code table is full and no clear code follows");
            case LzwOutcome::kUnsupported:
                return Fail(dataStart, name + ": the decoder does not support minimum code size " +
                                           std::to_string(frame.minCodeSize));
            case LzwOutcome::kNoMemory:
                return Fail(dataStart, name + ": out of memory for the decoder");
        }
    }
    // The data stopped without an end code: what the decoder holds may still
    // complete the image, unless it ends inside a row (then the zero samples
    // that complete the decoder's last byte are no pixels of the image).
    if (!done && (stream.Finish(sink) != LzwOutcome::kComplete || stream.finishPadded())) {
        // A row that the padding completed is not one.
        const bool paddedRow = stream.finishPadded() && rows.rowFill() == 0 && rows.rowsDone() > 0;
        const uint32_t complete = rows.rowsDone() - (paddedRow ? 1 : 0);
        return Fail(dataStart, name + ": the image data ends after " + std::to_string(complete) + " of " +
                                   std::to_string(frame.height) + " rows");
    }
    return std::nullopt;
}

std::vector<GifColour> GreyRamp(int bits) {
    const size_t n = size_t{1} << bits;
    std::vector<GifColour> ramp(n);
    for (size_t i = 0; i < n; ++i) {
        const auto v = static_cast<uint8_t>(i * 255 / (n - 1));
        ramp[i] = {v, v, v};
    }
    return ramp;
}

}  // namespace

int GifDecodedSampleBits(int minCodeSize) {
    // Minimum code size -> bits per decoded sample: 2 and 4 come packed,
    // 3, 5, 6 and 7 one sample per byte, like 8.
    static constexpr int kBits[9] = {0, 0, 2, 8, 4, 8, 8, 8, 8};
    return minCodeSize >= 0 && minCodeSize <= 8 ? kBits[minCodeSize] : 0;
}

uint32_t GifInterlacedRow(uint32_t decodedRow, uint32_t height) {
    static constexpr uint32_t kStart[4] = {0, 4, 2, 1};
    static constexpr uint32_t kStep[4] = {8, 8, 4, 2};
    uint32_t i = decodedRow;
    for (int pass = 0; pass < 4; ++pass) {
        const uint32_t rowsInPass =
            height > kStart[pass] ? (height - kStart[pass] + kStep[pass] - 1) / kStep[pass] : 0;
        if (i < rowsInPass) return kStart[pass] + i * kStep[pass];
        i -= rowsInPass;
    }
    return height;  // beyond the image; callers never ask
}

ReadStatus ReadGif(std::span<const uint8_t> file, const GifLimits& limits, const GifFrameHandler& onFrame) {
    ByteReader r(file);
    std::span<const uint8_t> signature;
    if (!r.bytes(6, signature) || std::memcmp(signature.data(), "GIF", 3) != 0)
        return Fail(0, "not a GIF file (no GIF signature)");
    GifScreen screen;
    screen.version.assign(reinterpret_cast<const char*>(signature.data()) + 3, 3);
    if (screen.version != "87a" && screen.version != "89a")
        return Fail(3, "unknown GIF version '" + screen.version + "' (GIF87a and GIF89a are read)");

    uint8_t packed = 0, aspect = 0;
    if (!r.u16(screen.width) || !r.u16(screen.height) || !r.u8(packed) || !r.u8(screen.backgroundIndex) ||
        !r.u8(aspect))
        return Fail(6, "the logical screen descriptor is truncated");
    if ((packed & 0x80) != 0 && !ReadColourTable(r, size_t{2} << (packed & 7), screen.globalTable))
        return Fail(13, "the global colour table is truncated");

    int transparentIndex = -1;  // from the last Graphic Control Extension, for the next image
    size_t frameCount = 0;
    for (;;) {
        const uint64_t blockOffset = r.pos();
        uint8_t introducer = 0;
        if (!r.u8(introducer)) return Fail(blockOffset, "the file ends without a trailer (a block was expected)");
        if (introducer == kTrailer) return std::nullopt;

        if (introducer == kExtensionIntroducer) {
            uint8_t label = 0;
            if (!r.u8(label)) return Fail(blockOffset, "the extension block is truncated");
            if (label == kGraphicControlLabel) {
                // Block size 4: packed fields, delay, transparent index.
                const uint64_t bodyOffset = r.pos();
                uint8_t size = 0, fields = 0, index = 0;
                uint16_t delay = 0;
                if (!r.u8(size)) return Fail(blockOffset, "the graphic control extension is truncated");
                if (size >= 4) {
                    if (!r.u8(fields) || !r.u16(delay) || !r.u8(index) || !r.skip(size - 4u))
                        return Fail(blockOffset, "the graphic control extension is truncated");
                    transparentIndex = (fields & 1) != 0 ? index : -1;
                } else if (!r.seek(bodyOffset)) {
                    return Fail(blockOffset, "the graphic control extension is truncated");
                }
                if (auto e = SkipSubBlocks(r, blockOffset, "a graphic control extension")) return e;
            } else {
                if (auto e = SkipSubBlocks(r, blockOffset, ("extension " + Hex(label)).c_str())) return e;
                // A plain text block is a graphic: the control block was its own.
                if (label == kPlainTextLabel) transparentIndex = -1;
            }
            continue;
        }

        if (introducer != kImageSeparator)
            return Fail(blockOffset, "unknown block type " + Hex(introducer) + " (expected an image, an extension "
                                     "or the trailer)");

        GifFrame frame;
        frame.index = frameCount++;
        frame.descriptorOffset = blockOffset;
        const std::string name = FrameName(frame.index);
        uint8_t flags = 0;
        if (!r.u16(frame.left) || !r.u16(frame.top) || !r.u16(frame.width) || !r.u16(frame.height) || !r.u8(flags))
            return Fail(blockOffset, name + ": the image descriptor is truncated");
        frame.interlaced = (flags & 0x40) != 0;
        frame.localTable = (flags & 0x80) != 0;
        frame.transparentIndex = transparentIndex;
        transparentIndex = -1;
        if (frame.localTable && !ReadColourTable(r, size_t{2} << (flags & 7), frame.palette))
            return Fail(blockOffset, name + ": the local colour table is truncated");

        const uint64_t codeSizeOffset = r.pos();
        uint8_t minCodeSize = 0;
        if (!r.u8(minCodeSize)) return Fail(codeSizeOffset, name + ": the LZW minimum code size is missing");
        frame.minCodeSize = minCodeSize;
        if (minCodeSize < 2 || minCodeSize > 8)
            return Fail(codeSizeOffset, name + ": invalid LZW minimum code size " + std::to_string(minCodeSize) +
                                            " (GIF uses 2 to 8)");
        if (!frame.localTable) frame.palette = screen.globalTable.empty() ? GreyRamp(minCodeSize) : screen.globalTable;

        if (frame.width == 0 || frame.height == 0)
            return Fail(blockOffset, name + ": the image is empty (" + std::to_string(frame.width) + "x" +
                                         std::to_string(frame.height) + ")");
        const uint64_t pixels = uint64_t{frame.width} * frame.height;
        if (pixels > limits.maxPixels)
            return Fail(blockOffset, name + ": " + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
                                         " is larger than the limit of " + std::to_string(limits.maxPixels) +
                                         " pixels");

        if (!limits.decodePixels) {
            if (auto e = SkipSubBlocks(r, r.pos(), "the image data")) return e;
        } else {
            const int bits = GifDecodedSampleBits(minCodeSize);
            if (bits == 0)
                return Fail(codeSizeOffset, name + ": LZW minimum code size " + std::to_string(minCodeSize) +
                                                " (" + std::to_string(1 << minCodeSize) +
                                                "-colour data) is not supported yet");
            if (pixels > MostPixelsCodable(r.remaining(), minCodeSize))
                return Fail(blockOffset, name + ": " + std::to_string(frame.width) + "x" +
                                             std::to_string(frame.height) + " pixels cannot be coded in the " +
                                             std::to_string(r.remaining()) + " bytes left in the file");
            if (auto e = DecodeImageData(r, frame, bits)) return e;
        }
        if (auto e = onFrame(screen, frame)) return e;
    }
}

}  // namespace vornlzw_containers
