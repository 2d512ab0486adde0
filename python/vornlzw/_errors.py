# _errors.py - the exception and warning classes of vornlzw, plain Python
# classes that the compiled core (_vornlzw) raises with their attributes set.


class LzwError(RuntimeError, ValueError):
    """Invalid LZW data.

    A RuntimeError, as imagecodecs' LZW error is, and a ValueError, as it has
    always been here: code written for either catches it.

    offset   the byte of the input that holds the end of the bad code (for
             TruncatedError: the input bytes read)
    partial  the bytes decoded before the error
    """

    def __init__(self, message: str, offset: int = 0, partial: bytes = b"") -> None:
        super().__init__(message)
        self.offset = offset
        self.partial = partial


class TruncatedError(LzwError):
    """The LZW data ends without an end code (policy 'strict')."""


class TruncatedWarning(UserWarning):
    """The LZW data ends without an end code; its data was returned (policy 'tolerant')."""


class GifError(ValueError):
    """A GIF file that read_gif refuses.

    offset          the file offset the message refers to
    width, height   the logical screen, as far as it was read (0 before it)
    loop            the NETSCAPE2.0 loop count read before the refusal, or None
    """

    def __init__(self, message: str, offset: int = 0, width: int = 0, height: int = 0, loop=None) -> None:
        super().__init__(message)
        self.offset = offset
        self.width = width
        self.height = height
        self.loop = loop
