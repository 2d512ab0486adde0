// tolerant_streams.h - test-only builder of hand-made LZW code streams that
// real encoders write but a strict decoder refuses: codes after a full table
// without a clear code, no clear code first, no end code, bytes after the
// end code.  The builder follows the decoder's side of the format on its own
// (code widths, table entries, strings) and so gives the exact bytes a
// decoder must produce, independently of the library.  Shared by
// cpp_tolerant_test.cpp and tolerant_peers_test.cpp.
#ifndef VORNLZW_TESTS_TOLERANT_STREAMS_H
#define VORNLZW_TESTS_TOLERANT_STREAMS_H

#include <cstdint>
#include <random>
#include <vector>

namespace vornlzw_tolerant {

enum class Order { LsbFirst, MsbFirst };

// The stream layout of one dialect: GIF with `root_bits` (2 for 1-bit
// samples, as GIF's minimum code size), or TIFF (8, MSB first, early change).
struct Dialect {
    Order order;
    int root_bits;
    int width_adjust;  // 1 for GIF, 2 for TIFF (the width grows one code early)
    int sample_bits;   // output: bits per sample, packed MSB first when < 8

    static constexpr Dialect gif(int bits) { return {Order::LsbFirst, bits == 1 ? 2 : bits, 1, bits}; }
    static constexpr Dialect tiff() { return {Order::MsbFirst, 8, 2, 8}; }
    int clear() const { return 1 << root_bits; }
    int end() const { return clear() + 1; }
};

class StreamBuilder {
public:
    // begin_with_clear false: the stream starts as if a clear code had just
    // been read, without writing one.
    explicit StreamBuilder(Dialect d, bool begin_with_clear = true) : d_(d) {
        reset_table();
        if (begin_with_clear) clear();
    }

    void clear() {
        put(static_cast<std::uint32_t>(d_.clear()));
        reset_table();
    }
    void end() { put(static_cast<std::uint32_t>(d_.end())); }
    // Any value at the current width, valid or not; the table is left alone.
    void raw(std::uint32_t value) { put(value); }

    // An ordinary code: a root, a defined entry, or the entry this code
    // defines (prev string + its first symbol).
    void code(int c) {
        std::vector<std::uint8_t> s;
        if (c < d_.clear()) {
            s = {static_cast<std::uint8_t>(c)};
        } else if (c < next_) {
            s = table_[static_cast<std::size_t>(c)];
        } else {  // c == next_
            s = prev_;
            s.push_back(prev_.front());
        }
        put(static_cast<std::uint32_t>(c));
        if (!prev_.empty() && next_ < 4096) {
            std::vector<std::uint8_t> entry = prev_;
            entry.push_back(s.front());
            table_[static_cast<std::size_t>(next_)] = entry;
            const int i = next_++;
            if (i + d_.width_adjust == (1 << width_) && i + d_.width_adjust < 4095) ++width_;
        }
        prev_ = s;
        samples_.insert(samples_.end(), s.begin(), s.end());
    }

    // Roots until the table is full (next free entry 4096), with a run of
    // codes that each define the entry they use, so that some strings are
    // long (1 to `chain` symbols of root 1).
    void fill_table(int chain = 80) {
        code(1);
        chain_first_ = next_;
        for (int i = 0; i < chain && next_ < 4096; ++i) code(next_);
        chain_end_ = next_;
        int r = 0;
        while (next_ < 4096) {
            code(r);
            r = (r + 7) % sample_values();
        }
    }
    // n codes chosen at random from the full table (not the control codes,
    // nor roots that are no sample), every other one a long string.
    // Codes from max_code up are left out.
    void frozen_codes(int n, std::uint32_t seed, int max_code = 4096) {
        std::mt19937 rng(seed);
        for (int i = 0; i < n; ++i) {
            int c;
            if (i % 2 == 1 && chain_end_ > chain_first_) {
                code(chain_first_ + static_cast<int>(rng() % static_cast<std::uint32_t>(chain_end_ - chain_first_)));
                continue;
            }
            do c = static_cast<int>(rng() % static_cast<std::uint32_t>(max_code));
            while ((c >= sample_values() && c < d_.clear()) || c == d_.clear() || c == d_.end());
            code(c);
        }
    }

    bool table_full() const { return next_ == 4096; }
    // Roots that are samples of the output (1-bit GIF has 4 roots, 2 samples).
    int sample_values() const { return 1 << d_.sample_bits; }
    int width() const { return width_; }

    // The code stream: the codes packed at their widths, the last byte
    // padded with zero bits.
    std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> out;
        std::uint64_t acc = 0;
        int bits = 0;
        for (const auto& [value, w] : codes_) {
            if (d_.order == Order::LsbFirst) {
                acc |= static_cast<std::uint64_t>(value) << bits;
                bits += w;
                for (; bits >= 8; bits -= 8, acc >>= 8) out.push_back(static_cast<std::uint8_t>(acc));
            } else {
                acc = (acc << w) | value;
                bits += w;
                for (; bits >= 8; bits -= 8) out.push_back(static_cast<std::uint8_t>(acc >> (bits - 8)));
            }
        }
        if (bits > 0)
            out.push_back(static_cast<std::uint8_t>(d_.order == Order::LsbFirst ? acc : acc << (8 - bits)));
        return out;
    }

    // The samples the codes stand for, one per byte.
    const std::vector<std::uint8_t>& samples() const { return samples_; }

    // The decoder's output: the samples, packed MSB first when they are
    // narrower than a byte (the last byte completed with zero samples).
    std::vector<std::uint8_t> output() const {
        if (d_.sample_bits == 8) return samples_;
        std::vector<std::uint8_t> out;
        const int k = d_.sample_bits;
        const unsigned mask = (1u << k) - 1u;
        unsigned byte = 0;
        int filled = 0;
        for (const std::uint8_t s : samples_) {
            byte |= (s & mask) << (8 - k - filled);
            filled += k;
            if (filled == 8) {
                out.push_back(static_cast<std::uint8_t>(byte));
                byte = 0;
                filled = 0;
            }
        }
        if (filled > 0) out.push_back(static_cast<std::uint8_t>(byte));
        return out;
    }

private:
    void reset_table() {
        width_ = d_.root_bits + 1;
        next_ = d_.clear() + 2;
        prev_.clear();
        table_.assign(4096, {});
    }
    void put(std::uint32_t value) { codes_.push_back({value, width_}); }

    struct Code {
        std::uint32_t value;
        int width;
    };
    Dialect d_;
    int width_ = 0;
    int next_ = 0;
    int chain_first_ = 0, chain_end_ = 0;  // entries of fill_table's long strings
    std::vector<std::uint8_t> prev_;  // string of the previous code; empty right after a clear
    std::vector<std::vector<std::uint8_t>> table_;
    std::vector<Code> codes_;
    std::vector<std::uint8_t> samples_;
};

}  // namespace vornlzw_tolerant

#endif  // VORNLZW_TESTS_TOLERANT_STREAMS_H
