"""vantrel.phi and vantrel.phi_grid against the C library (through
vantrel-inspect phi, to the bit), against closed forms computed here
(Phi_0 in the three geometries, Phi_1, the flat j_0 and j_1), and against
each other: broadcasting, thresholds, threads, statuses, rows wanted from
a chi on, and the caller's own arrays."""
import math
import os
import re
import subprocess

import numpy as np
import pytest

import vantrel
from conftest import bits, interrupted_after, run, INSPECT

SOURCE_DIR = os.environ.get("SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))

# Phi_l^beta(chi) is accurate to 1e-12 of its largest value over chi (and
# dPhi/dchi of its own); the closed forms below, evaluated in doubles with
# beta chi at most ~100, add a few 1e-15 of it.  Below the turning point,
# where the function rises, a normal value is accurate to 1e-11 of itself.
PEAK_ACCURACY = 1e-12
RISING_ACCURACY = 1e-11


def inspect_phi(l, beta, K, chi):
    lines = run(INSPECT, "phi", l, repr(beta), K, repr(chi)).splitlines()
    assert lines[0] == "l,K,beta,chi,phi,dphi,err" and len(lines) == 2, lines
    return {k: float(v) for k, v in zip(lines[0].split(","), lines[1].split(","))}


# --- One point at a time.

POINTS = [(137, 42.5, -1, 3.5), (0, 1e-4, -1, 0.0), (2, 1e10, -1, 1e-9), (1000, 3000.0, -1, 0.4),
          (20, 3000.0, 0, 0.0125), (1, 7.0, 0, 0.0), (300, 301.0, 1, math.pi / 2),
          (2, 5.0, 1, math.pi), (10, 11.0, 1, 0.3)]


@pytest.mark.parametrize("l,beta,K,chi", POINTS)
def test_scalar_is_the_library_point_to_the_bit(l, beta, K, chi):
    p = vantrel.phi(l, beta, K, chi)
    assert all(isinstance(v, np.float64) for v in p)
    want = inspect_phi(l, beta, K, chi)
    assert bits(list(p)).tolist() == bits([want["phi"], want["dphi"], want["err"]]).tolist()
    phi, dphi, err = p                                    # unpacks as a tuple
    assert phi == p.phi and math.isfinite(dphi) and 0 <= err


def test_broadcasting_gives_each_point_as_alone():
    l = np.array([[0], [2], [90]])                       # (3, 1)
    chi = np.array([0.0, 0.01, 0.7, 2.0])                 # (4,)
    p = vantrel.phi(l, 100.0, np.array([[-1], [0], [-1]]), chi)
    assert p.phi.shape == p.dphi.shape == p.err.shape == (3, 4)
    for i in range(3):
        for j in range(4):
            one = vantrel.phi(int(l[i, 0]), 100.0, [-1, 0, -1][i], float(chi[j]))
            got = [p.phi[i, j], p.dphi[i, j], p.err[i, j]]
            assert bits(got).tolist() == bits(list(one)).tolist()
    assert vantrel.phi(np.zeros((0, 3), dtype=int), 2.0, -1, 1.0).phi.shape == (0, 3)
    assert bits(vantrel.phi(4.0, 9, 1.0, 1).phi) == bits(vantrel.phi(4, 9.0, 1, 1.0).phi)


def j0(z):
    return math.sin(z) / z if z else 1.0


def j1(z):
    if z < 0.5:   # the series, where sin z / z^2 - cos z / z cancels
        return sum((-1)**k * z**(2 * k + 1) / (2**k * math.factorial(k) *
                                              math.prod(range(3, 2 * k + 4, 2)))
                   for k in range(12))
    return math.sin(z) / z**2 - math.cos(z) / z


def S(K, chi):
    return (math.sinh, lambda c: c, math.sin)[K + 1](chi)


def C(K, chi):
    return (math.cosh, lambda c: 1.0, math.cos)[K + 1](chi)


def closed_phi0(beta, K, chi):
    """Phi_0 and dPhi_0/dchi = -sqrt(beta^2 - K) Phi_1.  Closed, beyond
    pi/2, in delta = pi - chi (pi - chi is exact there, and the rest of pi
    is added): with beta an integer, sin(beta chi) = (-1)^(beta+1)
    sin(beta delta), so Phi_0(chi) = (-1)^(beta+1) Phi_0(delta) and
    dPhi_0/dchi = (-1)^beta dPhi_0/dchi at delta, which keeps sin chi and
    sin(beta chi) from losing their digits near chi = pi."""
    if K == 1 and chi > math.pi / 2:
        sign = -1.0 if int(beta) % 2 == 0 else 1.0
        phi, dphi = closed_phi0(beta, K, (math.pi - chi) + PI_LO)
        return sign * phi, -sign * dphi
    if chi == 0:
        return 1.0, 0.0
    r, c = S(K, chi), C(K, chi)
    s, co = math.sin(beta * chi), math.cos(beta * chi)
    return s / (beta * r), (beta * r * co - c * s) / (beta * r * r)


PI_LO = 1.2246467991473532e-16   # pi - math.pi


def closed_phi1(beta, K, chi):
    r, c = S(K, chi), C(K, chi)
    s, co = math.sin(beta * chi), math.cos(beta * chi)
    return (c * s - beta * r * co) / (beta * math.sqrt(beta * beta - K) * r * r)


def assert_peak_close(got, want, what):
    """|got - want| within PEAK_ACCURACY of the largest |want| (over a grid
    that reaches the peak)."""
    got, want = np.asarray(got), np.asarray(want)
    peak = np.max(np.abs(want))
    worst = np.max(np.abs(got - want)) / peak
    assert worst <= PEAK_ACCURACY, f"{what}: {worst:.3g} of the peak"


@pytest.mark.parametrize("K,beta,chimax", [(-1, 3.0, 6.0), (-1, 40.0, 2.5), (0, 25.0, 4.0),
                                           (1, 7.0, math.pi), (1, 31.0, math.pi)])
def test_l0_is_sin_beta_chi_over_beta_r(K, beta, chimax):
    chi = np.linspace(0.0, chimax, 801)
    if K == 1:
        chi = np.append(chi, [math.pi / 4, math.pi / 2, 3 * math.pi / 4])
    want = np.array([closed_phi0(beta, K, c) for c in chi])
    p = vantrel.phi(0, beta, K, chi)
    assert_peak_close(p.phi, want[:, 0], f"Phi_0 K={K} beta={beta}")
    assert_peak_close(p.dphi, want[:, 1], f"dPhi_0 K={K} beta={beta}")
    assert p.phi[0] == 1.0 and p.dphi[0] == 0.0                  # the limit at chi = 0
    g = vantrel.phi_grid(beta, K, [0], chi)
    assert_peak_close(g.phi[0], want[:, 0], f"grid Phi_0 K={K} beta={beta}")
    assert_peak_close(g.dphi[0], want[:, 1], f"grid dPhi_0 K={K} beta={beta}")


@pytest.mark.parametrize("K,beta", [(-1, 4.0), (-1, 60.0), (1, 9.0), (1, 45.0)])
def test_l1_is_the_closed_form(K, beta):
    chi = np.linspace(0.3, math.pi - 0.3 if K == 1 else 3.0, 600)   # no cancellation there
    want = [closed_phi1(beta, K, c) for c in chi]
    full = np.linspace(0.0, chi[-1], 2000)                      # the peak, for the scale
    peak = np.max(np.abs(vantrel.phi(1, beta, K, full).phi))
    got = vantrel.phi(1, beta, K, chi).phi
    assert np.max(np.abs(got - want)) <= PEAK_ACCURACY * peak


@pytest.mark.parametrize("beta", [1e-4, 1.0, 40.0, 1e6])
def test_flat_is_j0_and_j1_of_beta_chi(beta):
    z = np.linspace(0.0, 60.0, 1201)
    chi = z / beta
    z = beta * chi                                              # the argument the library sees
    p0, p1 = vantrel.phi(0, beta, 0, chi), vantrel.phi(1, beta, 0, chi)
    assert_peak_close(p0.phi, [j0(v) for v in z], f"j_0 beta={beta}")
    assert_peak_close(p1.phi, [j1(v) for v in z], f"j_1 beta={beta}")
    # d j_0(beta chi)/dchi = -beta j_1
    assert_peak_close(p0.dphi, [-beta * j1(v) for v in z], f"j_0' beta={beta}")
    g = vantrel.phi_grid(beta, 0, [1, 0], chi)
    assert_peak_close(g.phi[0], [j1(v) for v in z], f"grid j_1 beta={beta}")
    assert_peak_close(g.phi[1], [j0(v) for v in z], f"grid j_0 beta={beta}")


BAD_POINTS = [
    # l, beta, K, chi: outside the domain
    (-1, 42.5, -1, 1.0),
    (2**40, 42.5, -1, 1.0),
    (137, math.nan, -1, 1.0),
    (137, -3.0, -1, 1.0),
    (137, 0.0, 0, 1.0),
    (137, 42.5, 2, 1.0),
    (137, 42.5, -2**33, 1.0),
    (137, 137.0, 1, 1.0),
    (137, 200.5, 1, 1.0),
    (2, 5.0, 1, 3.2),
    (2, 5.0, -1, -0.5),
    (2, 5.0, 0, math.nan),
    (2, 5.0, -1, math.inf),
]


@pytest.mark.parametrize("l,beta,K,chi", BAD_POINTS)
def test_a_status_is_an_exception_with_the_library_text(l, beta, K, chi):
    with pytest.raises(vantrel.VantrelError) as e:
        vantrel.phi(l, beta, K, chi)
    assert isinstance(e.value, vantrel.ArgumentError) and isinstance(e.value, ValueError)
    assert e.value.text == vantrel.strerror(e.value.status) and e.value.text in str(e.value)
    assert f"chi={float(chi)!r}" in str(e.value)
    p = vantrel.phi(l, beta, K, chi, errors="nan")
    assert np.isnan(list(p)).all()


def test_errors_nan_marks_only_the_failed_points():
    l = np.array([3, 3, 40, 3])
    chi = np.array([0.5, -1.0, 0.5, 3.0])
    p = vantrel.phi(l, 30.0, 1, chi, errors="nan")
    assert np.isnan(p.phi).tolist() == [False, True, True, False]
    assert bits(p.phi[3]) == bits(vantrel.phi(3, 30.0, 1, 3.0).phi)
    with pytest.raises(vantrel.ArgumentError, match=r"index \(1,\)"):
        vantrel.phi(l, 30.0, 1, chi)
    with pytest.raises(ValueError):
        vantrel.phi(l, 30.0, 1, chi, errors="ignore")
    for bad, exc in ((2.5, ValueError), (True, TypeError), (math.nan, ValueError)):
        with pytest.raises(exc):
            vantrel.phi(bad, 30.0, 1, 0.5)


# --- Every multipole on a grid of chi.

LOS = [(-1, 3000.0, 0.1, 1.1), (1, 3000.0, 0.1, 1.1), (1, 300.0, 2.0, math.pi),
       (0, 3000.0, 0.1, 1.1), (-1, 0.5, 0.0, 5.0)]


@pytest.mark.parametrize("K,beta,lo,hi", LOS)
def test_grid_is_the_one_point_values(K, beta, lo, hi):
    """Each row the one-point values within the accuracy, in any order of
    ls and chis, repeats included."""
    rng = np.random.default_rng(3)
    ls = np.array([2, 0, 1, 17, 150, 299, 17])
    if K != 1:
        ls = np.append(ls, [1200, 2000])
    chis = rng.permutation(np.linspace(lo, hi, 301))
    g = vantrel.phi_grid(beta, K, ls, chis)
    assert g.phi.shape == g.dphi.shape == (len(ls), len(chis))
    one = vantrel.phi(ls[:, None], beta, K, chis[None, :])
    # The scale: the largest value on a fine grid (the peak may lie beyond
    # it, where the values here are still rising and accurate to themselves).
    dense = vantrel.phi(ls[:, None], beta, K, np.linspace(lo, hi, 3001)[None, :])
    for i, l in enumerate(ls):
        for got, want, scale in ((g.phi, one.phi, dense.phi), (g.dphi, one.dphi, dense.dphi)):
            tol = 2 * (PEAK_ACCURACY * np.max(np.abs(scale[i])) +
                       RISING_ACCURACY * np.abs(want[i])) + np.finfo(float).tiny
            assert np.all(np.abs(got[i] - want[i]) <= tol), \
                (l, np.max(np.abs(got[i] - want[i]) / tol))
    assert bits(g.phi[3]).tolist() == bits(g.phi[6]).tolist()           # a repeated multipole


def test_grid_is_the_same_on_any_number_of_threads_and_without_dphi():
    ls = np.arange(2, 400)
    chis = np.linspace(0.05, 1.5, 257)
    want = vantrel.phi_grid(500.0, -1, ls, chis, eps=1e-6, cutoffs=True)
    for threads in (1, 2, 3, 0):
        g = vantrel.phi_grid(500.0, -1, ls, chis, eps=1e-6, cutoffs=True, threads=threads)
        for a, b in zip(g, want):
            assert bits(a).tolist() == bits(b).tolist(), threads
    alone = vantrel.phi_grid(500.0, -1, ls, chis, eps=1e-6, derivative=False)
    assert alone.dphi is None and bits(alone.phi).tolist() == bits(want.phi).tolist()


@pytest.mark.parametrize("K,beta", [(-1, 3000.0), (1, 3000.0), (0, 3000.0), (-1, 2.0), (1, 40.0)])
def test_threshold_zeroes_below_the_exact_cutoff(K, beta):
    """With eps, each row is 0 below its cutoff chi and the unthresholded
    value from there on; the cutoff chi is the exact cutoff of vantrel.cutoff
    (x = ln(beta S_K(chi)) within the search accuracy, so l |Phi| below it
    reaches eps by at most ~l times that in relative terms).  phimin = eps / l
    cuts the same row at the same place."""
    ls = np.array([2, 5, 30, 39] if K == 1 and beta == 40.0 else [2, 5, 30, 300, 1500])
    hi = math.pi if K == 1 else 1.6
    chis = np.linspace(0.0, hi, 2001)
    plain = vantrel.phi_grid(beta, K, ls, chis)
    for eps in (1e-6, 1e-10):
        g = vantrel.phi_grid(beta, K, ls, chis, eps=eps, cutoffs=True)
        x = vantrel.cutoff(ls, beta, K, eps).x
        for i, l in enumerate(ls):
            cut, accuracy = g.chi_cut[i], 2 * vantrel.search_accuracy(l)
            below = chis < cut
            assert np.all(g.phi[i][below] == 0) and np.all(g.dphi[i][below] == 0), l
            for got, want in ((g.phi, plain.phi), (g.dphi, plain.dphi)):
                tol = 2 * PEAK_ACCURACY * np.max(np.abs(want[i])) + np.finfo(float).tiny
                assert np.all(np.abs(got[i][~below] - want[i][~below]) <= tol), l
            assert np.all(l * np.abs(plain.phi[i][below]) < eps * (1 + l * accuracy)), l
            assert abs(math.log(beta * S(K, cut)) - x[i]) <= accuracy, l
            one = vantrel.phi_grid(beta, K, [l], chis, phimin=eps / l, cutoffs=True)
            assert abs(math.log(S(K, one.chi_cut[0]) / S(K, cut))) <= accuracy, l


def test_grid_statuses_and_refusals():
    chis = np.array([0.25, 0.5, 1.0])
    # A row outside the domain: NaNs there, the other rows computed.
    g = vantrel.phi_grid(30.0, 1, [2, 40, 5], chis, errors="nan")
    assert np.isnan(g.phi).all(axis=1).tolist() == [False, True, False]
    assert np.isnan(g.dphi[1]).all() and not np.isnan(g.dphi[[0, 2]]).any()
    assert bits(g.phi[2]).tolist() == bits(vantrel.phi_grid(30.0, 1, [5], chis).phi[0]).tolist()
    with pytest.raises(vantrel.ArgumentError) as e:
        vantrel.phi_grid(30.0, 1, [2, 40, 5], chis)
    assert e.value.status == vantrel.Status.ENOMODE and "at row 1: l=40" in str(e.value)
    # A column outside the space: NaNs there.
    bad = np.array([0.25, -1.0, 1.0, 3.5])
    g = vantrel.phi_grid(30.0, 1, [2, 5], bad, errors="nan")
    assert np.isnan(g.phi).all(axis=0).tolist() == [False, True, False, True]
    assert not np.isnan(g.phi[:, [0, 2]]).any()
    with pytest.raises(vantrel.ArgumentError) as e:
        vantrel.phi_grid(30.0, 1, [2, 5], bad)
    assert e.value.status == vantrel.Status.ECHI and "at column 1: chi=-1.0" in str(e.value)
    for beta, K, ls, status in ((math.nan, -1, [2], vantrel.Status.EBETA),
                                (30.0, 3, [2], vantrel.Status.EK),
                                (30.0, -1, [-4], vantrel.Status.EL)):
        with pytest.raises(vantrel.ArgumentError) as e:
            vantrel.phi_grid(beta, K, ls, chis)
        assert e.value.status == status
        assert np.isnan(vantrel.phi_grid(beta, K, ls, chis, errors="nan").phi).all()
    # Arguments the package refuses before the library sees them.
    for kwargs, exc in (({"eps": 1e-6, "phimin": 1e-9}, ValueError),
                        ({"cutoffs": True}, ValueError),
                        ({"threads": -1}, ValueError),
                        ({"threads": 2**40}, ValueError),
                        ({"errors": "ignore"}, ValueError)):
        with pytest.raises(exc):
            vantrel.phi_grid(30.0, -1, [2], chis, **kwargs)
    for beta, ls, c, exc in ((np.array([30.0, 31.0]), [2], chis, TypeError),
                             (30.0, [[2, 3]], chis, ValueError),
                             (30.0, 2, chis, ValueError),
                             (30.0, [2], chis[:, None], ValueError),
                             (30.0, [2.5], chis, ValueError)):
        with pytest.raises(exc):
            vantrel.phi_grid(beta, -1, ls, c)
    empty = vantrel.phi_grid(30.0, -1, [], chis)
    assert empty.phi.shape == (0, 3)
    assert vantrel.phi_grid(30.0, -1, [2, 3], []).phi.shape == (2, 0)


# --- Edges of the domain, and the grid in chunks.

def test_open_chi_beyond_the_double_range_is_zero():
    """Open space has no end: where beta chi leaves the double range the
    function (below e^-chi) is 0, from the point, the grid and the tool
    alike (it used to be NaN with no status)."""
    for l, beta, chi in ((0, 10.0, 1.7976931348623157e308), (2, 1e9, 1e300), (1, 2.0, 1e308)):
        p = vantrel.phi(l, beta, -1, chi)
        assert p.phi == 0 and p.dphi == 0 and 0 <= p.err < 1e-300, (l, beta, chi)
        g = vantrel.phi_grid(beta, -1, [l, 5], [0.5, chi])
        assert g.phi[:, 1].tolist() == [0.0, 0.0] and g.dphi[:, 1].tolist() == [0.0, 0.0]
    assert inspect_phi(1, 2.0, -1, 1e308)["phi"] == 0.0


def test_closed_beta_next_to_a_mode_and_the_nearest_mode_in_errors():
    """A closed beta within MODE_TOLERANCE of an integer is that mode for
    phi and phi_grid as for cutoff; a beta that is no mode is refused with
    the nearest mode named."""
    near = 30.0 * (1 + 0.5 * vantrel.MODE_TOLERANCE)
    chis = np.array([0.3, 2.9])
    assert bits(list(vantrel.phi(7, near, 1, 0.3))).tolist() == \
        bits(list(vantrel.phi(7, 30.0, 1, 0.3))).tolist()
    assert bits(vantrel.phi_grid(near, 1, [7, 2], chis).phi).tolist() == \
        bits(vantrel.phi_grid(30.0, 1, [7, 2], chis).phi).tolist()
    for call, mode in ((lambda: vantrel.phi(5, 30.4, 1, 0.3), 30),
                       (lambda: vantrel.phi(np.array([5, 40]), 30.0, 1, 0.3), 41),
                       (lambda: vantrel.phi_grid(30.0, 1, [2, 40], chis), 41),
                       (lambda: vantrel.phi_grid(30.4, 1, [2, 4], chis), 30)):
        with pytest.raises(vantrel.ArgumentError) as e:
            call()
        assert e.value.status == vantrel.Status.ENOMODE
        assert str(e.value).endswith(f"(the nearest mode: {mode})"), str(e.value)


def test_threshold_leaves_columns_outside_the_space_nan():
    """With errors="nan" and a threshold, a chi outside the space is NaN in
    every row (it used to come back 0: below every cutoff)."""
    chis = np.array([-1.0, -math.inf, 0.3, 1.2])
    for kw in ({"eps": 1e-6}, {"phimin": 1e-9}):
        g = vantrel.phi_grid(60.0, -1, [5, 40], chis, errors="nan", **kw)
        assert np.isnan(g.phi).all(axis=0).tolist() == [True, True, False, False], kw
        assert np.isnan(g.dphi).all(axis=0).tolist() == [True, True, False, False], kw


@pytest.mark.parametrize("K,beta", [(-1, 3000.0), (1, 3001.0), (0, 500.0)])
def test_grid_in_chunks_is_one_call_to_the_bit(monkeypatch, K, beta):
    """A large grid runs in chunks of columns (for Ctrl-C): the values, the
    cutoffs, the statuses and their messages are those of one call, with
    failing rows (a closed l >= beta; l above L_MAX under a threshold) and
    columns outside the space among good ones."""
    from vantrel import _phi, _points
    ls = np.array([2, 0, 40, 300, 9600, 17, 2000, 40])
    hi = math.pi if K == 1 else 1.6
    chis = np.concatenate([np.linspace(0.0, hi, 1501), [-1.0, math.nan, 0.3]])
    runs = [dict(), dict(eps=1e-6, cutoffs=True), dict(phimin=1e-9, cutoffs=True)]
    one = [vantrel.phi_grid(beta, K, ls, chis, errors="nan", **kw) for kw in runs]
    failures = []
    for kw in runs:
        with pytest.raises(vantrel.VantrelError) as e:
            vantrel.phi_grid(beta, K, ls, chis, **kw)
        failures.append(str(e.value))
    monkeypatch.setattr(_phi, "_GRID_IN_ONE_CALL", 0)
    monkeypatch.setattr(_points, "_FIRST_CHUNK", 7)
    monkeypatch.setattr(_points, "CHUNK_SECONDS", 1e-4)
    for kw, want, failure in zip(runs, one, failures):
        got = vantrel.phi_grid(beta, K, ls, chis, errors="nan", **kw)
        for a, b in zip(got, want):
            assert (a is None) == (b is None)
            if a is not None:
                assert bits(a).tolist() == bits(b).tolist(), kw
        with pytest.raises(vantrel.VantrelError) as e:
            vantrel.phi_grid(beta, K, ls, chis, **kw)
        assert str(e.value) == failure
    bad = vantrel.phi_grid(beta, 5, ls, chis, errors="nan", eps=1e-6, cutoffs=True)
    assert np.isnan(bad.phi).all() and np.isnan(bad.chi_cut).all()


def test_ctrl_c_stops_a_long_grid():
    """A grid of seconds (here 10^10 recurrence steps) runs in chunks of
    about 0.05 s: Ctrl-C raises KeyboardInterrupt between two of them, not
    after the whole grid."""
    delay = interrupted_after("chis = np.linspace(0.5, 3.0, 1_000_000)",
                              "vantrel.phi_grid(3000.0, -1, [2, 9500], chis, eps=1e-6)")
    assert delay < 2.0


@pytest.mark.parametrize("l,beta,K,chi", [(2, 7, -1, 1), (2, 7.0, 0, np.float64(0.25)),
                                          (3, np.float64(31.0), 1, 2), (0, 1e-4, -1, 0.0)])
def test_one_point_of_plain_numbers_is_the_array_path(l, beta, K, chi):
    """Plain Python numbers take the one-point path: numpy scalars, the
    bits of the array path."""
    p = vantrel.phi(l, beta, K, chi)
    assert all(isinstance(v, np.float64) for v in p)
    a = vantrel.phi(np.array([l]), np.array([beta], dtype=float), K, np.array([chi], dtype=float))
    assert bits(list(p)).tolist() == bits([a.phi[0], a.dphi[0], a.err[0]]).tolist()
    assert isinstance(vantrel.phi(l, beta, K, -1.0, errors="nan").phi, np.float64)


# --- Rows wanted from a chi on, and the caller's own arrays.

@pytest.mark.parametrize("K,beta", [(-1, 800.0), (1, 801.0), (0, 800.0)])
def test_chi_from_is_the_whole_grid_from_each_rows_chi(K, beta):
    """Below chi_from[i] row i is 0; at and above it the whole grid's values
    within their accuracy (a column's recurrence starts above the highest
    multipole wanted there, so the last bits may differ), the same bits on
    any number of threads and in any order of chi; a NaN entry wants the
    whole row, every entry NaN is the whole grid to the bit; one number
    serves every row; with a threshold the cutoffs are the whole grid's."""
    ls = np.array([0, 2, 40, 300, 700, 40])
    chis = np.linspace(0.0, 1.5, 400)
    order = np.random.default_rng(5).permutation(len(chis))
    chi_from = np.array([0.3, math.nan, chis[17], 1.0, -1.0, math.inf])
    for kwargs in ({}, {"eps": 1e-6, "cutoffs": True}):
        whole = vantrel.phi_grid(beta, K, ls, chis, threads=2, **kwargs)
        g = vantrel.phi_grid(beta, K, ls, chis, chi_from=chi_from, threads=1, **kwargs)
        wanted = ~(chis[None, :] < chi_from[:, None])
        for got, want in ((g.phi, whole.phi), (g.dphi, whole.dphi)):
            assert bits(got[~wanted]).tolist() == bits(np.zeros((~wanted).sum())).tolist()
            tol = 2 * PEAK_ACCURACY * np.max(np.abs(want), axis=1, keepdims=True) + np.finfo(float).tiny
            assert np.all((np.abs(got - want) <= tol)[wanted])
        if kwargs:
            assert bits(g.chi_cut).tolist() == bits(whole.chi_cut).tolist()
        shuffled = vantrel.phi_grid(beta, K, ls, chis[order], chi_from=chi_from, threads=2, **kwargs)
        for a, b in zip(shuffled, g):
            assert bits(a).tolist() == bits(b if a.ndim == 1 else b[:, order]).tolist()
        nan = vantrel.phi_grid(beta, K, ls, chis, chi_from=np.full(len(ls), math.nan), **kwargs)
        for a, b in zip(nan, whole):
            assert bits(a).tolist() == bits(b).tolist()
    one = vantrel.phi_grid(beta, K, ls, chis, chi_from=0.7, derivative=False)
    assert not one.phi[:, chis < 0.7].any()
    each = vantrel.phi_grid(beta, K, ls, chis, chi_from=np.full(len(ls), 0.7), derivative=False)
    assert bits(one.phi).tolist() == bits(each.phi).tolist()
    for bad, exc in ((chi_from[:-1], ValueError), (chi_from[:, None], ValueError), ("0.5", TypeError)):
        with pytest.raises(exc):
            vantrel.phi_grid(beta, K, ls, chis, chi_from=bad)


def test_out_arrays_are_written_and_given_back():
    """out=(phi, dphi) gets the values of a fresh call, to the bit, and the
    result holds those very arrays; a failing row is NaN in them too."""
    ls, chis = np.array([2, 40, 5]), np.linspace(0.1, 3.0, 97)
    want = vantrel.phi_grid(30.0, 1, ls, chis, errors="nan")
    phi, dphi = np.full((3, 97), 7.0), np.full((3, 97), 7.0)
    for _ in range(2):
        g = vantrel.phi_grid(30.0, 1, ls, chis, errors="nan", out=(phi, dphi))
        assert g.phi is phi and g.dphi is dphi
        assert bits(phi).tolist() == bits(want.phi).tolist()
        assert bits(dphi).tolist() == bits(want.dphi).tolist()
    only = vantrel.phi_grid(30.0, 1, [2, 5], chis, derivative=False, out=(phi[::2].copy(), None))
    assert only.dphi is None and bits(only.phi).tolist() == bits(want.phi[::2]).tolist()
    with pytest.raises(vantrel.ArgumentError):
        vantrel.phi_grid(30.0, 1, ls, chis, out=(phi, dphi))
    # Grids large enough to run in chunks (through buffers kept between
    # calls, of other shapes from one call to the next): the same bits.
    for nl, nchi in ((298, 400), (150, 1000), (298, 400)):
        ls, chis = np.arange(2, 2 + nl), np.linspace(0.05, 1.5, nchi)
        want = vantrel.phi_grid(500.0, -1, ls, chis, chi_from=0.3, threads=1)
        out = (np.full((nl, nchi), 7.0), np.full((nl, nchi), 7.0))
        g = vantrel.phi_grid(500.0, -1, ls, chis, chi_from=0.3, threads=1, out=out)
        assert g.phi is out[0] and bits(g.phi).tolist() == bits(want.phi).tolist()
        assert bits(g.dphi).tolist() == bits(want.dphi).tolist()


def test_out_arrays_the_library_cannot_write_into_are_refused():
    ls, chis = [2, 5], np.linspace(0.1, 1.0, 8)
    good = np.zeros((2, 8))
    read_only = np.zeros((2, 8))
    read_only.flags.writeable = False
    wide = np.zeros((2, 16))
    cases = [((good, None), ValueError),                          # derivative asked for
             ((good,), TypeError), (good, TypeError),             # not a pair
             (([[0.0] * 8] * 2, good.copy()), TypeError),          # not an array
             ((np.zeros((2, 8), np.float32), good), TypeError),
             ((np.zeros((2, 8), ">f8"), good), TypeError),         # not the machine's byte order
             ((np.zeros((8, 2)), good), ValueError),
             ((np.zeros(16), good), ValueError),
             ((np.zeros((2, 8), order="F"), good), ValueError),
             ((wide[:, ::2], good), ValueError),                  # a strided view
             ((read_only, good), ValueError),
             ((good, good), ValueError),                           # one array for both
             ((wide[:, :8], wide[:, 8:]), ValueError)]            # not contiguous either
    for out, exc in cases:
        with pytest.raises(exc):
            vantrel.phi_grid(30.0, -1, ls, chis, out=out)
    with pytest.raises(ValueError):
        vantrel.phi_grid(30.0, -1, ls, chis, derivative=False, out=(good, np.zeros((2, 8))))
    # An out array that is also the chi the call reads.
    grid = np.zeros((1, 8))
    grid[0] = chis
    with pytest.raises(ValueError):
        vantrel.phi_grid(30.0, -1, [2], grid[0], out=(grid, np.zeros((1, 8))))
    assert not good.any()  # nothing written by a refused call


# --- The library guide's examples (docs/library.md), run as they are.

def readme_blocks():
    """{language: code} of docs/library.md's sections "The function itself"
    (C) and "Phi_l^beta(chi) from Python and the shell"."""
    with open(os.path.join(SOURCE_DIR, "docs", "library.md")) as f:
        text = f.read()
    blocks = {}
    for title in ("The function itself", "Phi_l^beta(chi) from Python and the shell"):
        heading = f"\n## {title}\n"
        start = text.index(heading) + len(heading)
        end = start + re.search(r"^##+ ", text[start:], re.M).start()
        blocks.update(re.findall(r"^```(\w+)\n(.*?)^```$", text[start:end], re.M | re.S))
    return blocks


def test_readme_python_example():
    names = {}
    exec(readme_blocks()["python"], names)                       # noqa: S102
    one = vantrel.phi(137, 42.5, -1, 3.5)
    assert bits([names["phi"], names["dphi"], names["err"]]).tolist() == bits(list(one)).tolist()
    grid, ls, chis = names["grid"], names["ls"], names["chis"]
    assert grid.phi.shape == grid.dphi.shape == (499, 1000) and names["transfer"].shape == (499,)
    x = vantrel.cutoff(ls, 3000.0, -1).x
    dx = np.log(3000.0 * np.sinh(grid.chi_cut)) - x
    assert np.all(np.abs(dx) <= 2 * vantrel.search_accuracy(ls))
    rows = names["rows"]            # the loop's last call, into its own arrays
    assert rows.phi is names["out"][0] and rows.dphi is names["out"][1]
    want = vantrel.phi_grid(3000.0, -1, ls, chis, chi_from=grid.chi_cut)
    assert bits(rows.phi).tolist() == bits(want.phi).tolist()


def test_readme_c_example(tmp_path):
    """Compiled against the source's header and the build's library, run:
    its numbers are the package's, to the bit."""
    source = tmp_path / "los.c"
    source.write_text(readme_blocks()["c"])
    libdir = os.path.dirname(os.environ["VANTREL_LIBRARY"])
    exe = tmp_path / "los"
    run("cc", "-std=c99", "-Wall", "-Werror", "-I", os.path.join(SOURCE_DIR, "include"), "-o", exe,
        source, "-L", libdir, "-lvantrel", f"-Wl,-rpath,{libdir}")
    lines = run(exe).splitlines()
    one = vantrel.phi(137, 42.5, -1, 3.5)
    assert lines[0] == f"{vantrel.strerror(0)}: Phi = {one.phi:.17g}, dPhi/dchi = {one.dphi:.17g}"
    chis = 0.1 + np.arange(1000) * 1e-3
    g = vantrel.phi_grid(3000.0, -1, np.arange(2, 501), chis, eps=1e-6, cutoffs=True)
    assert lines[1] == (f"{vantrel.strerror(0)}: Phi_100({chis[400]:g}) = {g.phi[98, 400]:.17g},"
                        f" zero below chi = {g.chi_cut[98]:.17g}")
    h = vantrel.phi_grid(3000.0, -1, np.arange(2, 501), chis, chi_from=g.chi_cut, threads=1)
    assert lines[2] == (f"{vantrel.strerror(0)}: from the cutoffs on,"
                        f" Phi_100({chis[400]:g}) = {h.phi[98, 400]:.17g}")


def test_readme_shell_example():
    line = readme_blocks()["sh"].split("#")[0].split()
    assert line[:2] == ["build/vantrel-inspect", "phi"]
    row = inspect_phi(int(line[2]), float(line[3]), int(line[4]), float(line[5]))
    assert bits([row["phi"], row["dphi"]]).tolist() == \
        bits(list(vantrel.phi(137, 42.5, -1, 3.5))[:2]).tolist()
