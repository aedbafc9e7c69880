#!/usr/bin/python3
"""histogram.bin_counts against what a data person would use instead, in one warm process.

usage: PYTHONPATH=build/python bench/python_bench.py [ROUNDS] [SIZE ...]
       PYTHONPATH=build/python bench/python_bench.py --shapes [ROUNDS] [BINS ...]
       PYTHONPATH=build/python bench/python_bench.py --weights [ROUNDS] [SIZE]
       PYTHONPATH=build/python bench/python_bench.py --small [ROUNDS]

For each SIZE (10^7 and 10^8 by default) normally distributed float64 numbers, made once from a
seed, are counted into 10, 1000 and 100000 bins on one thread by:

- histogram.bin_counts(x, k): the range found, then the counts;
- histogram.bin_counts(x, k, minmax=(lo, hi)): the range given;
- numpy.histogram(x, k);
- fast_histogram.histogram1d(x, k, (lo, hi)), where it is installed (python3-fast-histogram);
- a plain numba loop, j = int((x - lo) * k / (hi - lo)) counted where 0 <= j < k, where numba is
  installed (python3-numba), compiled before the rounds;
- and the floor of one pass over the numbers, numpy.max(x).

The process is warm, as one that has worked a while is: a block of 32 MB has been freed first,
so that glibc serves numpy's temporaries from its heap instead of mapping (and faulting in) fresh
pages for each. ROUNDS rounds (9 by default) alternate the order of the calls; the table gives
each one's median in ms. Then the same numbers at the largest size, on 1, 2, 4 and 8 threads
(threads=), and how many of a set of numbers on and beside the bounds each peer puts in another
bin than the rule's. Writes Markdown to standard output.

--shapes: 10^7 numbers of the shapes that data people hold (whole numbers stored as floats, NaNs,
Fortran order, a strided view, uniform data, every integer and float dtype), counted with the
range given and found, against fast_histogram and a numba loop over a.flat (which reads any
layout in C order), at 1, 64, 1000, 65536 and 10^6 bins (or BINS).

--weights: SIZE (10^7) normally distributed float64 numbers with lognormal float64 weights
(sigma 3), summed exactly into 10, 1000 and 100000 bins by histogram.bin_sums with the range
given and found, against numpy.histogram(weights=), fast_histogram.histogram1d(weights=) and a
numba loop, none of them exact, and the floor of reading both arrays once, numpy.dot(x, w).

--small: a call's own cost: 10^3 numbers, the range given, at 1, 1000, 65536 and 10^6 bins, by
histogram.bin_counts, histogram.histogram (with the edges), fast_histogram and numpy.histogram,
each time the mean of many calls in a row; and histogram.bin_edges against numpy.linspace at
10^6 and 2^26 bins.
"""

import statistics
import subprocess
import sys
import time

import numpy as np

import histogram

try:
    import fast_histogram
except ImportError:
    fast_histogram = None
try:
    import numba
except ImportError:
    numba = None

BINS = (10, 1000, 100000)

if numba is not None:
    @numba.njit(nogil=True)
    def numba_loop(a, lo, hi, bins):
        counts = np.zeros(bins, dtype=np.int64)
        scale = bins / (hi - lo)
        for x in a:
            j = int((x - lo) * scale)
            if 0 <= j < bins:
                counts[j] += 1
        return counts

    @numba.njit(nogil=True)
    def numba_flat(a, lo, hi, bins):
        counts = np.zeros(bins, dtype=np.int64)
        scale = bins / (hi - lo)
        for x in a.flat:
            j = int((x - lo) * scale)
            if 0 <= j < bins:
                counts[j] += 1
        return counts

    @numba.njit(nogil=True)
    def numba_weighted(a, w, lo, hi, bins):
        sums = np.zeros(bins, dtype=np.float64)
        scale = bins / (hi - lo)
        for i in range(a.size):
            j = int((a[i] - lo) * scale)
            if 0 <= j < bins:
                sums[j] += w[i]
        return sums


def warm():
    """Leaves the process as one that has worked a while: glibc's threshold for mapping blocks
    raised by a large block freed."""
    block = np.ones(4 * 10**6)
    del block


def median_ms(times):
    return f"{statistics.median(times) * 1e3:.1f}"


def rounds_of(calls, rounds):
    """The times of each call, in rounds that alternate their order."""
    times = {name: [] for name in calls}
    for r in range(rounds):
        order = list(calls.items())
        if r % 2:
            order.reverse()
        for name, call in order:
            start = time.perf_counter()
            call()
            times[name].append(time.perf_counter() - start)
    return times


def peers(x, bins, low, high):
    calls = {
        "bin_counts, range found": lambda: histogram.bin_counts(x, bins),
        "bin_counts, range given": lambda: histogram.bin_counts(x, bins, minmax=(low, high)),
        "numpy.histogram": lambda: np.histogram(x, bins),
    }
    if fast_histogram is not None:
        calls["fast_histogram, range given"] = lambda: fast_histogram.histogram1d(
            x, bins, (low, high))
    if numba is not None:
        calls["numba loop, range given"] = lambda: numba_loop(x, low, high, bins)
    calls["numpy.max (one pass)"] = lambda: np.max(x)
    return calls


def adversarial():
    """Numbers on and beside the rule's bounds, in 200 ranges from 10^-12 to 10^3 wide, each with
    its range and bin count."""
    rng = np.random.default_rng(7)
    sets = []
    for _ in range(200):
        low = float(rng.uniform(-1e3, 1e3))
        high = low + float(10.0 ** rng.uniform(-12, 3))
        bins = int(rng.integers(2, 2000))
        edges = histogram.bin_edges(low, high, bins)
        inside = np.concatenate([edges, np.nextafter(edges, -np.inf), np.nextafter(edges, np.inf)])
        sets.append((low, high, bins, inside[(inside >= low) & (inside <= high)]))
    return sets


def ways():
    found = {"numpy.histogram": lambda x, lo, hi, k: np.histogram(x, k, range=(lo, hi))[0]}
    if fast_histogram is not None:
        found["fast_histogram"] = lambda x, lo, hi, k: fast_histogram.histogram1d(x, k, (lo, hi))
    if numba is not None:
        found["numba loop"] = numba_loop
    return found


def misplaced_by(name):
    """How many of the adversarial numbers the peer counts in another bin than the rule's (or
    not at all): run in a process of its own, which a peer may crash."""
    way = ways()[name]
    wrong = 0
    for low, high, bins, inside in adversarial():
        ours = histogram.bin_counts(inside, bins, minmax=(low, high))
        theirs = np.asarray(way(inside, low, high, bins), dtype=np.int64)
        wrong += int(np.maximum(ours - theirs, 0).sum())
    return wrong


def misplaced():
    total = sum(inside.size for _, _, _, inside in adversarial())
    results = {}
    for name in ways():
        run = subprocess.run([sys.executable, __file__, "--misplaced", name],
                             capture_output=True, text=True)
        results[name] = (run.stdout.strip() if run.returncode == 0 else
                         f"the process crashed (status {run.returncode}: "
                         f"{run.stderr.strip().splitlines()[-1] if run.stderr.strip() else ''})")
    return results, total


def shapes(rounds, bins_list):
    """The shapes table: each shape and bin count, ours with the range given and found, the
    peers with the range given, and the ratios."""
    n = 10**7
    rng = np.random.default_rng(1)
    normal = rng.normal(50, 15, n)
    nans = normal.copy()
    nans[rng.random(n) < 0.01] = np.nan
    whole = rng.integers(0, 1001, n).astype(np.float64)
    table = [("normal", normal), ("whole numbers 0..1000 as float64", whole),
             ("whole numbers 0..100 as float64", np.round(np.clip(normal, 0, 100))),
             ("1 % NaN", nans), ("Fortran order (10^6, 10)", np.asfortranarray(
                 normal.reshape(10**6, 10))),
             ("a strided view a[::3]", rng.normal(50, 15, 3 * n)[::3]),
             ("uniform", rng.uniform(0, 100, n))]
    clipped = np.clip(normal, 0, 100)
    for dtype in (np.int8, np.uint8, np.int16, np.uint16, np.int32, np.uint32, np.int64,
                  np.uint64, np.float16, np.float32):
        table.append((np.dtype(dtype).name, clipped.astype(dtype)))
    print(f"Medians of {rounds} alternating rounds in one warm process, one thread, in ms; 10^7 "
          "numbers of each shape. given/peer: ours with the range given over the faster of "
          "fast_histogram and the numba loop; found/numba: ours with the range found over the "
          "numba loop.\n")
    print("| shape | bins | given | found | fast_histogram | numba | given/peer | found/numba |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    worst = {}
    for label, a in table:
        lo, hi = histogram.minmax(a)
        for bins in bins_list:
            calls = {"given": lambda: histogram.bin_counts(a, bins, minmax=(lo, hi)),
                     "found": lambda: histogram.bin_counts(a, bins)}
            if fast_histogram is not None:
                calls["fast_histogram"] = lambda: fast_histogram.histogram1d(a, bins, (lo, hi))
            # numba has no float16 arithmetic.
            if numba is not None and a.dtype != np.float16:
                numba_flat(a[:2], lo, hi, bins)
                calls["numba"] = lambda: numba_flat(a, lo, hi, bins)
            times = {name: statistics.median(t) for name, t in rounds_of(calls, rounds).items()}
            peer = min(times.get("fast_histogram", np.inf), times.get("numba", np.inf))
            given, found = times["given"] / peer, times["found"] / times.get("numba", np.inf)
            worst[label] = max(worst.get(label, 0), given)
            print(f"| {label} | {bins} | {times['given'] * 1e3:.1f} | {times['found'] * 1e3:.1f} "
                  f"| {times.get('fast_histogram', np.nan) * 1e3:.1f} "
                  f"| {times.get('numba', np.nan) * 1e3:.1f} | {given:.2f} | {found:.2f} |",
                  flush=True)
    print()


def weights(rounds, size):
    """The weighted table."""
    rng = np.random.default_rng(1)
    x = rng.normal(50.0, 15.0, size)
    w = rng.lognormal(0.0, 3.0, size)
    low, high = histogram.minmax(x)
    if numba is not None:
        numba_weighted(x[:2], w[:2], low, high, 2)
    print(f"Medians of {rounds} alternating rounds in one warm process, one thread, in ms; {size:.0e} "
          "normally distributed float64 numbers, lognormal float64 weights (sigma 3).\n")
    names = ["bin_sums, range given", "bin_sums, range found", "numpy.histogram(weights=)"]
    if fast_histogram is not None:
        names.append("fast_histogram(weights=)")
    if numba is not None:
        names.append("numba loop")
    names.append("numpy.dot (one pass)")
    print("| bins | " + " | ".join(names) + " | given / fast_histogram | numpy / given "
          "| found / given |")
    print("|---:|" + "---:|" * len(names) + "---:|---:|---:|")
    for bins in BINS:
        calls = {
            "bin_sums, range given": lambda: histogram.bin_sums(x, w, bins, minmax=(low, high)),
            "bin_sums, range found": lambda: histogram.bin_sums(x, w, bins),
            "numpy.histogram(weights=)": lambda: np.histogram(x, bins, range=(low, high),
                                                              weights=w),
        }
        if fast_histogram is not None:
            calls["fast_histogram(weights=)"] = lambda: fast_histogram.histogram1d(
                x, bins, (low, high), weights=w)
        if numba is not None:
            calls["numba loop"] = lambda: numba_weighted(x, w, low, high, bins)
        calls["numpy.dot (one pass)"] = lambda: np.dot(x, w)
        times = {name: statistics.median(t) for name, t in rounds_of(calls, rounds).items()}
        given = times["bin_sums, range given"]
        peer = times.get("fast_histogram(weights=)", np.nan)
        print(f"| {bins} | " + " | ".join(f"{times[n] * 1e3:.1f}" for n in names) +
              f" | {given / peer:.2f} | {times['numpy.histogram(weights=)'] / given:.1f} "
              f"| {times['bin_sums, range found'] / given:.2f} |", flush=True)
    print()


def small(rounds):
    """The table of a call's own cost."""
    x = np.clip(np.random.default_rng(1).normal(50.0, 15.0, 1000), 0.0, 100.0)

    def repeated(call, n):
        def calls():
            for _ in range(n):
                call()
        return calls

    print(f"Medians of {rounds} alternating rounds in one warm process, one thread, in µs a call; "
          "10^3 normally distributed numbers clipped to 0..100, range (0, 100) given.\n")
    names = ["bin_counts", "histogram()", "fast_histogram", "numpy.histogram"]
    print("| bins | " + " | ".join(names) + " | bin_counts / fast_histogram |")
    print("|---:|" + "---:|" * len(names) + "---:|")
    for bins in (1, 1000, 65536, 10**6):
        n = 1000 if bins < 65536 else 100 if bins == 65536 else 10
        calls = {"bin_counts": lambda: histogram.bin_counts(x, bins, minmax=(0, 100)),
                 "histogram()": lambda: histogram.histogram(x, bins, range=(0, 100)),
                 "numpy.histogram": lambda: np.histogram(x, bins, range=(0, 100))}
        if fast_histogram is not None:
            calls["fast_histogram"] = lambda: fast_histogram.histogram1d(x, bins, (0, 100))
        times = rounds_of({name: repeated(call, n) for name, call in calls.items()}, rounds)
        us = {name: statistics.median(t) / n * 1e6 for name, t in times.items()}
        print(f"| {bins} | " + " | ".join(f"{us.get(name, np.nan):.1f}" for name in names) +
              f" | {us['bin_counts'] / us.get('fast_histogram', np.nan):.2f} |", flush=True)
    print("\n| bins | bin_edges(1, 7, bins), ms | numpy.linspace(1, 7, bins + 1), ms | ratio |")
    print("|---:|---:|---:|---:|")
    for bins in (10**6, 2**26):
        times = rounds_of({"edges": lambda: histogram.bin_edges(1, 7, bins),
                           "linspace": lambda: np.linspace(1, 7, bins + 1)}, rounds)
        edges, linspace = (statistics.median(times[k]) * 1e3 for k in ("edges", "linspace"))
        print(f"| {bins} | {edges:.2f} | {linspace:.2f} | {edges / linspace:.2f} |")
    print()


def main():
    if sys.argv[1:2] == ["--misplaced"]:
        print(misplaced_by(sys.argv[2]))
        return
    if sys.argv[1:2] in (["--shapes"], ["--weights"], ["--small"]):
        rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 9
        warm()
        if sys.argv[1] == "--small":
            small(rounds)
        elif sys.argv[1] == "--shapes":
            shapes(rounds, [int(float(b)) for b in sys.argv[3:]] or [1, 64, 1000, 65536, 10**6])
        else:
            weights(rounds, int(float(sys.argv[3])) if len(sys.argv) > 3 else 10**7)
        return
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 9
    sizes = [int(float(s)) for s in sys.argv[2:]] or [10**7, 10**8]
    warm()
    if numba is not None:
        numba_loop(np.zeros(4), 0.0, 1.0, 2)
    print(f"Medians of {rounds} alternating rounds in one warm process, one thread, in ms; "
          "normally distributed float64 numbers.\n")
    for size in sizes:
        x = np.random.default_rng(1).normal(50.0, 15.0, size)
        low, high = histogram.minmax(x)
        names = list(peers(x, 10, low, high))
        print(f"{size:.0e} numbers\n")
        print("| bins | " + " | ".join(names) + " | numpy / range found | same counts |")
        print("|---:|" + "---:|" * len(names) + "---:|---|")
        for bins in BINS:
            calls = peers(x, bins, low, high)
            times = rounds_of(calls, rounds)
            ours = histogram.bin_counts(x, bins)
            same = np.array_equal(ours, np.histogram(x, bins)[0])
            ratio = statistics.median(times["numpy.histogram"]) / statistics.median(
                times["bin_counts, range found"])
            print(f"| {bins} | " + " | ".join(median_ms(times[n]) for n in names) +
                  f" | {ratio:.1f} | {'numpy: yes' if same else 'numpy: no'} |")
        print()
    x = np.random.default_rng(1).normal(50.0, 15.0, sizes[-1])
    print(f"{sizes[-1]:.0e} numbers, histogram.bin_counts on threads (range found), 1000 bins\n")
    print("| threads | ms | speed-up |")
    print("|---:|---:|---:|")
    counts = {t: (lambda t=t: histogram.bin_counts(x, 1000, threads=t)) for t in (1, 2, 4, 8)}
    times = rounds_of(counts, rounds)
    for threads in counts:
        print(f"| {threads} | {median_ms(times[threads])} | "
              f"{statistics.median(times[1]) / statistics.median(times[threads]):.2f} |")
    print()
    wrong, total = misplaced()
    print(f"Of {total} numbers on and beside the rule's bounds, in 200 ranges from 10^-12 to 10^3 "
          "wide, with the range given, counted in another bin than the rule's, or left out:\n")
    for name, count in wrong.items():
        print(f"- {name}: {count}")


if __name__ == "__main__":
    main()
