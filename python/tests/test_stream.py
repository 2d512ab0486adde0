# test_stream.py - the streaming Decoder and Encoder: chunks of any size
# give what the one-shot functions give, streams without an end code end by
# the policy, bytes after the end code are counted, restart() begins anew,
# and one object is never run by two threads at once.
import threading
import warnings

import numpy as np
import pytest

import vornlzw

from conftest import photo_like

PHOTO = photo_like((120, 211)).tobytes()
RGB = photo_like((40, 61, 3)).tobytes()

SETTINGS = [
    ("tiff", {}, PHOTO),
    ("gif", {"bits": 8}, PHOTO),
    ("gif", {"bits": 3}, (np.frombuffer(PHOTO, np.uint8) >> 5).tobytes()),
    ("gif", {"bits": 2, "packed": True, "row_width": 212}, PHOTO[: 53 * 120]),
    ("tiff-predictor", {"row_width": 61, "samples_per_pixel": 3}, RGB),
]


def chunks(data, sizes):
    pos, i = 0, 0
    while pos < len(data):
        n = sizes[i % len(sizes)]
        yield data[pos : pos + n]
        pos += n
        i += 1


@pytest.mark.parametrize("dialect,settings,data", SETTINGS, ids=[s[0] + str(i) for i, s in enumerate(SETTINGS)])
@pytest.mark.parametrize("sizes", [[1], [7, 1, 300], [65535], [100000], [3, 70000]], ids=str)
def test_chunks_of_any_size(dialect, settings, data, sizes):
    code = vornlzw.encode(data, dialect, **settings)
    d = vornlzw.Decoder(dialect, **settings)
    out = b"".join(d.decode(c) for c in chunks(code, sizes)) + d.finish()
    assert out == data
    assert d.ended and d.report.ended and d.input_used == len(code)

    # The encoder's stream from chunks is the one-shot stream, byte for
    # byte (with 'tiff-predictor' the differencing carries across chunks).
    e = vornlzw.Encoder(dialect, **settings)
    streamed = b"".join(e.encode(c) for c in chunks(data, sizes)) + e.finish()
    assert streamed == code
    assert e.input_used == len(data)


def test_decoder_accepts_any_buffer_chunk():
    code = vornlzw.encode(PHOTO, "tiff")
    d = vornlzw.Decoder("tiff")
    parts = [d.decode(memoryview(code)[:100]), d.decode(bytearray(code[100:200])),
             d.decode(np.frombuffer(code[200:], np.uint8)), d.finish()]
    assert b"".join(parts) == PHOTO
    with pytest.raises(TypeError):
        d.decode("text")


def test_finish_without_end_code_by_policy():
    code = vornlzw.encode(PHOTO, "tiff")
    cut = code[: len(code) - 40]
    strict = vornlzw.Decoder("tiff")
    got = strict.decode(cut)
    with pytest.raises(vornlzw.TruncatedError) as caught:
        strict.finish()
    assert PHOTO.startswith(got + caught.value.partial)
    assert strict.report.truncated

    tolerant = vornlzw.Decoder("tiff", policy="tolerant")
    got = tolerant.decode(cut)
    with pytest.warns(vornlzw.TruncatedWarning):
        rest = tolerant.finish()
    assert PHOTO.startswith(got + rest) and len(got + rest) > len(PHOTO) - 100
    assert tolerant.finish() == b""  # finished: nothing more


def test_flush_delivers_held_bytes():
    code = vornlzw.encode(PHOTO, "tiff")
    d = vornlzw.Decoder("tiff")
    first = d.decode(code[:500])
    held = d.flush()
    assert PHOTO.startswith(first + held)
    rest = d.decode(code[500:]) + d.finish()
    assert first + held + rest == PHOTO


def test_bad_code_in_a_chunk():
    code = bytearray(vornlzw.encode(PHOTO, "tiff"))
    code[300] ^= 0xFF
    d = vornlzw.Decoder("tiff")
    before = d.decode(code[:200])
    with pytest.raises(vornlzw.LzwError) as caught:
        d.decode(code[200:])
    assert 299 <= caught.value.offset <= 302
    # (The codes the flip changed before the bad one may decode to other bytes.)
    assert PHOTO.startswith(before) and isinstance(caught.value.partial, bytes)
    with pytest.raises(ValueError, match="restart"):
        d.decode(code)


def test_trailing_bytes_and_restart():
    code = vornlzw.encode(b"hello hello hello", "gif")
    d = vornlzw.Decoder("gif")
    assert d.decode(code + b"xy") == b"hello hello hello"
    assert d.decode(b"more") == b""
    assert d.report.trailing_bytes == 6
    assert d.finish() == b""
    d.restart()
    assert d.report.trailing_bytes == 0 and not d.ended
    assert d.decode(code) + d.finish() == b"hello hello hello"

    e = vornlzw.Encoder("gif")
    first = e.encode(b"abc") + e.finish()
    with pytest.raises(ValueError, match="restart"):
        e.encode(b"x")
    e.restart()
    assert e.encode(b"abc") + e.finish() == first


def test_empty_streams():
    e = vornlzw.Encoder("tiff")
    code = e.finish()
    assert vornlzw.decode(code, "tiff") == b""
    d = vornlzw.Decoder("tiff")
    assert d.decode(b"") == b""
    with pytest.raises(vornlzw.TruncatedError):
        d.finish()


def test_encoder_refuses_a_byte_outside_the_alphabet():
    e = vornlzw.Encoder("gif", bits=3)
    head = e.encode(bytes([1, 2, 3] * 50))
    with pytest.raises(ValueError, match="byte 152 "):
        e.encode(bytes([4, 5, 9, 1]))
    with pytest.raises(ValueError, match="refused"):
        e.encode(bytes([1]))
    code = head + e.finish()
    # The stream ends before the refused byte.
    assert vornlzw.decode(code, "gif", bits=3) == bytes([1, 2, 3] * 50 + [4, 5])


def test_one_object_is_not_run_by_two_threads():
    data = photo_like((400, 500)).tobytes()
    code = vornlzw.encode(data, "tiff")
    d = vornlzw.Decoder("tiff")
    outcomes = []

    def work():
        try:
            outcomes.append(d.decode(code))
        except RuntimeError as error:
            outcomes.append(error)

    threads = [threading.Thread(target=work) for _ in range(4)]
    with warnings.catch_warnings():
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    # Every call either ran alone or was refused; nothing else happens.
    ran = [o for o in outcomes if isinstance(o, bytes)]
    refused = [o for o in outcomes if isinstance(o, RuntimeError)]
    assert len(ran) + len(refused) == 4 and ran
    assert ran[0] == data and all(r == b"" for r in ran[1:])
