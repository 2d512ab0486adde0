// lzw_stream.cpp - feeds one LZW stream to vornlzw::Decoder piece by piece,
// with a fixed output window whose contents go to the sink after every call
// that filled any of it.  See lzw_stream.h.
#include "lzw_stream.h"

namespace vornlzw_containers {
namespace {

constexpr size_t kOutputWindow = 32768;

vornlzw::Settings DecoderSettings(const LzwSettings& s) {
    vornlzw::Settings d;
    d.dialect = static_cast<vornlzw::Dialect>(s.mode);
    d.bits_per_sample = s.mode == LZW_MODE_TIFF ? 8 : s.bitsPerSample;
    d.samples_per_pixel = s.mode == LZW_MODE_TIFF_DIFF ? s.samplesPerPixel : 1;
    d.row_width = s.mode == LZW_MODE_TIFF ? 0 : s.rowWidth;
    return d;
}

}  // namespace

LzwOutcome LzwStream::Start(const LzwSettings& settings) {
    decoder_.reset();
    satisfied_ = false;
    finishPadded_ = false;
    consumed_ = 0;
    auto decoder = vornlzw::Decoder::create(DecoderSettings(settings));
    if (!decoder)
        return decoder.error() == vornlzw::Error::NoMemory ? LzwOutcome::kNoMemory : LzwOutcome::kUnsupported;
    decoder_.emplace(std::move(*decoder));
    window_.assign(kOutputWindow, 0);
    decoder_->set_output(window_);
    return LzwOutcome::kNeedInput;
}

bool LzwStream::Deliver(const LzwSink& sink) {
    const std::span<uint8_t> bytes = decoder_->output();
    if (!bytes.empty() && !satisfied_) satisfied_ = sink(bytes);
    decoder_->set_output(window_);
    return satisfied_;
}

LzwOutcome LzwStream::Feed(std::span<const uint8_t> piece, const LzwSink& sink) {
    consumed_ = 0;
    if (!decoder_) return LzwOutcome::kUnsupported;
    if (satisfied_) return LzwOutcome::kComplete;
    const uint64_t usedBefore = decoder_->input_used();
    size_t offset = 0;
    while (offset < piece.size()) {
        // Windows of at most the library's 65535 bytes; the first of the
        // stream also resets the code table, later ones continue it.
        const size_t n = decoder_->set_input(piece.subspan(offset));
        for (bool windowUsed = false; !windowUsed;) {
            const vornlzw::Status status = decoder_->decode();
            consumed_ = static_cast<size_t>(decoder_->input_used() - usedBefore);
            switch (status) {
                case vornlzw::Status::NeedInput:
                    if (Deliver(sink)) return LzwOutcome::kComplete;
                    windowUsed = true;
                    break;
                case vornlzw::Status::OutputFull:
                    if (Deliver(sink)) return LzwOutcome::kComplete;
                    break;
                case vornlzw::Status::End:
                    return Deliver(sink) ? LzwOutcome::kComplete : LzwOutcome::kEnd;
                case vornlzw::Status::BadData:
                    if (Deliver(sink)) return LzwOutcome::kComplete;
                    // A full table with no clear code is refused without
                    // ending the stream; a bad code ends it.
                    return decoder_->report().bad_data ? LzwOutcome::kBadData : LzwOutcome::kTableFull;
                default:
                    return LzwOutcome::kUnsupported;
            }
        }
        offset += n;
    }
    return LzwOutcome::kNeedInput;
}

LzwOutcome LzwStream::Finish(const LzwSink& sink) {
    if (!decoder_) return LzwOutcome::kUnsupported;
    if (satisfied_) return LzwOutcome::kComplete;
    // In the packed GIF layouts the bit offset (samplesPerPixel) is not 0
    // while a byte is partly filled; Flush completes it with zero samples.
    const VornLzwBlock& b = *decoder_->block();
    const int32_t bits = b.bitsPerSample;
    finishPadded_ = b.mode == LZW_MODE_GIF && (bits == 1 || bits == 2 || bits == 4) && b.samplesPerPixel != 0 &&
                    b.state != LZW_DEC_STATE_DONE;
    while (decoder_->flush() == vornlzw::Status::OutputFull)
        if (Deliver(sink)) return LzwOutcome::kComplete;
    return Deliver(sink) ? LzwOutcome::kComplete : LzwOutcome::kNeedInput;
}

}  // namespace vornlzw_containers
