/* wuffs_peer.h - Wuffs's GIF LZW decoder as a benchmark peer (wuffs_peer.c):
 * present when VORNLZW_BENCH_WUFFS is defined. */
#ifndef VORNLZW_BENCH_WUFFS_PEER_H
#define VORNLZW_BENCH_WUFFS_PEER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Decodes a bare GIF LZW code stream of minimum code size codeSize into out,
 * one byte per pixel; the bytes written, or -1 on an error.  */
long WuffsPeerGifDecode(const uint8_t* stream, size_t streamLen, int codeSize, uint8_t* out, size_t outLen);

/* The release's version string. */
const char* WuffsPeerVersion(void);

#ifdef __cplusplus
}
#endif

#endif
