# test_predictors.py - vornlzw.unpredict / predict on NumPy arrays against
# models written here with NumPy: Predictor 2 as a running sum per channel
# (modulo the sample's range), Predictor 3 (TIFF Technical Note 3) as byte
# planes, most significant first, differenced with a stride of one pixel;
# both byte orders, every axis, `out`, and the refusals.
import numpy as np
import pytest

import vornlzw


def model_difference(a, axis):
    """Predictor 2 applied: each sample less its left neighbour along axis."""
    d = a.copy()
    index = [slice(None)] * a.ndim
    left = list(index)
    index[axis] = slice(1, None)
    left[axis] = slice(None, -1)
    d[tuple(index)] = a[tuple(index)] - a[tuple(left)]
    return d


def model_float_predicted(a, axis):
    """Predictor 3 applied, as the bytes of the predicted rows."""
    axis %= a.ndim
    a = np.ascontiguousarray(a)
    width = a.shape[axis]
    spp = int(np.prod(a.shape[axis + 1 :], dtype=np.int64))
    rows = int(np.prod(a.shape[:axis], dtype=np.int64))
    size = a.dtype.itemsize
    big = a.astype(a.dtype.newbyteorder(">")).view(np.uint8).reshape(rows, width * spp, size)
    planes = big.transpose(0, 2, 1).reshape(rows, size * width * spp)
    out = planes.copy()
    out[:, spp:] = planes[:, spp:] - planes[:, :-spp]
    return out.tobytes()


RNG = np.random.default_rng(3)

INTEGER_CASES = [
    # (dtype, shape, axis)
    ("u1", (5, 17), -1),
    ("<u2", (6, 40, 3), -2),
    (">u2", (6, 40, 3), -2),
    ("<i4", (3, 33), -1),
    (">u4", (2, 9, 20, 2), -2),
    ("<u8", (4, 10), 1),
    (">i8", (7, 5, 4), 0),
]


@pytest.mark.parametrize("dtype,shape,axis", INTEGER_CASES, ids=str)
def test_predictor_2_against_model(dtype, shape, axis):
    info = np.iinfo(np.dtype(dtype))
    a = RNG.integers(info.min, info.max, size=shape, dtype=np.dtype(dtype).newbyteorder("="), endpoint=True)
    a = a.astype(dtype)
    differenced = model_difference(a, axis)
    got = vornlzw.predict(a, 2, axis=axis)
    assert got.dtype == a.dtype and np.array_equal(got, differenced)
    back = vornlzw.unpredict(differenced, 2, axis=axis)
    assert back.dtype == a.dtype and np.array_equal(back, a)


FLOAT_CASES = [
    ("<f4", (8, 31), -1),
    (">f4", (8, 31), -1),
    ("<f4", (1, 12, 40, 1), -2),  # tifffile's layout of a gray strip
    (">f4", (1, 12, 40, 3), -2),
    ("<f8", (5, 19, 2), -2),
    (">f8", (5, 19), 0),
    ("<f2", (6, 50), -1),
    (">f2", (6, 25, 4), -2),
]


@pytest.mark.parametrize("dtype,shape,axis", FLOAT_CASES, ids=str)
def test_predictor_3_against_model(dtype, shape, axis):
    values = (RNG.normal(size=shape) * 1000).astype(dtype)
    values.flat[::7] = np.nan
    values.flat[::11] = -np.inf
    expected = model_float_predicted(values, axis)
    predicted = vornlzw.predict(values, 3, axis=axis)
    assert predicted.dtype == values.dtype and predicted.tobytes() == expected
    # The predicted bytes do not depend on the byte order of the samples.
    other = values.astype(values.dtype.newbyteorder("S"))
    assert vornlzw.predict(other, "float", axis=axis).tobytes() == expected
    undone = vornlzw.unpredict(np.frombuffer(expected, values.dtype).reshape(shape), 3, axis=axis)
    assert undone.tobytes() == values.tobytes()  # bit for bit, NaNs too


def test_out_and_in_place():
    a = RNG.integers(0, 60000, size=(10, 20), dtype=np.uint16)
    d = model_difference(a, -1)
    out = np.empty_like(a)
    assert vornlzw.unpredict(d, 2, out=out) is out and np.array_equal(out, a)
    inplace = d.copy()
    assert vornlzw.unpredict(inplace, 2, out=inplace) is inplace and np.array_equal(inplace, a)
    # A read-only array asked to change in place gets a new array instead.
    frozen = d.copy()
    frozen.flags.writeable = False
    result = vornlzw.unpredict(frozen, 2, out=frozen)
    assert result is not frozen and np.array_equal(result, a) and np.array_equal(frozen, d)
    # An out of another byte order receives the values.
    swapped = np.empty(a.shape, a.dtype.newbyteorder("S"))
    vornlzw.unpredict(d, 2, out=swapped)
    assert np.array_equal(swapped, a)
    # A non-contiguous input is read as its values.
    wide = np.zeros((10, 40), np.uint16)
    wide[:, ::2] = d
    assert np.array_equal(vornlzw.unpredict(wide[:, ::2], 2), a)


def test_imagecodecs_style_float_functions():
    values = RNG.normal(size=(1, 6, 10, 1)).astype("<f4")
    coded = vornlzw.floatpred_encode(values, axis=-2)
    assert coded.tobytes() == model_float_predicted(values, -2)
    out = np.zeros_like(values)
    assert vornlzw.floatpred_decode(coded, axis=-2, out=out) is out
    assert np.array_equal(out, values)
    with pytest.raises(ValueError, match="dist"):
        vornlzw.floatpred_decode(coded, axis=-2, dist=2)


@pytest.mark.parametrize("call,error", [
    (lambda: vornlzw.unpredict(np.zeros(4, np.float32), 2), ValueError),
    (lambda: vornlzw.unpredict(np.zeros(4, np.uint16), 3), ValueError),
    (lambda: vornlzw.unpredict(np.zeros(4, np.uint16), 5), ValueError),
    (lambda: vornlzw.unpredict(np.zeros(4, np.uint16), True), TypeError),
    (lambda: vornlzw.unpredict(np.zeros(4, np.uint16), 2, axis=1), ValueError),
    (lambda: vornlzw.unpredict(np.zeros(4, np.uint16), 2, axis=0.5), TypeError),
    (lambda: vornlzw.unpredict(np.uint16(3), 2), ValueError),
    (lambda: vornlzw.unpredict(np.zeros(4, np.uint16), 2, out=np.zeros(5, np.uint16)), ValueError),
    (lambda: vornlzw.unpredict(np.zeros(4, np.uint16), 2, out=bytearray(8)), TypeError),
    (lambda: vornlzw.unpredict(np.zeros((2, 70000), np.uint8), 2, axis=0), ValueError),  # 70000 samples a pixel
    (lambda: vornlzw.unpredict(np.zeros(4, np.complex64), 3), ValueError),
])
def test_refusals(call, error):
    with pytest.raises(error):
        call()


def test_empty_arrays():
    assert vornlzw.unpredict(np.zeros((0, 5), np.uint16), 2).shape == (0, 5)
    assert vornlzw.unpredict(np.zeros((3, 0), np.float32), 3).shape == (3, 0)
