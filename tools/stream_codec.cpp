// stream_codec.cpp - the tool's streaming loops over vornlzw::Decoder and
// vornlzw::Encoder: one input and one output window, refilled and drained
// until the stream ends, fails or the input runs out.
#include "stream_codec.h"

#include <optional>
#include <vector>

namespace vornlzw_tool {

namespace {

Outcome creation_failure(vornlzw::Error error) {
    return error == vornlzw::Error::NoMemory ? Outcome::NoMemory : Outcome::Unsupported;
}

// Where the code that the decoder refused begins, and why it refused it.
void locate_bad_code(const vornlzw::Decoder& decoder, StreamReport& report) {
    const VornLzwBlock& block = *decoder.block();
    const std::uint64_t end_bit = decoder.bits_read();
    const auto width = static_cast<std::uint64_t>(block.codeWidth > 0 ? block.codeWidth : 0);
    report.bad_bit = end_bit >= width ? end_bit - width : 0;
    report.bad_offset = report.bad_bit / 8;
    if (block.state == 1)  // still waiting for the first clear code
        report.bad_kind = BadDataKind::NoClearCodeFirst;
    else if (block.nextCode >= 4096)  // no code can lie above a full table
        report.bad_kind = BadDataKind::TableFull;
    else
        report.bad_kind = BadDataKind::InvalidCode;
}

}  // namespace

StreamReport decode_stream(const vornlzw::Settings& settings, ByteSource& source, ByteSink& sink,
                           std::size_t window, const ProgressFn& progress, vornlzw::Policy policy) {
    StreamReport report;
    auto decoder = vornlzw::Decoder::create(settings, policy);
    if (!decoder) {
        report.outcome = creation_failure(decoder.error());
        return report;
    }
    std::vector<std::uint8_t> in(window), out(window);
    decoder->set_output(out);

    auto pull = [&]() {
        const std::size_t n = source.read(in);
        report.bytes_in += n;
        if (n > 0) decoder->set_input({in.data(), n});
        return n > 0;
    };
    auto push = [&]() {
        const std::span<const std::uint8_t> produced = decoder->output();
        if (!produced.empty() && !sink.write(produced)) return false;
        report.bytes_out += produced.size();
        decoder->set_output(out);
        return true;
    };
    // Delivers what the decoder still holds once the input is over or the
    // stream was refused.
    auto finish_all = [&]() {
        vornlzw::Status s;
        do {
            s = decoder->finish();
            if (!push()) return false;
        } while (s == vornlzw::Status::OutputFull);
        return true;
    };
    auto note_tolerated = [&]() {
        report.missing_clear = decoder->report().missing_clear;
        report.frozen_codes = decoder->report().frozen_codes;
    };

    bool have_input = pull();
    for (;;) {
        if (source.failed()) {
            report.outcome = Outcome::ReadError;
            return report;
        }
        if (!have_input) {  // the input is over and no end code came
            report.outcome = finish_all() ? Outcome::Truncated : Outcome::WriteError;
            note_tolerated();
            return report;
        }
        const vornlzw::Status s = decoder->decode();
        if (s == vornlzw::Status::BadData) locate_bad_code(*decoder, report);
        if (!push()) {
            report.outcome = Outcome::WriteError;
            return report;
        }
        if (progress) progress(report.bytes_in, report.bytes_out);
        switch (s) {
            case vornlzw::Status::OutputFull:
                continue;
            case vornlzw::Status::NeedInput:
                have_input = pull();
                continue;
            case vornlzw::Status::End: {
                while (pull()) {
                }  // the decoder counts what follows the end code
                report.trailing = decoder->report().trailing_bytes;
                report.outcome = source.failed() ? Outcome::ReadError : Outcome::Complete;
                note_tolerated();
                return report;
            }
            case vornlzw::Status::BadData:
                // Whatever the decoder still holds was decoded before the bad code.
                report.outcome = finish_all() ? Outcome::BadData : Outcome::WriteError;
                note_tolerated();
                return report;
            default:
                report.outcome = Outcome::Unsupported;
                return report;
        }
    }
}

StreamReport encode_stream(const vornlzw::Settings& settings, ByteSource& source, ByteSink& sink,
                           std::size_t window, const ProgressFn& progress) {
    StreamReport report;
    std::optional<vornlzw::HorizontalDifferencer> differencer;
    vornlzw::Settings codec_settings = settings;
    if (settings.dialect == vornlzw::Dialect::TiffPredictor) {
        differencer.emplace(settings);
        codec_settings = vornlzw::Settings::tiff();
    }
    auto encoder = vornlzw::Encoder::create(codec_settings);
    if (!encoder) {
        report.outcome = creation_failure(encoder.error());
        return report;
    }
    std::vector<std::uint8_t> in(window), out(window);
    encoder->set_output(out);

    auto push = [&]() {
        const std::span<const std::uint8_t> produced = encoder->output();
        if (!produced.empty() && !sink.write(produced)) return false;
        report.bytes_out += produced.size();
        encoder->set_output(out);
        return true;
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
        if (differencer) differencer->apply(chunk);
        encoder->set_input(chunk);
        vornlzw::Status s;
        do {
            s = encoder->encode();
            if (!push()) {
                report.outcome = Outcome::WriteError;
                return report;
            }
        } while (s == vornlzw::Status::OutputFull);
        if (s == vornlzw::Status::BadData) {
            // A byte outside the sample alphabet: end the stream in front of it.
            const std::size_t at = n - encoder->input_left();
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
    vornlzw::Status s;
    do {
        s = encoder->finish();
        if (!push()) {
            report.outcome = Outcome::WriteError;
            return report;
        }
    } while (s == vornlzw::Status::OutputFull);
    if (report.outcome != Outcome::BadSample)
        report.outcome = s == vornlzw::Status::Ok ? Outcome::Complete : Outcome::Unsupported;
    return report;
}

}  // namespace vornlzw_tool
