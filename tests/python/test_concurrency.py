"""Computations run without the GIL: two threads compute two sources at once,
and a dask.distributed cluster maps sources over its workers; every array is
the one the client writes."""
import threading

import pytest

import qel
from conftest import PACIFIC, RUPTURE, TOHOKU, float_body, same_bits

SOURCES = [TOHOKU, (-72.73, -35.85), (153.2, 46.6), RUPTURE]


def client_options(source):
    return ["-e" + source] if isinstance(source, str) else ["-E%r/%r" % source]


def test_two_threads_compute_at_once(capfd):
    depth = qel.read_grid(PACIFIC)
    sources = SOURCES[:2]
    alone = [qel.travel_times(depth, s, threads=1).values for s in sources]
    # A count of its own for the computation changes no bit.
    assert same_bits(qel.travel_times(depth, sources[0], threads=4).values, alone[0])
    capfd.readouterr()

    results = [None, None]
    barrier = threading.Barrier(2)

    def work(k):
        barrier.wait()
        results[k] = qel.travel_times(depth, sources[k], threads=1, verbose=True)

    workers = [threading.Thread(target=work, args=(k,)) for k in range(2)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    progress = capfd.readouterr().err.replace("\r", "\n").splitlines()
    solving = [i for i, line in enumerate(progress) if line == "QEL: Calculate qel."]
    done = [i for i, line in enumerate(progress) if line.startswith("QEL: Maximum travel time")]
    assert len(solving) == 2 and len(done) == 2, progress
    # Both solvers had started before either had finished.
    assert solving[1] < done[0], progress
    for k in range(2):
        assert same_bits(results[k].values, alone[k])


def test_sources_over_a_dask_cluster(client):
    distributed = pytest.importorskip("distributed")
    expected = [float_body(client.grid(PACIFIC, "-N16", *client_options(s))) for s in SOURCES]
    depth = qel.read_grid(PACIFIC)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, dashboard_address=None,
                                  silence_logs=40) as cluster, \
            distributed.Client(cluster) as dask_client:
        shared = dask_client.scatter(depth, broadcast=True)
        futures = dask_client.map(qel.travel_times, [shared] * len(SOURCES), SOURCES, nodes=16,
                                  threads=1)
        results = dask_client.gather(futures)
    for tt, want in zip(results, expected):
        assert same_bits(tt.values.ravel(), want)
