// lzw_model.h - a plain model of what the decoder must deliver, written
// from the rules of the two formats and independent of the library's code:
// a bit reader, the textbook LZW code table with the decoder's width rule,
// the output forms (bytes, packed samples with rows, TIFF Predictor 2
// undone), and a textbook LZW encoder that gives test streams their codes.
// It favours being obviously right over being fast.
//
// What the model does at the edges of a stream, as the library documents
// it: a first code other than the clear code, or a code the table cannot
// explain, ends the stream with BAD_DATA after everything decoded before it;
// a code that finds the table full ends it with BAD_DATA after its own
// string; a stream that simply stops delivers every complete code.  Packed
// output always ends on a whole byte, completed with zero samples.  Mode 3
// with a pixel size the predictor has no case for has no decoder: Decode
// returns LZW_OK and does nothing.
#ifndef VORNLZW_FUZZ_LZW_MODEL_H
#define VORNLZW_FUZZ_LZW_MODEL_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "vornlzw.h"

namespace vornlzw_model {

// The code stream of a mode and sample size.
struct Dialect {
    bool msbFirst;     // TIFF: codes most significant bit first
    int rootBits;      // 2^rootBits roots; clear code 2^rootBits
    int widthAdjust;   // the decoder widens when entry + widthAdjust reaches 2^width

    static Dialect Of(int32_t mode, int32_t bitsPerSample) {
        if (mode == LZW_MODE_GIF) return {false, bitsPerSample == 1 ? 2 : bitsPerSample, 1};
        return {true, 8, 2};  // TIFF 6.0: 256 roots, one code early
    }
    uint32_t Clear() const { return 1u << rootBits; }
    uint32_t End() const { return Clear() + 1; }
};

// Reads codes of a given width, in either bit order.
class BitReader {
public:
    BitReader(const uint8_t* data, std::size_t size, bool msbFirst) : data_(data), size_(size), msb_(msbFirst) {}

    bool Read(int width, uint32_t& code) {
        if (pos_ + static_cast<std::size_t>(width) > size_ * 8) return false;
        uint32_t v = 0;
        for (int i = 0; i < width; ++i, ++pos_) {
            const uint32_t byte = data_[pos_ / 8];
            const uint32_t bit = msb_ ? (byte >> (7 - pos_ % 8)) & 1u : (byte >> (pos_ % 8)) & 1u;
            v = msb_ ? (v << 1) | bit : v | bit << i;
        }
        code = v;
        return true;
    }
    std::size_t BitPosition() const { return pos_; }

private:
    const uint8_t* data_;
    std::size_t size_;
    bool msb_;
    std::size_t pos_ = 0;
};

// The decoder's code table and its reading of one code after another.
class CodeTable {
public:
    enum class Phase { Start, AfterClear, Next, Stopped };
    enum class Result { Ok, End, NotClear, BadCode, TableFull };

    explicit CodeTable(Dialect d) : d_(d), prefix_(4096), suffix_(4096), first_(4096) {
        for (uint32_t r = 0; r < d_.Clear(); ++r) {
            suffix_[r] = static_cast<uint8_t>(r);
            first_[r] = static_cast<uint8_t>(r);
        }
        Reset();
    }

    int Width() const { return width_; }
    uint32_t NextCode() const { return next_; }
    Phase phase() const { return phase_; }

    // Applies one code; the symbols of its string go to `out`.
    Result Apply(uint32_t code, std::vector<uint8_t>& out) {
        switch (phase_) {
            case Phase::Start:
                if (code != d_.Clear()) return Result::NotClear;
                Reset();
                phase_ = Phase::AfterClear;
                return Result::Ok;
            case Phase::AfterClear:
                if (code == d_.Clear()) return Result::Ok;
                if (code == d_.End()) return Stop(Result::End);
                if (code >= d_.Clear()) return Stop(Result::BadCode);
                out.push_back(static_cast<uint8_t>(code));
                prev_ = code;
                phase_ = Phase::Next;
                return Result::Ok;
            case Phase::Next:
                if (code == d_.End()) return Stop(Result::End);
                if (code == d_.Clear()) {
                    Reset();
                    phase_ = Phase::AfterClear;
                    return Result::Ok;
                }
                if (code > next_) return Stop(Result::BadCode);
                if (code == next_) {  // the string of prev plus its own first symbol
                    Emit(prev_, out);
                    out.push_back(first_[prev_]);
                } else {
                    Emit(code, out);
                }
                if (next_ == 4096) return Result::TableFull;  // prev stays
                Add(prev_, first_[code == next_ ? prev_ : code]);
                prev_ = code;
                return Result::Ok;
            case Phase::Stopped:
                break;
        }
        return Result::End;
    }

private:
    Result Stop(Result r) {
        phase_ = Phase::Stopped;
        return r;
    }
    void Reset() {
        next_ = d_.Clear() + 2;
        width_ = d_.rootBits + 1;
    }
    void Emit(uint32_t code, std::vector<uint8_t>& out) const {
        const std::size_t at = out.size();
        for (uint32_t c = code;; c = prefix_[c]) {
            out.push_back(suffix_[c]);
            if (c < d_.Clear()) break;
        }
        std::reverse(out.begin() + static_cast<std::ptrdiff_t>(at), out.end());
    }
    void Add(uint32_t prefix, uint8_t symbol) {
        const uint32_t i = next_++;
        prefix_[i] = prefix;
        suffix_[i] = symbol;
        first_[i] = first_[prefix];
        const uint32_t reach = i + static_cast<uint32_t>(d_.widthAdjust);
        if (reach == (1u << width_) && reach < 4095) ++width_;
    }

    Dialect d_;
    std::vector<uint32_t> prefix_;
    std::vector<uint8_t> suffix_, first_;
    uint32_t next_ = 0, prev_ = 0;
    int width_ = 0;
    Phase phase_ = Phase::Start;
};

// ------------------------------------------------------------ output forms

// Samples of k bits packed into bytes, first sample in the high bits, each
// row of rowWidth samples (0: no rows) starting on a new byte, the last byte
// completed with zero bits.  A sample is ORed in shifted to its place, as
// the decoder does: in a 1-bit image the roots 2 and 3 also set the bit
// above their own.
inline std::vector<uint8_t> PackSamples(const std::vector<uint8_t>& samples, int k, unsigned rowWidth) {
    std::vector<uint8_t> out;
    out.reserve(samples.size() * static_cast<std::size_t>(k) / 8 + 1);
    const int perByte = 8 / k;
    unsigned cur = 0, rowPos = 0;
    int used = 0;
    for (uint8_t s : samples) {
        cur |= (static_cast<unsigned>(s) << (8 - k * (used + 1))) & 0xFFu;
        ++used;
        ++rowPos;
        const bool rowEnd = rowWidth != 0 && rowPos == rowWidth;
        if (rowEnd) rowPos = 0;
        if (rowEnd || used == perByte) {
            out.push_back(static_cast<uint8_t>(cur));
            cur = 0;
            used = 0;
        }
    }
    if (used != 0) out.push_back(static_cast<uint8_t>(cur));
    return out;
}

// TIFF Predictor 2 undone: each pixel is stored as its difference from the
// pixel to its left in the row.  8-, 24- and 32-bit pixels add byte lanes;
// 1-, 2- and 4-bit pixels add within their range (1 bit: exclusive or),
// each row on whole bytes.  Pixel size 3 passes bytes through unchanged;
// other sizes have no decoder (see PredictorHandles).  rowWidth 0: every
// byte is a row of its own.
inline std::vector<uint8_t> UndoDifferencing(const std::vector<uint8_t>& in, int pixelBits, unsigned rowWidth) {
    std::vector<uint8_t> out(in);
    switch (pixelBits) {
        case 8:
        case 24:
        case 32: {
            const std::size_t lanes = static_cast<std::size_t>(pixelBits / 8);
            const std::size_t rowBytes = rowWidth == 0 ? 1 : rowWidth * lanes;
            for (std::size_t row = 0; row < out.size(); row += rowBytes)
                for (std::size_t i = row + lanes; i < std::min(out.size(), row + rowBytes); ++i)
                    out[i] = static_cast<uint8_t>(out[i] + out[i - lanes]);
            return out;
        }
        case 1:
        case 2:
        case 4: {
            const unsigned k = static_cast<unsigned>(pixelBits), perByte = 8 / k, mask = (1u << k) - 1;
            const std::size_t rowBytes = rowWidth == 0 ? 1 : (rowWidth + perByte - 1) / perByte;
            unsigned left = 0;
            for (std::size_t i = 0; i < out.size(); ++i) {
                if (i % rowBytes == 0) left = 0;
                unsigned v = 0;
                for (unsigned p = 0; p < perByte; ++p) {
                    const unsigned shift = 8 - k * (p + 1);
                    left = (((out[i] >> shift) & mask) + left) & mask;
                    v |= left << shift;
                }
                out[i] = static_cast<uint8_t>(v);
            }
            return out;
        }
        case 3:
            return out;
        default:
            return {};
    }
}

// The pixel sizes of mode 3 that have a decoder.
inline bool PredictorHandles(int pixelBits) {
    return pixelBits == 1 || pixelBits == 2 || pixelBits == 3 || pixelBits == 4 || pixelBits == 8 || pixelBits == 24 ||
           pixelBits == 32;
}

// ------------------------------------------------------------ whole streams

struct Expected {
    std::vector<uint8_t> bytes;  // everything delivered, Flush included
    int32_t status;              // the last result of VornLzwDecode
    int32_t state;               // the block's state afterwards
};

// What decoding `stream` whole must deliver, in `mode` with the sample
// layout of the decoder block.
inline Expected DecodeModel(int32_t mode, int32_t bitsPerSample, int32_t samplesPerPixel, unsigned rowWidth,
                            const uint8_t* stream, std::size_t size) {
    if (mode == LZW_MODE_TIFF_DIFF && !PredictorHandles(bitsPerSample * samplesPerPixel))
        return {{}, LZW_OK, 1};  // no decoder: nothing happens, the block stays at its start
    const Dialect d = Dialect::Of(mode, bitsPerSample);
    CodeTable table(d);
    BitReader reader(stream, size, d.msbFirst);
    std::vector<uint8_t> symbols;
    Expected e{{}, LZW_NEED_INPUT, 0};
    for (;;) {
        uint32_t code = 0;
        if (!reader.Read(table.Width(), code)) {
            e.status = LZW_NEED_INPUT;
            e.state = table.phase() == CodeTable::Phase::Start ? 9
                      : table.phase() == CodeTable::Phase::AfterClear ? 4 : 3;
            break;
        }
        const CodeTable::Result r = table.Apply(code, symbols);
        if (r == CodeTable::Result::Ok) continue;
        e.status = r == CodeTable::Result::End ? LZW_END : LZW_BAD_DATA;
        e.state = r == CodeTable::Result::NotClear ? 1 : r == CodeTable::Result::TableFull ? 2 : 10;
        break;
    }
    if (mode == LZW_MODE_GIF && (bitsPerSample == 1 || bitsPerSample == 2 || bitsPerSample == 4))
        e.bytes = PackSamples(symbols, bitsPerSample, rowWidth);
    else if (mode == LZW_MODE_TIFF_DIFF)
        e.bytes = UndoDifferencing(symbols, bitsPerSample * samplesPerPixel, rowWidth);
    else
        e.bytes = std::move(symbols);
    return e;
}

// The codes a textbook LZW encoder writes for `symbols`: a clear code
// first, a clear code in place of the entry that would not fit any more,
// the end code last.
inline std::vector<uint32_t> EncodeModel(Dialect d, const std::vector<uint8_t>& symbols) {
    std::vector<uint32_t> codes{d.Clear()};
    std::map<std::pair<uint32_t, uint8_t>, uint32_t> table;
    uint32_t next = d.Clear() + 2;
    bool have = false;
    uint32_t cur = 0;
    for (uint8_t s : symbols) {
        if (!have) {
            cur = s;
            have = true;
            continue;
        }
        const auto it = table.find({cur, s});
        if (it != table.end()) {
            cur = it->second;
            continue;
        }
        codes.push_back(cur);
        if (next == 4096) {
            codes.push_back(d.Clear());
            table.clear();
            next = d.Clear() + 2;
        } else {
            table[{cur, s}] = next++;
        }
        cur = s;
    }
    if (have) codes.push_back(cur);
    codes.push_back(d.End());
    return codes;
}

// The width the decoder reads each code with: {code, width} pairs, ready
// for a bit packer.  Codes after the end code keep the width at the end.
inline std::vector<std::pair<uint32_t, int>> WithWidths(Dialect d, const std::vector<uint32_t>& codes) {
    std::vector<std::pair<uint32_t, int>> out;
    CodeTable table(d);
    std::vector<uint8_t> scratch;
    for (uint32_t c : codes) {
        out.emplace_back(c, table.Width());
        if (table.phase() != CodeTable::Phase::Stopped) table.Apply(c, scratch);
        scratch.clear();
    }
    return out;
}

}  // namespace vornlzw_model

#endif  // VORNLZW_FUZZ_LZW_MODEL_H
