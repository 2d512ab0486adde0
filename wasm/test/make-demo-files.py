# make-demo-files.py - writes the files demo.test.js opens in the demo page,
# into the folder given: uncompressed TIFFs written by tifffile (a 4-bit
# palette one by hand, as tifffile packs 4-bit samples only through
# imagecodecs), which the test turns into LZW TIFFs with libtiff's tiffcp,
# and an animated GIF drawn by Pillow.  Each kind of file the page maps
# differently: 8-bit grey, RGB, 1-bit bilevel in both photometrics (the same
# samples), a 4-bit palette, 16-bit and float32 values over a narrow range
# (with NaNs), and a GIF animation.  The samples are also written raw
# (*.raw, little-endian), and the animation's frames as Pillow composites
# them (anim-K.rgba), for the test to check the canvas against.
import struct
import sys

import numpy as np
import tifffile
from PIL import Image, ImageDraw

out = sys.argv[1]
yy, xx = np.mgrid[0:48, 0:64]

# 8-bit grey: a horizontal ramp with a dark square.
grey = (xx * 4).astype(np.uint8)
grey[16:32, 24:40] = 10
tifffile.imwrite(f"{out}/grey8.tif", grey, photometric="minisblack")
grey.tofile(f"{out}/grey8.raw")

# RGB, wider than the page: red rises left to right, green top to bottom,
# blue is constant.
ry, rx = np.mgrid[0:120, 0:1000]
rgb = np.stack([rx * 255 // 999, ry * 2, np.full_like(rx, 160)], axis=-1).astype(np.uint8)
tifffile.imwrite(f"{out}/rgb.tif", rgb, photometric="rgb")
rgb.tofile(f"{out}/rgb.raw")

# Bilevel: samples 1 in the left half and in a square on the right half.
# The same samples are written as BlackIsZero and as WhiteIsZero.
bits = np.zeros((48, 64), bool)
bits[:, :32] = True
bits[16:32, 40:56] = True
tifffile.imwrite(f"{out}/bilevel-blackiszero.tif", bits, photometric="minisblack")
tifffile.imwrite(f"{out}/bilevel-whiteiszero.tif", bits, photometric="miniswhite")
bits.astype(np.uint8).tofile(f"{out}/bilevel.raw")

# 16-bit: values 1000 to 4000 only (a 12-bit sensor), a ramp.
grey16 = (1000 + xx * 3000 // 63).astype(np.uint16)
tifffile.imwrite(f"{out}/grey16.tif", grey16, photometric="minisblack")
grey16.tofile(f"{out}/grey16.raw")

# float32: a smooth surface from -2.5 to 7.5 with a hole of NaNs.
surface = (-2.5 + 10.0 * (xx + yy) / (63 + 47)).astype(np.float32)
surface[4:12, 4:12] = np.nan
tifffile.imwrite(f"{out}/float32.tif", surface, photometric="minisblack")
surface.tofile(f"{out}/float32.raw")

# 4-bit palette: sixteen vertical bars, index k in bar k, each a distinct
# colour.  Written by hand: one strip, samples packed two to a byte.
width, height = 64, 32
index = (xx[:height, :width] // 4).astype(np.uint8)
packed = (index[:, 0::2] << 4) | index[:, 1::2]
colours = [((k * 97) % 256, (k * 53 + 40) % 256, (255 - k * 16) % 256) for k in range(16)]
colourmap = [c[0] * 257 for c in colours] + [c[1] * 257 for c in colours] + [c[2] * 257 for c in colours]
data = packed.tobytes()
SHORT, LONG = 3, 4
data_at = 8
map_at = data_at + len(data)
ifd_at = map_at + 2 * len(colourmap)
tags = [(256, SHORT, 1, width), (257, SHORT, 1, height), (258, SHORT, 1, 4), (259, SHORT, 1, 1),
        (262, SHORT, 1, 3), (273, LONG, 1, data_at), (277, SHORT, 1, 1), (278, SHORT, 1, height),
        (279, LONG, 1, len(data)), (320, SHORT, len(colourmap), map_at)]
ifd = struct.pack("<H", len(tags))
for tag, kind, count, value in tags:
    ifd += struct.pack("<HHI", tag, kind, count) + (struct.pack("<HH", value, 0) if kind == SHORT and count == 1 else struct.pack("<I", value))
ifd += struct.pack("<I", 0)
with open(f"{out}/palette4.tif", "wb") as f:
    f.write(b"II*\0" + struct.pack("<I", ifd_at) + data + struct.pack(f"<{len(colourmap)}H", *colourmap) + ifd)
index.tofile(f"{out}/palette4.raw")
np.array(colours, np.uint8).tofile(f"{out}/palette4-colours.raw")

# An animation: a square that moves right, on a striped background, looping.
frames = []
for i in range(6):
    im = Image.new("P", (48, 32), 0)
    im.putpalette([240, 240, 240, 30, 30, 30, 220, 40, 40, 40, 90, 220] + [0] * (3 * 252))
    draw = ImageDraw.Draw(im)
    for y in range(0, 32, 8):
        draw.rectangle([0, y, 47, y + 3], fill=1)
    draw.rectangle([4 + 6 * i, 8, 15 + 6 * i, 23], fill=2 + i % 2)
    frames.append(im)
frames[0].save(f"{out}/anim.gif", save_all=True, append_images=frames[1:], duration=150, loop=0, optimize=False, disposal=1)
with Image.open(f"{out}/anim.gif") as im:
    for i in range(im.n_frames):
        im.seek(i)
        with open(f"{out}/anim-{i}.rgba", "wb") as f:
            f.write(im.convert("RGBA").tobytes())
