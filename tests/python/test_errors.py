"""Failures arrive as exceptions that carry the library's status and the
client's exit code, of the built-in kind that fits; the interpreter goes on,
even past the library's rules that end the client."""
import struct

import pytest

import qel
from conftest import GLOBAL, PACIFIC, TOHOKU


def header_only(path, nx, ny):
    """A native float grid's header, without its values, on the sphere (1/256° nodes)."""
    inc = 1 / 256
    half = (ny - 1) * inc / 2
    head = struct.pack("<3i", nx, ny, 0)
    head += struct.pack("<10d", 0.0, (nx - 1) * inc, -half, half, 0.0, 0.0, inc, inc, 1.0, 0.0)
    head += bytes(892 - len(head))
    with open(path, "wb") as f:
        f.write(head)
    return str(path)


def tohoku_tt():
    return qel.travel_times(PACIFIC, TOHOKU, nodes=8)


def lines(path, text):
    path.write_text(text)
    return str(path)


# id: (the call, given a scratch folder; the exception, built-in kind, status, exit code).
CASES = {
    "missing grid": (lambda t: qel.read_grid(str(t / "none.b")), qel.QelOSError, OSError, 19, 1),
    "missing netCDF grid": (lambda t: qel.travel_times(str(t / "none.nc"), TOHOKU),
                            qel.QelOSError, OSError, 19, 1),
    "unknown grid name": (lambda t: qel.read_grid(str(t / "grid.xyz")), qel.QelValueError,
                          ValueError, 1, 1),
    "epicentre on land": (lambda t: qel.travel_times(PACIFIC, (140.0, 36.0)), qel.QelValueError,
                          ValueError, 5, 1),
    "epicentre outside": (lambda t: qel.travel_times(PACIFIC, (60.0, 0.0)), qel.QelValueError,
                          ValueError, 6, 1),
    "nodes": (lambda t: qel.travel_times(PACIFIC, TOHOKU, nodes=12), qel.QelValueError,
              ValueError, 9, 1),
    "no threads": (lambda t: qel.travel_times(PACIFIC, TOHOKU, threads=0), qel.QelValueError,
                   ValueError, 1, 1),
    "min_depth above sea level": (lambda t: qel.travel_times(PACIFIC, TOHOKU, min_depth=5),
                                  qel.QelValueError, ValueError, 30, 1),
    "4 GB limit, a header alone": (
        lambda t: qel.read_grid(header_only(t / "huge.b", 40000, 30000)),
        qel.QelMemoryError, MemoryError, 12, 31),
    "4 GB limit, a header alone, computing": (
        lambda t: qel.travel_times(header_only(t / "huge.b", 40000, 30000), TOHOKU),
        qel.QelMemoryError, MemoryError, 12, 31),
    "4 GB limit, a region of a grid in memory": (
        lambda t: qel.travel_times(qel.read_grid(GLOBAL), TOHOKU,
                                   region=(20, 20 + 360 * 20000, -90, 90)),
        qel.QelMemoryError, MemoryError, 12, 31),
    "missing station file": (lambda t: qel.arrivals(tohoku_tt(), str(t / "none.txt")),
                             qel.QelOSError, OSError, 19, 1),
    "bad station record": (lambda t: qel.arrivals(tohoku_tt(), lines(t / "s.txt", "142.0\n")),
                           qel.QelValueError, ValueError, 0, 1),
    "bad epicentre record": (lambda t: qel.travel_times(PACIFIC, lines(t / "e.txt", "x\n")),
                             qel.QelValueError, ValueError, 0, 1),
}


@pytest.mark.parametrize("case", CASES)
def test_failure_is_an_exception(tmp_path, case):
    call, kind, builtin, status, exit_code = CASES[case]
    with pytest.raises(kind) as caught:
        call(tmp_path)
    error = caught.value
    assert isinstance(error, qel.QelError) and isinstance(error, builtin)
    assert (error.status, error.exit_code) == (status, exit_code)
    if exit_code == 31:
        assert "requires more memory" in str(error)


def test_messages_are_the_librarys(tmp_path):
    with pytest.raises(qel.QelError) as caught:
        qel.travel_times(PACIFIC, (140.0, 36.0))
    assert str(caught.value) == "[err=5] Epicenter lies on land!"
    with pytest.raises(qel.QelError) as caught:
        qel.arrivals(tohoku_tt(), lines(tmp_path / "s.txt", "# gauges\n142.0 40.0 A\n150.0\n"))
    assert str(caught.value).startswith("qel_client: Error reading station location record # 1")
