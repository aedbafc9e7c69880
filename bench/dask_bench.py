#!/usr/bin/python3
"""histogram.dask.bin_counts against Dask's own histogram, on a LocalCluster of this machine's
cores, in alternating rounds.

usage: PYTHONPATH=build/python bench/dask_bench.py [ROUNDS] [SIZE ...]
       PYTHONPATH=build/python bench/dask_bench.py --many-bins [ROUNDS]
       PYTHONPATH=build/python bench/dask_bench.py --weights [ROUNDS] [SIZE ...]

1. For each SIZE (10^8 and 10^9 by default) normally distributed float64 numbers are made on the
   workers, from a seed, in chunks of 10^7 (never on the client), and counted into 1000 bins:

   - histogram.dask.bin_counts(x, 1000): the range, then each chunk's counts with it;
   - dask.array.histogram(x, bins=1000, range=(lo, hi)), with lo and hi found by x.min() and
     x.max() in one compute, as a user of Dask finds them.

   Both read every chunk twice, each time made again on the worker from the seed.
2. The same with the numbers persisted on the workers, at the smallest SIZE.
3. 10^6 numbers persisted in 10^4 and 5 * 10^4 chunks, on the cluster and on the threaded
   scheduler: each way with the range found, and with the range known (minmax= and range=), in
   two rounds at most, as each takes minutes.
4. Each one's peak memory per worker, each measured alone on freshly started workers at the
   largest size.
5. Many bins: histogram.dask.bin_counts of 10^6 numbers persisted in 10^4 chunks at 1000 and at
   10^6 bins, with the range known and found; and on a cluster of 4 workers of 3 GiB each, 10^6
   numbers persisted in chunks of 1000 at 10^7 bins, with the range known: its time and how many
   workers the nannies restarted. `bench/dask_bench.py --many-bins [ROUNDS]` runs this part
   alone.

6. Weights: histogram.dask.bin_sums(x, w, 1000) against dask.array.histogram(x, 1000,
   range=(lo, hi), weights=w), lo and hi from x.min() and x.max(), for each SIZE numbers made on
   the workers with lognormal weights (sigma 3) made beside them; and how far Dask's sums lie
   from the exact ones. `bench/dask_bench.py --weights [ROUNDS] [SIZE ...]` runs this part
   alone.

ROUNDS rounds (5 by default) alternate which goes first; the tables give each one's median and
fastest round, and whether the counts are the same. Writes Markdown to standard output.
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


def ours(x, given=None):
    return histogram.dask.bin_counts(x, BINS, minmax=given)


def dasks(x, given=None):
    low, high = given if given is not None else dask.compute(x.min(), x.max())
    counts, _ = da.histogram(x, bins=BINS, range=(low, high))
    return counts.compute()


def compared(x, rounds, given=None):
    """The two ways' times on x, in alternating rounds, and whether their counts agree."""
    times = {"ours": [], "dasks": []}
    results = {}
    for r in range(rounds):
        order = [("ours", ours), ("dasks", dasks)]
        if r % 2:
            order.reverse()
        for name, run in order:
            start = time.perf_counter()
            results[name] = run(x, given)
            times[name].append(time.perf_counter() - start)
    same = "yes" if np.array_equal(results["ours"], results["dasks"]) else "no"
    return times, same


def row(label, times, same):
    m_ours, m_dasks = statistics.median(times["ours"]), statistics.median(times["dasks"])
    return (f"| {label} | {m_ours:.2f} s ({min(times['ours']):.2f}) | {m_dasks:.2f} s "
            f"({min(times['dasks']):.2f}) | {m_dasks / m_ours:.2f} | {same} |")


HEADER = ("| {} | histogram.dask.bin_counts, median (fastest) | dask.array.histogram, median "
          "(fastest) | Dask's / ours | same counts |\n|---:|---:|---:|---:|---|")


def peak_kib():
    """The peak of the process's resident memory, in KiB: VmHWM, which starts afresh with the
    program the process runs (ru_maxrss keeps the peak of the process it was forked from)."""
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def many_bins(rounds):
    """Part 5: the cost of many bins, and a bin count that the workers' memory bounds."""
    whole = np.random.default_rng(6).normal(50.0, 15.0, 10**6)
    given = (float(whole.min()), float(whole.max()))
    workers = min(os.cpu_count() or 1, 4)
    with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None,
                                  worker_dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        x = client.persist(da.from_array(whole, chunks=100))
        distributed.wait(x)
        print(f"10^6 numbers persisted in 10^4 chunks on {workers} workers of one thread, "
              f"histogram.dask.bin_counts, median (fastest) of {rounds} alternating rounds:\n")
        print("| bins | range known | range found |\n|---:|---:|---:|")
        times = {}
        for r in range(rounds):
            for bins in ((1000, 10**6) if r % 2 == 0 else (10**6, 1000)):
                for known in (True, False):
                    start = time.perf_counter()
                    histogram.dask.bin_counts(x, bins, minmax=given if known else None)
                    times.setdefault((bins, known), []).append(time.perf_counter() - start)
        for bins in (1000, 10**6):
            cells = [f"{statistics.median(times[(bins, known)]):.2f} s "
                     f"({min(times[(bins, known)]):.2f})" for known in (True, False)]
            print(f"| {bins} | {cells[0]} | {cells[1]} |")
        for known in (True, False):
            ratio = statistics.median(times[(10**6, known)]) / statistics.median(
                times[(1000, known)])
            print(f"\nAt 10^6 bins / at 1000 bins, range {'known' if known else 'found'}: "
                  f"{ratio:.2f}")
    with distributed.LocalCluster(n_workers=4, threads_per_worker=1, processes=True,
                                  memory_limit="3GiB", host="127.0.0.1", dashboard_address=None,
                                  worker_dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        x = client.persist(da.from_array(whole, chunks=1000))
        distributed.wait(x)
        before = set(client.run(os.getpid).values())
        start = time.perf_counter()
        counts = histogram.dask.bin_counts(x, 10**7, minmax=given)
        took = time.perf_counter() - start
        after = set(client.run(os.getpid).values())
        right = np.array_equal(counts, histogram.bin_counts(whole, 10**7, minmax=given))
        print(f"\n10^7 bins, 10^6 numbers persisted in chunks of 1000 on 4 workers of 3 GiB, "
              f"range known: {took:.2f} s, {len(before - after)} workers restarted, the same "
              f"counts as histogram.bin_counts: {'yes' if right else 'no'}")


def weighed(size):
    """Numbers made on the workers and their weights, made beside them from another seed."""
    x = numbers(size)
    w = da.exp(da.random.RandomState(20270104).normal(0.0, 3.0, size=size, chunks=CHUNK))
    return x, w


def weights(rounds, sizes):
    """Part 6: weighted histograms against Dask's, on a cluster of this machine's cores."""
    workers = os.cpu_count()
    with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None,
                                  worker_dashboard_address=None) as cluster, \
            distributed.Client(cluster):
        print(f"Weights: a LocalCluster of {workers} worker processes of one thread, numbers "
              f"and lognormal weights made on the workers in chunks of {CHUNK}, {BINS} bins, "
              f"median (fastest) of {rounds} alternating rounds\n")
        print("| numbers | histogram.dask.bin_sums | dask.array.histogram(weights=) | Dask's / "
              "ours | Dask's sums against the exact ones |\n|---:|---:|---:|---:|---|")
        for size in sizes:
            x, w = weighed(size)
            times = {"ours": [], "dasks": []}
            results = {}
            for r in range(rounds):
                order = ["ours", "dasks"] if r % 2 == 0 else ["dasks", "ours"]
                for name in order:
                    start = time.perf_counter()
                    if name == "ours":
                        results[name] = histogram.dask.bin_sums(x, w, BINS)
                    else:
                        low, high = dask.compute(x.min(), x.max())
                        results[name] = da.histogram(x, bins=BINS, range=(low, high),
                                                     weights=w)[0].compute()
                    times[name].append(time.perf_counter() - start)
            differ = int(np.sum(results["ours"] != results["dasks"]))
            worst = float(np.max(np.abs(results["dasks"] - results["ours"]) /
                                 np.maximum(np.abs(results["ours"]), 1e-300)))
            m_ours, m_dasks = statistics.median(times["ours"]), statistics.median(times["dasks"])
            print(f"| {size:.0e} | {m_ours:.2f} s ({min(times['ours']):.2f}) | {m_dasks:.2f} s "
                  f"({min(times['dasks']):.2f}) | {m_dasks / m_ours:.2f} | {differ} of {BINS} "
                  f"bins differ, by {worst:.1e} at most |", flush=True)


def main():
    if sys.argv[1:2] == ["--many-bins"]:
        many_bins(int(sys.argv[2]) if len(sys.argv) > 2 else 3)
        return
    if sys.argv[1:2] == ["--weights"]:
        weights(int(sys.argv[2]) if len(sys.argv) > 2 else 5,
                [int(float(s)) for s in sys.argv[3:]] or [10**8, 10**9])
        return
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    sizes = [int(float(s)) for s in sys.argv[2:]] or [10**8, 10**9]
    workers = os.cpu_count()
    with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None,
                                  worker_dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        print(f"A LocalCluster of {workers} worker processes of one thread each, one per core; "
              f"chunks of {CHUNK} numbers, {BINS} bins, {rounds} alternating rounds\n")
        print(HEADER.format("numbers made on the workers"))
        medians = {}
        for size in sizes:
            x = numbers(size)
            times, same = compared(x, rounds)
            medians[size] = statistics.median(times["ours"])
            print(row(f"{size:.0e}", times, same))
        if len(sizes) > 1:
            print(f"\nhistogram.dask.bin_counts from {sizes[0]:.0e} to {sizes[-1]:.0e} numbers: "
                  f"{medians[sizes[-1]] / medians[sizes[0]]:.2f} times as long")
        print()
        print(HEADER.format("numbers persisted on the workers, range found"))
        x = client.persist(numbers(sizes[0]))
        distributed.wait(x)
        print(row(f"{sizes[0]:.0e}", *compared(x, rounds)))
        del x
        print()
        print(HEADER.format("10^6 numbers persisted in chunks"))
        whole = np.random.default_rng(5).normal(50.0, 15.0, 10**6)
        given = (float(whole.min()), float(whole.max()))
        few = min(rounds, 2)  # a round of these takes minutes
        for chunks in (10**4, 5 * 10**4):
            x = client.persist(da.from_array(whole, chunks=10**6 // chunks))
            distributed.wait(x)
            print(row(f"{chunks} chunks, cluster, range found", *compared(x, few)))
            print(row(f"{chunks} chunks, cluster, range known", *compared(x, few, given)))
            del x
            local = da.from_array(whole, chunks=10**6 // chunks).persist(scheduler="threads")
            with dask.config.set(scheduler="threads"):
                print(row(f"{chunks} chunks, threads, range found", *compared(local, few)))
                print(row(f"{chunks} chunks, threads, range known",
                          *compared(local, few, given)))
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
    print()
    many_bins(min(rounds, 3))
    print()
    weights(rounds, sizes)


if __name__ == "__main__":  # process workers start by importing this file again
    main()
