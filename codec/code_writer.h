// code_writer.h - the encoder's code writers: LzwPutCodeMsb packs codes most
// significant bit first (TIFF), LzwPutCodeLsb least significant bit first
// (GIF).  They are the only code in the encoder that turns codes into bytes.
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
// While two bytes of window are free a code cannot be cut (it completes at
// most two bytes), so PutFresh then appends it to the byte in hand in one
// step and writes the completed bytes directly; only near the end of the
// window does it take the careful byte-by-byte path that can suspend.  Both
// paths leave the same bytes and fields.
#ifndef VORNLZW_CODEC_CODE_WRITER_H
#define VORNLZW_CODEC_CODE_WRITER_H

#include <cstdint>

#include "block.h"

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
    // Appends `width` bits with at least two bytes of window free and
    // bitCount < 8: at most two bytes complete.  The byte in hand sits in
    // bits 23..16 of the accumulator, the code right below its filled bits.
    [[gnu::always_inline]] static void Append(uint8_t*& out, uint32_t& bitBuffer, int32_t& bitCount, uint32_t code, int32_t width) {
        uint32_t acc = (bitBuffer << 16) | (code << (24 - bitCount - width));
        int32_t n = bitCount + width;
        if (n >= 8) {
            *out++ = static_cast<uint8_t>(acc >> 16);
            acc <<= 8;
            n -= 8;
            if (n >= 8) {
                *out++ = static_cast<uint8_t>(acc >> 16);
                acc <<= 8;
                n -= 8;
            }
        }
        bitBuffer = (acc >> 16) & 0xFF;
        bitCount = n;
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
    [[gnu::always_inline]] static void Append(uint8_t*& out, uint32_t& bitBuffer, int32_t& bitCount, uint32_t code, int32_t width) {
        uint32_t acc = bitBuffer | (code << bitCount);
        int32_t n = bitCount + width;
        if (n >= 8) {
            *out++ = static_cast<uint8_t>(acc);
            acc >>= 8;
            n -= 8;
            if (n >= 8) {
                *out++ = static_cast<uint8_t>(acc);
                acc >>= 8;
                n -= 8;
            }
        }
        bitBuffer = acc & 0xFF;
        bitCount = n;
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
          pendingBits_(b.pendingBits), partialCode_(b.partialCode) {}

    void StoreTo(VornLzwBlock& b) const {
        b.outCur = out_;
        b.outAvail = static_cast<uint16_t>(availAtCountFrom_ - (out_ - countFrom_));
        b.bitBuffer = static_cast<uint8_t>(bitBuffer_);
        b.bitCount = bitCount_;
        b.pendingBits = pendingBits_;
        b.partialCode = partialCode_;
    }

    // Starts a new code of `width` bits.  LZW_OK, or LZW_OUTPUT_FULL with
    // the window rewound and the code to be finished by Resume.
    [[gnu::always_inline]] int32_t PutFresh(uint32_t code, int32_t width) {
        if (outEnd_ - out_ >= 2 && bitCount_ < 8) [[likely]] {
            Order::Append(out_, bitBuffer_, bitCount_, code, width);
            pendingBits_ = 0;
            return LZW_OK;
        }
        pendingBits_ = width;
        return PlaceOnCopy(code);
    }

    // Finishes the code cut by the last LZW_OUTPUT_FULL: writes the complete
    // byte held in bitBuffer, then places the rest (partialCode).
    int32_t Resume() {
        if (out_ >= outEnd_) {
            Rewind();
            return LZW_OUTPUT_FULL;
        }
        WriteHeldByte();
        return PlaceOnCopy(static_cast<uint32_t>(partialCode_));
    }

private:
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
    [[gnu::noinline]] int32_t Place(uint32_t code) {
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

// Modes 2 and 3 (TIFF order).
inline int32_t LzwPutCodeMsb(VornLzwBlock& b, int32_t code, bool fresh) { return LzwPutCode<MsbFirst>(b, code, fresh); }

// Mode 1 (GIF order).
inline int32_t LzwPutCodeLsb(VornLzwBlock& b, int32_t code, bool fresh) { return LzwPutCode<LsbFirst>(b, code, fresh); }

}  // namespace vornlzw

#endif  // VORNLZW_CODEC_CODE_WRITER_H
