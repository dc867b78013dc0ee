"""The hyperspherical Bessel function itself: Phi_l^beta(chi) and dPhi/dchi
at any points (vantrel_phi), and every multipole of a list on a grid of chi
at one (beta, K), the call a line-of-sight integral makes once per
wavenumber (vantrel_phi_grid_from, which with no chi_from is
vantrel_phi_grid)."""
from __future__ import annotations

import collections
import ctypes
import threading

import numpy as np
import numpy.typing as npt
from numpy.typing import ArrayLike

from . import _points
from ._errors import Status, error
from ._native import PHI_DTYPE, PhiStruct, lib, phi_point, pointer

# The threshold kinds of vantrel_phi_grid and vantrel_phi_grid_from (vantrel.h).
_THRESHOLD_NONE, _THRESHOLD_LPHI, _THRESHOLD_PHI = 0, 1, 2
# What the one-point path of phi takes for beta and chi (l and K: int).
_PLAIN_REALS = frozenset((float, int, np.float64))
_INT32 = 2**31
_f64 = np.float64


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
    has no cutoff and nothing is zeroed (l = 0, a threshold its first
    maximum does not reach, l * phimin outside the eps range) and in a
    failed row (with a threshold, l above L_MAX fails: status EL)."""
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
    # One point of plain Python (or numpy double) numbers: the library's
    # one-point call alone, without arrays (a few microseconds); anything
    # else, and a point that fails, takes the general path below.
    if (type(l) is int and type(K) is int and type(beta) in _PLAIN_REALS
            and type(chi) in _PLAIN_REALS and -_INT32 <= l < _INT32 and -_INT32 <= K < _INT32):
        out1 = PhiStruct()
        try:
            s = phi_point(l, beta, K, chi, out1)
        except ctypes.ArgumentError:  # an int beyond the doubles
            s = -1
        if s == 0 and (errors == "raise" or errors == "nan"):
            return tuple.__new__(Phi, (_f64(out1.phi), _f64(out1.dphi), _f64(out1.err)))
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
                      f"chi={float(chis[i])!r}",
            lambda i: _points.explain(int(status[i]), int(ls[i]), float(betas[i]), int(Ks[i])))
    out = out.reshape(shape)
    if shape == ():
        return Phi(out["phi"][()], out["dphi"][()], out["err"][()])
    return Phi(out["phi"].copy(), out["dphi"].copy(), out["err"].copy())


def phi_grid(beta: float, K: int, ls: ArrayLike, chis: ArrayLike, eps: float | None = None,
             phimin: float | None = None, threads: int = 0, cutoffs: bool = False,
             derivative: bool = True, errors: str = "raise", chi_from: ArrayLike | None = None,
             out: tuple[npt.NDArray[np.float64], npt.NDArray[np.float64] | None] | None = None
             ) -> PhiGrid | PhiGridCut:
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

    chi_from: one chi per multipole (or one for all): row i is wanted only
    from chi_from[i] on, as a code that interpolates between nodes reads
    it from the node below where the multipole matters.  Its values below
    chi_from[i] are 0 and not computed (a point's recurrence serves only
    the rows wanted there); the others are those without it within the
    accuracy (their last bits may differ), the same bits on any threads.  A
    NaN entry wants the whole row.

    out=(phi, dphi): arrays of the caller's to write into instead of new
    ones (a loop over wavenumbers then touches no fresh memory), each
    float64, C-contiguous, writable, of shape (len(ls), len(chis)); dphi
    None with derivative=False.  The result holds these same arrays.

    threads: 0 for the library's default, n >= 1 for exactly n; the values
    are the same bits on any number of threads.  A large grid runs in
    chunks of columns of about 0.05 s each, so Ctrl-C (KeyboardInterrupt)
    stops it within a fraction of a second; the values do not depend on
    the chunks.  A multipole outside the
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
    rows_from = None if chi_from is None else _chi_from(chi_from, nl)
    # The library writes every value, NaNs where it fails.
    if out is None:
        phi = np.empty((nl, nchi))
        dphi = np.empty((nl, nchi)) if derivative else None
    else:
        phi, dphi = _outputs(out, (nl, nchi), derivative, (chis, rows_from))
    chi_cut = np.empty(nl) if cutoffs else None
    status = _grid(beta, K, ls, chis, phi, dphi, kind, threshold, chi_cut, threads, rows_from)
    if status != Status.OK and errors == "raise":
        where, row = _failed_at(beta, K, ls, chis, kind, threshold)
        e = error(status, f"phi_grid: beta={beta!r}, K={K}{where}")
        more = _points.explain(status, row, beta, K) if row is not None else ""
        if more:
            e.args = (e.args[0] + more,)
        raise e
    return PhiGridCut(phi, dphi, chi_cut) if cutoffs else PhiGrid(phi, dphi)


# A grid of at most this many values is one call (a few milliseconds at
# most); a larger one runs in chunks of columns.
_GRID_IN_ONE_CALL = 1 << 16
# The argument statuses of vantrel_phi_grid (then every value is NaN), as
# against a row's (EL, ENOMODE) or a column's (ECHI).
_GRID_ARGUMENT_STATUSES = frozenset((Status.ENULL, Status.EK, Status.EBETA, Status.EARG,
                                     Status.EEPS, Status.ENOMEM))


def _grid(beta: float, K: int, ls: npt.NDArray[np.int32], chis: npt.NDArray[np.float64],
          phi: npt.NDArray[np.float64], dphi: npt.NDArray[np.float64] | None, kind: int,
          threshold: float, chi_cut: npt.NDArray[np.float64] | None, threads: int,
          rows_from: npt.NDArray[np.float64] | None) -> int:
    """vantrel_phi_grid_from into phi, dphi and chi_cut, its status
    returned.  A large grid runs in chunks of columns of about
    CHUNK_SECONDS each (the C call cannot be interrupted; Python takes a
    pending KeyboardInterrupt between two): the values are those of one
    call, since a column's values depend on its own chi and on the rows
    wanted there alone.  A first call on the one column chi = 0 (inside
    every space) checks the arguments, finds the failing rows (NaN there)
    and places the cutoffs; the chunks then run on the rows that did not
    fail, each wanted from the larger of its cutoff and its chi_from, as
    one call with the threshold wants it (which decides how far each
    column's recurrence runs, and with it the last bits)."""
    nl, nchi = len(ls), len(chis)

    def call(rows: npt.NDArray[np.int32], cols: npt.NDArray[np.float64],
             p: npt.NDArray[np.float64], d: npt.NDArray[np.float64] | None, k: int, t: float,
             cut: npt.NDArray[np.float64] | None, frm: npt.NDArray[np.float64] | None) -> int:
        s: int = lib.vantrel_phi_grid_from(beta, K, len(rows), pointer(rows), len(cols), pointer(cols),
                                           pointer(p), None if d is None else pointer(d), k, t,
                                           None if cut is None else pointer(cut), threads,
                                           None if frm is None else pointer(frm))
        return s

    if nl * nchi <= _GRID_IN_ONE_CALL:
        return call(ls, chis, phi, dphi, kind, threshold, chi_cut, rows_from)
    cut = chi_cut if chi_cut is not None or kind == _THRESHOLD_NONE else np.empty(nl)
    at_zero = np.empty((nl, 1))
    first = call(ls, np.zeros(1), at_zero, None, kind, threshold, cut, rows_from)
    good = ~np.isnan(at_zero[:, 0])
    if first in _GRID_ARGUMENT_STATUSES or not good.any():
        for a in (phi, dphi):
            if a is not None:
                a.fill(np.nan)
        if chi_cut is not None and first in _GRID_ARGUMENT_STATUSES:
            chi_cut.fill(np.nan)
        return first
    rows = np.ascontiguousarray(ls[good])
    # each row wanted from the larger of its cutoff and its chi_from (NaN: none)
    wanted_from = cut if rows_from is None else rows_from if cut is None else np.fmax(cut, rows_from)
    row_from = None if wanted_from is None else np.ascontiguousarray(wanted_from[good])
    for a in (phi, dphi):
        if a is not None:
            a[~good] = np.nan
    statuses = [first]

    def run(begin: int, end: int) -> None:
        cols = np.ascontiguousarray(chis[begin:end])
        p = _chunk_buffer(0, len(rows), end - begin)
        d = None if dphi is None else _chunk_buffer(1, len(rows), end - begin)
        statuses.append(call(rows, cols, p, d, _THRESHOLD_NONE, 0.0, None, row_from))
        for a, out in ((p, phi), (d, dphi)):
            if a is not None and out is not None:
                out[good, begin:end] = a
    _points.in_chunks(nchi, run, cost=int(rows.max()) + 1)
    return next((s for s in statuses if s != Status.OK), Status.OK)


# Each thread's buffers for the chunks of a grid (0: phi, 1: dphi), kept
# from call to call up to _KEPT_CHUNK values each, so that a loop of grids
# into the caller's own arrays (out=) touches their pages once, not at
# every call (a page touched first costs about as much as its values).
_KEPT_CHUNK = 1 << 21
_chunks = threading.local()


def _chunk_buffer(which: int, rows: int, cols: int) -> npt.NDArray[np.float64]:
    """A C-contiguous (rows, cols) array of this thread's chunk buffer
    `which`, grown as needed (a larger one than _KEPT_CHUNK is not kept)."""
    n = rows * cols
    if n > _KEPT_CHUNK:
        return np.empty((rows, cols))
    kept: list[npt.NDArray[np.float64]] | None = getattr(_chunks, "buffers", None)
    if kept is None:
        kept = _chunks.buffers = [np.empty(0), np.empty(0)]
    if kept[which].size < n:
        kept[which] = np.empty(max(n, min(_KEPT_CHUNK, 2 * kept[which].size)))
    return kept[which][:n].reshape(rows, cols)


def _chi_from(chi_from: ArrayLike, nl: int) -> npt.NDArray[np.float64]:
    """phi_grid's chi_from as nl contiguous doubles: one per multipole, or
    one number for every row."""
    a = _points.reals(chi_from, "chi_from").astype(np.float64)
    if a.ndim == 0:
        return np.full(nl, float(a))
    if a.shape != (nl,):
        raise ValueError(f"chi_from must hold one chi per multipole ({nl}), not shape {a.shape}")
    return np.ascontiguousarray(a)


def _outputs(out: object, shape: tuple[int, int], derivative: bool,
             inputs: tuple[npt.NDArray[np.float64] | None, ...]
             ) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.float64] | None]:
    """phi_grid's out=(phi, dphi), checked: arrays the library can write
    the grid into as it is (float64 in the machine's byte order,
    C-contiguous, writable, of the grid's shape), neither overlapping the
    other nor the arrays the library reads; dphi None exactly when the
    derivative is not asked for."""
    if not isinstance(out, (tuple, list)) or len(out) != 2:
        raise TypeError("out must be a pair (phi, dphi) of arrays (dphi None with derivative=False)")
    phi, dphi = out
    if (dphi is None) == derivative:
        raise ValueError("out=(phi, dphi): dphi must be an array when derivative=True and None "
                         "when derivative=False")
    given = [(name, a) for name, a in (("phi", phi), ("dphi", dphi)) if a is not None]
    for name, a in given:
        if not isinstance(a, np.ndarray):
            raise TypeError(f"out {name} must be a numpy array, not {type(a).__name__}")
        if a.dtype != np.float64:
            raise TypeError(f"out {name} must be of dtype float64 (native byte order), not {a.dtype}")
        if a.shape != shape:
            raise ValueError(f"out {name} must be of shape {shape}, not {a.shape}")
        if not a.flags.c_contiguous:
            raise ValueError(f"out {name} must be C-contiguous (np.ascontiguousarray makes a copy, "
                             "which would not be written into)")
        if not a.flags.writeable:
            raise ValueError(f"out {name} is read-only")
        if any(np.may_share_memory(a, b) for b in inputs if b is not None):
            raise ValueError(f"out {name} overlaps chis or chi_from, which the call reads")
    if dphi is not None and np.may_share_memory(phi, dphi):
        raise ValueError("out phi and dphi overlap")
    return phi, dphi


def _failed_at(beta: float, K: int, ls: npt.NDArray[np.int32], chis: npt.NDArray[np.float64],
               kind: int, threshold: float) -> tuple[str, int | None]:
    """Where a grid failed, in the order the library gives its status: the
    lowest failing row (", at row I: l=L", and L), else the lowest failing
    column (", at column J: chi=CHI"); "" when the arguments themselves
    failed.  The rows are those the grid itself leaves NaN at chi = 0
    (inside every space); a column is found by the one-point call on a good
    row."""
    at_zero = np.empty(len(ls))
    s = lib.vantrel_phi_grid(beta, K, len(ls), pointer(ls), 1, pointer(np.zeros(1)),
                             pointer(at_zero), None, kind, threshold, None, 1)
    if s in _GRID_ARGUMENT_STATUSES:
        return "", None
    bad = np.flatnonzero(np.isnan(at_zero))
    if bad.size:
        i = int(bad[0])
        return f", at row {i}: l={int(ls[i])}", int(ls[i])
    one = np.empty(1, dtype=PHI_DTYPE)
    at = one.ctypes.data
    for j, chi in enumerate(chis.tolist() if len(ls) else []):
        if lib.vantrel_phi(int(ls[0]), beta, K, chi, at) != Status.OK:
            return f", at column {j}: chi={chi!r}", None
    return "", None

