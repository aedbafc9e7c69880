#!/usr/bin/python3
"""histogram.bin_counts against numpy.histogram, on one thread, in alternating rounds.

usage: PYTHONPATH=build/python bench/python_bench.py [N] [ROUNDS]

N normally distributed float64 numbers (10^7 by default, made once, from a seed) are counted
into 10, 1000 and 100000 bins by each, in ROUNDS rounds (11 by default) that alternate which
goes first; the table gives each one's median and fastest round, and whether the counts are the
same where numpy's edges are the bin rule's bounds. Then the time of histogram.svg for the
counts of 1000 bins. Writes a Markdown table to standard output.
"""

import statistics
import sys
import time

import numpy as np

import histogram


def timed(call):
    start = time.perf_counter()
    result = call()
    return time.perf_counter() - start, result


def main():
    n = int(float(sys.argv[1])) if len(sys.argv) > 1 else 10**7
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 11
    numbers = np.random.default_rng(1).normal(50.0, 15.0, n)
    print(f"{n} normally distributed float64 numbers, {rounds} alternating rounds, one thread\n")
    print("| bins | histogram.bin_counts, median (fastest) | numpy.histogram, median (fastest) "
          "| numpy / histogram | same counts |")
    print("|---:|---:|---:|---:|---|")
    for bin_count in (10, 1000, 100000):
        ours, theirs = [], []
        for r in range(rounds):
            order = [("ours", lambda: histogram.bin_counts(numbers, bin_count)),
                     ("theirs", lambda: np.histogram(numbers, bin_count)[0])]
            if r % 2:
                order.reverse()
            for name, call in order:
                seconds, counts = timed(call)
                (ours if name == "ours" else theirs).append(seconds)
                if name == "ours":
                    our_counts = counts
                else:
                    their_counts = counts
        edges_agree = np.array_equal(histogram.bin_edges(*histogram.minmax(numbers), bin_count),
                                     np.histogram_bin_edges(numbers, bin_count))
        same = np.array_equal(our_counts, their_counts)
        verdict = ("yes" if same else "no") + (", edges equal" if edges_agree else
                                               ", edges differ")
        m_ours, m_theirs = statistics.median(ours), statistics.median(theirs)
        print(f"| {bin_count} | {m_ours * 1e3:.1f} ms ({min(ours) * 1e3:.1f}) | "
              f"{m_theirs * 1e3:.1f} ms ({min(theirs) * 1e3:.1f}) | {m_theirs / m_ours:.2f} | "
              f"{verdict} |")
    counts = histogram.bin_counts(numbers, 1000)
    svg_times = [timed(lambda: histogram.svg(counts))[0] for _ in range(rounds)]
    print(f"\nhistogram.svg of 1000 bins: median {statistics.median(svg_times) * 1e3:.2f} ms "
          f"(fastest {min(svg_times) * 1e3:.2f} ms), {len(histogram.svg(counts))} bytes")


if __name__ == "__main__":
    main()
