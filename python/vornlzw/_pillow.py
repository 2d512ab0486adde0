# _pillow.py - a Pillow decoder for GIF frames that runs vornlzw: Pillow
# looks a Python decoder up by the tile's decoder name ('gif') before its
# own, so registering this one replaces Pillow's LZW for GIF images.  The
# frames come from vornlzw.read_gif, the library's one GIF reader, which
# reads the whole file once; Pillow keeps its own parsing of the blocks and
# its compositing, and asks for one frame's indices at a time.

from __future__ import annotations

import weakref

from ._gif import read_gif

# The GIF read from each open file, with the file's size, while the file
# lives: Pillow asks for the frames one by one.
_files: "weakref.WeakKeyDictionary" = weakref.WeakKeyDictionary()


def _gif_of(fd):
    position = fd.tell()
    size = fd.seek(0, 2)
    try:
        cached = _files.get(fd)
    except TypeError:  # a file object without weak references
        cached = None
    if cached is not None and cached[0] == size:
        fd.seek(position)
        return cached[1]
    fd.seek(0)
    data = fd.read()
    fd.seek(position)
    gif = read_gif(data)
    try:
        _files[fd] = (size, gif)
    except TypeError:
        pass
    return gif


def _frame_at(gif, position):
    """The frame whose image data Pillow is at (just after its minimum code size), or None."""
    for frame in gif.frames:
        # The image descriptor, the frame's own colour table, the code size byte.
        header = 10 + (3 * len(frame.palette) if frame.local_palette else 0) + 1
        if frame.offset + header == position:
            return frame
    return None


def register() -> bool:
    from PIL import Image, ImageFile

    class GifDecoder(ImageFile.PyDecoder):
        """Pillow's 'gif' decoder: the frame's indices from vornlzw.read_gif."""

        _pulls_fd = True

        def decode(self, buffer):
            position = self.fd.tell()
            gif = _gif_of(self.fd)
            frame = _frame_at(gif, position)
            if frame is None:
                stop = "; ".join(w.message for w in gif.warnings) or "no such frame"
                raise OSError("vornlzw did not read the GIF frame at byte %d: %s" % (position, stop))
            if frame.truncated and not ImageFile.LOAD_TRUNCATED_IMAGES:
                # Pillow refuses a frame whose data stops early unless asked
                # to load truncated images; vornlzw then gives the rows
                # decoded, the rest filled as browsers fill it.
                said = [w.message for w in gif.warnings if w.offset >= frame.offset]
                raise OSError("image file is truncated (%s)" % (said[0] if said else "the frame's data stops early"))
            width, height = self.state.xsize, self.state.ysize
            pixels = frame.indices[:height, :width]  # Pillow clips a frame to the screen
            if pixels.shape != (height, width):
                raise OSError("the GIF frame at byte %d is %dx%d, Pillow's tile %dx%d"
                              % (frame.offset, frame.width, frame.height, width, height))
            self.set_as_raw(pixels.tobytes(), "P" if self.mode in ("P", "PA", "RGB", "RGBA") else self.mode)
            return -1, 0

    import warnings

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        Image.register_decoder("gif", GifDecoder)
    return True
