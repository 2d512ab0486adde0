# _pillow.py - a Pillow decoder for GIF frames that runs vornlzw: Pillow
# looks a Python decoder up by the tile's decoder name ('gif') before its
# own, so registering this one replaces Pillow's LZW for GIF images.

from __future__ import annotations

from . import decode


def _deinterlace(pixels: bytes, width: int, height: int) -> bytes:
    """Rows of an interlaced GIF frame (passes 8/0, 8/4, 4/2, 2/1) in display order."""
    out = bytearray(len(pixels))
    source = 0
    for start, step in ((0, 8), (4, 8), (2, 4), (1, 2)):
        for row in range(start, height, step):
            out[row * width : (row + 1) * width] = pixels[source * width : (source + 1) * width]
            source += 1
    return bytes(out)


def _image_data(fd) -> bytes:
    """The LZW stream of one frame: the sub-blocks from fd, framing removed."""
    parts = []
    while True:
        size = fd.read(1)
        if not size or size[0] == 0:
            break
        block = fd.read(size[0])
        parts.append(block)
        if len(block) < size[0]:
            break
    return b"".join(parts)


def register() -> bool:
    from PIL import Image, ImageFile

    class GifDecoder(ImageFile.PyDecoder):
        """Pillow's 'gif' decoder: the frame's LZW data decoded by vornlzw."""

        _pulls_fd = True

        def decode(self, buffer):
            bits = self.args[0] if self.args else 8
            interlace = bool(self.args[1]) if len(self.args) > 1 else False
            width, height = self.state.xsize, self.state.ysize
            data = _image_data(self.fd)
            # Tolerant, as Pillow and web browsers are; a frame that stops
            # early keeps what was decoded, a longer one is cut to the frame.
            try:
                pixels = decode(data, "gif", bits=max(1, min(int(bits), 8)), policy="tolerant")
            except ValueError as error:  # LzwError: keep the pixels before the bad code
                pixels = getattr(error, "partial", b"")
            size = width * height
            pixels = pixels[:size] + bytes(max(0, size - len(pixels)))
            if interlace:
                pixels = _deinterlace(pixels, width, height)
            self.set_as_raw(pixels, "P" if self.mode in ("P", "PA", "RGB", "RGBA") else self.mode)
            return -1, 0

    import warnings

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        Image.register_decoder("gif", GifDecoder)
    return True
