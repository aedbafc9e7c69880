"""The histogram of a Dask array, counted where its chunks are: more numbers than one machine holds.

>>> import dask.array as da, histogram.dask
>>> numbers = da.random.RandomState(1).normal(50, 15, size=10**9, chunks=10**7)
>>> counts = histogram.dask.bin_counts(numbers, 1000)

The counts are exactly those that histogram.bin_counts gives for the whole array computed in one
piece, and that the histogram tool gives for the same numbers; histogram.dask.chart gives the
same Chart, whose svg() is the tool's chart. The work is done in two passes over the chunks, on
whatever scheduler is active (the threaded one, processes, or a distributed.Client):

1. the range: each chunk's smallest and largest number, combined in the array's order by the
   tool's rule, so that a NaN as the very first number makes the range NaN and every other NaN
   is passed over;
2. each chunk's counts with that range, which the tool's rule gives each number whatever part of
   the data it is counted in, added up exactly.

Each pass reads every chunk once, where it is, and lets it go; only ranges and counts travel, and
the numbers are never gathered in one place. A chunk that is computed (from a file, from a
random generator) is computed once for each pass. Needs dask (Debian: python3-dask), and
distributed for a cluster (python3-distributed).
"""

import math as _math
from typing import List as _List
from typing import Optional as _Optional
from typing import Tuple as _Tuple

import dask as _dask
import dask.array as _da
import numpy as _np

from histogram import Chart, _bin_count, _core, _doubles

__all__ = ["bin_counts", "chart", "minmax"]

# A chunk's range, for the combination: (its first number is NaN, minimum, maximum, the position
# in the whole array, flattened, of its first zero where the minimum or the maximum is zero),
# without the NaNs that lead it; the minimum and maximum are None for a chunk of only NaNs, and
# the whole is None for an empty chunk.
_ChunkRange = _Optional[_Tuple[bool, _Optional[float], _Optional[float], int]]


def _array(array) -> _da.Array:
    numbers = array if isinstance(array, _da.Array) else _da.asarray(array)
    if numbers.dtype.kind not in "biuf":
        raise TypeError(f"the numbers must be real, not of dtype {numbers.dtype}")
    return numbers


def _position(index: int, block_shape, start, shape) -> int:
    """The position in the whole array, flattened in C order, of the element at `index` of a
    chunk, which starts at `start` in the whole, flattened likewise."""
    local = _np.unravel_index(index, block_shape) if block_shape else ()
    if not shape:
        return 0
    return int(_np.ravel_multi_index(tuple(s + i for s, i in zip(start, local)), shape))


def _chunk_range(block, start, shape) -> _ChunkRange:
    """The range of one chunk, as the tool finds it from the chunk's first number that is not
    NaN, and where in the whole its first minimum and maximum stand."""
    numbers = _doubles(block)
    if numbers.size == 0:
        return None
    first_is_nan = _math.isnan(numbers[0])
    begin = int(_np.argmax(~_np.isnan(numbers))) if first_is_nan else 0
    if first_is_nan and _math.isnan(numbers[begin]):
        return (True, None, None, 0)
    minimum, maximum = _core.minmax(numbers[begin:])
    # The first of the numbers equal to the minimum is the minimum, and so for the maximum: that
    # tells 0.0 from -0.0 where both are there, and only then does it matter which comes first.
    zero_at = 0
    if minimum == 0 or maximum == 0:
        first_zero = begin + int(_np.argmax(numbers[begin:] == 0))
        zero_at = _position(first_zero, _np.shape(block), start, shape)
    return (first_is_nan, minimum, maximum, zero_at)


def _whole_range(first: _ChunkRange, ranges: _List[_ChunkRange]) -> _Tuple[float, float]:
    """The whole array's range from its chunks' ranges: NaN where its first number, the first of
    the chunk `first`, is NaN; else the least minimum and the greatest maximum, the earliest of
    equal ones."""
    if first is None or first[0]:
        return (_math.nan, _math.nan)
    low = high = None
    for chunk in ranges:
        if chunk is None or chunk[1] is None:
            continue
        _, minimum, maximum, zero_at = chunk
        if low is None or minimum < low[0] or (minimum == low[0] and zero_at < low[1]):
            low = (minimum, zero_at)
        if high is None or maximum > high[0] or (maximum == high[0] and zero_at < high[1]):
            high = (maximum, zero_at)
    return (low[0], high[0])


def _chunk_counts(block, bin_count: int, whole: _Tuple[float, float]) -> _np.ndarray:
    return _core.bin_counts(_doubles(block), bin_count, whole)


def _add(*counts: _np.ndarray) -> _np.ndarray:
    return sum(counts[1:], counts[0])


def _tree(values: list, combine, width: int = 8):
    """`values` combined `width` at a time, level by level, as one delayed value."""
    while len(values) > 1:
        values = [_dask.delayed(combine)(*values[i:i + width])
                  for i in range(0, len(values), width)]
    return values[0]


def _blocks(numbers: _da.Array):
    """The chunks as delayed values in C order of the chunk grid, with where each starts, and
    the chunk that holds the whole's first number."""
    blocks = numbers.to_delayed().ravel()
    offsets = [_np.concatenate([[0], _np.cumsum(sizes)[:-1]]).astype(int)
               for sizes in numbers.chunks]
    starts = [tuple(int(offsets[axis][i]) for axis, i in enumerate(index))
              for index in _np.ndindex(*numbers.numblocks)]
    # The whole's first number lies in the chunk that is first, along every axis, of those that
    # are not empty along it.
    first_index = tuple(next((i for i, size in enumerate(sizes) if size), 0)
                        for sizes in numbers.chunks)
    first = int(_np.ravel_multi_index(first_index, numbers.numblocks)) if numbers.ndim else 0
    return blocks, starts, first


def _range_of(numbers: _da.Array) -> _Tuple[float, float]:
    """The first pass: the range of the whole array, from its chunks' ranges."""
    if numbers.size == 0:
        return (_math.nan, _math.nan)
    blocks, starts, first = _blocks(numbers)
    ranges = [_dask.delayed(_chunk_range)(block, start, numbers.shape)
              for block, start in zip(blocks, starts)]
    (whole,) = _dask.compute(_dask.delayed(_whole_range)(ranges[first], ranges))
    return (float(whole[0]), float(whole[1]))


def _counts_in(numbers: _da.Array, bin_count: int, whole: _Tuple[float, float]) -> _np.ndarray:
    """The second pass: the chunks' counts with the whole's range, added up."""
    if numbers.size == 0:
        return _np.zeros(bin_count, dtype=_np.int64)
    blocks, _, _ = _blocks(numbers)
    counts = [_dask.delayed(_chunk_counts)(block, bin_count, whole) for block in blocks]
    (total,) = _dask.compute(_tree(counts, _add))
    return total


def minmax(array) -> _Tuple[float, float]:
    """The smallest and the largest number of a Dask array, as histogram.minmax finds them for
    the whole array in one piece: a NaN as the very first number makes both NaN, and every other
    NaN is passed over. One pass over the chunks, on the active scheduler."""
    return _range_of(_array(array))


def bin_counts(array, bin_count: int) -> _np.ndarray:
    """Counts a Dask array of real numbers into bin_count bins of equal width: the numpy array of
    int64 counts that histogram.bin_counts gives for the whole array in one piece.

    The numbers are taken as histogram.bin_counts takes them, flattened; an array of another kind
    is made a Dask array of one chunk. Two passes over the chunks on the active scheduler: the
    range (minmax()), then the chunks' counts with it, added up exactly.

    Raises TypeError for numbers that are not real and a bin_count that is not an int,
    ValueError for a bin_count below 1, and MemoryError where the bins do not fit in memory.
    """
    numbers = _array(array)
    count = _bin_count(bin_count)
    return _counts_in(numbers, count, _range_of(numbers))


def chart(array, bin_count: int) -> Chart:
    """The histogram of a Dask array in bin_count bins: the Chart that histogram.chart gives for
    the whole array in one piece, whose svg() is the tool's chart, byte for byte. The same two
    passes as bin_counts()."""
    numbers = _array(array)
    count = _bin_count(bin_count)
    whole = _range_of(numbers)
    return Chart(_counts_in(numbers, count, whole), whole[0], whole[1])
