# conftest.py - shared helpers of the Python tests: seeded images, libtiff's
# tiffcp and giflib's gifbuild run as black boxes, and a reader of the LZW
# image data in a GIF file.
import os
import shutil
import subprocess

import numpy as np
import pytest


def run(*command, stdin=None):
    """Runs a peer's command line tool; its failure fails the test."""
    result = subprocess.run(command, input=stdin, capture_output=True, check=False)
    assert result.returncode == 0, "%s failed: %s" % (command[0], result.stderr.decode(errors="replace"))
    return result.stdout


def need(tool):
    path = shutil.which(tool)
    assert path, "%s is not installed (scripts/test.sh installs it)" % tool
    return path


def photo_like(shape, dtype=np.uint8, seed=1):
    """A smooth image with some noise: compressible, but not trivially."""
    rng = np.random.default_rng(seed)
    h, w = shape[0], shape[1]
    y, x = np.mgrid[0:h, 0:w]
    base = (np.sin(x / 7.0) + np.cos(y / 11.0)) * 0.25 + 0.5
    if len(shape) == 3:
        base = base[..., None] * (1.0 + 0.2 * np.arange(shape[2]))
    noise = rng.normal(0.0, 0.02, size=shape)
    value = np.clip(base + noise, 0.0, 1.0) if dtype != np.float32 else base + noise
    if np.dtype(dtype).kind == "f":
        return (value * 1000.0 - 300.0).astype(dtype)
    top = np.iinfo(dtype).max
    return (np.clip(value, 0.0, 1.0) * top).astype(dtype)


CODES = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"


def giflib_gif(indices, colours, interlaced=False):
    """A one-frame GIF written by giflib's gifbuild from its text form."""
    need("gifbuild")
    h, w = indices.shape
    hexmode = colours > len(CODES)
    lines = ["screen width %d" % w, "screen height %d" % h, "screen colors %d" % colours,
             "screen background 0", "pixel aspect byte 0", "", "screen map", "\tsort flag off"]
    for i in range(colours):
        key = "%02x" % i if hexmode else CODES[i]
        lines.append("\trgb %03d %03d %03d is %s" % (i % 256, (i * 7) % 256, (i * 13) % 256, key))
    lines += ["end", "", "image # 1", "image left 0", "image top 0"]
    if interlaced:
        lines.append("image interlaced")
    lines.append("image bits %d by %d%s" % (w, h, " hex" if hexmode else ""))
    for row in indices:
        lines.append("".join(("%02x" % v) if hexmode else CODES[v] for v in row))
    lines.append("")
    return run("gifbuild", stdin="\n".join(lines).encode())


def gif_frames(data):
    """(minimum code size, width, height, interlaced, LZW bytes) of each frame of a GIF file."""
    assert data[:6] in (b"GIF87a", b"GIF89a")
    pos = 13
    flags = data[10]
    if flags & 0x80:
        pos += 3 * (2 << (flags & 7))
    frames = []
    while pos < len(data):
        kind = data[pos]
        if kind == 0x3B:
            break
        if kind == 0x21:  # extension: label, then sub-blocks
            pos += 2
            while data[pos]:
                pos += data[pos] + 1
            pos += 1
            continue
        assert kind == 0x2C, "unexpected block 0x%02x" % kind
        w = int.from_bytes(data[pos + 5 : pos + 7], "little")
        h = int.from_bytes(data[pos + 7 : pos + 9], "little")
        local = data[pos + 9]
        pos += 10
        if local & 0x80:
            pos += 3 * (2 << (local & 7))
        code_size = data[pos]
        pos += 1
        parts = []
        while data[pos]:
            parts.append(data[pos + 1 : pos + 1 + data[pos]])
            pos += data[pos] + 1
        pos += 1
        frames.append((code_size, w, h, bool(local & 0x40), b"".join(parts)))
    return frames


@pytest.fixture
def files(tmp_path):
    """A folder for the test's files."""
    return tmp_path


def interlaced_rows(indices):
    """The rows of an image in the order an interlaced GIF stores them."""
    h = len(indices)
    order = [r for start, step in ((0, 8), (4, 8), (2, 4), (1, 2)) for r in range(start, h, step)]
    return indices[order]


def sub_blocks(data):
    return b"".join(bytes([len(data[i : i + 255])]) + data[i : i + 255] for i in range(0, len(data), 255)) + b"\x00"


def make_gif(width, height, frames, palette_size=256, background=0, loop=None, tail=b"\x3b"):
    """A GIF89a file made by hand: a global palette of palette_size colours
    (colour i is (i, 255 - i, i // 2)), an optional NETSCAPE2.0 loop count,
    and each frame a dict of indices (2-D uint8) and optional left, top,
    delay, disposal, transparent (a Graphic Control Extension when any of the
    three is given), interlaced, local (a local palette of that many
    colours), code_size, lzw (the image data; by default vornlzw's encoding
    of the indices), before (bytes put before its blocks)."""
    import struct

    import vornlzw

    def palette(n):
        return b"".join(bytes((i % 256, 255 - i % 256, (i // 2) % 256)) for i in range(n))

    size_bits = max(0, (palette_size - 1).bit_length() - 1)
    out = b"GIF89a" + struct.pack("<HHBBB", width, height, 0x80 | 0x70 | size_bits, background, 0)
    out += palette(2 << size_bits)
    if loop is not None:
        out += b"\x21\xff\x0bNETSCAPE2.0" + struct.pack("<BBHB", 3, 1, loop, 0)
    for f in frames:
        indices = np.asarray(f["indices"], np.uint8)
        h, w = indices.shape
        out += f.get("before", b"")
        if any(k in f for k in ("delay", "disposal", "transparent")):
            t = f.get("transparent")
            out += b"\x21\xf9\x04" + struct.pack("<BHBB", (f.get("disposal", 0) << 2) | (t is not None),
                                                 f.get("delay", 0), t or 0, 0)
        flags = 0x40 if f.get("interlaced") else 0
        local = b""
        if f.get("local"):
            bits = (f["local"] - 1).bit_length() - 1
            flags |= 0x80 | bits
            local = palette(2 << bits)[::-1]
        out += b"\x2c" + struct.pack("<HHHHB", f.get("left", 0), f.get("top", 0), w, h, flags) + local
        code_size = f.get("code_size", 8)
        stored = interlaced_rows(indices) if f.get("interlaced") else indices
        lzw = f["lzw"] if "lzw" in f else vornlzw.encode(stored.tobytes(), "gif", bits=code_size)
        out += bytes([code_size]) + sub_blocks(lzw)
    return out + tail
