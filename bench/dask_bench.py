#!/usr/bin/python3
"""histogram.dask.bin_counts against Dask's own histogram, on a LocalCluster of this machine's
cores, in alternating rounds.

usage: PYTHONPATH=build/python bench/dask_bench.py [ROUNDS] [SIZE ...]

For each SIZE (10^8 and 10^9 by default) normally distributed float64 numbers are made on the
workers, from a seed, in chunks of 10^7 (never on the client), and counted into 1000 bins:

- histogram.dask.bin_counts(x, 1000): the range, then each chunk's counts with it;
- dask.array.histogram(x, bins=1000, range=(lo, hi)), with lo and hi found by x.min() and
  x.max() in one compute, as a user of Dask finds them.

Both read every chunk twice, each time made again on the worker from the seed. ROUNDS rounds (5
by default) alternate which goes first; the table gives each one's median and fastest round,
and whether the counts are the same. Then each one's peak memory per worker, each measured
alone on freshly started workers at the largest size. Writes Markdown to standard output.
"""

import os
import resource
import statistics
import sys
import time

import dask
import dask.array as da
import distributed
import numpy as np

import histogram.dask

CHUNK = 10**7
BINS = 1000


def numbers(size):
    return da.random.RandomState(20270103).normal(50.0, 15.0, size=size, chunks=CHUNK)


def ours(x):
    return histogram.dask.bin_counts(x, BINS)


def dasks(x):
    low, high = dask.compute(x.min(), x.max())
    counts, _ = da.histogram(x, bins=BINS, range=(low, high))
    return counts.compute()


def peak_kib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    sizes = [int(float(s)) for s in sys.argv[2:]] or [10**8, 10**9]
    workers = os.cpu_count()
    with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None,
                                  worker_dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        print(f"A LocalCluster of {workers} worker processes of one thread each, one per core; "
              f"chunks of {CHUNK} numbers, {BINS} bins, {rounds} alternating rounds\n")
        print("| numbers | histogram.dask.bin_counts, median (fastest) | dask.array.histogram, "
              "median (fastest) | Dask's / ours | same counts |")
        print("|---:|---:|---:|---:|---|")
        medians = {}
        for size in sizes:
            x = numbers(size)
            times = {"ours": [], "dasks": []}
            results = {}
            for r in range(rounds):
                order = [("ours", ours), ("dasks", dasks)]
                if r % 2:
                    order.reverse()
                for name, run in order:
                    start = time.perf_counter()
                    results[name] = run(x)
                    times[name].append(time.perf_counter() - start)
            m_ours, m_dasks = statistics.median(times["ours"]), statistics.median(times["dasks"])
            medians[size] = m_ours
            same = "yes" if np.array_equal(results["ours"], results["dasks"]) else "no"
            assert results["ours"].sum() == size
            print(f"| {size:.0e} | {m_ours:.2f} s ({min(times['ours']):.2f}) | {m_dasks:.2f} s "
                  f"({min(times['dasks']):.2f}) | {m_dasks / m_ours:.2f} | {same} |")
        if len(sizes) > 1:
            print(f"\nhistogram.dask.bin_counts from {sizes[0]:.0e} to {sizes[-1]:.0e} numbers: "
                  f"{medians[sizes[-1]] / medians[sizes[0]]:.2f} times as long")
        largest = numbers(sizes[-1])
        print(f"\nPeak memory of a worker at {sizes[-1]:.0e} numbers (a chunk is "
              f"{CHUNK * 8 / 2**20:.0f} MiB), each alone on freshly started workers:\n")
        for name, run in (("histogram.dask.bin_counts", ours), ("dask.array.histogram", dasks)):
            client.restart()
            before = client.run(peak_kib)
            run(largest)
            after = client.run(peak_kib)
            peaks = sorted(after.values())
            print(f"- {name}: {max(peaks) / 1024:.0f} MiB at most, median "
                  f"{statistics.median(peaks) / 1024:.0f} MiB (a started worker: "
                  f"{statistics.median(before.values()) / 1024:.0f} MiB)")


if __name__ == "__main__":  # process workers start by importing this file again
    main()
