# test_numcodecs.py - vornlzw.numcodecs (Debian's python3-numcodecs and
# python3-zarr): the codec's chunks are TIFF LZW of the chunk's bytes,
# decode(out=) fills the caller's buffer or refuses it, the configs
# round-trip through numcodecs' registry, zarr arrays store and read their
# chunks with it, and the distribution's entry points let a fresh process
# open such arrays (also ones whose chunks libtiff compressed, under
# imagecodecs' id) with nothing imported by hand.
import json
import os
import subprocess
import sys
import textwrap

import numcodecs  # Debian's python3-numcodecs and python3-zarr; scripts/test.sh installs them
import numpy as np
import pytest
import zarr

import vornlzw
import vornlzw.numcodecs as vnc

from conftest import need, photo_like, run


def imagecodecs_installed():
    import importlib.util

    return importlib.util.find_spec("imagecodecs") is not None


CHUNKS = {
    "gray8": lambda: photo_like((64, 80)),
    "rgb16": lambda: photo_like((30, 41, 3), np.uint16),
    "float32-big-endian": lambda: photo_like((25, 33), np.float32).astype(">f4"),
    "int64": lambda: np.arange(-500, 500, dtype=np.int64).reshape(10, 100) * 977,
    "bool": lambda: photo_like((17, 19)) > 128,
    "empty": lambda: np.zeros((0, 5), np.uint16),
    "bytes": lambda: b"abcabcabd" * 301,
    "bytearray": lambda: bytearray(range(256)) * 9,
    "memoryview": lambda: memoryview(photo_like((12, 12)).tobytes()),
}


@pytest.mark.parametrize("name", CHUNKS)
def test_chunk_is_tiff_lzw_of_its_bytes_and_decodes_back(name):
    chunk = CHUNKS[name]()
    raw = np.ascontiguousarray(chunk).tobytes() if isinstance(chunk, np.ndarray) else bytes(chunk)
    codec = vnc.Lzw()
    encoded = codec.encode(chunk)
    assert bytes(encoded) == bytes(vornlzw.lzw_encode(raw))
    assert bytes(codec.decode(encoded)) == raw
    if isinstance(chunk, np.ndarray):
        out = np.empty_like(chunk)
        assert codec.decode(encoded, out=out) is out
        np.testing.assert_array_equal(out, chunk)


def test_encode_takes_a_strided_array_in_c_order_and_refuses_objects():
    image = photo_like((40, 50))
    codec = vnc.Lzw()
    assert bytes(codec.decode(codec.encode(image[:, ::2].copy()))) == image[:, ::2].tobytes()
    with pytest.raises((TypeError, ValueError)):
        codec.encode(np.array(["a", 1], dtype=object))


OUTS = {
    "ndarray-same-dtype": lambda n: np.empty(n // 2, np.uint16),
    "ndarray-2d": lambda n: np.empty((4, n // 4), np.uint8),
    "bytearray": lambda n: bytearray(n),
    "memoryview": lambda n: memoryview(bytearray(n)),
}


@pytest.mark.parametrize("kind", OUTS)
def test_decode_fills_the_given_out_and_returns_it(kind):
    raw = photo_like((8, 100), np.uint16).tobytes()
    out = OUTS[kind](len(raw))
    result = vnc.Lzw().decode(vornlzw.lzw_encode(raw), out=out)
    assert result is out
    assert bytes(memoryview(out).cast("B")) == raw


OUT_ERRORS = {
    # the decoded data does not fill out: a chunk of the wrong size
    "out-too-large": (lambda n: np.zeros(n + 1, np.uint8), ValueError, "decodes to"),
    "not-contiguous": (lambda n: np.zeros((n, 2), np.uint8)[:, 0], ValueError, "contiguous"),
    "read-only": (lambda n: np.frombuffer(bytes(n), np.uint8), ValueError, "read-only"),
}


@pytest.mark.parametrize("kind", OUT_ERRORS)
def test_decode_refuses_an_out_it_cannot_fill(kind):
    make, error, words = OUT_ERRORS[kind]
    raw = b"0123456789" * 50
    out = make(len(raw))
    with pytest.raises(error, match=words):
        vnc.Lzw().decode(vornlzw.lzw_encode(raw), out=out)


def test_decode_of_data_that_is_not_lzw_raises_lzw_error():
    with pytest.raises(vornlzw.LzwError):
        vnc.Lzw().decode(b"\x00\x01\x02\x03 not an LZW strip")


@pytest.mark.parametrize("cls, codec_id", [(vnc.Lzw, "vornlzw_lzw"), (vnc.ImagecodecsLzw, "imagecodecs_lzw")])
def test_config_round_trips_through_the_registry(cls, codec_id):
    codec = cls()
    assert codec.get_config() == {"id": codec_id}
    if codec_id == "imagecodecs_lzw" and imagecodecs_installed():
        pytest.skip("imagecodecs is installed: its own codec has this id")
    again = numcodecs.get_codec(codec.get_config())
    assert type(again) is cls and again == codec
    assert numcodecs.get_codec(json.loads(json.dumps(codec.get_config()))) == codec
    assert repr(codec) == "%s()" % cls.__name__
    with pytest.raises(TypeError):
        numcodecs.get_codec({"id": codec_id, "level": 5})


def test_zarr_array_in_a_directory_store(tmp_path):
    data = photo_like((150, 130, 3), np.uint16)
    path = str(tmp_path / "array.zarr")
    array = zarr.open(zarr.DirectoryStore(path), mode="w", shape=data.shape, chunks=(64, 64, 3), dtype=data.dtype,
                      compressor=vnc.Lzw())
    array[:] = data
    with open(os.path.join(path, ".zarray")) as f:
        assert json.load(f)["compressor"] == {"id": "vornlzw_lzw"}
    # An edge chunk is stored whole, padded with the fill value; its file is
    # the TIFF LZW of those bytes.
    with open(os.path.join(path, "2.0.0"), "rb") as f:
        stored = vornlzw.lzw_decode(f.read())
    expected = np.zeros((64, 64, 3), np.uint16)
    expected[: 150 - 128] = data[128:, :64]
    assert stored == expected.tobytes()
    np.testing.assert_array_equal(zarr.open(path, mode="r")[:], data)
    np.testing.assert_array_equal(zarr.open(path, mode="r")[100:140, 60:70, 1], data[100:140, 60:70, 1])


def python_tree():
    """The directory that holds the vornlzw package (and its dist-info)."""
    return os.path.dirname(os.path.dirname(os.path.abspath(vornlzw.__file__)))


def fresh_python(script, *paths):
    """Runs script in a new interpreter whose path is paths, then the package's tree; its stdout."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([*paths, python_tree()]))
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(script)], env=env, cwd="/", capture_output=True,
                            text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    return result.stdout


def test_distribution_metadata_names_the_package_version():
    info = os.path.join(python_tree(), "vornlzw-%s.dist-info" % vornlzw.__version__)
    with open(os.path.join(info, "METADATA")) as f:
        assert "Name: vornlzw\nVersion: %s\n" % vornlzw.__version__ in f.read()


def libtiff_strip(tmp_path, image):
    """The one LZW strip libtiff's tiffcp writes for image (8-bit gray)."""
    import tifffile

    need("tiffcp")
    plain, lzw = str(tmp_path / "plain.tif"), str(tmp_path / "lzw.tif")
    tifffile.imwrite(plain, image)
    run("tiffcp", "-c", "lzw", "-r", str(image.shape[0]), plain, lzw)
    with tifffile.TiffFile(lzw) as tif:
        page = tif.pages[0]
        assert page.compression == 5 and len(page.dataoffsets) == 1
        with open(lzw, "rb") as f:
            f.seek(page.dataoffsets[0])
            return f.read(page.databytecounts[0])


def test_fresh_process_opens_arrays_by_entry_point(tmp_path):
    """Arrays of both ids open in a new process that imports only zarr; the
    imagecodecs one holds a chunk libtiff compressed."""
    if imagecodecs_installed():
        pytest.skip("imagecodecs is installed: it provides imagecodecs_lzw")
    ours = photo_like((70, 90), np.int16)
    zarr.open(str(tmp_path / "ours.zarr"), mode="w", shape=ours.shape, chunks=(32, 90), dtype=ours.dtype,
              compressor=vnc.Lzw())[:] = ours
    theirs = photo_like((48, 64))
    folder = tmp_path / "theirs.zarr"
    folder.mkdir()
    (folder / ".zarray").write_text(json.dumps({
        "zarr_format": 2, "shape": [48, 64], "chunks": [48, 64], "dtype": "|u1", "order": "C", "fill_value": 0,
        "filters": None, "compressor": {"id": "imagecodecs_lzw"}}))
    (folder / "0.0").write_bytes(libtiff_strip(tmp_path, theirs))
    out = fresh_python("""
        import sys
        import numpy, zarr
        assert "vornlzw" not in sys.modules
        for name in ("ours", "theirs"):
            array = zarr.open(sys.argv[1] + "/" + name + ".zarr", mode="r")
            print(name, type(array.compressor).__module__, type(array.compressor).__name__, array.compressor.get_config())
            numpy.save(sys.argv[1] + "/" + name + ".npy", array[:])
    """.replace("sys.argv[1]", repr(str(tmp_path))))
    assert out.splitlines() == [
        "ours vornlzw.numcodecs Lzw {'id': 'vornlzw_lzw'}",
        "theirs vornlzw.numcodecs ImagecodecsLzw {'id': 'imagecodecs_lzw'}",
    ]
    np.testing.assert_array_equal(np.load(tmp_path / "ours.npy"), ours)
    np.testing.assert_array_equal(np.load(tmp_path / "theirs.npy"), theirs)


def test_imagecodecs_keeps_its_id_where_it_is_installed(tmp_path):
    """With an imagecodecs on the path (a stand-in package here), the id
    imagecodecs_lzw gives imagecodecs' codec, by entry point and after
    importing vornlzw.numcodecs."""
    stand_in = tmp_path / "site" / "imagecodecs"
    stand_in.mkdir(parents=True)
    (stand_in / "__init__.py").write_text("")
    (stand_in / "numcodecs.py").write_text(textwrap.dedent("""
        from numcodecs.abc import Codec
        class Lzw(Codec):
            codec_id = "imagecodecs_lzw"
            def encode(self, buf): raise NotImplementedError
            def decode(self, buf, out=None): raise NotImplementedError
    """))
    out = fresh_python("""
        import numcodecs
        import vornlzw.numcodecs
        print("imagecodecs_lzw" in numcodecs.registry.codec_registry)
        print(type(numcodecs.get_codec({"id": "imagecodecs_lzw"})).__module__)
        print(type(numcodecs.get_codec({"id": "vornlzw_lzw"})).__module__)
    """, str(tmp_path / "site"))
    assert out.split() == ["False", "imagecodecs.numcodecs", "vornlzw.numcodecs"]
