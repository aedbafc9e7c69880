"""Exact equal-width histograms of numpy arrays, and their charts.

The bins, the counts and the charts of the histogram tool and its C++ library, for numbers held
in numpy arrays, byte for byte the same:

>>> import numpy as np, histogram
>>> histogram.bin_counts(np.array([1.0, 2.0, 3.0, 4.0]), 2)
array([2, 2])
>>> with open("chart.svg", "w") as out:
...     out.write(histogram.chart(np.random.default_rng(1).normal(size=1000), 10).svg())

The bin rule: with width = (maximum - minimum) / bin_count, bin j holds the numbers x with
minimum + j * width <= x < minimum + (j + 1) * width, each product rounded to a double before
the sum, for every bin but the last, which holds the rest: the maximum, every NaN, and every
number where the width is 0 or not finite. Each number is counted in exactly one bin, so the
counts add up to the number of numbers. Unlike numpy.histogram, a NaN or an infinity is counted,
not refused, and a number is never put in a bin whose bounds exclude it.

Every function is thread-safe and keeps no state; the work on the numbers and the charts runs
with the interpreter's lock released, so that other threads run meanwhile.
"""

import numbers as _numbers
import operator as _operator
from typing import Optional as _Optional
from typing import Tuple as _Tuple

import numpy as _np

from . import _core

__version__: str = _core.__version__

__all__ = ["Chart", "bin_counts", "bin_edges", "chart", "minmax", "svg", "text"]


def _doubles(numbers) -> _np.ndarray:
    """The numbers, flattened as numpy.histogram flattens them, as a C-contiguous float64 array:
    the array itself where it is one, else one converted copy."""
    array = _np.asarray(numbers)
    if array.dtype.kind not in "biuf":
        raise TypeError(f"the numbers must be real, not of dtype {array.dtype}")
    if array.dtype != _np.float64 or not array.flags.c_contiguous:
        array = _np.ascontiguousarray(array, dtype=_np.float64)
    return array.reshape(-1)


def _bin_count(bin_count) -> int:
    """bin_count as a number of bins: an int of at least 1."""
    if isinstance(bin_count, (bool, _np.bool_)):
        raise TypeError("bin_count must be an int, not a bool")
    try:
        count = _operator.index(bin_count)
    except TypeError:
        raise TypeError(f"bin_count must be an int, not {type(bin_count).__name__}") from None
    if count < 1:
        raise ValueError(f"bin_count must be at least 1, not {count}")
    if count > _core.largest_count:
        raise MemoryError(f"{count} bins do not fit in memory")
    return count


def _real(value, name: str) -> float:
    if isinstance(value, (str, bytes)) or not isinstance(value, _numbers.Real):
        raise TypeError(f"{name} must be a real number, not {type(value).__name__}")
    return float(value)


def _range(minmax) -> _Tuple[float, float]:
    try:
        minimum, maximum = minmax
    except (TypeError, ValueError):
        raise TypeError("minmax must be a pair (minimum, maximum)") from None
    minimum, maximum = _real(minimum, "the minimum"), _real(maximum, "the maximum")
    if minimum > maximum:
        raise ValueError(f"the minimum {minimum!r} is above the maximum {maximum!r}")
    return minimum, maximum


def _counts(counts) -> _np.ndarray:
    """The counts as a C-contiguous uint64 array: whole numbers of at least 0."""
    array = _np.asarray(counts)
    if array.size == 0:
        return _np.zeros(0, dtype=_np.uint64)
    if array.dtype.kind not in "biu":
        raise TypeError(f"the counts must be whole numbers, not of dtype {array.dtype}")
    if array.dtype.kind == "i" and array.min() < 0:
        raise ValueError(f"a count must not be negative: {array.min()}")
    return _np.ascontiguousarray(array.reshape(-1), dtype=_np.uint64)


def bin_counts(numbers, bin_count: int,
               minmax: _Optional[_Tuple[float, float]] = None) -> _np.ndarray:
    """Counts the numbers into bin_count bins of equal width, by the bin rule of the module.

    Parameters
    ----------
    numbers : array_like of real numbers
        Flattened, as numpy.histogram flattens them. A C-contiguous float64 array is read in
        place, with no copy; any other real array (float32, integers, another byte order, a
        strided view) is converted once to float64. NaN and infinite numbers are counted.
    bin_count : int
        The number of bins, at least 1.
    minmax : (float, float), optional
        The minimum and the maximum to bin between, meant as those of the whole data where the
        numbers are a part of it: the counts of the parts, each binned with the whole's minmax,
        add up exactly to the counts of the whole. Without it the numbers' own, as minmax()
        finds them.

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
        For a bin_count below 1, a minmax whose minimum is above its maximum, and a number
        outside minmax, which no bin of the whole would hold: the message names it and its
        index in the flattened numbers.
    MemoryError
        Where bin_count bins do not fit in memory.
    """
    array = _doubles(numbers)
    count = _bin_count(bin_count)
    return _core.bin_counts(array, count, None if minmax is None else _range(minmax))


def minmax(numbers) -> _Tuple[float, float]:
    """The smallest and the largest of the numbers, as (minimum, maximum).

    Found as the histogram tool finds them: both start at the first number, and each number in
    turn becomes the minimum if it is less than it, or else the maximum if it is greater. So a
    NaN is passed over, unless it is the first number: then both are NaN. No numbers: both NaN.
    The numbers are taken as bin_counts() takes them.
    """
    return _core.minmax(_doubles(numbers))


def bin_edges(minimum: float, maximum: float, bin_count: int) -> _np.ndarray:
    """The bin_count + 1 bounds that the bin rule tests, as float64.

    Bound j is minimum + j * width, rounded as the rule rounds it, for j below bin_count, and the
    last is the maximum. Bin j, but the last, holds a number x where
    edges[j] <= x < edges[j + 1]; the last bin holds what no other does. Where bins are narrower
    than the spacing of doubles, neighbouring bounds are equal and the bins between them empty.
    """
    low = _real(minimum, "the minimum")
    high = _real(maximum, "the maximum")
    return _core.bin_edges(low, high, _bin_count(bin_count))


def svg(counts) -> str:
    """The SVG bar chart of the counts, lowest bin first: the bytes that the histogram tool writes.

    One row of 30 units a bin, each bar ending at x = 350 and as long, relative to 350, as its
    count is relative to the largest, labelled with its count at x = 360. The image is 400 by
    300 units, and grows downward for more than ten bins and to the right for counts of more
    than four digits. counts is any array of whole numbers of at least 0.
    """
    array = _counts(counts)
    return _core.svg(array)


def text(counts, rows: _Optional[int] = None) -> str:
    """The chart of asterisks of the first rows counts (all of them without rows).

    One line a count: the count right-aligned in three columns, "|", then as many asterisks as
    the count while the largest charted count is at most 76, and count / largest * 76 of them,
    truncated, above that, so that rows of three-digit counts fit 80 columns. The bytes that the
    library's text chart writes.
    """
    array = _counts(counts)
    if rows is None:
        rows = array.size
    elif isinstance(rows, (bool, _np.bool_)):
        raise TypeError("rows must be an int, not a bool")
    else:
        rows = _operator.index(rows)
        if rows < 0:
            raise ValueError(f"rows must not be negative: {rows}")
    return _core.text(array, min(rows, array.size))


class Chart:
    """The histogram of some numbers: their counts and range, and the charts of them.

    Made by chart(). In a notebook it shows itself as its SVG chart.

    Attributes
    ----------
    counts : numpy.ndarray of int64
        The count of each bin, lowest first.
    minimum, maximum : float
        The range the bins divide.
    """

    def __init__(self, counts: _np.ndarray, minimum: float, maximum: float) -> None:
        self.counts = counts
        self.minimum = minimum
        self.maximum = maximum

    @property
    def edges(self) -> _np.ndarray:
        """The bounds that the bin rule tests: bin_edges(minimum, maximum, len(counts))."""
        return bin_edges(self.minimum, self.maximum, len(self.counts))

    def svg(self) -> str:
        """The SVG bar chart of the counts: the bytes that the histogram tool writes."""
        return svg(self.counts)

    def text(self, rows: _Optional[int] = None) -> str:
        """The chart of asterisks of the counts, as text() writes it."""
        return text(self.counts, rows)

    def _repr_svg_(self) -> str:
        return self.svg()

    def __repr__(self) -> str:
        return (f"histogram.Chart({len(self.counts)} bins, {int(self.counts.sum())} numbers, "
                f"from {self.minimum!r} to {self.maximum!r})")


def chart(numbers, bin_count: int) -> Chart:
    """The histogram of the numbers in bin_count bins, as a Chart, whose svg() is the tool's chart.

    The numbers and bin_count are taken as bin_counts() takes them.
    """
    array = _doubles(numbers)
    count = _bin_count(bin_count)
    minimum, maximum = _core.minmax(array)
    return Chart(_core.bin_counts(array, count, (minimum, maximum)), minimum, maximum)
