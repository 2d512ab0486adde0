# vornlzw/numcodecs.py - vornlzw's TIFF LZW as a numcodecs codec, so that
# zarr arrays (and anything else built on numcodecs) can store their chunks
# LZW-compressed.  Importing this module registers the codec; the package's
# entry points (group numcodecs.codecs, in vornlzw-<version>.dist-info) let
# numcodecs load it by its id in any process without an import.
"""numcodecs codecs over vornlzw's TIFF LZW.

    Lzw()            id 'vornlzw_lzw': each chunk's bytes as one TIFF LZW
                     strip (TIFF 6.0, no predictor)
    ImagecodecsLzw() the same codec under imagecodecs' id 'imagecodecs_lzw',
                     so that arrays written with imagecodecs' LZW codec open
                     without imagecodecs; registered only where imagecodecs
                     is not installed

    zarr.open('data.zarr', mode='w', shape=..., chunks=..., dtype=...,
              compressor=vornlzw.numcodecs.Lzw())
"""

from __future__ import annotations

import importlib.util as _importlib_util
import typing as _typing

import numpy as _numpy
from numcodecs import register_codec as _register_codec
from numcodecs.abc import Codec as _Codec
from numcodecs.compat import ensure_contiguous_ndarray as _contiguous
from numcodecs.registry import codec_registry as _codec_registry

from . import lzw_decode as _lzw_decode
from . import lzw_encode as _lzw_encode

__all__ = ["ImagecodecsLzw", "Lzw"]


class Lzw(_Codec):
    """TIFF LZW of a chunk's bytes (TIFF 6.0 code order, no predictor).

    The chunk is compressed as it is laid out in memory, so the codec takes
    any dtype; a strip any TIFF LZW decoder (libtiff, imagecodecs) reads.
    It has no settings: its config is {'id': 'vornlzw_lzw'}.
    """

    codec_id = "vornlzw_lzw"

    def encode(self, buf: _typing.Any) -> bytes:
        """The LZW strip of buf's bytes (any buffer or array, C-contiguous)."""
        return _lzw_encode(_contiguous(buf))

    def decode(self, buf: _typing.Any, out: _typing.Any = None) -> _typing.Any:
        """Decode one strip: new bytes, or into `out`, which is returned.

        out: a writable, C-contiguous buffer or NumPy array (any dtype)
        that the decoded bytes must fill exactly, as a zarr chunk does;
        ValueError when the strip decodes to fewer bytes.  Decoding stops
        when `out` is full, as a TIFF reader stops at the strip's size.
        Raises vornlzw.LzwError for data that is not a TIFF LZW strip.
        """
        data = _contiguous(buf)
        if out is None:
            return _lzw_decode(data)
        target = _contiguous(out)
        if not target.flags.writeable:
            raise ValueError("out is read-only")
        target = target.view(_numpy.uint8)
        decoded = _lzw_decode(data, out=target)
        if decoded is not target:
            raise ValueError("the LZW data decodes to %d bytes, out holds %d" % (len(decoded), target.nbytes))
        return out

    def __repr__(self) -> str:
        return "%s()" % type(self).__name__


class ImagecodecsLzw(Lzw):
    """Lzw under imagecodecs' id: config {'id': 'imagecodecs_lzw'}.

    Data written by imagecodecs' LZW codec is TIFF LZW of the chunk's
    bytes, which is what Lzw reads and writes, so an array keeps its
    config and stays readable by imagecodecs.
    """

    codec_id = "imagecodecs_lzw"


def _imagecodecs_installed() -> bool:
    return _importlib_util.find_spec("imagecodecs") is not None


def _imagecodecs_own_lzw() -> _typing.Optional[type]:
    """imagecodecs' own LZW codec class, when imagecodecs provides one."""
    if not _imagecodecs_installed():
        return None
    try:
        from imagecodecs.numcodecs import Lzw as theirs  # type: ignore[import]
    except ImportError:
        return None
    return theirs


def __getattr__(name: str) -> _typing.Any:
    # The entry point for 'imagecodecs_lzw' names this: imagecodecs' own
    # codec where imagecodecs is installed, else ImagecodecsLzw.
    if name == "imagecodecs_lzw":
        return _imagecodecs_own_lzw() or ImagecodecsLzw
    raise AttributeError("module %r has no attribute %r" % (__name__, name))


def register_codecs() -> None:
    """Register Lzw, and ImagecodecsLzw where imagecodecs is not installed.

    Runs when this module is imported; an 'imagecodecs_lzw' already
    registered (by imagecodecs itself) is left in place.
    """
    _register_codec(Lzw)
    if not _imagecodecs_installed() and "imagecodecs_lzw" not in _codec_registry:
        _register_codec(ImagecodecsLzw)


register_codecs()
