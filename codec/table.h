// table.h - the work area and the LZW code table.
//
// Every block owns one work area, a single allocation made at Init and given
// back at Done.  It is carved, in this order, into the table's parallel
// arrays (prefix, suffix, length; the encoder also child and sibling), the
// encoder's search index, the decoder's staging region with its predictor
// memory and scratch, the decoder's pieces of strings (decode_table.h), and
// the working copy of the block.  A code is the index of its entry:
//
//   prefixTable[c]  code of c's string without its last symbol; LZW_NIL for a root
//   suffixTable[c]  last symbol of c's string; for a root, the root itself
//   lengthTable[c]  symbols in c's string; 1 for a root
//   childTable[c]   encoder: the newest entry whose prefix is c, or LZW_NIL
//   siblingTable[c] encoder: the next older entry with the same prefix as c
//                   (the encoding loop searches its own index instead and
//                   keeps only prefix and suffix; resets empty the roots'
//                   chains)
//
// Roots are 0 .. clearCode-1, then clearCode and endCode, then the defined
// strings clearCode+2 .. nextCode-1.  A reset only moves nextCode back (and,
// in the encoder, empties the roots' extension chains); nothing is erased.
#ifndef VORNLZW_CODEC_TABLE_H
#define VORNLZW_CODEC_TABLE_H

#include <cstddef>
#include <cstdint>

#include "block.h"

namespace vornlzw {

constexpr int32_t kTableSize = 4096;      // entries; codes are at most 12 bits
constexpr int32_t kMaxCodeWidth = 12;
constexpr std::size_t kStageSize = 8192;  // 4096 staged bytes plus the longest string
constexpr std::size_t kStageLimit = 4096; // staged bytes beyond this are delivered
// The decoder's staging region: the stage (what a full output window cannot
// take, and the bytes left undelivered at a return), the predictor memory
// after it, then the scratch buffer where a careful step lays out a string
// (and the packed routines their samples one per byte) before it goes on.
// The scratch's last kScratchSlack bytes take the overrun of 8-byte and
// 32-byte stores.
constexpr std::size_t kPredictorBytes = 4;  // one per byte of a pixel of up to 32 bits
constexpr std::size_t kScratchSize = 8192;
constexpr std::size_t kScratchSlack = 64;
constexpr std::size_t kStageRegion = kStageSize + 64 + kScratchSize + kScratchSlack;

// The encoder's search index (encode_loop.h): a hash from (string code,
// symbol) to the code of the extension, kept up to date with every addition
// and reset the encoder makes, so that it outlives a call.  The region holds
// a marker, the table state the index was last made to match, then the
// slots; a slot is a 32-bit word (key << 12 | code) or kSearchEmpty.
// At most 4094 entries in 16384 slots: the index is at most a quarter full.
constexpr std::size_t kSearchSlots = 16384;
constexpr uint32_t kSearchEmpty = 0xFFFFFFFFu;  // no entry can be all ones (its code would exceed its prefix's)
struct SearchMarker {
    int32_t nextCode;   // the table's nextCode and clearCode when the index
    int32_t clearCode;  // last matched it; nextCode -1: matches nothing
};
constexpr std::size_t kSearchSlotsOffset = 64;  // slots start a cache line after the marker
// After the slots, the long-string jump (encode_loop.h): for each entry
// where its string occurred in the input of the call that added it (offset
// and length, 16 bits each), and for each first symbol the newest entry
// that begins with it.
constexpr std::size_t kJumpStartsOffset = kSearchSlotsOffset + kSearchSlots * sizeof(uint32_t);
constexpr std::size_t kJumpHintsOffset = kJumpStartsOffset + kTableSize * sizeof(uint32_t);
constexpr std::size_t kSearchIndexBytes = kJumpHintsOffset + 256 * sizeof(uint16_t);

// Which of the two work areas a block gets: the decoder's or the encoder's.
enum class WorkAreaKind { Decoder, Encoder };

// Byte offsets of the regions of a work area.  Regions a direction does not
// have are empty (their offset equals the next region's).
struct WorkAreaLayout {
    std::size_t prefix, suffix, length, child, sibling, index, stage, predictor, scratch, pieces, meta, marker,
        workCopy, total;
};

constexpr std::size_t AlignUp(std::size_t n, std::size_t a) { return (n + a - 1) / a * a; }

constexpr WorkAreaLayout LayoutFor(WorkAreaKind d) {
    const bool enc = d == WorkAreaKind::Encoder;
    WorkAreaLayout l{};
    l.prefix = 0;
    l.suffix = l.prefix + kTableSize * sizeof(int16_t);
    l.length = l.suffix + kTableSize * sizeof(uint8_t);
    l.child = l.length + kTableSize * sizeof(uint16_t);
    l.sibling = l.child + (enc ? kTableSize * sizeof(int16_t) : 0);
    l.index = l.sibling + (enc ? kTableSize * sizeof(int16_t) : 0);
    l.stage = l.index + (enc ? kSearchIndexBytes : 0);
    l.predictor = l.stage + (enc ? 0 : kStageSize);  // inside the stage region (see kStageRegion)
    l.scratch = l.stage + (enc ? 0 : kStageSize + 64);
    // The decoder's pieces and metadata (decode_table.h), then its marker.
    l.pieces = AlignUp(l.stage + (enc ? 0 : kStageRegion), enc ? 1 : 64);
    l.meta = l.pieces + (enc ? 0 : kTableSize * sizeof(uint64_t));
    l.marker = l.meta + (enc ? 0 : kTableSize * sizeof(uint32_t));
    l.workCopy = AlignUp(l.marker + (enc ? 0 : 64), alignof(VornLzwBlock));
    l.total = l.workCopy + sizeof(VornLzwBlock);
    return l;
}

constexpr WorkAreaLayout kDecoderLayout = LayoutFor(WorkAreaKind::Decoder);
constexpr WorkAreaLayout kEncoderLayout = LayoutFor(WorkAreaKind::Encoder);

static_assert(kDecoderLayout.suffix % alignof(int16_t) == 0 && kDecoderLayout.length % alignof(uint16_t) == 0);
static_assert(kEncoderLayout.child % alignof(int16_t) == 0 && kEncoderLayout.sibling % alignof(int16_t) == 0);
static_assert(kEncoderLayout.index % 64 == 0, "the index's marker and slots start on cache-line offsets");
static_assert(kDecoderLayout.predictor + kPredictorBytes <= kDecoderLayout.scratch);
static_assert(kDecoderLayout.pieces % 64 == 0 && kDecoderLayout.marker % 64 == 0, "the pieces start on a cache line");
static_assert(kDecoderLayout.workCopy % alignof(VornLzwBlock) == 0);
static_assert(kEncoderLayout.workCopy % alignof(VornLzwBlock) == 0);
static_assert(LZW_NIL > kTableSize && LZW_NIL <= INT16_MAX, "LZW_NIL must be no code and fit an entry");

// The work area's allocator: any allocator aligned for the 16-bit arrays and
// the block.  Contents of a new area are undefined.
void* MemAlloc(std::size_t size);
void MemFree(void* p);

// Gives the block its defaults (9-bit codes, 256 roots; in mode 1 also
// bitsPerSample 8 and bit offset 0), obtains and carves the work area and
// fills the 256 byte roots; an encoder's search index is marked as matching
// no table, so that the first Encode builds it.  LZW_OK or LZW_NO_MEMORY (every
// address into a work area is then null: ForgetWorkArea).
int32_t LzwSetUp(VornLzwBlock& b, WorkAreaKind d);

// The encoder's search marker, found from the start of its work area
// (prefixTable); the slots follow it.
inline SearchMarker* LzwSearchMarker(const VornLzwBlock& b) {
    return reinterpret_cast<SearchMarker*>(reinterpret_cast<unsigned char*>(b.prefixTable) + kEncoderLayout.index);
}
inline uint32_t* LzwSearchSlots(const VornLzwBlock& b) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<unsigned char*>(b.prefixTable) + kEncoderLayout.index +
                                       kSearchSlotsOffset);
}

// Makes entries 0 .. roots-1 the one-symbol strings (and empties their
// extension chains where the block has them).
void LzwBuildRoots(VornLzwBlock& b, int32_t roots);

// Mode 1: sets the code parameters and roots for n-bit samples (1 counts
// as 2: a 1-bit image uses the four roots of a 2-bit one).  Sizes whose
// 2^n roots with clear and end code would not fit the table, and sizes
// below 1, leave the table alone; no decoder or encoder runs for them.
// widthThreshold is left to the caller (the decoder sets it at the next
// reset, the encoder at once).
inline bool LzwSetRootBits(VornLzwBlock& b, int32_t bits) {
    const int32_t n = bits == 1 ? 2 : bits;
    if (n < 1 || n > kMaxCodeWidth - 1) return false;
    b.initialWidth = n + 1;
    b.codeWidth = n + 1;
    b.clearCode = int32_t{1} << n;
    b.endCode = b.clearCode + 1;
    b.nextCode = b.clearCode + 2;
    LzwBuildRoots(b, b.clearCode);
    return true;
}

// The table after a clear code.
inline void LzwResetTable(VornLzwBlock& b) {
    b.nextCode = b.clearCode + 2;
    b.codeWidth = b.initialWidth;
    b.widthThreshold = int32_t{1} << b.initialWidth;
    if (b.childTable != nullptr) {
        for (int32_t r = 0; r < b.clearCode; ++r) b.childTable[r] = LZW_NIL;
    }
}

// The width-growth rule, shared by every place that adds an entry: the
// width grows when the entry just added, offset by widthAdjust, reaches the
// threshold, except at 4096, where it stays at 12 bits.  Each direction's
// widthAdjust, and why they differ, is in dialect.h.
constexpr bool WidthGrowsAt(int32_t entry, int32_t widthAdjust, int32_t threshold) {
    return entry + widthAdjust == threshold && entry + widthAdjust < kTableSize - 1;
}
// The same rule the other way round: the entry whose addition grows the
// width, or -1 when it no longer grows.
constexpr int32_t GrowEntry(int32_t threshold, int32_t widthAdjust) {
    return threshold < kTableSize - 1 ? threshold - widthAdjust : -1;
}

}  // namespace vornlzw

#endif  // VORNLZW_CODEC_TABLE_H
