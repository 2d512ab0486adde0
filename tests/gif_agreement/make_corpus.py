#!/usr/bin/env python3
"""make_corpus.py - writes the GIF corpus of the agreement test into corpus/.

Three kinds of file, each named for what it holds:
  pillow-*    written by Pillow (animated, interlaced, local tables, loop
              count, transparency, disposal methods);
  giflib-*    Pillow's files rebuilt by giflib's gifbuild from its own text
              dump (gifbuild -d), so that giflib's encoder wrote the data;
  hand-*      written here byte by byte, valid and damaged: cut short, an
              early end code, a bad code, an unknown block type, a later
              frame with minimum code size 12, a full code table without a
              clear code, no leading clear code, a trailing NETSCAPE block,
              frames outside the screen.
The corpus is committed; run this again only to change it:
  /usr/bin/python3 tests/gif_agreement/make_corpus.py [gifbuild]
"""
import io
import os
import shutil
import struct
import subprocess
import sys

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus")


# ------------------------------------------------------------ LZW by hand

def pack_codes(codes):
    """(code, width) pairs packed least significant bit first, as GIF does."""
    out = bytearray()
    acc = bits = 0
    for code, width in codes:
        acc |= code << bits
        bits += width
        while bits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            bits -= 8
    if bits:
        out.append(acc & 0xFF)
    return bytes(out)


def literal_codes(indices, min_size, leading_clear=True, end=True):
    """Every index as a literal code, a clear code before every second one,
    so that the code width stays min_size + 1 (no decoder widens it)."""
    clear, width = 1 << min_size, min_size + 1
    codes = []
    for i, v in enumerate(indices):
        if i % 2 == 0 and (i > 0 or leading_clear):
            codes.append((clear, width))
        codes.append((v, width))
    if end:
        codes.append((clear + 1, width))
    return codes


def lzw_codes(indices, min_size, clear_when_full=True):
    """A real LZW encoding (strings, growing widths).  With clear_when_full
    False the table fills up and the rest is coded with it frozen, no clear
    code sent (what some encoders write and browsers read)."""
    clear, end = 1 << min_size, (1 << min_size) + 1
    width = min_size + 1
    table = {(i,): i for i in range(clear)}
    next_code = end + 1
    codes = [(clear, width)]
    prefix = ()
    for v in indices:
        candidate = prefix + (v,)
        if candidate in table:
            prefix = candidate
            continue
        codes.append((table[prefix], width))
        if next_code < 4096:
            table[candidate] = next_code
            next_code += 1
            if next_code > (1 << width) and width < 12:
                width += 1
        elif clear_when_full:
            codes.append((clear, width))
            table = {(i,): i for i in range(clear)}
            next_code, width = end + 1, min_size + 1
        prefix = (v,)
    if prefix:
        codes.append((table[prefix], width))
        if next_code < 4096 and next_code + 1 > (1 << width) and width < 12:
            width += 1
    codes.append((end, width))
    return codes


def sub_blocks(data, size=255):
    out = bytearray()
    for at in range(0, len(data), size):
        piece = data[at:at + size]
        out += bytes([len(piece)]) + piece
    return bytes(out + b"\0")


# ------------------------------------------------------------ GIF by hand

def palette(bits, seed=0):
    return bytes((i * 37 + seed * 11 + k * 85) & 0xFF for i in range(1 << bits) for k in range(3))


def header(width, height, table_bits=None, background=0):
    flags = 0 if table_bits is None else 0x80 | (table_bits - 1)
    out = b"GIF89a" + struct.pack("<HHBBB", width, height, flags, background, 0)
    if table_bits is not None:
        out += palette(table_bits)
    return out


def netscape(loop):
    return b"\x21\xff\x0bNETSCAPE2.0\x03\x01" + struct.pack("<H", loop) + b"\0"


def control(delay=0, disposal=0, transparent=None):
    flags = (disposal << 2) | (1 if transparent is not None else 0)
    return b"\x21\xf9\x04" + struct.pack("<BHB", flags, delay, transparent or 0) + b"\0"


def interlaced_order(rows):
    order = []
    for start, step in ((0, 8), (4, 8), (2, 4), (1, 2)):
        order += list(range(start, len(rows), step))
    return [rows[i] for i in order]


def image(left, top, width, height, indices, min_size, *, codes=None, interlaced=False, local_bits=None,
          data=None, block_size=255):
    """An image descriptor, its table and its data.  `codes` replaces the
    literal coding; `data` the packed bytes."""
    flags = (0x40 if interlaced else 0) | (0 if local_bits is None else 0x80 | (local_bits - 1))
    out = b"\x2c" + struct.pack("<HHHHB", left, top, width, height, flags)
    if local_bits is not None:
        out += palette(local_bits, seed=7)
    stored = indices
    if interlaced:
        rows = [indices[y * width:(y + 1) * width] for y in range(height)]
        stored = [v for row in interlaced_order(rows) for v in row]
    if data is None:
        data = pack_codes(codes if codes is not None else literal_codes(stored, min_size))
    return out + bytes([min_size]) + sub_blocks(data, block_size)


def pattern(width, height, levels, seed=0):
    return [((x * 3 + y * 5 + seed) // 2) % levels for y in range(height) for x in range(width)]


def noise(width, height, levels, seed=12345):
    out, state = [], seed
    for _ in range(width * height):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        out.append((state >> 16) % levels)
    return out


def hand_files():
    files = {}
    p4 = pattern(6, 5, 4)
    # Valid ones.
    files["hand-two-frames-loop.gif"] = (header(8, 6, 2) + netscape(0) + control(5, 1) +
                                         image(0, 0, 6, 5, p4, 2) + control(9, 2, transparent=3) +
                                         image(2, 1, 6, 5, pattern(6, 5, 4, 1), 2) + b"\x3b")
    files["hand-interlaced-local.gif"] = (header(11, 13, 3) +
                                          image(0, 0, 11, 13, pattern(11, 13, 8), 3, interlaced=True,
                                                local_bits=3) + b"\x3b")
    files["hand-no-global-table.gif"] = header(5, 3) + image(0, 0, 5, 3, pattern(5, 3, 4), 2) + b"\x3b"
    files["hand-outside-screen.gif"] = (header(4, 4, 2) + image(2, 3, 6, 5, p4, 2) + b"\x3b")
    files["hand-loop-after-frame.gif"] = (header(6, 5, 2) + image(0, 0, 6, 5, p4, 2) + netscape(7) +
                                          image(0, 0, 6, 5, p4, 2) + b"\x3b")
    files["hand-one-byte-blocks.gif"] = (header(6, 5, 2) + image(0, 0, 6, 5, p4, 2, block_size=1) + b"\x3b")
    big = noise(120, 100, 256)  # fills the code table several times
    files["hand-full-table-no-clear.gif"] = (header(120, 100, 8) +
                                             image(0, 0, 120, 100, big, 8,
                                                   codes=lzw_codes(big, 8, clear_when_full=False)) + b"\x3b")
    files["hand-full-table-cleared.gif"] = (header(120, 100, 8) +
                                            image(0, 0, 120, 100, big, 8, codes=lzw_codes(big, 8)) + b"\x3b")
    # Damaged ones.
    files["hand-no-leading-clear.gif"] = (header(6, 5, 2) +
                                          image(0, 0, 6, 5, p4, 2, codes=literal_codes(p4, 2, leading_clear=False)) +
                                          b"\x3b")
    early = literal_codes(p4[:14], 2)  # ends after two rows and a bit
    files["hand-early-end.gif"] = (header(6, 5, 2) + control(transparent=2) +
                                   image(0, 0, 6, 5, p4, 2, codes=early) + b"\x3b")
    bad = literal_codes(p4[:9], 2, end=False) + [(4, 3), (7, 3)]  # 7 right after a clear code
    files["hand-bad-code.gif"] = header(6, 5, 2, background=1) + image(0, 0, 6, 5, p4, 2, codes=bad) + b"\x3b"
    files["hand-no-end-code.gif"] = (header(6, 5, 2) +
                                     image(0, 0, 6, 5, p4, 2, codes=literal_codes(p4, 2, end=False)) + b"\x3b")
    files["hand-data-ends-early.gif"] = (header(6, 5, 2) +
                                         image(0, 0, 6, 5, p4, 2, codes=literal_codes(p4[:20], 2, end=False)) +
                                         image(0, 0, 6, 5, p4, 2) + b"\x3b")
    two = header(8, 6, 2) + image(0, 0, 6, 5, p4, 2) + image(1, 1, 6, 5, pattern(6, 5, 4, 2), 2, interlaced=True)
    files["hand-unknown-block.gif"] = two + b"\x99\x01\x02\x03" + image(0, 0, 6, 5, p4, 2) + b"\x3b"
    code12 = b"\x2c" + struct.pack("<HHHHB", 0, 0, 6, 5, 0) + b"\x0c" + sub_blocks(b"\x00\x10\x20")
    files["hand-later-code-size-12.gif"] = two + code12 + image(0, 0, 6, 5, p4, 2) + b"\x3b"
    files["hand-first-code-size-12.gif"] = header(6, 5, 2) + code12 + b"\x3b"
    whole = two + b"\x3b"
    files["hand-cut-in-data.gif"] = whole[:len(whole) - 9]
    files["hand-cut-in-descriptor.gif"] = two + b"\x2c\x00\x00"
    files["hand-no-trailer.gif"] = two
    files["hand-not-a-gif.gif"] = b"GIF90a" + whole[6:]
    return files


# ------------------------------------------------------------ Pillow and giflib

def pillow_files():
    files = {}

    def frame(width, height, seed, colours=256):
        im = Image.new("P", (width, height))
        im.putdata([(x * 7 + y * 13 + seed * 29) % colours for y in range(height) for x in range(width)])
        im.putpalette([(i * k * 31 + seed) & 0xFF for i in range(256) for k in (1, 2, 3)])
        return im

    def save(name, images, **options):
        buf = io.BytesIO()
        images[0].save(buf, format="GIF", save_all=len(images) > 1, append_images=images[1:], **options)
        files[name] = buf.getvalue()

    save("pillow-still.gif", [frame(40, 30, 1)])
    save("pillow-interlaced.gif", [frame(33, 41, 2)], interlace=True)
    save("pillow-anim-loop.gif", [frame(20, 16, s, 16) for s in range(4)], loop=0, duration=[40, 80, 120, 160],
         disposal=[0, 1, 2, 3], optimize=False)
    save("pillow-anim-transparent.gif", [frame(24, 24, s, 8) for s in range(3)], loop=5, duration=100,
         transparency=0, disposal=2, optimize=False)
    save("pillow-local-tables.gif", [frame(18, 12, 3), frame(18, 12, 9)], loop=1, duration=50, optimize=False)
    return files


def giflib_files(pillow, gifbuild):
    files = {}
    for name, data in pillow.items():
        dump = subprocess.run([gifbuild, "-d"], input=data, capture_output=True, check=True).stdout
        built = subprocess.run([gifbuild], input=dump, capture_output=True, check=True).stdout
        files[name.replace("pillow-", "giflib-")] = built
    return files


def main():
    gifbuild = sys.argv[1] if len(sys.argv) > 1 else shutil.which("gifbuild")
    if not gifbuild:
        sys.exit("make_corpus.py: gifbuild (giflib-tools) not found")
    os.makedirs(OUT, exist_ok=True)
    pillow = pillow_files()
    files = {**hand_files(), **pillow, **giflib_files(pillow, gifbuild)}
    for name, data in sorted(files.items()):
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)
    print(f"{len(files)} files in {OUT}")


if __name__ == "__main__":
    main()
