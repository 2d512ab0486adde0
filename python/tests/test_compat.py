# test_compat.py - what code written for imagecodecs and tifffile relies
# on: the LZW error is a RuntimeError (and still a ValueError), `out` given
# as the type bytes or bytearray, lzw_encode's `level`, tifffile's
# compression=('lzw', level), the floating-point predictors over 2 and 4
# samples refused by name; and what any Python user relies on: real
# signatures for inspect and help(), wrong types named with what was
# expected, the GIL kept for small inputs, and results that do not need
# twice their memory.
import inspect
import io
import os
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest

import vornlzw

from conftest import photo_like

PHOTO = photo_like((96, 130)).tobytes()
CODE = vornlzw.lzw_encode(PHOTO)


# ------------------------------------------------------------ imagecodecs' conventions


def test_lzw_error_is_a_runtime_error_and_a_value_error():
    bad = b"\x80\x7f\xc0\x00"  # a clear code, then the 9-bit code 511 (not yet in the table)
    for call in (lambda: vornlzw.lzw_decode(bad), lambda: vornlzw.decode(bad, "tiff")):
        with pytest.raises(RuntimeError) as caught:
            call()
        assert isinstance(caught.value, ValueError) and isinstance(caught.value, vornlzw.LzwError)
        assert str(caught.value).startswith("invalid LZW code (the code ending in byte 2, bit 18,")
    with pytest.raises(RuntimeError):
        vornlzw.decode(CODE[:100], "tiff")  # TruncatedError, strict


@pytest.mark.parametrize("kind", [bytes, bytearray])
@pytest.mark.parametrize("function,data,expected", [
    ("lzw_decode", CODE, PHOTO),
    ("lzw_encode", PHOTO, CODE),
    ("decode", CODE, PHOTO),
    ("encode", PHOTO, CODE),
], ids=["lzw_decode", "lzw_encode", "decode", "encode"])
def test_out_given_as_a_type_returns_that_type(function, data, expected, kind):
    extra = ("tiff",) if function in ("decode", "encode") else ()
    result = getattr(vornlzw, function)(data, *extra, out=kind)
    assert type(result) is kind and result == expected


def test_out_as_another_type_is_refused():
    with pytest.raises(TypeError, match="bytes or bytearray, not the type 'memoryview'"):
        vornlzw.lzw_decode(CODE, out=memoryview)
    with pytest.raises(TypeError, match="numpy.ndarray"):
        vornlzw.lzw_decode(CODE, out=np.ndarray)


def test_lzw_encode_takes_and_ignores_a_level():
    for level in (None, 0, 5, 9):
        assert vornlzw.lzw_encode(PHOTO, level=level) == CODE
    assert vornlzw.lzw_encode(PHOTO, 5) == CODE  # imagecodecs' order: data, level


def test_tifffile_writes_lzw_with_a_level(files):
    tifffile = pytest.importorskip("tifffile")
    assert vornlzw.register_tifffile()
    image = photo_like((64, 80))
    path = str(files / "level.tif")
    tifffile.imwrite(path, image, compression=("lzw", 5))
    with tifffile.TiffFile(path) as tif:
        assert tif.pages[0].compression == 5
        assert np.array_equal(tif.pages[0].asarray(), image)


@pytest.mark.parametrize("function", ["floatpred_decode", "floatpred_encode"])
@pytest.mark.parametrize("dist,predictor", [(2, "34894"), (4, "34895")])
def test_floating_point_predictors_over_2_and_4_samples_are_refused_by_name(function, dist, predictor):
    data = np.zeros((4, 6), np.float32)
    with pytest.raises(ValueError, match="predictor %s .*not supported" % predictor):
        getattr(vornlzw, function)(data, axis=-1, dist=dist)
    with pytest.raises(ValueError, match="dist must be 1"):
        getattr(vornlzw, function)(data, dist=3)
    assert getattr(vornlzw, function)(data, dist=1).shape == data.shape


def test_tifffile_names_the_refused_predictor(files):
    # tifffile reads Predictor 34894 through floatpred_decode(dist=2).
    tifffile = pytest.importorskip("tifffile")
    assert vornlzw.register_tifffile()
    image = photo_like((16, 20), np.float32)
    path = str(files / "x2.tif")
    tifffile.imwrite(path, image, compression="lzw", predictor=3)
    with tifffile.TiffFile(path) as tif:
        page = tif.pages[0]
        tag = page.tags["Predictor"]
        offset = tag.valueoffset
    data = bytearray(open(path, "rb").read())
    data[offset : offset + 2] = (34894).to_bytes(2, "little" if data[:2] == b"II" else "big")
    with pytest.raises(ValueError, match="34894"):
        tifffile.imread(io.BytesIO(bytes(data)))


# ------------------------------------------------------------ signatures and messages

PUBLIC_CALLABLES = [
    # (name, parameters inspect.signature must show)
    ("lzw_decode", ["data", "buffersize", "out"]),
    ("lzw_encode", ["data", "level", "out"]),
    ("lzw_check", ["data"]),
    ("decode", ["data", "dialect", "bits", "samples_per_pixel", "row_width", "policy", "packed", "out", "report"]),
    ("encode", ["data", "dialect", "bits", "samples_per_pixel", "row_width", "packed", "out"]),
    ("Decoder", ["dialect", "bits", "samples_per_pixel", "row_width", "policy", "packed"]),
    ("Encoder", ["dialect", "bits", "samples_per_pixel", "row_width", "packed"]),
    ("Decoder.decode", ["self", "chunk"]),
    ("Decoder.finish", ["self"]),
    ("Decoder.flush", ["self"]),
    ("Decoder.restart", ["self"]),
    ("Encoder.encode", ["self", "chunk"]),
    ("Encoder.finish", ["self"]),
    ("Encoder.restart", ["self"]),
    ("read_gif", ["data", "strict", "composite"]),
    ("unpredict", ["array", "predictor", "axis", "out"]),
    ("predict", ["array", "predictor", "axis", "out"]),
    ("floatpred_decode", ["data", "axis", "dist", "out"]),
    ("floatpred_encode", ["data", "axis", "dist", "out"]),
    ("packints_decode", ["data", "dtype", "bitspersample", "runlen", "out"]),
    ("register_tifffile", ["force"]),
    ("register_pillow", []),
]


@pytest.mark.parametrize("name,parameters", PUBLIC_CALLABLES, ids=[c[0] for c in PUBLIC_CALLABLES])
def test_every_public_callable_has_a_real_signature(name, parameters):
    target = vornlzw
    for part in name.split("."):
        target = getattr(target, part)
    signature = inspect.signature(target)
    assert list(signature.parameters) == parameters
    shown = "\n".join(line for line in __import__("pydoc").render_doc(target).splitlines()[:12])
    assert "handle" not in shown and ": object" not in shown


def test_every_name_in_all_is_documented_and_covered():
    covered = {name.split(".")[0] for name, _ in PUBLIC_CALLABLES}
    for name in vornlzw.__all__:
        item = getattr(vornlzw, name)
        assert item.__doc__, name
        if callable(item) and not isinstance(item, type) or name in ("Decoder", "Encoder"):
            assert name in covered, name


def test_signatures_show_types():
    signature = inspect.signature(vornlzw.decode)
    assert signature.parameters["bits"].annotation == "int"
    assert signature.parameters["policy"].default == "strict"
    assert signature.parameters["data"].kind is inspect.Parameter.POSITIONAL_OR_KEYWORD
    assert inspect.signature(vornlzw.lzw_decode).parameters["data"].kind is inspect.Parameter.POSITIONAL_ONLY


WRONG_TYPES = [
    # (call, exception, what the message must say)
    (lambda: vornlzw.decode(CODE, "tiff", bits="8"), TypeError, "bits must be an int, not 'str'"),
    (lambda: vornlzw.decode(CODE, "tiff", bits=8.0), TypeError, "bits must be an int, not 'float'"),
    (lambda: vornlzw.decode(CODE, "gif", bits=True), TypeError, "bits must be an int, not 'bool'"),
    (lambda: vornlzw.decode(CODE, 5), TypeError, "dialect must be a str, 'gif', 'tiff' or 'tiff-predictor', not 'int'"),
    (lambda: vornlzw.decode(CODE, "tiff", policy=None), TypeError, "policy must be a str, 'strict' or 'tolerant'"),
    (lambda: vornlzw.decode(CODE, "gif", packed="no"), TypeError, "packed must be True or False, not 'str'"),
    (lambda: vornlzw.decode(CODE, "tiff", report=2), TypeError, "report must be True or False"),
    (lambda: vornlzw.encode(PHOTO, "tiff-predictor", row_width="130"), TypeError, "row_width must be an int"),
    (lambda: vornlzw.Decoder("gif", bits=[8]), TypeError, "bits must be an int, not 'list'"),
    (lambda: vornlzw.Encoder(b"gif"), TypeError, "dialect must be a str"),
    (lambda: vornlzw.Decoder("tiff").decode("text"), TypeError, "bytes-like object .* not 'str'"),
    (lambda: vornlzw.lzw_decode(CODE, buffersize="big"), TypeError, "buffersize must be an int"),
    (lambda: vornlzw.lzw_decode(CODE, buffersize=-1), ValueError, "buffersize must not be negative"),
    (lambda: vornlzw.decode(CODE, "gif", bits=2**80), ValueError, "bits is out of range"),
    (lambda: vornlzw.unpredict("text", 2), TypeError, "unpredict takes a NumPy array of integers or floats, not 'str'"),
    (lambda: vornlzw.predict(np.array(["a", "b"]), 2), TypeError, "predict takes a NumPy array .* not an array of <U1"),
    (lambda: vornlzw.unpredict(np.uint16(3), 2), ValueError, "not a single number"),
    (lambda: vornlzw.read_gif(b"GIF89a", strict="yes"), TypeError, "strict must be True or False"),
    (lambda: vornlzw.packints_decode(b"\x00", "u1", 2.0), TypeError, "bitspersample must be an int"),
    (lambda: vornlzw.packints_decode(b"\x00", "u1", 12), ValueError, "at least 12 bits"),
]


@pytest.mark.parametrize("call,error,message", WRONG_TYPES)
def test_wrong_types_say_what_was_expected(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_numpy_integers_and_booleans_are_taken():
    assert vornlzw.decode(vornlzw.encode(b"\x01\x02", "gif", bits=np.int64(2)), "gif", bits=np.uint8(2),
                          report=np.True_)[0] == b"\x01\x02"


# ------------------------------------------------------------ the GIL


def gil_let_go_during(call, times):
    """How many of `times` calls let another Python thread run while they ran.

    A second thread spins, counting; with a long switch interval it runs
    only when this one lets the GIL go, which a compiled call does only
    when it releases it."""
    count = [0]
    stop = threading.Event()

    def spin():
        while not stop.is_set():
            count[0] += 1

    old = sys.getswitchinterval()
    sys.setswitchinterval(0.05)
    spinner = threading.Thread(target=spin)
    spinner.start()
    try:
        let_go = 0
        for _ in range(times):
            before = count[0]
            call()
            let_go += count[0] != before
    finally:
        stop.set()
        spinner.join()
        sys.setswitchinterval(old)
    return let_go


def test_small_inputs_keep_the_gil_and_large_ones_let_it_go():
    small = vornlzw.lzw_encode(PHOTO[:2000])
    strip = vornlzw.lzw_encode(PHOTO * 400)  # 5 MB: milliseconds of decoding
    assert gil_let_go_during(lambda: vornlzw.lzw_decode(small, out=2000), 20) <= 2
    assert gil_let_go_during(lambda: vornlzw.decode(small, "tiff"), 20) <= 2
    # (On a loaded machine the other thread may not get a processor at once.)
    assert gil_let_go_during(lambda: vornlzw.lzw_decode(strip), 5) >= 1


# ------------------------------------------------------------ memory


@pytest.mark.parametrize("call", ["lzw_decode(code)", "lzw_decode(code, out=bytearray)", "decode(code, 'tiff')"])
def test_decoding_does_not_need_twice_the_output(call):
    # A 64 MiB result from a small code stream made in pieces (so that
    # nothing near that size existed before): the process's peak memory
    # is its memory before the call and about the result, not twice it.
    script = textwrap.dedent("""
        import os, resource
        from vornlzw import *
        e = Encoder("tiff")
        piece = bytes(1 << 20)
        code = b"".join(e.encode(piece) for _ in range(64)) + e.finish()
        del piece
        with open("/proc/self/statm") as f:
            resident = int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
        result = %s
        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
        assert len(result) == 64 << 20 and not any(result[::4096])
        print((peak - resident) / len(result))
    """ % call)
    env = dict(os.environ)
    if "LD_PRELOAD" in env:
        pytest.skip("the sanitizer's allocator keeps freed memory")
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env)
    assert result.returncode == 0, result.stderr
    assert float(result.stdout) < 1.4, "peak memory grew by %s times the output" % result.stdout.strip()
