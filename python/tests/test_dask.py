"""histogram.dask against the plain module on the whole array, on every chunking, and on a real
cluster of worker processes.

Run by ctest where dask is installed, with PYTHONPATH naming the built package.
"""

import concurrent.futures
import math
import os
import subprocess
import sys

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


@pytest.fixture(params=[2**20, 24, 0], ids=["chunks read in groups", "groups of 24 bytes",
                                             "a chunk a task"])
def grouping(request, monkeypatch):
    """Small chunks are read a group at a time; and the same cases with other groups."""
    monkeypatch.setattr(histogram.dask, "_GROUP_BYTES", request.param)


@pytest.mark.parametrize("label,whole,chunks,bin_counts", CHUNKINGS, ids=[c[0] for c in CHUNKINGS])
def test_every_chunking_gives_the_wholes_counts_and_chart(label, whole, chunks, bin_counts,
                                                          grouping):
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


def test_arrays_whose_chunk_sizes_are_not_known():
    dd = pytest.importorskip("dask.dataframe")
    pd = pytest.importorskip("pandas")
    x = da.from_array(np.array([-1.0, -2.0, 3.0, 4.0, 5.0, 6.0]), chunks=2)
    frame = dd.from_pandas(pd.DataFrame({"a": normal(1000, 20) - 50, "b": np.arange(1000.0)}),
                           npartitions=7)
    zeros = da.from_array(np.array([-0.0, 3.0, 0.0, 5.0, 0.0, -1.0, 2.0]), chunks=3)
    others = da.from_array(np.array([3.0, 0.0, -0.0, 5.0, -2.0]), chunks=2)
    cases = [
        ("a boolean selection", x[x > 0]),
        ("a selection that empties chunks", x[x > 4.5]),
        ("a selection of nothing", x[x > 100]),
        ("a DataFrame column", dd.from_pandas(pd.DataFrame({"b": range(8)}), npartitions=4).b),
        ("a filtered column", frame[frame.a > 0].a),
        ("a filtered column with a NaN first", frame.assign(a=frame.a.where(frame.b > 0)).a),
        ("a DataFrame without lengths", frame.to_dask_array()),
        ("a range whose end is -0.0", zeros[zeros <= 0]),
        ("a range whose end is 0.0", others[others >= 0]),
        ("zeros of both signs selected", zeros[zeros != 3]),
    ]
    for label, numbers in cases:
        whole = numbers.compute()
        whole = whole.to_numpy() if hasattr(whole, "to_numpy") else whole
        expected_range = histogram.minmax(whole)
        got = histogram.dask.minmax(numbers)
        assert np.array_equal(np.array(got), np.array(expected_range), equal_nan=True), label
        assert [math.copysign(1, v) for v in got] == [math.copysign(1, v)
                                                      for v in expected_range], label
        for bin_count in (1, 4, 50):
            assert np.array_equal(histogram.dask.bin_counts(numbers, bin_count),
                                  histogram.bin_counts(whole, bin_count)), (label, bin_count)


# The range's zeros: which of 0.0 and -0.0 comes first in the whole, flattened in C order, across
# chunks of two dimensions and of one.
ZERO_CASES = [
    ("a NaN chunk before the chunk of both zeros", [[1, 1, nan, nan], [-0.0, 1, 0.0, 1]], 2,
     (-0.0, 1.0)),
    ("0.0 in a later chunk of the grid, but earlier in the whole",
     [[1, 1, 1, 0.0], [-0.0, 1, 1, 1]], 2, (0.0, 1.0)),
    ("the maximum at zero", [-1.0, 0.0, -0.0, -2.0], ((1, 1, 2),), (-2.0, 0.0)),
    ("the maximum at 0.0 in a later chunk of the grid, but earlier in the whole",
     [[-1, -1, -1, 0.0], [-0.0, -1, -1, -1]], 2, (-1.0, 0.0)),
    ("the maximum at minus zero", [-1.0, -0.0, 0.0, -2.0], ((1, 1, 2),), (-2.0, -0.0)),
    ("the minimum at zero after a chunk with no zero", [3.0, 4.0, 5.0, 0.0, -0.0], 2, (0.0, 5.0)),
]


@pytest.mark.parametrize("label,whole,chunks,expected", ZERO_CASES, ids=[c[0] for c in ZERO_CASES])
def test_the_ranges_zeros(label, whole, chunks, expected, grouping):
    got = histogram.dask.minmax(da.from_array(np.array(whole), chunks=chunks))
    assert got == expected
    assert [math.copysign(1, v) for v in got] == [math.copysign(1, v) for v in expected]


def test_a_bool_array_is_counted():
    whole = np.array([True, False, True, True])
    assert np.array_equal(histogram.dask.bin_counts(da.from_array(whole, chunks=3), 2),
                          histogram.bin_counts(whole, 2))


class CountingScheduler:
    """The threaded scheduler, counting the computations it is handed."""

    def __init__(self):
        self.calls = 0

    def __call__(self, graph, keys, **kwargs):
        self.calls += 1
        return dask.threaded.get(graph, keys, **kwargs)


def test_lazy_results_and_a_given_range():
    import dask.threaded  # noqa: F401

    x = da.from_array(normal(10000, 21), chunks=1000)
    y = da.from_array(normal(5000, 22), chunks=700)
    expected_x, expected_y = histogram.bin_counts(x.compute(), 30), histogram.bin_counts(
        y.compute(), 30)
    counting = CountingScheduler()
    with dask.config.set(scheduler=counting):
        lazy_x = histogram.dask.bin_counts(x, 30, compute=False)
        lazy_y = histogram.dask.bin_counts(y, 30, compute=False)
        range_x = histogram.dask.minmax(x, compute=False)
        assert counting.calls == 0
        assert isinstance(lazy_x, da.Array) and lazy_x.dtype == np.int64 and lazy_x.shape == (30,)
        counts_x, counts_y, got_range = dask.compute(lazy_x, lazy_y, range_x)
        assert counting.calls == 1
        assert np.array_equal(counts_x, expected_x) and np.array_equal(counts_y, expected_y)
        assert got_range == histogram.minmax(x.compute())
        # Computed: two passes without the range, one with it.
        counting.calls = 0
        assert np.array_equal(histogram.dask.bin_counts(x, 30), expected_x)
        assert counting.calls == 2
        counting.calls = 0
        given = histogram.dask.bin_counts(x, 30, minmax=got_range)
        assert counting.calls == 1 and np.array_equal(given, expected_x)
        # A given range's graph has no task of the range, and a number outside it is refused.
        lazy = histogram.dask.bin_counts(x, 30, minmax=got_range, compute=False)
        assert not [key for key in dict(lazy.__dask_graph__()) if "histogram-range" in str(key)]
        with pytest.raises(ValueError, match="is outside the range from 0 to 1"):
            histogram.dask.bin_counts(x, 30, minmax=(0, 1))
        # A bin count whose counts do not fit is refused before any task runs.
        counting.calls = 0
        with pytest.raises(MemoryError, match="^1000000000000 bins do not fit in memory$"):
            histogram.dask.bin_counts(x, 10**12)
        with pytest.raises(MemoryError, match="^1000000000000 bins do not fit in memory$"):
            histogram.dask.chart(x, 10**12)
        assert counting.calls == 0


def test_the_graph_grows_with_the_chunks():
    sizes = {}
    for chunks in (10, 1000):
        x = da.from_array(normal(chunks * 3, 23), chunks=3)
        graph = histogram.dask.bin_counts(x, 5, compute=False).__dask_graph__()
        sizes[chunks] = (len(dict(graph)), len(graph.layers))
    # Tasks in proportion to the chunks, and layers that do not grow with them but for the
    # levels of the trees; and small chunks read a group at a time, so that the 1000 chunks'
    # own tasks are most of the graph.
    assert sizes[1000][0] <= 1.2 * 1000, sizes
    assert sizes[1000][1] <= sizes[10][1] + 6, sizes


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


def test_chunks_of_float32_are_read_without_a_copy():
    # A float32 array of 10^7 numbers in ten chunks, counted on the threaded scheduler: the peak of
    # the process's memory grows by far less than a float64 copy of a chunk (80 MB for ten).
    script = """
import resource, numpy as np, dask, dask.array as da, histogram.dask
x = np.empty(10**7, np.float32)
for i in range(0, x.size, 10**5):
    x[i:i + 10**5] = np.random.default_rng(i).normal(50, 15, 10**5)
numbers = da.from_array(x, chunks=10**6)
def peak():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
before = peak()
with dask.config.set(scheduler="threads"):
    histogram.dask.bin_counts(numbers, 1000)
    histogram.dask.bin_counts(numbers, 1000, minmax=histogram.dask.minmax(numbers))
print(peak() - before)
"""
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    assert int(run.stdout) < 16 * 2**20, int(run.stdout)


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


def test_a_worker_without_the_package_fails_the_call(tmp_path):
    distributed = pytest.importorskip("distributed")
    # A worker process of its own, started as a cluster's are, whose Python has no path to the
    # package: its environment without PYTHONPATH, in a folder of its own.
    environment = {name: value for name, value in os.environ.items() if name != "PYTHONPATH"}
    with distributed.LocalCluster(n_workers=0, host="127.0.0.1",
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster, timeout=60) as client:
        worker = subprocess.Popen(
            [sys.executable, "-m", "distributed.cli.dask_worker", cluster.scheduler_address,
             "--nthreads", "1", "--no-dashboard", "--host", "127.0.0.1", "--local-directory",
             str(tmp_path), "--no-nanny"],
            cwd=tmp_path, env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            client.wait_for_workers(1, timeout=60)
            x = da.from_array(normal(1000, 24), chunks=100)
            assert float(x.sum().compute()) == pytest.approx(normal(1000, 24).sum())
            # On a thread of its own, which a call that hangs leaves behind when the client closes.
            one = concurrent.futures.ThreadPoolExecutor(1)
            call = one.submit(histogram.dask.bin_counts, x, 10)
            one.shutdown(wait=False)
            with pytest.raises(ModuleNotFoundError, match="cannot import the module histogram"):
                call.result(timeout=60)
        finally:
            worker.kill()
            worker.wait()


def chunk_tasks(lazy):
    """How many tasks of a lazy result's graph read chunks: those of the range, or of the counts."""
    return sum(1 for key in dict(lazy.__dask_graph__())
               if "-chunk" in (key[0] if isinstance(key, tuple) else key))


def test_small_chunks_are_read_in_groups_of_at_most_32():
    x = da.arange(100000, chunks=1000)
    cases = [
        # 1000 chunks of 80 bytes: 32 a task, the last task the rest.
        ("small chunks", da.from_array(np.arange(10000.0), chunks=10), 32),
        ("chunks of a mebibyte", da.from_array(np.zeros(2**18), chunks=2**17), 2),
        # Chunks whose sizes are not known are read one a task.
        ("chunks of unknown size", x[x % 2 == 0], 100),
        ("one chunk", da.from_array(np.arange(5.0), chunks=5), 1),
    ]
    for label, numbers, tasks in cases:
        assert chunk_tasks(histogram.dask.bin_counts(numbers, 3, minmax=(0, 2e5),
                                                     compute=False)) == tasks, label
        assert chunk_tasks(histogram.dask.minmax(numbers, compute=False)) == tasks, label


def test_a_thousand_chunks_of_one_number(grouping):
    numbers = da.from_array(np.arange(1000.0), chunks=1)
    assert histogram.dask.minmax(numbers) == (0.0, 999.0)
    assert np.array_equal(histogram.dask.bin_counts(numbers, 4), [250, 250, 250, 250])


def test_the_first_zero_of_a_chunk_read_in_blocks():
    # A chunk of 30000 numbers is read in two blocks: its first zero, -0.0 at [0, 0], comes
    # before the later block's 0.0 at [200, 50], and the next chunk's at [150, 150].
    whole = np.ones((300, 200), dtype=np.float32)
    whole[0, 0] = -0.0
    whole[200, 50] = whole[150, 150] = 0.0
    got = histogram.dask.minmax(da.from_array(whole, chunks=(300, 100)))
    assert got == histogram.minmax(whole) == (-0.0, 1.0)
    assert math.copysign(1, got[0]) == -1


def test_a_given_range_is_taken_in_the_numbers_dtype():
    floats = np.float32([0, 0.1, 0.05])
    assert np.array_equal(histogram.bin_counts(floats, 2, minmax=(0, 0.1)), [1, 2])
    assert np.array_equal(
        histogram.dask.bin_counts(da.from_array(floats, chunks=2), 2, minmax=(0, 0.1)), [1, 2])


def test_a_refusal_names_the_index_in_the_whole():
    whole = np.arange(1000.0)
    message = "the number at index 501, 501, is outside the range from 0 to 500"
    with pytest.raises(ValueError, match=f"^{message}$"):
        histogram.bin_counts(whole, 5, minmax=(0, 500))
    with pytest.raises(ValueError, match=f"^{message}$"):
        histogram.dask.bin_counts(da.from_array(whole, chunks=100), 5, minmax=(0, 500))
    # In two dimensions, C order: [3, 7] of a 10 by 10 array in chunks of 4 by 4.
    square = np.zeros((10, 10))
    square[3, 7] = 9.0
    with pytest.raises(ValueError, match="^the number at index 37, 9, is outside"):
        histogram.dask.bin_counts(da.from_array(square, chunks=4), 5, minmax=(0, 1))
    # Where the chunks' sizes are not known, no index.
    x = da.from_array(whole, chunks=100)
    with pytest.raises(ValueError, match=r"^a number, \d+, is outside the range from 0 to 500$"):
        histogram.dask.bin_counts(x[x >= 0], 5, minmax=(0, 500))


def test_a_lazy_range_unpacks():
    x = da.from_array(normal(1000, 25), chunks=100)
    low, high = histogram.dask.minmax(x, compute=False)
    assert dask.compute(low, high) == histogram.minmax(x.compute())
    counts, edges = da.histogram(x, 10, range=histogram.dask.minmax(x, compute=False))
    assert np.array_equal(counts.compute(),
                          np.histogram(x.compute(), 10, range=histogram.minmax(x.compute()))[0])


DTYPES = [np.bool_, np.int8, np.uint8, np.int16, np.uint16, np.int32, np.uint32, np.int64,
          np.uint64, np.float16, np.float32, np.float64, np.longdouble]


def test_every_dtype_through_pickle_on_the_processes_scheduler():
    import pickle

    lazy, expected = [], []
    for dtype in DTYPES:
        whole = (np.arange(100) % 7).astype(dtype)
        moved = pickle.loads(pickle.dumps(whole))
        assert np.array_equal(histogram.bin_counts(moved, 3), histogram.bin_counts(whole, 3))
        expected.append(histogram.bin_counts(whole, 3, minmax=(0, 6)))
        lazy.append(histogram.dask.bin_counts(da.from_array(whole, chunks=30), 3, minmax=(0, 6),
                                              compute=False))
    for dtype, got, want in zip(DTYPES, dask.compute(*lazy, scheduler="processes"), expected):
        assert np.array_equal(got, want), dtype


def test_a_group_hands_on_what_its_numbers_hold():
    # 100 chunks of 20 numbers, 32 chunks a task, at 10^6 bins: each task hands on the bins its
    # 640 numbers fall in, not a million counts.
    numbers = da.from_array(normal(2000, 26), chunks=20)
    lazy = histogram.dask.bin_counts(numbers, 10**6, minmax=(-100, 200), compute=False)
    graph = dict(lazy.__dask_graph__())
    groups = [key for key in graph if "-chunk" in key[0] and "counts" in key[0]]
    assert len(groups) == 4
    for bins, counts in dask.get(graph, groups):
        assert bins is not None and bins.size == counts.size <= 640
        assert np.all(np.diff(bins) > 0)
    assert np.array_equal(lazy.compute(), histogram.bin_counts(numbers.compute(), 10**6,
                                                               minmax=(-100, 200)))


def test_the_tree_adds_few_arrays_of_many_bins_at_once():
    numbers = da.from_array(normal(4000, 27), chunks=10)
    for bin_count, most in ((10, 32), (10**6, 7), (10**7, 2)):
        graph = dict(histogram.dask.bin_counts(numbers, bin_count, minmax=(-100, 200),
                                               compute=False).__dask_graph__())
        adding = [task for key, task in graph.items() if "-add-" in key[0]]
        assert adding and max(len(task) - 2 for task in adding) <= most, bin_count


def test_many_bins_within_a_workers_memory(tmp_path):
    distributed = pytest.importorskip("distributed")
    # 10^7 bins on workers of 500 MiB, 10^6 numbers persisted in 100 chunks: a task that added 32
    # arrays of 10^7 counts (80 MB each) at once would not fit; what does, and passes, is the
    # numbers' bins and sums of two arrays at a time.
    whole = normal(10**6, 28)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  memory_limit="500MiB", host="127.0.0.1",
                                  dashboard_address=None, worker_dashboard_address=None,
                                  local_directory=str(tmp_path)) as cluster, \
            distributed.Client(cluster, timeout=60) as client:
        numbers = client.persist(da.from_array(whole, chunks=10**4))
        distributed.wait(numbers)
        with concurrent.futures.ThreadPoolExecutor(1) as one:
            counts = one.submit(histogram.dask.bin_counts, numbers, 10**7,
                                minmax=(-100, 200)).result(timeout=300)
        assert np.array_equal(counts, histogram.bin_counts(whole, 10**7, minmax=(-100, 200)))


def same_bits(a, b):
    a, b = np.asarray(a, dtype=np.float64), np.asarray(b, dtype=np.float64)
    return a.shape == b.shape and bool(np.all((a.view(np.int64) == b.view(np.int64)) |
                                              (np.isnan(a) & np.isnan(b))))


# (label, numbers' chunks, weights' chunks): aligned, or not, which the weights are rechunked to.
WEIGHT_CHUNKINGS = [
    ("one chunk each", 6000, 6000),
    ("aligned", 777, 777),
    ("not aligned", 777, 2500),
    ("uneven against even", ((1, 999, 3000, 7, 1993),), 1000),
    ("chunks of a few numbers", 7, 3),
]


@pytest.mark.parametrize("label,chunks,weight_chunks", WEIGHT_CHUNKINGS,
                         ids=[c[0] for c in WEIGHT_CHUNKINGS])
def test_weighted_sums_are_the_wholes_on_any_chunking(label, chunks, weight_chunks, grouping):
    rng = np.random.default_rng(59)
    whole = normal(6000, 30)
    weights = rng.lognormal(0, 4, whole.size) * rng.choice([-1, 1], whole.size)
    weights[100] = inf
    weights[4000] = nan
    numbers = da.from_array(whole, chunks=chunks)
    weighing = da.from_array(weights, chunks=weight_chunks)
    for bin_count in (1, 10, 1000, 10**5):
        expected = histogram.bin_sums(whole, weights, bin_count)
        got = histogram.dask.bin_sums(numbers, weighing, bin_count)
        assert got.dtype == np.float64
        assert same_bits(got, expected), (label, bin_count)
        given = histogram.dask.bin_sums(numbers, weighing, bin_count, minmax=(-50, 150))
        assert same_bits(given, histogram.bin_sums(whole, weights, bin_count, (-50, 150)))
    # In Dask's words: lazy sums and numpy's edges, a range leaving out what lies outside it.
    hist, edges = histogram.dask.histogram(numbers, 20, range=(40, 60), weights=weighing)
    plain_hist, plain_edges = histogram.histogram(whole, 20, range=(40, 60), weights=weights)
    assert isinstance(hist, da.Array) and isinstance(edges, np.ndarray)
    assert same_bits(hist.compute(), plain_hist) and same_bits(edges, plain_edges)
    for weighed in (None, weighing):
        lazy, _ = histogram.dask.histogram(numbers, 7, weights=weighed, density=True)
        plain = histogram.histogram(whole, 7, weights=None if weighed is None else weights,
                                    density=True)[0]
        assert same_bits(lazy.compute(), plain)
    counts, _ = histogram.dask.histogram(numbers, 7, range=(0, 50))
    assert counts.dtype == np.int64
    assert np.array_equal(counts.compute(), histogram.histogram(whole, 7, range=(0, 50))[0])


def test_weighted_sums_on_every_scheduler_and_dtype():
    rng = np.random.default_rng(60)
    whole = normal(20000, 31)
    for dtype in (np.float64, np.float32, np.int64, np.uint8, np.float16, np.longdouble):
        weights = (rng.integers(0, 200, whole.size) * (1 if dtype is np.uint8 else 2**40)
                   ).astype(dtype) if np.dtype(dtype).kind in "iu" else rng.normal(
            size=whole.size).astype(dtype)
        expected = histogram.bin_sums(whole, weights, 100)
        numbers = da.from_array(whole, chunks=3000)
        weighing = da.from_array(weights, chunks=4000)
        for scheduler in ("threads", "synchronous", "processes"):
            with dask.config.set(scheduler=scheduler):
                got = histogram.dask.bin_sums(numbers, weighing, 100)
                assert same_bits(got, expected), (dtype, scheduler)
    # Lazy, for dask.compute with other work.
    lazy = histogram.dask.bin_sums(numbers, weighing, 100, compute=False)
    assert isinstance(lazy, da.Array) and lazy.dtype == np.float64
    assert same_bits(dask.compute(lazy)[0], expected)


def test_weighted_sums_of_chunks_of_unknown_size():
    x = da.from_array(normal(3000, 32), chunks=500)
    w = da.from_array(np.random.default_rng(61).normal(size=3000), chunks=500)
    keep = x > 50
    whole_x, whole_w = x.compute(), w.compute()
    expected = histogram.bin_sums(whole_x[whole_x > 50], whole_w[whole_x > 50], 30)
    assert same_bits(histogram.dask.bin_sums(x[keep], w[keep], 30), expected)
    with pytest.raises(ValueError, match="where the sizes of the chunks are not known, the "
                                         "weights must be chunked as the numbers are"):
        histogram.dask.bin_sums(x[keep], w.rechunk(1000)[keep.rechunk(1000)], 30)


def test_weighted_refusals():
    numbers = da.from_array(normal(100, 33), chunks=30)
    with pytest.raises(ValueError) as raised:
        histogram.dask.bin_sums(numbers, da.ones(99, chunks=30), 10)
    assert str(raised.value) == "the weights must have the shape of the numbers, (100,), not (99,)"
    with pytest.raises(TypeError) as raised:
        histogram.dask.bin_sums(numbers, da.from_array(np.ones(100) * 1j, chunks=30), 10)
    assert str(raised.value) == "the weights must be real, not of dtype complex128"
    whole = numbers.compute()
    whole[77] = 1000.0
    with pytest.raises(ValueError) as raised:
        histogram.dask.bin_sums(da.from_array(whole, chunks=30), da.ones(100, chunks=30), 10,
                                minmax=(-100, 200))
    assert str(raised.value) == "the number at index 77, 1000, is outside the range from -100 to 200"
    with pytest.raises(TypeError, match="bins must be a number of bins"):
        histogram.dask.histogram(numbers, [0, 1, 2])


def test_what_weighted_groups_hand_on():
    # 100 chunks of 20 numbers at 10^6 bins: each task hands on the state of the bins its 640
    # numbers fall in, never a row for each of 10^6 bins; the tree adds states two at a time
    # where they are of every bin.
    numbers = da.from_array(normal(2000, 34), chunks=20)
    weights = da.from_array(np.random.default_rng(62).lognormal(0, 3, 2000), chunks=20)
    lazy = histogram.dask.bin_sums(numbers, weights, 10**6, minmax=(-100, 200), compute=False)
    graph = dict(lazy.__dask_graph__())
    groups = [key for key in graph if "-chunk" in key[0] and "sums" in key[0]]
    assert len(groups) == 4
    for base, cells, bins, digits, specials in dask.get(graph, groups):
        assert bins is not None and bins.size == digits.shape[0] == specials.size <= 640
    adding = [task for key, task in graph.items() if "-add-" in key[0]]
    assert max(len(task) - 2 for task in adding) <= 2
    assert same_bits(lazy.compute(), histogram.bin_sums(numbers.compute(), weights.compute(),
                                                        10**6, minmax=(-100, 200)))


def test_weighted_sums_on_a_cluster(tmp_path):
    distributed = pytest.importorskip("distributed")
    rng = np.random.default_rng(63)
    whole = normal(200000, 35)
    weights = rng.lognormal(0, 3, whole.size)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None,
                                  worker_dashboard_address=None,
                                  local_directory=str(tmp_path)) as cluster, \
            distributed.Client(cluster, timeout=60):
        numbers = da.from_array(whole, chunks=25000)
        weighing = da.from_array(weights, chunks=30000)
        with concurrent.futures.ThreadPoolExecutor(1) as one:
            got = one.submit(histogram.dask.bin_sums, numbers, weighing, 500).result(timeout=120)
    assert same_bits(got, histogram.bin_sums(whole, weights, 500))
