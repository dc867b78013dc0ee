"""The hyperspherical Bessel function itself: Phi_l^beta(chi) and dPhi/dchi
at any points (vantrel_phi), and every multipole of a list on a grid of chi
at one (beta, K), the call a line-of-sight integral makes once per
wavenumber (vantrel_phi_grid)."""
from __future__ import annotations

import collections

import numpy as np
import numpy.typing as npt
from numpy.typing import ArrayLike

from . import _points
from ._errors import Status, error
from ._native import PHI_DTYPE, lib, pointer

# The threshold kinds of vantrel_phi_grid (vantrel.h).
_THRESHOLD_NONE, _THRESHOLD_LPHI, _THRESHOLD_PHI = 0, 1, 2


class Phi(collections.namedtuple("Phi", ["phi", "dphi", "err"])):
    """phi = Phi_l^beta(chi), dphi = dPhi/dchi there, and err, the estimated
    |error| of phi.  Arrays of the broadcast shape of the arguments; numpy
    scalars when every argument is a scalar."""
    __slots__ = ()


class PhiGrid(collections.namedtuple("PhiGrid", ["phi", "dphi"])):
    """phi[i, j] = Phi_{ls[i]}(chis[j]) and dphi[i, j] its derivative (None
    when not asked for): arrays of shape (len(ls), len(chis))."""
    __slots__ = ()


class PhiGridCut(collections.namedtuple("PhiGridCut", ["phi", "dphi", "chi_cut"])):
    """PhiGrid and chi_cut[i], the cutoff chi of multipole ls[i] at the
    threshold: below it phi[i] and dphi[i] are 0.  NaN where the multipole
    has no cutoff and nothing is zeroed (l < 2, a threshold its first
    maximum does not reach, l or threshold outside the exact cutoff's
    domain) and in a failed row."""
    __slots__ = ()


def phi(l: ArrayLike, beta: ArrayLike, K: ArrayLike, chi: ArrayLike, errors: str = "raise") -> Phi:
    """Phi_l^beta(chi), the hyperspherical Bessel function of the
    repository's docs/conventions.md (Phi_0 = sin(beta chi) / (beta r), r = S_K(chi)), with
    dPhi/dchi and err, the estimated |error| of phi.

    l, beta, K and chi broadcast against each other (l and K integers; K = -1
    open, 0 flat, where Phi_l = j_l(beta chi), +1 closed, where beta is an
    integer above l and 0 <= chi <= pi).  Returns Phi(phi, dphi, err) of the
    broadcast shape (numpy scalars for scalar arguments).  A point outside
    the domain raises its status's VantrelError (the first such point), or
    with errors="nan" gives NaNs there.  Points are computed one by one: for
    every multipole of a list on a grid of chi, phi_grid is much faster.

    >>> vantrel.phi(0, 2.0, 0, 0.25).phi           # sin(0.5) / 0.5
    >>> vantrel.phi(np.arange(2, 6)[:, None], 40.0, -1, np.linspace(0, 1, 5)).phi.shape
    (4, 5)
    """
    _points.check_errors(errors)
    shape, ls, betas, Ks, chis = _points.broadcast(l, beta, K, chi)
    n = len(ls)
    out = np.empty(n, dtype=PHI_DTYPE)
    status = np.zeros(n, dtype=np.intc)
    base, size, call = out.ctypes.data, PHI_DTYPE.itemsize, lib.vantrel_phi
    for i, (li, bi, Ki, ci) in enumerate(zip(ls.tolist(), betas.tolist(), Ks.tolist(),
                                            chis.tolist())):
        status[i] = call(li, bi, Ki, ci, base + i * size)
    if errors == "raise":
        _points.raise_first_failure(
            shape, status, "phi",
            lambda i: f"l={int(ls[i])}, beta={float(betas[i])!r}, K={int(Ks[i])}, "
                      f"chi={float(chis[i])!r}")
    out = out.reshape(shape)
    if shape == ():
        return Phi(out["phi"][()], out["dphi"][()], out["err"][()])
    return Phi(out["phi"].copy(), out["dphi"].copy(), out["err"].copy())


def phi_grid(beta: float, K: int, ls: ArrayLike, chis: ArrayLike, eps: float | None = None,
             phimin: float | None = None, threads: int = 0, cutoffs: bool = False,
             derivative: bool = True, errors: str = "raise") -> PhiGrid | PhiGridCut:
    """Every multipole of ls on the grid chis at one (beta, K): what a
    line-of-sight integral needs at one wavenumber, computed at once.

    ls: multipoles (any order, repeats allowed); chis: chi in curvature
    radii (any order); beta and K one point as for phi.  Returns
    PhiGrid(phi, dphi) with phi[i, j] = Phi_{ls[i]}(chis[j]) and dphi its
    derivative, arrays of shape (len(ls), len(chis)); derivative=False
    computes Phi alone (dphi is None).

    A threshold sets the values below each multipole's cutoff chi to exactly
    0: eps, where l |Phi| first reaches eps (the table's kind, as
    vantrel.cutoff defines it), or phimin, where |Phi| first reaches phimin
    (not both).  With cutoffs=True (which needs a threshold) the result is
    PhiGridCut(phi, dphi, chi_cut), chi_cut[i] the cutoff chi of ls[i].

    threads: 0 for the library's default, n >= 1 for exactly n; the values
    are the same bits on any number of threads.  A multipole outside the
    domain (a closed l >= beta, say) or a chi outside the space raises its
    status's VantrelError naming the first such row or column, or with
    errors="nan" gives a row or column of NaNs, every other value computed.

    >>> ls = np.arange(2, 2001)
    >>> chis = np.linspace(0.1, 1.1, 1000)
    >>> phi, dphi = vantrel.phi_grid(3000.0, -1, ls, chis, eps=1e-6)
    """
    _points.check_errors(errors)
    beta = _points.real(beta, "beta")
    K = _points.integer(K, "K")
    ls = _points.integers(ls, "ls")
    chis = _points.reals(chis, "chis").astype(np.float64, copy=False)
    for name, a in (("ls", ls), ("chis", chis)):
        if a.ndim != 1:
            raise ValueError(f"{name} must be one-dimensional, not of shape {a.shape}")
    ls, chis = np.ascontiguousarray(ls), np.ascontiguousarray(chis)
    if eps is not None and phimin is not None:
        raise ValueError("phi_grid takes one threshold: eps or phimin, not both")
    kind, threshold = ((_THRESHOLD_LPHI, _points.real(eps, "eps")) if eps is not None else
                       (_THRESHOLD_PHI, _points.real(phimin, "phimin")) if phimin is not None else
                       (_THRESHOLD_NONE, 0.0))
    if cutoffs and kind == _THRESHOLD_NONE:
        raise ValueError("cutoffs=True needs a threshold: eps or phimin")
    threads = _points.integer(threads, "threads", clip=False)

    nl, nchi = len(ls), len(chis)
    # The library writes every value, NaNs where it fails.
    phi = np.empty((nl, nchi))
    dphi = np.empty((nl, nchi)) if derivative else None
    chi_cut = np.empty(nl) if cutoffs else None
    status = lib.vantrel_phi_grid(beta, K, nl, pointer(ls), nchi, pointer(chis), pointer(phi),
                                  None if dphi is None else pointer(dphi), kind, threshold,
                                  None if chi_cut is None else pointer(chi_cut), threads)
    if status != Status.OK and errors == "raise":
        raise error(status, f"phi_grid: beta={beta!r}, K={K}{_failed_at(beta, K, ls, chis)}")
    return PhiGridCut(phi, dphi, chi_cut) if cutoffs else PhiGrid(phi, dphi)


def _failed_at(beta: float, K: int, ls: npt.NDArray[np.int32],
               chis: npt.NDArray[np.float64]) -> str:
    """Where a grid failed, in the order the library gives its status: the
    lowest failing row (", at row I: l=L"), else the lowest failing column
    (", at column J: chi=CHI"); "" when the arguments themselves failed.
    Each is found by the one-point call, at chi = 0 (inside every space)
    for a row and on a good row for a column."""
    one = np.empty(1, dtype=PHI_DTYPE)
    at = one.ctypes.data
    if lib.vantrel_phi(0, beta, K, 0.0, at) not in (Status.OK, Status.ENOMODE):
        return ""
    for i, l in enumerate(ls.tolist()):
        if lib.vantrel_phi(l, beta, K, 0.0, at) != Status.OK:
            return f", at row {i}: l={l}"
    for j, chi in enumerate(chis.tolist() if len(ls) else []):
        if lib.vantrel_phi(int(ls[0]), beta, K, chi, at) != Status.OK:
            return f", at column {j}: chi={chi!r}"
    return ""

