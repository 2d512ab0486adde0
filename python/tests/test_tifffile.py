# test_tifffile.py - tifffile (Debian's python3-tifffile, without
# imagecodecs) reading and writing LZW TIFFs through vornlzw.register_tifffile,
# against libtiff's tiffcp: files libtiff writes read back equal to the
# pixels libtiff itself reads from them, and files tifffile writes read back
# by libtiff equal to what was written.  Gray, RGB, 16-bit with Predictor 2,
# 32- and 64-bit floats with Predictor 3, several strips, both byte orders.
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import vornlzw

from conftest import need, photo_like, run

import tifffile  # noqa: E402  (Debian's python3-tifffile; scripts/test.sh installs it)

HOST_ORDER = "<" if sys.byteorder == "little" else ">"


@pytest.fixture(scope="module", autouse=True)
def registered():
    codecs = tifffile.tifffile.imagecodecs
    assert codecs.__name__ != "imagecodecs", "imagecodecs is installed: these tests are about tifffile without it"
    assert vornlzw.register_tifffile() is True
    return True


IMAGES = {
    "gray8": lambda: photo_like((300, 257)),
    "rgb8": lambda: photo_like((120, 131, 3)),
    "gray16": lambda: photo_like((150, 203), np.uint16),
    "rgb16": lambda: photo_like((90, 77, 3), np.uint16),
    "float32": lambda: photo_like((110, 97), np.float32),
    "float64": lambda: photo_like((60, 45), np.float32).astype(np.float64) / 3.0,
    "rgba32f": lambda: photo_like((40, 33, 4), np.float32),
}

CASES = [
    # (image, predictor, rows per strip, byte order)
    ("gray8", 1, 0, "<"),
    ("gray8", 1, 16, ">"),
    ("gray8", 2, 7, "<"),
    ("rgb8", 1, 0, ">"),
    ("rgb8", 2, 10, "<"),
    ("rgb8", 2, 10, ">"),
    ("gray16", 2, 0, "<"),
    ("gray16", 2, 32, ">"),
    ("rgb16", 2, 8, "<"),
    ("rgb16", 2, 8, ">"),
    ("float32", 3, 0, "<"),
    ("float32", 3, 16, "<"),
    ("float32", 3, 16, ">"),
    ("float64", 3, 8, "<"),
    ("float64", 3, 8, ">"),
    ("rgba32f", 3, 5, "<"),
]


def ids(case):
    image, predictor, rows, order = case
    return "%s-pred%d-rows%d-%s" % (image, predictor, rows, "II" if order == "<" else "MM")


def write_plain(path, array):
    extra = {"photometric": "rgb"} if array.ndim == 3 else {}
    tifffile.imwrite(path, array, **extra)


@pytest.mark.parametrize("case", CASES, ids=[ids(c) for c in CASES])
def test_libtiff_written_lzw_reads_as_libtiff_reads_it(case, files):
    need("tiffcp")
    image, predictor, rows, order = case
    array = IMAGES[image]()
    plain, lzw, back = (str(files / n) for n in ("plain.tif", "lzw.tif", "back.tif"))
    write_plain(plain, array)
    command = ["tiffcp", "-c", "lzw:%d" % predictor, "-B" if order == ">" else "-L"]
    if rows:
        command += ["-r", str(rows)]
    run(*command, plain, lzw)
    run("tiffcp", "-c", "none", lzw, back)  # libtiff's pixels

    with tifffile.TiffFile(lzw) as tif:
        page = tif.pages[0]
        assert page.compression == 5 and page.predictor == predictor
        assert tif.byteorder == order
        if rows:
            assert len(page.dataoffsets) > 1
        ours = page.asarray()
    libtiff = tifffile.imread(back)
    assert ours.dtype == libtiff.dtype and ours.shape == libtiff.shape
    assert ours.tobytes() == libtiff.tobytes()
    if predictor == 3 and order != HOST_ORDER:
        # libtiff 4.5 writes the byte planes of a float strip in the other
        # byte order than the host's from samples already swapped to the file's
        # order, so they come least significant first; its own reader, and
        # ours, decode such a strip to the samples with their bytes reversed.
        assert np.array_equal(ours.byteswap(), array)
    else:
        assert np.array_equal(ours, array)


@pytest.mark.parametrize("case", CASES, ids=[ids(c) for c in CASES])
def test_tifffile_written_lzw_reads_in_libtiff(case, files):
    need("tiffcp")
    image, predictor, rows, order = case
    array = IMAGES[image]()
    lzw, back = str(files / "lzw.tif"), str(files / "back.tif")
    extra = {"photometric": "rgb"} if array.ndim == 3 else {}
    if rows:
        extra["rowsperstrip"] = rows
    tifffile.imwrite(lzw, array, compression="lzw", predictor=predictor if predictor > 1 else None,
                     byteorder=order, **extra)
    with tifffile.TiffFile(lzw) as tif:
        assert tif.pages[0].compression == 5 and tif.pages[0].predictor == predictor
    run("tiffcp", "-c", "none", lzw, back)  # fails if libtiff cannot decode a strip
    libtiff = tifffile.imread(back)
    assert libtiff.tobytes() == np.ascontiguousarray(array).astype(libtiff.dtype).tobytes()
    assert np.array_equal(tifffile.imread(lzw), array)


def test_tiled_and_multipage(files):
    # Tiles and pages go through the same codec.
    need("tiffcp")
    pages = np.stack([photo_like((64, 80), seed=s) for s in range(3)])
    path = str(files / "tiled.tif")
    tifffile.imwrite(path, pages, compression="lzw", predictor=2, tile=(32, 48), photometric="minisblack")
    back = str(files / "back.tif")
    run("tiffcp", "-c", "none", path, back)
    assert np.array_equal(tifffile.imread(back), pages)
    assert np.array_equal(tifffile.imread(path), pages)


def test_many_strips_on_tifffile_threads(files):
    # tifffile decodes segments on several threads; vornlzw releases the GIL.
    need("tiffcp")
    array = photo_like((1000, 611, 3))
    plain, lzw = str(files / "plain.tif"), str(files / "lzw.tif")
    write_plain(plain, array)
    run("tiffcp", "-c", "lzw:2", "-r", "3", plain, lzw)
    assert np.array_equal(tifffile.imread(lzw, maxworkers=6), array)


def test_fresh_interpreter_without_imagecodecs(files):
    # What a user of Debian's python3 meets: tifffile alone refuses LZW, and
    # one call makes imread and imwrite work.
    need("tiffcp")
    plain, lzw = str(files / "plain.tif"), str(files / "scan_lzw.tif")
    write_plain(plain, photo_like((50, 60)))
    run("tiffcp", "-c", "lzw", plain, lzw)
    script = textwrap.dedent("""
        import sys, numpy, tifffile
        try:
            tifffile.imread(sys.argv[1])
        except Exception as error:
            assert "imagecodecs" in str(error), error
        else:
            raise SystemExit("tifffile read LZW without a codec")
        import vornlzw
        vornlzw.register_tifffile()
        image = tifffile.imread(sys.argv[1])
        tifffile.imwrite(sys.argv[2], image, compression="lzw")
        assert numpy.array_equal(tifffile.imread(sys.argv[2]), image)
        print(image.shape, image.dtype)
    """)
    result = subprocess.run([sys.executable, "-c", script, lzw, str(files / "written.tif")],
                            capture_output=True, text=True, env=dict(os.environ))
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "(50, 60) uint8"


def test_register_is_repeatable_and_says_what_it_did():
    assert vornlzw.register_tifffile() is True
    assert tifffile.TIFF.DECOMPRESSORS[5] is vornlzw.lzw_decode
    assert tifffile.TIFF.COMPRESSORS[5] is vornlzw.lzw_encode
    assert tifffile.TIFF.UNPREDICTORS[3] is vornlzw.floatpred_decode
    assert tifffile.TIFF.PREDICTORS[3] is vornlzw.floatpred_encode
