// stream_codec.cpp - the tool's streaming loops over vornlzw::Decoder and
// vornlzw::Encoder: one input and one output window, refilled and drained
// until the stream ends, fails or the input runs out.  Each input window
// goes to Decoder::run or Encoder::run, which drives the codec over it.
#include "stream_codec.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace vornlzw_tool {

namespace {

Outcome creation_failure(vornlzw::Error error) {
    return error == vornlzw::Error::NoMemory ? Outcome::NoMemory : Outcome::Unsupported;
}

// Where the code that the decoder refused begins, and why it refused it.
void locate_bad_code(const vornlzw::DecodeReport& decoded, StreamReport& report) {
    report.bad_bit = decoded.stop_bit;
    report.bad_offset = report.bad_bit / 8;
    report.bad_kind = decoded.stop == vornlzw::Stop::NoLeadingClear ? BadDataKind::NoClearCodeFirst
                      : decoded.stop == vornlzw::Stop::TableFull    ? BadDataKind::TableFull
                                                                    : BadDataKind::InvalidCode;
}

// Hands the rows a RowPredictor gives to a consumer, joined into one run as
// long as they lie one after the other in the window; a row from the
// predictor's own buffer (completed across windows) goes on its own at once,
// since that buffer is reused before the call ends.
template <class Consume>
class RunJoiner {
public:
    RunJoiner(std::span<const std::uint8_t> window, Consume& consume) : window_(window), consume_(consume) {}
    void add(std::span<const std::uint8_t> row) {
        const auto at = reinterpret_cast<std::uintptr_t>(row.data());
        const auto begin = reinterpret_cast<std::uintptr_t>(window_.data());
        const bool in_window = at >= begin && at + row.size() <= begin + window_.size();
        if (!in_window) {
            flush();
            consume_(row);
            return;
        }
        if (length_ != 0 && start_ + length_ == row.data()) {
            length_ += row.size();
            return;
        }
        flush();
        start_ = row.data();
        length_ = row.size();
    }
    void flush() {
        if (length_ != 0) consume_(std::span<const std::uint8_t>(start_, length_));
        length_ = 0;
    }

private:
    std::span<const std::uint8_t> window_;
    Consume& consume_;
    const std::uint8_t* start_ = nullptr;
    std::size_t length_ = 0;
};

}  // namespace

StreamReport decode_stream(const vornlzw::Settings& settings, ByteSource& source, ByteSink& sink,
                           std::size_t window, const ProgressFn& progress, vornlzw::Policy policy,
                           const RowLayout* rows) {
    StreamReport report;
    auto decoder = vornlzw::Decoder::create(settings, policy);
    if (!decoder) {
        report.outcome = creation_failure(decoder.error());
        return report;
    }
    std::optional<vornlzw::RowPredictor> predictor;
    if (rows != nullptr) {
        predictor = vornlzw::RowPredictor::create(rows->layout, rows->row_width);
        if (!predictor) {
            report.outcome = Outcome::NoMemory;
            return report;
        }
    }
    std::vector<std::uint8_t> in(window), out(window);
    // Writes the decoded bytes, through the row predictor when there is one.
    bool write_failed = false;
    auto deliver = [&](std::span<std::uint8_t> produced) {
        bool ok = true;
        if (!predictor) {
            ok = sink.write(produced);
        } else {
            auto write = [&](std::span<const std::uint8_t> bytes) { ok = ok && sink.write(bytes); };
            RunJoiner<decltype(write)> run(produced, write);
            predictor->undo(produced, [&](std::span<std::uint8_t> row) { run.add(row); });
            run.flush();
        }
        write_failed = !ok;
        if (ok) report.bytes_out += produced.size();
        return ok;
    };
    vornlzw::WindowSink output(std::span<std::uint8_t>(out), deliver);
    // The stream is over: an unfinished row goes out as it came.
    auto deliver_rest = [&]() {
        if (!predictor || predictor->pending() == 0) return true;
        report.partial_row = predictor->pending();
        const bool ok = sink.write(predictor->pending_bytes());
        predictor->reset();
        return ok;
    };
    // Ends the report with what the decoder met.
    auto conclude = [&](Outcome outcome) {
        report.outcome = outcome;
        report.missing_clear = decoder->report().missing_clear;
        report.frozen_codes = decoder->report().frozen_codes;
        report.trailing = decoder->report().trailing_bytes;
        return report;
    };

    for (;;) {
        const std::size_t n = source.read(in);
        if (source.failed()) return conclude(Outcome::ReadError);
        report.bytes_in += n;
        // An empty read is the end of the input: the stream is finished.
        const vornlzw::Status s = decoder->run({in.data(), n}, output, n == 0).status;
        if (write_failed) return conclude(Outcome::WriteError);
        if (progress) progress(report.bytes_in, report.bytes_out);
        switch (s) {
            case vornlzw::Status::NeedInput:
                continue;
            case vornlzw::Status::End: {
                if (!deliver_rest()) return conclude(Outcome::WriteError);
                // The decoder counts what follows the end code.
                for (std::size_t more = n; more > 0;) {
                    more = source.read(in);
                    report.bytes_in += more;
                    decoder->run({in.data(), more}, output);
                }
                return conclude(source.failed() ? Outcome::ReadError : Outcome::Complete);
            }
            case vornlzw::Status::Truncated:
                return conclude(deliver_rest() ? Outcome::Truncated : Outcome::WriteError);
            case vornlzw::Status::BadData:
                locate_bad_code(decoder->report(), report);
                return conclude(deliver_rest() ? Outcome::BadData : Outcome::WriteError);
            default:
                return conclude(Outcome::Unsupported);
        }
    }
}

StreamReport encode_stream(const vornlzw::Settings& settings, ByteSource& source, ByteSink& sink,
                           std::size_t window, const ProgressFn& progress, const RowLayout* rows) {
    StreamReport report;
    std::optional<vornlzw::HorizontalDifferencer> differencer;
    std::optional<vornlzw::RowPredictor> predictor;
    vornlzw::Settings codec_settings = settings;
    if (rows != nullptr) {
        predictor = vornlzw::RowPredictor::create(rows->layout, rows->row_width);
        if (!predictor) {
            report.outcome = Outcome::NoMemory;
            return report;
        }
        codec_settings = vornlzw::Settings::tiff();
    } else if (settings.dialect == vornlzw::Dialect::TiffPredictor) {
        differencer.emplace(settings);
        codec_settings = vornlzw::Settings::tiff();
    }
    auto encoder = vornlzw::Encoder::create(codec_settings);
    if (!encoder) {
        report.outcome = creation_failure(encoder.error());
        return report;
    }
    std::vector<std::uint8_t> in(window), out(window);
    bool failed = false;  // the sink refused bytes
    auto deliver = [&](std::span<std::uint8_t> produced) {
        failed = !sink.write(produced);
        if (!failed) report.bytes_out += produced.size();
        return !failed;
    };
    vornlzw::WindowSink output(std::span<std::uint8_t>(out), deliver);
    // Encodes bytes that stay in place until it returns (any length),
    // without ending the stream; the Status of Encoder::run.
    auto encode_bytes = [&](std::span<const std::uint8_t> bytes) {
        return encoder->run(bytes, output, false);
    };

    for (;;) {
        const std::size_t n = source.read(in);
        if (source.failed()) {
            report.outcome = Outcome::ReadError;
            return report;
        }
        if (n == 0) break;
        report.bytes_in += n;
        const std::span<std::uint8_t> chunk{in.data(), n};
        if (predictor) {
            vornlzw::Status last = vornlzw::Status::NeedInput;
            auto consume = [&](std::span<const std::uint8_t> bytes) {
                if (last == vornlzw::Status::NeedInput) last = encode_bytes(bytes).status;
            };
            RunJoiner<decltype(consume)> run(chunk, consume);
            predictor->apply(chunk, [&](std::span<std::uint8_t> row) { run.add(row); });
            run.flush();
            if (failed) {
                report.outcome = Outcome::WriteError;
                return report;
            }
            if (last != vornlzw::Status::NeedInput) {
                report.outcome = Outcome::Unsupported;
                return report;
            }
            if (progress) progress(report.bytes_in, report.bytes_out);
            continue;
        }
        if (differencer) differencer->apply(chunk);
        const vornlzw::RunResult r = encode_bytes(chunk);
        if (failed) {
            report.outcome = Outcome::WriteError;
            return report;
        }
        const vornlzw::Status s = r.status;
        if (s == vornlzw::Status::BadData) {
            // A byte outside the sample alphabet: end the stream in front of it.
            const std::size_t at = r.input_used;
            report.outcome = Outcome::BadSample;
            report.bad_offset = report.bytes_in - n + at;
            report.bad_byte = chunk[at];
            break;
        }
        if (s != vornlzw::Status::NeedInput) {
            report.outcome = Outcome::Unsupported;
            return report;
        }
        if (progress) progress(report.bytes_in, report.bytes_out);
    }
    if (predictor && predictor->pending() != 0) {
        // The input ends inside a row: those bytes are encoded as they are,
        // as the decoder passes on such a row.
        report.partial_row = predictor->pending();
        const vornlzw::Status s = encode_bytes(predictor->pending_bytes()).status;
        if (failed) {
            report.outcome = Outcome::WriteError;
            return report;
        }
        if (s != vornlzw::Status::NeedInput) {
            report.outcome = Outcome::Unsupported;
            return report;
        }
    }
    // The end of the stream (in front of a refused byte, if one was met).
    const vornlzw::Status s = encoder->run({}, output).status;
    if (failed) {
        report.outcome = Outcome::WriteError;
        return report;
    }
    if (report.outcome != Outcome::BadSample)
        report.outcome = s == vornlzw::Status::Ok ? Outcome::Complete : Outcome::Unsupported;
    return report;
}

}  // namespace vornlzw_tool
