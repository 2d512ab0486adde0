// fuzz_support.h - what the fuzz targets share: the settings header at the
// front of every fuzz input, input and output windows placed against
// inaccessible guard pages, a seeded schedule of window sizes, drivers that
// run a whole stream through the decoder or the encoder exactly as the
// calling conventions of vornlzw.h ask, and checks of the control block
// after every call.  A failed check prints what went wrong and aborts, which
// libFuzzer and the plain replay driver both report as a failure.
//
// The windows: every window lies in a page-aligned arena with a PROT_NONE
// page on each side.  A window is put either flush against the arena's start
// or flush against its end, as the schedule says, so an access just before
// or just after it faults.  The bytes around an output window and the unused
// tail of it are filled with a canary that is checked after each call, and
// an input window is compared with its source after each call.
#ifndef VORNLZW_FUZZ_SUPPORT_H
#define VORNLZW_FUZZ_SUPPORT_H

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "vornlzw.h"

namespace vornlzw_fuzz {

// ------------------------------------------------------------ failures

[[noreturn]] __attribute__((format(printf, 3, 4))) inline void Fail(const char* file, int line, const char* fmt, ...) {
    std::fprintf(stderr, "%s:%d: check failed: ", file, line);
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stderr, fmt, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::abort();
}

#define FUZZ_CHECK(cond, ...)                                          \
    do {                                                               \
        if (!(cond)) ::vornlzw_fuzz::Fail(__FILE__, __LINE__, __VA_ARGS__); \
    } while (0)

// ------------------------------------------------------------ settings

// The settings header: the first bytes of every fuzz input.
//   byte 0     mode, 1 + (byte % 3)
//   byte 1     sample layout: mode 1 bits per sample (kGifBits), mode 3 pixel layout
//   bytes 2-3  rowWidth, little endian, clamped to what the layout allows
//   bytes 4-7  seed of the window schedule, little endian
constexpr std::size_t kHeaderSize = 8;

struct Settings {
    int32_t mode = LZW_MODE_TIFF;
    int32_t bitsPerSample = 8;
    int32_t samplesPerPixel = 1;
    uint16_t rowWidth = 0;
    uint32_t seed = 0;

    int32_t PixelBits() const { return bitsPerSample * samplesPerPixel; }
};

// Mode 3 pixel layouts the predictor handles: {bits per sample, samples}.
struct PixelLayout {
    int32_t bits, samples;
};
constexpr PixelLayout kPixelLayouts[] = {
    {8, 1}, {8, 3}, {8, 4}, {1, 1}, {2, 1}, {4, 1}, {1, 3}, {16, 1},
};
// Mode 1 sample sizes: 1, 2 and 4 bits are packed into bytes; 3, 5, 6, 7
// and 8 bits take one byte per sample.
constexpr int32_t kGifBits[] = {1, 2, 4, 8, 3, 5, 6, 7};
constexpr bool PacksSamples(int32_t mode, int32_t bits) {
    return mode == LZW_MODE_GIF && (bits == 1 || bits == 2 || bits == 4);
}

// The longest row each layout can count in the 16-bit rowPos: 24- and
// 32-bit pixels count bytes, packed pixels count up to one byte past the row.
inline uint16_t MaxRowWidth(const Settings& s) {
    if (s.mode != LZW_MODE_TIFF_DIFF) return 65535;
    switch (s.PixelBits()) {
        case 24: return 21845;
        case 32: return 16384;
        case 1: return 65535 - 7;
        case 2: return 65535 - 3;
        case 4: return 65535 - 1;
        default: return 65535;
    }
}

// Reads the header.  Layouts without a predictor case (16-bit pixels) are
// only chosen when allowOddPixels is set: there is no decoder for them,
// which the decode target checks and a round trip cannot use.
inline Settings ReadSettings(const uint8_t* p, bool allowOddPixels) {
    Settings s;
    s.mode = 1 + p[0] % 3;
    if (s.mode == LZW_MODE_GIF) {
        s.bitsPerSample = kGifBits[p[1] % std::size(kGifBits)];
    } else if (s.mode == LZW_MODE_TIFF_DIFF) {
        const std::size_t n = std::size(kPixelLayouts) - (allowOddPixels ? 0 : 1);
        const PixelLayout& l = kPixelLayouts[p[1] % n];
        s.bitsPerSample = l.bits;
        s.samplesPerPixel = l.samples;
    }
    const uint32_t width = static_cast<uint32_t>(p[2] | p[3] << 8);
    const uint32_t maxWidth = MaxRowWidth(s);
    s.rowWidth = static_cast<uint16_t>(width > maxWidth ? width % (maxWidth + 1) : width);
    s.seed = static_cast<uint32_t>(p[4] | p[5] << 8 | p[6] << 16) | static_cast<uint32_t>(p[7]) << 24;
    return s;
}

inline void WriteSettings(uint8_t* p, uint8_t mode, uint8_t layout, uint16_t rowWidth, uint32_t seed) {
    p[0] = static_cast<uint8_t>(mode - 1);
    p[1] = layout;
    p[2] = static_cast<uint8_t>(rowWidth);
    p[3] = static_cast<uint8_t>(rowWidth >> 8);
    for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<uint8_t>(seed >> (8 * i));
}

// ------------------------------------------------------------ schedule

// Window sizes and placements.  The large schedule gives every window the
// most the library takes, 65535 bytes; the seeded one mixes empty windows,
// windows of a few bytes, and medium and large ones.
class Schedule {
public:
    static Schedule Large() { return Schedule(0, true); }
    static Schedule Seeded(uint64_t seed) { return Schedule(seed, false); }

    std::size_t InputLength(std::size_t remaining) {
        return std::min(remaining, large_ ? std::size_t{65535} : Size());
    }
    std::size_t OutputLength() { return large_ ? 65535 : Size(); }
    bool AtEnd() { return large_ ? true : (Next() & 1) != 0; }
    // Whether to hand over a new output window at a return of NEED_INPUT.
    bool FreshOutputOnInput() { return large_ ? false : (Next() & 3) == 0; }

private:
    Schedule(uint64_t seed, bool large) : state_(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull), large_(large) {}

    uint64_t Next() {  // splitmix64
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    std::size_t Size() {
        const uint64_t r = Next();
        const uint64_t pick = r % 64;
        const uint64_t v = r >> 8;
        if (pick == 0) return 0;
        if (pick < 24) return 1 + v % 8;
        if (pick < 44) return 1 + v % 300;
        if (pick < 56) return 1 + v % 5000;
        return 1 + v % 65535;
    }

    uint64_t state_;
    bool large_;
};

// ------------------------------------------------------------ windows

constexpr uint8_t kCanary = 0xA5;
constexpr std::size_t kCanarySpan = 256;  // bytes checked on each side

// A page-aligned arena of at least 65535 bytes between two PROT_NONE pages.
class GuardedArena {
public:
    GuardedArena() {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        usable_ = (65536 + kCanarySpan + page_ - 1) / page_ * page_;
        void* m = mmap(nullptr, usable_ + 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        FUZZ_CHECK(m != MAP_FAILED, "mmap failed");
        map_ = static_cast<uint8_t*>(m);
        FUZZ_CHECK(mprotect(map_, page_, PROT_NONE) == 0, "mprotect failed");
        FUZZ_CHECK(mprotect(map_ + page_ + usable_, page_, PROT_NONE) == 0, "mprotect failed");
        base_ = map_ + page_;
    }
    ~GuardedArena() { munmap(map_, usable_ + 2 * page_); }
    GuardedArena(const GuardedArena&) = delete;
    GuardedArena& operator=(const GuardedArena&) = delete;

    // A window of len bytes flush against the arena's end (or start).
    uint8_t* Place(std::size_t len, bool atEnd) const { return atEnd ? base_ + usable_ - len : base_; }
    uint8_t* begin() const { return base_; }
    uint8_t* end() const { return base_ + usable_; }

private:
    std::size_t page_ = 0, usable_ = 0;
    uint8_t* map_ = nullptr;
    uint8_t* base_ = nullptr;
};

// The arenas of one thread: input and output of the decoder and the encoder
// may be alive at once.
struct Arenas {
    GuardedArena input, output;
};
inline Arenas& ThreadArenas() {
    static thread_local Arenas arenas;
    return arenas;
}

inline void FillCanary(uint8_t* from, uint8_t* to) {
    if (to > from) std::memset(from, kCanary, static_cast<std::size_t>(to - from));
}
inline bool CanaryIntact(const uint8_t* from, const uint8_t* to) {
    for (const uint8_t* p = from; p < to; ++p)
        if (*p != kCanary) return false;
    return true;
}

// An output window in an arena, with the canaries around it.
class OutputWindow {
public:
    explicit OutputWindow(GuardedArena& arena) : arena_(arena) {}

    void Place(std::size_t len, bool atEnd) {
        base_ = arena_.Place(len, atEnd);
        len_ = len;
        FillCanary(std::max(arena_.begin(), base_ - kCanarySpan), std::min(arena_.end(), base_ + len_ + kCanarySpan));
    }
    uint8_t* base() const { return base_; }
    uint8_t* end() const { return base_ + len_; }
    std::size_t length() const { return len_; }

    // Nothing outside the window was written, nor inside it past `written`
    // (the first byte the library has not claimed to have written).
    void CheckUntouched(const uint8_t* written) const {
        FUZZ_CHECK(CanaryIntact(std::max(arena_.begin(), base_ - kCanarySpan), base_), "byte written before the output window");
        FUZZ_CHECK(CanaryIntact(end(), std::min(arena_.end(), end() + kCanarySpan)), "byte written after the output window");
        FUZZ_CHECK(CanaryIntact(written, std::min<const uint8_t*>(end(), written + kCanarySpan)), "byte written past outCur");
    }

private:
    GuardedArena& arena_;
    uint8_t* base_ = nullptr;
    std::size_t len_ = 0;
};

// An input window in an arena, holding a copy of part of the caller's data.
class InputWindow {
public:
    explicit InputWindow(GuardedArena& arena) : arena_(arena) {}

    void Place(const uint8_t* src, std::size_t len, bool atEnd) {
        base_ = arena_.Place(len, atEnd);
        if (len != 0) std::memcpy(base_, src, len);
        src_ = src;
        len_ = len;
    }
    const uint8_t* base() const { return base_; }
    const uint8_t* end() const { return base_ + len_; }
    std::size_t length() const { return len_; }
    void CheckUnchanged() const {
        FUZZ_CHECK(len_ == 0 || std::memcmp(base_, src_, len_) == 0, "the input window was written to");
    }

private:
    GuardedArena& arena_;
    uint8_t* base_ = nullptr;
    const uint8_t* src_ = nullptr;
    std::size_t len_ = 0;
};

// Sets the input fields directly, as a caller continuing a stream does (the
// InitInputData call would also reset the code table).
inline void ContinueInput(VornLzwBlock& b, const InputWindow& in) {
    b.inBase = in.base();
    b.inCur = in.base();
    b.inEnd = in.end();
    b.inAvail = static_cast<uint16_t>(in.length());
}

// ------------------------------------------------------------ block checks

// What must stay put in a block between Init and Done.
struct FixedFields {
    uint8_t mode;
    VornLzwBlock* workCopy;
    int16_t* prefixTable;
    uint8_t* suffixTable;
    uint16_t* lengthTable;
    int16_t* childTable;
    int16_t* siblingTable;
    uint8_t* stageBase;
    int32_t clearCode, endCode, initialWidth, bitsPerSample;

    static FixedFields Of(const VornLzwBlock& b) {
        return {b.mode, b.workCopy, b.prefixTable, b.suffixTable, b.lengthTable, b.childTable, b.siblingTable,
                b.stageBase, b.clearCode, b.endCode, b.initialWidth, b.bitsPerSample};
    }
    bool operator==(const FixedFields&) const = default;
};

// The window fields and the code-table parameters of any block, after a
// call that returned `result`.  A return of OUTPUT_FULL with the window
// rewound claims the whole window as written; any other return claims the
// bytes up to outCur, except for a decoder (writesAhead), which may write
// anywhere inside the window during a call.
inline void CheckCommon(const VornLzwBlock& b, const FixedFields& fixed, const InputWindow& in,
                        const OutputWindow& out, int32_t result, bool writesAhead) {
    FUZZ_CHECK(FixedFields::Of(b) == fixed, "a field fixed since Init changed");
    FUZZ_CHECK(b.outBase == out.base() && b.outEnd == out.end(), "the output window's bounds moved");
    FUZZ_CHECK(b.outCur >= b.outBase && b.outCur <= b.outEnd, "outCur outside the output window");
    FUZZ_CHECK(b.outAvail == b.outEnd - b.outCur, "outAvail %u but %td bytes free", b.outAvail, b.outEnd - b.outCur);
    FUZZ_CHECK(b.inBase == in.base() && b.inEnd == in.end(), "the input window's bounds moved");
    FUZZ_CHECK(b.inCur >= in.base() && b.inCur <= in.end(), "inCur outside the input window");
    FUZZ_CHECK(b.inAvail == in.end() - b.inCur, "inAvail %u but %td bytes left", b.inAvail, in.end() - b.inCur);
    FUZZ_CHECK(b.nextCode >= b.clearCode + 2 && b.nextCode <= 4096, "nextCode %d", b.nextCode);
    FUZZ_CHECK(b.codeWidth >= b.initialWidth && b.codeWidth <= 12, "codeWidth %d", b.codeWidth);
    FUZZ_CHECK(b.bitCount >= 0 && b.bitCount <= 8, "bitCount %d", b.bitCount);
    FUZZ_CHECK(b.pendingBits >= 0 && b.pendingBits <= 12, "pendingBits %d", b.pendingBits);
    in.CheckUnchanged();
    out.CheckUntouched(writesAhead || (result == LZW_OUTPUT_FULL && b.outCur == b.outBase) ? out.end() : b.outCur);
}

// rowPos never reaches the row's end: the row is closed and rowPos set back
// to 0 as soon as it does.  The encoder keeps rows in mode 1 only.
inline void CheckRowPosition(const VornLzwBlock& b, const Settings& s, bool decoder) {
    if (PacksSamples(s.mode, s.bitsPerSample)) {
        FUZZ_CHECK(b.rowWidth == 0 || b.rowPos < b.rowWidth, "rowPos %u in rows of %u", b.rowPos, b.rowWidth);
        const int32_t k = s.bitsPerSample;
        FUZZ_CHECK(b.samplesPerPixel >= 0 && b.samplesPerPixel <= 8 && b.samplesPerPixel % k == 0,
                   "bit offset %d with %d-bit samples", b.samplesPerPixel, k);
    } else if (s.mode == LZW_MODE_TIFF_DIFF && decoder) {
        const int32_t bits = s.PixelBits();
        const int32_t rowLength = bits == 24 ? 3 * b.rowWidth : bits == 32 ? 4 * b.rowWidth : b.rowWidth;
        if (bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 24 || bits == 32)
            FUZZ_CHECK(b.rowPos == 0 || b.rowPos < rowLength, "rowPos %u, row length %d", b.rowPos, rowLength);
        else
            FUZZ_CHECK(b.rowPos == 0, "rowPos %u moved for %d-bit pixels", b.rowPos, bits);
        FUZZ_CHECK(b.samplesPerPixel == s.samplesPerPixel, "samplesPerPixel changed");
    }
}

inline void CheckDecoder(const VornLzwBlock& b, const Settings& s, const FixedFields& fixed,
                         const InputWindow& in, const OutputWindow& out, int32_t result) {
    CheckCommon(b, fixed, in, out, result, true);
    FUZZ_CHECK(b.childTable == nullptr && b.siblingTable == nullptr, "a decoder has extension tables");
    // Between calls the stage holds every byte decoded and not delivered,
    // from stageRead on, stageLimit 4096 bytes after stageBase, and never
    // 8192 bytes or more.
    FUZZ_CHECK(b.stageRead >= b.stageBase && b.stageRead <= b.stageWrite, "stageRead out of order");
    FUZZ_CHECK(b.stageLimit >= b.stageBase + 4096 && b.stageLimit <= b.stageRead + 4096 &&
                   b.stageLimit <= b.stageBase + 65536 + 4096,
               "stageLimit %td out of place", b.stageLimit - b.stageBase);
    FUZZ_CHECK(b.stageWrite < b.stageLimit + 4096, "stageWrite %td past the staging buffer", b.stageWrite - b.stageBase);
    const int32_t st = b.state;
    FUZZ_CHECK((st >= 1 && st <= 6) || st == 9 || st == 10, "decoder state %d", st);
    CheckRowPosition(b, s, true);
}

inline void CheckEncoder(const VornLzwBlock& b, const Settings& s, const FixedFields& fixed,
                         const InputWindow& in, const OutputWindow& out, int32_t result) {
    CheckCommon(b, fixed, in, out, result, false);
    FUZZ_CHECK(b.childTable != nullptr && b.siblingTable != nullptr, "an encoder lost its extension tables");
    FUZZ_CHECK(b.state >= 1 && b.state <= 7, "encoder state %d", b.state);
    FUZZ_CHECK(b.curCode == LZW_NIL || (b.curCode >= 0 && b.curCode < b.nextCode), "curCode %d", b.curCode);
    CheckRowPosition(b, s, false);
}

inline void ApplyDecoderSettings(VornLzwBlock& b, const Settings& s) {
    if (s.mode != LZW_MODE_TIFF) {
        VornLzwDecodeSetBitsPerSample(&b, s.bitsPerSample);
        VornLzwDecodeSetSamplesPerPixel(&b, s.samplesPerPixel);
    }
    b.rowWidth = s.rowWidth;
}

inline void ApplyEncoderSettings(VornLzwBlock& b, const Settings& s) {
    if (s.mode == LZW_MODE_GIF) VornLzwEncodeSetBitsPerSample(&b, s.bitsPerSample);
    b.rowWidth = s.rowWidth;
}

// ------------------------------------------------------------ drivers

struct DecodeOutcome {
    std::vector<uint8_t> bytes;
    int32_t status = LZW_OK;  // the last result of VornLzwDecode
    int32_t state = 0;        // the block's state at the end
};

// Runs through every call the whole stream needs; a run with more calls
// than this makes no progress.
constexpr long kCallLimit = 50'000'000;

// Decodes `stream` with the schedule's windows.  The conventions followed:
// after NEED_INPUT give more input (set directly in the block, continuing
// the stream); after OUTPUT_FULL take the window (the whole window, or up
// to outCur when the decoder did not rewind it, on its way to BAD_DATA) and
// give a new one; after NEED_INPUT with no input left, Flush until LZW_OK.
// Decoding stops at END or BAD_DATA; after BAD_DATA the target also
// Flushes, so that the string a full table left staged is compared too.
//
// With resetEachWindow every further input window is given through
// VornLzwDecodeInitInputData, which also resets the code table in the middle
// of the stream: what comes out is then no longer the image, but the
// decoder must stay inside its buffers and windows all the same.
inline DecodeOutcome DecodeStream(const Settings& s, const uint8_t* stream, std::size_t size, Schedule sched,
                                  bool resetEachWindow = false) {
    Arenas& arenas = ThreadArenas();
    InputWindow in(arenas.input);
    OutputWindow out(arenas.output);
    DecodeOutcome result;

    VornLzwBlock b;
    std::memset(&b, 0, sizeof b);
    FUZZ_CHECK(VornLzwDecodeInit(&b, s.mode) == LZW_OK, "DecodeInit failed");
    ApplyDecoderSettings(b, s);
    const FixedFields fixed = FixedFields::Of(b);

    std::size_t fed = sched.InputLength(size);
    in.Place(stream, fed, sched.AtEnd());
    VornLzwDecodeInitInputData(&b, static_cast<int32_t>(in.length()), in.base());
    out.Place(sched.OutputLength(), sched.AtEnd());
    VornLzwDecodeInitOutputData(&b, static_cast<int32_t>(out.length()), out.base());

    auto take = [&](const uint8_t* upTo) {
        result.bytes.insert(result.bytes.end(), static_cast<const uint8_t*>(b.outBase), upTo);
    };
    auto freshOutput = [&] {
        out.Place(sched.OutputLength(), sched.AtEnd());
        VornLzwDecodeInitOutputData(&b, static_cast<int32_t>(out.length()), out.base());
    };
    auto flushAll = [&] {
        for (long calls = 0;; ++calls) {
            FUZZ_CHECK(calls < kCallLimit, "Flush makes no progress");
            const int32_t r = VornLzwDecodeFlush(&b);
            CheckDecoder(b, s, fixed, in, out, r);
            if (r == LZW_OK) break;
            FUZZ_CHECK(r == LZW_OUTPUT_FULL, "Flush returned %d", r);
            FUZZ_CHECK(b.outCur == b.outBase && std::size_t{b.outAvail} == out.length(), "Flush: OUTPUT_FULL without a rewind");
            take(b.outEnd);
            freshOutput();
        }
        take(b.outCur);
        // Nothing is pending any more.
        const uint8_t* const cur = b.outCur;
        FUZZ_CHECK(VornLzwDecodeFlush(&b) == LZW_OK && b.outCur == cur, "a second Flush found more to deliver");
        CheckDecoder(b, s, fixed, in, out, LZW_OK);
    };

    for (long calls = 0;; ++calls) {
        FUZZ_CHECK(calls < kCallLimit, "Decode makes no progress");
        VornLzwBlock before;
        std::memcpy(&before, &b, sizeof b);
        const int32_t r = VornLzwDecode(&b);
        CheckDecoder(b, s, fixed, in, out, r);
        if (r == LZW_OK) {
            // Settings without a decoder: nothing may happen, ever.
            FUZZ_CHECK(calls == 0, "Decode returned LZW_OK in the middle of a stream");
            FUZZ_CHECK(std::memcmp(&before, &b, sizeof b) == 0, "Decode without a decoder changed the block");
            result.status = r;
            flushAll();
            break;
        }
        if (r == LZW_OUTPUT_FULL) {
            if (b.outCur == b.outBase) {
                FUZZ_CHECK(std::size_t{b.outAvail} == out.length(), "OUTPUT_FULL: outAvail %u after the rewind", b.outAvail);
                take(b.outEnd);
            } else {
                // The bytes before a bad code, delivered without a rewind.
                take(b.outCur);
            }
            freshOutput();
            continue;
        }
        if (r == LZW_NEED_INPUT) {
            FUZZ_CHECK(b.inAvail == 0, "NEED_INPUT with %u input bytes left", b.inAvail);
            if (fed < size) {
                const std::size_t n = sched.InputLength(size - fed);
                in.Place(stream + fed, n, sched.AtEnd());
                fed += n;
                if (resetEachWindow)
                    VornLzwDecodeInitInputData(&b, static_cast<int32_t>(in.length()), in.base());
                else
                    ContinueInput(b, in);
                if (sched.FreshOutputOnInput()) {
                    take(b.outCur);
                    freshOutput();
                }
                continue;
            }
            result.status = r;
            flushAll();
            break;
        }
        if (r == LZW_END) {
            take(b.outCur);
            std::memcpy(&before, &b, sizeof b);
            FUZZ_CHECK(VornLzwDecode(&b) == LZW_END, "a call after END did not return END");
            FUZZ_CHECK(std::memcmp(&before, &b, sizeof b) == 0, "a call after END changed the block");
            result.status = r;
            break;
        }
        FUZZ_CHECK(r == LZW_BAD_DATA, "Decode returned %d", r);
        take(b.outCur);
        result.status = r;
        if (b.state == LZW_DEC_STATE_DONE) {
            FUZZ_CHECK(VornLzwDecode(&b) == LZW_END, "a call after a reported bad code did not return END");
            CheckDecoder(b, s, fixed, in, out, LZW_END);
        }
        out.Place(sched.OutputLength(), sched.AtEnd());
        VornLzwDecodeInitOutputData(&b, static_cast<int32_t>(out.length()), out.base());
        flushAll();
        break;
    }
    result.state = b.state;
    VornLzwDecodeDone(&b);
    FUZZ_CHECK(b.prefixTable == nullptr && b.stageBase == nullptr, "DecodeDone left the work area in the block");
    return result;
}

// Encodes `data` with the schedule's windows: Encode until NEED_INPUT with
// no input left (more input set directly in the block), then Done until
// LZW_OK, taking the whole window after every OUTPUT_FULL.
inline std::vector<uint8_t> EncodeStream(const Settings& s, const uint8_t* data, std::size_t size, Schedule sched) {
    Arenas& arenas = ThreadArenas();
    InputWindow in(arenas.input);
    OutputWindow out(arenas.output);
    std::vector<uint8_t> stream;

    VornLzwBlock b;
    std::memset(&b, 0, sizeof b);
    FUZZ_CHECK(VornLzwEncodeInit(&b, s.mode) == LZW_OK, "EncodeInit failed");
    ApplyEncoderSettings(b, s);
    const FixedFields fixed = FixedFields::Of(b);

    std::size_t fed = sched.InputLength(size);
    in.Place(data, fed, sched.AtEnd());
    VornLzwEncodeInitInputData(&b, static_cast<int32_t>(in.length()), in.base());
    out.Place(sched.OutputLength(), sched.AtEnd());
    VornLzwEncodeInitOutputData(&b, static_cast<int32_t>(out.length()), out.base());

    auto takeFull = [&] {
        FUZZ_CHECK(b.outCur == b.outBase && std::size_t{b.outAvail} == out.length(), "encoder: OUTPUT_FULL without a rewind");
        stream.insert(stream.end(), b.outBase, b.outEnd);
        out.Place(sched.OutputLength(), sched.AtEnd());
        VornLzwEncodeInitOutputData(&b, static_cast<int32_t>(out.length()), out.base());
    };

    for (long calls = 0;; ++calls) {
        FUZZ_CHECK(calls < kCallLimit, "Encode makes no progress");
        const int32_t r = VornLzwEncode(&b);
        CheckEncoder(b, s, fixed, in, out, r);
        if (r == LZW_OUTPUT_FULL) {
            takeFull();
            continue;
        }
        FUZZ_CHECK(r == LZW_NEED_INPUT, "Encode returned %d", r);
        FUZZ_CHECK(b.inAvail == 0, "encoder: NEED_INPUT with %u input bytes left", b.inAvail);
        if (fed == size) break;
        const std::size_t n = sched.InputLength(size - fed);
        in.Place(data + fed, n, sched.AtEnd());
        fed += n;
        ContinueInput(b, in);
    }
    for (long calls = 0;; ++calls) {
        FUZZ_CHECK(calls < kCallLimit, "EncodeDone makes no progress");
        const int32_t r = VornLzwEncodeDone(&b);
        if (r == LZW_OK) break;
        FUZZ_CHECK(r == LZW_OUTPUT_FULL, "EncodeDone returned %d", r);
        CheckEncoder(b, s, fixed, in, out, r);
        takeFull();
    }
    FUZZ_CHECK(b.prefixTable == nullptr && b.childTable == nullptr, "EncodeDone kept the work area");
    FUZZ_CHECK(b.outCur >= b.outBase && b.outCur <= b.outEnd, "EncodeDone: outCur outside the window");
    in.CheckUnchanged();
    out.CheckUntouched(b.outCur);
    stream.insert(stream.end(), b.outBase, b.outCur);
    return stream;
}

}  // namespace vornlzw_fuzz

#endif  // VORNLZW_FUZZ_SUPPORT_H
