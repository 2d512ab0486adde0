# test_tifffile.py - tifffile (Debian's python3-tifffile, without
# imagecodecs) reading and writing LZW TIFFs through vornlzw.register_tifffile,
# against libtiff's tiffcp: files libtiff writes read back equal to the
# pixels libtiff itself reads from them, and files tifffile writes read back
# by libtiff equal to what was written.  Gray, RGB, 16-bit with Predictor 2,
# 32- and 64-bit floats with Predictor 3, several strips, both byte orders;
# 1-, 2-, 4- and 12-bit images (packints_decode).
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


@pytest.mark.parametrize("width,compression,one_thread", [
    (8192, "lzw", True),        # one-row strips of 16 KiB: one thread is faster with vornlzw
    (16384, "lzw", True),       # 32 KiB
    (65536, "lzw", False),      # 128 KiB: tifffile's pool as before
    (8192, "zlib", False),      # not LZW: tifffile's own choice
])
def test_small_lzw_segments_get_one_thread_by_default(width, compression, one_thread, files):
    array = (np.arange(16 * width) % 65521).astype(np.uint16).reshape(16, width)
    path = str(files / "strips.tif")
    tifffile.imwrite(path, array, compression=compression, rowsperstrip=1)
    with tifffile.TiffFile(path) as tif:
        page = tif.pages[0]
        tifffiles_own = type(page).__dict__["maxworkers"]._vornlzw_original.func(page)
        assert page.maxworkers == (min(1, tifffiles_own) if one_thread else tifffiles_own)
        assert np.array_equal(page.asarray(), array) and np.array_equal(page.asarray(maxworkers=4), array)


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


@pytest.mark.parametrize("out, length", [(600, 600), (1000, 600), (250, 250), (None, 600)])
def test_tifffile_gets_each_strip_writable_and_at_most_the_size_it_asks(out, length):
    """tifffile undoes Predictor 2 in place in a writable strip, and asks for at most `out` bytes."""
    raw = bytes(range(200)) * 3
    strip = vornlzw._lzw_decode_for_tifffile(vornlzw.lzw_encode(raw), out=out)
    assert bytes(strip) == raw[:length]
    assert isinstance(strip, bytearray) == (out is not None)


def test_register_is_repeatable_and_says_what_it_did():
    assert vornlzw.register_tifffile() is True
    assert tifffile.TIFF.DECOMPRESSORS[5] is vornlzw._lzw_decode_for_tifffile
    assert tifffile.TIFF.COMPRESSORS[5] is vornlzw.lzw_encode
    assert tifffile.TIFF.UNPREDICTORS[3] is vornlzw.floatpred_decode
    assert tifffile.TIFF.PREDICTORS[3] is vornlzw.floatpred_encode


# ------------------------------------------------------------ sub-byte and 12-bit samples


def pack_rows(samples, bits):
    """Samples packed as TIFF packs them: first in the most significant
    bits, each row starting on a new byte."""
    rows = []
    for row in samples:
        bitrow = ((row[:, None].astype(np.uint32) >> np.arange(bits - 1, -1, -1)) & 1).astype(np.uint8).ravel()
        rows.append(np.packbits(bitrow).tobytes())
    return b"".join(rows)


def uncompressed_tiff(samples, bits):
    """A one-strip, uncompressed, little-endian grey TIFF of `bits`-bit samples, made by hand."""
    import struct

    h, w = samples.shape
    strip = pack_rows(samples, bits)
    tags = [(256, 3, w), (257, 3, h), (258, 3, bits), (259, 3, 1), (262, 3, 1), (273, 4, 8),
            (277, 3, 1), (278, 3, h), (279, 4, len(strip))]
    ifd = struct.pack("<H", len(tags)) + b"".join(struct.pack("<HHII", t, k, 1, v) for t, k, v in tags)
    header = b"II*\x00" + struct.pack("<I", 8 + len(strip))
    return header + strip + ifd + b"\x00\x00\x00\x00"


@pytest.mark.parametrize("bits,width,rows", [(1, 37, 5), (2, 37, 4), (4, 37, 3), (4, 64, 0), (12, 29, 6)])
def test_sub_byte_and_12_bit_lzw_tiffs_written_by_libtiff(bits, width, rows, files):
    # tifffile reads these through packints_decode, which it has only from
    # imagecodecs or register_tifffile.
    need("tiffcp")
    samples = np.random.default_rng(bits).integers(0, 1 << bits, (23, width))
    samples[:, :5] = (1 << bits) - 1  # runs that LZW codes
    plain, lzw, back = (str(files / n) for n in ("plain.tif", "lzw.tif", "back.tif"))
    with open(plain, "wb") as f:
        f.write(uncompressed_tiff(samples, bits))
    run("tiffcp", "-c", "lzw", *(["-r", str(rows)] if rows else []), plain, lzw)
    with tifffile.TiffFile(lzw) as tif:
        page = tif.pages[0]
        assert page.compression == 5 and page.bitspersample == bits
        image = page.asarray()
    assert image.shape == samples.shape and np.array_equal(image.astype(np.int64), samples)
    run("tiffcp", "-c", "none", lzw, back)  # libtiff's own reading of the strips
    assert np.array_equal(tifffile.imread(back).astype(np.int64), samples)


@pytest.mark.parametrize("bits", [1, 2, 3, 4, 5, 7, 9, 12, 16, 24])
@pytest.mark.parametrize("runlen", [0, 1, 13])
def test_packints_decode_against_a_model(bits, runlen):
    rng = np.random.default_rng(bits * 100 + runlen)
    samples = rng.integers(0, 1 << bits, (6, runlen or 11))
    data = pack_rows(samples, bits) if runlen else pack_rows(samples.reshape(1, -1), bits)
    dtype = "u1" if bits <= 8 else "u2" if bits <= 16 else "u4"
    got = vornlzw.packints_decode(data, dtype, bits, runlen)
    if not runlen:  # no runs: every whole sample the bytes hold, the padding bits too
        assert len(got) == len(data) * 8 // bits
        got = got[: samples.size]
    assert got.dtype == np.dtype(dtype) and np.array_equal(got, samples.ravel())
    # A partial last run gives the samples it holds in full.
    cut = vornlzw.packints_decode(data[:-2], dtype, bits, runlen)
    assert np.array_equal(cut, samples.ravel()[: len(cut)]) and len(cut) < samples.size
    # bool for 1-bit samples, as tifffile asks for bilevel images.
    if bits == 1:
        assert vornlzw.packints_decode(data, "?", 1, runlen).dtype == np.bool_
