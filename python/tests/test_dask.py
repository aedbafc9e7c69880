"""histogram.dask against the plain module on the whole array, on every chunking, and on a real
cluster of worker processes.

Run by ctest where dask is installed, with PYTHONPATH naming the built package.
"""

import concurrent.futures
import math

import numpy as np
import pytest

da = pytest.importorskip("dask.array")
import dask  # noqa: E402  (after the skip)

import histogram  # noqa: E402
import histogram.dask  # noqa: E402

nan, inf = math.nan, math.inf


def normal(n, seed=1):
    return np.random.default_rng(seed).normal(50.0, 15.0, n)


def with_nans(numbers, where):
    numbers = np.array(numbers, dtype=np.float64)
    numbers[where] = nan
    return numbers


# (label, the whole array, its chunks, bin counts)
CHUNKINGS = [
    ("one chunk", normal(5000), 5000, (1, 10, 1000)),
    ("uneven chunks", normal(5000, 2), ((1, 999, 3000, 7, 993),), (1, 7, 1000)),
    ("chunks of one number", normal(60, 3), 1, (1, 5, 60)),
    ("empty chunks", normal(500, 4), ((0, 100, 0, 0, 400, 0),), (3, 50)),
    ("a chunk of only NaNs", with_nans(normal(300, 5), slice(100, 200)), 100, (4, 30)),
    ("a NaN first in the first chunk", with_nans(normal(300, 6), [0, 150]), 100, (4, 30)),
    # A NaN that leads a later chunk is passed over, as in the whole.
    ("a NaN first in a later chunk", with_nans(normal(300, 7), [100, 250]), 100, (4, 30)),
    ("a NaN first after empty chunks", with_nans(normal(10, 8), [0]), ((0, 0, 10),), (2,)),
    ("an infinity in a late chunk", np.concatenate([normal(290, 9), [inf], normal(9, 10)]), 100,
     (3, 30)),
    ("minus infinity in a late chunk", np.concatenate([normal(290, 11), [-inf]]), 100, (3,)),
    ("all numbers equal", np.full(300, 7.25), 70, (1, 4)),
    ("a width below the spacing of doubles", np.array([1e16, 1e16 + 2] * 50), 7, (4, 1000)),
    ("zeros of both signs", np.array([5.0, 0.0, -0.0, 3.0, -0.0, 0.0]), 2, (2, 3)),
    ("only NaNs", np.full(10, nan), 3, (2,)),
    ("empty", np.zeros(0), 5, (3,)),
]


@pytest.mark.parametrize("label,whole,chunks,bin_counts", CHUNKINGS, ids=[c[0] for c in CHUNKINGS])
def test_every_chunking_gives_the_wholes_counts_and_chart(label, whole, chunks, bin_counts):
    numbers = da.from_array(whole, chunks=chunks)
    expected_range = histogram.minmax(whole)
    got_range = histogram.dask.minmax(numbers)
    # The same doubles, NaN for NaN, and the same zero, 0.0 or -0.0.
    assert np.array_equal(np.array(got_range), np.array(expected_range), equal_nan=True)
    assert [math.copysign(1, x) for x in got_range] == [math.copysign(1, x) for x in expected_range]
    for bin_count in bin_counts:
        counts = histogram.dask.bin_counts(numbers, bin_count)
        expected = histogram.bin_counts(whole, bin_count)
        assert counts.dtype == np.int64
        assert np.array_equal(counts, expected), (label, bin_count)
        chart = histogram.dask.chart(numbers, bin_count)
        plain = histogram.chart(whole, bin_count)
        assert chart.svg() == plain.svg()
        assert np.array_equal(chart.counts, plain.counts)
        assert np.array_equal(chart.edges, plain.edges, equal_nan=True)


def test_arrays_of_more_dimensions_are_flattened_in_their_order():
    # Flattened in C order, the whole meets the zero at [0, 20] before the one at [3, 2], which
    # lies in a chunk that comes earlier in the grid of chunks 5 by 7: the minimum is the first
    # zero, of its sign.
    chunkings = ((24, 30), (5, 7), ((0, 10, 14), (30,)), ((24,), (0, 1, 29)), (1, 30), (24, 1))
    for first_zero in (0.0, -0.0):
        whole = np.abs(normal(24 * 30, 12)).reshape(24, 30) + 1
        whole[0, 20] = first_zero
        whole[3, 2] = -first_zero
        for leader in (1.5, nan):
            whole[0, 0] = leader
            for chunks in chunkings:
                numbers = da.from_array(whole, chunks=chunks)
                expected = histogram.minmax(whole)
                got = histogram.dask.minmax(numbers)
                where = (first_zero, leader, chunks)
                assert np.array_equal(np.array(got), np.array(expected), equal_nan=True), where
                assert [math.copysign(1, x) for x in got] == [math.copysign(1, x)
                                                               for x in expected], where
                assert np.array_equal(histogram.dask.bin_counts(numbers, 9),
                                      histogram.bin_counts(whole, 9)), where


def test_other_dtypes_and_inputs():
    whole = np.arange(1000, dtype=np.int32) % 37
    assert np.array_equal(histogram.dask.bin_counts(da.from_array(whole, chunks=99), 10),
                          histogram.bin_counts(whole, 10))
    floats = normal(1000, 13).astype(np.float32)
    assert np.array_equal(histogram.dask.bin_counts(da.from_array(floats, chunks=77), 10),
                          histogram.bin_counts(floats, 10))
    # A numpy array is taken as a Dask array of one chunk.
    assert np.array_equal(histogram.dask.bin_counts(floats, 10), histogram.bin_counts(floats, 10))
    with pytest.raises(TypeError, match="the numbers must be real, not of dtype complex128"):
        histogram.dask.bin_counts(da.from_array(np.array([1j, 2j])), 2)
    with pytest.raises(ValueError, match="bin_count must be at least 1, not 0"):
        histogram.dask.bin_counts(da.from_array(floats), 0)
    with pytest.raises(TypeError, match="bin_count must be an int, not float"):
        histogram.dask.chart(da.from_array(floats), 2.5)


def test_the_schedulers_of_one_machine():
    whole = normal(20000, 14)
    numbers = da.from_array(whole, chunks=3000)
    expected = histogram.bin_counts(whole, 100)
    for scheduler in ("threads", "synchronous", "processes"):
        with dask.config.set(scheduler=scheduler):
            assert np.array_equal(histogram.dask.bin_counts(numbers, 100), expected), scheduler


def test_numbers_made_on_the_workers_are_counted_as_made():
    numbers = da.random.RandomState(15).normal(50, 15, size=100000, chunks=7000)
    whole = numbers.compute()
    assert np.array_equal(histogram.dask.bin_counts(numbers, 1000),
                          histogram.bin_counts(whole, 1000))


def listening(ports):
    """Those of the TCP ports that something listens on, from /proc."""
    found = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            lines = open(table).read().splitlines()[1:]
        except OSError:
            continue
        for line in lines:
            fields = line.split()
            port = int(fields[1].rsplit(":", 1)[1], 16)
            if fields[3] == "0A" and port in ports:  # 0A: listening
                found.add(port)
    return found


def test_a_real_cluster_of_worker_processes(tmp_path):
    distributed = pytest.importorskip("distributed")
    whole = normal(200000, 16)
    numbers = da.from_array(whole, chunks=25000)
    expected = histogram.chart(whole, 500)
    # Two worker processes of one thread each, on loopback alone and with no dashboard, their
    # folder the test's; closed however the test ends, and every wait bounded.
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None,
                                  worker_dashboard_address=None,
                                  local_directory=str(tmp_path)) as cluster, \
            distributed.Client(cluster, timeout=60) as client:
        workers = list(client.scheduler_info()["workers"])
        addresses = [cluster.scheduler_address] + workers
        assert len(workers) == 2
        assert all(address.startswith("tcp://127.0.0.1:") for address in addresses), addresses
        ports = {int(address.rsplit(":", 1)[1]) for address in addresses}
        # The workers import the package the test does, through the PYTHONPATH they inherit.
        assert set(client.run(lambda: histogram.__file__).values()) == {histogram.__file__}
        # The client is the active scheduler: the chart is counted on the workers.
        with concurrent.futures.ThreadPoolExecutor(1) as one:
            chart = one.submit(histogram.dask.chart, numbers, 500).result(timeout=120)
        assert np.array_equal(chart.counts, expected.counts)
        assert chart.svg() == expected.svg()
        assert (chart.minimum, chart.maximum) == (expected.minimum, expected.maximum)
        executed = client.run(lambda dask_worker: dask_worker.executed_count)
        assert all(count > 0 for count in executed.values()), executed
    # Nothing of the cluster listens any more.
    assert not listening(ports), listening(ports)
