# vornlzw/__init__.py - the Python package of the vornlzw LZW codec: the
# compiled core (_vornlzw, the coding itself, over the C++ interface)
# re-exported, with the NumPy-facing predictors and the hooks into tifffile
# and Pillow, which are plain Python.
"""Fast LZW for GIF and TIFF data: bytes in, bytes out, the GIL released.

TIFF LZW in the style of imagecodecs (a changed import is enough):
    lzw_decode(data, /, *, buffersize=0, out=None) -> bytes
    lzw_encode(data, /, *, out=None) -> bytes
    lzw_check(data) -> bool

The whole codec, dialect 'gif', 'tiff' or 'tiff-predictor':
    decode(data, dialect, *, bits=8, samples_per_pixel=1, row_width=0,
           policy='strict', packed=False, out=None, report=False)
    encode(data, dialect, *, bits=8, samples_per_pixel=1, row_width=0,
           packed=False, out=None)
    Decoder(dialect, ...), Encoder(dialect, ...)   streaming, chunk by chunk
    DecodeReport                                   what a stream held

TIFF predictors on NumPy arrays (16-, 32-, 64-bit samples, floats):
    unpredict(array, predictor, axis=-1, out=None)
    predict(array, predictor, axis=-1, out=None)

Integration:
    register_tifffile()   tifffile.imread / imwrite(compression='lzw')
                          without imagecodecs, and Predictor 3
    register_pillow()     Pillow's GIF frames decoded by vornlzw

Errors: LzwError (a ValueError; .offset, .partial), TruncatedError (an
LzwError), TruncatedWarning.  Any data with the buffer protocol is taken
(bytes, bytearray, memoryview, NumPy arrays); NumPy is imported only by
unpredict and predict.
"""

from __future__ import annotations

import sys as _sys

from ._errors import LzwError, TruncatedError, TruncatedWarning
from ._vornlzw import (
    DecodeReport,
    Decoder,
    Encoder,
    _run_predictor,
    decode,
    encode,
    lzw_check,
    lzw_decode,
    lzw_encode,
)

__version__ = "1.0.0"

# Shown as the package's own in help() and in tracebacks.
for _item in (DecodeReport, Decoder, Encoder, LzwError, TruncatedError, TruncatedWarning, decode, encode,
              lzw_check, lzw_decode, lzw_encode):
    try:
        _item.__module__ = __name__
    except (AttributeError, TypeError):
        pass
del _item

__all__ = [
    "DecodeReport",
    "Decoder",
    "Encoder",
    "LzwError",
    "TruncatedError",
    "TruncatedWarning",
    "decode",
    "encode",
    "floatpred_decode",
    "floatpred_encode",
    "lzw_check",
    "lzw_decode",
    "lzw_encode",
    "predict",
    "register_pillow",
    "register_tifffile",
    "unpredict",
]

_PREDICTORS = {2: 2, 3: 3, "horizontal": 2, "floatingpoint": 3, "float": 3}


def _predictor_pass(array, predictor, axis, out, undo):
    import numpy

    if isinstance(predictor, bool):
        raise TypeError("predictor must be 2, 3, 'horizontal' or 'float'")
    try:
        number = _PREDICTORS[predictor.lower() if isinstance(predictor, str) else int(predictor)]
    except (KeyError, TypeError, ValueError):
        raise ValueError("predictor must be 2 (horizontal differencing) or 3 (floating point), not %r" % (predictor,)) from None
    data = numpy.asarray(array)
    if data.ndim == 0:
        raise ValueError("unpredict and predict need an array of at least one dimension")
    if not isinstance(axis, int) or isinstance(axis, bool):
        raise TypeError("axis must be an int")
    if not -data.ndim <= axis < data.ndim:
        raise ValueError("axis %d is out of range for an array of %d dimensions" % (axis, data.ndim))
    axis %= data.ndim
    dtype = data.dtype
    if number == 2 and (dtype.kind not in "iu" or dtype.itemsize not in (1, 2, 4, 8)):
        raise ValueError("predictor 2 takes 8-, 16-, 32- or 64-bit integers, not %s" % dtype)
    if number == 3 and (dtype.kind != "f" or dtype.itemsize not in (2, 4, 8)):
        raise ValueError("predictor 3 takes 16-, 32- or 64-bit floats, not %s" % dtype)
    order = dtype.byteorder
    big = order == ">" or (order in "=|" and _sys.byteorder == "big")
    data = numpy.ascontiguousarray(data)
    shape = data.shape
    rows = 1
    for n in shape[:axis]:
        rows *= n
    samples = 1
    for n in shape[axis + 1 :]:
        samples *= n
    width = shape[axis]

    target = None
    if out is not None and out is array and isinstance(out, numpy.ndarray) and not out.flags.writeable:
        # In place on a read-only array (tifffile's strips are views of
        # bytes): a new array is the result instead.
        out = None
    if out is not None:
        if not isinstance(out, numpy.ndarray):
            raise TypeError("out must be None or a NumPy array")
        if out.shape != data.shape:
            raise ValueError("out has shape %s, not %s" % (out.shape, data.shape))
        if out.dtype == dtype and out.flags.c_contiguous and out.flags.writeable:
            target = out
    result = target if target is not None else numpy.empty_like(data, order="C")
    if data.size:
        _run_predictor(data, result, number, dtype.itemsize, big, rows, width, samples, undo)
    if out is not None and target is None:
        numpy.copyto(out, result, casting="unsafe")
        return out
    return result


def unpredict(array, predictor, axis=-1, out=None):
    """Undo a TIFF predictor in a NumPy array of decoded strip data.

    predictor: 2 (horizontal differencing, 8- to 64-bit integers) or 3 (the
    floating-point predictor of TIFF Technical Note 3, 16-, 32- and 64-bit
    floats).  A row is the array's axis `axis` with all the axes after it:
    `axis` counts the pixels of the row and the later axes the samples of a
    pixel.  For tifffile's layout (..., length, width, samples) that is
    axis=-2.  The samples are in the byte order of the array's dtype.

    Returns a new C-ordered array, or `out` (an array of the same shape)
    filled with the result; `out` may be the input itself (a read-only
    input then gets a new array).
    """
    return _predictor_pass(array, predictor, axis, out, True)


def predict(array, predictor, axis=-1, out=None):
    """Apply a TIFF predictor (2 or 3) before encoding; the inverse of unpredict."""
    return _predictor_pass(array, predictor, axis, out, False)


def floatpred_decode(data, axis=-1, dist=1, out=None):
    """imagecodecs.floatpred_decode: unpredict(data, 3, axis, out) (dist 1 only)."""
    if dist != 1:
        raise ValueError("only dist=1 is supported")
    return unpredict(data, 3, axis, out)


def floatpred_encode(data, axis=-1, dist=1, out=None):
    """imagecodecs.floatpred_encode: predict(data, 3, axis, out) (dist 1 only)."""
    if dist != 1:
        raise ValueError("only dist=1 is supported")
    return predict(data, 3, axis, out)


# The codecs tifffile looks up by the names imagecodecs gives them.
_TIFFFILE_CODECS = {
    "lzw_decode": lzw_decode,
    "lzw_encode": lzw_encode,
    "lzw_check": lzw_check,
    "floatpred_decode": floatpred_decode,
    "floatpred_encode": floatpred_encode,
}


def register_tifffile(*, force=False):
    """Let tifffile read and write LZW TIFFs (Compression 5) with vornlzw.

    Without imagecodecs, tifffile looks codecs up by name in a stand-in
    module of its own (tifffile.tifffile.imagecodecs); this puts
    lzw_decode, lzw_encode and the floating-point predictor (Predictor 3)
    there.  tifffile undoes and applies the predictors in a step of its
    own, so the LZW functions it gets do none.  When the real imagecodecs
    is installed nothing changes unless force=True.

    Returns True when vornlzw's codecs are now the ones tifffile uses.
    Raises ImportError without tifffile, RuntimeError when this version of
    tifffile has no such hook.
    """
    import tifffile

    codecs = getattr(getattr(tifffile, "tifffile", None), "imagecodecs", None)
    if codecs is None:
        raise RuntimeError("this tifffile (%s) has no codec module vornlzw knows how to extend" % tifffile.__version__)
    if getattr(codecs, "__name__", "") == "imagecodecs" and not force:
        return False
    for name, function in _TIFFFILE_CODECS.items():
        setattr(codecs, name, function)
    # tifffile keeps the codecs it has looked up; forget the ones replaced.
    tables = ("DECOMPRESSORS", "COMPRESSORS", "UNPREDICTORS", "PREDICTORS")
    for table, key in zip(tables, (5, 5, 3, 3)):
        cache = getattr(getattr(tifffile.TIFF, table), "_codecs", None)
        if isinstance(cache, dict):
            cache.pop(key, None)
    ok = tifffile.TIFF.DECOMPRESSORS[5] is lzw_decode and tifffile.TIFF.COMPRESSORS[5] is lzw_encode
    if not ok:
        raise RuntimeError("tifffile %s did not take vornlzw's LZW codec" % tifffile.__version__)
    return True


def register_pillow():
    """Decode the frames of GIF files that Pillow opens with vornlzw.

    Pillow lets a Python decoder replace one of its own by name
    (PIL.Image.register_decoder); this registers one for 'gif'.  Interlaced
    frames are put in display order.  Returns True.
    """
    from ._pillow import register

    return register()
