#!/usr/bin/python3
# python_bench.py - the Python side of vornlzw against what Debian's Python
# users have: the same LZW TIFF read by Pillow (libtiff underneath) and by
# tifffile with vornlzw.register_tifffile(), and the same GIF file read by
# Pillow (its own LZW decoder) and by vornlzw.read_gif; MB/s side by side.
#
# The TIFFs are written by libtiff's tiffcp from generated images and, when
# bench/fetch-corpus.sh has run, three of its photographs (or from --image
# FILE, any picture Pillow opens), in one strip and in strips of 8 KiB; the
# GIF file by Pillow, from a photograph quantized to 256 colours.  MB/s are 10^6 decoded image bytes per second,
# the median of --repeat runs, each run reading the file from memory.
# A second table reads 16-bit images in one-row strips with maxworkers=1 and
# with tifffile's default, now and as before (tifffile's own thread count,
# the GIL let go on every call).
#
#   PYTHONPATH=build/default/python /usr/bin/python3 bench/python_bench.py [--quick] [--image FILE]
import argparse
import io
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
import tifffile
from PIL import Image

import vornlzw


def photo_like(h, w, channels, seed=1):
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:h, 0:w]
    base = (np.sin(x / 37.0) * np.cos(y / 23.0) + np.sin((x + y) / 91.0)) * 0.25 + 0.5
    if channels > 1:
        base = base[..., None] * (1.0 - 0.15 * np.arange(channels))
    value = np.clip(base + rng.normal(0.0, 0.006, base.shape), 0.0, 1.0)
    return (value * 255).astype(np.uint8)


def median_time(function, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def best_time(function, repeat):
    """The fastest of repeat runs: threads on a shared machine scatter widely."""
    return min(median_time(function, 1) for _ in range(repeat))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--quick", action="store_true", help="small images, few runs (a smoke run)")
    parser.add_argument("--image", help="a picture to use instead of the generated ones")
    parser.add_argument("--corpus", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "data"),
                        help="the photographs of bench/fetch-corpus.sh, used when present (default: bench/data)")
    parser.add_argument("--repeat", type=int, default=0)
    args = parser.parse_args()
    repeat = args.repeat or (2 if args.quick else 9)
    h, w = (256, 320) if args.quick else (2048, 2048)

    if args.image:
        with Image.open(args.image) as im:
            picture = np.array(im.convert("RGB"))
        images = {"gray": np.array(Image.fromarray(picture).convert("L")), "rgb": picture}
    else:
        images = {"gray": photo_like(h, w, 1), "rgb": photo_like(h, w, 3)}
        manifest = os.path.join(args.corpus, "manifest.txt")
        if not args.quick and os.path.exists(manifest):
            for line in open(manifest):
                if line.startswith("#") or not line.strip():
                    continue
                name, width, height, channels, file = line.split()
                if name not in ("camera", "astronaut", "page"):
                    continue
                raw = np.fromfile(os.path.join(args.corpus, file), np.uint8)
                shape = (int(height), int(width)) + ((int(channels),) if int(channels) > 1 else ())
                images[name] = raw.reshape(shape)

    vornlzw.register_tifffile()
    rows = []
    small = []
    with tempfile.TemporaryDirectory() as tmp:
        for name, array in images.items():
            plain = os.path.join(tmp, name + ".tif")
            tifffile.imwrite(plain, array, photometric="rgb" if array.ndim == 3 else "minisblack")
            row_bytes = array.shape[1] * (array.shape[2] if array.ndim == 3 else 1)
            for predictor in (1, 2):
                for strips in ("1 strip", "8K strips"):
                    lzw = os.path.join(tmp, "%s-%d-%s.tif" % (name, predictor, strips[0]))
                    rows_per_strip = array.shape[0] if strips == "1 strip" else max(1, 8192 // row_bytes)
                    subprocess.run(["tiffcp", "-c", "lzw:%d" % predictor, "-r", str(rows_per_strip), plain, lzw],
                                   check=True)
                    with open(lzw, "rb") as f:
                        data = f.read()

                    def pillow():
                        with Image.open(io.BytesIO(data)) as im:
                            im.load()
                            return im

                    def ours(workers=1):
                        return tifffile.imread(io.BytesIO(data), maxworkers=workers)

                    assert np.array_equal(np.array(pillow()), array) and np.array_equal(ours(), array)
                    size = array.nbytes / 1e6
                    t_pil = median_time(pillow, repeat)
                    t_one = median_time(ours, repeat)
                    t_all = median_time(lambda: ours(None), repeat) if strips != "1 strip" else t_one
                    rows.append(("TIFF %s pred%d %s" % (name, predictor, strips), "Pillow (libtiff)", size / t_pil,
                                 "tifffile+vornlzw", size / t_one, size / t_all))

        # Small strips on tifffile's threads: 16-bit images in one-row strips,
        # read with maxworkers=1 and with tifffile's default, and as before
        # the module kept the GIL for small inputs and gave LZW pages of
        # small segments one thread: tifffile's own count of threads (the
        # property register_tifffile wraps) with the GIL let go on every call.
        threshold = vornlzw._vornlzw._set_gil_threshold(0)
        vornlzw._vornlzw._set_gil_threshold(threshold)
        tifffile_workers = tifffile.TiffPage.__dict__["maxworkers"]._vornlzw_original.func
        for width in (2048, 4096, 8192, 16384, 32768, 65536):
            rows_total = max(16, (1 if args.quick else 8) * (1 << 20) // (2 * width))
            y, x = np.mgrid[0:rows_total, 0:width]
            gray16 = ((np.sin(x / 37.0) * np.cos(y / 23.0) * 0.25 + 0.5) * 65535).astype(np.uint16)
            plain = os.path.join(tmp, "small.tif")
            lzw = os.path.join(tmp, "small-lzw.tif")
            tifffile.imwrite(plain, gray16)
            subprocess.run(["tiffcp", "-c", "lzw:2", "-r", "1", plain, lzw], check=True)
            with open(lzw, "rb") as f:
                data = f.read()
            with tifffile.TiffFile(io.BytesIO(data)) as tif:
                before_workers = tifffile_workers(tif.pages[0])

            def read(workers, data=data):
                return tifffile.imread(io.BytesIO(data), maxworkers=workers)

            assert np.array_equal(read(None), gray16)
            size = gray16.nbytes / 1e6
            t_one = best_time(lambda: read(1), repeat)
            t_default = best_time(lambda: read(None), repeat)
            vornlzw._vornlzw._set_gil_threshold(0)
            t_before = best_time(lambda: read(before_workers), repeat)
            vornlzw._vornlzw._set_gil_threshold(threshold)
            small.append(("gray16 %d wide, one-row strips of %d bytes" % (width, 2 * width), size / t_one,
                          size / t_default, before_workers, size / t_before))

        # A GIF file of one frame: Pillow writes it; Pillow reads it (its own
        # LZW decoder) and vornlzw.read_gif reads it.
        source = images.get("astronaut", images["rgb"])
        indices = np.array(Image.fromarray(source).quantize(256))
        buf = io.BytesIO()
        Image.fromarray(indices, "P").save(buf, "GIF", interlace=False)
        gif = buf.getvalue()

        def pillow_gif():
            with Image.open(io.BytesIO(gif)) as im:
                im.load()
                return im

        def ours_gif():
            return vornlzw.read_gif(gif)

        assert np.array_equal(np.array(pillow_gif()), indices)
        assert np.array_equal(ours_gif().frames[0].indices, indices)
        size = indices.nbytes / 1e6
        t_pil = median_time(pillow_gif, repeat)
        t_ours = median_time(ours_gif, repeat)
        rows.append(("GIF file, one frame of 256 colours", "Pillow", size / t_pil, "vornlzw.read_gif", size / t_ours,
                     size / t_ours))

    print("images: %s; median of %d runs, MB/s of decoded bytes (Python %s, tifffile %s, Pillow %s)"
          % (", ".join("%s %dx%d" % (n, a.shape[1], a.shape[0]) for n, a in images.items()), repeat,
             sys.version.split()[0], tifffile.__version__, Image.__version__))
    print()
    print("| file | peer | peer MB/s | ours | ours MB/s, 1 thread | ours MB/s, tifffile's threads | × (1 thread) |")
    print("|---|---|---:|---|---:|---:|---:|")
    for name, peer, peer_speed, us, one, many in rows:
        print("| %s | %s | %.1f | %s | %.1f | %.1f | %.2f× |" % (name, peer, peer_speed, us, one, many, one / peer_speed))
    print()
    print("Small strips on tifffile's threads (fastest of %d runs, MB/s; now: the GIL kept below %d bytes of work, "
          "LZW pages of segments under 64 KiB on one thread by default):" % (repeat, threshold))
    print()
    print("| file | maxworkers=1 | default, now | × | default before (threads, GIL always let go) | × |")
    print("|---|---:|---:|---:|---:|---:|")
    for name, one, now, workers, before in small:
        print("| %s | %.1f | %.1f | %.2f× | %.1f (%d) | %.2f× |" % (name, one, now, now / one, before, workers,
                                                              before / one))


if __name__ == "__main__":
    main()
