# vornlzw/__init__.py - the Python package of the vornlzw LZW codec: the
# compiled core (_vornlzw, the coding itself, over the C++ interface)
# re-exported, with the NumPy-facing predictors and the hooks into tifffile
# and Pillow, which are plain Python.
"""Fast LZW for GIF and TIFF data: bytes in, bytes out, the GIL released for large inputs.

TIFF LZW in the style of imagecodecs (a changed import is enough):
    lzw_decode(data, /, *, buffersize=0, out=None) -> bytes
    lzw_encode(data, /, level=None, *, out=None) -> bytes
    lzw_check(data, /) -> bool
    packints_decode(data, /, dtype, bitspersample, runlen=0, *, out=None)
    floatpred_decode / floatpred_encode(data, axis=-1, dist=1, out=None)

The whole codec, dialect 'gif', 'tiff' or 'tiff-predictor':
    decode(data, dialect, *, bits=8, samples_per_pixel=1, row_width=0,
           policy='strict', packed=False, out=None, report=False)
    encode(data, dialect, *, bits=8, samples_per_pixel=1, row_width=0,
           packed=False, out=None)
    Decoder(dialect, ...), Encoder(dialect, ...)   streaming, chunk by chunk
    DecodeReport                                   what a stream held

GIF files, read as browsers read them (the vornlzw tool's reader):
    read_gif(data, *, strict=False, composite=False) -> GifFile
        .width, .height, .loop, .frames (GifFrame: .indices, .left, .top,
        .palette, .delay, .disposal, .transparent, .truncated, ...),
        .warnings (GifWarning: .offset, .message)

TIFF predictors on NumPy arrays (16-, 32-, 64-bit samples, floats):
    unpredict(array, predictor, axis=-1, out=None)
    predict(array, predictor, axis=-1, out=None)

Integration:
    register_tifffile()   tifffile.imread / imwrite(compression='lzw')
                          without imagecodecs, Predictor 3, and 1-, 2-, 4-
                          and 12-bit images
    register_pillow()     Pillow's GIF frames read by vornlzw
    vornlzw.numcodecs     Lzw, a numcodecs codec (zarr chunks), id 'vornlzw_lzw'
    vornlzw.dask          register(client): the above on every Dask worker

Errors: LzwError (a RuntimeError and a ValueError; .offset, .partial),
TruncatedError (an LzwError), TruncatedWarning, GifError (a ValueError;
.offset).  Any data with the buffer protocol is taken (bytes, bytearray,
memoryview, NumPy arrays); NumPy is imported only by the functions that
return arrays (read_gif, unpredict, predict, packints_decode).
"""

from __future__ import annotations

import sys as _sys
import typing as _typing

from . import _vornlzw
from ._errors import GifError, LzwError, TruncatedError, TruncatedWarning
from ._gif import GifFile, GifFrame, GifWarning, read_gif
from ._vornlzw import DecodeReport, _run_predictor

__version__ = "1.0.0"

__all__ = [
    "DecodeReport",
    "Decoder",
    "Encoder",
    "GifError",
    "GifFile",
    "GifFrame",
    "GifWarning",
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
    "packints_decode",
    "predict",
    "read_gif",
    "register_pillow",
    "register_tifffile",
    "unpredict",
]


# The types in the signatures (help() and inspect.signature show them).
class _SupportsBuffer(_typing.Protocol):
    def __buffer__(self, flags: int, /) -> memoryview: ...


# bytes, bytearray, memoryview, array.array, NumPy arrays: the buffer protocol.
BufferLike = _typing.Union[bytes, bytearray, memoryview, _SupportsBuffer]
# Where output goes: None or the type bytes (new bytes), the type bytearray
# (a new bytearray), an int (new bytes of at most that size), or a writable
# buffer filled from its start.
Out = _typing.Union[None, int, type, bytearray, memoryview, _SupportsBuffer]
Result = _typing.Union[bytes, bytearray, memoryview, _SupportsBuffer]

# The compiled functions take their arguments in order; these give them
# their names, defaults and documentation.


def lzw_decode(data: BufferLike, /, *, buffersize: int = 0, out: Out = None) -> Result:
    """Decode one TIFF LZW strip (Compression 5), as imagecodecs.lzw_decode does.

    Codes most significant bit first with the early width change of TIFF
    6.0; a strip written before TIFF 6.0 (codes least significant bit
    first, recognised by its first bytes) is decoded in that old style.  A
    strip without an end code is accepted, as libtiff accepts it, and so is
    a full code table without a clear code.

    data:  any object with the buffer protocol.
    buffersize:  accepted for compatibility (not negative); the output grows
          as needed.
    out:  None or bytes (new bytes of any size); bytearray (a new
          bytearray); an int, the size expected: decoding stops there, like
          a TIFF reader that knows the strip's size, and the bytes returned
          are at most that many; or a writable buffer, filled from its start
          (decoding stops when it is full): returned itself when filled,
          else a memoryview of the part written.
    Raises vornlzw.LzwError for invalid data, TypeError for a bad argument.
    """
    return _vornlzw.lzw_decode(data, buffersize, out)


def lzw_encode(data: BufferLike, /, level: _typing.Optional[int] = None, *, out: Out = None) -> Result:
    """Encode bytes as one TIFF LZW strip (TIFF 6.0), as imagecodecs.lzw_encode does.

    No predictor is applied (tifffile applies its own first).  data: any
    object with the buffer protocol (a non-contiguous array is taken in C
    order).  level: accepted and ignored, as LZW has no levels (tifffile
    passes it for compression=('lzw', level)).  out: as for lzw_decode, an
    int being the most bytes allowed.  ValueError when the code stream does
    not fit in `out`.
    """
    return _vornlzw.lzw_encode(data, out)


def lzw_check(data: BufferLike, /) -> bool:
    """True when data begins like a TIFF LZW strip.

    That is the clear code in the TIFF 6.0 order (0x80 and a byte below
    0x80) or in the order of strips written before TIFF 6.0.
    """
    return _vornlzw.lzw_check(data)


def decode(
    data: BufferLike,
    dialect: str,
    *,
    bits: int = 8,
    samples_per_pixel: int = 1,
    row_width: int = 0,
    policy: str = "strict",
    packed: bool = False,
    out: Out = None,
    report: bool = False,
) -> _typing.Union[Result, _typing.Tuple[Result, DecodeReport]]:
    """Decode one whole LZW code stream.

    dialect:  'gif'  GIF89a image data (without the minimum-code-size byte
                     and the sub-block framing), bits = the minimum code
                     size (1 to 8).  Gives one palette index per byte,
                     unless packed=True: 1-, 2- and 4-bit samples packed into
                     bytes, first in the most significant bits, each row of
                     row_width samples starting on a new byte (row_width=0:
                     no row padding).
              'tiff'  one TIFF LZW strip (TIFF 6.0), bytes as they are.
              'tiff-predictor'  as 'tiff', undoing horizontal differencing
                     (Predictor 2) for 8-bit samples (samples_per_pixel 1,
                     3 or 4) or 1-, 2- or 4-bit pixels; row_width (pixels
                     per row) is required.  For wider samples and floats
                     decode as 'tiff' and use vornlzw.unpredict.
    policy:   'strict' (default): any departure from the format raises
              LzwError, a stream without an end code raises TruncatedError.
              'tolerant': reads what giflib and web browsers read (codes
              after a full table without a clear code, no clear code
              first); a stream without an end code gives its data with a
              TruncatedWarning.
    out:      None or bytes (new bytes); bytearray (a new bytearray); an
              int: decoding stops at that many bytes; or a writable buffer
              (ValueError when the data does not fit): returned itself when
              filled, else a memoryview of the part written.
    report:   True returns (data, DecodeReport).
    Bytes after the end code are ignored (DecodeReport.trailing_bytes).
    """
    return _vornlzw.decode(data, dialect, bits, samples_per_pixel, row_width, policy, packed, out, report)


def encode(
    data: BufferLike,
    dialect: str,
    *,
    bits: int = 8,
    samples_per_pixel: int = 1,
    row_width: int = 0,
    packed: bool = False,
    out: Out = None,
) -> Result:
    """Encode bytes into one LZW code stream; the settings are those of decode().

    'gif': one palette index per byte below 2**bits (ValueError names the
    first byte that is not), or packed samples with packed=True.  'tiff':
    bytes.  'tiff-predictor': the pixels are differenced (Predictor 2) on a
    copy and then encoded, so decode(..., 'tiff-predictor') with the same
    settings gives them back.  out: as for decode().
    """
    return _vornlzw.encode(data, dialect, bits, samples_per_pixel, row_width, packed, out)


class Decoder(_vornlzw.Decoder):
    """A streaming decoder: one code stream in chunks of any size.

        d = vornlzw.Decoder('tiff')
        for chunk in chunks:
            sink.write(d.decode(chunk))
        sink.write(d.finish())

    The settings are those of vornlzw.decode().  decode(chunk) returns the
    bytes decoded so far (some may be held back until later chunks or
    finish()); after the end code further chunks are counted as trailing
    bytes.  finish() ends the stream: the last bytes, and TruncatedError
    (strict) or TruncatedWarning (tolerant) when no end code came.  flush()
    gives the bytes held back without ending the stream.  restart() begins
    the next stream.
    """

    def __init__(
        self,
        dialect: str,
        *,
        bits: int = 8,
        samples_per_pixel: int = 1,
        row_width: int = 0,
        policy: str = "strict",
        packed: bool = False,
    ) -> None:
        _vornlzw.Decoder.__init__(self, dialect, bits, samples_per_pixel, row_width, policy, packed)

    def decode(self, chunk: BufferLike) -> bytes:
        """Decode the next chunk of the stream; returns the bytes ready."""
        return _vornlzw.Decoder.decode(self, chunk)

    def flush(self) -> bytes:
        """The bytes held back, for a stream that stops without an end code."""
        return _vornlzw.Decoder.flush(self)

    def finish(self) -> bytes:
        """End the stream: the last bytes; TruncatedError or TruncatedWarning (by the policy) without an end code."""
        return _vornlzw.Decoder.finish(self)

    def restart(self) -> None:
        """Begin a new stream with the same settings."""
        _vornlzw.Decoder.restart(self)


class Encoder(_vornlzw.Encoder):
    """A streaming encoder: one code stream from chunks of any size.

        e = vornlzw.Encoder('gif', bits=4)
        for chunk in chunks:
            sink.write(e.encode(chunk))
        sink.write(e.finish())

    The settings are those of vornlzw.encode(); with 'tiff-predictor' the
    differencing runs across chunks, so rows may be cut anywhere.  finish()
    writes the stream's end; restart() begins the next stream.
    """

    def __init__(
        self,
        dialect: str,
        *,
        bits: int = 8,
        samples_per_pixel: int = 1,
        row_width: int = 0,
        packed: bool = False,
    ) -> None:
        _vornlzw.Encoder.__init__(self, dialect, bits, samples_per_pixel, row_width, packed)

    def encode(self, chunk: BufferLike) -> bytes:
        """Encode the next chunk; returns the code bytes ready."""
        return _vornlzw.Encoder.encode(self, chunk)

    def finish(self) -> bytes:
        """End the stream: returns its last code bytes."""
        return _vornlzw.Encoder.finish(self)

    def restart(self) -> None:
        """Begin a new stream with the same settings."""
        _vornlzw.Encoder.restart(self)


# Shown as the package's own in help() and in tracebacks.
for _item in (DecodeReport, GifError, GifFile, GifFrame, GifWarning, LzwError, TruncatedError, TruncatedWarning,
              read_gif):
    try:
        _item.__module__ = __name__
    except (AttributeError, TypeError):
        pass
del _item

_PREDICTORS = {2: 2, 3: 3, "horizontal": 2, "floatingpoint": 3, "float": 3}


def _predictor_pass(array, predictor, axis, out, undo):
    import numpy

    name = "unpredict" if undo else "predict"

    if isinstance(predictor, bool):
        raise TypeError("predictor must be 2, 3, 'horizontal' or 'float'")
    try:
        number = _PREDICTORS[predictor.lower() if isinstance(predictor, str) else int(predictor)]
    except (KeyError, TypeError, ValueError):
        raise ValueError("predictor must be 2 (horizontal differencing) or 3 (floating point), not %r" % (predictor,)) from None
    data = numpy.asarray(array)
    if data.dtype.kind not in "biufc":  # text, bytes, objects, dates: not numbers at all
        raise TypeError("%s takes a NumPy array of integers or floats, not %s" % (
            name, "an array of %s" % data.dtype if isinstance(array, numpy.ndarray) else "'%s'" % type(array).__name__))
    if data.ndim == 0:
        raise ValueError("%s needs an array of at least one dimension, not a single number" % name)
    if not isinstance(axis, int) or isinstance(axis, bool):
        raise TypeError("axis must be an int, not '%s'" % type(axis).__name__)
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


def unpredict(array: _typing.Any, predictor: _typing.Union[int, str], axis: int = -1,
              out: _typing.Any = None) -> _typing.Any:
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


def predict(array: _typing.Any, predictor: _typing.Union[int, str], axis: int = -1,
            out: _typing.Any = None) -> _typing.Any:
    """Apply a TIFF predictor (2 or 3) before encoding; the inverse of unpredict."""
    return _predictor_pass(array, predictor, axis, out, False)


# The floating-point predictor with a distance of 2 or 4 samples (DNG's
# FloatingPointX2 and X4) has no implementation here.
_FLOAT_DISTANCES = {2: "34894 (FloatingPointX2)", 4: "34895 (FloatingPointX4)"}


def _float_distance(dist, name):
    if dist == 1:
        return
    if dist in _FLOAT_DISTANCES:
        raise ValueError("%s: TIFF predictor %s, the floating-point predictor over a distance of %d samples, "
                         "is not supported; only Predictor 3 (dist=1) is" % (name, _FLOAT_DISTANCES[dist], dist))
    raise ValueError("%s: dist must be 1 (TIFF Predictor 3), not %r" % (name, dist))


def floatpred_decode(data: _typing.Any, axis: int = -1, dist: int = 1, out: _typing.Any = None) -> _typing.Any:
    """imagecodecs.floatpred_decode: unpredict(data, 3, axis, out).

    dist 1 only (TIFF Predictor 3); dist 2 and 4 (predictors 34894 and
    34895) raise ValueError naming the predictor.
    """
    _float_distance(dist, "floatpred_decode")
    return unpredict(data, 3, axis, out)


def floatpred_encode(data: _typing.Any, axis: int = -1, dist: int = 1, out: _typing.Any = None) -> _typing.Any:
    """imagecodecs.floatpred_encode: predict(data, 3, axis, out) (dist 1 only, as floatpred_decode)."""
    _float_distance(dist, "floatpred_encode")
    return predict(data, 3, axis, out)


def packints_decode(data: BufferLike, /, dtype: _typing.Any, bitspersample: int, runlen: int = 0, *,
                    out: _typing.Any = None) -> _typing.Any:
    """imagecodecs.packints_decode: unsigned integers of 1 to 32 bits packed into bytes.

    The samples are packed as TIFF packs them, the first in the most
    significant bits, and each run of `runlen` samples (a row; 0: no
    runs) starts on a new byte.  Returns a one-dimensional NumPy array of
    `dtype` (unsigned or bool, wide enough), one item per sample: the
    samples the data holds in full.  tifffile calls it for 1-, 2-, 4- and
    12-bit images.  out: a NumPy array of that many items to fill, else a
    new array.
    """
    import numpy

    dtype = numpy.dtype(dtype)
    if isinstance(bitspersample, bool) or not isinstance(bitspersample, int):
        raise TypeError("bitspersample must be an int, not %s" % type(bitspersample).__name__)
    if isinstance(runlen, bool) or not isinstance(runlen, int):
        raise TypeError("runlen must be an int, not %s" % type(runlen).__name__)
    if not 1 <= bitspersample <= 32:
        raise ValueError("bitspersample must be 1 to 32, not %d" % bitspersample)
    if runlen < 0:
        raise ValueError("runlen must not be negative")
    if dtype.kind not in "ub" or (dtype.kind == "u" and dtype.itemsize * 8 < bitspersample) or (
            dtype.kind == "b" and bitspersample != 1):
        raise ValueError("packints_decode gives unsigned integers of at least %d bits (or bool for 1 bit), not %s"
                         % (bitspersample, dtype))
    raw = numpy.frombuffer(data, numpy.uint8)
    if runlen:
        row_bytes = (runlen * bitspersample + 7) // 8
        rows, rest = divmod(raw.size, row_bytes)
        count = rows * runlen + min(runlen, rest * 8 // bitspersample)  # the samples held in full
        if rest:
            raw = numpy.concatenate([raw, numpy.zeros(row_bytes - rest, numpy.uint8)])
        bits = numpy.unpackbits(raw.reshape(-1, row_bytes), axis=1)[:, : runlen * bitspersample]
    else:
        count = raw.size * 8 // bitspersample
        bits = numpy.unpackbits(raw)[: count * bitspersample]
    bits = bits.reshape(-1, bitspersample)[:count]
    # Each sample's bits, left-padded to a whole unsigned type, packed
    # back into bytes and read big-endian.
    width = 8 if bitspersample <= 8 else 16 if bitspersample <= 16 else 32
    padded = numpy.zeros((count, width), numpy.uint8)
    padded[:, width - bitspersample :] = bits
    values = numpy.packbits(padded, axis=1).view(">u%d" % (width // 8)).reshape(-1)
    if out is not None:
        out = numpy.asarray(out)
        if out.size != count:
            raise ValueError("out holds %d items, the data %d samples" % (out.size, count))
        out.reshape(-1)[...] = values
        return out
    return values.astype(dtype)


def _lzw_decode_for_tifffile(data: BufferLike, buffersize: int = 0, out: Out = None) -> Result:
    """lzw_decode as tifffile calls it, each strip decoded into a new bytearray.

    tifffile asks for at most `out` bytes (an int) and undoes Predictor 2 in
    place when the decoded strip is writable, else into a new array.  A
    bytearray spares that second buffer a strip, which counts where every
    buffer of 128 KiB or more is mapped and faulted in afresh (Dask starts
    its workers with MALLOC_TRIM_THRESHOLD_ set, which does that).
    """
    if isinstance(out, int) and not isinstance(out, bool) and out > 0:
        strip = bytearray(out)
        decoded = lzw_decode(data, buffersize=buffersize, out=strip)
        return strip if decoded is strip else bytearray(decoded)
    return lzw_decode(data, buffersize=buffersize, out=out)


# The codecs tifffile looks up by the names imagecodecs gives them.
_TIFFFILE_CODECS = {
    "lzw_decode": _lzw_decode_for_tifffile,
    "lzw_encode": lzw_encode,
    "lzw_check": lzw_check,
    "packints_decode": packints_decode,
    "floatpred_decode": floatpred_decode,
    "floatpred_encode": floatpred_encode,
}


def register_tifffile(*, force: bool = False) -> bool:
    """Let tifffile read and write LZW TIFFs (Compression 5) with vornlzw.

    Without imagecodecs, tifffile looks codecs up by name in a stand-in
    module of its own (tifffile.tifffile.imagecodecs); this puts
    lzw_decode (decoding each strip into a writable bytearray, so that
    tifffile undoes Predictor 2 in place), lzw_encode, the floating-point
    predictor (Predictor 3) and
    packints_decode (for 1-, 2-, 4- and 12-bit samples) there.  LZW pages
    whose segments decode to less than 64 KiB are read on one thread by
    default, which is faster with vornlzw than tifffile's pool (an explicit
    maxworkers is honoured as before).  tifffile undoes and applies the predictors in a step of its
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
    ok = tifffile.TIFF.DECOMPRESSORS[5] is _lzw_decode_for_tifffile and tifffile.TIFF.COMPRESSORS[5] is lzw_encode
    if not ok:
        raise RuntimeError("tifffile %s did not take vornlzw's LZW codec" % tifffile.__version__)
    _one_thread_for_small_lzw_segments(tifffile)
    return True


# tifffile decodes the segments of a page on a pool of threads unless they
# are small (LZW segments under 14336 bytes, a limit set for imagecodecs'
# decoder).  Each segment costs the pool some 40 microseconds of Python work
# under the GIL, which vornlzw's decoder does not need for segments of tens
# of KiB: measured (bench/python_bench.py), tifffile's threads read 16-bit
# one-row strips of 16 KiB at 0.5-0.7x and of 32 KiB at 0.8-1.0x the speed of
# one thread, of 64 KiB at 1.0x and of 128 KiB at 1.45x.  Below this many
# decoded bytes a segment, an LZW page read with tifffile's default therefore
# gets one thread for its segments (pages may still be read in parallel).
# An explicit maxworkers is tifffile's as before.
_THREADED_LZW_SEGMENT_BYTES = 65536


def _one_thread_for_small_lzw_segments(tifffile):
    import functools
    import math

    page = getattr(tifffile, "TiffPage", None)
    original = getattr(page, "__dict__", {}).get("maxworkers")
    if getattr(original, "_vornlzw_original", None) is not None:
        return  # already in place
    if not isinstance(original, functools.cached_property):
        return  # a tifffile that decides otherwise: left alone

    def maxworkers(self):
        workers = original.func(self)
        try:
            small = (self.compression == 5 and self.dtype is not None
                     and math.prod(self.chunks) * self.dtype.itemsize < _THREADED_LZW_SEGMENT_BYTES)
        except (AttributeError, TypeError):
            small = False
        return min(workers, 1) if small else workers

    maxworkers.__doc__ = original.__doc__
    replacement = functools.cached_property(maxworkers)
    replacement.__set_name__(page, "maxworkers")
    replacement._vornlzw_original = original
    page.maxworkers = replacement


def register_pillow() -> bool:
    """Decode the frames of GIF files that Pillow opens with vornlzw.

    Pillow lets a Python decoder replace one of its own by name
    (PIL.Image.register_decoder); this registers one for 'gif', which takes
    each frame from vornlzw.read_gif (the file is read once for all its
    frames).  Pillow's conventions hold: a frame whose data stops early (an
    early end code, a file cut short) raises OSError unless
    PIL.ImageFile.LOAD_TRUNCATED_IMAGES is set; then its missing rows are
    the transparent index, else the background index.  Returns True.
    """
    from ._pillow import register

    return register()
