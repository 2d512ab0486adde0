# _gif.py - vornlzw.read_gif: a whole GIF file read by the library's one GIF
# reader (the compiled core), its frames as NumPy arrays.
from __future__ import annotations

import dataclasses
import typing

from . import _vornlzw
from ._errors import GifError


@dataclasses.dataclass(frozen=True)
class GifWarning:
    """A departure from the format that the tolerant reading accepted."""

    offset: int  # where in the file
    message: str


@dataclasses.dataclass(eq=False)
class GifFrame:
    """One image of a GIF file.

    indices      the palette indices, a (height, width) uint8 array, top row
                 first (interlacing undone); where the data stopped early
                 (truncated) the rest holds the transparent index, else the
                 screen's background index
    left, top    its place on the logical screen
    width, height, interlaced
    palette      the colours the indices refer to, an (n, 3) uint8 array: the
                 frame's own table, else the file's (a grey ramp when the
                 file has neither); indices beyond it stand for black
    local_palette  the palette is the frame's own
    delay        hundredths of a second to show it (Graphic Control Extension)
    disposal     what becomes of it before the next frame (0-7: 1 keep, 2
                 background, 3 previous)
    transparent  its transparent index, None when it has none
    truncated    its data stopped before the last row (tolerant reading)
    rows_decoded the rows its data held, in the order they are stored
    composite    read_gif(..., composite=True): the logical screen after this
                 frame as a browser shows it, a (screen height, screen width,
                 4) RGBA uint8 array; else None
    offset       the file offset of its image descriptor
    """

    indices: typing.Any
    left: int
    top: int
    width: int
    height: int
    interlaced: bool
    palette: typing.Any
    local_palette: bool
    delay: int
    disposal: int
    transparent: typing.Optional[int]
    truncated: bool
    rows_decoded: int
    composite: typing.Any
    offset: int
    min_code_size: int


@dataclasses.dataclass(eq=False)
class GifFile:
    """A GIF file as read_gif gives it.

    width, height  the logical screen
    background     the screen's background index
    palette        the file's own colour table, an (n, 3) uint8 array (n = 0
                   when it has none)
    loop           the NETSCAPE2.0 loop count (0: for ever), None when absent
    frames         the GifFrame of each image, in file order
    warnings       what the tolerant reading accepted (GifWarning: offset,
                   message), in file order; empty when the file is sound
    version        '87a' or '89a'
    """

    width: int
    height: int
    background: int
    palette: typing.Any
    loop: typing.Optional[int]
    frames: typing.List[GifFrame]
    warnings: typing.List[GifWarning]
    version: str


def read_gif(data: typing.Any, *, strict: bool = False, composite: bool = False) -> GifFile:
    """Read a whole GIF file (GIF87a, GIF89a) from memory: every frame decoded.

    data: the file's bytes (any object with the buffer protocol).

    The reading is the browsers', the same as the vornlzw tool's and the
    JavaScript package's: a frame whose data stops early keeps its rows (the
    rest holds the transparent index, else the background index) and says
    `truncated`; an unknown block, a later frame that cannot be decoded or a
    file cut short between blocks ends the file there, the frames before it
    kept.  Each such departure is in GifFile.warnings with its file offset.
    strict=True refuses all of these instead.  composite=True also gives
    each frame's logical screen as a browser shows it (GifFrame.composite).

    Raises GifError (a ValueError; .offset) for a file that is not a GIF, a
    first frame that cannot be decoded, or with strict=True any departure
    from the format.  Needs NumPy.
    """
    import numpy

    raw = _vornlzw.read_gif(data, strict, composite)
    if raw["error"] is not None:
        message, offset = raw["error"]
        raise GifError(message, offset, raw["width"], raw["height"], raw["loop"])

    def palette(rgb):
        return numpy.frombuffer(bytearray(rgb), numpy.uint8).reshape(-1, 3)

    frames = []
    for f in raw["frames"]:
        screen = None
        if f["composite"] is not None:
            screen = numpy.frombuffer(f["composite"], numpy.uint8).reshape(raw["height"], raw["width"], 4)
        frames.append(GifFrame(
            indices=numpy.frombuffer(f["indices"], numpy.uint8).reshape(f["height"], f["width"]),
            left=f["left"], top=f["top"], width=f["width"], height=f["height"], interlaced=f["interlaced"],
            palette=palette(f["palette"]), local_palette=f["local_palette"], delay=f["delay"],
            disposal=f["disposal"], transparent=None if f["transparent"] < 0 else f["transparent"],
            truncated=f["truncated"], rows_decoded=f["rows_decoded"], composite=screen, offset=f["offset"],
            min_code_size=f["min_code_size"]))
    return GifFile(width=raw["width"], height=raw["height"], background=raw["background"],
                   palette=palette(raw["palette"]), loop=raw["loop"], frames=frames,
                   warnings=[GifWarning(offset, message) for offset, message in raw["warnings"]],
                   version=raw["version"])
