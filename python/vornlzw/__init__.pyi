# __init__.pyi - type stubs of the vornlzw package (the compiled core and
# the Python part together, as `import vornlzw` shows them).
from typing import Any, Literal, Protocol, overload


__version__: str

class _BufferLike(Protocol):
    def __buffer__(self, flags: int, /) -> memoryview: ...

# bytes, bytearray, memoryview, array.array, NumPy arrays, ...
BufferLike = bytes | bytearray | memoryview | _BufferLike
Dialect = Literal["gif", "tiff", "tiff-predictor"]
Policy = Literal["strict", "tolerant"]
Out = None | int | type[bytes] | type[bytearray] | bytearray | memoryview | _BufferLike

class LzwError(RuntimeError, ValueError):
    offset: int
    partial: bytes
    def __init__(self, message: str, offset: int = ..., partial: bytes = ...) -> None: ...

class GifError(ValueError):
    offset: int
    width: int
    height: int
    loop: int | None
    def __init__(
        self, message: str, offset: int = ..., width: int = ..., height: int = ..., loop: int | None = ...
    ) -> None: ...

class TruncatedError(LzwError): ...
class TruncatedWarning(UserWarning): ...

class DecodeReport:
    @property
    def ended(self) -> bool: ...
    @property
    def truncated(self) -> bool: ...
    @property
    def bad_data(self) -> bool: ...
    @property
    def missing_clear(self) -> bool: ...
    @property
    def frozen_codes(self) -> int: ...
    @property
    def trailing_bytes(self) -> int: ...
    @property
    def stop(self) -> str | None: ...
    @property
    def stop_bit(self) -> int: ...

def lzw_decode(data: BufferLike, /, *, buffersize: int = 0, out: Out = None) -> Any: ...
def lzw_encode(data: BufferLike, /, level: int | None = None, *, out: Out = None) -> Any: ...
def lzw_check(data: BufferLike, /) -> bool: ...
@overload
def decode(
    data: BufferLike,
    dialect: Dialect,
    *,
    bits: int = 8,
    samples_per_pixel: int = 1,
    row_width: int = 0,
    policy: Policy = "strict",
    packed: bool = False,
    out: Out = None,
    report: Literal[False] = False,
) -> Any: ...
@overload
def decode(
    data: BufferLike,
    dialect: Dialect,
    *,
    bits: int = 8,
    samples_per_pixel: int = 1,
    row_width: int = 0,
    policy: Policy = "strict",
    packed: bool = False,
    out: Out = None,
    report: Literal[True],
) -> tuple[Any, DecodeReport]: ...
def encode(
    data: BufferLike,
    dialect: Dialect,
    *,
    bits: int = 8,
    samples_per_pixel: int = 1,
    row_width: int = 0,
    packed: bool = False,
    out: Out = None,
) -> Any: ...

class Decoder:
    def __init__(
        self,
        dialect: Dialect,
        *,
        bits: int = 8,
        samples_per_pixel: int = 1,
        row_width: int = 0,
        policy: Policy = "strict",
        packed: bool = False,
    ) -> None: ...
    def decode(self, chunk: BufferLike) -> bytes: ...
    def flush(self) -> bytes: ...
    def finish(self) -> bytes: ...
    def restart(self) -> None: ...
    @property
    def report(self) -> DecodeReport: ...
    @property
    def ended(self) -> bool: ...
    @property
    def input_used(self) -> int: ...

class Encoder:
    def __init__(
        self,
        dialect: Dialect,
        *,
        bits: int = 8,
        samples_per_pixel: int = 1,
        row_width: int = 0,
        packed: bool = False,
    ) -> None: ...
    def encode(self, chunk: BufferLike) -> bytes: ...
    def finish(self) -> bytes: ...
    def restart(self) -> None: ...
    @property
    def input_used(self) -> int: ...

_Predictor = Literal[2, 3, "horizontal", "float", "floatingpoint"]

def unpredict(array: Any, predictor: _Predictor, axis: int = -1, out: Any = None) -> Any: ...
def predict(array: Any, predictor: _Predictor, axis: int = -1, out: Any = None) -> Any: ...
def floatpred_decode(data: Any, axis: int = -1, dist: int = 1, out: Any = None) -> Any: ...
def packints_decode(
    data: BufferLike, /, dtype: Any, bitspersample: int, runlen: int = 0, *, out: Any = None
) -> Any: ...
def floatpred_encode(data: Any, axis: int = -1, dist: int = 1, out: Any = None) -> Any: ...
def register_tifffile(*, force: bool = False) -> bool: ...
def register_pillow() -> bool: ...

class GifWarning:
    offset: int
    message: str
    def __init__(self, offset: int, message: str) -> None: ...

class GifFrame:
    indices: Any  # numpy.ndarray, (height, width) uint8
    left: int
    top: int
    width: int
    height: int
    interlaced: bool
    palette: Any  # numpy.ndarray, (n, 3) uint8
    local_palette: bool
    delay: int
    disposal: int
    transparent: int | None
    truncated: bool
    rows_decoded: int
    composite: Any  # numpy.ndarray, (screen height, screen width, 4) uint8, or None
    offset: int
    min_code_size: int

class GifFile:
    width: int
    height: int
    background: int
    palette: Any  # numpy.ndarray, (n, 3) uint8
    loop: int | None
    frames: list[GifFrame]
    warnings: list[GifWarning]
    version: str

def read_gif(data: BufferLike, *, strict: bool = False, composite: bool = False) -> GifFile: ...
