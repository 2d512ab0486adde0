// gif_reader.cpp - walks the blocks of a GIF file (GIF89a, also GIF87a) and
// decodes each image: the data sub-blocks of a frame are joined into runs
// of up to 64 KiB that go to the library's GIF decoder (Decoder::run, one
// palette index per byte at every code size, strict or tolerant), and the
// rows go into their display row.  ReadGifFile collects what ReadGif hands over.  See
// gif_reader.h.
#include "vornlzw_containers/gif_reader.h"

#include <algorithm>
#include <cstring>

#include "vornlzw.hpp"
#include "vornlzw_containers/gif_compositor.h"

namespace vornlzw_containers {
namespace {

constexpr uint8_t kExtensionIntroducer = 0x21;
constexpr uint8_t kImageSeparator = 0x2C;
constexpr uint8_t kTrailer = 0x3B;
constexpr uint8_t kGraphicControlLabel = 0xF9;
constexpr uint8_t kPlainTextLabel = 0x01;
constexpr uint8_t kApplicationLabel = 0xFF;

std::string Hex(unsigned value) {
    static const char digits[] = "0123456789abcdef";
    std::string s = "0x";
    s += digits[(value >> 4) & 15];
    s += digits[value & 15];
    return s;
}

// File bytes for a message: printable ASCII as it is, other bytes as \xNN,
// so that every message is plain text.
std::string Printable(std::span<const uint8_t> bytes) {
    std::string s;
    for (const uint8_t b : bytes) {
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            s += static_cast<char>(b);
        } else {
            s += "\\x";
            s += Hex(b).substr(2);
        }
    }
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

// Collects decoded rows, one palette index per byte, each placed into its
// display row of the frame.
class RowCollector {
public:
    explicit RowCollector(GifFrame& frame) : frame_(frame), row_(frame.width) {}

    // Takes decoded bytes; true once every row is in.
    bool Take(std::span<const uint8_t> data) {
        // Whole rows go to their place at once; a row cut by the end of the
        // bytes is gathered in row_.
        while (fill_ == 0 && data.size() >= row_.size() && rowsDone_ < frame_.height) {
            Place(data.first(row_.size()));
            data = data.subspan(row_.size());
            ++rowsDone_;
        }
        while (!data.empty() && rowsDone_ < frame_.height) {
            const size_t n = std::min(data.size(), row_.size() - fill_);
            std::memcpy(row_.data() + fill_, data.data(), n);
            fill_ += n;
            data = data.subspan(n);
            if (fill_ == row_.size()) {
                Place({row_.data(), fill_});
                fill_ = 0;
                ++rowsDone_;
            }
        }
        return rowsDone_ == frame_.height;
    }
    // The pixels of a row the data stopped in, where they belong.
    void PlacePartialRow() {
        if (fill_ != 0 && rowsDone_ < frame_.height) Place({row_.data(), fill_});
    }
    uint32_t rowsDone() const { return rowsDone_; }

private:
    // The pixels of row rowsDone_ (in the order rows are stored) into their display row.
    void Place(std::span<const uint8_t> pixels) {
        const uint32_t y = frame_.interlaced ? GifInterlacedRow(rowsDone_, frame_.height) : rowsDone_;
        std::memcpy(frame_.pixels.data() + static_cast<size_t>(y) * frame_.width, pixels.data(), pixels.size());
    }

    GifFrame& frame_;
    std::vector<uint8_t> row_;
    size_t fill_ = 0;
    uint32_t rowsDone_ = 0;
};

void Warn(const GifLimits& limits, uint64_t offset, const std::string& message) {
    if (limits.warn) limits.warn(offset, message);
}

// A sub-block's data within a frame's joined data: where it begins there
// and in the file.
struct SubBlockPiece {
    size_t joined = 0;
    uint64_t file = 0;
};

// Where the first `used` bytes of the joined data (1 or more) end in the
// file: just past the last of them, or (`toEnd`) at the end of the
// sub-block that holds it.
uint64_t FileOffsetAfter(const std::vector<SubBlockPiece>& pieces, size_t joinedSize, size_t used, bool toEnd) {
    // The last piece that begins before byte `used`: the one holding byte used - 1.
    const auto next = std::upper_bound(pieces.begin(), pieces.end(), used - 1,
                                       [](size_t at, const SubBlockPiece& p) { return at < p.joined; });
    const SubBlockPiece& piece = *(next - 1);
    const size_t end = toEnd ? (next == pieces.end() ? joinedSize : next->joined) : used;
    return piece.file + (end - piece.joined);
}

// Decodes the data sub-blocks at the cursor into frame.pixels and moves the
// cursor past their terminator.  Tolerant: `fileEnded` is set when the file
// stops inside them (the frame then holds what the bytes there gave).
ReadStatus DecodeImageData(ByteReader& r, GifFrame& frame, const GifLimits& limits, bool& fileEnded) {
    const uint64_t dataStart = r.pos();
    const std::string name = FrameName(frame.index);
    frame.pixels.assign(static_cast<size_t>(frame.width) * frame.height, static_cast<uint8_t>(frame.fillIndex));
    RowCollector rows(frame);
    auto decoder = vornlzw::Decoder::create(vornlzw::Settings::gif_indices(frame.minCodeSize),
                                            limits.tolerant ? vornlzw::Policy::Tolerant : vornlzw::Policy::Strict);
    if (!decoder) return Fail(dataStart, name + ": out of memory for the decoder");
    bool done = false;  // every row is in
    std::vector<uint8_t> out(32768);
    vornlzw::WindowSink sink(std::span<uint8_t>(out), [&](std::span<uint8_t> bytes) {
        done = rows.Take(bytes);
        return !done;
    });

    bool stopped = false;   // the end code or a bad code ended the data
    std::string damage;     // tolerant: why the frame is short
    uint64_t damageAt = dataStart;
    const auto rowsSoFar = [&] {
        return std::to_string(rows.rowsDone()) + " of " + std::to_string(frame.height) + " rows";
    };
    // The frame's data: its sub-blocks joined, and where each began.
    std::vector<uint8_t> data;
    std::vector<SubBlockPiece> pieces;
    // Decodes the joined data (or, with none and `last`, what the decoder
    // still holds).  An error only when strict.
    const auto feed = [&](std::span<const uint8_t> joined, bool last) -> ReadStatus {
        if (joined.empty() && !last) return std::nullopt;
        const vornlzw::RunResult run = decoder->run(joined, sink, last);
        // Where the decoder stopped, in the file: past the byte that held
        // the bad code's last bit; after the end code, at the end of the
        // sub-block that holds it (the bytes after it there are ignored).
        uint64_t at = r.pos() + 1;  // no data: past the terminator
        if (!joined.empty()) {
            const bool ended = run.status == vornlzw::Status::End;
            const uint64_t used = ended ? run.input_used - decoder->report().trailing_bytes : run.input_used;
            at = used > 0 ? FileOffsetAfter(pieces, joined.size(), static_cast<size_t>(used), ended)
                          : pieces.front().file;
        }
        switch (run.status) {
            case vornlzw::Status::NeedInput:
            case vornlzw::Status::OutputFull:  // every row is in
                return std::nullopt;
            case vornlzw::Status::End:
                stopped = true;
                if (!done) {
                    if (!limits.tolerant) return Fail(at, name + ": the end code comes after " + rowsSoFar());
                    damage = "the end code comes after " + rowsSoFar();
                    damageAt = at;
                }
                return std::nullopt;
            case vornlzw::Status::Truncated:
                return std::nullopt;  // below: the image data ends too early
            case vornlzw::Status::BadData: {
                stopped = true;
                if (done) return std::nullopt;
                if (!limits.tolerant) {
                    switch (decoder->report().stop) {
                        case vornlzw::Stop::TableFull:
                            return Fail(at, name + ": the LZW code table is full and no clear code follows");
                        case vornlzw::Stop::NoLeadingClear:
                            return Fail(at, name + ": invalid LZW code in the image data (it does not begin "
                                                   "with a clear code)");
                        default:
                            return Fail(at, name + ": invalid LZW code in the image data");
                    }
                }
                damage = "an invalid LZW code comes after " + rowsSoFar();
                damageAt = at;
                return std::nullopt;
            }
            default:
                return Fail(dataStart, name + ": out of memory for the decoder");
        }
    };

    // Consecutive sub-blocks are joined into runs of up to max_window bytes,
    // so that the decoder takes them a window at a time rather than 255 bytes
    // at a time; `pieces` maps a position in the run back to the file.
    const auto append = [&](std::span<const uint8_t> block, uint64_t blockOffset) {
        pieces.push_back({data.size(), blockOffset + 1});
        data.insert(data.end(), block.begin(), block.end());
    };
    const auto flush = [&]() -> ReadStatus {
        const ReadStatus e = feed(data, false);
        data.clear();
        pieces.clear();
        return e;
    };
    data.reserve(vornlzw::max_window);
    for (;;) {
        const uint64_t blockOffset = r.pos();
        uint8_t size = 0;
        std::span<const uint8_t> block;
        if (!r.u8(size) || !r.bytes(size, block)) {
            if (!limits.tolerant) {
                // The sub-blocks before are decoded first: a bad code there is the error.
                if (!done && !stopped)
                    if (auto e = flush()) return e;
                return Fail(blockOffset, name + ": image data runs past the end of the file");
            }
            // What there is of the last sub-block still counts.
            fileEnded = true;
            if (size != 0 && r.seek(blockOffset + 1) && r.bytes(r.remaining(), block) && !done && !stopped)
                append(block, blockOffset);
            r.seek(r.pos() + r.remaining());
            break;
        }
        if (size == 0) break;
        if (done || stopped) continue;  // data after the image is complete is skipped
        if (data.size() + size > vornlzw::max_window)
            if (auto e = flush()) return e;
        if (!done && !stopped) append(block, blockOffset);
    }
    if (!done && !stopped)
        if (auto e = flush()) return e;
    // The data stopped without an end code: what the decoder holds may still
    // complete the image.
    if (!done && !stopped) {
        if (auto e = feed({}, true)) return e;
        if (!done) {
            const std::string why = (fileEnded ? "the file ends after " : "the image data ends after ") + rowsSoFar();
            if (!limits.tolerant) return Fail(dataStart, name + ": " + why);
            damage = why;
            damageAt = r.pos();
        }
    }
    frame.rowsDecoded = rows.rowsDone();
    frame.truncated = !done;
    if (decoder->report().missing_clear)
        Warn(limits, dataStart, name + ": the LZW data does not begin with a clear code; decoded as if it did");
    if (decoder->report().frozen_codes > 0)
        Warn(limits, dataStart,
             name + ": " + std::to_string(decoder->report().frozen_codes) +
                 " codes follow a full code table without a clear code; decoded with the table unchanged");
    if (!done) {
        rows.PlacePartialRow();
        Warn(limits, damageAt,
             name + ": " + damage + "; row " + std::to_string(rows.rowsDone()) + " and the rows after it are " +
                 (frame.transparentIndex >= 0 ? "transparent" : "the background colour"));
    }
    return std::nullopt;
}

// Reads the sub-blocks of an application extension (the cursor just past
// its label) up to the terminator; a NETSCAPE2.0 or ANIMEXTS1.0 block gives
// the loop count in its sub-block 1, kept when it is the first one found.
ReadStatus ReadApplicationExtension(ByteReader& r, uint64_t start, GifScreen& screen) {
    uint8_t size = 0;
    std::span<const uint8_t> identifier;
    if (!r.u8(size) || !r.bytes(size, identifier))
        return Fail(start, "the sub-blocks of extension 0xff run past the end of the file");
    const auto is = [&](const char* name) {
        return identifier.size() == 11 && std::memcmp(identifier.data(), name, 11) == 0;
    };
    if (size == 0) return std::nullopt;  // no identifier: the terminator came at once
    const bool looping = is("NETSCAPE2.0") || is("ANIMEXTS1.0");
    for (;;) {
        std::span<const uint8_t> data;
        if (!r.u8(size) || !r.bytes(size, data))
            return Fail(start, "the sub-blocks of extension 0xff run past the end of the file");
        if (size == 0) return std::nullopt;
        if (looping && size >= 3 && data[0] == 1 && !screen.loopCount)
            screen.loopCount = static_cast<uint16_t>(data[1] | (data[2] << 8));
    }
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

namespace {

// ReadGif, with the screen (and the loop count) left in `screen`.
ReadStatus WalkBlocks(std::span<const uint8_t> file, const GifLimits& limits, GifScreen& screen,
                      const GifFrameHandler& onFrame) {
    ByteReader r(file);
    std::span<const uint8_t> signature;
    if (!r.bytes(6, signature) || std::memcmp(signature.data(), "GIF", 3) != 0)
        return Fail(0, "not a GIF file (no GIF signature)");
    screen.version = Printable(signature.subspan(3));
    if (screen.version != "87a" && screen.version != "89a")
        return Fail(3, "unknown GIF version '" + screen.version + "' (GIF87a and GIF89a are read)");

    uint8_t packed = 0, aspect = 0;
    if (!r.u16(screen.width) || !r.u16(screen.height) || !r.u8(packed) || !r.u8(screen.backgroundIndex) ||
        !r.u8(aspect))
        return Fail(6, "the logical screen descriptor is truncated");
    if ((packed & 0x80) != 0 && !ReadColourTable(r, size_t{2} << (packed & 7), screen.globalTable))
        return Fail(13, "the global colour table is truncated");

    // The control block's fields, for the next image.
    int transparentIndex = -1, disposal = 0;
    uint16_t delay = 0;
    size_t frameCount = 0;
    // The file stops early, or cannot be read on: strict, an error; tolerant,
    // the end of the file (with a warning).
    const auto endsHere = [&](uint64_t at, const std::string& message) -> ReadStatus {
        if (!limits.tolerant) return Fail(at, message);
        Warn(limits, at, message + "; the file is read up to there");
        return std::nullopt;
    };
    // A frame that cannot be decoded: after other frames, the end of the
    // file when tolerant (browsers show the frames before it); the first
    // frame, an error (no frame could be shown).
    const auto badFrame = [&](const GifFrame& frame, uint64_t at, const std::string& message) -> ReadStatus {
        if (frame.index == 0) return Fail(at, message);
        return endsHere(at, message);
    };
    for (;;) {
        const uint64_t blockOffset = r.pos();
        uint8_t introducer = 0;
        if (!r.u8(introducer)) return endsHere(blockOffset, "the file ends without a trailer (a block was expected)");
        if (introducer == kTrailer) return std::nullopt;

        if (introducer == kExtensionIntroducer) {
            uint8_t label = 0;
            if (!r.u8(label)) return endsHere(blockOffset, "the extension block is truncated");
            if (label == kGraphicControlLabel) {
                // Block size 4: packed fields, delay, transparent index.
                const uint64_t bodyOffset = r.pos();
                uint8_t size = 0, fields = 0, index = 0;
                uint16_t delayTime = 0;
                if (!r.u8(size)) return endsHere(blockOffset, "the graphic control extension is truncated");
                if (size >= 4) {
                    if (!r.u8(fields) || !r.u16(delayTime) || !r.u8(index) || !r.skip(size - 4u))
                        return endsHere(blockOffset, "the graphic control extension is truncated");
                    transparentIndex = (fields & 1) != 0 ? index : -1;
                    disposal = (fields >> 2) & 7;
                    delay = delayTime;
                } else if (!r.seek(bodyOffset)) {
                    return endsHere(blockOffset, "the graphic control extension is truncated");
                }
                if (auto e = SkipSubBlocks(r, blockOffset, "a graphic control extension"))
                    return endsHere(e->offset, e->message);
            } else if (label == kApplicationLabel) {
                if (auto e = ReadApplicationExtension(r, blockOffset, screen)) return endsHere(e->offset, e->message);
            } else {
                if (auto e = SkipSubBlocks(r, blockOffset, ("extension " + Hex(label)).c_str()))
                    return endsHere(e->offset, e->message);
                // A plain text block is a graphic: the control block was its own.
                if (label == kPlainTextLabel) transparentIndex = -1, disposal = 0, delay = 0;
            }
            continue;
        }

        if (introducer != kImageSeparator)
            return endsHere(blockOffset, "unknown block type " + Hex(introducer) +
                                             " (expected an image, an extension or the trailer)");

        GifFrame frame;
        frame.index = frameCount++;
        frame.descriptorOffset = blockOffset;
        const std::string name = FrameName(frame.index);
        uint8_t flags = 0;
        if (!r.u16(frame.left) || !r.u16(frame.top) || !r.u16(frame.width) || !r.u16(frame.height) || !r.u8(flags))
            return endsHere(blockOffset, name + ": the image descriptor is truncated");
        frame.interlaced = (flags & 0x40) != 0;
        frame.localTable = (flags & 0x80) != 0;
        frame.transparentIndex = transparentIndex;
        frame.disposal = disposal;
        frame.delay = delay;
        frame.fillIndex = transparentIndex >= 0 ? transparentIndex : screen.backgroundIndex;
        transparentIndex = -1;
        disposal = 0;
        delay = 0;
        if (frame.localTable && !ReadColourTable(r, size_t{2} << (flags & 7), frame.palette))
            return endsHere(blockOffset, name + ": the local colour table is truncated");

        const uint64_t codeSizeOffset = r.pos();
        uint8_t minCodeSize = 0;
        if (!r.u8(minCodeSize)) return endsHere(codeSizeOffset, name + ": the LZW minimum code size is missing");
        frame.minCodeSize = minCodeSize;
        if (minCodeSize < 2 || minCodeSize > 8)
            return badFrame(frame, codeSizeOffset, name + ": invalid LZW minimum code size " +
                                                std::to_string(minCodeSize) + " (GIF uses 2 to 8)");
        if (!frame.localTable) frame.palette = screen.globalTable.empty() ? GreyRamp(minCodeSize) : screen.globalTable;

        if (frame.width == 0 || frame.height == 0)
            return badFrame(frame, blockOffset, name + ": the image is empty (" + std::to_string(frame.width) + "x" +
                                             std::to_string(frame.height) + ")");
        const uint64_t pixels = uint64_t{frame.width} * frame.height;
        if (pixels > limits.maxPixels)
            return Fail(blockOffset, name + ": " + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
                                         " is larger than the limit of " + std::to_string(limits.maxPixels) +
                                         " pixels");

        bool fileEnded = false;
        if (!limits.decodePixels) {
            if (auto e = SkipSubBlocks(r, r.pos(), "the image data")) return endsHere(e->offset, e->message);
        } else {
            // Strict: a frame that cannot be whole is not even allocated.
            if (!limits.tolerant && pixels > MostPixelsCodable(r.remaining(), minCodeSize))
                return Fail(blockOffset, name + ": " + std::to_string(frame.width) + "x" +
                                             std::to_string(frame.height) + " pixels cannot be coded in the " +
                                             std::to_string(r.remaining()) + " bytes left in the file");
            if (auto e = DecodeImageData(r, frame, limits, fileEnded)) return e;
        }
        if (auto e = onFrame(screen, frame)) return e;
        if (fileEnded) return endsHere(r.pos(), "the file ends inside the image data of " + name);
    }
}

}  // namespace

ReadStatus ReadGif(std::span<const uint8_t> file, const GifLimits& limits, const GifFrameHandler& onFrame) {
    GifScreen screen;
    return WalkBlocks(file, limits, screen, onFrame);
}

GifFile ReadGifFile(std::span<const uint8_t> file, const GifReadOptions& options) {
    GifFile gif;
    GifLimits limits;
    limits.maxPixels = options.maxPixels;
    limits.tolerant = !options.strict;
    limits.warn = [&gif](uint64_t offset, const std::string& message) { gif.warnings.push_back({offset, message}); };
    std::optional<GifCompositor> compositor;
    uint64_t bytes = 0;  // indices and screens kept so far
    const auto keep = [&](uint64_t more, uint64_t at) -> ReadStatus {
        if (more > options.maxTotalBytes - bytes)
            return Fail(at, "the frames need more than the limit of " + std::to_string(options.maxTotalBytes) +
                                " bytes");
        bytes += more;
        return std::nullopt;
    };
    ReadStatus error = WalkBlocks(file, limits, gif.screen, [&](const GifScreen& screen, GifFrame& frame) -> ReadStatus {
        if (auto e = keep(frame.pixels.size(), frame.descriptorOffset)) return e;
        if (options.composite) {
            if (!compositor) {
                if (uint64_t{screen.width} * screen.height > options.maxPixels)
                    return Fail(6, "the logical screen of " + std::to_string(screen.width) + "x" +
                                       std::to_string(screen.height) + " is larger than the limit of " +
                                       std::to_string(options.maxPixels) + " pixels");
                const auto [w, h] = GifCompositor::CanvasSize(screen, frame);
                if (uint64_t{w} * h > options.maxPixels)
                    return Fail(frame.descriptorOffset, "the logical screen widened to hold the first frame, " +
                                                            std::to_string(w) + "x" + std::to_string(h) +
                                                            ", is larger than the limit of " +
                                                            std::to_string(options.maxPixels) + " pixels");
                compositor.emplace(screen);
            }
            compositor->Draw(frame);
            gif.canvasWidth = compositor->Width();
            gif.canvasHeight = compositor->Height();
            if (auto e = keep(compositor->Canvas().size(), frame.descriptorOffset)) return e;
            frame.composite = compositor->Canvas();
        }
        gif.frames.push_back(std::move(frame));
        return std::nullopt;
    });
    gif.loopCount = gif.screen.loopCount;
    if (error) {
        gif.error = std::move(error);
        gif.frames.clear();
        gif.warnings.clear();
        gif.canvasWidth = gif.canvasHeight = 0;
    }
    return gif;
}

}  // namespace vornlzw_containers
