/* wuffs_peer.c - Wuffs 0.4's GIF LZW decoder as a benchmark peer: the
 * single-file release compiled here on its own (only its base and LZW
 * modules) and driven as a black box on a bare GIF code stream.  Built only
 * when the release file is there (bench/CMakeLists.txt, VORNLZW_WUFFS_SOURCE). */
#define WUFFS_IMPLEMENTATION
#define WUFFS_CONFIG__MODULES
#define WUFFS_CONFIG__MODULE__BASE
#define WUFFS_CONFIG__MODULE__LZW
#include VORNLZW_WUFFS_FILE

#include "wuffs_peer.h"

long WuffsPeerGifDecode(const uint8_t* stream, size_t streamLen, int codeSize, uint8_t* out, size_t outLen) {
    wuffs_lzw__decoder dec;
    wuffs_lzw__decoder* d = &dec;
    wuffs_base__status st =
        wuffs_lzw__decoder__initialize(d, sizeof *d, WUFFS_VERSION, WUFFS_INITIALIZE__DEFAULT_OPTIONS);
    if (!wuffs_base__status__is_ok(&st)) return -1;
    st = wuffs_lzw__decoder__set_quirk(d, WUFFS_LZW__QUIRK_LITERAL_WIDTH_PLUS_ONE, (uint64_t)codeSize + 1);
    if (!wuffs_base__status__is_ok(&st)) return -1;
    wuffs_base__io_buffer src = wuffs_base__ptr_u8__reader((uint8_t*)stream, streamLen, true);
    wuffs_base__io_buffer dst = wuffs_base__ptr_u8__writer(out, outLen);
    st = wuffs_lzw__decoder__transform_io(d, &dst, &src, wuffs_base__make_slice_u8(NULL, 0));
    if (!wuffs_base__status__is_ok(&st)) return -1;
    return (long)dst.meta.wi;
}

const char* WuffsPeerVersion(void) { return WUFFS_VERSION_STRING; }
