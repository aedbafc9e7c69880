"""The Python module against the tool, a literal oracle of the bin rule, and numpy.histogram.

Run by ctest with PYTHONPATH naming the built package and HISTOGRAM_EXE the built tool.
"""

import math
import os
import re
import subprocess
import threading
import time
import tracemalloc

import numpy as np
import pytest

import histogram

TOOL = os.environ.get("HISTOGRAM_EXE")
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
nan, inf = math.nan, math.inf


def literal_counts(numbers, bin_count):
    """The bin rule written out: each number tested against bins 0, 1, ... with both bounds
    formed afresh, in Python's floats (IEEE doubles, each operation rounded once)."""
    numbers = [float(x) for x in numbers]
    counts = [0] * bin_count
    if not numbers:
        return counts
    low = high = numbers[0]
    for x in numbers:
        if x < low:
            low = x
        elif x > high:
            high = x
    width = (high - low) / bin_count
    for x in numbers:
        for j in range(bin_count - 1):
            if low + j * width <= x < low + (j + 1) * width:
                counts[j] += 1
                break
        else:
            counts[-1] += 1
    return counts


def tool_chart(numbers, bin_count):
    """The chart that the tool draws for the numbers, written as decimals that read back as the
    same doubles."""
    if TOOL is None:
        pytest.skip("HISTOGRAM_EXE names no tool")
    text = f"{len(numbers)}\n" + "\n".join(repr(float(x)) for x in numbers) + f"\n{bin_count}\n"
    run = subprocess.run([TOOL], input=text.encode(), capture_output=True, check=True)
    return run.stdout.decode()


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
    assert chart._repr_svg_() == expected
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


def test_every_real_dtype_and_layout_gives_the_doubles_counts():
    doubles = np.round(normal(3000, 4))
    expected = histogram.bin_counts(doubles, 17)
    for converted in (doubles.astype(np.float32).astype(np.float64), doubles.astype(np.int64)):
        assert np.array_equal(histogram.bin_counts(converted, 17), expected)
    assert np.array_equal(histogram.bin_counts(doubles.astype(np.int32), 17), expected)
    assert np.array_equal(histogram.bin_counts(doubles.astype(">f8"), 17), expected)
    assert np.array_equal(histogram.bin_counts(doubles.reshape(30, 100), 17), expected)
    assert np.array_equal(histogram.bin_counts(doubles.reshape(30, 100).T, 17), expected)
    assert np.array_equal(histogram.bin_counts(list(doubles), 17), expected)
    strided = np.empty(6000)
    strided[::2] = doubles
    assert np.array_equal(histogram.bin_counts(strided[::2], 17), expected)
    float32 = normal(1000, 5).astype(np.float32)
    assert np.array_equal(histogram.bin_counts(float32, 9),
                          histogram.bin_counts(float32.astype(np.float64), 9))
    assert np.array_equal(histogram.bin_counts(np.array([True, False, True]), 2), [1, 2])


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
    ("bin count beyond memory", lambda: histogram.bin_counts([1, 2], 2**62), MemoryError, ""),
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
    assert str(raised.value) == message or (message == "" and raised.type is MemoryError)


def test_a_float64_array_is_read_in_place():
    numbers = normal(10**6, 9)
    tracemalloc.start()
    try:
        histogram.bin_counts(numbers, 1000)
        _, in_place = tracemalloc.get_traced_memory()
        tracemalloc.reset_peak()
        histogram.bin_counts(numbers.astype(np.float32), 1000)
        _, converted = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    # No more than the counts beside the numbers, where a copy would take 8 MB; the float32
    # array (4 MB) and its one conversion (8 MB) show that the measure sees copies.
    assert in_place < 100_000
    assert converted >= 8 * 10**6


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


def test_the_version_and_the_docstrings():
    cmake = open(os.path.join(SOURCE, "CMakeLists.txt")).read()
    assert histogram.__version__ == re.search(r"project\(histogram VERSION ([0-9.]+)", cmake)[1]
    for name in histogram.__all__:
        doc = getattr(histogram, name).__doc__
        assert doc and len(doc.splitlines()) >= 3, name
    assert "thread-safe" in histogram.__doc__


def test_mypy_sees_the_signatures(tmp_path):
    mypy = pytest.importorskip("mypy.api")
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
        "also: str = chart.svg()\n")
    bad = tmp_path / "bad.py"
    bad.write_text("import histogram\n"
                   "picture: int = histogram.svg([1])\n"
                   "histogram.bin_counts([1.0], 2, 3.0)\n")
    path = os.environ.get("PYTHONPATH", "")
    options = ["--cache-dir", os.devnull, "--no-error-summary", "--strict-optional"]
    saved = os.environ.get("MYPYPATH")
    os.environ["MYPYPATH"] = path
    try:
        out, err, status = mypy.run(options + [str(good)])
        assert status == 0, out + err
        out, err, status = mypy.run(options + [str(bad)])
    finally:
        if saved is None:
            del os.environ["MYPYPATH"]
        else:
            os.environ["MYPYPATH"] = saved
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
