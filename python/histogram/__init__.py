"""Exact equal-width histograms of numpy arrays, and their charts.

The bins, the counts and the charts of the histogram tool and its C++ library, for numbers held
in numpy arrays, byte for byte the same:

>>> import numpy as np, histogram
>>> histogram.bin_counts(np.array([1.0, 2.0, 3.0, 4.0]), 2)
array([2, 2])
>>> counts, edges = histogram.histogram(np.array([1.0, 2.0, 3.0, 4.0]), bins=2)
>>> with open("chart.svg", "w") as out:
...     _ = out.write(histogram.chart(np.random.default_rng(1).normal(size=1000), 10).svg())

The bin rule: with width = (maximum - minimum) / bin_count, bin j holds the numbers x with
minimum + j * width <= x < minimum + (j + 1) * width, each product rounded to a double before
the sum, for every bin but the last, which holds the rest: the maximum, every NaN, and every
number where the width is 0 or not finite. Each number is counted in exactly one bin, so the
counts add up to the number of numbers. Unlike numpy.histogram, a NaN or an infinity is counted,
not refused, and a number is never put in a bin whose bounds exclude it.

The numbers may be any real array_like: bool, integers or floats of any size and byte order, any
strides, a pandas Series (a nullable one without missing values too). A C-contiguous float64 array
is read in place; any other is converted to float64 a block at a time, as astype converts it,
never as a whole copy.

Every function is thread-safe and keeps no state; the work on the numbers and the charts runs
with the interpreter's lock released, so that other threads run meanwhile, and bin_counts,
histogram and minmax can split the work across threads of their own (threads=). A signal that
Python takes, as Ctrl-C's KeyboardInterrupt, stops any of them within milliseconds.
"""

from __future__ import annotations

import math as _math
import numbers as _numbers
import operator as _operator
import re as _re
from typing import TYPE_CHECKING as _TYPE_CHECKING
from typing import Any as _Any
from typing import cast as _cast
from typing import Optional as _Optional
from typing import SupportsFloat as _SupportsFloat
from typing import SupportsIndex as _SupportsIndex
from typing import Tuple as _Tuple
from typing import Union as _Union

import numpy as _np
import numpy.typing as _npt

from . import _core

if _TYPE_CHECKING:  # the names of the public signatures, which stay strings at run time
    from typing import Any, Optional, SupportsIndex, Tuple

    from numpy import float64, int64
    from numpy.typing import ArrayLike, NDArray

    Real = _Union[_SupportsFloat, NDArray[Any]]  # a real number, or a 0-d array of one

__version__: str = _core.__version__

__all__ = ["Chart", "bin_counts", "bin_edges", "bin_sums", "chart", "histogram", "minmax", "svg",
           "text"]

# A real number of Python's or numpy's, or a 0-d array of one.
_Real = _Union[_SupportsFloat, _npt.NDArray[_Any]]
# The height of a screen, in pixels, beyond which a notebook shows a chart in a box that scrolls.
_SHOWN_HEIGHT = 600


def _array(numbers: _Any, what: str = "numbers") -> _npt.NDArray[_Any]:
    """The numbers as a numpy array of a real dtype, with no copy where one is not needed; `what`
    names them in a refusal."""
    dtype = getattr(numbers, "dtype", None)
    if (dtype is not None and not isinstance(dtype, _np.dtype)
            and hasattr(dtype, "numpy_dtype") and hasattr(numbers, "to_numpy")):
        # A pandas array or Series of a nullable dtype (Int64, Float64, boolean).
        if bool(numbers.isna().any()):
            raise ValueError(f"the {what} hold a missing value (pandas.NA) in their dtype "
                             f"{dtype}: drop or fill the missing values first, as with .dropna()")
        numbers = numbers.to_numpy(dtype=dtype.numpy_dtype)
    array = _np.asarray(numbers)
    if array.dtype.kind not in "biuf":
        raise TypeError(f"the {what} must be real, not of dtype {array.dtype}")
    return array


def _weights(weights: _Any, array: _npt.NDArray[_Any]) -> _npt.NDArray[_Any]:
    """The weights as a real numpy array of the numbers' shape, as numpy.histogram takes them."""
    weighing = _array(weights, "weights")
    if weighing.shape != array.shape:
        raise ValueError(f"the weights must have the shape of the numbers, {array.shape}, "
                         f"not {weighing.shape}")
    return weighing


def _whole(value: _Any, name: str, also: str = "") -> int:
    """value as an int, which a bool is not; `also` names what else the argument may be."""
    if isinstance(value, (bool, _np.bool_)):
        raise TypeError(f"{name} must be an int{also}, not a bool")
    try:
        return _operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an int{also}, not {type(value).__name__}") from None


def _bin_count(bin_count: _Any, name: str = "bin_count") -> int:
    """bin_count as a number of bins: an int of at least 1."""
    count = _whole(bin_count, name)
    if count < 1:
        raise ValueError(f"{name} must be at least 1, not {count}")
    if count > _core.largest_count:
        raise MemoryError(f"{count} bins do not fit in memory")
    return count


# The most threads asked of the compiled part, which takes no more than the numbers can use.
_MOST_THREADS = 2**16


def _threads(threads: _Optional[_SupportsIndex]) -> int:
    """threads as a number of threads: None for one, else an int of at least 1, of which no
    more are started than the numbers can use (one for each 65536 numbers at most)."""
    if threads is None:
        return 1
    count = _whole(threads, "threads", " or None")
    if count < 1:
        raise ValueError(f"threads must be a positive int, not {count}")
    return min(count, _MOST_THREADS)


def _real(value: _Any, name: str) -> float:
    is_real = isinstance(value, _numbers.Real) or (
        isinstance(value, _np.ndarray) and value.ndim == 0 and value.dtype.kind in "biuf")
    if isinstance(value, (str, bytes)) or not is_real:
        raise TypeError(f"{name} must be a real number, not {type(value).__name__}")
    return float(value)


def _ordered(minimum: float, maximum: float) -> None:
    if minimum > maximum:
        raise ValueError(f"the minimum {minimum!r} is above the maximum {maximum!r}")


def _as_compared(value: float, dtype: _np.dtype[_Any]) -> float:
    """value as numpy compares it with numbers of `dtype`, where that is float16 or float32: in
    the narrowest float of those two and float64 that is no narrower than `dtype` and holds it,
    as numpy's casting by value chooses for a Python float (so 0.7 is the float32 0.7 beside
    float32 numbers, but 70000 stays 70000 beside float16 ones, beyond whose largest it lies)."""
    if dtype.kind != "f" or dtype.itemsize >= 8 or not _math.isfinite(value):
        return value
    narrow: _Any
    for narrow in (_np.float16, _np.float32):
        if (_np.dtype(narrow).itemsize >= dtype.itemsize
                and abs(value) <= float(_np.finfo(narrow).max)):
            return float(_np.array(value, dtype=narrow))
    return value


def _range(pair: _Any, name: str, dtype: _Optional[_np.dtype[_Any]] = None,
           nan_pair: bool = False) -> _Tuple[float, float]:
    """A (minimum, maximum) pair as floats, each as numpy compares it with numbers of `dtype`
    (_as_compared). With `nan_pair`, two NaNs are a range too, the range of numbers whose first is
    NaN, but one NaN and a number is not the range of any numbers."""
    try:
        minimum, maximum = pair
    except (TypeError, ValueError):
        raise TypeError(f"{name} must be a pair (minimum, maximum)") from None
    low, high = _real(minimum, "the minimum"), _real(maximum, "the maximum")
    if dtype is not None:
        low, high = _as_compared(low, dtype), _as_compared(high, dtype)
    if _math.isnan(low) != _math.isnan(high) or (not nan_pair and _math.isnan(low)):
        raise ValueError(f"{name} must be two numbers{', or two NaNs' if nan_pair else ''}, "
                         f"not ({low!r}, {high!r})")
    _ordered(low, high)
    return low, high


def _counts(counts: _Any) -> _npt.NDArray[_np.uint64]:
    """The counts as a C-contiguous uint64 array: whole numbers of at least 0."""
    array = _np.asarray(counts)
    if array.size == 0:
        return _np.zeros(0, dtype=_np.uint64)
    if array.dtype.kind not in "biu":
        raise TypeError(f"the counts must be whole numbers, not of dtype {array.dtype}")
    if array.dtype.kind == "i" and array.min() < 0:
        raise ValueError(f"a count must not be negative: {array.min()}")
    return _np.ascontiguousarray(array.reshape(-1), dtype=_np.uint64)


def bin_counts(numbers: ArrayLike, bin_count: SupportsIndex,
               minmax: Optional[Tuple[Real, Real]] = None, *,
               threads: Optional[SupportsIndex] = None) -> NDArray[int64]:
    """Counts the numbers into bin_count bins of equal width, by the bin rule of the module.

    Parameters
    ----------
    numbers : array_like of real numbers
        Flattened, as numpy.histogram flattens them. A C-contiguous float64 array is read in
        place, with no copy; any other real array (float32, integers, another byte order, a
        strided view) is converted to float64 a block at a time. NaN and infinite numbers are
        counted.
    bin_count : int
        The number of bins, at least 1.
    minmax : (float, float), optional
        The minimum and the maximum to bin between, meant as those of the whole data where the
        numbers are a part of it: the counts of the parts, each binned with the whole's minmax,
        add up exactly to the counts of the whole. Without it the numbers' own, as minmax()
        finds them. Where the numbers are float16 or float32, each end is first converted as
        numpy converts a Python float to compare it with them: to their dtype, so that a literal
        0.7 is the float32 0.7, unless it lies beyond that dtype's largest number, and then to
        float32 or float64. Two numbers, or two NaNs: a NaN range is that of numbers whose first
        is NaN, which puts every number in the last bin.
    threads : int, optional
        How many threads count the numbers, each a part of them with the same range: the counts
        are the same for any number. One where it is None; no more are started than the numbers
        can use, one for each 65536 of them.

    Returns
    -------
    numpy.ndarray of int64
        The count of each bin, lowest bin first: the counts that the histogram tool finds for
        the same numbers.

    Raises
    ------
    TypeError
        For numbers that are not real (complex, object, strings), and a bin_count that is not an
        int (a float, a bool).
    ValueError
        For a bin_count below 1, threads below 1, a minmax whose minimum is above its maximum or
        that is a NaN and a number, a number outside minmax, which no bin of the whole would hold
        (the message names it and its index in the flattened numbers), and a pandas array with a
        missing value.
    MemoryError
        Where bin_count bins do not fit in memory.

    See histogram() for numpy's words: bins, a range that leaves out what lies outside it, and
    the edges with the counts.
    """
    array = _array(numbers)
    count = _bin_count(bin_count)
    workers = _threads(threads)
    whole = None if minmax is None else _range(minmax, "minmax", array.dtype, nan_pair=True)
    return _core.bin_counts(array, count, whole, "refused", workers)


def bin_sums(numbers: ArrayLike, weights: ArrayLike, bin_count: SupportsIndex,
             minmax: Optional[Tuple[Real, Real]] = None, *,
             threads: Optional[SupportsIndex] = None) -> NDArray[float64]:
    """The sum of the weights of the numbers in each of bin_count bins, each sum exact.

    The bins are those of bin_counts(numbers, bin_count, minmax): each number's weight goes to
    the bin that counts the number. Each bin's sum is the exact sum of its weights, rounded once
    to the nearest float64 (ties to even), so it is the same bits in any order of the numbers,
    on any number of threads, and from parts of the data summed apart with the whole's minmax
    and added (histogram.dask does so). An infinite weight makes its bin's sum that infinity; a
    NaN weight, or infinities of both signs in one bin, make it NaN; a sum beyond the largest
    float64 is an infinity, as IEEE arithmetic rounds the exact sum.

    Parameters
    ----------
    numbers : array_like of real numbers
        As for bin_counts().
    weights : array_like of real numbers
        One for each number, of the same shape, of any real dtype and layout, read as the
        numbers are, without a whole copy. Each is summed as the float64 it converts to, but for
        64-bit integers, which are summed exactly as they are, and long doubles, which are
        rounded to float64 first.
    bin_count : int
        The number of bins, at least 1.
    minmax : (float, float), optional
        As for bin_counts(): a number outside it is refused.
    threads : int, optional
        As for bin_counts(): the sums are the same bits for any number.

    Returns
    -------
    numpy.ndarray of float64
        The sum of each bin, lowest bin first.

    Raises
    ------
    TypeError, ValueError, MemoryError
        As bin_counts() raises them, and for weights that are not real or not of the numbers'
        shape.

    A weighted histogram is data, not a chart: svg() and text() chart counts.
    """
    array = _array(numbers)
    weighing = _weights(weights, array)
    count = _bin_count(bin_count)
    workers = _threads(threads)
    whole = None if minmax is None else _range(minmax, "minmax", array.dtype, nan_pair=True)
    return _core.bin_sums(array, weighing, count, whole, "refused", workers)


def histogram(a: ArrayLike, bins: SupportsIndex = 10,
              range: Optional[Tuple[Real, Real]] = None,  # noqa: A002 (numpy's word)
              density: bool = False, weights: Optional[ArrayLike] = None, *,
              threads: Optional[SupportsIndex] = None
              ) -> Tuple[NDArray[Any], NDArray[float64]]:
    """The histogram of the numbers as numpy.histogram gives it, (counts, edges), by the bin rule.

    Parameters
    ----------
    a : array_like of real numbers
        Flattened, and read as bin_counts() reads them.
    bins : int
        The number of bins, of equal width: 10 by default. Edges cannot be given, as every bin
        here is as wide as every other.
    range : (float, float), optional
        The lower and upper end of the bins. Numbers outside it are left out, as numpy leaves
        them out, and so are NaNs; the rest are binned by the rule with this minimum and
        maximum. Each end is first converted to the numbers' dtype where that is float16 or
        float32, as numpy compares them. Without it, the numbers' own range, with every number
        counted by the rule, NaNs and infinities included: exactly bin_counts(a, bins).
    density : bool
        If True, the counts divided by their total and by the width of each bin, as numpy
        divides them, so that the histogram integrates to 1. Where the bins have no width
        (every number is equal, or range has equal ends), every number lies in the last bin, a
        point, whose density is inf, and every other's is 0; numpy widens such a range to 1
        instead. With no numbers in the range, every density is NaN, as numpy gives it.
    weights : array_like of real numbers, optional
        A weight for each number, of a's shape: then each bin holds the sum of its numbers'
        weights in place of their count, exactly, as bin_sums() sums them, and the density
        divides those sums, as numpy's does.
    threads : int, optional
        As for bin_counts().

    Returns
    -------
    counts : numpy.ndarray
        int64, or float64 with weights or density.
    edges : numpy.ndarray of float64
        The bins + 1 bounds that the rule tests: bin_edges(minimum, maximum, bins).

    Where the result differs from numpy.histogram's, and why:

    - The edges are the rule's bounds, minimum + j * width each rounded as the rule rounds it,
      where numpy's linspace can differ in the last bit; and every number lies between the
      edges of its bin, where numpy's own search can put it in the next one when bins are
      narrow.
    - Without range, a NaN or an infinity is counted by the rule, where numpy raises.
    - float16 and float32 numbers are binned as the doubles they are, where numpy forms its
      edges in their dtype.
    - Where every number is equal, or range has equal ends, every number lies in the last bin,
      as the rule says (the width is 0), where numpy widens the range by 0.5 on each side.
    - bins must be a number: numpy's edges and names of rules ("auto") would make bins of
      unequal width.
    - With weights, each bin's sum is exact, rounded once, where numpy adds the weights in turn,
      so that its sums depend on their order; and the sums are float64 whatever the weights'
      dtype, where numpy's take the weights' dtype.

    Raises
    ------
    TypeError
        For bins given as edges or a name, and as bin_counts() raises.
    ValueError
        For a range whose minimum is above its maximum or that is NaN, and as bin_counts()
        raises.
    """
    if isinstance(bins, (str, bytes)) or _np.ndim(_cast(_Any, bins)) > 0:
        raise TypeError("bins must be a number of bins: here every bin has the same width, so "
                        "give how many bins there are, not their edges or the name of a rule")
    count = _bin_count(bins, "bins")
    array = _array(a)
    weighing = None if weights is None else _weights(weights, array)
    workers = _threads(threads)
    if range is None:
        low, high = _core.minmax(array, workers)
        outside = "refused"
    else:
        low, high = _range(range, "range", array.dtype)
        outside = "left out"
    counts: _npt.NDArray[_Any]
    if weighing is None:
        counts = _core.bin_counts(array, count, (low, high), outside, workers)
    else:
        counts = _core.bin_sums(array, weighing, count, (low, high), outside, workers)
    edges = _core.bin_edges(low, high, count)
    if density:
        return _density(counts, edges), edges
    return counts, edges


def _density(counts: _npt.NDArray[_Any],
             edges: _npt.NDArray[_np.float64]) -> _npt.NDArray[_np.float64]:
    """The counts (or sums of weights) divided by their total and each by its bin's width, as
    numpy divides them; a bin of no width (where every number is equal, or the range's ends are)
    holds its numbers as a point does, of infinite density, and an empty one has none; with no
    numbers at all, NaN, as numpy gives it. Without numpy's warnings of the divisions by zero."""
    widths = _np.diff(edges)
    total = counts.sum()
    with _np.errstate(divide="ignore", invalid="ignore"):
        density = counts / widths / total
    if total > 0:
        density[(widths == 0) & (counts == 0)] = 0.0
    return _cast(_npt.NDArray[_np.float64], density)


def minmax(numbers: ArrayLike, *,
           threads: Optional[SupportsIndex] = None) -> Tuple[float, float]:
    """The smallest and the largest of the numbers, as (minimum, maximum).

    Found as the histogram tool finds them: both start at the first number, and each number in
    turn becomes the minimum if it is less than it, or else the maximum if it is greater. So a
    NaN is passed over, unless it is the first number: then both are NaN. No numbers: both NaN.
    Of equal numbers the first is kept, which tells 0.0 from -0.0. The numbers are read as
    bin_counts() reads them, on as many threads.
    """
    return _core.minmax(_array(numbers), _threads(threads))


def bin_edges(minimum: Real, maximum: Real, bin_count: SupportsIndex) -> NDArray[float64]:
    """The bin_count + 1 bounds that the bin rule tests, as float64.

    Bound j is minimum + j * width, rounded as the rule rounds it, for j below bin_count, and the
    last is the maximum. Bin j, but the last, holds a number x where
    edges[j] <= x < edges[j + 1]; the last bin holds what no other does. Where bins are narrower
    than the spacing of doubles, neighbouring bounds are equal and the bins between them empty.
    A minimum above the maximum is refused with ValueError, as bin_counts() refuses it.
    """
    low = _real(minimum, "the minimum")
    high = _real(maximum, "the maximum")
    _ordered(low, high)
    return _core.bin_edges(low, high, _bin_count(bin_count))


def svg(counts: ArrayLike) -> str:
    """The SVG bar chart of the counts, lowest bin first: the bytes that the histogram tool writes.

    One row of 30 units a bin, each bar ending at x = 350 and as long, relative to 350, as its
    count is relative to the largest, labelled with its count at x = 360. The image is 400 by
    300 units, and grows downward for more than ten bins and to the right for counts of more
    than four digits. counts is any array of whole numbers of at least 0.
    """
    return _core.svg(_counts(counts))


def text(counts: ArrayLike, rows: Optional[SupportsIndex] = None) -> str:
    """The chart of asterisks of the first rows counts (all of them without rows).

    One line a count: the count right-aligned in three columns, "|", then as many asterisks as
    the count while the largest charted count is at most 76, and count / largest * 76 of them,
    truncated, above that, so that rows of three-digit counts fit 80 columns. The bytes that the
    library's text chart writes.
    """
    array = _counts(counts)
    if rows is None:
        shown = array.size
    else:
        shown = _whole(rows, "rows")
        if shown < 0:
            raise ValueError(f"rows must not be negative: {shown}")
    return _core.text(array, min(shown, array.size))


class Chart:
    """The histogram of some numbers: their counts and range, and the charts of them.

    Made by chart(), or from counts of one's own. In a notebook it shows itself as its SVG
    chart, in a box no taller than a screen, which scrolls where the chart is taller.

    Attributes
    ----------
    counts : numpy.ndarray of int64
        The count of each bin, lowest first (uint64 where a count lies beyond int64).
    minimum, maximum : float
        The range the bins divide.
    """

    def __init__(self, counts: ArrayLike, minimum: Real, maximum: Real) -> None:
        whole = _counts(counts)
        # int64, as bin_counts() gives them, unless a count lies beyond it.
        fits = whole.size == 0 or int(whole.max()) <= _np.iinfo(_np.int64).max
        self.counts: _npt.NDArray[_Any] = whole.astype(_np.int64) if fits else whole
        self.minimum: float = _real(minimum, "the minimum")
        self.maximum: float = _real(maximum, "the maximum")

    @property
    def edges(self) -> NDArray[float64]:
        """The bounds that the bin rule tests: bin_edges(minimum, maximum, len(counts))."""
        return bin_edges(self.minimum, self.maximum, len(self.counts))

    def svg(self) -> str:
        """The SVG bar chart of the counts: the bytes that the histogram tool writes."""
        return svg(self.counts)

    def text(self, rows: Optional[SupportsIndex] = None) -> str:
        """The chart of asterisks of the counts, as text() writes it."""
        return text(self.counts, rows)

    def _shown_svg(self) -> str:
        """The chart as a document shows it inline: without the XML declaration, which HTML and
        the notebook's own documents do not take."""
        document = self.svg()
        return document[document.index("\n") + 1:]

    def _repr_svg_(self) -> str:
        # Scaled down, where it is taller than a screen, to that height: the image's width and
        # height shrink together, and its viewBox keeps every row.
        shown = self._shown_svg()
        size = _re.search(r"width='([^']*)' height='([^']*)'", shown)
        assert size is not None
        width, height = float(size[1]), float(size[2])
        if height <= _SHOWN_HEIGHT:
            return shown
        scaled = f"width='{width * _SHOWN_HEIGHT / height:.6g}' height='{_SHOWN_HEIGHT}'"
        return shown[:size.start()] + scaled + shown[size.end():]

    def _repr_html_(self) -> str:
        # At its own size, in a box that scrolls where the chart is taller than a screen.
        return (f'<div style="max-height: {_SHOWN_HEIGHT}px; overflow-y: auto; '
                f'display: inline-block">{self._shown_svg()}</div>')

    def __repr__(self) -> str:
        return (f"histogram.Chart({len(self.counts)} bins, {int(self.counts.sum())} numbers, "
                f"from {self.minimum!r} to {self.maximum!r})")


def chart(numbers: ArrayLike, bin_count: SupportsIndex, *,
          threads: Optional[SupportsIndex] = None) -> Chart:
    """The histogram of the numbers in bin_count bins, as a Chart, whose svg() is the tool's chart.

    The numbers, bin_count and threads are taken as bin_counts() takes them.
    """
    array = _array(numbers)
    count = _bin_count(bin_count)
    workers = _threads(threads)
    minimum, maximum = _core.minmax(array, workers)
    return Chart(_core.bin_counts(array, count, (minimum, maximum), "refused", workers),
                 minimum, maximum)
