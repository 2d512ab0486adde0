#!/usr/bin/python3
# tiff_layouts.py - the Python half of tiff_layouts_test.sh:
#   make OUT.tif KIND BITS SPP PLANAR ORDER WIDTH HEIGHT
#       writes an uncompressed TIFF (one strip per plane) of generated,
#       compressible samples: KIND uint, int or float, BITS per sample
#       (float: 16, 24, 32, 64), SPP samples per pixel, PLANAR 1 or 2,
#       ORDER II or MM.  Written byte by byte here, since no Python library
#       writes every such layout (24-bit floats, 64-bit integers in MM files).
#   strips FILE.tif OUT.bin [all|lzw]
#       the bytes of every strip of an uncompressed TIFF (the first image, or
#       with "all" every image), concatenated: what the file holds, read with
#       tifffile without decoding anything; with "lzw" the strips of the
#       first image as they are stored, compressed.
#   pam SAMPLES.bin OUT.pam WIDTH HEIGHT BITS SPP PLANAR ORDER
#       the PAM that `tiff-strips --pam` should write for these samples in
#       the file's layout (gray or RGB, with alpha for 2 and 4 samples).
import math
import struct
import sys


def samples(kind, bits, spp, width, height, order):
    """The samples in pixel order (chunky), as bytes in the file's order."""
    endian = '<' if order == 'II' else '>'
    out = bytearray()
    nbytes = bits // 8
    for y in range(height):
        for x in range(width):
            for s in range(spp):
                if kind == 'float':
                    v = math.sin(x / 7.0 + s) * 100.0 + y * 0.25
                    if bits == 16:
                        out += struct.pack(endian + 'e', v)
                    elif bits == 24:
                        # the top three bytes of the 32-bit float
                        b = struct.pack('>f', v)[:3]
                        out += b if order == 'MM' else b[::-1]
                    elif bits == 32:
                        out += struct.pack(endian + 'f', v)
                    else:
                        out += struct.pack(endian + 'd', v)
                else:
                    v = (x * 3 + y * 5 + s * 17 + ((x * y) >> 3)) * (1 if bits <= 8 else 257 + s)
                    if kind == 'int':
                        v = v - (1 << (bits - 1)) // 2
                    if bits < 8:
                        out.append(v & ((1 << bits) - 1))  # packed below
                        continue
                    v &= (1 << bits) - 1
                    if bits % 8 != 0:
                        raise SystemExit('integer samples of %d bits: only 1, 2, 4 or whole bytes' % bits)
                    b = v.to_bytes(nbytes, 'little' if order == 'II' else 'big')
                    out += b
    return bytes(out)


def pack_rows(values, bits, per_row, height):
    """Samples narrower than a byte packed MSB first, rows padded."""
    out = bytearray()
    for y in range(height):
        acc, n = 0, 0
        for v in values[y * per_row:(y + 1) * per_row]:
            acc = (acc << bits) | v
            n += bits
            if n == 8:
                out.append(acc)
                acc, n = 0, 0
        if n:
            out.append(acc << (8 - n))
    return bytes(out)


def make(path, kind, bits, spp, planar, order, width, height):
    endian = '<' if order == 'II' else '>'
    data = samples(kind, bits, spp, width, height, order)
    nbytes = max(bits // 8, 1)
    planes = []
    if bits < 8:
        if planar == 2:
            for s in range(spp):
                planes.append(pack_rows(data[s::spp], bits, width, height))
        else:
            planes.append(pack_rows(data, bits, width * spp, height))
    elif planar == 2:
        for s in range(spp):
            plane = bytearray()
            for i in range(s * nbytes, len(data), spp * nbytes):
                plane += data[i:i + nbytes]
            planes.append(bytes(plane))
    else:
        planes.append(data)
    fmt = {'uint': 1, 'int': 2, 'float': 3}[kind]
    photometric = 2 if spp >= 3 and planar in (1, 2) and spp <= 4 else 1
    extra = spp - (3 if photometric == 2 else 1)
    tags = []  # (tag, type, values)
    tags.append((256, 4, [width]))
    tags.append((257, 4, [height]))
    tags.append((258, 3, [bits] * spp))
    tags.append((259, 3, [1]))
    tags.append((262, 3, [photometric]))
    tags.append((273, 4, [0] * len(planes)))  # filled in below
    tags.append((277, 3, [spp]))
    tags.append((278, 4, [height]))
    tags.append((279, 4, [len(p) for p in planes]))
    tags.append((284, 3, [planar]))
    if extra > 0:
        tags.append((338, 3, [0] * extra))
    tags.append((339, 3, [fmt] * spp))
    tags.sort()
    ifd_offset = 8
    ifd_size = 2 + 12 * len(tags) + 4
    extra_at = ifd_offset + ifd_size
    blobs = bytearray()
    # Value arrays that do not fit in 4 bytes go after the IFD, the strips after them.
    def value_bytes(t, values):
        return b''.join(struct.pack(endian + ('H' if t == 3 else 'I'), v) for v in values)
    sizes = [len(value_bytes(t, v)) for (_, t, v) in tags]
    data_at = extra_at + sum(s for s in sizes if s > 4)
    offsets, at = [], data_at
    for p in planes:
        offsets.append(at)
        at += len(p)
    entries = bytearray()
    for (tag, t, values) in tags:
        if tag == 273:
            values = offsets
        vb = value_bytes(t, values)
        if len(vb) <= 4:
            field = vb + b'\0' * (4 - len(vb))
        else:
            field = struct.pack(endian + 'I', extra_at + len(blobs))
            blobs += vb
        entries += struct.pack(endian + 'HHI', tag, t, len(values)) + field
    with open(path, 'wb') as f:
        f.write((b'II' if order == 'II' else b'MM') + struct.pack(endian + 'HI', 42, ifd_offset))
        f.write(struct.pack(endian + 'H', len(tags)) + entries + struct.pack(endian + 'I', 0))
        f.write(blobs)
        for p in planes:
            f.write(p)


def strips(path, out, every, compressed=False):
    import tifffile
    with tifffile.TiffFile(path) as tif, open(path, 'rb') as raw, open(out, 'wb') as o:
        pages = tif.pages if every else tif.pages[:1]
        for page in pages:
            if page.compression != 1 and not compressed:
                raise SystemExit('%s: not uncompressed' % path)
            for offset, count in zip(page.dataoffsets, page.databytecounts):
                raw.seek(offset)
                o.write(raw.read(count))


def pam(samples, out, width, height, bits, spp, planar, order):
    import numpy
    dtype = numpy.dtype('u1' if bits == 8 else ('<u2' if order == 'II' else '>u2'))
    data = numpy.frombuffer(open(samples, 'rb').read(), dtype=dtype)
    if planar == 2:
        data = data.reshape(spp, height, width).transpose(1, 2, 0)
    data = data.reshape(height, width, spp).astype('>u2' if bits == 16 else 'u1')
    kind = {1: 'GRAYSCALE', 2: 'GRAYSCALE_ALPHA', 3: 'RGB', 4: 'RGB_ALPHA'}[spp]
    header = 'P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n' % (
        width, height, spp, 255 if bits == 8 else 65535, kind)
    with open(out, 'wb') as o:
        o.write(header.encode() + data.tobytes())


if __name__ == '__main__':
    if sys.argv[1] == 'make':
        a = sys.argv[2:]
        make(a[0], a[1], int(a[2]), int(a[3]), int(a[4]), a[5], int(a[6]), int(a[7]))
    elif sys.argv[1] == 'strips':
        mode = sys.argv[4] if len(sys.argv) > 4 else ''
        strips(sys.argv[2], sys.argv[3], mode == 'all', mode == 'lzw')
    elif sys.argv[1] == 'pam':
        a = sys.argv[2:]
        pam(a[0], a[1], int(a[2]), int(a[3]), int(a[4]), int(a[5]), int(a[6]), a[7])
    else:
        raise SystemExit('usage: tiff_layouts.py make|strips|pam ...')
