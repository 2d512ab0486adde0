# test_dask.py - vornlzw on the worker processes of a Dask cluster (Debian's
# python3-distributed): vornlzw.dask.register installs its plugin on the
# workers there and on those that join later, and a cluster then reads a
# stack of LZW TIFFs that libtiff wrote (tifffile on the workers) and a zarr
# array compressed with vornlzw's codec, equal to the samples libtiff reads
# (through Pillow).  The test starts its own cluster on the loopback
# address and closes it; every wait has a time limit.
import os

import numpy as np
import pytest

import vornlzw

from conftest import need, photo_like, run

distributed = pytest.importorskip("distributed", reason="python3-distributed is not installed (scripts/test.sh installs it)")
dask = pytest.importorskip("dask")
da = pytest.importorskip("dask.array")
zarr = pytest.importorskip("zarr", reason="python3-zarr is not installed (scripts/test.sh installs it)")
tifffile = pytest.importorskip("tifffile")
Image = pytest.importorskip("PIL.Image")
import vornlzw.dask  # noqa: E402
import vornlzw.numcodecs  # noqa: E402

WORKERS = 3
SECONDS = 120  # the limit of each wait on the cluster


def package_tree():
    return os.path.dirname(os.path.dirname(os.path.abspath(vornlzw.__file__)))


@pytest.fixture(scope="module")
def client():
    """A client of a fresh cluster of WORKERS processes on 127.0.0.1."""
    cluster = distributed.LocalCluster(
        n_workers=WORKERS, threads_per_worker=1, processes=True, host="127.0.0.1", dashboard_address=None,
        env={"PYTHONPATH": os.pathsep.join([package_tree(), os.environ.get("PYTHONPATH", "")])},
        death_timeout=SECONDS)
    try:
        with distributed.Client(cluster, timeout=SECONDS) as c:
            c.wait_for_workers(WORKERS, timeout=SECONDS)
            yield c
    finally:
        cluster.close(timeout=SECONDS)


def worker_lzw_decoder():
    """On a worker: the module of tifffile's LZW decoder, None when it has none.

    (The numcodecs codec is not probed this way: a worker that unpickles
    this function imports this file, which imports vornlzw.numcodecs.)
    """
    import tifffile

    try:
        return tifffile.TIFF.DECOMPRESSORS[5].__module__
    except (KeyError, ValueError):
        return None


def test_plugin_reaches_present_and_future_workers(client):
    assert set(client.run(worker_lzw_decoder).values()) == {None}
    answers = vornlzw.dask.register(client)
    assert len(answers) == WORKERS and all(a["status"] == "OK" for a in answers.values())
    assert set(client.run(worker_lzw_decoder).values()) == {"vornlzw"}
    client.cluster.scale(WORKERS + 1)
    client.wait_for_workers(WORKERS + 1, timeout=SECONDS)
    decoders = client.run(worker_lzw_decoder)
    assert len(decoders) == WORKERS + 1 and set(decoders.values()) == {"vornlzw"}


@pytest.fixture(scope="module")
def stack(client, tmp_path_factory):
    """Eight 16-bit LZW TIFFs written by libtiff (Predictor 2, several
    strips) and their samples as libtiff reads them."""
    need("tiffcp")
    folder = tmp_path_factory.mktemp("stack")
    paths, samples = [], []
    for i in range(8):
        plain, lzw = str(folder / ("plain%d.tif" % i)), str(folder / ("image%d.tif" % i))
        tifffile.imwrite(plain, photo_like((96, 130), np.uint16, seed=i))
        run("tiffcp", "-c", "lzw:2", "-r", "16", plain, lzw)
        with Image.open(lzw) as image:
            samples.append(np.asarray(image).astype(np.uint16))
        paths.append(lzw)
    vornlzw.dask.register(client)
    return paths, np.stack(samples)


def test_workers_read_a_stack_of_lzw_tiffs_with_tifffile(client, stack):
    paths, expected = stack
    lazy = [da.from_delayed(dask.delayed(tifffile.imread)(p), expected.shape[1:], np.uint16) for p in paths]
    array = da.stack(lazy)
    got = client.compute(array).result(timeout=SECONDS)
    np.testing.assert_array_equal(got, expected)
    total = client.compute(array.sum(dtype=np.uint64)).result(timeout=SECONDS)
    assert int(total) == int(expected.sum(dtype=np.uint64))


def test_workers_read_a_zarr_array_compressed_with_vornlzw(client, stack, tmp_path):
    _, expected = stack
    path = str(tmp_path / "stack.zarr")
    written = zarr.open(zarr.DirectoryStore(path), mode="w", shape=expected.shape, chunks=(1, 64, 64),
                        dtype=expected.dtype, compressor=vornlzw.numcodecs.Lzw())
    written[:] = expected
    array = da.from_zarr(path)
    assert array.numblocks == (8, 2, 3)
    got = client.compute(array).result(timeout=SECONDS)
    np.testing.assert_array_equal(got, expected)
    means = client.compute(array.mean(axis=(1, 2))).result(timeout=SECONDS)
    np.testing.assert_allclose(means, expected.mean(axis=(1, 2)))
