// consumer.cpp - a C++ program using an installed vornlzw through
// vornlzw.hpp: a one-shot round trip in each dialect and a streamed decode.
// Exit status 0 on success.
#include <algorithm>
#include <cstdio>
#include <span>
#include <vector>

#include <vornlzw.hpp>

// Round-trips the same buffer through the one-shot calls in both dialects, then decodes each
// packed stream again in pieces. The streamed loop collects output after every call and lets the
// status choose between more room, more input and stopping.
int main() {
    std::vector<std::uint8_t> data(300000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>((i / 300) * 7 + (i % 5));
    const vornlzw::Settings settings[] = {vornlzw::Settings::gif(8), vornlzw::Settings::tiff()};
    for (const vornlzw::Settings& s : settings) {
        auto packed = vornlzw::encode(s, data);
        if (!packed) return 1;
        auto back = vornlzw::decode(s, *packed);
        if (!back || *back != data) {
            std::fprintf(stderr, "consumer_cpp: round trip failed\n");
            return 1;
        }
        std::printf("consumer_cpp: dialect %d: %zu bytes -> %zu bytes -> round trip exact\n",
                    static_cast<int>(s.dialect), data.size(), packed->size());

        // The same stream decoded through a 4 KB window.
        auto decoder = vornlzw::Decoder::create(s);
        if (!decoder) return 1;
        std::vector<std::uint8_t> window(4096), out;
        decoder->set_input(std::span(*packed).first(std::min(packed->size(), vornlzw::max_window)));
        // Nothing is consumed yet, so this is the number of bytes accepted and the offset of the
        // next window.
        std::size_t next = decoder->input_left();
        decoder->set_output(window);
        for (;;) {
            const vornlzw::Status status = decoder->decode();
            // Output is collected before the status is examined, because the final call can
            // deliver bytes too; resetting the window then keeps them from being appended twice.
            out.insert(out.end(), decoder->output().begin(), decoder->output().end());
            decoder->set_output(window);
            if (status == vornlzw::Status::OutputFull) continue;
            // NeedInput with the whole stream already supplied falls through to the failure below,
            // as the end code was not reached.
            if (status == vornlzw::Status::NeedInput && next < packed->size()) {
                next += decoder->set_input(std::span(*packed).subspan(next));
                continue;
            }
            if (status != vornlzw::Status::End || out != data) {
                std::fprintf(stderr, "consumer_cpp: streamed decode failed\n");
                return 1;
            }
            break;
        }
    }
    return 0;
}
