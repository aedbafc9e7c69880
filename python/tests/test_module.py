"""The Python module against the tool, a literal oracle of the bin rule, and numpy.histogram.

Run by ctest with PYTHONPATH naming the built package and HISTOGRAM_EXE the built tool.
"""

import math
from decimal import Decimal
import os
import re
import subprocess
import threading
import sys
import time

import numpy as np
import pytest

import histogram

TOOL = os.environ.get("HISTOGRAM_EXE")
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
nan, inf = math.nan, math.inf


def literal_counts(numbers, bin_count, limits=None):
    """The bin rule written out: each number tested against bins 0, 1, ... with both bounds
    formed afresh, in Python's floats (IEEE doubles, each operation rounded once), between the
    numbers' own minimum and maximum, or `limits`."""
    numbers = [float(x) for x in numbers]
    counts = [0] * bin_count
    if not numbers:
        return counts
    low, high = literal_range(numbers) if limits is None else limits
    width = (high - low) / bin_count
    for x in numbers:
        for j in range(bin_count - 1):
            if low + j * width <= x < low + (j + 1) * width:
                counts[j] += 1
                break
        else:
            counts[-1] += 1
    return counts


def literal_range(numbers):
    """The range written out: both start at the first number, and each in turn becomes the
    minimum if it is less, or else the maximum if it is greater."""
    numbers = [float(x) for x in numbers]
    if not numbers:
        return (nan, nan)
    low = high = numbers[0]
    for x in numbers:
        if x < low:
            low = x
        elif x > high:
            high = x
    return (low, high)


def same_bits(a, b):
    """Whether two tuples of floats are the same to the bit: NaN as NaN, and the sign of zero."""
    return len(a) == len(b) and all(
        (math.isnan(x) and math.isnan(y)) or (x == y and math.copysign(1, x) == math.copysign(1, y))
        for x, y in zip(a, b))


def tool_chart(numbers, bin_count):
    """The chart that the tool draws for the numbers, written as decimals that read back as the
    same doubles."""
    if TOOL is None:
        pytest.skip("HISTOGRAM_EXE names no tool")
    text = f"{len(numbers)}\n" + "\n".join(repr(float(x)) for x in numbers) + f"\n{bin_count}\n"
    run = subprocess.run([TOOL], input=text.encode(), capture_output=True, check=True)
    return run.stdout.decode()


def pandas_series(values, dtype):
    pandas = pytest.importorskip("pandas")
    return pandas.Series(values, dtype=dtype)


def normal(n, seed=1):
    return np.random.default_rng(seed).normal(50.0, 15.0, n)


# The tool's chart for the same numbers, byte for byte: counts, chart and Chart.
TOOL_CASES = [
    ("normal, 1000 bins", normal(20000), 1000),
    ("normal, 7 bins", normal(5000, 2), 7),
    ("one number", np.array([3.5]), 4),
    ("all equal", np.full(100, 2.25), 3),
    ("on the bounds", np.linspace(0, 1, 11), 10),
    ("below the spacing of doubles", np.array([1e16, 1e16 + 2]), 4),
    ("subnormal range", np.array([0, 1e-310, 5e-311]), 3),
    ("2**53", np.array([2.0**53]), 3),
    ("a range beyond the largest double", np.array([-1e308, 1e308]), 2),
    ("bins narrower than the spacing", np.array([1.0, 1.0000000000000004, 1.0000000000000002]), 10),
    ("large counts", np.concatenate([np.zeros(123456), np.ones(3)]), 2),
    ("one bin", normal(100, 3), 1),
]


@pytest.mark.parametrize("label,numbers,bin_count", TOOL_CASES, ids=[c[0] for c in TOOL_CASES])
def test_the_tools_chart(label, numbers, bin_count):
    expected = tool_chart(numbers, bin_count)
    counts = histogram.bin_counts(numbers, bin_count)
    assert counts.dtype == np.int64
    assert counts.sum() == numbers.size
    assert histogram.svg(counts) == expected
    chart = histogram.chart(numbers, bin_count)
    assert chart.svg() == expected
    assert list(chart.counts) == list(counts)
    if numbers.size * bin_count <= 10**6:
        assert list(counts) == literal_counts(numbers, bin_count)


def test_a_seeded_sweep_against_the_tool():
    """A few hundred random inputs, in many shapes, each charted by the tool and by the module."""
    rng = np.random.default_rng(20270103)
    for case in range(300):
        n = int(rng.integers(1, 200))
        shape = case % 6
        if shape == 0:
            numbers = rng.normal(0, 10.0 ** rng.integers(-5, 6), n)
        elif shape == 1:
            numbers = rng.integers(-50, 50, n).astype(np.float64)
        elif shape == 2:  # a narrow range at a large magnitude
            numbers = 1e15 + rng.integers(0, 64, n).astype(np.float64)
        elif shape == 3:  # on and beside the bounds of the bins
            low, high = rng.uniform(-100, 100, 2)
            edges = np.linspace(min(low, high), max(low, high), int(rng.integers(2, 30)))
            numbers = np.concatenate([edges, np.nextafter(edges, np.inf)])[:n]
        elif shape == 4:  # many equal numbers
            numbers = rng.choice([0.1, 0.2, 0.30000000000000004, 7.0], n)
        else:  # any bit patterns that are finite
            signs = rng.integers(0, 2, n, dtype=np.uint64) << np.uint64(63)
            numbers = (rng.integers(0, 2**63, n, dtype=np.uint64) | signs).view(np.float64)
            numbers = numbers[np.isfinite(numbers)]
            if numbers.size == 0:
                numbers = np.array([1.0])
        bin_count = int(rng.choice([1, 2, 3, 7, 10, 11, 50, 333, 2000]))
        expected = tool_chart(numbers, bin_count)
        counts = histogram.bin_counts(numbers, bin_count)
        assert histogram.svg(counts) == expected, (case, numbers[:5])


# The rule where the tool cannot be asked (it refuses nan and inf as input), and where numpy
# raises or misplaces numbers.
ORACLE_CASES = [
    ("NaN later is passed over", [1, nan, 2, 3], 2, [1, 3]),
    ("NaN first makes the range NaN", [nan, 1, 2], 2, [0, 3]),
    ("an infinity puts all in the last bin", [1, inf, 2], 3, [0, 0, 3]),
    ("minus infinity too", [-inf, 1, 2], 3, [0, 0, 3]),
    ("0.5 is not below 0.2 + width", [0.2, 0.5, 0.8], 2, [1, 2]),
    ("eleven tenths", [i / 10 for i in range(11)], 10, [1, 1, 2, 0, 1, 2, 1, 0, 1, 2]),
    # numpy puts 1.0 in bin 1, whose bounds are [1.0, 1.0).
    ("1.0 where bins are narrow", [1.0, 1.0000000000000004, 1.0000000000000002], 10,
     [0, 0, 1, 0, 0, 0, 0, 1, 0, 1]),
]


@pytest.mark.parametrize("label,numbers,bin_count,expected", ORACLE_CASES,
                         ids=[c[0] for c in ORACLE_CASES])
def test_the_rule(label, numbers, bin_count, expected):
    assert list(histogram.bin_counts(numbers, bin_count)) == expected
    assert literal_counts(numbers, bin_count) == expected


def test_where_numpy_raises_or_misplaces():
    # numpy raises where the rule counts.
    for numbers in ([0, 1e-310, 5e-311], [2.0**53], [-1e308, 1e308], [1, nan], [1, inf]):
        with pytest.raises((ValueError, IndexError)):
            np.histogram(np.array(numbers), 3)
        assert list(histogram.bin_counts(numbers, 3)) == literal_counts(numbers, 3)
    # float32 numbers are binned as the doubles they are: 0.7 in bin 6, where numpy's float32
    # edges put it in bin 7.
    numbers = np.float32([0, 0.7, 1])
    assert np.histogram(numbers, 10)[0][7] == 1
    assert list(histogram.bin_counts(numbers, 10)) == [1, 0, 0, 0, 0, 0, 1, 0, 0, 1]
    # Every number lies between the edges of its bin.
    numbers = np.array([1.0, 1.0000000000000004, 1.0000000000000002])
    counts = histogram.bin_counts(numbers, 10)
    edges = histogram.bin_edges(*histogram.minmax(numbers), 10)
    for x in numbers:
        j = next((j for j in range(9) if edges[j] <= x < edges[j + 1]), 9)
        assert counts[j] >= 1


def test_the_same_counts_as_numpy_where_its_bins_agree():
    numbers = normal(100000, 3)
    for bin_count in (10, 1000):
        counts = histogram.bin_counts(numbers, bin_count)
        ours_edges = histogram.bin_edges(*histogram.minmax(numbers), bin_count)
        theirs, their_edges = np.histogram(numbers, bin_count)
        if np.array_equal(ours_edges, their_edges):
            assert np.array_equal(counts, theirs)
        assert counts.sum() == numbers.size


def layouts(doubles):
    """The numbers in every real dtype that holds them exactly, in every layout, as (label,
    array): each converts to exactly the doubles."""
    yield "float64", doubles
    for dtype in (np.float32, np.float16, np.longdouble, ">f8", "<f4", ">f2", np.int8, np.int16,
                  np.int32, np.int64, ">i4", np.uint8, np.uint16, np.uint32, np.uint64, ">u8"):
        yield str(np.dtype(dtype)), doubles.astype(dtype)
    yield "a list", list(doubles)
    square = doubles[:len(doubles) // 4 * 4]
    yield "2-d", square.reshape(4, -1)
    yield "2-d, transposed", square.reshape(-1, 4).T.copy().T
    yield "Fortran order", np.asfortranarray(square.reshape(4, -1))
    strided = np.empty(2 * doubles.size)
    strided[::2] = doubles
    yield "a strided view", strided[::2]
    yield "reversed", doubles[::-1][::-1]
    unaligned = np.frombuffer(b"\0" + doubles.tobytes(), dtype=np.float64, offset=1)
    yield "unaligned", unaligned
    yield "3-d of float32, strided", np.ascontiguousarray(
        square.astype(np.float32).reshape(2, 2, -1))[:, ::-1, :][:, ::-1, :]


def test_every_real_dtype_and_layout_is_read_as_its_doubles():
    # Small whole numbers and halves, which every dtype holds, more than one block of them, with
    # the first zero in a later block.
    rng = np.random.default_rng(12)
    doubles = rng.integers(1, 100, 50000).astype(np.float64)
    doubles[30000] = -0.0
    doubles[30001] = 0.0
    for label, numbers in layouts(doubles):
        for bin_count in (1, 7, 1000):
            expected = float64_counts(doubles, bin_count)
            for threads in (None, 3):
                got = histogram.bin_counts(numbers, bin_count, threads=threads)
                assert np.array_equal(got, expected), (label, bin_count, threads)
        assert same_bits(histogram.minmax(numbers),
                         literal_range(np.asarray(numbers).astype(np.float64).ravel())), label
    signed = np.array([1.0, 0.0, -0.0, 5.0, nan])
    for dtype in (np.float16, np.float32, np.longdouble, ">f8"):
        low, high = histogram.minmax(signed.astype(dtype))
        assert (low, math.copysign(1, low), high) == (0.0, 1.0, 5.0), dtype
    assert np.array_equal(histogram.bin_counts(np.array([True, False, True]), 2), [1, 2])
    assert np.array_equal(histogram.bin_counts(np.float16([65504, -65504, np.inf]), 2), [0, 3])
    # numpy's own conversion of an int64 beyond 2^53, to the nearest double.
    big = np.array([2**63 - 1, 2**53 + 1, 0], dtype=np.int64)
    assert histogram.minmax(big) == histogram.minmax(big.astype(np.float64))


def test_every_float16_is_read_as_the_double_astype_makes_it():
    # Every finite float16, by its bits, a binade (2048 patterns of one exponent, both signs) at a
    # time, in 2048 bins of its own range, which puts the neighbours of each number in other bins;
    # the subnormals too, the lowest binade.
    patterns = np.arange(2**16, dtype=np.uint16).view(np.float16)
    for exponent in range(31):
        fields = (np.arange(2**16, dtype=np.uint16) >> 10) & 0x1F
        binade = patterns[fields == exponent]
        doubles = binade.astype(np.float64)
        assert same_bits(histogram.minmax(binade), histogram.minmax(doubles)), exponent
        assert np.array_equal(histogram.bin_counts(binade, 2048),
                              histogram.bin_counts(doubles, 2048)), exponent
    # The infinities and NaNs, as the doubles they convert to.
    special = patterns[((np.arange(2**16, dtype=np.uint16) >> 10) & 0x1F) == 0x1F]
    assert np.array_equal(histogram.bin_counts(special, 3),
                          histogram.bin_counts(special.astype(np.float64), 3))


def test_every_dtype_through_pickle():
    # A dtype that comes back from pickle is equal to the one that went, but not the same object.
    import pickle

    for dtype in (np.bool_, np.int8, np.uint16, np.int32, np.uint64, np.float16, np.float32,
                  np.float64, np.longdouble):
        whole = (np.arange(100) % 7).astype(dtype)
        moved = pickle.loads(pickle.dumps(whole))
        for numbers in (moved, whole.view(np.dtype(dtype).newbyteorder("="))):
            assert np.array_equal(histogram.bin_counts(numbers, 3),
                                  histogram.bin_counts(whole, 3)), dtype
            assert histogram.minmax(numbers) == histogram.minmax(whole), dtype


def float64_counts(doubles, bin_count):
    """The counts of the numbers as a C-contiguous float64 array, read in place: the way the
    tests of the rule check."""
    return histogram.bin_counts(np.ascontiguousarray(doubles, dtype=np.float64), bin_count)


def test_threads_give_the_same_counts_and_range():
    rng = np.random.default_rng(13)
    wholes = [rng.normal(0, 1, 200001), np.concatenate([[nan], rng.normal(0, 1, 99999)]),
              np.concatenate([rng.normal(5, 1, 70000), [-0.0], rng.normal(5, 1, 70000), [0.0]]),
              np.array([3.0, 1.0])]
    for whole in wholes:
        one = histogram.bin_counts(whole, 777)
        low, high = histogram.minmax(whole)
        for threads in (2, 3, 8, 64):
            assert np.array_equal(histogram.bin_counts(whole, 777, threads=threads), one)
            got = histogram.minmax(whole, threads=threads)
            assert np.array_equal(got, (low, high), equal_nan=True), threads
            assert [math.copysign(1, v) for v in got] == [math.copysign(1, low),
                                                          math.copysign(1, high)]
    # The refusal names the first number outside, whichever thread meets it.
    numbers = np.zeros(300000)
    numbers[[150000, 250000]] = 9
    for threads in (1, 2, 5):
        with pytest.raises(ValueError, match="index 150000, 9,"):
            histogram.bin_counts(numbers, 3, minmax=(0, 1), threads=threads)


def test_histogram_where_numpy_is_right():
    # numpy's result where its edges are the rule's bounds and no number is near one: the same
    # counts, edges and densities.
    numbers = normal(100000, 14)
    for bins, limits in ((10, None), (64, (20.0, 80.0)), (5, (0, 100)), (3, (-1000, 1000))):
        for density in (False, True):
            ours = histogram.histogram(numbers, bins, range=limits, density=density)
            theirs = np.histogram(numbers, bins, range=limits, density=density)
            assert np.array_equal(ours[1], theirs[1]), (bins, limits)
            assert np.array_equal(ours[0], theirs[0]), (bins, limits, density)
            assert ours[0].dtype == theirs[0].dtype
    counts, edges = histogram.histogram([1, 2, 3, 4])
    assert edges.size == 11 and counts.sum() == 4


def test_histogram_by_the_rule():
    # Without a range: exactly bin_counts and bin_edges, NaNs and infinities counted.
    for numbers in ([1, nan, 2, 3], [nan, 1, 2], [1, inf, 2], [0.2, 0.5, 0.8], normal(999, 15)):
        counts, edges = histogram.histogram(numbers, 7)
        assert np.array_equal(counts, histogram.bin_counts(numbers, 7))
        assert np.array_equal(edges, histogram.bin_edges(*histogram.minmax(numbers), 7),
                              equal_nan=True)
    # With one: what lies outside it and NaNs left out, the rest binned between its ends by the
    # rule, against the literal rule on the numbers within it.
    rng = np.random.default_rng(15)
    for case in range(40):
        numbers = rng.normal(0, 3, int(rng.integers(1, 400)))
        numbers[rng.integers(0, numbers.size, 3)] = [nan, inf, -inf]
        low = float(rng.uniform(-5, 0))
        high = low + float(rng.choice([0.0, rng.uniform(0, 10)]))
        bins = int(rng.integers(1, 40))
        inside = [x for x in numbers if low <= x <= high]
        counts, edges = histogram.histogram(numbers, bins, range=(low, high))
        assert list(counts) == literal_counts(inside, bins, (low, high)), case
        assert np.array_equal(edges, histogram.bin_edges(low, high, bins))
    # float32 numbers with a literal range keep its ends as float32 numbers: 0.7 is inside.
    numbers = np.float32([0.7, 0.8, 1.0])
    counts, edges = histogram.histogram(numbers, 3, range=(0.7, 1.0))
    assert list(counts) == literal_counts([0.699999988079071, 0.800000011920929, 1.0], 3,
                                          (0.699999988079071, 1.0))
    assert edges[0] == np.float32(0.7)
    assert list(histogram.bin_counts(numbers, 3, minmax=(0.7, 1.0))) == list(counts)
    # The density integrates to 1, as numpy's does.
    counts, edges = histogram.histogram(normal(1000, 16), 13, density=True)
    assert math.isclose((counts * np.diff(edges)).sum(), 1.0)


def test_the_ends_of_the_bounds():
    # The last edge is the maximum, not the rule's bound at bin_count widths, which rounding can
    # move: 3 * 0.3 is 0.8999999999999999.
    for low, high, bins in ((0, 0.9, 3), (0.1, 0.7, 3), (-0.9, 0.0, 3), (1, 1, 4)):
        edges = histogram.bin_edges(low, high, bins)
        assert (edges[0], edges[-1]) == (low, high), (low, high, bins)
        assert histogram.histogram([low, high], bins)[1][-1] == high
        assert histogram.chart([low, high], bins).edges[-1] == high


def test_the_core_reads_what_the_package_hands_it():
    # A strided view and integers, read as their doubles, not as the bytes of float64 in a row.
    core = histogram._core
    assert core.minmax(np.arange(10.0)[::2], 1) == (0.0, 8.0)
    assert core.minmax(np.array([1, 2]), 1) == (1.0, 2.0)
    assert list(core.bin_counts(np.arange(10.0)[::2], 2, None, "refused", 1)) == [2, 3]
    assert list(core.bin_counts(np.array([7, 1, 4], dtype=np.int16), 3, None, "refused", 1)) == [
        1, 1, 1]


def test_the_largest_counts_are_drawn():
    largest = 2**64 - 1
    row = ("<rect x='0' y='0' width='0' height='30' stroke='white' fill='#ffffff' />"
           f"<text x='360' y='20'>{largest}</text>"
           "<rect x='0' y='0' width='350' height='30' stroke='red' fill='#aaffaa' />")
    # 20 digits: 360 + 11 * 20 = 580 units wide.
    expected = ("<?xml version='1.0' encoding='UTF-8'?>\n<svg width='580' height='300' "
                "viewBox='0 0 580 300' xmlns='http://www.w3.org/2000/svg'>\n" + row + "</svg>\n")
    assert histogram.svg([largest]) == expected
    assert histogram.svg(np.array([largest], dtype=np.uint64)) == expected
    assert histogram.Chart([largest], 0, 1).svg() == expected


def test_what_a_notebook_shows():
    numbers = normal(5000, 17)
    for bins, width, height in ((7, "400", "300"), (1000, "8", "600")):
        chart = histogram.chart(numbers, bins)
        document = chart.svg()
        inline = document[document.index("\n") + 1:]
        assert document.startswith("<?xml") and not inline.startswith("<?xml")
        # The image scaled to a screen's height where it is taller, every row kept in its viewBox.
        assert chart._repr_svg_() == re.sub(r"width='[^']*' height='[^']*'",
                                            f"width='{width}' height='{height}'", inline, count=1)
        assert chart._repr_html_() == ('<div style="max-height: 600px; overflow-y: auto; '
                                       f'display: inline-block">{inline}</div>')


def test_a_charts_repr():
    assert repr(histogram.chart([1.0, 2.0, 3.0], 2)) == (
        "histogram.Chart(2 bins, 3 numbers, from 1.0 to 3.0)")
    assert repr(histogram.Chart([1, 2], 0.0, 1.0)) == (
        "histogram.Chart(2 bins, 3 numbers, from 0.0 to 1.0)")
    chart = histogram.Chart((4, 0, 2), np.float32(0.5), np.array(2.5))
    assert chart.counts.dtype == np.int64 and list(chart.counts) == [4, 0, 2]
    assert (chart.minimum, chart.maximum) == (0.5, 2.5)


def test_the_counts_of_parts_add_up_to_the_whole():
    rng = np.random.default_rng(6)
    wholes = [normal(5000, 7), np.array([nan, 1, 2, 3, 4]), np.array([1, 2, inf, 4]),
              np.full(40, 7.0), np.array([1e16, 1e16 + 2] * 20)]
    for whole in wholes:
        for bin_count in (1, 2, 13, 1000):
            expected = histogram.bin_counts(whole, bin_count)
            whole_range = histogram.minmax(whole)
            for _ in range(5):
                cuts = np.sort(rng.integers(0, whole.size + 1, size=rng.integers(0, 8)))
                parts = np.split(whole, cuts)
                added = sum(histogram.bin_counts(part, bin_count, minmax=whole_range)
                            for part in parts)
                assert np.array_equal(added, expected), (whole[:3], bin_count, cuts)


def test_minmax_and_the_edges():
    assert histogram.minmax([3, -1, 7, 2]) == (-1.0, 7.0)
    assert histogram.minmax(np.array([2, nan, -5, 9])) == (-5.0, 9.0)
    low, high = histogram.minmax([nan, 1, 2])
    assert math.isnan(low) and math.isnan(high)
    low, high = histogram.minmax([])
    assert math.isnan(low) and math.isnan(high)
    assert list(histogram.bin_edges(0, 1, 4)) == [0, 0.25, 0.5, 0.75, 1]
    assert list(histogram.bin_edges(1e16, 1e16 + 2, 4)) == [1e16, 1e16, 1e16, 1e16 + 2, 1e16 + 2]
    assert histogram.bin_edges(0, 1, 4).dtype == np.float64
    # The counts that the edges give, bin by bin, are the counts.
    numbers = normal(2000, 8)
    counts = histogram.bin_counts(numbers, 50)
    edges = histogram.bin_edges(*histogram.minmax(numbers), 50)
    by_edges = np.zeros(50, dtype=np.int64)
    for x in numbers:
        by_edges[next((j for j in range(49) if edges[j] <= x < edges[j + 1]), 49)] += 1
    assert np.array_equal(by_edges, counts)
    chart = histogram.chart(numbers, 50)
    assert np.array_equal(chart.edges, edges)
    assert (chart.minimum, chart.maximum) == histogram.minmax(numbers)


def test_the_text_chart():
    stars = "*".__mul__
    assert histogram.text([3, 12, 0, 7]) == f"  3|***\n 12|{stars(12)}\n  0|\n  7|{stars(7)}\n"
    assert histogram.text([200, 100, 50, 3, 0]) == (
        f"200|{stars(76)}\n100|{stars(38)}\n 50|{stars(19)}\n  3|*\n  0|\n")
    assert histogram.text([152, 106], 2) == f"152|{stars(76)}\n106|{stars(52)}\n"
    assert histogram.text([50, 100], 1) == f" 50|{stars(50)}\n"
    assert histogram.text([4, 2], 5) == "  4|****\n  2|**\n"
    assert histogram.text([5, 6], 0) == ""
    assert histogram.chart([1, 2, 3, 4], 2).text() == "  2|**\n  2|**\n"


def test_the_edge_cases():
    assert list(histogram.bin_counts([], 3)) == [0, 0, 0]
    assert list(histogram.bin_counts(np.float64(2.5), 2)) == [0, 1]
    assert list(histogram.bin_counts(np.empty((0, 4)), 1)) == [0]
    assert histogram.svg([]) == ("<?xml version='1.0' encoding='UTF-8'?>\n<svg width='400' "
                                 "height='300' viewBox='0 0 400 300' "
                                 "xmlns='http://www.w3.org/2000/svg'>\n</svg>\n")
    assert histogram.bin_counts([1, 2, 3], np.int64(3)).tolist() == [1, 1, 1]
    # A range of NaN, the whole's when its first number is NaN, refuses nothing.
    assert list(histogram.bin_counts([5, -3], 2, minmax=(nan, nan))) == [0, 2]
    assert list(histogram.bin_counts([0, 5], 2, minmax=(0, 5))) == [1, 1]


ERRORS = [
    ("bins as edges", lambda: histogram.histogram([1, 2], [0, 1, 2]), TypeError,
     "bins must be a number of bins: here every bin has the same width, so give how many bins "
     "there are, not their edges or the name of a rule"),
    ("bins as a rule's name", lambda: histogram.histogram([1, 2], "auto"), TypeError,
     "bins must be a number of bins: here every bin has the same width, so give how many bins "
     "there are, not their edges or the name of a rule"),
    ("bins 0", lambda: histogram.histogram([1, 2], 0), ValueError,
     "bins must be at least 1, not 0"),
    ("a reversed range", lambda: histogram.histogram([1, 2], 2, range=(3, 1)), ValueError,
     "the minimum 3.0 is above the maximum 1.0"),
    ("a range of NaN", lambda: histogram.histogram([1, 2], 2, range=(nan, 1)), ValueError,
     "range must be two numbers, not (nan, 1.0)"),
    ("a range not a pair", lambda: histogram.histogram([1, 2], 2, range=1), TypeError,
     "range must be a pair (minimum, maximum)"),
    ("reversed edges", lambda: histogram.bin_edges(1, 0, 2), ValueError,
     "the minimum 1.0 is above the maximum 0.0"),
    ("a Decimal in minmax", lambda: histogram.bin_counts([1.0], 2, minmax=(Decimal(0), 5)),
     TypeError, "the minimum must be a real number, not Decimal"),
    ("a 1-d array in minmax", lambda: histogram.bin_counts([1.0], 2, minmax=(np.zeros(1), 5)),
     TypeError, "the minimum must be a real number, not ndarray"),
    ("threads 0", lambda: histogram.bin_counts([1.0], 2, threads=0), ValueError,
     "threads must be a positive int, not 0"),
    ("threads negative", lambda: histogram.minmax([1.0], threads=-4), ValueError,
     "threads must be a positive int, not -4"),
    ("a range of a NaN and a number", lambda: histogram.bin_counts([1.0], 2, minmax=(nan, 9)),
     ValueError, "minmax must be two numbers, or two NaNs, not (nan, 9.0)"),
    ("threads a float", lambda: histogram.minmax([1.0], threads=2.0), TypeError,
     "threads must be an int or None, not float"),
    ("a pandas NA", lambda: histogram.bin_counts(pandas_series([1, None], "Int64"), 2), ValueError,
     "the numbers hold a missing value (pandas.NA) in their dtype Int64: drop or fill the "
     "missing values first, as with .dropna()"),
    ("float16 in the core, and a dtype it does not know",
     lambda: histogram._core.bin_counts(np.array([1j]), 2, None, "refused", 1), TypeError,
     "the numbers must be real, not of dtype complex128"),
    ("an unknown way with numbers outside",
     lambda: histogram._core.bin_counts(np.zeros(2), 2, (0, 1), "kept", 1), ValueError,
     "outside must be 'refused' or 'left out'"),

    ("bin count 0", lambda: histogram.bin_counts([1, 2], 0), ValueError,
     "bin_count must be at least 1, not 0"),
    ("negative bin count", lambda: histogram.bin_counts([1, 2], -3), ValueError,
     "bin_count must be at least 1, not -3"),
    ("bool bin count", lambda: histogram.bin_counts([1, 2], True), TypeError,
     "bin_count must be an int, not a bool"),
    ("float bin count", lambda: histogram.bin_counts([1, 2], 2.0), TypeError,
     "bin_count must be an int, not float"),
    ("string bin count", lambda: histogram.bin_counts([1, 2], "2"), TypeError,
     "bin_count must be an int, not str"),
    ("bin count beyond memory", lambda: histogram.bin_counts([1, 2], 2**62), MemoryError,
     "4611686018427387904 bins do not fit in memory"),
    ("edges beyond memory", lambda: histogram.bin_edges(0, 1, 2**62), MemoryError,
     "4611686018427387904 bins do not fit in memory"),
    ("bin count beyond size_t", lambda: histogram.bin_counts([1, 2], 10**30), MemoryError,
     "1000000000000000000000000000000 bins do not fit in memory"),
    ("complex numbers", lambda: histogram.bin_counts(np.array([1j]), 2), TypeError,
     "the numbers must be real, not of dtype complex128"),
    ("strings", lambda: histogram.bin_counts(["1", "2"], 2), TypeError,
     "the numbers must be real, not of dtype <U1"),
    ("objects", lambda: histogram.bin_counts(np.array([1, None]), 2), TypeError,
     "the numbers must be real, not of dtype object"),
    ("above the maximum", lambda: histogram.bin_counts([1, 2, 7.5], 4, minmax=(0, 5)), ValueError,
     "the number at index 2, 7.5, is outside the range from 0 to 5"),
    ("below the minimum", lambda: histogram.bin_counts([[1, 2], [-1, 3]], 4, minmax=(0, 5)),
     ValueError, "the number at index 2, -1, is outside the range from 0 to 5"),
    ("an infinity outside", lambda: histogram.bin_counts([inf], 4, minmax=(0, 5)), ValueError,
     "the number at index 0, inf, is outside the range from 0 to 5"),
    ("minimum above maximum", lambda: histogram.bin_counts([1], 4, minmax=(5, 0)), ValueError,
     "the minimum 5.0 is above the maximum 0.0"),
    ("minmax not a pair", lambda: histogram.bin_counts([1], 4, minmax=5), TypeError,
     "minmax must be a pair (minimum, maximum)"),
    ("minmax of strings", lambda: histogram.bin_counts([1], 4, minmax=("0", "5")), TypeError,
     "the minimum must be a real number, not str"),
    ("negative counts", lambda: histogram.svg([3, -1]), ValueError,
     "a count must not be negative: -1"),
    ("counts of floats", lambda: histogram.svg([1.5]), TypeError,
     "the counts must be whole numbers, not of dtype float64"),
    ("negative rows", lambda: histogram.text([1], -1), ValueError, "rows must not be negative: -1"),
    ("edges of no bins", lambda: histogram.bin_edges(0, 1, 0), ValueError,
     "bin_count must be at least 1, not 0"),
]


@pytest.mark.parametrize("label,call,error,message", ERRORS, ids=[e[0] for e in ERRORS])
def test_errors(label, call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value) == message


# Arrays of 10^7 numbers, made without temporaries as large as they are, and the peak of the
# process's memory after each call: no call may add a whole float64 copy (80 MB), nor more than
# 8 MiB, whatever the dtype or layout.
MEMORY_CASES = [
    ("float64 in place", "np.empty(n)", "x"),
    ("float32", "np.empty(n, np.float32)", "x"),
    ("int32", "np.empty(n, np.int32)", "x"),
    ("a strided view", "np.empty(2 * n)", "x[::2]"),
    ("transposed", "np.empty(n)", "x.reshape(1000, -1).T"),
]


@pytest.mark.parametrize("label,make,view", MEMORY_CASES, ids=[c[0] for c in MEMORY_CASES])
def test_no_whole_copy(label, make, view):
    script = f"""
import resource, numpy as np, histogram
n = 10**7
x = {make}
for i in range(0, x.size, 10**5):
    x[i:i + 10**5] = np.random.default_rng(i).normal(50, 15, min(10**5, x.size - i))
numbers = {view}
def peak():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
before = peak()
histogram.bin_counts(numbers, 1000)
histogram.bin_counts(numbers, 1000, minmax=histogram.minmax(numbers), threads=4)
histogram.histogram(numbers, 100, range=(0, 100))
histogram.chart(numbers, 10)
print(peak() - before)
"""
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         check=True)
    assert int(run.stdout) < 8 * 2**20, f"{label}: {int(run.stdout)} bytes more"


def test_the_interpreters_lock_is_released():
    # Another thread notes the time as often as it can. Were the lock held for the call, that
    # thread could not run from the call's start to its end, but for one switch interval (5 ms)
    # at its start, when the lock may pass to it before the call takes it; released, it runs
    # all along, in the middle of the call too.
    numbers = normal(3 * 10**7, 10)
    seen = []
    stop = threading.Event()

    def note():
        while not stop.is_set():
            seen.append(time.perf_counter())

    thread = threading.Thread(target=note)
    thread.start()
    try:
        while not seen:
            time.sleep(0.001)
        start = time.perf_counter()
        histogram.bin_counts(numbers, 100000)
        end = time.perf_counter()
    finally:
        stop.set()
        thread.join()
    assert end - start > 0.02, "the call is too short to tell"
    middle = [t for t in seen if start + 0.3 * (end - start) < t < end - 0.3 * (end - start)]
    assert middle, f"the other thread did not run in the middle of a call of {end - start:.3f} s"


def test_threads_at_once_get_the_same_counts():
    numbers = normal(200000, 11)
    expected = histogram.bin_counts(numbers, 777)
    results = [None] * 8

    def work(i):
        results[i] = histogram.bin_counts(numbers, 777)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert all(np.array_equal(result, expected) for result in results)


def test_range_ends_beyond_the_numbers_dtype():
    # An end beyond the largest float16 or float32 is compared as numpy compares it, in a wider
    # float, not made infinite: the counts are those of the same numbers as float64.
    cases = [(np.float16([1, 2, 60000]), (0, 70000)), (np.float32([1, 2, 3e38]), (0, 3.5e38)),
             (np.float16([-60000, 5, 7]), (-1e5, 10))]
    for numbers, (low, high) in cases:
        doubles = numbers.astype(np.float64)
        counts, edges = histogram.histogram(numbers, 2, range=(low, high))
        assert np.array_equal(counts, histogram.histogram(doubles, 2, range=(low, high))[0])
        assert np.array_equal(counts, np.histogram(doubles, 2, range=(low, high))[0])
        assert np.all(np.isfinite(edges)) and edges[-1] == high
        assert np.array_equal(histogram.bin_counts(numbers, 2, minmax=(low, high)),
                              histogram.bin_counts(doubles, 2, minmax=(low, high)))
    # An end that the dtype holds is taken in it, as numpy takes a literal.
    assert np.array_equal(histogram.bin_counts(np.float32([0, 0.1, 0.05]), 2, minmax=(0, 0.1)),
                          [1, 2])


def test_threads_are_capped_and_a_nan_range_is_two_nans():
    numbers = np.arange(10.0)
    for threads in (10**8, 10**12, 2**64):
        assert np.array_equal(histogram.bin_counts(numbers, 3, threads=threads), [3, 3, 4])
        assert histogram.minmax(numbers, threads=threads) == (0.0, 9.0)
    assert np.array_equal(histogram.bin_counts(numbers, 3, minmax=(nan, nan)), [0, 0, 10])


def test_the_density_of_numbers_that_are_all_equal():
    import warnings

    with warnings.catch_warnings():
        warnings.simplefilter("error")
        density, edges = histogram.histogram(np.ones(4), 3, density=True)
        assert np.array_equal(edges, [1, 1, 1, 1])
        assert np.array_equal(density, [0, 0, inf])
        density, _ = histogram.histogram([5.0, 7.0], 2, range=(0, 1), density=True)
        assert np.all(np.isnan(density))  # no numbers in the range, as numpy gives it
        density, edges = histogram.histogram([1.0, 2.0, 2.0, 4.0], 3, density=True)
        assert np.sum(density * np.diff(edges)) == pytest.approx(1)


def test_ctrl_c_stops_a_call():
    # A call of seconds (10^10 or 10^11 float32 numbers of a broadcast view, which takes no
    # memory) in a process of its own, sent SIGINT once it runs: KeyboardInterrupt comes long
    # before the call would end. (bench/python_bench.py measures how long it takes.)
    import signal

    # The child takes Ctrl-C as an interactive Python does, even where this test runs with SIGINT
    # ignored (a job started in the background by a shell), which a child would inherit and
    # which would stop Python from installing its handler.
    script = """
import signal, sys, time, numpy as np, histogram
signal.signal(signal.SIGINT, signal.default_int_handler)
numbers = np.broadcast_to(np.float32(1.5), (int(sys.argv[2]),))
call = {"bin_counts": lambda: histogram.bin_counts(numbers, 10, minmax=(0, 2), threads=int(sys.argv[3])),
        "minmax": lambda: histogram.minmax(numbers, threads=int(sys.argv[3])),
        "histogram": lambda: histogram.histogram(numbers, 10, range=(0, 2), threads=int(sys.argv[3])),
        "edges": lambda: histogram.bin_edges(0, 1, int(sys.argv[2]) // 100),
        "bin_sums": lambda: histogram.bin_sums(numbers, numbers, 10, minmax=(0, 2), threads=int(sys.argv[3]))}[sys.argv[1]]
print("calling", flush=True)
try:
    call()
    print("ended")
except KeyboardInterrupt:
    print("interrupted", time.monotonic())
"""
    for name, size, threads in (("bin_counts", 10**10, 1), ("bin_counts", 10**11, 8),
                                ("minmax", 10**11, 4), ("histogram", 10**10, 1),
                                ("edges", 10**11, 1), ("bin_sums", 10**10, 1),
                                ("bin_sums", 10**11, 8)):
        child = subprocess.Popen([sys.executable, "-c", script, name, str(size), str(threads)],
                                 stdout=subprocess.PIPE, text=True)
        try:
            assert child.stdout.readline() == "calling\n"
            time.sleep(0.3)
            sent = time.monotonic()
            child.send_signal(signal.SIGINT)
            out = child.communicate(timeout=60)[0].split()
        finally:
            child.kill()
        assert out[0] == "interrupted", (name, out)
        assert float(out[1]) - sent < 2, (name, threads, float(out[1]) - sent)


def test_the_docstrings_example_and_help(tmp_path, monkeypatch):
    import doctest
    import pydoc

    monkeypatch.chdir(tmp_path)  # the example writes chart.svg
    failures, tried = doctest.testmod(histogram, optionflags=doctest.NORMALIZE_WHITESPACE)
    assert tried > 0 and failures == 0
    # help() shows each signature in the words of numpy.typing, not what they expand to, nor the
    # module's own names for them.
    text = pydoc.render_doc(histogram, renderer=pydoc.plaintext)
    signatures = [line for line in text.splitlines() if re.match(r" *\w+\(.*\) -> ", line)]
    assert len(signatures) >= len(histogram.__all__) - 1, signatures  # each but Chart
    for line in signatures:
        assert "numpy._typing" not in line and "'_" not in line and len(line) <= 280, line


def test_the_version_and_the_docstrings():
    cmake = open(os.path.join(SOURCE, "CMakeLists.txt")).read()
    assert histogram.__version__ == re.search(r"project\(histogram VERSION ([0-9.]+)", cmake)[1]
    for name in histogram.__all__:
        doc = getattr(histogram, name).__doc__
        assert doc and len(doc.splitlines()) >= 3, name
    assert "thread-safe" in histogram.__doc__


def test_mypy_sees_the_signatures(tmp_path):
    pytest.importorskip("dask.array")
    pytest.importorskip("mypy.api")
    good = tmp_path / "good.py"
    good.write_text(
        "import numpy as np\n"
        "import numpy.typing as npt\n"
        "import histogram\n"
        "counts: npt.NDArray[np.int64] = histogram.bin_counts(np.zeros(3), 2, minmax=(0.0, 1.0))\n"
        "low, high = histogram.minmax([1.0, 2.0])\n"
        "edges: npt.NDArray[np.float64] = histogram.bin_edges(low, high, 2)\n"
        "picture: str = histogram.svg(counts) + histogram.text(counts, 1)\n"
        "chart: histogram.Chart = histogram.chart([1.0], 1)\n"
        "also: str = chart.svg()\n"
        "# numpy's integers as counts, its floats and 0-d arrays in a range, array-likes.\n"
        "x = np.zeros(3, dtype=np.float32)\n"
        "more = histogram.bin_counts(x, np.int64(10), minmax=(np.float64(0), np.array(1.0)),\n"
        "                            threads=np.int32(2))\n"
        "pair = histogram.histogram([[1, 2], [3, 4]], bins=np.int64(2), range=(np.float32(0), 5))\n"
        "edges2: npt.NDArray[np.float64] = pair[1]\n"
        "histogram.bin_edges(np.float64(0), 1, np.uint8(3))\n"
        "histogram.text((1, 2, 3), np.int64(2))\n"
        "histogram.Chart([1, 2], np.float64(0), 2)\n"
        "# The Dask module, checked with the package as mypy -p histogram checks it.\n"
        "import histogram.dask\n"
        "lazy = histogram.dask.bin_counts(x, 3, compute=False)\n")
    bad = tmp_path / "bad.py"
    bad.write_text("import histogram\n"
                   "picture: int = histogram.svg([1])\n"
                   "histogram.bin_counts([1.0], 2, 3.0)\n")
    # As a user runs it, on files of their own, with the package found where it is: on MYPYPATH,
    # not PYTHONPATH, whose modules mypy checks silently; and the package itself, -p histogram.
    # (Where the package is installed, mypy finds it as installed packages are found, typed.)
    package = os.path.dirname(os.path.dirname(os.path.abspath(histogram.__file__)))
    environment = {name: value for name, value in os.environ.items()
                   if name not in ("PYTHONPATH", "MYPYPATH")}
    if os.path.basename(package) not in ("site-packages", "dist-packages"):
        environment["MYPYPATH"] = package

    # Dask's modules are not followed (mypy takes them as Any), which would take most of its
    # time; the package's own code, dask.py's too, is checked all the same.
    config = tmp_path / "mypy.ini"
    config.write_text("[mypy]\n[mypy-dask.*]\nfollow_imports = skip\n"
                      "[mypy-distributed.*]\nfollow_imports = skip\n")

    def mypy_on(*arguments):
        run = subprocess.run([sys.executable, "-m", "mypy", "--config-file", str(config),
                              "--cache-dir", str(tmp_path / "cache"), "--python-executable",
                              sys.executable, "--no-error-summary", "--strict-optional",
                              *arguments],
                             capture_output=True, text=True, env=environment, cwd=tmp_path)
        return run.stdout + run.stderr, run.returncode

    out, status = mypy_on("-p", "histogram")
    assert status == 0, out
    out, status = mypy_on("--strict", "-p", "histogram")
    assert status == 0, out
    out, status = mypy_on(str(good))
    assert status == 0, out
    out, status = mypy_on(str(bad))
    assert status == 1
    assert ('bad.py:2: error: Incompatible types in assignment (expression has type "str", '
            'variable has type "int")') in out, out
    assert "bad.py:3: error: Argument 3 to \"bin_counts\" has incompatible type" in out, out


def test_the_readmes_example(tmp_path, monkeypatch):
    readme = open(os.path.join(SOURCE, "README.md")).read()
    section = readme[readme.index("## From Python"):]
    example = section[section.index("```python\n") + 10:section.index("```\n", 10)]
    monkeypatch.chdir(tmp_path)
    exec(compile(example, "README.md", "exec"), {})
    numbers = np.random.default_rng(1).normal(50, 15, 10**7)
    assert (tmp_path / "chart.svg").read_text() == histogram.chart(numbers, 1000).svg()
