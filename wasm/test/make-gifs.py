# make-gifs.py - writes the GIF files of gif.test.js into a folder: Pillow
# draws them (still images at every palette size, an animation with frame
# rectangles, delays, disposal and transparency, a noise image that fills
# the code table many times); the test then has giflib re-encode each one.
import random
import sys

from PIL import Image

out = sys.argv[1]
rng = random.Random(5)


def palette(colours):
    return [rng.randrange(256) for _ in range(3 * colours)]


def graphics(w, h, colours, pal=None):
    im = Image.new("P", (w, h))
    im.putpalette(pal or palette(colours))
    px = im.load()
    rects = [(rng.randrange(w), rng.randrange(h), rng.randrange(1, w), rng.randrange(1, h), rng.randrange(colours)) for _ in range(30)]
    for y in range(h):
        for x in range(w):
            c = (x * 3 + y) % colours
            for (x0, y0, rw, rh, k) in rects:
                if x0 <= x < x0 + rw and y0 <= y < y0 + rh:
                    c = k
            px[x, y] = c
    return im


for colours in (2, 4, 8, 16, 32, 64, 128, 256):
    graphics(61, 37, colours).save(f"{out}/still-{colours}.gif", interlace=False)

noise = Image.new("P", (320, 200))
noise.putpalette(palette(256))
noise.putdata([rng.randrange(256) for _ in range(320 * 200)])
noise.save(f"{out}/noise-256.gif", interlace=False)

frames = []
base = graphics(48, 40, 16)
for i in range(4):
    im = base.copy()
    px = im.load()
    for y in range(10 + 2 * i, 30):
        for x in range(5 + 3 * i, 40):
            px[x, y] = (i * 5) % 16
    frames.append(im)
frames[0].save(f"{out}/anim-16.gif", save_all=True, append_images=frames[1:], duration=[40, 70, 100, 130],
               disposal=[1, 2, 1, 3], transparency=3, loop=0, optimize=False, interlace=False)
