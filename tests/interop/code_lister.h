// code_lister.h - a test-side reader of LZW code streams that lists the
// codes of a stream and what happens at the table's edge, independently of
// the library.  It follows the width rules of both dialects as a decoder
// sees them: 2^n roots, clear code 2^n, end code 2^n + 1, first width n + 1;
// the first code after a clear code defines no entry, every later code
// defines the next one; the width grows when the next free entry reaches
// 2^width (GIF) or 2^width - 1 (TIFF, "early change"), and stops at 12.
#ifndef VORNLZW_INTEROP_CODE_LISTER_H
#define VORNLZW_INTEROP_CODE_LISTER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vornlzw_interop {

enum class BitOrder { LsbFirst, MsbFirst };

struct StreamRules {
    int rootBits;     // n: 2..8
    BitOrder order;
    bool earlyChange;  // TIFF: the width grows one code early

    static StreamRules Gif(int minCodeSize) { return {minCodeSize, BitOrder::LsbFirst, false}; }
    static StreamRules Tiff() { return {8, BitOrder::MsbFirst, true}; }
    uint32_t Clear() const { return 1u << rootBits; }
    uint32_t End() const { return Clear() + 1; }
};

struct ListedCode {
    uint32_t value;
    int width;          // the width it was read with
    uint32_t nextFree;  // the next free table entry when it was read
    size_t bit;         // where it starts in the stream
    size_t symbolsBefore;  // symbols that the codes before it decode to
};

// A clear code after the stream's first one.
struct ClearPoint {
    uint32_t nextFree;  // table entries in use when it came (4096: full)
    int width;
    size_t codeIndex;
};

struct StreamListing {
    std::vector<ListedCode> codes;
    std::vector<ClearPoint> clears;   // every clear code but a leading one
    bool startsWithClear = false;
    bool endCodeSeen = false;
    int endCodeWidth = 0;             // the width the end code was read with
    uint32_t endCodeNextFree = 0;     // the next free entry when it came
    size_t bitsAfterEnd = 0;          // padding bits after the end code
    bool paddingIsZero = true;
    size_t bitsLeftOver = 0;          // no end code: bits too few for one more code
    uint32_t codesWithFullTable = 0;  // codes other than clear/end read with all 4096 entries in use
    bool badCode = false;             // a code no decoder could explain
    size_t badCodeIndex = 0;
    // The end code, read at the expected width, was not there, but one bit
    // wider it is, and nothing but padding follows it.
    bool endCodeOneBitWider = false;
    uint32_t dataCodes = 0;           // codes other than clear and end
    size_t symbols = 0;               // symbols the whole stream decodes to (up to a bad code)
};

class BitReader {
public:
    BitReader(const std::vector<uint8_t>& bytes, BitOrder order) : bytes_(bytes), order_(order) {}
    size_t Left(size_t at) const { return bytes_.size() * 8 - at; }
    uint32_t Read(size_t at, int width) const {
        uint32_t v = 0;
        for (int i = 0; i < width; ++i) {
            const size_t bit = at + static_cast<size_t>(i);
            const uint8_t byte = bytes_[bit / 8];
            if (order_ == BitOrder::LsbFirst) {
                v |= static_cast<uint32_t>((byte >> (bit % 8)) & 1u) << i;
            } else {
                v = (v << 1) | ((byte >> (7 - bit % 8)) & 1u);
            }
        }
        return v;
    }

private:
    const std::vector<uint8_t>& bytes_;
    BitOrder order_;
};

inline int WidthFor(const StreamRules& r, uint32_t nextFree) {
    int w = r.rootBits + 1;
    const uint32_t early = r.earlyChange ? 1u : 0u;
    while (w < 12 && nextFree + early >= (1u << w)) ++w;
    return w;
}

inline StreamListing ListCodes(const std::vector<uint8_t>& stream, const StreamRules& rules) {
    StreamListing l;
    BitReader in(stream, rules.order);
    const uint32_t clear = rules.Clear(), end = rules.End();
    uint32_t nextFree = clear + 2;
    bool afterClear = true;  // the next code defines no entry
    size_t at = 0;
    std::vector<size_t> length(4096, 1);  // string length of every entry
    uint32_t previous = 0;
    for (;;) {
        const int width = WidthFor(rules, nextFree);
        if (in.Left(at) < static_cast<size_t>(width)) {
            l.bitsLeftOver = in.Left(at);
            break;
        }
        const uint32_t code = in.Read(at, width);
        // A wider end code at the very tail of the stream.
        if (code != end && in.Left(at) >= static_cast<size_t>(width + 1) &&
            in.Left(at) < static_cast<size_t>(width + 1 + 8) && in.Read(at, width + 1) == end) {
            const size_t tail = in.Left(at) - static_cast<size_t>(width + 1);
            if (tail == 0 || in.Read(at + static_cast<size_t>(width + 1), static_cast<int>(tail)) == 0) {
                l.endCodeOneBitWider = true;
            }
        }
        l.codes.push_back({code, width, nextFree, at, l.symbols});
        at += static_cast<size_t>(width);
        if (code == clear) {
            if (l.codes.size() == 1) l.startsWithClear = true;
            else l.clears.push_back({nextFree, width, l.codes.size() - 1});
            nextFree = clear + 2;
            afterClear = true;
            continue;
        }
        if (code == end) {
            l.endCodeSeen = true;
            l.endCodeWidth = width;
            l.endCodeNextFree = nextFree;
            l.bitsAfterEnd = in.Left(at);
            if (l.bitsAfterEnd > 0 && l.bitsAfterEnd <= 32)
                l.paddingIsZero = in.Read(at, static_cast<int>(l.bitsAfterEnd)) == 0;
            else if (l.bitsAfterEnd > 32)
                l.paddingIsZero = false;
            break;
        }
        ++l.dataCodes;
        const bool explained = afterClear ? code < clear : (code <= nextFree && code != clear + 1);
        if (!explained && !l.badCode) {
            l.badCode = true;
            l.badCodeIndex = l.codes.size() - 1;
        }
        if (!l.startsWithClear && l.codes.size() == 1 && !l.badCode) {
            l.badCode = true;  // a decoder needs the clear code first
            l.badCodeIndex = 0;
        }
        if (l.badCode) break;
        if (afterClear) {
            l.symbols += 1;
        } else {
            l.symbols += code < nextFree ? length[code] : length[previous] + 1;
            if (nextFree < 4096) length[nextFree++] = length[previous] + 1;
            else ++l.codesWithFullTable;
        }
        previous = code;
        afterClear = false;
    }
    if (l.endCodeOneBitWider && l.endCodeSeen) l.endCodeOneBitWider = false;
    return l;
}

// A one-line summary for test messages and the investigation's report.
inline std::string Summarise(const StreamListing& l) {
    std::string s = std::to_string(l.codes.size()) + " codes, " + std::to_string(l.dataCodes) +
                    " data codes, clears at nextFree [";
    for (size_t i = 0; i < l.clears.size() && i < 12; ++i)
        s += (i ? " " : "") + std::to_string(l.clears[i].nextFree);
    if (l.clears.size() > 12) s += " ... (" + std::to_string(l.clears.size()) + ")";
    s += "]";
    if (l.endCodeSeen)
        s += ", end code at width " + std::to_string(l.endCodeWidth) + " (nextFree " +
             std::to_string(l.endCodeNextFree) + "), " + std::to_string(l.bitsAfterEnd) +
             " padding bits" + (l.paddingIsZero ? "" : " (not zero)");
    else
        s += ", no end code (" + std::to_string(l.bitsLeftOver) + " bits left over)";
    if (l.endCodeOneBitWider) s += ", end code one bit wider than expected";
    if (l.codesWithFullTable) s += ", " + std::to_string(l.codesWithFullTable) + " codes into a full table";
    if (l.badCode) s += ", bad code at #" + std::to_string(l.badCodeIndex);
    return s;
}

// Why a stream is not one that every decoder reads alike; empty when it
// starts with a clear code, every code is explained by the table, no code
// comes while the table is full, and it ends with the end code followed by
// fewer than 8 bits, all zero.
inline std::string StreamProblems(const StreamListing& l) {
    std::string p;
    auto add = [&](const std::string& why) { p += (p.empty() ? "" : "; ") + why; };
    if (!l.startsWithClear) add("does not start with a clear code");
    if (l.badCode) add("bad code at #" + std::to_string(l.badCodeIndex));
    if (l.codesWithFullTable) add(std::to_string(l.codesWithFullTable) + " codes into a full table");
    if (!l.endCodeSeen) {
        add("no end code (" + std::to_string(l.bitsLeftOver) + " bits left over)");
    } else {
        if (l.bitsAfterEnd >= 8) add(std::to_string(l.bitsAfterEnd) + " bits after the end code");
        else if (!l.paddingIsZero) add("padding after the end code is not zero");
    }
    return p;
}

}  // namespace vornlzw_interop

#endif  // VORNLZW_INTEROP_CODE_LISTER_H
