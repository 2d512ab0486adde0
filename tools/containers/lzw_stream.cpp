// lzw_stream.cpp - feeds one LZW stream to the library's decoder piece by
// piece, through the block's input window (inCur/inAvail) and a fixed output
// window whose contents go to the sink after every call that filled any of
// it.  See lzw_stream.h.
#include "lzw_stream.h"

#include <algorithm>

namespace vornlzw_containers {
namespace {

constexpr size_t kOutputWindow = 32768;
constexpr size_t kMaxInputWindow = 65535;  // inAvail is 16 bits wide

}  // namespace

LzwStream::LzwStream() = default;

LzwStream::~LzwStream() {
    if (started_) VornLzwDecodeDone(&block_);
}

LzwOutcome LzwStream::Start(const LzwSettings& settings) {
    if (started_) {
        VornLzwDecodeDone(&block_);
        started_ = false;
    }
    block_ = VornLzwBlock{};
    haveInput_ = false;
    satisfied_ = false;
    finishPadded_ = false;
    consumed_ = 0;
    if (VornLzwDecodeInit(&block_, settings.mode) != LZW_OK) return LzwOutcome::kNoMemory;
    started_ = true;
    if (settings.mode != LZW_MODE_TIFF) VornLzwDecodeSetBitsPerSample(&block_, settings.bitsPerSample);
    if (settings.mode == LZW_MODE_TIFF_DIFF) VornLzwDecodeSetSamplesPerPixel(&block_, settings.samplesPerPixel);
    block_.rowWidth = settings.rowWidth;
    window_.assign(kOutputWindow, 0);
    VornLzwDecodeInitOutputData(&block_, static_cast<int32_t>(window_.size()), window_.data());
    return LzwOutcome::kNeedInput;
}

bool LzwStream::DeliverBytes(uint8_t* data, size_t length, const LzwSink& sink) {
    if (length != 0 && !satisfied_) satisfied_ = sink(std::span<uint8_t>(data, length));
    VornLzwDecodeInitOutputData(&block_, static_cast<int32_t>(window_.size()), window_.data());
    return satisfied_;
}

bool LzwStream::DeliverWindow(const LzwSink& sink) {
    return DeliverBytes(block_.outBase, static_cast<size_t>(block_.outCur - block_.outBase), sink);
}

LzwOutcome LzwStream::Feed(std::span<const uint8_t> piece, const LzwSink& sink) {
    consumed_ = 0;
    if (!started_) return LzwOutcome::kUnsupported;
    if (satisfied_) return LzwOutcome::kComplete;
    size_t offset = 0;
    while (offset < piece.size()) {
        const size_t n = std::min(kMaxInputWindow, piece.size() - offset);
        const uint8_t* window = piece.data() + offset;
        if (!haveInput_) {
            // The first window also resets the code table.
            VornLzwDecodeInitInputData(&block_, static_cast<int32_t>(n), window);
            haveInput_ = true;
        } else {
            // Later windows continue the same stream.
            block_.inBase = window;
            block_.inCur = window;
            block_.inEnd = window + n;
            block_.inAvail = static_cast<uint16_t>(n);
        }
        for (bool windowUsed = false; !windowUsed;) {
            const int32_t result = VornLzwDecode(&block_);
            consumed_ = offset + static_cast<size_t>(block_.inCur - window);
            switch (result) {
                case LZW_NEED_INPUT:
                    if (DeliverWindow(sink)) return LzwOutcome::kComplete;
                    windowUsed = true;
                    break;
                case LZW_OUTPUT_FULL: {
                    // A full window comes back rewound.  The one exception is
                    // the output in front of a bad code, which is reported
                    // this way with outCur just past it.
                    const size_t length = block_.outCur == block_.outBase
                                              ? window_.size()
                                              : static_cast<size_t>(block_.outCur - block_.outBase);
                    if (DeliverBytes(block_.outBase, length, sink)) return LzwOutcome::kComplete;
                    break;
                }
                case LZW_END:
                    return DeliverWindow(sink) ? LzwOutcome::kComplete : LzwOutcome::kEnd;
                case LZW_BAD_DATA:
                    if (DeliverWindow(sink)) return LzwOutcome::kComplete;
                    // A full table with no clear code leaves the machine
                    // between codes; a bad code ends it.
                    return block_.nextCode >= 4096 && block_.state != LZW_DEC_STATE_DONE ? LzwOutcome::kTableFull
                                                                         : LzwOutcome::kBadData;
                default:
                    return LzwOutcome::kUnsupported;
            }
        }
        offset += n;
    }
    return LzwOutcome::kNeedInput;
}

LzwOutcome LzwStream::Finish(const LzwSink& sink) {
    if (!started_) return LzwOutcome::kUnsupported;
    if (satisfied_) return LzwOutcome::kComplete;
    // In the packed GIF layouts the bit offset (samplesPerPixel) is not 0
    // while a byte is partly filled; Flush completes it with zero samples.
    const int32_t bits = block_.bitsPerSample;
    finishPadded_ = block_.mode == LZW_MODE_GIF && (bits == 1 || bits == 2 || bits == 4) &&
                    block_.samplesPerPixel != 0 && block_.state != LZW_DEC_STATE_DONE;
    for (;;) {
        const int32_t result = VornLzwDecodeFlush(&block_);
        if (result == LZW_OUTPUT_FULL) {
            if (DeliverBytes(block_.outBase, window_.size(), sink)) return LzwOutcome::kComplete;
            continue;
        }
        return DeliverWindow(sink) ? LzwOutcome::kComplete : LzwOutcome::kNeedInput;
    }
}

}  // namespace vornlzw_containers
