#!/usr/bin/python3
"""histogram.bin_counts against what a data person would use instead, in one warm process.

usage: PYTHONPATH=build/python bench/python_bench.py [ROUNDS] [SIZE ...]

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


def main():
    if sys.argv[1:2] == ["--misplaced"]:
        print(misplaced_by(sys.argv[2]))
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
