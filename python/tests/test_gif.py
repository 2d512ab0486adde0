# test_gif.py - GIF image data written by giflib (its gifbuild tool) and by
# Pillow, decoded by vornlzw.decode to the palette indices written, at every
# minimum code size, packed and interlaced; and Pillow's GIF decoder
# replaced by vornlzw.register_pillow, frame for frame the same pixels.
import io

import numpy as np
import pytest
from PIL import Image

import vornlzw
import vornlzw._pillow

from conftest import gif_frames, giflib_gif, photo_like

RNG = np.random.default_rng(11)


def deinterlace(rows):
    order = [r for start, step in ((0, 8), (4, 8), (2, 4), (1, 2)) for r in range(start, len(rows), step)]
    out = np.empty_like(rows)
    out[order] = rows
    return out


def indices_for(colours, shape=(37, 53), smooth=False):
    if smooth:
        return (photo_like(shape).astype(np.uint32) * colours // 256).astype(np.uint8)
    return RNG.integers(0, colours, shape, dtype=np.uint8)


@pytest.mark.parametrize("colours,code_size", [(2, 2), (4, 2), (8, 3), (16, 4), (32, 5), (64, 6), (128, 7), (256, 8)])
@pytest.mark.parametrize("smooth", [False, True], ids=["noise", "smooth"])
def test_giflib_gifs_decode_to_their_indices(colours, code_size, smooth):
    indices = indices_for(colours, smooth=smooth)
    [(size, w, h, interlaced, data)] = gif_frames(giflib_gif(indices, colours))
    assert (size, w, h, interlaced) == (code_size, 53, 37, False)
    got = vornlzw.decode(data, "gif", bits=size)
    assert np.array_equal(np.frombuffer(got, np.uint8).reshape(h, w), indices)
    # Our encoder's stream of the same indices decodes the same way.
    assert vornlzw.decode(vornlzw.encode(indices, "gif", bits=size), "gif", bits=size) == indices.tobytes()


def test_giflib_interlaced_and_large():
    indices = indices_for(256, shape=(301, 411), smooth=True)
    [(size, w, h, interlaced, data)] = gif_frames(giflib_gif(indices, 256, interlaced=True))
    assert interlaced and size == 8
    rows = np.frombuffer(vornlzw.decode(data, "gif"), np.uint8).reshape(h, w)
    assert np.array_equal(deinterlace(rows), indices)


@pytest.mark.parametrize("bits,colours", [(1, 2), (2, 4), (4, 16)])
def test_packed_samples_from_a_giflib_gif(bits, colours):
    indices = indices_for(colours, shape=(20, 29))
    [(size, w, h, _, data)] = gif_frames(giflib_gif(indices, colours))
    packed = vornlzw.decode(data, "gif", bits=bits, packed=True, row_width=w)
    per_byte = 8 // bits
    row_bytes = -(-w // per_byte)
    expected = bytearray()
    for row in indices:
        padded = np.concatenate([row, np.zeros(row_bytes * per_byte - w, np.uint8)]).reshape(row_bytes, per_byte)
        weights = (1 << (bits * np.arange(per_byte - 1, -1, -1))).astype(np.uint8)
        expected += (padded * weights).sum(axis=1).astype(np.uint8).tobytes()
    assert packed == bytes(expected)


def test_pillow_written_gif_and_streaming():
    indices = indices_for(256, shape=(200, 160), smooth=True)
    image = Image.fromarray(indices, "P")
    image.putpalette(list(range(256)) * 3)
    buf = io.BytesIO()
    image.save(buf, "GIF")
    [(size, w, h, interlaced, data)] = gif_frames(buf.getvalue())
    assert interlaced  # Pillow's default
    d = vornlzw.Decoder("gif", bits=size)
    out = b"".join(d.decode(data[i : i + 255]) for i in range(0, len(data), 255)) + d.finish()
    assert np.array_equal(deinterlace(np.frombuffer(out, np.uint8).reshape(h, w)), indices)


def animated_gif():
    frames = []
    for s in range(4):
        a = indices_for(64, shape=(48, 64), smooth=True)
        a[s * 8 : s * 8 + 10, 5 + s * 9 : 25 + s * 9] = 63 - s  # a part that changes
        im = Image.fromarray(a, "P")
        im.putpalette([(i * 4) % 256 for i in range(64 * 3)])
        frames.append(im)
    buf = io.BytesIO()
    frames[0].save(buf, "GIF", save_all=True, append_images=frames[1:], duration=50, loop=0)
    return buf.getvalue()


def all_frames(data):
    with Image.open(io.BytesIO(data)) as im:
        out = []
        for n in range(im.n_frames):
            im.seek(n)
            out.append((im.mode, np.array(im)))
        return out


def test_register_pillow_decodes_frames_alike(monkeypatch, files):
    sources = [animated_gif(), giflib_gif(indices_for(16, shape=(61, 70), smooth=True), 16, interlaced=True),
               giflib_gif(indices_for(2, shape=(9, 13)), 2)]
    expected = [all_frames(s) for s in sources]  # Pillow's own decoder
    calls = []
    real = vornlzw._pillow.read_gif

    def counting(*args, **kwargs):
        calls.append(len(args[0]))
        return real(*args, **kwargs)

    monkeypatch.setattr(vornlzw._pillow, "read_gif", counting)
    try:
        assert vornlzw.register_pillow() is True
        for source, want in zip(sources, expected):
            got = all_frames(source)
            assert len(got) == len(want)
            for (mode_a, a), (mode_b, b) in zip(got, want):
                assert mode_a == mode_b and np.array_equal(a, b)
    finally:
        Image.DECODERS.pop("gif", None)
    assert calls == [len(s) for s in sources]  # every file read by vornlzw, once for all its frames
