// code_writer.h - the encoder's code writers, over a bit order: MsbFirst
// packs codes most significant bit first (TIFF), LsbFirst least significant
// bit first (GIF).  They are the only code in the encoder that turns codes into bytes.
//
// Both work a byte at a time and can stop inside a code: when a byte is
// complete and the output window is full (outCur has reached outEnd), the
// window is rewound, the complete byte stays in bitBuffer and the unplaced
// rest of the code stays in partialCode/pendingBits, and the next call with
// fresh == false writes that byte first and finishes the code.
//
// Fields, as a writer leaves them at each return:
//   bitBuffer    the output byte being filled; bits not yet filled are zero.
//                MSB order fills it from bit 7 down, LSB order from bit 0 up.
//   bitCount     bits of bitBuffer filled, 0..7 after a result of 0.  After
//                a cut inside a code it keeps the value it had before the
//                byte was completed (bitBuffer is then complete anyway); at a
//                cut on a byte boundary it is 8.
//   pendingBits  bits of the code not yet placed (0 after a result of 0).
//   partialCode  after a cut inside a code: those bits, as a number.
//
// What makes it fast: the encoding loop keeps the writer in a CodeWriter
// held in locals (registers) for a whole call and stores it back once.
// While at least 16 bytes of window are free, PutFresh appends a code to a
// 64-bit accumulator and writes the accumulator with one 8-byte store each
// time it fills (every five or six codes); the bytes still in it are written
// when the writer leaves that path (before the careful path, and at
// StoreTo), which always finds room for them.  No byte past the last one
// completed is ever written.  Near the end of the window the careful
// byte-by-byte path that can suspend takes over.  Both paths leave the same
// bytes and fields.
#ifndef VORNLZW_CODEC_CODE_WRITER_H
#define VORNLZW_CODEC_CODE_WRITER_H

#include <bit>
#include <cstdint>
#include <cstring>

#include "block.h"
#include "compiler.h"

namespace vornlzw {

// kLowBits[k] selects the low k bits of a byte.
inline constexpr uint8_t kLowBits[9] = {0x00, 0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xFF};

// Most significant bit first: a code's high bits go into the free low end of
// the byte in hand, its low bits wait for the next byte.
struct MsbFirst {
    // All `total - bitCount` remaining bits of `code` fit into the byte.
    static uint32_t PlaceAll(uint32_t code, int32_t /*bitCount*/, int32_t total) {
        return code << (8 - total);
    }
    // Completes the byte with the code's top `free` bits of the `free + rest`
    // remaining ones; keeps the low `rest` bits in `code`.
    static uint32_t PlaceSome(uint32_t& code, int32_t /*bitCount*/, int32_t free, int32_t rest) {
        const uint32_t part = (code >> rest) & kLowBits[free];
        code &= (uint32_t{1} << rest) - 1;
        return part;
    }
    // The 64-bit accumulator: filled from bit 63 down, written big-endian.
    static uint64_t ToAccumulator(uint32_t bitBuffer) { return uint64_t{bitBuffer} << 56; }
    static uint32_t ByteOf(uint64_t acc) { return static_cast<uint32_t>(acc >> 56); }
    static uint64_t Drop8(uint64_t acc) { return acc << 8; }
    // Appends `width` bits to the `n` (< 64) bits held; when the 64 bits are
    // complete, stores them at out (8 bytes) and keeps the code's rest.
    VORNLZW_FORCE_INLINE static void Append(uint8_t*& out, uint64_t& acc, int32_t& n, uint32_t code, int32_t width) {
        const int32_t total = n + width;
        if (total < 64) {
            acc |= (uint64_t{code} << 1) << (63 - total);  // code << (64 - total); no bits when total is 0
            n = total;
            return;
        }
        const int32_t rest = total - 64;
        acc |= uint64_t{code} >> rest;
        uint64_t word = acc;
        if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
        std::memcpy(out, &word, 8);
        out += 8;
        acc = (uint64_t{code} << 1) << (63 - rest);  // 0 when rest is 0
        n = rest;
    }
};

// Least significant bit first: a code's low bits go into the free high end
// of the byte in hand, its high bits (shifted down) wait for the next byte.
struct LsbFirst {
    static uint32_t PlaceAll(uint32_t code, int32_t bitCount, int32_t /*total*/) { return code << bitCount; }
    static uint32_t PlaceSome(uint32_t& code, int32_t bitCount, int32_t free, int32_t /*rest*/) {
        const uint32_t part = (code & kLowBits[free]) << bitCount;
        code >>= free;
        return part;
    }
    // The 64-bit accumulator: filled from bit 0 up, written little-endian.
    static uint64_t ToAccumulator(uint32_t bitBuffer) { return bitBuffer; }
    static uint32_t ByteOf(uint64_t acc) { return static_cast<uint32_t>(acc & 0xFF); }
    static uint64_t Drop8(uint64_t acc) { return acc >> 8; }
    VORNLZW_FORCE_INLINE static void Append(uint8_t*& out, uint64_t& acc, int32_t& n, uint32_t code, int32_t width) {
        acc |= uint64_t{code} << n;
        n += width;
        if (n < 64) return;
        n -= 64;
        uint64_t word = acc;
        if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
        std::memcpy(out, &word, 8);
        out += 8;
        acc = uint64_t{code} >> (width - n);  // 0 when n is 0
    }
};

// The writer's fields and the output window, loaded from a block into
// locals and stored back with StoreTo.  outAvail is not kept per byte: it is
// derived at StoreTo from how far outCur moved since the entry or the last
// rewind, which gives the same 16-bit count as lowering it with every byte.
template <class Order>
class CodeWriter {
public:
    explicit CodeWriter(const VornLzwBlock& b)
        : out_(b.outCur), outEnd_(b.outEnd), outBase_(b.outBase), countFrom_(b.outCur),
          availAtCountFrom_(b.outAvail), bitBuffer_(b.bitBuffer), bitCount_(b.bitCount),
          pendingBits_(b.pendingBits), partialCode_(b.partialCode) {
        Unsettle();
    }

    // Writes the bytes still in the accumulator first (there is room for
    // them), so the block gets the byte in hand as the careful path keeps it.
    void StoreTo(VornLzwBlock& b) {
        Settle();
        b.outCur = out_;
        b.outAvail = static_cast<uint16_t>(availAtCountFrom_ - (out_ - countFrom_));
        b.bitBuffer = static_cast<uint8_t>(bitBuffer_);
        b.bitCount = bitCount_;
        b.pendingBits = pendingBits_;
        b.partialCode = partialCode_;
    }

    // Starts a new code of `width` bits.  LZW_OK, or LZW_OUTPUT_FULL with
    // the window rewound and the code to be finished by Resume.  With 16
    // bytes free, an 8-byte store leaves room for the 7 bytes the
    // accumulator can hold besides the byte in hand.
    VORNLZW_FORCE_INLINE int32_t PutFresh(uint32_t code, int32_t width) {
        if (outEnd_ - out_ >= 16) [[likely]] {
            Order::Append(out_, acc_, bits_, code, width);
            return LZW_OK;
        }
        return PutCareful(code, width);
    }

    // Finishes the code cut by the last LZW_OUTPUT_FULL: writes the complete
    // byte held in bitBuffer, then places the rest (partialCode).
    int32_t Resume() {
        bits_ = kSettled;  // nothing was put since the entry: bitBuffer/bitCount hold the bits
        if (out_ >= outEnd_) {
            Rewind();
            return LZW_OUTPUT_FULL;
        }
        WriteHeldByte();
        return UnsettleAfter(PlaceOnCopy(static_cast<uint32_t>(partialCode_)));
    }

private:
    int32_t PutCareful(uint32_t code, int32_t width) {
        Settle();
        pendingBits_ = width;
        return UnsettleAfter(PlaceOnCopy(code));
    }

    // Back to the accumulator after the careful path has placed a whole
    // code (bitCount below 8 then); after a cut the fields stay as the
    // careful path left them, for StoreTo.
    int32_t UnsettleAfter(int32_t result) {
        if (result == LZW_OK) Unsettle();
        return result;
    }
    void Unsettle() {
        acc_ = Order::ToAccumulator(bitBuffer_);
        bits_ = bitCount_;
    }

    // Leaves the accumulator: writes its complete bytes and keeps the byte
    // in hand in bitBuffer/bitCount.
    void Settle() {
        if (bits_ == kSettled) return;
        while (bits_ >= 8 && out_ < outEnd_) {  // (room is short only for a complete byte given at entry)
            *out_++ = static_cast<uint8_t>(Order::ByteOf(acc_));
            acc_ = Order::Drop8(acc_);
            bits_ -= 8;
        }
        bitBuffer_ = Order::ByteOf(acc_);
        bitCount_ = bits_;
        bits_ = kSettled;
    }

    // Place runs out of line on a copy, so that the address of the writer
    // itself never leaves the caller and its fields can stay in registers.
    int32_t PlaceOnCopy(uint32_t code) {
        CodeWriter copy = *this;
        const int32_t result = copy.Place(code);
        *this = copy;
        return result;
    }

    // The careful path: places the pendingBits low bits of `code`, one byte
    // of output at a time, stopping when a completed byte meets a full window.
    VORNLZW_NOINLINE int32_t Place(uint32_t code) {
        while (pendingBits_ != 0) {
            const int32_t total = bitCount_ + pendingBits_;
            if (total <= 8) {
                bitBuffer_ = (bitBuffer_ | Order::PlaceAll(code, bitCount_, total)) & 0xFF;
                bitCount_ = total;
                pendingBits_ = 0;
                break;
            }
            const int32_t free = 8 - bitCount_;
            bitBuffer_ = (bitBuffer_ | Order::PlaceSome(code, bitCount_, free, total - 8)) & 0xFF;
            pendingBits_ = total - 8;
            if (out_ >= outEnd_) {
                partialCode_ = static_cast<int32_t>(code);
                Rewind();
                return LZW_OUTPUT_FULL;
            }
            WriteHeldByte();
        }
        if (bitCount_ == 8) {  // the code ended on a byte boundary
            if (out_ >= outEnd_) {
                Rewind();
                return LZW_OUTPUT_FULL;
            }
            WriteHeldByte();
        }
        return LZW_OK;
    }

    void WriteHeldByte() {
        *out_++ = static_cast<uint8_t>(bitBuffer_);
        bitBuffer_ = 0;
        bitCount_ = 0;
    }

    // As RewindOutput: the whole window again, its length modulo 65536.
    void Rewind() {
        out_ = outBase_;
        countFrom_ = outBase_;
        availAtCountFrom_ = static_cast<uint16_t>(outEnd_ - outBase_);
    }

    uint8_t* out_;
    uint8_t* outEnd_;
    uint8_t* outBase_;
    uint8_t* countFrom_;          // outCur at entry or at the last rewind
    uint16_t availAtCountFrom_;   // outAvail at that point
    uint32_t bitBuffer_;
    int32_t bitCount_;
    int32_t pendingBits_;
    int32_t partialCode_;
    // The accumulator: bits_ bits, the byte in hand first.  It holds the
    // writer's bits always but in Resume and between a cut and the return
    // that reports it; bits_ is then kSettled and bitBuffer_/bitCount_ do.
    static constexpr int32_t kSettled = -1;
    uint64_t acc_ = 0;
    int32_t bits_ = kSettled;
};

// Writes a code on a block: with fresh true a new code of codeWidth bits,
// with fresh false the rest of the code cut by the previous call (the caller
// passes partialCode).  LZW_OK, or LZW_OUTPUT_FULL with the window rewound.
template <class Order>
inline int32_t LzwPutCode(VornLzwBlock& b, int32_t code, bool fresh) {
    CodeWriter<Order> writer(b);
    const int32_t result = fresh ? writer.PutFresh(static_cast<uint32_t>(code), b.codeWidth) : writer.Resume();
    writer.StoreTo(b);
    return result;
}

}  // namespace vornlzw

#endif  // VORNLZW_CODEC_CODE_WRITER_H
