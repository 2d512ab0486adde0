/*
 * vornlzw.h - the C interface of the vornlzw LZW codec.
 *
 * vornlzw compresses and decompresses the LZW code streams that GIF images
 * and TIFF strips carry.  One codec instance lives in a VornLzwBlock that the
 * caller owns and passes to every call; the library allocates one work area
 * per instance at Init and gives it back at Done, keeps no global state and
 * logs nothing.
 *
 * Three dialects, chosen by the block's mode:
 *   LZW_MODE_GIF        codes least significant bit first; 2^n roots for
 *                       n = 1 to 8 bits per sample (1 uses n = 2, the GIF
 *                       minimum code size); 1/2/4-bit samples are packed
 *                       into bytes, first sample in the most significant
 *                       bits; 3, 5, 6, 7 and 8 bits come one sample a byte.
 *   LZW_MODE_TIFF       TIFF 6.0 Section 13: codes most significant bit
 *                       first, 256 roots, the code width grows one code early.
 *   LZW_MODE_TIFF_DIFF  as LZW_MODE_TIFF; the decoder also undoes horizontal
 *                       differencing (TIFF Predictor 2, extended to 1/2/4-bit
 *                       pixels).  The encoder treats it as LZW_MODE_TIFF.
 *
 * Both directions stream: each call works through the input window and fills
 * the output window until one of them is exhausted, and the next call carries
 * on exactly where the last one stopped, also inside a code.  No entry point
 * checks its arguments, beyond whether the block holds a work area (below);
 * each window is at most 65535 bytes long.
 *
 * This header is valid C99 and C++.
 */
#ifndef VORNLZW_H
#define VORNLZW_H

#include <stdint.h>

/* The library's version.  These lines are the one place it is written: the
   build reads them for the shared library's version and soname, vornlzw.pc,
   the CMake package's version file, the Debian packages and
   `vornlzw --version`.  A new major version changes the ABI (and the soname
   libvornlzw.so.MAJOR).  Compile-time values only: the library exports no
   version function, so a program that needs the version of the library it
   runs with checks the soname, which the dynamic linker already does. */
#define VORNLZW_VERSION_MAJOR 1
#define VORNLZW_VERSION_MINOR 0
#define VORNLZW_VERSION_PATCH 0
#define VORNLZW_VERSION_STRING "1.0.0"

#if defined(_WIN32) || defined(__CYGWIN__)
#  if defined(VORNLZW_BUILDING_SHARED)
#    define VORNLZW_API __declspec(dllexport)
#  elif defined(VORNLZW_SHARED)
#    define VORNLZW_API __declspec(dllimport)
#  else
#    define VORNLZW_API
#  endif
#elif defined(__GNUC__) || defined(__clang__)
#  define VORNLZW_API __attribute__((visibility("default")))
#else
#  define VORNLZW_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Dialects (the block's mode). */
#define LZW_MODE_GIF       1
#define LZW_MODE_TIFF      2
#define LZW_MODE_TIFF_DIFF 3

/* Results of every entry point. */
#define LZW_OK            0     /* done; Decode: no decoder for the settings;
                                   every call on a block without a work area */
#define LZW_NEED_INPUT    1     /* input window used up; supply more, call again */
#define LZW_OUTPUT_FULL   2     /* output window full and rewound; take it all */
#define LZW_END           3     /* decoder: end code reached, output delivered */
#define LZW_BAD_DATA      (-1)  /* decoder: the code stream is not valid;
                                   encoder (mode 1, 3/5/6/7 bits): the byte at
                                   inCur is not a sample */
#define LZW_NO_MEMORY     (-4500) /* Init could not obtain the work area */

/*
 * A block without a work area: zero-filled and never initialised, given back
 * by either Done, or left by an Init that returned LZW_NO_MEMORY (which
 * clears the block's addresses into a work area, whatever it held before).
 * Every entry point but the two Inits returns LZW_OK on such a block, reads
 * and writes no memory outside it, and writes nothing into its windows:
 *   Decode, DecodeFlush, Encode, EncodeFlush, both InitNoMalloc and both
 *     Done change nothing (so Done may be called twice);
 *   the InitInputData and InitOutputData calls store the window, with no
 *     code table to reset;
 *   DecodeSetBitsPerSample stores the size (in every mode),
 *     EncodeSetBitsPerSample stores it in mode 1, the SetSamplesPerPixel
 *     calls store the count in mode 3; no code table changes.
 * Init gives the block a work area again (in mode 1 it also sets 8 bits per
 * sample).  A block holding leftovers that are not zero is not recognised:
 * zero-fill a block before its first call, or start with Init.
 */

/*
 * Mode 1: one sample per byte at every sample size.  OR it into the bits per
 * sample given to VornLzwDecodeSetBitsPerSample or VornLzwEncodeSetBitsPerSample
 * (LZW_GIF_UNPACKED | 1, 2 or 4) to have each palette index in a byte of its
 * own, in the low bits, as sizes 3, 5, 6, 7 and 8 always are; the code stream
 * is the same as for the packed setting.  The decoder then ignores rowWidth;
 * the encoder refuses a byte that is not below 2^bits with LZW_BAD_DATA.
 * With sizes 3 and 5 to 8 the flag changes nothing.  Other modes: not a
 * setting (TIFF modes ignore it in the encoder, mode 3 has no decoder for it).
 */
#define LZW_GIF_UNPACKED 0x100

/* The no-code marker of the code table: larger than every code. */
#define LZW_NIL 16380

/*
 * The decoder's states, as left in the block's `state` after each call.  A
 * caller may read them (and set LZW_DEC_STATE_RESUME_CLEAR to have the next
 * code read as the first after a clear code); stored blocks keep them, so the
 * numbers never change.
 */
#define LZW_DEC_STATE_START        1  /* no code read yet; the first must be the clear code */
#define LZW_DEC_STATE_READ         2  /* between codes; also after a full table reported as LZW_BAD_DATA */
#define LZW_DEC_STATE_RESUME_READ  3  /* input ran out inside an ordinary code */
#define LZW_DEC_STATE_RESUME_CLEAR 4  /* input ran out inside the code read after a clear code */
#define LZW_DEC_STATE_COPY_OUT     5  /* a string's copy-out is unfinished (see savedCode) */
#define LZW_DEC_STATE_DRAIN        6  /* mode 2: the staged bytes filled the output window */
#define LZW_DEC_STATE_RESUME_START 9  /* input ran out inside the first code */
#define LZW_DEC_STATE_DONE         10 /* end code processed, or a bad code reported */

/*
 * One codec instance.  The caller owns it and must keep it in place between
 * Init and Done.  Fields are set by the entry points; the caller may set
 * rowWidth directly, and inCur/inAvail (with inBase/inEnd for its own use)
 * to continue one stream in a further input window without the table reset
 * that the InitInputData call makes.
 */
typedef struct VornLzwBlock VornLzwBlock;
struct VornLzwBlock {
    uint8_t        mode;            /* dialect, LZW_MODE_* */
    /* The output window.  Only the bytes before outCur are output.  During a
       call the decoder may write anywhere in [outCur, outCur + outAvail)
       (decoded bytes it has not delivered yet); those bytes hold nothing
       the caller can use until a later return moves outCur past them, and
       the decoder never reads them again in a later call.  Bytes outside
       that range are never written. */
    uint8_t       *outBase;         /* first byte of the output window */
    uint8_t       *outCur;          /* next output byte to be written */
    uint8_t       *outEnd;          /* one past the output window */
    uint16_t       outAvail;        /* output bytes still free */
    int32_t        samplesPerPixel; /* mode 3: samples per pixel; mode 1: bit offset in the byte in hand */
    int32_t        bitsPerSample;   /* mode 1: sample size; mode 3: with samplesPerPixel the pixel size */
    const uint8_t *inBase;          /* first byte of the input window */
    const uint8_t *inCur;           /* next input byte to be consumed */
    const uint8_t *inEnd;           /* one past the input window */
    uint16_t       inAvail;         /* input bytes not yet consumed */
    VornLzwBlock  *workCopy;        /* the private working copy in the work area */
    int16_t       *prefixTable;     /* code -> code of its prefix string */
    uint8_t       *suffixTable;     /* code -> last symbol of its string */
    uint16_t      *lengthTable;     /* code -> length of its string */
    int16_t       *childTable;      /* encoder: code -> newest extension */
    int16_t       *siblingTable;    /* encoder: code -> next older extension */
    int32_t        curCode;         /* encoder: string matched so far; decoder: previous code */
    int32_t        partialCode;     /* bits of a code cut by a suspension */
    int32_t        nextCode;        /* next free table entry; 4096 when full */
    int32_t        codeWidth;       /* width of the next code, 3 to 12 bits */
    int32_t        savedCode;       /* decoder: code of an interrupted copy-out */
    int32_t        clearCode;       /* value of the clear code */
    int32_t        endCode;         /* value of the end code */
    int32_t        widthThreshold;  /* table position at which the width grows */
    int32_t        initialWidth;    /* code width after a clear code */
    int32_t        bitCount;        /* decoder: bits of curByte used; encoder: bits in bitBuffer */
    uint8_t        bitBuffer;       /* encoder: the output byte being filled */
    uint8_t        curByte;         /* decoder: input byte in hand; encoder: held symbol */
    uint8_t        firstByte;       /* decoder: first symbol of the last string */
    int32_t        pendingBits;     /* bits of partialCode gathered (decoder) or unwritten (encoder) */
    int32_t        state;           /* state of the state machine; decoder: LZW_DEC_STATE_* */
    uint8_t       *stageRead;       /* decoder: next staged byte not yet delivered */
    uint8_t       *stageWrite;      /* decoder: end of the staged bytes */
    uint8_t       *stageLimit;      /* decoder: fill level that triggers delivery */
    uint8_t       *stageBase;       /* decoder: start of the staging buffer */
    int32_t        widthAdjust;     /* offset of the width-growth test */
    uint16_t       rowPos;          /* position within the current row */
    uint16_t       rowWidth;        /* pixels per row; 0: no rows.  Set by the caller */
};

/* Decoder */

/* Create a decoder for the mode (low 8 bits stored); allocates the work area.
   LZW_NO_MEMORY: the block then holds none (see above). */
VORNLZW_API int32_t VornLzwDecodeInit(VornLzwBlock *block, int32_t mode);
/* Restart a decoder for a new stream, keeping its work area and settings. */
VORNLZW_API int32_t VornLzwDecodeInitNoMalloc(VornLzwBlock *block);
/* Set the bits per sample (mode 1: 1 to 8; mode 3: for the predictor). */
VORNLZW_API int32_t VornLzwDecodeSetBitsPerSample(VornLzwBlock *block, int32_t bits);
/* Set the samples per pixel for the predictor of mode 3; other modes ignore it. */
VORNLZW_API int32_t VornLzwDecodeSetSamplesPerPixel(VornLzwBlock *block, int32_t samples);
/* Set the input window (length, then address) and reset the code table. */
VORNLZW_API int32_t VornLzwDecodeInitInputData(VornLzwBlock *block, int32_t length, const uint8_t *data);
/* Set the output window (length, then address). */
VORNLZW_API int32_t VornLzwDecodeInitOutputData(VornLzwBlock *block, int32_t length, uint8_t *buffer);
/* Decode from the input window into the output window until one runs out or the stream ends. */
VORNLZW_API int32_t VornLzwDecode(VornLzwBlock *block);
/* Deliver output still pending when a stream stops without its end code. */
VORNLZW_API int32_t VornLzwDecodeFlush(VornLzwBlock *block);
/* Give the decoder's work area back; output still staged is lost.  Clears the
   block's addresses into the area (workCopy, the tables, the staging fields). */
VORNLZW_API int32_t VornLzwDecodeDone(VornLzwBlock *block);

/* Encoder */

/* Create an encoder for the mode (low 8 bits stored); allocates the work area.
   LZW_NO_MEMORY: the block then holds none (see above). */
VORNLZW_API int32_t VornLzwEncodeInit(VornLzwBlock *block, int32_t mode);
/* Restart an encoder for a new stream, keeping its work area and settings. */
VORNLZW_API int32_t VornLzwEncodeInitNoMalloc(VornLzwBlock *block);
/* Set the bits per sample of mode 1 (1 to 8); other modes ignore it. */
VORNLZW_API int32_t VornLzwEncodeSetBitsPerSample(VornLzwBlock *block, int32_t bits);
/* The same operation as VornLzwDecodeSetSamplesPerPixel. */
VORNLZW_API int32_t VornLzwEncodeSetSamplesPerPixel(VornLzwBlock *block, int32_t samples);
/* The same operation as VornLzwDecodeInitInputData. */
VORNLZW_API int32_t VornLzwEncodeInitInputData(VornLzwBlock *block, int32_t length, const uint8_t *data);
/* The same operation as VornLzwDecodeInitOutputData. */
VORNLZW_API int32_t VornLzwEncodeInitOutputData(VornLzwBlock *block, int32_t length, uint8_t *buffer);
/* Encode the input window into the output window until one of them runs out. */
VORNLZW_API int32_t VornLzwEncode(VornLzwBlock *block);
/* Write the partly filled output byte, padded with zero bits. */
VORNLZW_API int32_t VornLzwEncodeFlush(VornLzwBlock *block);
/* End the stream (last code, end code, last byte) and give the work area back;
   after LZW_OK the block's addresses into it are cleared, as DecodeDone does. */
VORNLZW_API int32_t VornLzwEncodeDone(VornLzwBlock *block);

#ifdef __cplusplus
}
#endif

#endif /* VORNLZW_H */
