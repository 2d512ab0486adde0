// block.h - what every part of the codec shares about the control block:
// the state numbers that the two state machines leave in `state` (the
// decoder's are public, in vornlzw.h), the working-call pattern and the
// rewind of the output window.
//
// The five working entry points (Decode, DecodeFlush, Encode, EncodeFlush,
// EncodeDone) never run on the caller's block.  They copy it into the
// working copy at the end of the work area, run there, and copy it back just
// before they return, so the caller's block changes only at the end of a
// call and every field the caller set between calls is in force at the next.
//
// A block holds a work area from a successful Init until Done.  On a block
// without one (zero-filled and never initialised, given back by Done, or
// left by a failed Init) every other entry point returns LZW_OK and at most
// stores its setting in the block: those that would reach into the area ask
// HasWorkArea first, the others only store fields.
#ifndef VORNLZW_CODEC_BLOCK_H
#define VORNLZW_CODEC_BLOCK_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vornlzw.h"

namespace vornlzw {

// Decoder states: the public numbers of vornlzw.h under the codec's own
// short names (callers, stored blocks and Flush rely on the numbers).
enum : int32_t {
    LZW_DEC_START = LZW_DEC_STATE_START,
    LZW_DEC_READ = LZW_DEC_STATE_READ,
    LZW_DEC_RESUME_READ = LZW_DEC_STATE_RESUME_READ,
    LZW_DEC_RESUME_CLEAR = LZW_DEC_STATE_RESUME_CLEAR,
    LZW_DEC_COPY_OUT = LZW_DEC_STATE_COPY_OUT,
    LZW_DEC_DRAIN = LZW_DEC_STATE_DRAIN,
    LZW_DEC_RESUME_START = LZW_DEC_STATE_RESUME_START,
    LZW_DEC_DONE = LZW_DEC_STATE_DONE,
};

// Encoder states.
enum : int32_t {
    LZW_ENC_START = 1,         // nothing written; the clear code comes first
    LZW_ENC_READ = 2,          // between codes; the next call reads input
    LZW_ENC_RESUME_CODE = 3,   // output filled inside a clear code
    LZW_ENC_RESUME_END = 4,    // Done was interrupted inside the end code
    LZW_ENC_RESUME_HELD = 5,   // output filled inside a match's code; symbol in curByte
    LZW_ENC_RESUME_LAST = 6,   // Done was interrupted inside the last code
    LZW_ENC_FINAL_BYTE = 7,    // Done was interrupted before the last partial byte
};

// The work area starts at prefixTable; Done and a failed Init leave it null.
inline bool HasWorkArea(const VornLzwBlock& b) { return b.prefixTable != nullptr; }

// Clears every address into the work area, so that nothing can reach it
// through the block any more.
inline void ForgetWorkArea(VornLzwBlock& b) {
    b.workCopy = nullptr;
    b.prefixTable = nullptr;
    b.suffixTable = nullptr;
    b.lengthTable = nullptr;
    b.childTable = nullptr;
    b.siblingTable = nullptr;
    b.stageRead = nullptr;
    b.stageWrite = nullptr;
    b.stageLimit = nullptr;
    b.stageBase = nullptr;
}

// Both Done calls: gives the work area back, if the block holds one, and
// forgets it.  Done again, or on a block that never had one, changes nothing.
void ReleaseWorkArea(VornLzwBlock& b);

// Runs `op` on the caller's working copy: copy in, run, copy back.
template <class Op>
inline int32_t RunOnWorkingCopy(VornLzwBlock* caller, Op op) {
    VornLzwBlock* work = caller->workCopy;
    std::memcpy(work, caller, sizeof *work);
    const int32_t result = op(*work);
    std::memcpy(caller, work, sizeof *work);
    return result;
}

// After a full output window: start it again from its first byte.  The
// length is taken modulo 65536, as outAvail is 16 bits wide.
inline void RewindOutput(VornLzwBlock& b) {
    b.outCur = b.outBase;
    b.outAvail = static_cast<uint16_t>(b.outEnd - b.outBase);
}

}  // namespace vornlzw

#endif  // VORNLZW_CODEC_BLOCK_H
