"""The histogram of a Dask array, counted where its chunks are: more numbers than one machine holds.

>>> import dask.array as da, histogram.dask
>>> numbers = da.random.RandomState(1).normal(50, 15, size=10**9, chunks=10**7)
>>> counts = histogram.dask.bin_counts(numbers, 1000)

The counts are exactly those that histogram.bin_counts gives for the whole array computed in one
piece, and that the histogram tool gives for the same numbers; histogram.dask.chart gives the
same Chart, whose svg() is the tool's chart. Any Dask array will do, of any dtype that is real,
with chunks of sizes known or not (a boolean selection, a column of a Dask DataFrame): a Dask
Series or DataFrame is taken as its to_dask_array(). The work is done on whatever scheduler is
active (the threaded one, processes, or a distributed.Client), each chunk where it is:

1. the range: each chunk's smallest and largest number, combined in a tree in the order in which
   the whole is flattened (C order), by the tool's rule, so that a NaN as the very first number
   makes the range NaN, every other NaN is passed over, and of equal zeros the first is kept;
2. each chunk's counts with that range, which the tool's rule gives each number whatever part of
   the data it is counted in, added up exactly in a tree.

Only ranges and counts travel, and small chunks: one task reads up to 32 consecutive chunks of
at most 1 MiB together, which may move them to one worker, as a task costs the scheduler about
as much as moving a megabyte. The numbers are never gathered in one place, and a chunk of
float32 or integers is read as it is, without a float64 copy. By default (compute=True) the two
passes are two computations, each reading every chunk once and letting it go, so that no worker
holds more than the chunks it works on: a chunk that is computed (from a file, from a random
generator) is computed once for each pass. With compute=False the result is lazy, for
dask.compute to run with other work in one go; without minmax, its one graph holds the range
too, and then keeps every chunk in memory until the range is known, as Dask's own histogram
does with a range it must find. With minmax given, one pass is all there is.

Every worker needs the package (Debian: python3-histogram, or the same build on its
PYTHONPATH); with a distributed.Client, a worker without it fails the call at once, naming the
module. Needs dask (Debian: python3-dask), and distributed for a cluster (python3-distributed).
"""

import importlib as _importlib
import math as _math
import re as _re
from typing import Any as _Any
from typing import Dict as _Dict
from typing import List as _List
from typing import Optional as _Optional
from typing import SupportsIndex as _SupportsIndex
from typing import Tuple as _Tuple
from typing import Union as _Union
from typing import cast as _cast

import dask as _dask
import dask.array as _da
import numpy as _np
import numpy.typing as _npt
from dask.base import tokenize as _tokenize
from dask.delayed import Delayed as _Delayed
from dask.highlevelgraph import HighLevelGraph as _HighLevelGraph

from histogram import Chart, _bin_count, _core, _density, _range, _Real

__all__ = ["bin_counts", "bin_sums", "chart", "histogram", "minmax"]

# Where a number stands in the whole, as a key that orders the numbers as the whole is flattened
# in C order: for each axis the index of its chunk along that axis, then its index within the
# chunk. Numbers compare so as their places in the whole compare, whatever the chunks' sizes,
# known or not.
_Key = _Tuple[int, ...]
# What a part of the whole holds, for the range: the key of its first number, whether that is
# NaN, the least and the greatest of its other numbers (NaN where there are none), and the key and
# sign of its first zero where one of them is zero. None for a part without numbers.
_Record = _Optional[_Tuple[_Key, bool, float, float, _Optional[_Tuple[_Key, float]]]]

# What a group of chunks hands on of its counts: (None, every bin's count), or, where it holds
# far fewer numbers than there are bins, (the bins that hold any, in order, their counts).
_Part = _Tuple[_Optional[_npt.NDArray[_np.int64]], _npt.NDArray[_np.int64]]
# What a group of chunks hands on of the exact sums of its weights: the state of the sums, (the
# place of its lowest digits, the cells a bin, the bins of its rows or None for every bin, a row
# of cells for each, each row's infinities and NaNs).
_State = _Tuple[int, int, _Optional[_npt.NDArray[_np.int64]], _npt.NDArray[_np.int64],
                _npt.NDArray[_np.uint8]]

# How many records, or counts, are combined at a time, level by level; and how many chunks, of
# at most how many bytes together, one task reads. Each task costs the scheduler about as much
# as moving a megabyte does, so small chunks are read a group at a time. Counts of every bin are
# added fewer at a time where they are large, so that what one task holds of them, its parts
# and their sum, stays within about _TREE_BYTES, two parts at least.
_WIDTH = 32
_GROUP_BYTES = 2**20
_TREE_BYTES = 2**26


def _numbers(array: _Any, what: str = "numbers") -> _da.Array:
    """The numbers as a Dask array of a real dtype: a Dask DataFrame or Series as its values;
    `what` names them in a refusal."""
    if isinstance(array, _da.Array):
        numbers = array
    elif hasattr(array, "to_dask_array") and hasattr(array, "npartitions"):
        numbers = array.to_dask_array()
    else:
        numbers = _da.asarray(array)
    if numbers.dtype.kind not in "biuf":
        raise TypeError(f"the {what} must be real, not of dtype {numbers.dtype}")
    return numbers


def _weights(weights: _Any, numbers: _da.Array) -> _da.Array:
    """The weights as a Dask array of the numbers' shape, chunked as the numbers are: rechunked
    where the chunks' sizes are known, else refused unless they are the same chunks."""
    weighing = _numbers(weights, "weights")
    if weighing.shape != numbers.shape and not any(
            _math.isnan(size) for size in weighing.shape + numbers.shape):
        raise ValueError(f"the weights must have the shape of the numbers, {numbers.shape}, "
                         f"not {weighing.shape}")
    if weighing.chunks == numbers.chunks:
        return weighing
    unknown = any(_math.isnan(size) for sizes in numbers.chunks + weighing.chunks
                  for size in sizes)
    if unknown:
        raise ValueError("where the sizes of the chunks are not known, the weights must be "
                         "chunked as the numbers are")
    return weighing.rechunk(numbers.chunks)


def _fits(bin_count: int) -> None:
    """Refuses, before any task runs, a bin count whose counts this machine cannot hold."""
    try:
        _np.empty(bin_count, dtype=_np.int64)
    except (MemoryError, ValueError):
        raise MemoryError(f"{bin_count} bins do not fit in memory") from None


def _key(grid: _Tuple[int, ...], local: _Tuple[int, ...]) -> _Key:
    return tuple(index for pair in zip(grid, local) for index in pair)


def _chunk_record(block: _Any, grid: _Tuple[int, ...]) -> _Record:
    numbers = _np.asarray(block)
    if numbers.size == 0:
        return None
    first_is_nan, low, high, zero = _core.chunk_range(numbers)
    first = _key(grid, (0,) * numbers.ndim)
    if zero < 0:
        return (first, first_is_nan, low, high, None)
    local = tuple(int(i) for i in _np.unravel_index(zero, numbers.shape))
    sign = low if low == 0 else high
    return (first, first_is_nan, low, high, (_key(grid, local), sign))


def _combine(*records: _Record) -> _Record:
    """The record of the parts together, whatever their order."""
    held = [record for record in records if record is not None]
    if not held:
        return None
    first = min(held, key=lambda record: record[0])
    lows = [record[2] for record in held if not _math.isnan(record[2])]
    highs = [record[3] for record in held if not _math.isnan(record[3])]
    zeros = [record[4] for record in held if record[4] is not None]
    return (first[0], first[1], min(lows) if lows else _math.nan,
            max(highs) if highs else _math.nan,
            min(zeros, key=lambda zero: zero[0]) if zeros else None)


def _whole_range(record: _Record) -> _Tuple[float, float]:
    if record is None or record[1]:
        return (_math.nan, _math.nan)
    _, _, low, high, zero = record
    # Where the range ends at zero, every number lies on that side of it, so the first zero of
    # all is in a part whose own range ends there: its sign is the range's.
    signed = 0.0 if zero is None else zero[1]
    return (signed if low == 0 else float(low), signed if high == 0 else float(high))


def _tree(name: str, leaves: _List[_Any], combine: _Any, width: int = _WIDTH,
          before: _Tuple[_Any, ...] = ()) -> _Tuple[_Dict[_Any, _Any], _Any]:
    """Tasks that combine `leaves` (keys) `width` at a time, level by level, each called with
    the arguments `before` and then its leaves; and the last key."""
    tasks: _Dict[_Any, _Any] = {}
    level = 0
    while len(leaves) > 1:
        keys = []
        for start in range(0, len(leaves), width):
            key = (f"{name}-{level}", start // width)
            tasks[key] = (combine,) + before + tuple(leaves[start:start + width])
            keys.append(key)
        leaves = keys
        level += 1
    return tasks, leaves[0] if leaves else None


def _groups(numbers: _da.Array, itemsize: _Optional[int] = None) -> _List[_List[_Tuple[int, ...]]]:
    """The chunks' places in the grid, in C order, in runs of consecutive chunks of at most
    _WIDTH chunks and _GROUP_BYTES bytes, a number taking `itemsize` bytes (its dtype's by
    default); a chunk of unknown size is a run of its own."""
    grids = list(_np.ndindex(*numbers.numblocks))
    if any(_math.isnan(size) for sizes in numbers.chunks for size in sizes):
        return [[grid] for grid in grids]
    groups: _List[_List[_Tuple[int, ...]]] = []
    held = 0
    for grid in grids:
        size = (itemsize or numbers.dtype.itemsize) * _math.prod(
            sizes[index] for sizes, index in zip(numbers.chunks, grid))
        if not groups or len(groups[-1]) == _WIDTH or held + size > _GROUP_BYTES:
            groups.append([])
            held = 0
        groups[-1].append(grid)
        held += size
    return groups


def _group_record(blocks: _List[_Any], grids: _List[_Tuple[int, ...]]) -> _Record:
    return _combine(*(_chunk_record(block, grid) for block, grid in zip(blocks, grids)))


def _lazy_range(numbers: _da.Array) -> _Delayed:
    """The first pass, as a graph: each group of chunks' record, combined in a tree; a Delayed
    of two outputs, so that it unpacks into the minimum and the maximum."""
    token = _tokenize(numbers)
    name = "histogram-range-" + token
    tasks: _Dict[_Any, _Any] = {(name + "-chunk", i): (_group_record,
                                          [(numbers.name,) + grid for grid in group], group)
                   for i, group in enumerate(_groups(numbers))}
    combined, top = _tree(name + "-combine", list(tasks), _combine)
    tasks.update(combined)
    tasks[name] = (_whole_range, top)
    graph = _HighLevelGraph.from_collections(name, tasks, dependencies=[numbers])
    return _Delayed(name, graph, length=2)


def _places(numbers: _da.Array) -> _Optional[_List[_Tuple[int, ...]]]:
    """Where each chunk starts in the whole, along each axis, in the order of the grid; None
    where the chunks' sizes are not known."""
    if any(_math.isnan(size) for sizes in numbers.chunks for size in sizes):
        return None
    starts = [_np.concatenate([[0], _np.cumsum(sizes)[:-1]]).astype(int)
              for sizes in numbers.chunks]
    return [tuple(int(start[i]) for start, i in zip(starts, grid))
            for grid in _np.ndindex(*numbers.numblocks)]


def _refusal_in_whole(error: ValueError, blocks: _List[_Any],
                      places: _Optional[_List[_Tuple[int, ...]]],
                      shape: _Tuple[int, ...], whole: _Tuple[float, float]) -> ValueError:
    """The refusal of a number outside the range, which names its index in its chunk, naming
    its index in the whole, C order, as histogram.bin_counts names it; or no index where the
    chunks' sizes are not known."""
    match = _re.match(r"the number at index (\d+), (.*)", str(error))
    if match is None:
        return error
    for n, block in enumerate(blocks):
        numbers = _np.asarray(block).astype(_np.float64)
        outside = _np.flatnonzero((numbers < whole[0]) | (numbers > whole[1]))
        if outside.size == 0:
            continue
        if places is None:
            return ValueError(f"a number, {match[2]}")
        local = _np.unravel_index(int(outside[0]), numbers.shape)
        index = _np.ravel_multi_index(tuple(int(start) + int(i) for start, i in
                                            zip(places[n], local)), shape)
        return ValueError(f"the number at index {int(index)}, {match[2]}")
    return error


def _group_counts(blocks: _List[_Any], bin_count: int, whole: _Tuple[float, float],
                  places: _Optional[_List[_Tuple[int, ...]]], shape: _Tuple[int, ...],
                  outside: str = "refused") -> _Part:
    """The counts of a group of chunks, counted together as one array."""
    arrays = [_np.asarray(block) for block in blocks]
    try:
        return _core.group_counts(arrays, bin_count, (whole[0], whole[1]), outside)
    except ValueError as error:
        raise _refusal_in_whole(error, arrays, places, shape, whole) from None


def _group_sums(blocks: _List[_Any], weight_blocks: _List[_Any], bin_count: int,
                whole: _Tuple[float, float], places: _Optional[_List[_Tuple[int, ...]]],
                shape: _Tuple[int, ...], outside: str) -> _State:
    """The exact sums of the weights of a group of chunks, summed together, as a state."""
    arrays = [_np.asarray(block) for block in blocks]
    weights = [_np.asarray(block) for block in weight_blocks]
    try:
        return _core.group_sums(arrays, weights, bin_count, (whole[0], whole[1]), outside)
    except ValueError as error:
        raise _refusal_in_whole(error, arrays, places, shape, whole) from None


def _add_states(bin_count: int, *states: _State) -> _State:
    """The sums of the states together, exactly: of their bins that hold numbers while those stay
    far fewer than the bins, else of every bin."""
    return _core.add_sums(list(states), bin_count)


def _every_sum(bin_count: int, state: _State) -> _npt.NDArray[_np.float64]:
    return _core.state_sums(state, bin_count)


def _add_parts(bin_count: int, *parts: _Part) -> _Part:
    """The counts of the parts together: their bins that hold numbers, while those stay far
    fewer than the bins; else every bin's, added into one array."""
    few = [part for part in parts if part[0] is not None]
    held = sum(part[1].size for part in few)
    if len(few) == len(parts) and held < bin_count // 2:
        bins = _np.concatenate([part[0] for part in few])
        counts = _np.concatenate([part[1] for part in few])
        if bins.size == 0:
            return bins, counts
        order = _np.argsort(bins, kind="stable")
        bins, counts = bins[order], counts[order]
        starts = _np.flatnonzero(_np.concatenate([[True], bins[1:] != bins[:-1]]))
        return bins[starts], _np.add.reduceat(counts, starts)
    total = _np.zeros(bin_count, dtype=_np.int64)
    for held_bins, held_counts in parts:
        if held_bins is None:
            total += held_counts
        else:
            total[held_bins] += held_counts  # each bin once within a part
    return None, total


def _every_count(bin_count: int, part: _Part) -> _npt.NDArray[_np.int64]:
    return _add_parts(bin_count, part, (None, _np.zeros(bin_count, dtype=_np.int64)))[1]


# The bytes of a bin in a state of exact sums, for the tree's width: 8 for each cell of 32 bits
# that the weights' sums span, 5 cells where they lie within a factor of 2^64 of each other, and
# the byte of its infinities and NaNs.
_SUM_BYTES = 8 * 5 + 1


def _width(bin_count: int, bytes_a_bin: int = 8) -> int:
    """How many parts one task adds: as many as keep its counts (or sums) within _TREE_BYTES,
    from 2 to _WIDTH."""
    return max(2, min(_WIDTH, _TREE_BYTES // (bytes_a_bin * bin_count) - 1))


def _lazy_counts(numbers: _da.Array, bin_count: int,
                 whole: _Union[_Tuple[float, float], _Delayed], outside: str = "refused",
                 weights: _Optional[_da.Array] = None) -> _da.Array:
    """The second pass, as a graph: each group of chunks' counts with the whole's range, counted
    into one array, added up in a tree, as an int64 Dask array of one chunk; or, with weights
    (chunked as the numbers are), the exact sums of their weights, added up exactly, as float64.
    Numbers outside the range are "refused" or "left out" (and then NaNs too)."""
    dtype = _np.float64 if weights is not None else _np.int64
    if numbers.npartitions == 0:
        return _da.zeros(bin_count, dtype=dtype, chunks=bin_count)
    kind = "sums" if weights is not None else "counts"
    name = f"histogram-{kind}-" + _tokenize(numbers, weights, bin_count, whole, outside)
    reference = whole.key if isinstance(whole, _Delayed) else whole
    places = _places(numbers)
    itemsize = numbers.dtype.itemsize + (0 if weights is None else weights.dtype.itemsize)
    groups = _groups(numbers, itemsize)
    tasks: _Dict[_Any, _Any] = {}
    start = 0
    for i, group in enumerate(groups):
        chunk_places = None if places is None else places[start:start + len(group)]
        start += len(group)
        blocks = [(numbers.name,) + grid for grid in group]
        if weights is None:
            tasks[(name + "-chunk", i)] = (_group_counts, blocks, bin_count, reference,
                                           chunk_places, numbers.shape, outside)
        else:
            tasks[(name + "-chunk", i)] = (_group_sums, blocks,
                                           [(weights.name,) + grid for grid in group], bin_count,
                                           reference, chunk_places, numbers.shape, outside)
    if weights is None:
        added, top = _tree(name + "-add", list(tasks), _add_parts, _width(bin_count),
                           (bin_count,))
        tasks[(name, 0)] = (_every_count, bin_count, top)
    else:
        added, top = _tree(name + "-add", list(tasks), _add_states,
                           _width(bin_count, _SUM_BYTES), (bin_count,))
        tasks[(name, 0)] = (_every_sum, bin_count, top)
    tasks.update(added)
    dependencies: _List[_Any] = [numbers] + ([] if weights is None else [weights]) + (
        [whole] if isinstance(whole, _Delayed) else [])
    graph = _HighLevelGraph.from_collections(name, tasks, dependencies=dependencies)
    return _da.Array(graph, name, ((bin_count,),), dtype=dtype)


def _range_to_bin(numbers: _da.Array, minmax: _Optional[_Tuple[_Real, _Real]],
                  compute: bool) -> _Union[_Tuple[float, float], _Delayed]:
    """The range to bin the numbers in: minmax where it is given, else the numbers' own, found
    now where compute, else lazily."""
    if minmax is not None:
        return _range(minmax, "minmax", numbers.dtype)
    if compute:
        return _lazy_range(numbers).compute()
    return _lazy_range(numbers)


def _check_workers() -> None:
    """Where the active scheduler is a distributed.Client, that every worker imports the package,
    which a worker without it would otherwise wait for without end."""
    try:
        from distributed import Client
    except ImportError:
        return
    client = getattr(_dask.base.get_scheduler(), "__self__", None)
    if not isinstance(client, Client):
        return
    # A function of Python's own, which every worker can take.
    results = client.run(_importlib.import_module, "histogram._core", on_error="return")
    for address, result in results.items():
        if isinstance(result, BaseException):
            raise ModuleNotFoundError(
                f"the worker {address} cannot import the module histogram ({result}): every "
                "worker needs the package, python3-histogram or the same build on its "
                "PYTHONPATH", name="histogram") from result


def minmax(array: _Any, *, compute: bool = True) -> _Union[_Tuple[float, float], _Delayed]:
    """The smallest and the largest number of a Dask array, as histogram.minmax finds them for
    the whole array in one piece: a NaN as the very first number makes both NaN, every other NaN
    is passed over, and of equal zeros the first is kept. One pass over the chunks, on the active
    scheduler; with compute=False, a dask Delayed of the pair, for dask.compute."""
    lazy = _lazy_range(_numbers(array))
    if not compute:
        return lazy
    _check_workers()
    low, high = lazy.compute()
    return (float(low), float(high))


def bin_counts(array: _Any, bin_count: _SupportsIndex,
               minmax: _Optional[_Tuple[_Real, _Real]] = None, *,
               compute: bool = True) -> _Union[_npt.NDArray[_np.int64], _da.Array]:
    """Counts a Dask array of real numbers into bin_count bins of equal width: the numpy array of
    int64 counts that histogram.bin_counts gives for the whole array in one piece.

    The numbers are taken as histogram.bin_counts takes them, flattened; an array of another kind
    is made a Dask array of one chunk, and a Dask DataFrame or Series its values. Without minmax,
    two passes over the chunks on the active scheduler: the range (minmax()), then the chunks'
    counts with it, added up exactly. With minmax, as histogram.bin_counts takes it (the whole
    data's range, which no number may lie outside), one pass. With compute=False, the counts as
    a lazy int64 Dask array, for dask.compute; the module's docstring says what it holds.

    Raises TypeError for numbers that are not real and a bin_count that is not an int,
    ValueError for a bin_count below 1 and a number outside minmax, and MemoryError where the
    bins do not fit in memory, before any task runs.
    """
    numbers = _numbers(array)
    count = _bin_count(bin_count)
    _fits(count)
    if compute:
        _check_workers()
    whole = _range_to_bin(numbers, minmax, compute)
    counts = _lazy_counts(numbers, count, whole)
    if not compute:
        return counts
    return _np.asarray(counts.compute(), dtype=_np.int64)


def bin_sums(array: _Any, weights: _Any, bin_count: _SupportsIndex,
             minmax: _Optional[_Tuple[_Real, _Real]] = None, *,
             compute: bool = True) -> _Union[_npt.NDArray[_np.float64], _da.Array]:
    """The exact sums of the weights of a Dask array's numbers in bin_count bins: the float64
    sums that histogram.bin_sums gives for the whole arrays in one piece, the same bits.

    weights is a Dask array (or array_like) of the numbers' shape, chunked in any way: it is
    rechunked as the numbers are, which needs the sizes of the chunks where they differ. The
    passes are those of bin_counts(): without minmax the range first, then each group of chunks'
    sums with it, exact, added up exactly in a tree whatever the chunks and the scheduler. What
    travels between workers are the states of the sums, which grow with the bins (8 bytes a bin
    for every 32 bits that the weights' sums span, and 1), not with the numbers. With
    compute=False, the sums as a lazy float64 Dask array.

    Raises as bin_counts() does, and ValueError for weights not of the numbers' shape.
    """
    numbers = _numbers(array)
    weighing = _weights(weights, numbers)
    count = _bin_count(bin_count)
    _fits(count)
    if compute:
        _check_workers()
    whole = _range_to_bin(numbers, minmax, compute)
    sums = _lazy_counts(numbers, count, whole, "refused", weighing)
    if not compute:
        return sums
    return _np.asarray(sums.compute(), dtype=_np.float64)


def histogram(a: _Any, bins: _SupportsIndex = 10,
              range: _Optional[_Tuple[_Real, _Real]] = None,  # noqa: A002 (numpy's word)
              density: bool = False, weights: _Optional[_Any] = None
              ) -> _Tuple[_da.Array, _npt.NDArray[_np.float64]]:
    """The histogram of a Dask array as dask.array.histogram gives it: (a lazy Dask array of the
    counts, or of the sums of the weights, the edges as a numpy array), by the bin rule, the
    same as histogram.histogram gives for the whole arrays in one piece.

    bins is a number of bins. With range, numbers outside it are left out, as are NaNs, as numpy
    and Dask leave them out; without it, which Dask's own histogram needs, the numbers' own range
    is found first (one pass, computed, since the edges depend on it) and every number is
    counted. weights, of the numbers' shape, as bin_sums() takes them: then each bin holds the
    exact sum of its numbers' weights, as float64. density divides as histogram.histogram does.
    """
    if isinstance(bins, (str, bytes)) or _np.ndim(_cast(_Any, bins)) > 0:
        raise TypeError("bins must be a number of bins: here every bin has the same width, so "
                        "give how many bins there are, not their edges or the name of a rule")
    numbers = _numbers(a)
    weighing = None if weights is None else _weights(weights, numbers)
    count = _bin_count(bins, "bins")
    _fits(count)
    _check_workers()
    if range is None:
        low, high = _lazy_range(numbers).compute()
        outside = "refused"
    else:
        low, high = _range(range, "range", numbers.dtype)
        outside = "left out"
    edges = _core.bin_edges(low, high, count)
    hist = _lazy_counts(numbers, count, (low, high), outside, weighing)
    if density:
        hist = hist.map_blocks(_density, edges, dtype=_np.float64)
    return hist, edges


def chart(array: _Any, bin_count: _SupportsIndex) -> Chart:
    """The histogram of a Dask array in bin_count bins: the Chart that histogram.chart gives for
    the whole array in one piece, whose svg() is the tool's chart, byte for byte. The same two
    passes as bin_counts(), computed."""
    numbers = _numbers(array)
    count = _bin_count(bin_count)
    _fits(count)
    _check_workers()
    low, high = _lazy_range(numbers).compute()
    counts = _lazy_counts(numbers, count, (low, high)).compute()
    return Chart(counts, low, high)
