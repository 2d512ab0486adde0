#!/usr/bin/python3
# python_dask_bench.py - a folder of LZW TIFFs summed on a Dask cluster of
# 1, 2, 4, 8 and 15 worker processes: each file read by tifffile with
# vornlzw (vornlzw.dask.register) against each file read by Pillow (libtiff
# underneath), side by side on the same cluster; throughput and scaling.
#
# The stack is made once and kept (--dir, default build/dask-bench in the
# source tree): 16-bit gray images with 12 bits of smooth, noisy content,
# written by libtiff's tiffcp with horizontal differencing (Predictor 2) in
# strips of 64 rows.  It is read once before timing, so that the timed runs
# read it from the page cache.  Each worker process has one thread, and
# tifffile reads with maxworkers=1, so the workers are the only parallelism.
# GB/s are 10^9 decoded bytes a second, the median of --runs runs; scaling
# is the throughput over that of one worker.
#
# Dask starts its workers with MALLOC_TRIM_THRESHOLD_=65536 (its config
# distributed.nanny.pre-spawn-environ), which gives memory back to the
# system at once but fixes glibc's mmap threshold, so that every buffer of
# 128 KiB or more is mapped and unmapped afresh: tifffile's buffers per
# strip pay for it, Pillow's one buffer per image less.  --malloc glibc
# starts the workers without it (glibc's own adaptive threshold).
#
#   PYTHONPATH=build/default/python /usr/bin/python3 bench/python_dask_bench.py [--quick]
#       [--gigabytes 4] [--workers 1,2,4,8,15] [--runs 3] [--dir DIR] [--malloc dask|glibc]
import argparse
import concurrent.futures
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

# The exit status when Dask's scheduler is missing (ctest counts it as skipped).
SKIPPED = 77
SOURCE_TREE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def image_of(index, height, width):
    """File index's image: a smooth 12-bit field that moves from file to file, and noise."""
    rng = np.random.default_rng(index)
    y, x = np.ogrid[0:height, 0:width]
    phase = index * 0.37
    field = np.sin(x / 97.0 + phase) * np.cos(y / 61.0 - phase) + np.sin((x + y) / 233.0)
    value = 2048.0 + 900.0 * field + rng.normal(0.0, 3.0, (height, width))
    return np.clip(value, 0, 4095).astype(np.uint16)


def write_one(args):
    path, index, height, width = args
    import tifffile

    plain = path + ".plain.tif"
    tifffile.imwrite(plain, image_of(index, height, width))
    subprocess.run(["tiffcp", "-c", "lzw:2", "-r", "64", plain, path], check=True)
    os.unlink(plain)
    return os.path.getsize(path)


def make_stack(folder, count, height, width):
    """count LZW TIFFs in folder (made again when their number or size differs)."""
    stamp = os.path.join(folder, "stack.txt")
    want = "%d files of %dx%d uint16\n" % (count, height, width)
    if os.path.exists(stamp) and open(stamp).read() == want:
        return sorted(os.path.join(folder, f) for f in os.listdir(folder) if f.endswith(".tif"))
    if shutil.which("tiffcp") is None:
        sys.exit("tiffcp (libtiff-tools) is needed to write the stack")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    paths = [os.path.join(folder, "image%04d.tif" % i) for i in range(count)]
    start = time.perf_counter()
    with concurrent.futures.ProcessPoolExecutor(4) as pool:
        sizes = list(pool.map(write_one, [(p, i, height, width) for i, p in enumerate(paths)]))
    print("wrote %s in %.0f s: %.2f GB of LZW files" % (want.strip(), time.perf_counter() - start, sum(sizes) / 1e9))
    with open(stamp, "w") as f:
        f.write(want)
    return paths


def read_with_tifffile(path):
    import tifffile

    return tifffile.imread(path, maxworkers=1)


def read_with_pillow(path):
    from PIL import Image

    with Image.open(path) as image:
        return np.asarray(image).astype(np.uint16, copy=False)


READERS = {"vornlzw (tifffile)": read_with_tifffile, "Pillow (libtiff)": read_with_pillow}


def summed(client, reader, paths, shape):
    import dask
    import dask.array as da

    stack = da.stack([da.from_delayed(dask.delayed(reader, pure=True)(p), shape, np.uint16) for p in paths])
    start = time.perf_counter()
    total = client.compute(stack.sum(dtype=np.uint64)).result()
    return time.perf_counter() - start, int(total)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--quick", action="store_true", help="a small stack, 1 and 2 workers, one run (a smoke run)")
    parser.add_argument("--gigabytes", type=float, default=4.0, help="decoded size of the stack (default 4)")
    parser.add_argument("--workers", default="1,2,4,8,15", help="worker process counts (default 1,2,4,8,15)")
    parser.add_argument("--runs", type=int, default=3, help="timed runs for each count and reader (default 3)")
    parser.add_argument("--dir", help="where the stack is kept (default build/dask-bench in the source tree)")
    parser.add_argument("--malloc", choices=("dask", "glibc"), default="dask",
                        help="the workers' malloc settings: Dask's (default) or glibc's own")
    args = parser.parse_args()

    try:
        import distributed
    except ImportError:
        print("python_dask_bench: skipped: Dask's distributed scheduler (python3-distributed) is not installed")
        sys.exit(SKIPPED)

    import vornlzw
    import vornlzw.dask

    height, width = (4096, 4096)
    if args.quick:
        height, width, args.workers, args.runs = 256, 320, "1,2", 1
        args.gigabytes = 8 * height * width * 2 / 1e9
    image_bytes = height * width * 2
    count = max(1, round(args.gigabytes * 1e9 / image_bytes))
    folder = args.dir or os.path.join(SOURCE_TREE, "build", "dask-bench-quick" if args.quick else "dask-bench")
    paths = make_stack(folder, count, height, width)
    decoded = count * image_bytes
    stored = sum(os.path.getsize(p) for p in paths)
    for p in paths:  # into the page cache
        with open(p, "rb") as f:
            while f.read(1 << 24):
                pass
    print("%d files of %dx%d uint16: %.2f GB decoded, %.2f GB of LZW; %d runs each, median; %d cores on this "
          "machine; the workers' malloc settings: %s's" % (count, height, width, decoded / 1e9, stored / 1e9, args.runs,
                                                           os.cpu_count(), "Dask" if args.malloc == "dask" else "glibc"))

    if args.malloc == "glibc":
        import dask

        spawn_env = dict(dask.config.get("distributed.nanny.pre-spawn-environ"))
        spawn_env.pop("MALLOC_TRIM_THRESHOLD_", None)
        dask.config.set({"distributed.nanny.pre-spawn-environ": spawn_env})
        os.environ.pop("MALLOC_TRIM_THRESHOLD_", None)
    # The workers import vornlzw from wherever this process does.
    package_tree = os.path.dirname(os.path.dirname(os.path.abspath(vornlzw.__file__)))
    env = {"PYTHONPATH": os.pathsep.join([package_tree, os.environ.get("PYTHONPATH", "")])}
    rows = []
    for workers in [int(w) for w in args.workers.split(",")]:
        with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                                      dashboard_address=None, env=env, memory_limit=0) as cluster, \
                distributed.Client(cluster) as client:
            vornlzw.dask.register(client)
            times = {name: [] for name in READERS}
            totals = set()
            summed(client, read_with_tifffile, paths[: workers * 2], (height, width))  # warm the workers
            for _ in range(args.runs):
                for name, reader in READERS.items():  # side by side, in turn
                    seconds, total = summed(client, reader, paths, (height, width))
                    times[name].append(seconds)
                    totals.add(total)
            if len(totals) != 1:
                sys.exit("the readers' sums differ: %s" % sorted(totals))
        rows.append((workers, {name: decoded / statistics.median(t) / 1e9 for name, t in times.items()}))

    names = list(READERS)
    print()
    print("| workers | " + " | ".join("%s GB/s | scaling" % n for n in names) + " | vornlzw / Pillow |")
    print("|---:|" + "---:|---:|" * len(names) + "---:|")
    base = rows[0][1]
    for workers, speed in rows:
        cells = " | ".join("%.2f | %.2fx" % (speed[n], speed[n] / base[n]) for n in names)
        print("| %d | %s | %.2fx |" % (workers, cells, speed[names[0]] / speed[names[1]]))


if __name__ == "__main__":
    main()
