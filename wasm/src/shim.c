/*
 * shim.c - the WebAssembly build's driver around the C interface.
 *
 * Compiled into vornlzw.wasm only (never into the native libraries, which
 * keep exactly their 18 entry points).  JavaScript calls this shim once per
 * buffer: it cuts the input into windows of at most 65535 bytes, runs the
 * block until the input is used up, the stream ends or is refused, or the
 * caller's output buffer is full (then JavaScript grows the buffer and calls
 * again), and applies the tolerant policy that GIF readers and web browsers
 * follow: codes after a full table without a clear code are decoded with the
 * table frozen, and a stream that does not begin with a clear code is read
 * as if one came first.  Error positions are counted over all windows.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "vornlzw.h"

#define EXPORT(name) __attribute__((export_name(#name))) __attribute__((visibility("default")))

/* Results beyond the C interface's own. */
#define VZ_UNSUPPORTED (-2) /* the settings have no decoder or encoder */
#define VZ_NO_CLEAR_LATE (-3) /* tolerant: first code not a clear code and not in the first window */

/* The table size the tolerant policy relies on, with the decoder states of
   vornlzw.h (LZW_DEC_STATE_*); both are part of the block's documented
   interface (see vornlzw.hpp's Decoder). */
enum { TABLE_SIZE = 4096 };

#define MAX_WINDOW 65535u

typedef struct VzCodec {
    VornLzwBlock b;
    int32_t encoder;       /* 1 for an encoder */
    int32_t tolerant;      /* decoder: the tolerant policy */
    int32_t started;       /* a first input window has been given */
    int32_t restarted;     /* tolerant: reread as after a clear code */
    int32_t ended;         /* decoder: the end code was met */
    int32_t bad;           /* the stream was refused */
    int32_t encoded;       /* encoder: Encode ran at least once */
    uint32_t frozenCodes;  /* tolerant: codes decoded with a full table */
    uint32_t missingClear; /* tolerant: the stream had no clear code first */
    double consumedBefore; /* input bytes of windows before the current one */
    uint32_t windowLength; /* length of the current input window */
    const uint8_t *chunk;  /* the caller's current input buffer */
    uint32_t chunkLength;
    uint32_t chunkPos;     /* bytes of the chunk handed to the block so far */
    uint8_t *out;          /* the caller's output buffer */
    uint32_t outCap;
    uint32_t outLen;       /* bytes written to it */
    uint32_t trailing;     /* decoder: input bytes after the end code */
    uint32_t windowOut;    /* length of the output window in force */
    int32_t last;          /* the block's last result */
} VzCodec;

EXPORT(vz_malloc) void *vz_malloc(uint32_t n) { return malloc(n ? n : 1); }
EXPORT(vz_free) void vz_free(void *p) { free(p); }
EXPORT(vz_realloc) void *vz_realloc(void *p, uint32_t n) { return realloc(p, n ? n : 1); }

/* A new decoder (encoder = 0) or encoder (1) for mode 1 to 3, the bits per
   sample (mode 1 and 3; LZW_GIF_UNPACKED may be OR-ed in for mode 1), the
   samples per pixel (mode 3) and the row width.  0 when out of memory. */
EXPORT(vz_new) VzCodec *vz_new(int32_t encoder, int32_t mode, int32_t bits, int32_t samples, int32_t rowWidth,
                               int32_t tolerant) {
    VzCodec *c = calloc(1, sizeof *c);
    if (!c) return 0;
    c->encoder = encoder;
    c->tolerant = tolerant;
    c->last = LZW_NEED_INPUT;
    int32_t r = encoder ? VornLzwEncodeInit(&c->b, mode) : VornLzwDecodeInit(&c->b, mode);
    if (r != LZW_OK) {
        free(c);
        return 0;
    }
    if (encoder) {
        if (mode == LZW_MODE_GIF) VornLzwEncodeSetBitsPerSample(&c->b, bits);
    } else {
        if (mode != LZW_MODE_TIFF) VornLzwDecodeSetBitsPerSample(&c->b, bits);
        if (mode == LZW_MODE_TIFF_DIFF) VornLzwDecodeSetSamplesPerPixel(&c->b, samples);
    }
    if (mode != LZW_MODE_TIFF) c->b.rowWidth = (uint16_t)rowWidth;
    return c;
}

/* Ends the codec and frees it.  An encoder not finished is simply dropped. */
EXPORT(vz_delete) void vz_delete(VzCodec *c) {
    if (!c) return;
    if (c->encoder == 1) {
        /* EncodeDone also frees the work area; its output goes to a scratch window. */
        static uint8_t scratch[64];
        int32_t r;
        do {
            VornLzwEncodeInitOutputData(&c->b, (int32_t)sizeof scratch, scratch);
            r = VornLzwEncodeDone(&c->b);
        } while (r == LZW_OUTPUT_FULL);
    } else if (c->encoder == 0) {
        VornLzwDecodeDone(&c->b);
    }
    free(c);
}

/* The next input buffer; the block keeps pointers into it until a run has
   used it up. */
EXPORT(vz_input) void vz_input(VzCodec *c, const uint8_t *data, uint32_t length) {
    c->chunk = data;
    c->chunkLength = length;
    c->chunkPos = 0;
}

/* The output buffer: writing goes on at `length` (the bytes already in it). */
EXPORT(vz_output) void vz_output(VzCodec *c, uint8_t *data, uint32_t capacity, uint32_t length) {
    c->out = data;
    c->outCap = capacity;
    c->outLen = length;
}

EXPORT(vz_out_length) uint32_t vz_out_length(const VzCodec *c) { return c->outLen; }
EXPORT(vz_frozen_codes) uint32_t vz_frozen_codes(const VzCodec *c) { return c->frozenCodes; }
EXPORT(vz_missing_clear) uint32_t vz_missing_clear(const VzCodec *c) { return c->missingClear; }
EXPORT(vz_trailing) uint32_t vz_trailing(const VzCodec *c) { return c->trailing; }

/* Input bytes consumed since the stream began, over all windows. */
EXPORT(vz_input_used) double vz_input_used(const VzCodec *c) {
    return c->consumedBefore + (double)(c->windowLength - c->b.inAvail);
}

/* Bits of the stream read so far; after a refused code, where that code ends. */
EXPORT(vz_bits_read) double vz_bits_read(const VzCodec *c) {
    const double bits = vz_input_used(c) * 8;
    int32_t used = c->b.bitCount;
    if (used < 0) used = 0;
    if (used > 8) used = 8;
    const double unread = (double)(8 - used);
    return bits >= unread ? bits - unread : 0;
}

/* Hands the block its next input window from the chunk; 0 when none is left. */
static int next_window(VzCodec *c) {
    if (c->chunkPos >= c->chunkLength) return 0;
    uint32_t n = c->chunkLength - c->chunkPos;
    if (n > MAX_WINDOW) n = MAX_WINDOW;
    const uint8_t *p = c->chunk + c->chunkPos;
    c->consumedBefore += (double)(c->windowLength - c->b.inAvail);
    if (!c->started) {
        /* The first window of a stream resets the code table. */
        if (c->encoder)
            VornLzwEncodeInitInputData(&c->b, (int32_t)n, p);
        else
            VornLzwDecodeInitInputData(&c->b, (int32_t)n, p);
        c->started = 1;
    } else {
        c->b.inBase = c->b.inCur = p;
        c->b.inEnd = p + n;
        c->b.inAvail = (uint16_t)n;
    }
    c->windowLength = n;
    c->chunkPos += n;
    return 1;
}

/* Sets the output window at the end of what the buffer holds; 0 when full. */
static int set_window(VzCodec *c) {
    uint32_t n = c->outCap - c->outLen;
    if (n == 0) return 0;
    if (n > MAX_WINDOW) n = MAX_WINDOW;
    c->windowOut = n;
    if (c->encoder)
        VornLzwEncodeInitOutputData(&c->b, (int32_t)n, c->out + c->outLen);
    else
        VornLzwDecodeInitOutputData(&c->b, (int32_t)n, c->out + c->outLen);
    return 1;
}

/* Counts what a call left in the output window. */
static void take_window(VzCodec *c, int32_t r) {
    if (r == LZW_OUTPUT_FULL && c->b.outCur == c->b.outBase)
        c->outLen += c->windowOut; /* full and rewound */
    else
        c->outLen += (uint32_t)(c->b.outCur - c->b.outBase);
}

/* Tolerant: the first code was not the clear code.  Reads the first window
   again, with the block as a clear code leaves it when the next code's read
   had not begun, so that the first code is read as the code after a clear. */
static int restart_as_after_clear(VzCodec *c) {
    if (c->consumedBefore != 0) return 0;
    const uint8_t *window = c->b.inBase;
    const int32_t length = (int32_t)c->windowLength;
    c->restarted = 1;
    c->missingClear = 1;
    VornLzwDecodeInitNoMalloc(&c->b);
    VornLzwDecodeInitInputData(&c->b, length, window);
    c->b.state = LZW_DEC_STATE_RESUME_CLEAR;
    c->b.partialCode = 0;
    c->b.pendingBits = 0;
    c->b.bitCount = 8;
    return 1;
}

/* Decodes the chunk into the output buffer.  Returns LZW_NEED_INPUT (the
   chunk is used up), LZW_OUTPUT_FULL (the buffer is full: grow it with
   vz_output and call again), LZW_END, LZW_BAD_DATA or VZ_UNSUPPORTED. */
EXPORT(vz_decode) int32_t vz_decode(VzCodec *c) {
    if (c->ended) return LZW_END;
    if (c->bad) return LZW_BAD_DATA;
    for (;;) {
        /* After a full output window the block may hold more output or the
           end code even with its input window used up: it is called again. */
        if (c->last == LZW_NEED_INPUT && !next_window(c)) return LZW_NEED_INPUT;
        if (!set_window(c)) return LZW_OUTPUT_FULL;
        int32_t r = VornLzwDecode(&c->b);
        c->last = r;
        take_window(c, r);
        if (r == LZW_OUTPUT_FULL || r == LZW_NEED_INPUT) continue;
        if (r == LZW_END) {
            c->ended = 1;
            c->trailing = c->b.inAvail + (c->chunkLength - c->chunkPos);
            return LZW_END;
        }
        if (r == LZW_BAD_DATA) {
            if (c->tolerant && c->b.state == LZW_DEC_STATE_READ && c->b.nextCode == TABLE_SIZE) {
                /* A code after the table filled up, not a clear code: the
                   block staged its string and left the table as it is. */
                ++c->frozenCodes;
                continue;
            }
            if (c->tolerant && c->b.state == LZW_DEC_STATE_START && !c->restarted) {
                if (restart_as_after_clear(c)) continue;
                c->bad = 1;
                return VZ_NO_CLEAR_LATE;
            }
            c->bad = 1;
            return LZW_BAD_DATA;
        }
        return VZ_UNSUPPORTED; /* LZW_OK: no decoder for the settings */
    }
}

/* The input is over: delivers what the decoder holds back.  Returns
   LZW_OUTPUT_FULL (grow the buffer and call again), LZW_END when the stream
   had its end code, LZW_OK when it had none (truncated), LZW_BAD_DATA. */
EXPORT(vz_decode_finish) int32_t vz_decode_finish(VzCodec *c) {
    if (c->ended) return LZW_END;
    for (;;) {
        if (!set_window(c)) return LZW_OUTPUT_FULL;
        int32_t r = VornLzwDecodeFlush(&c->b);
        take_window(c, r);
        if (r == LZW_OUTPUT_FULL) continue;
        return c->bad ? LZW_BAD_DATA : LZW_OK;
    }
}

/* Encodes the chunk into the output buffer.  Returns LZW_NEED_INPUT (the
   chunk is used up), LZW_OUTPUT_FULL (grow the buffer, call again) or
   LZW_BAD_DATA (a byte that is not a sample: see vz_input_used). */
EXPORT(vz_encode) int32_t vz_encode(VzCodec *c) {
    if (c->bad) return LZW_BAD_DATA;
    for (;;) {
        if (c->last == LZW_NEED_INPUT && !next_window(c)) {
            if (c->encoded) return LZW_NEED_INPUT;
            /* Encode runs once even on an empty stream: it writes the clear code. */
            VornLzwEncodeInitInputData(&c->b, 0, c->out);
            c->started = 1;
            c->windowLength = 0;
        }
        if (!set_window(c)) return LZW_OUTPUT_FULL;
        int32_t r = VornLzwEncode(&c->b);
        c->last = r;
        c->encoded = 1;
        take_window(c, r);
        if (r == LZW_OUTPUT_FULL || r == LZW_NEED_INPUT) continue;
        if (r == LZW_BAD_DATA) {
            c->bad = 1;
            return LZW_BAD_DATA;
        }
        return VZ_UNSUPPORTED;
    }
}

/* Ends the stream (last code, end code, last byte).  Returns LZW_OUTPUT_FULL
   (grow the buffer, call again) or LZW_OK; the codec is then spent. */
EXPORT(vz_encode_finish) int32_t vz_encode_finish(VzCodec *c) {
    for (;;) {
        if (!set_window(c)) return LZW_OUTPUT_FULL;
        int32_t r = VornLzwEncodeDone(&c->b);
        take_window(c, r);
        if (r == LZW_OUTPUT_FULL) continue;
        c->encoder = 2; /* the work area is gone: vz_delete only frees */
        return LZW_OK;
    }
}
