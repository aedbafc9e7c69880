"""Weighted histograms: the exact sums against an oracle of fractions, every way of reading
them giving the same bits, and numpy's words.

Run by ctest with PYTHONPATH naming the built package.
"""

from fractions import Fraction
import math
import pickle

import numpy as np
import pytest

import histogram

nan, inf = math.nan, math.inf
TINY = 5e-324  # the least subnormal


def exact(weights):
    """The exact sum of the weights, each as the float64 it is (or the int it is), rounded once
    to the nearest float64, ties to even, by Python's fractions; with IEEE's infinities and
    NaNs: NaN where a weight is NaN or infinities of both signs meet, else the infinity, and an
    infinity where the exact sum lies beyond the largest float64."""
    values = [w if isinstance(w, int) else float(w) for w in weights]
    if any(isinstance(w, float) and math.isnan(w) for w in values):
        return nan
    infinities = {w for w in values if isinstance(w, float) and math.isinf(w)}
    if len(infinities) == 2:
        return nan
    if infinities:
        return infinities.pop()
    total = sum((Fraction(w) for w in values), Fraction(0))
    try:
        return float(total)
    except OverflowError:
        return inf if total > 0 else -inf


def bins_of(numbers, bin_count, low, high):
    """Each number's bin by the rule, from the rule's bounds: the largest j whose bound is at
    most the number, the last bin for what no other takes; -1 for what lies outside, or is NaN,
    where a range is given and so leaves it out."""
    edges = histogram.bin_edges(low, high, bin_count)
    bins = np.searchsorted(edges[:-1], numbers, side="right") - 1
    bins = np.minimum(np.where(bins < 0, bin_count - 1, bins), bin_count - 1)
    return bins


def oracle(numbers, weights, bin_count, low, high, left_out=False):
    numbers = np.asarray(numbers, dtype=np.float64).ravel()
    weights = list(np.asarray(weights).ravel().tolist())
    bins = bins_of(numbers, bin_count, low, high)
    sums = []
    for j in range(bin_count):
        inside = (bins == j) & ~(left_out & ((numbers < low) | (numbers > high) | np.isnan(numbers)))
        sums.append(exact([w for w, keep in zip(weights, inside) if keep]))
    return np.array(sums)


def same_bits(a, b):
    a, b = np.asarray(a, dtype=np.float64), np.asarray(b, dtype=np.float64)
    return a.shape == b.shape and bool(np.all((a.view(np.int64) == b.view(np.int64)) |
                                              (np.isnan(a) & np.isnan(b))))


rng = np.random.default_rng(59)
# (label, numbers, weights, bins): the sums by the oracle, in bins between the numbers' range.
CASES = [
    ("cancellation", [0.5, 0.5, 0.5], [1e308, -1e308, 1], 1),
    ("subnormal weights", [1, 2, 3, 4], [TINY, 3 * TINY, -TINY, 2.5e-310], 2),
    ("2^-1000 to 2^1000 in one bin", np.zeros(2001), [2.0**k for k in range(-1000, 1001)], 1),
    ("10^7 weights of 0.1", np.zeros(10**7), np.full(10**7, 0.1), 1),
    ("infinities of both signs", [1, 1, 2, 2, 3, 3], [inf, -inf, inf, 5, -inf, -inf], 3),
    ("NaN weights", [1, 2, 3], [nan, 1, 2], 2),
    ("beyond the largest double", [1, 1, 2], [1.7e308, 1.7e308, 1.0], 2),
    ("random pairs", rng.normal(size=3000), rng.lognormal(0, 4, 3000) * rng.choice([-1, 1], 3000),
     17),
    ("random bits", rng.normal(size=2000), rng.integers(0, 2**64, 2000, dtype=np.uint64).view(
        np.float64), 5),
]


@pytest.mark.parametrize("label,numbers,weights,bin_count", CASES, ids=[c[0] for c in CASES])
def test_sums_against_fractions(label, numbers, weights, bin_count):
    numbers = np.asarray(numbers, dtype=np.float64)
    weights = np.asarray(weights, dtype=np.float64)
    low, high = histogram.minmax(numbers)
    if label == "10^7 weights of 0.1":  # the oracle's sum without 10^7 fractions
        expected = np.array([float(Fraction(0.1) * 10**7)])
    else:
        expected = oracle(numbers, weights, bin_count, low, high)
    got = histogram.bin_sums(numbers, weights, bin_count)
    assert same_bits(got, expected), (got, expected)
    assert same_bits(histogram.histogram(numbers, bin_count, weights=weights)[0], expected)


def test_where_numpy_adds_in_order():
    # The sums numpy gets depend on the order of the weights; the exact ones do not.
    x = rng.normal(size=10**5)
    w = rng.lognormal(0, 3, 10**5)
    order = rng.permutation(x.size)
    ours = histogram.histogram(x, 10, range=(-5, 5), weights=w)[0]
    assert same_bits(histogram.histogram(x[order], 10, range=(-5, 5), weights=w[order])[0], ours)
    assert same_bits(ours, oracle(x, w, 10, -5, 5, left_out=True))
    theirs = np.histogram(x, 10, range=(-5, 5), weights=w)[0]
    assert np.allclose(theirs, ours, rtol=1e-12, atol=0)


def test_numpys_words():
    x = np.array([1.0, 2.0, 2.5, 3.0, 7.0, nan, -2.0])
    w = np.array([1, 2, 4, 8, 16, 32, 64])
    counts, edges = histogram.histogram(x, 3, range=(0, 6), weights=w)
    assert counts.dtype == np.float64
    assert np.array_equal(counts, np.histogram(x, 3, range=(0, 6), weights=w)[0])
    assert np.array_equal(edges, histogram.bin_edges(0, 6, 3))
    density, _ = histogram.histogram(x, 3, range=(0, 6), weights=w, density=True)
    assert np.allclose(density, np.histogram(x, 3, range=(0, 6), weights=w, density=True)[0])
    # Without range, the numbers' own: the NaN counted in the last bin, with its weight.
    # Between -2 and 7, the bound at 2.5.
    assert np.array_equal(histogram.histogram(x, 2, weights=w)[0], [1 + 2 + 64, 4 + 8 + 16 + 32])
    # Weights that hold no bin's sum exactly but as a point: the density of a range of no width.
    assert np.array_equal(histogram.histogram([3.0, 3.0], 2, weights=[1.5, 2.5], density=True)[0],
                          [0, inf])


def layouts(doubles):
    """The same numbers as arrays of other layouts, C order first, each flattened in C order to
    the same sequence."""
    square = np.ascontiguousarray(doubles.reshape(100, -1))
    return [("C order", square), ("Fortran order", np.asfortranarray(square)),
            ("a transpose", np.ascontiguousarray(square.T).T),
            ("strided", np.repeat(square, 2, axis=1)[:, ::2]),
            ("byte-swapped", square.astype(">f8")),
            ("reversed", square[::-1, ::-1].copy()[::-1, ::-1])]


def test_every_dtype_layout_and_thread_count_gives_the_same_bits():
    x = rng.normal(size=100 * 700)
    w = rng.lognormal(0, 3, x.size)
    expected = histogram.bin_sums(x, w, 37)
    assert same_bits(expected, oracle(x, w, 37, *histogram.minmax(x)))
    for label, numbers in layouts(x):
        for weight_label, weights in layouts(w):
            for threads in (None, 3):
                got = histogram.bin_sums(numbers, weights, 37, threads=threads)
                assert same_bits(got, expected), (label, weight_label, threads)
    # Weights of every real dtype, as the float64 they convert to, but 64-bit integers, which
    # are summed exactly; through pickle too (an equal dtype, not the same object), and in
    # Fortran order beside numbers in C order.
    small = (np.arange(x.size) % 251) - 100
    for dtype in (np.bool_, np.int8, np.uint8, np.int16, np.uint16, np.int32, np.uint32,
                  np.int64, np.uint64, np.float16, np.float32, np.float64, np.longdouble):
        weights = (np.abs(small) if np.dtype(dtype).kind == "u" else small).astype(dtype)
        want = histogram.bin_sums(x, weights.astype(np.float64), 37)
        for given in (weights, pickle.loads(pickle.dumps(weights))):
            assert same_bits(histogram.bin_sums(x, given, 37), want), dtype
        square = np.asfortranarray(weights.reshape(100, -1))
        assert same_bits(histogram.bin_sums(x.reshape(100, -1), square, 37), want), dtype
    big = np.array([2**63 - 1, 2**63 - 1, -(2**63), 2**53 + 1, 3], dtype=np.int64)
    where = np.array([0.0, 0.0, 0.0, 1.0, 1.0])
    assert same_bits(histogram.bin_sums(where, big, 2),
                     [exact([2**63 - 1, 2**63 - 1, -(2**63)]), exact([2**53 + 1, 3])])
    assert same_bits(histogram.bin_sums(where, big.astype(np.uint64) >> np.uint64(1), 1),
                     [exact([int(v) for v in big.astype(np.uint64) >> np.uint64(1)])])
    # The numbers of every dtype, with weights of 1: the counts.
    for dtype in (np.int8, np.uint16, np.float16, np.float32, np.int64):
        numbers = (np.arange(x.size) % 97).astype(dtype)
        assert np.array_equal(histogram.bin_sums(numbers, np.ones(x.size), 13),
                              histogram.bin_counts(numbers, 13))


def test_threads_give_the_same_bits_on_every_size():
    for n in (1, 65535, 65536 * 3 + 7, 10**6):
        x = rng.normal(size=n)
        w = rng.normal(size=n) * 10.0 ** rng.integers(-20, 20, n)
        one = histogram.bin_sums(x, w, 100, minmax=(-6, 6))
        for threads in (2, 7, 64):
            assert same_bits(histogram.bin_sums(x, w, 100, minmax=(-6, 6), threads=threads), one)


ERRORS = [
    ("weights of another shape", lambda: histogram.bin_sums([1, 2], [1, 2, 3], 2), ValueError,
     "the weights must have the shape of the numbers, (2,), not (3,)"),
    ("weights flat beside a square", lambda: histogram.histogram(np.ones((2, 2)), 2,
                                                                 weights=np.ones(4)), ValueError,
     "the weights must have the shape of the numbers, (2, 2), not (4,)"),
    ("complex weights", lambda: histogram.bin_sums([1, 2], np.array([1j, 2]), 2), TypeError,
     "the weights must be real, not of dtype complex128"),
    ("weights of strings", lambda: histogram.histogram([1, 2], 2, weights=["a", "b"]), TypeError,
     "the weights must be real, not of dtype <U1"),
    ("a NaN in minmax", lambda: histogram.bin_sums([1, 2], [1, 2], 2, minmax=(nan, 2)),
     ValueError, "minmax must be two numbers, or two NaNs, not (nan, 2.0)"),
    ("a number outside minmax", lambda: histogram.bin_sums([1, 2, 9], [1, 2, 3], 2, (0, 5)),
     ValueError, "the number at index 2, 9, is outside the range from 0 to 5"),
    ("no bins", lambda: histogram.bin_sums([1], [1], 0), ValueError,
     "bin_count must be at least 1, not 0"),
    ("bins beyond memory", lambda: histogram.bin_sums([1], [1], 2**62), MemoryError,
     "4611686018427387904 bins do not fit in memory"),
    ("weights in the core of another size",
     lambda: histogram._core.bin_sums(np.zeros(2), np.zeros(3), 2, None, "refused", 1),
     ValueError, "the weights must be as many as the numbers: 3 weights for 2 numbers"),
    ("a state of sums of other bins",
     lambda: histogram._core.state_sums(histogram._core.group_sums(
         [np.zeros(2)], [np.ones(2)], 2, (0, 1), "refused"), 3), ValueError,
     "a state of sums of 2 bins, not 3"),
    ("a state of sums with a digit beyond its range",
     lambda: histogram._core.state_sums((960, 4, None, np.full((1, 4), 2**40), np.zeros(1, np.uint8)),
                                        1), ValueError,
     "a state of sums with a cell beyond its digit"),
    ("a state of sums whose bins are out of order",
     lambda: histogram._core.state_sums((960, 4, np.array([3, 1]), np.zeros((2, 4), np.int64),
                                         np.zeros(2, np.uint8)), 10), ValueError,
     "a state of sums whose bins are not bins in order"),
]


@pytest.mark.parametrize("label,call,error,message", ERRORS, ids=[e[0] for e in ERRORS])
def test_errors(label, call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value) == message


def test_states_add_up_in_any_grouping():
    # Groups of a few numbers among many bins hand on only their bins; added in any grouping,
    # sparse and dense together, the same bits as the whole.
    x = rng.normal(size=5000)
    w = rng.lognormal(0, 5, x.size) * rng.choice([-1, 1], x.size)
    whole = histogram.bin_sums(x, w, 10**5, minmax=(-6, 6))
    for cut in (1, 7, 100, 2500):
        states = [histogram._core.group_sums([x[i:i + cut]], [w[i:i + cut]], 10**5, (-6, 6),
                                             "refused") for i in range(0, x.size, cut)]
        assert (states[0][2] is None) == (cut >= 10**5 // 2), cut
        while len(states) > 1:
            take = sorted(rng.choice(len(states), size=min(len(states), 2 + int(rng.integers(3))),
                                     replace=False), reverse=True)
            joined = histogram._core.add_sums([states[k] for k in take], 10**5)
            for k in take:
                del states[k]
            states.append(joined)
        assert same_bits(histogram._core.state_sums(states[0], 10**5), whole), cut
    # A state through pickle, as it travels between workers.
    state = histogram._core.group_sums([x], [w], 10, (-6, 6), "refused")
    assert same_bits(histogram._core.state_sums(pickle.loads(pickle.dumps(state)), 10),
                     histogram.bin_sums(x, w, 10, (-6, 6)))
