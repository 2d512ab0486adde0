// code_reader.h - the decoder's code readers, over a bit order: ReadLsbFirst
// takes codes packed least significant bit first (GIF), ReadMsbFirst most
// significant bit first (TIFF).  They are the only code in the decoder that
// turns input bytes into codes.
//
// Both read a code of the block's codeWidth from the input window and can
// stop inside a code when the window runs dry; the next call with
// fresh == false finishes that code, however often the input was cut.
//
// Fields, as a reader leaves them:
//   curByte      the last byte taken out of the window (unchanged when the
//                code lay wholly in the byte already in hand).
//   bitCount     bits of curByte used, 1..8; 8 when it is used up.  After a
//                cut inside a code it is 0 (every bit of curByte is then in
//                partialCode), or 8 when the cut came before any byte.
//   partialCode  after a cut: the bits gathered so far, as a number.
//   pendingBits  after a cut: how many bits partialCode holds; after a code
//                finished by a resumed read: the code width.
//   state        set to LZW_DEC_READ by every resumed read.
//
// Two implementations with the same results: the block routines below,
// which work on the block's fields directly, and CodeReader, which the
// decoding loops keep in locals (a 64-bit bit buffer and a pointer) for a
// whole call and store back once.  CodeReader handles every code for which
// the window holds enough bytes; only when it does not does it store itself
// and hand the code to the block routine, which gathers byte by byte.
#ifndef VORNLZW_CODEC_CODE_READER_H
#define VORNLZW_CODEC_CODE_READER_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "block.h"
#include "compiler.h"


namespace vornlzw {

// Least significant bit first: the low bits of a byte are used first and the
// bits of a later byte go above those gathered.
struct ReadLsbFirst {
    // Joins the `have` unused bits of the byte in hand (used from bit
    // `used` upwards) with `more` further bytes and takes the first w bits.
    static uint32_t Join(uint32_t curByte, int32_t used, const uint8_t* more, int32_t m, int32_t w) {
        uint32_t acc = curByte >> used;
        int32_t pos = 8 - used;
        for (int32_t i = 0; i < m; ++i, pos += 8) acc |= uint32_t{more[i]} << pos;
        return acc & ((uint32_t{1} << w) - 1);
    }
    // The next `k` unused bits of the byte, used so far up to `used`.
    static uint32_t Take(uint32_t byte, int32_t used, int32_t k) {
        return (byte >> used) & ((uint32_t{1} << k) - 1);
    }
    // Puts `k` new bits above the `pending` bits gathered.
    static uint32_t Add(uint32_t gathered, int32_t pending, uint32_t bits, int32_t /*k*/) {
        return gathered | (bits << pending);
    }
    // The first w of `pending` gathered bits.
    static uint32_t First(uint32_t gathered, int32_t /*pending*/, int32_t w) {
        return gathered & ((uint32_t{1} << w) - 1);
    }

    // The 64-bit bit buffer of CodeReader: the next bit of the stream is
    // bit 0, later bits above it.
    static uint64_t Prime(uint32_t curByte, int32_t used) { return curByte >> used; }
    static void Merge8(uint64_t& buf, const uint8_t* p, int32_t nbits) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
        buf |= v << nbits;
    }
    static void Merge1(uint64_t& buf, uint8_t byte, int32_t nbits) { buf |= uint64_t{byte} << nbits; }
    static uint32_t Extract(uint64_t& buf, int32_t w) {
        const auto code = static_cast<uint32_t>(buf & ((uint64_t{1} << w) - 1));
        buf >>= w;
        return code;
    }
};

// Most significant bit first: the high bits of a byte are used first and the
// bits of a later byte go below those gathered.
struct ReadMsbFirst {
    static uint32_t Join(uint32_t curByte, int32_t used, const uint8_t* more, int32_t m, int32_t w) {
        const int32_t have = 8 - used;
        uint32_t acc = curByte & ((uint32_t{1} << have) - 1);
        for (int32_t i = 0; i < m; ++i) acc = (acc << 8) | more[i];
        const int32_t spare = have + 8 * m - w;  // bits left over after the code
        return (acc >> spare) & ((uint32_t{1} << w) - 1);
    }
    static uint32_t Take(uint32_t byte, int32_t used, int32_t k) {
        return (byte >> (8 - used - k)) & ((uint32_t{1} << k) - 1);
    }
    // Puts `k` new bits below the bits gathered.
    static uint32_t Add(uint32_t gathered, int32_t /*pending*/, uint32_t bits, int32_t k) {
        return (gathered << k) | bits;
    }
    static uint32_t First(uint32_t gathered, int32_t pending, int32_t w) {
        return (gathered >> (pending - w)) & ((uint32_t{1} << w) - 1);
    }

    // The 64-bit bit buffer of CodeReader: the next bit of the stream is
    // bit 63, later bits below it.
    static uint64_t Prime(uint32_t curByte, int32_t used) {
        return used >= 8 ? 0 : uint64_t{curByte & ((1u << (8 - used)) - 1)} << (56 + used);
    }
    static void Merge8(uint64_t& buf, const uint8_t* p, int32_t nbits) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
        buf |= v >> nbits;
    }
    static void Merge1(uint64_t& buf, uint8_t byte, int32_t nbits) { buf |= uint64_t{byte} << (56 - nbits); }
    static uint32_t Extract(uint64_t& buf, int32_t w) {
        const auto code = static_cast<uint32_t>(buf >> (64 - w));
        buf <<= w;
        return code;
    }
};

// The reader on the block's own fields.  0 with the code stored, or 1 when
// the window ran dry inside the code (the place for the code untouched).
template <class Order>
inline int32_t LzwGetCode(VornLzwBlock& b, int32_t& code, bool fresh) {
    const int32_t w = b.codeWidth;
    uint32_t gathered;
    if (fresh) {
        const int32_t used = b.bitCount;
        const int32_t have = 8 - used;
        const int32_t m = have >= w ? 0 : (w - have + 7) / 8;
        if (b.inAvail >= m) {
            code = static_cast<int32_t>(Order::Join(b.curByte, used, b.inCur, m, w));
            if (m > 0) {
                b.curByte = b.inCur[m - 1];
                b.inCur += m;
                b.inAvail = static_cast<uint16_t>(b.inAvail - m);
            }
            const int32_t pos = (used + w) % 8;
            b.bitCount = pos == 0 ? 8 : pos;
            return 0;
        }
        gathered = 0;
        b.pendingBits = 0;
    } else {
        b.state = LZW_DEC_READ;
        gathered = static_cast<uint32_t>(b.partialCode);
        b.bitCount = 8;
    }
    // Gathering, one byte of the window at a time.
    if (b.bitCount == 8) {
        if (b.inAvail == 0) {
            b.partialCode = static_cast<int32_t>(gathered);
            return 1;
        }
        b.curByte = *b.inCur++;
        --b.inAvail;
        b.bitCount = 0;
    }
    for (;;) {
        const int32_t need = w - b.pendingBits;
        const int32_t have = 8 - b.bitCount;
        if (need < 0) [[unlikely]] {
            // More bits gathered than the code now has: the width was
            // narrowed under a cut code (a table reset by a new input
            // window).  The code is its first w bits; no bit of the byte in
            // hand is used.
            code = static_cast<int32_t>(Order::First(gathered, b.pendingBits, w));
            b.pendingBits = w;
            return 0;
        }
        if (need <= have) {
            gathered = Order::Add(gathered, b.pendingBits, Order::Take(b.curByte, b.bitCount, need), need);
            b.bitCount += need;
            b.pendingBits = w;
            code = static_cast<int32_t>(gathered);
            return 0;
        }
        gathered = Order::Add(gathered, b.pendingBits, Order::Take(b.curByte, b.bitCount, have), have);
        b.pendingBits += have;
        b.bitCount = 0;
        if (b.inAvail == 0) {
            b.partialCode = static_cast<int32_t>(gathered);
            return 1;
        }
        b.curByte = *b.inCur++;
        --b.inAvail;
    }
}

// The reader of the decoding loops, held in locals for a whole call.  The
// bit buffer holds the unused bits of the byte in hand and of the bytes
// taken from the window after it, `nbits` of them; it is filled 8 bytes at a
// time while the window has 8 more (the bits beyond `nbits` that such a load
// brings are the stream's own, so a later load ORs the same bits in again).
// Store derives the block's fields (inCur, inAvail, curByte, bitCount) from
// how many bits have been used, exactly as the block routine leaves them.
template <class Order>
class CodeReader {
public:
    void Load(const VornLzwBlock& b) {
        in0_ = b.inCur;
        in_ = b.inCur;
        end_ = b.inCur + b.inAvail;
        curByte0_ = b.curByte;
        const int32_t used = b.bitCount < 0 ? 0 : (b.bitCount > 8 ? 8 : b.bitCount);
        buf_ = Order::Prime(b.curByte, used);
        nbits_ = 8 - used;
    }

    void Store(VornLzwBlock& b) const {
        // Bits used, counted from the first bit of the byte in hand at Load.
        const int64_t pos = 8 + 8 * (in_ - in0_) - nbits_;
        if (pos <= 8) {
            b.inCur = in0_;
            b.curByte = curByte0_;
            b.bitCount = static_cast<int32_t>(pos);
        } else {
            const int64_t taken = (pos + 7) / 8 - 1;  // window bytes touched
            b.inCur = in0_ + taken;
            b.curByte = in0_[taken - 1];
            b.bitCount = static_cast<int32_t>(pos - 8 * taken);
        }
        b.inAvail = static_cast<uint16_t>(end_ - b.inCur);
    }

    // A fresh code of w bits, when the window holds enough of it.
    VORNLZW_ALWAYS_INLINE bool Get(int32_t w, int32_t& code) {
        if (nbits_ < w) {
            Refill();
            if (nbits_ < w) return false;
        }
        code = static_cast<int32_t>(Order::Extract(buf_, w));
        nbits_ -= w;
        return true;
    }

    VORNLZW_ALWAYS_INLINE void Refill() {
        if (end_ - in_ >= 8) {
            Order::Merge8(buf_, in_, nbits_);
            in_ += (63 - nbits_) >> 3;
            nbits_ |= 56;
        } else {
            while (nbits_ <= 56 && in_ < end_) {
                Order::Merge1(buf_, *in_++, nbits_);
                nbits_ += 8;
            }
        }
    }

    // The buffer's registers, for the fast loop (decode_fast.h), which keeps
    // them in locals of its own and puts them back when it stops.
    struct Regs {
        const uint8_t* in;
        const uint8_t* end;
        uint64_t buf;
        int32_t nbits;
    };
    Regs Take() const { return Regs{in_, end_, buf_, nbits_}; }
    void Put(const Regs& r) {
        in_ = r.in;
        buf_ = r.buf;
        nbits_ = r.nbits;
    }

    // The window's last bytes, which 8-byte loads cannot reach in place,
    // copied into a zero-padded buffer for the fast loop: EnterTail points
    // the reader at the copy (with an end 16 bytes past its last byte, the
    // spare the fast loop keeps), LeaveTail back at the window, with the
    // buffer's bits from the padding dropped.  Only while the window has at
    // most kTailBytes left.
    static constexpr std::ptrdiff_t kTailBytes = 48;
    using TailCopy = uint8_t[kTailBytes + 24];
    bool TailFits() const { return end_ - in_ <= kTailBytes; }
    void EnterTail(TailCopy& copy) {
        const std::ptrdiff_t n = end_ - in_;
        std::memcpy(copy, in_, static_cast<std::size_t>(n));
        std::memset(copy + n, 0, sizeof copy - static_cast<std::size_t>(n));
        tailFrom_ = in_;
        in_ = copy;
        end_ = copy + n + 16;
    }
    void LeaveTail(const TailCopy& copy) {
        const uint8_t* const windowEnd = tailFrom_ + (end_ - 16 - copy);
        in_ = tailFrom_ + (in_ - copy);
        if (in_ > windowEnd) {
            nbits_ -= static_cast<int32_t>(8 * (in_ - windowEnd));
            in_ = windowEnd;
        }
        end_ = windowEnd;
    }

private:
    const uint8_t* tailFrom_ = nullptr;  // where the tail copy's bytes lie in the window
    const uint8_t* in0_ = nullptr;  // inCur at Load
    const uint8_t* in_ = nullptr;   // next window byte not yet in the buffer
    const uint8_t* end_ = nullptr;
    uint64_t buf_ = 0;
    int32_t nbits_ = 0;
    uint8_t curByte0_ = 0;
};

}  // namespace vornlzw

#endif  // VORNLZW_CODEC_CODE_READER_H
