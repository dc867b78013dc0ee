"""The Python package against the built C library and the program's tools:
exact cutoffs with numpy broadcasting, statuses as exceptions, tables read
and queried, tables written."""
import math
import os
import re
import struct
import subprocess
import threading
import time

import numpy as np
import pytest

import vantrel
from conftest import bits, inspect_row, interrupted_after, run, INSPECT

SOURCE_DIR = os.environ.get("SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))


# --- Exact cutoffs.

POINTS = [(137, 42.5, -1), (2, 1e-4, -1), (2, 3e7, -1), (1800, 5.0, -1), (3000, 1e6, -1),
          (10, 11.0, 1), (137, 200.0, 1), (1800, 2415.0, 1)]


@pytest.mark.parametrize("l,beta,K", POINTS)
def test_scalar_is_the_library_point_to_the_bit(l, beta, K):
    """A scalar point gives numpy scalars, those of `vantrel-inspect cutoff`."""
    c = vantrel.cutoff(l, beta, K)
    assert all(isinstance(v, np.float64) for v in c)
    want = inspect_row("cutoff", l, repr(beta), K)
    assert bits([c.x, c.D, c.err]).tolist() == bits([want["x"], want["D"], want["err"]]).tolist()
    x, D, err = c  # unpacks as a tuple
    assert x == c.x and 0 <= err < vantrel.search_accuracy(l)


def test_broadcasting_gives_each_point_as_alone():
    l = np.array([[2], [30], [900]])                 # (3, 1)
    beta = np.array([0.01, 1.0, 120.0, 5e4])          # (4,)
    c = vantrel.cutoff(l, beta, -1)
    assert c.x.shape == c.D.shape == c.err.shape == (3, 4)
    for i in range(3):
        for j in range(4):
            one = vantrel.cutoff(int(l[i, 0]), float(beta[j]), -1)
            assert bits([c.x[i, j], c.D[i, j], c.err[i, j]]).tolist() == bits(list(one)).tolist()
    # K broadcasts too; lists and 0-d arrays are accepted.
    mixed = vantrel.cutoff([50, 50], np.array(1000.0), [-1, 1])
    assert mixed.x.shape == (2,) and mixed.x[0] != mixed.x[1]
    empty = vantrel.cutoff(np.zeros((0, 2), dtype=int), 1.0, -1)
    assert empty.x.shape == (0, 2)


def test_integral_floats_are_multipoles():
    assert bits(vantrel.cutoff(137.0, 42.5, -1.0).x) == bits(vantrel.cutoff(137, 42.5, -1).x)
    for bad in (137.5, math.nan):
        with pytest.raises(ValueError):
            vantrel.cutoff(bad, 42.5, -1)
    with pytest.raises(TypeError):
        vantrel.cutoff(True, 42.5, -1)


BAD_POINTS = [
    # l, beta, K, eps, status
    (0, 42.5, -1, 1e-6, vantrel.Status.ENOCUTOFF),
    (-1, 42.5, -1, 1e-6, vantrel.Status.EL),
    (9507, 42.5, -1, 1e-6, vantrel.Status.EL),
    (2**40, 42.5, -1, 1e-6, vantrel.Status.EL),
    (-2**40, 42.5, -1, 1e-6, vantrel.Status.EL),
    (137, math.nan, -1, 1e-6, vantrel.Status.EBETA),
    (137, -3.0, -1, 1e-6, vantrel.Status.EBETA),
    (137, 0.0, -1, 1e-6, vantrel.Status.EBETA),
    (137, math.inf, -1, 1e-6, vantrel.Status.EBETA),
    (137, 42.5, 2, 1e-6, vantrel.Status.EK),
    (137, 42.5, -2, 1e-6, vantrel.Status.EK),
    (137, 42.5, 2**33, 1e-6, vantrel.Status.EK),
    (137, 42.5, -1, 1e-31, vantrel.Status.EEPS),
    (137, 42.5, -1, 0.5, vantrel.Status.EEPS),
    (137, 42.5, -1, math.nan, vantrel.Status.EEPS),
    (137, 137.0, 1, 1e-6, vantrel.Status.ENOMODE),
    (137, 200.5, 1, 1e-6, vantrel.Status.ENOMODE),
]


@pytest.mark.parametrize("l,beta,K,eps,status", BAD_POINTS)
def test_a_status_is_an_exception_with_the_library_text(l, beta, K, eps, status):
    with pytest.raises(vantrel.VantrelError) as e:
        vantrel.cutoff(l, beta, K, eps)
    assert e.value.status == status
    assert isinstance(e.value, ValueError) and isinstance(e.value, vantrel.ArgumentError)
    assert e.value.text == vantrel.strerror(status) and e.value.text in str(e.value)
    assert e.value.name == "VANTREL_" + status.name
    assert f"l={max(min(l, 2**31 - 1), -2**31)}" in str(e.value)


def test_errors_nan_marks_only_the_failed_points():
    l = np.array([137, 0, 137, 137])
    beta = np.array([42.5, 42.5, 137.0, 200.0])
    K = np.array([-1, -1, 1, 1])
    c = vantrel.cutoff(l, beta, K, errors="nan")
    assert np.isnan(c.x).tolist() == [False, True, True, False]
    assert bits(c.x[0]) == bits(vantrel.cutoff(137, 42.5, -1).x)
    with pytest.raises(vantrel.ArgumentError) as e:   # the first failed point is named
        vantrel.cutoff(l, beta, K)
    assert e.value.status == vantrel.Status.ENOCUTOFF and "index (1,)" in str(e.value)
    with pytest.raises(ValueError):
        vantrel.cutoff(l, beta, K, errors="ignore")


def test_a_larger_threshold_is_reached_further_out():
    eps = [1e-30, 1e-10, 1e-6, 1e-3]
    for l, beta, K in ((20, 3.0, -1), (500, 2000.0, -1), (40, 41.0, 1)):
        xs = [float(vantrel.cutoff(l, beta, K, e).x) for e in eps]
        assert xs == sorted(xs) and len(set(xs)) == len(xs), (l, beta, K, xs)


def flat_cutoff(l, eps):
    """ln z where l j_l(z) = eps on the rising side: the cutoff of the flat
    limit, from the power series of the spherical Bessel function."""
    def jl(z):
        term = z**l / math.prod(range(1, 2 * l + 2, 2))
        total, k = 0.0, 0
        while abs(term) > 1e-18 * abs(total) or k < 2:
            total += term
            k += 1
            term *= -z * z / (2 * k * (2 * l + 2 * k + 1))
        return total
    lo, hi = 1e-12, float(l)
    for _ in range(200):
        mid = math.sqrt(lo * hi)
        lo, hi = (mid, hi) if l * jl(mid) < eps else (lo, mid)
    return math.log(lo)


@pytest.mark.parametrize("l", [2, 10, 100])
@pytest.mark.parametrize("K,beta", [(-1, 1e6), (1, 1000001.0)])
def test_large_beta_is_the_flat_limit(l, K, beta):
    """beta -> infinity at fixed beta r: Phi_l -> j_l(beta r), both geometries."""
    for eps in (1e-6, 1e-10):
        dx = float(vantrel.cutoff(l, beta, K, eps).x) - flat_cutoff(l, eps)
        assert abs(dx) < 2 * vantrel.search_accuracy(l), (eps, dx)


@pytest.mark.parametrize("l", [2, 10, 100])
def test_flat_space_is_the_flat_limit_at_any_beta(l):
    """K = 0: x = ln(beta chi) of l j_l(beta chi) = eps, the same at every beta."""
    for eps in (1e-6, 1e-10):
        c = vantrel.cutoff(l, [1e-4, 1.0, 42.5, 1e10], 0, eps)
        assert len(set(bits(c.x).tolist())) == 1 and len(set(bits(c.D).tolist())) == 1, c
        assert abs(float(c.x[0]) - flat_cutoff(l, eps)) < 2 * vantrel.search_accuracy(l)


def test_cutoffs_in_threads_agree():
    l = np.arange(2, 400)
    want = vantrel.cutoff(l, 77.0, -1)
    got = [None] * 4

    def work(k):
        got[k] = vantrel.cutoff(l, 77.0, -1)
    threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for g in got:
        assert bits(g.x).tolist() == bits(want.x).tolist()


# --- Arguments that are not what they stand for.

REFUSED = [
    # what, call, the argument named
    ("complex l", lambda t, p: vantrel.cutoff(137 + 5j, 42.5, -1), "l"),
    ("complex beta", lambda t, p: vantrel.cutoff(137, 42.5 + 0j, -1), "beta"),
    ("complex K", lambda t, p: vantrel.cutoff(137, 42.5, -1 + 1j), "K"),
    ("complex eps", lambda t, p: vantrel.cutoff(137, 42.5, -1, 1e-6 + 0j), "eps"),
    ("string l", lambda t, p: vantrel.cutoff("137", 42.5, -1), "l"),
    ("bytes beta", lambda t, p: vantrel.cutoff(137, b"42.5", -1), "beta"),
    ("string eps", lambda t, p: vantrel.cutoff(137, 42.5, -1, eps="1e-6"), "eps"),
    ("string in an object array", lambda t, p: vantrel.cutoff(np.array([137, "138"], dtype=object),
                                                              42.5, -1), "l"),
    ("boolean beta", lambda t, p: vantrel.cutoff(137, True, -1), "beta"),
    ("datetime64 l", lambda t, p: vantrel.cutoff(np.datetime64(137, "D"), 42.5, -1), "l"),
    ("timedelta64 beta", lambda t, p: vantrel.cutoff(137, np.timedelta64(42, "s"), -1), "beta"),
    ("masked l", lambda t, p: vantrel.cutoff(np.ma.array([137, 2], mask=[False, True]), 42.5, -1),
     "l"),
    ("masked beta", lambda t, p: vantrel.cutoff(137, np.ma.masked_invalid([42.5, np.nan]), -1),
     "beta"),
    ("query: string beta", lambda t, p: t.cutoff(20, "10.0", -1), "beta"),
    ("query: complex l", lambda t, p: t.cutoff(20 + 0j, 10.0, -1), "l"),
    ("series: string l", lambda t, p: t.series("2", -1), "l"),
    ("write_table: string lmax", lambda t, p: vantrel.write_table("-151", 1, p), "lmax"),
    ("write_table: complex ketamax", lambda t, p: vantrel.write_table(-151, 1 + 0j, p), "ketamax"),
    ("search_accuracy: string", lambda t, p: vantrel.search_accuracy("137"), "l"),
]


@pytest.mark.parametrize("what,call,name", REFUSED, ids=[r[0] for r in REFUSED])
def test_values_that_are_no_real_numbers_are_refused(small_run, workdir, what, call, name):
    """Complex numbers were cut to their real part, strings and bytes parsed,
    dates taken as counts and masks ignored: each is a TypeError naming the
    argument, and nothing is written."""
    p = workdir / "refused_argument.dat"
    with vantrel.Table(small_run) as t:
        with pytest.raises(TypeError, match=rf"^{name} must"):
            call(t, p)
    assert not p.exists()


def test_real_numbers_of_any_type_are_still_taken():
    from decimal import Decimal
    from fractions import Fraction
    want = vantrel.cutoff(137, 42.5, -1, 1e-6)
    for l, beta, K, eps in ((Fraction(137), Decimal("42.5"), np.int8(-1), Decimal("1e-6")),
                            (np.uint16(137), np.float32(42.5), -1.0, Fraction(1, 10**6)),
                            (np.array([137], dtype=object), [Fraction(85, 2)], [-1], 1e-6)):
        got = vantrel.cutoff(l, beta, K, eps)
        assert bits(np.ravel(got.x)).tolist() == bits([want.x]).tolist(), (l, beta, K, eps)


def test_search_accuracy_of_a_multipole():
    assert vantrel.search_accuracy(137) == max(1e-8, 1e-4 / 137)
    assert vantrel.search_accuracy(1) == 1e-4 and vantrel.search_accuracy(2**40) == 1e-8
    assert bits(vantrel.search_accuracy(np.array([2, 20000]))).tolist() == bits([5e-5, 1e-8]).tolist()
    for l in (0, -3, [2, 0]):
        with pytest.raises(vantrel.ArgumentError) as e:
            vantrel.search_accuracy(l)
        assert e.value.status == vantrel.Status.EL and "l=" in str(e.value)
    with pytest.raises(ValueError):
        vantrel.search_accuracy(2.5)


# --- Interrupts.

def test_ctrl_c_stops_a_long_batch_between_short_chunks():
    """The C call cannot be interrupted; the batch runs in chunks of about
    0.05 s, and a KeyboardInterrupt is raised between two of them instead of
    after the whole batch (here tens of seconds)."""
    delay = interrupted_after("rng = np.random.default_rng(3)\n"
                              "n = 4_000_000\n"
                              "l = rng.integers(2, 3000, n)\n"
                              "beta = np.exp(rng.uniform(np.log(1e-3), np.log(1e6), n))",
                              "vantrel.cutoff(l, beta, -1)")
    assert delay < 2.0


INTERRUPTED_WRITE = r"""
import os, signal, sys, threading, time
import vantrel
path = sys.argv[1]
folder = os.path.dirname(os.path.realpath(path))
def writing():
    # The writer's temporary is open (it may have no name): the table is on its way.
    for fd in os.listdir("/proc/self/fd"):
        try:
            if os.readlink(f"/proc/self/fd/{fd}").startswith(folder + "/"):
                return True
        except OSError:
            pass
    return False
sent = []
def interrupt():
    while not writing():
        time.sleep(0.001)
    time.sleep(0.05)
    sent.append(time.perf_counter())
    os.kill(os.getpid(), signal.SIGINT)
threading.Thread(target=interrupt, daemon=True).start()
try:
    vantrel.write_table(3071, 3000, path)
except KeyboardInterrupt:
    # the library's writing has ended: its temporary is closed
    print(f"interrupted {time.perf_counter() - sent[0]:.3f} {'writing' if writing() else 'stopped'}")
else:
    print("completed")
"""


def test_ctrl_c_stops_write_table_and_keeps_the_older_file(tmp_path):
    """Interrupted while it writes, write_table stops the library's writing
    and raises KeyboardInterrupt only then: no new table, no temporary, the
    older file as it was (it used to raise after the whole table, which by
    then had replaced the older file; then while the library still wrote,
    the interrupted Thread.join of Python 3.11 marking the thread ended)."""
    path = tmp_path / "t.dat"
    path.write_bytes(b"an older table")
    p = subprocess.run(["/usr/bin/python3", "-c", INTERRUPTED_WRITE, str(path)], capture_output=True,
                       text=True, timeout=600)
    assert p.returncode == 0, p.stderr
    word, *delay = p.stdout.split()
    assert word == "interrupted", p.stdout
    print(f"KeyboardInterrupt {delay[0]} s after SIGINT")
    assert float(delay[0]) < 5.0
    assert delay[1] == "stopped", p.stdout
    assert path.read_bytes() == b"an older table"
    assert os.listdir(tmp_path) == ["t.dat"]


# --- Tables.

def test_write_table_is_the_program_table(small_run, workdir):
    p = workdir / "written_small.dat"
    assert vantrel.write_table(-151, 1, p) == 0
    with open(p, "rb") as f, open(small_run, "rb") as g:
        assert f.read() == g.read()
    assert vantrel.write_table(0, 0, workdir / "written_empty.dat") == 0
    with vantrel.Table(workdir / "written_empty.dat") as t:
        assert t.header.nbeta == 0 and t.open(2).n == 0 and t.closed(2).n == 0


@pytest.mark.parametrize("lmax,ketamax,name,exc,status", [
    (3072, 1, "refused.dat", vantrel.ArgumentError, vantrel.Status.EREFUSED),
    (-151, 1, "no-such-dir/x.dat", vantrel.TableFileError, vantrel.Status.EOPEN),
])
def test_write_table_statuses(workdir, lmax, ketamax, name, exc, status):
    with pytest.raises(exc) as e:
        vantrel.write_table(lmax, ketamax, workdir / name)
    assert e.value.status == status
    assert not (workdir / name).exists()
    if status == vantrel.Status.EOPEN:
        assert isinstance(e.value, OSError)


def test_write_table_refuses_what_the_program_cannot_read(workdir):
    """The program reads lmax and ketamax as 32-bit integers and refuses any
    other: a value beyond them is an error, not the table of a clipped
    value.  A file name is one C string: a NUL inside it is an error, not
    the name cut short."""
    for lmax, ketamax in ((-151, -2**40), (-2**40, 1), (-151, 2**31)):
        with pytest.raises(ValueError):
            vantrel.write_table(lmax, ketamax, workdir / "beyond_int32.dat")
        assert not (workdir / "beyond_int32.dat").exists()
    with pytest.raises(ValueError):
        vantrel.write_table(-151, 1, str(workdir / "cut") + "\0short.dat")
    assert not (workdir / "cut").exists()


def csv_rows(path):
    lines = run(INSPECT, "csv", path).splitlines()
    assert lines[0] == "l,K,beta,x,D,r"
    return [row.split(",") for row in lines[1:]]


@pytest.mark.parametrize("which", ["run", "fixture-small", "fixture-advised", "fixture-empty"])
def test_series_are_the_cpp_reader_values_to_the_bit(which, small_run, make_fixture):
    path = {"run": lambda: small_run, "fixture-small": lambda: make_fixture(-151, 1),
            "fixture-advised": lambda: make_fixture(1500, 3000),
            "fixture-empty": lambda: make_fixture(0, 0)}[which]()
    rows = csv_rows(path)
    with vantrel.Table(path) as t:
        got = []
        for l in t.multipoles:
            for s in (t.open(l), t.closed(l)):
                assert s.l == l and s.n == len(s.beta) == len(s.D) == len(s.r)
                for i in range(s.n):
                    got.append((s.l, s.K, s.beta[i], s.x[i], s.D[i], s.r[i]))
        summary = run(INSPECT, "summary", path)
        listed = next(s for s in summary.splitlines() if s.startswith("multipoles"))
        assert [int(v) for v in listed.split(":")[1].split()] == t.multipoles.tolist()
        nbeta = next(s for s in summary.splitlines() if s.startswith("nbeta"))
        assert int(nbeta.split()[1]) == t.header.nbeta
    assert len(got) == len(rows)
    for g, r in zip(got, rows):
        assert (g[0], g[1]) == (int(r[0]), int(r[1]))
        assert bits(g[2:]).tolist() == bits([float(v) for v in r[2:]]).tolist(), r


def test_series_and_results_are_named_tuples_as_any_other(small_run):
    """A Series is its six fields as a tuple (len, iteration, unpacking and
    indexing agree), its point count is .n; likewise Cutoff and TableHeader."""
    with vantrel.Table(small_run) as t:
        s = t.open(2)
        header = t.header
        c = t.cutoff(2, 1.0, -1)
    assert s.n == len(s.x) > 6
    assert len(s) == len(tuple(s)) == len(s._fields) == 6
    l, K, beta, x, D, r = s
    assert (l, K) == (2, -1) and beta is s.beta and s[3] is s.x and r is s.r
    assert s._asdict()["D"] is D and s._replace(l=3).l == 3
    assert len(c) == len(tuple(c)) == 3 and c._fields == ("x", "D", "err")
    assert len(header) == len(tuple(header)) == 7 and header.nl == header[5]


def test_header_of_the_advised_table(make_fixture):
    with vantrel.Table(make_fixture(1500, 3000)) as t:
        h = t.header
        assert (h.ltop, h.betamax, h.betamin, h.nperfold, h.nintbeta, h.nl, h.nbeta) == \
            (1800, 3.0e7, 1e-4, 20.0, 500, 55, 528)
        c2 = t.closed(2).beta
        assert len(c2) == 719 and c2[:3].tolist() == [27775353.0, 26420733.0, 25132179.0]
        assert (c2[218], c2[219], c2[-1]) == (512.0, 502.0, 3.0)
        c1800 = t.closed(1800).beta
        assert (len(c1800), c1800[187], c1800[188], c1800[-1]) == (688, 2415.0, 2300.0, 1801.0)
        assert not t.multipoles.flags.writeable


def test_queries_at_stored_points_are_the_stored_values(small_run):
    with vantrel.Table(small_run) as t:
        for l in (2, 30, 130):
            for s in (t.open(l), t.closed(l)):
                q = t.cutoff(l, s.beta, s.K)
                assert bits(q.x).tolist() == bits(s.x).tolist()
                assert bits(q.D).tolist() == bits(s.D).tolist()


@pytest.mark.parametrize("l,beta,K", [(20, 42.5, -1), (75, 3.3, -1), (2, 1000.5, -1),
                                      (110, 300.0, 1), (45, 47.0, 1)])
def test_queries_are_vantrel_inspect_query_and_near_the_exact_cutoff(small_run, l, beta, K):
    with vantrel.Table(small_run) as t:
        q = t.cutoff(l, beta, K)
    want = inspect_row("query", small_run, l, repr(beta), K)
    assert bits([q.x, q.D, q.err]).tolist() == bits([want["x"], want["D"], want["err"]]).tolist()
    assert abs(float(q.x) - float(vantrel.cutoff(l, beta, K).x)) < 1e-3


def test_thresholds_of_both_kinds_broadcast_per_point():
    """eps and phimin broadcast with the points; each point is the C
    library's at its own threshold, whatever the path (scalar or batch)."""
    l = np.array([1, 2, 137, 900])[:, None]
    eps = np.array([1e-30, 1e-10, 1e-6])
    c = vantrel.cutoff(l, 50.0, -1, eps)
    assert c.x.shape == (4, 3)
    p = vantrel.cutoff(l, 50.0, -1, phimin=eps)
    for i in range(4):
        for j in range(3):
            one = vantrel.cutoff(int(l[i, 0]), 50.0, -1, float(eps[j]))
            assert bits(list(one)).tolist() == bits([c.x[i, j], c.D[i, j], c.err[i, j]]).tolist()
            by_phi = vantrel.cutoff(int(l[i, 0]), 50.0, -1, phimin=float(eps[j]))
            assert bits(by_phi.x) == bits(p.x[i, j])
            # |Phi| = phimin is l |Phi| = l phimin, to the searches' accuracy.
            same = vantrel.cutoff(int(l[i, 0]), 50.0, -1, float(eps[j]) * int(l[i, 0]))
            if float(eps[j]) * int(l[i, 0]) <= vantrel.EPS_MAX:
                assert abs(same.x - by_phi.x) <= same.err + by_phi.err
    # numpy scalars and 0-d arrays take the batch path: the same bits.
    assert bits(vantrel.cutoff(np.int32(137), np.array(42.5), -1, phimin=1e-9).x) == \
        bits(vantrel.cutoff(137, 42.5, -1, phimin=1e-9).x)
    with pytest.raises(TypeError):
        vantrel.cutoff(137, 42.5, -1, eps=1e-6, phimin=1e-8)
    with pytest.raises(vantrel.ArgumentError) as e:
        vantrel.cutoff([137, 137], 42.5, -1, phimin=[1e-8, 1e-2])
    assert e.value.status == vantrel.Status.EEPS and "phimin=0.01" in str(e.value)


def test_cutoff_point_is_the_cutoff_in_chi():
    for l, beta, K, kw in ((137, 42.5, -1, {}), (1, 1e4, -1, {"phimin": 1e-10}),
                           (300, 301.0, 1, {"eps": 1e-12}), (40, 1e6, 1, {"phimin": 1e-20})):
        p = vantrel.cutoff_point(l, beta, K, **kw)
        c = vantrel.cutoff(l, beta, K, **kw)
        assert bits([p.x, p.D, p.err]).tolist() == bits(list(c)).tolist()
        assert all(isinstance(v, np.float64) for v in p)
        r = math.exp(p.x) / beta
        assert p.r == pytest.approx(r, rel=1e-15)
        chi = math.asinh(r) if K < 0 else math.asin(r)
        assert abs(p.chi - chi) <= 4 * p.chi_err and p.chi_err < 1e-3 * chi
        assert p.phi == (kw["phimin"] if "phimin" in kw else kw.get("eps", 1e-6) / l)
        C = math.sqrt(1 - K * r * r)
        assert p.dphi == pytest.approx((p.D - C * p.phi) / r, rel=1e-12)
        assert p.dphi > 0   # Phi rises through the threshold
    batch = vantrel.cutoff_point([137, 0, 300], [42.5, 42.5, 301.0], [-1, -1, 1], errors="nan",
                                 threads=1)
    assert np.isnan(batch.chi).tolist() == [False, True, False]
    assert bits(batch.chi[0]) == bits(vantrel.cutoff_point(137, 42.5, -1).chi)


def test_threads_and_the_default():
    l = np.arange(2, 400)
    ref = vantrel.cutoff(l, 30.0, -1)
    for threads in (1, 2, 7):
        c = vantrel.cutoff(l, 30.0, -1, threads=threads)
        assert bits(c.x).tolist() == bits(ref.x).tolist()
    assert vantrel.default_threads() >= 1
    for bad in (-1, 2**40):
        with pytest.raises(ValueError):
            vantrel.cutoff(l, 30.0, -1, threads=bad)


def test_closed_beta_from_a_computed_wavenumber():
    """A closed beta within 1e-9 of an integer is that mode; further off the
    error names the nearest mode."""
    assert bits(list(vantrel.cutoff(10, 37.000000000001, 1))).tolist() == \
        bits(list(vantrel.cutoff(10, 37, 1))).tolist()
    for beta, nearest in ((37.3, 37), (37.6, 38), (4.2, 11)):
        for args in ((10, beta, 1), ([10, 10], [38.0, beta], 1)):
            with pytest.raises(vantrel.ArgumentError) as e:
                vantrel.cutoff(*args)
            assert e.value.status == vantrel.Status.ENOMODE
            assert f"nearest mode: {nearest})" in str(e.value)


@pytest.mark.parametrize("l,beta,K,status", [
    (131, 10.0, -1, vantrel.Status.ERANGE),      # above the last multipole
    (20, 1e5, -1, vantrel.Status.ERANGE),        # above the grid
    (20, 1e-5, -1, vantrel.Status.ERANGE),       # below the grid
    (20, 20.5, 1, vantrel.Status.ENOMODE),       # no closed mode below l + 1
    (20, 10.0, 0, vantrel.Status.EK),
    (20, math.nan, -1, vantrel.Status.EBETA),
])
def test_query_statuses(small_run, l, beta, K, status):
    with vantrel.Table(small_run) as t:
        with pytest.raises(vantrel.ArgumentError) as e:
            t.cutoff(l, beta, K)
        assert e.value.status == status
        if status == vantrel.Status.ERANGE:   # the message names the table's range
            ls = t.multipoles
            assert f"this table: l {ls[0]} ... {ls[-1]}; open beta " in str(e.value)
            assert repr(float(t.open(int(ls[0])).beta[-1])) in str(e.value)
        assert np.isnan(t.cutoff([l, 20], [beta, 10.0], [K, -1], errors="nan").x).tolist() == \
            [True, False]


def test_table_files_that_are_not_tables(workdir, small_run):
    with open(small_run, "rb") as f:
        data = f.read()
    for name, content in (("empty.dat", b""), ("cut.dat", data[:len(data) // 2 + 3]),
                          ("foreign.dat", b"\x7fELF" + bytes(100)), ("trailing.dat", data + b"x")):
        p = workdir / name
        p.write_bytes(content)
        with pytest.raises(vantrel.TableFormatError) as e:
            vantrel.Table(p)
        assert e.value.status == vantrel.Status.EFORMAT and isinstance(e.value, ValueError)
        assert name in str(e.value)
    for missing in (workdir / "no-such-file.dat", workdir):
        with pytest.raises(OSError) as e:
            vantrel.Table(missing)
        assert isinstance(e.value, vantrel.VantrelError)


def _records(header, ints_at, body):
    """A table file: header values as records (integers at ints_at), then
    the body's doubles."""
    out = b""
    for i, v in enumerate(header):
        out += struct.pack("<iii", 4, v, 4) if i in ints_at else struct.pack("<idi", 8, v, 8)
    return out + b"".join(struct.pack("<idi", 8, v, 8) for v in body)


def test_hostile_tables_raise_instead_of_killing_the_interpreter(workdir, small_run):
    # A grid of three points over the program's list for ltop 450 (28
    # multipoles, 530 records): a closed query once read before its stencils
    # and killed the interpreter.
    lvalues = [2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 15, 20, 30, 40, 50, 60, 70, 80, 90, 110, 130,
               150, 200, 250, 300, 350, 400, 450]
    betamax, betamin, nperfold, nintbeta = 10.0 * math.exp(3.5), 10.0, 1.0, 5
    body = []
    for l in lvalues:
        nclosed = max(3 + nintbeta - int(nperfold * math.log((l + nintbeta + 1) / betamin) + 1.0), 0)
        body += [1.0 + 1e-3 * i for i in range(2 * (3 + nclosed))]
    grid3 = workdir / "grid3.dat"
    grid3.write_bytes(_records([450, betamax, betamin, nperfold, nintbeta, len(lvalues)] + lvalues,
                               {0, 4} | set(range(5, 6 + len(lvalues))), body))
    # One NaN x in the program's table.
    with open(small_run, "rb") as f:
        data = bytearray(f.read())
    header_bytes = 3 * 12 + 3 * 16 + 21 * 12
    data[header_bytes + 4:header_bytes + 12] = bytes.fromhex("000000000000f87f")
    nan_x = workdir / "nan_x.dat"
    nan_x.write_bytes(bytes(data))
    for p in (grid3, nan_x):
        with pytest.raises(vantrel.TableFormatError) as e:
            vantrel.Table(p).cutoff(2, 20, 1)
        assert e.value.status == vantrel.Status.EFORMAT
    # A FIFO without a writer is refused at once, not waited on.
    fifo = workdir / "fifo"
    if not fifo.exists():
        os.mkfifo(fifo)
    with pytest.raises(vantrel.TableFileError) as e:
        vantrel.Table(fifo)
    assert e.value.status == vantrel.Status.EOPEN


def test_a_closed_table_refuses_use(small_run):
    with vantrel.Table(small_run) as t:
        assert "21 multipoles" in repr(t)
        with pytest.raises(vantrel.ArgumentError):
            t.open(11)                               # not a multipole of the table
    for use in (lambda: t.open(2), lambda: t.cutoff(20, 1.0, -1)):
        with pytest.raises(ValueError, match="closed"):
            use()
    t.close()                                        # twice is harmless
    assert t.multipoles[0] == 2 and t.header.nl == 21


def test_series_takes_only_integers_it_can_pass(small_run):
    """l and K of a series as for cutoff: a fraction is refused, a value
    beyond 32 bits is outside the table (never another multipole's series)."""
    with vantrel.Table(small_run) as t:
        assert t.series(3.0, 1.0).l == 3 and t.series(3.0, 1.0).n == t.closed(3).n
        for l, K, exc in ((2.7, -1, ValueError), (True, -1, TypeError), (2, -1.5, ValueError)):
            with pytest.raises(exc):
                t.series(l, K)
        for l, K, status in ((2**32 + 2, -1, vantrel.Status.ERANGE),
                             (2, 2**32 - 1, vantrel.Status.EK),
                             (2, -2**32 + 1, vantrel.Status.EK)):
            with pytest.raises(vantrel.ArgumentError) as e:
                t.series(l, K)
            assert e.value.status == status


def test_a_file_name_with_a_nul_is_refused(small_run):
    with pytest.raises(ValueError):
        vantrel.Table(small_run + "\0junk")


def test_close_waits_for_queries_in_other_threads(small_run):
    """Closing a table while another thread queries it: the query either
    finishes with its right values or finds the table closed, never reads
    freed memory."""
    rng = np.random.default_rng(11)
    l = rng.integers(2, 131, 400_000)
    beta = np.exp(rng.uniform(math.log(1e-4), math.log(9000.0), l.size))
    with vantrel.Table(small_run) as t:
        want = t.cutoff(l, beta, -1).x
        one = t.open(2).x
    for delay in (0.0, 0.001, 0.005, 0.02):
        t = vantrel.Table(small_run)
        got = {}

        def query():
            try:
                got["x"] = t.cutoff(l, beta, -1).x
                got["series"] = t.open(2).x
            except ValueError as e:
                got["closed"] = str(e)
        th = threading.Thread(target=query)
        th.start()
        time.sleep(delay)
        t.close()
        th.join()
        if "x" in got:
            assert bits(got["x"]).tolist() == bits(want).tolist()
        if "series" in got:
            assert bits(got["series"]).tolist() == bits(one).tolist()
        if "closed" in got:
            assert "closed" in got["closed"]
        with pytest.raises(ValueError, match="closed"):
            t.cutoff(20, 1.0, -1)


def test_queries_in_threads_agree(small_run):
    rng = np.random.default_rng(5)
    l = rng.integers(2, 131, 5000)
    beta = np.exp(rng.uniform(math.log(1e-4), math.log(9000.0), 5000))
    with vantrel.Table(small_run) as t:
        want = t.cutoff(l, beta, -1)
        got = [None] * 4

        def work(k):
            got[k] = t.cutoff(l, beta, -1)
        threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
        for th in threads:
            th.start()
        for th in threads:
            th.join()
    for g in got:
        assert bits(g.x).tolist() == bits(want.x).tolist()


# --- The package against the headers.

def c_header():
    with open(os.path.join(SOURCE_DIR, "include", "vantrel.h")) as f:
        return f.read()


def test_statuses_and_domain_are_those_of_the_header():
    text = c_header()
    statuses = dict(re.findall(r"VANTREL_(E\w+|OK) = (\d+)", text))
    assert {s.name: s.value for s in vantrel.Status} == {k: int(v) for k, v in statuses.items()}
    macros = dict(re.findall(r"#define VANTREL_(\w+) (\S+)", text))
    for name in ("L_MIN", "L_MAX", "BETA_MIN", "BETA_MAX", "EPS_MIN", "EPS_MAX", "EPS_TABLE",
                 "PHI_L_MAX", "MODE_TOLERANCE"):
        assert getattr(vantrel, name) == float(macros[name]), name
    texts = [vantrel.strerror(s) for s in vantrel.Status]
    assert all(texts) and len(set(texts)) == len(texts)
    assert vantrel.strerror(999) and vantrel.strerror(-1)


def test_fortran_interface_matches_the_header():
    """vantrel.f03 declares every function of vantrel.h under its C name,
    with the header's statuses and domain constants."""
    text = c_header()
    with open(os.path.join(SOURCE_DIR, "include", "vantrel.f03")) as f:
        f03 = f.read()
    functions = set(re.findall(r"^\S.*?\b(vantrel_\w+)\(", text, re.M))
    bound = set(re.findall(r"bind\(c, name='(vantrel_\w+)'\)", f03))
    assert functions and functions == bound
    for name, value in re.findall(r"VANTREL_(E\w+|OK) = (\d+)", text):
        assert re.search(rf"enumerator :: VANTREL_{name} = {value}\n", f03), name
    for name, value in re.findall(r"#define VANTREL_(\w+) (\S+)", text):
        m = re.search(rf"parameter :: VANTREL_{name} = (\S+)", f03)
        assert m and float(m.group(1).replace("d", "e")) == float(value), name


def test_version():
    assert vantrel.__version__ == vantrel.version()
    assert re.fullmatch(r"\d+\.\d+\.\d+\S*", vantrel.__version__)
    assert run(INSPECT, "--version").strip().endswith(vantrel.__version__)
