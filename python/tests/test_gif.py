# test_gif.py - GIF image data written by giflib (its gifbuild tool) and by
# Pillow, decoded by vornlzw.decode to the palette indices written, at every
# minimum code size, packed and interlaced; whole files read by
# vornlzw.read_gif (every field of every frame, the loop count, damaged
# files read as browsers read them, strict reading, compositing), against
# files made by hand and against what Pillow reads from its own; and
# Pillow's GIF decoder replaced by vornlzw.register_pillow, frame for frame
# the same pixels, truncated frames refused as Pillow refuses them.
import io

import numpy as np
import pytest
from PIL import Image, ImageFile

import vornlzw
import vornlzw._pillow

from conftest import gif_frames, giflib_gif, make_gif, photo_like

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


# ------------------------------------------------------------ read_gif


def test_read_gif_gives_every_field_of_a_hand_made_animation():
    first = indices_for(256, shape=(30, 40), smooth=True)
    second = indices_for(16, shape=(13, 17))
    third = indices_for(4, shape=(21, 9))
    data = make_gif(40, 30, [
        {"indices": first, "delay": 7, "disposal": 1},
        {"indices": second, "left": 5, "top": 9, "delay": 12, "disposal": 2, "transparent": 3, "local": 16,
         "code_size": 4},
        {"indices": third, "left": 30, "top": 2, "interlaced": True, "code_size": 2},
    ], background=9, loop=3)
    gif = vornlzw.read_gif(data)
    assert (gif.width, gif.height, gif.loop, gif.background, gif.version) == (40, 30, 3, 9, "89a")
    assert gif.warnings == [] and gif.palette.shape == (256, 3) and tuple(gif.palette[2]) == (2, 253, 1)
    got = [(f.left, f.top, f.width, f.height, f.delay, f.disposal, f.transparent, f.interlaced, f.truncated,
            f.local_palette, f.min_code_size) for f in gif.frames]
    assert got == [(0, 0, 40, 30, 7, 1, None, False, False, False, 8),
                   (5, 9, 17, 13, 12, 2, 3, False, False, True, 4),
                   (30, 2, 9, 21, 0, 0, None, True, False, False, 2)]
    for frame, indices in zip(gif.frames, (first, second, third)):
        assert frame.indices.dtype == np.uint8 and np.array_equal(frame.indices, indices)
        assert frame.rows_decoded == indices.shape[0] and frame.composite is None
    assert gif.frames[1].palette.shape == (16, 3) and np.array_equal(gif.frames[2].palette, gif.palette)
    # Header and screen, the global palette, NETSCAPE2.0, a Graphic Control Extension.
    assert gif.frames[0].offset == 13 + 768 + 19 + 8
    assert all(data[f.offset] == 0x2C for f in gif.frames)
    gif.frames[0].indices[0, 0] = 1  # arrays of their own, writable


def test_read_gif_agrees_with_pillow_on_its_own_animation():
    data = animated_gif()
    gif = vornlzw.read_gif(data)
    with Image.open(io.BytesIO(data)) as im:
        assert im.n_frames == len(gif.frames)
        assert gif.loop == im.info["loop"] and (gif.width, gif.height) == im.size
        for n, frame in enumerate(gif.frames):
            im.seek(n)
            assert frame.delay * 10 == im.info["duration"]
            assert frame.disposal == getattr(im, "disposal_method", 0)
            assert frame.transparent == im.info.get("transparency")
            if n == 0:
                assert np.array_equal(frame.indices, np.array(im))


def test_read_gif_of_a_giflib_file_without_extensions():
    indices = indices_for(16, shape=(61, 70), smooth=True)
    gif = vornlzw.read_gif(giflib_gif(indices, 16, interlaced=True))
    [frame] = gif.frames
    assert gif.loop is None and frame.interlaced and frame.delay == 0 and frame.transparent is None
    assert np.array_equal(frame.indices, indices)


TOLERANT_CASES = [
    # (name, frames, tail, frames kept, which one truncated, fill of the rest)
    ("early end code", [{"indices": np.full((10, 12), 7, np.uint8), "lzw": vornlzw.encode(bytes([7]) * 48, "gif")}],
     b"\x3b", 1, 0, 0),
    ("early end code, transparent", [{"indices": np.full((10, 12), 7, np.uint8), "transparent": 4,
                                      "lzw": vornlzw.encode(bytes([7]) * 48, "gif")}], b"\x3b", 1, 0, 4),
    ("unknown block", [{"indices": np.full((4, 4), 2, np.uint8)}, {"indices": np.zeros((4, 4), np.uint8),
                                                                   "before": b"\x99"}], b"\x3b", 1, None, None),
    ("no trailer", [{"indices": np.full((4, 4), 2, np.uint8)}], b"", 1, None, None),
    ("code size 12 in a later frame", [{"indices": np.full((4, 4), 2, np.uint8)},
                                       {"indices": np.zeros((4, 4), np.uint8), "code_size": 12, "lzw": b"\x00"}],
     b"\x3b", 1, None, None),
]


@pytest.mark.parametrize("name,frames,tail,kept,truncated,fill", TOLERANT_CASES, ids=[c[0] for c in TOLERANT_CASES])
def test_damaged_files_are_read_as_browsers_read_them_and_refused_when_strict(name, frames, tail, kept, truncated,
                                                                               fill):
    data = make_gif(12, 10, frames, background=0, tail=tail)
    gif = vornlzw.read_gif(data)
    assert len(gif.frames) == kept
    assert gif.warnings and all(0 < w.offset <= len(data) and w.message for w in gif.warnings)
    for n, frame in enumerate(gif.frames):
        assert frame.truncated == (n == truncated)
    if truncated is not None:
        frame = gif.frames[truncated]
        assert frame.rows_decoded == 4
        assert np.all(frame.indices[:4] == 7) and np.all(frame.indices[4:] == fill)
    with pytest.raises(vornlzw.GifError) as refused:
        vornlzw.read_gif(data, strict=True)
    assert isinstance(refused.value, ValueError) and 0 < refused.value.offset <= len(data)
    assert (refused.value.width, refused.value.height) == (12, 10)


def test_a_file_cut_inside_a_frame_keeps_its_rows_and_says_where():
    indices = indices_for(256, shape=(40, 50))
    data = make_gif(50, 40, [{"indices": indices}])
    cut = data[: len(data) // 2]
    gif = vornlzw.read_gif(cut)
    [frame] = gif.frames
    assert frame.truncated and 0 < frame.rows_decoded < 40
    assert np.array_equal(frame.indices[: frame.rows_decoded], indices[: frame.rows_decoded])
    assert [w.offset for w in gif.warnings] and all(w.offset <= len(cut) for w in gif.warnings)
    assert any("frame 0" in w.message for w in gif.warnings)


@pytest.mark.parametrize("data,message", [
    (b"", "GIF"),
    (b"PNG\x89 not a gif at all", "GIF"),
    (make_gif(4, 4, [{"indices": np.zeros((4, 4), np.uint8), "code_size": 12, "lzw": b"\x00"}]), "frame 0"),
], ids=["empty", "not a GIF", "first frame undecodable"])
def test_files_refused_in_both_readings(data, message):
    for strict in (False, True):
        with pytest.raises(vornlzw.GifError, match=message):
            vornlzw.read_gif(data, strict=strict)


def test_composite_draws_frames_as_a_browser_shows_them():
    base = np.full((6, 8), 1, np.uint8)
    patch = np.array([[5, 3], [3, 5]], np.uint8)  # 3 is transparent
    data = make_gif(8, 6, [{"indices": base, "disposal": 1}, {"indices": patch, "left": 2, "top": 1,
                                                             "transparent": 3, "disposal": 2},
                           {"indices": np.full((1, 1), 6, np.uint8), "left": 7, "top": 5}])
    gif = vornlzw.read_gif(data, composite=True)
    colour = lambda i: [i, 255 - i, i // 2, 255]  # make_gif's palette, opaque
    first = np.array([[colour(1)] * 8] * 6, np.uint8)
    assert np.array_equal(gif.frames[0].composite, first)
    second = first.copy()
    second[1, 2] = second[2, 3] = colour(5)
    assert np.array_equal(gif.frames[1].composite, second)
    third = first.copy()
    third[1:3, 2:4] = 0  # disposal 2: the rectangle cleared (to transparent)
    third[5, 7] = colour(6)
    assert gif.frames[2].composite.shape == (6, 8, 4) and np.array_equal(gif.frames[2].composite, third)


# ------------------------------------------------------------ Pillow's conventions


@pytest.fixture
def pillow_with_vornlzw():
    assert vornlzw.register_pillow()
    old = ImageFile.LOAD_TRUNCATED_IMAGES
    yield
    ImageFile.LOAD_TRUNCATED_IMAGES = old
    Image.DECODERS.pop("gif", None)


TRUNCATED_GIFS = {
    "early end code": make_gif(50, 40, [{"indices": np.full((40, 50), 9, np.uint8),
                                         "lzw": vornlzw.encode(bytes([9]) * 1000, "gif")}]),
    "cut short": make_gif(50, 40, [{"indices": RNG.integers(0, 256, (40, 50), dtype=np.uint8)}])[:1400],
}


@pytest.mark.parametrize("name", list(TRUNCATED_GIFS))
def test_pillow_refuses_truncated_frames_unless_asked_to_load_them(name, pillow_with_vornlzw):
    data = TRUNCATED_GIFS[name]
    ImageFile.LOAD_TRUNCATED_IMAGES = False
    with pytest.raises(OSError, match="truncated"):
        with Image.open(io.BytesIO(data)) as im:
            im.load()
    ImageFile.LOAD_TRUNCATED_IMAGES = True
    with Image.open(io.BytesIO(data)) as im:
        pixels = np.array(im)
    frame = vornlzw.read_gif(data).frames[0]
    assert frame.truncated and np.array_equal(pixels, frame.indices)


def test_pillow_itself_refuses_the_same_files():
    # The convention followed: Pillow's own decoder (not registered here).
    Image.DECODERS.pop("gif", None)
    old = ImageFile.LOAD_TRUNCATED_IMAGES
    ImageFile.LOAD_TRUNCATED_IMAGES = False
    try:
        for data in TRUNCATED_GIFS.values():
            with pytest.raises(OSError, match="truncated"):
                with Image.open(io.BytesIO(data)) as im:
                    im.load()
    finally:
        ImageFile.LOAD_TRUNCATED_IMAGES = old
