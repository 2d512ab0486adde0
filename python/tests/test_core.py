# test_core.py - the one-shot functions of vornlzw: round trips in every
# dialect, the imagecodecs-style TIFF LZW functions and their `out` forms,
# old-style strips, errors and their offsets, argument checks made before
# any work, hostile input, any buffer type in, and threads (the GIL is
# released while coding).
import subprocess
import sys
import threading
import warnings

import numpy as np
import pytest

import vornlzw

from conftest import photo_like

RNG = np.random.default_rng(7)
PHOTO = photo_like((96, 130)).tobytes()
NOISE = RNG.integers(0, 256, 50000, dtype=np.uint8).tobytes()


# ------------------------------------------------------------ round trips

ROUND_TRIPS = [
    # (dialect, settings, data)
    ("tiff", {}, PHOTO),
    ("tiff", {}, NOISE),
    ("tiff", {}, b""),
    ("tiff", {}, bytes(300000)),
    ("gif", {"bits": 8}, PHOTO),
    ("gif", {"bits": 1}, RNG.integers(0, 2, 7000, dtype=np.uint8).tobytes()),
    ("gif", {"bits": 2}, RNG.integers(0, 4, 7000, dtype=np.uint8).tobytes()),
    ("gif", {"bits": 3}, RNG.integers(0, 8, 7000, dtype=np.uint8).tobytes()),
    ("gif", {"bits": 4}, (np.frombuffer(PHOTO, np.uint8) >> 4).tobytes()),
    ("gif", {"bits": 7}, (np.frombuffer(PHOTO, np.uint8) >> 1).tobytes()),
    ("gif", {"bits": 4, "packed": True, "row_width": 130}, PHOTO[: 65 * 40]),
    ("tiff-predictor", {"row_width": 130}, PHOTO),
    ("tiff-predictor", {"row_width": 43, "samples_per_pixel": 3}, photo_like((20, 43, 3)).tobytes()),
    ("tiff-predictor", {"row_width": 37, "samples_per_pixel": 4}, photo_like((9, 37, 4)).tobytes()),
    ("tiff-predictor", {"row_width": 77, "bits": 1}, RNG.integers(0, 256, 10 * 10, dtype=np.uint8).tobytes()),
    ("tiff-predictor", {"row_width": 30, "bits": 4}, RNG.integers(0, 256, 15 * 12, dtype=np.uint8).tobytes()),
]


def _case_id(case):
    dialect, settings, data = case
    return "%s-%s-%d" % (dialect, "-".join("%s%s" % kv for kv in settings.items()), len(data))


@pytest.mark.parametrize("dialect,settings,data", ROUND_TRIPS, ids=[_case_id(c) for c in ROUND_TRIPS])
def test_round_trip(dialect, settings, data):
    code = vornlzw.encode(data, dialect, **settings)
    assert isinstance(code, bytes)
    assert vornlzw.decode(code, dialect, **settings) == data


def test_packed_gif_row_padding_is_not_kept():
    # Rows of 129 4-bit samples take 65 bytes; the last nibble of each is
    # padding, which the stream does not carry: it decodes as zero.
    rows = bytearray(PHOTO[: 65 * 40])
    code = vornlzw.encode(rows, "gif", bits=4, packed=True, row_width=129)
    for r in range(40):
        rows[r * 65 + 64] &= 0xF0
    assert vornlzw.decode(code, "gif", bits=4, packed=True, row_width=129) == rows


def test_predictor_stream_holds_differences():
    # The 'tiff-predictor' encoder differences the pixels: the code stream
    # decoded as plain TIFF gives the differences, not the pixels.
    pixels = bytes(range(0, 200, 2)) * 3
    code = vornlzw.encode(pixels, "tiff-predictor", row_width=100)
    assert vornlzw.decode(code, "tiff") == (bytes([0]) + bytes([2]) * 99) * 3


def test_gif_indices_against_packed_layout():
    # The same 2-bit stream as one index per byte and packed four to a byte.
    indices = bytes([0, 1, 2, 3, 3, 2, 1, 0] * 50)
    code = vornlzw.encode(indices, "gif", bits=2)
    assert vornlzw.encode(bytes([0x1B, 0xE4] * 50), "gif", bits=2, packed=True) == code
    assert vornlzw.decode(code, "gif", bits=2, packed=True) == bytes([0x1B, 0xE4] * 50)


# ------------------------------------------------------------ TIFF LZW, imagecodecs style


def test_lzw_decode_out_forms():
    code = vornlzw.lzw_encode(PHOTO)
    assert vornlzw.lzw_decode(code) == PHOTO
    assert vornlzw.lzw_decode(code, buffersize=10) == PHOTO
    # An int: the strip's expected size; decoding stops there.
    assert vornlzw.lzw_decode(code, out=len(PHOTO)) == PHOTO
    assert vornlzw.lzw_decode(code, out=1000) == PHOTO[:1000]
    assert vornlzw.lzw_decode(code, out=len(PHOTO) + 99) == PHOTO
    assert vornlzw.lzw_decode(code, out=0) == b""
    # A writable buffer: filled, and returned itself when full.
    buf = bytearray(len(PHOTO))
    assert vornlzw.lzw_decode(code, out=buf) is buf and buf == PHOTO
    big = bytearray(len(PHOTO) + 5)
    view = vornlzw.lzw_decode(code, out=big)
    assert isinstance(view, memoryview) and view.tobytes() == PHOTO and len(view) == len(PHOTO)
    small = np.zeros(500, np.uint8)
    assert vornlzw.lzw_decode(code, out=small) is small and small.tobytes() == PHOTO[:500]
    arr = np.zeros((96, 130), np.uint8)
    vornlzw.lzw_decode(code, out=arr)
    assert arr.tobytes() == PHOTO


def test_lzw_encode_out_forms():
    code = vornlzw.lzw_encode(PHOTO)
    assert vornlzw.lzw_encode(PHOTO, out=len(code)) == code
    assert vornlzw.lzw_encode(PHOTO, out=len(code) + 100) == code
    buf = bytearray(len(code) + 3)
    assert bytes(vornlzw.lzw_encode(PHOTO, out=buf)) == code
    with pytest.raises(ValueError, match="too small"):
        vornlzw.lzw_encode(PHOTO, out=len(code) - 1)
    with pytest.raises(ValueError, match="too small"):
        vornlzw.lzw_encode(PHOTO, out=bytearray(10))
    # The empty input is a clear code and an end code.
    assert vornlzw.lzw_decode(vornlzw.lzw_encode(b"")) == b""


def test_decode_out_buffer_too_small_is_an_error():
    code = vornlzw.encode(PHOTO, "tiff")
    with pytest.raises(ValueError, match="too small"):
        vornlzw.decode(code, "tiff", out=bytearray(len(PHOTO) - 1))
    exact = bytearray(len(PHOTO))
    assert vornlzw.decode(code, "tiff", out=exact) is exact and exact == PHOTO


def test_lzw_check():
    assert vornlzw.lzw_check(vornlzw.lzw_encode(b"abc"))
    assert vornlzw.lzw_check(vornlzw.encode(b"abc", "gif"))  # the old style's first bytes
    assert not vornlzw.lzw_check(b"\x78\x9c")  # zlib
    assert not vornlzw.lzw_check(b"")


def test_old_style_strip():
    # A strip written before TIFF 6.0: the GIF code stream over 256 roots.
    old = vornlzw.encode(PHOTO, "gif", bits=8)
    assert old[0] == 0 and old[1] & 1
    assert vornlzw.lzw_decode(old) == PHOTO
    assert vornlzw.lzw_decode(old, out=777) == PHOTO[:777]


def old_style_frozen_strip(runs):
    """An old-style strip of literal codes whose table fills up without a
    clear code: for each run a clear code, the 3839 literals that fill the
    table, then `frozen` more; the end code after the last run.  Returns the
    strip and its literals."""
    rng = np.random.default_rng(2024)
    acc = nbits = 0
    out = bytearray()
    pixels = bytearray()

    def put(code, width):
        nonlocal acc, nbits
        acc |= code << nbits  # least significant bit first
        nbits += width
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8

    width = 9
    for frozen in runs:
        put(256, width)  # the clear code at the width reached
        width, next_code = 9, 258
        for k, v in enumerate(rng.integers(0, 256, 3839 + frozen).tolist()):
            put(v, width)
            pixels.append(v)
            if k > 0 and next_code < 4096:
                if next_code + 1 == 1 << width and width < 12:
                    width += 1
                next_code += 1
    put(257, width)
    if nbits:
        out.append(acc & 0xFF)
    return bytes(out), bytes(pixels)


# (runs of frozen codes, literals at the end the image does not need or
# None for no size given, read): libtiff, and the containers' TIFF reader,
# decode at most 1023 codes in a row past a full table and refuse a strip
# whose image needs the next one.
OLD_STYLE_FROZEN = [
    ([1023], None, True),
    ([1024], None, False),
    ([1023], 0, True),
    ([1024], 0, False),
    ([1024], 1, True),
    ([1025], 2, True),
    ([1025], 1, False),
    ([1000, 1023], None, True),
    ([1000, 1024], None, False),
]


@pytest.mark.parametrize("runs,unused,read", OLD_STYLE_FROZEN)
def test_old_style_strip_past_a_full_table(runs, unused, read):
    strip, pixels = old_style_frozen_strip(runs)
    assert vornlzw.lzw_check(strip) and strip[0] == 0 and strip[1] & 1
    kwargs = {} if unused is None else {"out": len(pixels) - unused}
    wanted = pixels if unused is None else pixels[: len(pixels) - unused]
    if read:
        assert vornlzw.lzw_decode(strip, **kwargs) == wanted
        return
    with pytest.raises(vornlzw.LzwError, match="more than 1023 old-style LZW codes") as caught:
        vornlzw.lzw_decode(strip, **kwargs)
    assert wanted.startswith(caught.value.partial) and len(caught.value.partial) >= len(wanted) - 2


def test_lzw_decode_accepts_a_strip_without_end_code():
    code = vornlzw.lzw_encode(PHOTO)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        part = vornlzw.lzw_decode(code[:-3])
    assert PHOTO.startswith(part) and len(part) > len(PHOTO) - 50


# ------------------------------------------------------------ errors


def test_bad_code_raises_lzw_error_with_offset():
    code = bytearray(vornlzw.encode(PHOTO, "tiff"))
    # A code above the next table entry, at a known place: the codes are 9
    # bits wide at the start, so the 9-bit code 511 written over bits
    # 900..908 (bytes 112 and 113) cannot be valid this early.
    bits = "".join(format(b, "08b") for b in code)
    bits = bits[:900] + "111111111" + bits[909:]
    bad = int(bits, 2).to_bytes(len(code), "big")
    with pytest.raises(vornlzw.LzwError) as caught:
        vornlzw.decode(bad, "tiff")
    err = caught.value
    assert isinstance(err, ValueError)
    assert err.offset == 113
    assert "byte 113" in str(err)
    assert PHOTO.startswith(err.partial) and len(err.partial) > 0
    with pytest.raises(vornlzw.LzwError):
        vornlzw.lzw_decode(bad)


def test_truncated_by_policy():
    code = vornlzw.encode(PHOTO, "gif")
    cut = code[: len(code) // 2]
    with pytest.raises(vornlzw.TruncatedError) as caught:
        vornlzw.decode(cut, "gif")
    assert isinstance(caught.value, vornlzw.LzwError)
    assert caught.value.offset == len(cut)
    assert PHOTO.startswith(caught.value.partial)
    with pytest.warns(vornlzw.TruncatedWarning) as caught_warnings:
        data, report = vornlzw.decode(cut, "gif", policy="tolerant", report=True)
    assert caught_warnings[0].filename == __file__  # points at the caller
    assert data == caught.value.partial and report.truncated and not report.ended
    with warnings.catch_warnings():
        warnings.simplefilter("error", vornlzw.TruncatedWarning)
        with pytest.raises(vornlzw.TruncatedWarning):
            vornlzw.decode(cut, "gif", policy="tolerant")


def test_tolerant_policy_and_report():
    # A GIF stream without its first clear code: refused when strict,
    # read when tolerant, and reported.
    code = vornlzw.encode(b"abcabcabc", "gif")
    # Drop the leading 9-bit clear code (LSB first): shift the stream right by 9 bits.
    value = int.from_bytes(code, "little") >> 9
    headless = value.to_bytes(len(code), "little")
    with pytest.raises(vornlzw.LzwError):
        vornlzw.decode(headless, "gif")
    data, report = vornlzw.decode(headless, "gif", policy="tolerant", report=True)
    assert data == b"abcabcabc"
    assert report.missing_clear and report.ended and not report.bad_data
    data, report = vornlzw.decode(code + b"\x01\x02", "gif", report=True)
    assert report.trailing_bytes == 2 and report.frozen_codes == 0
    assert "trailing_bytes=2" in repr(report)


def gif_codes(codes, code_size=2):
    """A GIF code stream written code by code (least significant bit first),
    the width growing as the decoder's table grows."""
    clear = 1 << code_size
    stream = position = 0
    width, entries = code_size + 1, clear + 2
    for i, code in enumerate(codes):
        stream |= code << position
        position += width
        if code == clear:
            width, entries = code_size + 1, clear + 2
        elif i > 0 and codes[i - 1] != clear:
            entries = min(entries + 1, 4096)
        if entries == 1 << width and width < 12:
            width += 1
    return stream.to_bytes((position + 7) // 8, "little")


STOPS = [
    # (stream, settings, policy, stop, stop_bit)
    (vornlzw.encode(b"abc" * 50, "tiff"), {"dialect": "tiff"}, "strict", "end_code", 0),
    (vornlzw.encode(b"abc" * 50, "tiff")[:-2], {"dialect": "tiff"}, "tolerant", "cut_short", 0),
    (b"\x80\x7f\xc0\x00", {"dialect": "tiff"}, "strict", "bad_code", 9),
    (gif_codes([0, 1, 5]), {"dialect": "gif", "bits": 2}, "strict", "no_leading_clear", 0),
    (gif_codes([4] + [0] * 4200), {"dialect": "gif", "bits": 2}, "strict", "table_full", 45052),
]


@pytest.mark.parametrize("data,settings,policy,stop,stop_bit", STOPS, ids=[c[3] for c in STOPS])
def test_report_says_why_and_where_a_stream_stopped(data, settings, policy, stop, stop_bit):
    decoder = vornlzw.Decoder(policy=policy, **settings)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vornlzw.TruncatedWarning)
        try:
            decoder.decode(data)
            decoder.finish()
        except vornlzw.LzwError as error:
            assert stop in ("bad_code", "no_leading_clear", "table_full")
            assert str(error).startswith({"bad_code": "invalid LZW code",
                                          "no_leading_clear": "the LZW data does not begin with a clear code",
                                          "table_full": "the LZW code table is full"}[stop])
    assert decoder.report.stop == stop and decoder.report.stop_bit == stop_bit
    assert "stop='%s'" % stop in repr(decoder.report)


BAD_ARGUMENTS = [
    # (call, exception, message part)
    (lambda: vornlzw.decode("text", "tiff"), TypeError, "bytes-like"),
    (lambda: vornlzw.decode(None, "tiff"), TypeError, "bytes-like"),
    (lambda: vornlzw.decode(b"", "png"), ValueError, "dialect"),
    (lambda: vornlzw.decode(b"", "gif", bits=9), ValueError, "1 to 8"),
    (lambda: vornlzw.decode(b"", "gif", bits=0), ValueError, "1 to 8"),
    (lambda: vornlzw.decode(b"", "gif", samples_per_pixel=3), ValueError, "one sample"),
    (lambda: vornlzw.decode(b"", "gif", row_width=8), ValueError, "packed"),
    (lambda: vornlzw.decode(b"", "tiff", packed=True), ValueError, "packed"),
    (lambda: vornlzw.decode(b"", "tiff-predictor"), ValueError, "row width"),
    (lambda: vornlzw.decode(b"", "tiff-predictor", row_width=10, bits=16), ValueError, "unpredict"),
    (lambda: vornlzw.decode(b"", "tiff-predictor", row_width=30000, samples_per_pixel=3), ValueError, "21845"),
    (lambda: vornlzw.decode(b"", "tiff", row_width=70000), ValueError, "65535"),
    (lambda: vornlzw.decode(b"", "tiff", row_width=-1), ValueError, "65535"),
    (lambda: vornlzw.decode(b"", "tiff", policy="lax"), ValueError, "policy"),
    (lambda: vornlzw.decode(b"", "tiff", out=-1), ValueError, "negative"),
    (lambda: vornlzw.decode(b"", "tiff", out=-2**70), ValueError, "negative"),
    (lambda: vornlzw.lzw_decode(b"", out=2**70), ValueError, "too large"),
    (lambda: vornlzw.decode(b"", "tiff", out=b"readonly"), TypeError, "writable"),
    (lambda: vornlzw.decode(b"", "tiff", out=True), TypeError, "bool"),
    (lambda: vornlzw.decode(b"", "tiff", out="x"), TypeError, "writable"),
    (lambda: vornlzw.decode(b"", "tiff", bits="8"), TypeError, ""),
    (lambda: vornlzw.encode(b"\x04", "gif", bits=2), ValueError, "byte 0 .* not a 2-bit sample"),
    (lambda: vornlzw.encode(b"\x00\x01\x09", "gif", bits=3), ValueError, "byte 2 "),
    (lambda: vornlzw.lzw_decode(b"", b""), TypeError, ""),  # buffersize and out are keywords
    (lambda: vornlzw.lzw_decode(data=b""), TypeError, ""),  # data is positional
    (lambda: vornlzw.lzw_encode(memoryview(b"ab"), out=memoryview(b"xx")), TypeError, "writable"),
    (lambda: vornlzw.Decoder("gif", bits=12), ValueError, "1 to 8"),
    (lambda: vornlzw.Encoder("tiff-predictor", row_width=5, samples_per_pixel=2), ValueError, "1, 3 or 4"),
]


@pytest.mark.parametrize("call,error,message", BAD_ARGUMENTS)
def test_bad_arguments(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_out_sharing_memory_with_the_input_is_refused():
    code = bytearray(vornlzw.lzw_encode(PHOTO)) + bytearray(len(PHOTO))
    view = memoryview(code)
    with pytest.raises(ValueError, match="shares memory"):
        vornlzw.lzw_decode(view[:100], out=view[50:])
    with pytest.raises(ValueError, match="shares memory"):
        vornlzw.encode(view[:100], "tiff", out=view)
    vornlzw.lzw_decode(view[:100], out=view[100:200])  # side by side is fine


def test_bad_out_leaves_the_buffer_alone():
    # Arguments are checked before any byte is written.
    buf = bytearray(b"untouched")
    with pytest.raises(ValueError):
        vornlzw.decode(vornlzw.encode(b"abc", "tiff"), "gif", bits=11, out=buf)
    assert buf == b"untouched"


# ------------------------------------------------------------ hostile input


@pytest.mark.parametrize("dialect,settings", [
    ("tiff", {}),
    ("gif", {"bits": 8}),
    ("gif", {"bits": 2}),
    ("gif", {"bits": 4, "packed": True, "row_width": 7}),
    ("tiff-predictor", {"row_width": 11, "samples_per_pixel": 3}),
    ("tiff-predictor", {"row_width": 13, "bits": 2}),
])
@pytest.mark.parametrize("policy", ["strict", "tolerant"])
def test_random_and_mutated_streams_never_crash(dialect, settings, policy):
    rng = np.random.default_rng(hash((dialect, policy)) & 0xFFFF)
    good = vornlzw.encode(photo_like((30, 33)).tobytes() if dialect != "gif" or settings.get("bits", 8) == 8
                          else (photo_like((30, 33)) >> (8 - settings["bits"])).tobytes(),
                          dialect if dialect != "tiff-predictor" else "tiff")
    inputs = [rng.integers(0, 256, int(rng.integers(0, 400)), dtype=np.uint8).tobytes() for _ in range(150)]
    for _ in range(150):
        m = bytearray(good)
        for _ in range(int(rng.integers(1, 6))):
            m[int(rng.integers(0, len(m)))] = int(rng.integers(0, 256))
        inputs.append(bytes(m[: int(rng.integers(1, len(m) + 1))]))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vornlzw.TruncatedWarning)
        for data in inputs:
            for out in (None, 64, bytearray(100)):
                try:
                    result = vornlzw.decode(data, dialect, policy=policy, out=out, **settings)
                except (vornlzw.LzwError, ValueError):
                    continue
                assert result is not None
            try:
                vornlzw.lzw_decode(data, out=128)
            except vornlzw.LzwError:
                pass


# ------------------------------------------------------------ buffers and threads


def test_any_buffer_in():
    code = vornlzw.encode(PHOTO, "tiff")
    for data in (code, bytearray(code), memoryview(code), np.frombuffer(code, np.uint8)):
        assert vornlzw.decode(data, "tiff") == PHOTO
    # A non-contiguous array is read in C order.
    image = np.frombuffer(PHOTO, np.uint8).reshape(96, 130)
    strided = image[:, ::2]
    assert vornlzw.decode(vornlzw.encode(strided, "tiff"), "tiff") == strided.tobytes()
    fortran = np.asfortranarray(image)
    assert vornlzw.decode(vornlzw.lzw_encode(fortran), "tiff") == PHOTO
    # Wider items are their bytes.
    wide = np.arange(1000, dtype="<u4")
    assert vornlzw.decode(vornlzw.lzw_encode(wide), "tiff") == wide.tobytes()


def test_threads_decode_at_once():
    data = [photo_like((200, 300), seed=s).tobytes() for s in range(6)]
    codes = [vornlzw.lzw_encode(d) for d in data]
    results = [None] * len(data)

    def work(i):
        for _ in range(5):
            results[i] = vornlzw.lzw_decode(codes[i]) == data[i] and vornlzw.lzw_encode(data[i]) == codes[i]

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(data))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(results)


def test_help_explains_each_function():
    for name in ("lzw_decode", "lzw_encode", "lzw_check", "decode", "encode", "unpredict", "predict",
                 "register_tifffile", "register_pillow", "Decoder", "Encoder", "DecodeReport"):
        assert getattr(vornlzw, name).__doc__, name
    assert "register_tifffile" in vornlzw.__doc__


def test_bytes_work_without_numpy():
    # NumPy is needed only by unpredict and predict.
    script = (
        "import sys; sys.modules['numpy'] = None\n"
        "import vornlzw\n"
        "code = vornlzw.encode(b'abc' * 1000, 'gif')\n"
        "d = vornlzw.Decoder('gif'); assert d.decode(code) + d.finish() == b'abc' * 1000\n"
        "assert vornlzw.lzw_decode(vornlzw.lzw_encode(bytearray(5000))) == bytes(5000)\n"
        "try:\n"
        "    vornlzw.unpredict(b'', 2)\n"
        "except ImportError:\n"
        "    print('numpy needed only here')\n"
    )
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "numpy needed only here"
