"""The exact cutoff, table writing, and the constants of vantrel.h."""
from __future__ import annotations

import ctypes
import math
import os
from typing import Any, Callable, Literal, Optional, Union

import numpy as np
import numpy.typing as npt

from . import _points
from ._errors import check, error
from ._native import (CUTOFF_DTYPE, POINT_DTYPE, CutoffPointStruct, CutoffStruct, DomainStruct, lib,
                      pointer)
from ._points import ArrayLike, Cutoff, CutoffPoint

# A file name as open() takes it.
PathLike = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]


def _domain() -> DomainStruct:
    d = DomainStruct()
    check(lib.vantrel_domain(ctypes.byref(d)), "vantrel_domain")
    return d


# The exact cutoff's domain and the table's threshold (vantrel.h), as the
# library gives them.
_DOMAIN = _domain()
L_MIN: int = _DOMAIN.l_min
L_MAX: int = _DOMAIN.l_max
BETA_MIN: float = _DOMAIN.beta_min
BETA_MAX: float = _DOMAIN.beta_max
EPS_MIN: float = _DOMAIN.eps_min
EPS_MAX: float = _DOMAIN.eps_max
EPS_TABLE: float = _DOMAIN.eps_table
del _DOMAIN


# A closed beta this close (relative) to an integer is that mode
# (VANTREL_MODE_TOLERANCE).
MODE_TOLERANCE: float = 1e-9
# Threshold kinds (VANTREL_THRESHOLD_*).
_THRESHOLD_LPHI = 1
_THRESHOLD_PHI = 2

# Argument types taken by the one-point path, which calls the library's
# one-point function directly (a batch of one costs far more).
_INT_TYPES = frozenset((int, np.int32, np.int64, np.intc))
_FLOAT_TYPES = frozenset((float, int, np.float64, np.float32, np.int32, np.int64, np.intc))
_INT32_MIN, _INT32_MAX = -2**31, 2**31 - 1

Threshold = Optional[ArrayLike]


def _threshold(eps: Threshold, phimin: Threshold) -> tuple[int, Any, str]:
    """(kind, value, name) of the threshold arguments: eps (l |Phi| reaches
    it; 1e-6 when neither is given) or phimin (|Phi| reaches it)."""
    if phimin is None:
        return _THRESHOLD_LPHI, (EPS_TABLE if eps is None else eps), "eps"
    if eps is not None:
        raise TypeError("give eps (l |Phi| reaches it) or phimin (|Phi| reaches it), not both")
    return _THRESHOLD_PHI, phimin, "phimin"


def _threads(threads: int) -> int:
    t = _points.integer(threads, "threads", clip=False)
    if t < 0:
        raise ValueError(f"threads must be 0 (the default) or a positive number, not {threads!r}")
    return t


def _one(function: Callable[..., int], struct: Any, l: Any, beta: Any, K: Any, kind: int,
         value: Any, name: str, errors: str, where: str) -> Any:
    """The one-point path: the C struct of the result, or None where the
    arguments are not plain scalars (they then take the batch path, which
    checks them)."""
    if not (type(l) in _INT_TYPES and type(K) in _INT_TYPES and type(beta) in _FLOAT_TYPES
            and type(value) in _FLOAT_TYPES and _INT32_MIN <= l <= _INT32_MAX
            and _INT32_MIN <= K <= _INT32_MAX):
        return None
    out = struct()
    s = function(int(l), float(beta), int(K), kind, float(value), ctypes.byref(out))
    if s != 0 or errors != "raise":
        _points.check_errors(errors)
        if s != 0 and errors == "raise":
            e = error(s, f"{where}: l={int(l)}, beta={float(beta)!r}, K={int(K)}, "
                         f"{name}={float(value)!r}")
            more = _points.explain(s, int(l), float(beta), int(K))
            if more:
                e.args = (e.args[0] + more,)
            raise e
    return out


def _batch(function: Callable[..., int], dtype: np.dtype[np.void], kind: type[_points.Result],
           l: ArrayLike, beta: ArrayLike, K: ArrayLike, eps: Threshold, phimin: Threshold,
           errors: str, threads: int, where: str) -> _points.Result:
    which, value, name = _threshold(eps, phimin)
    shape, ls, betas, Ks, values = _points.broadcast_with(l, beta, K, value)
    t = _threads(threads)
    n = len(ls)
    out, status = _points.empty(n, dtype)
    if n:
        function(n, pointer(ls), pointer(betas), pointer(Ks), which, pointer(values), 1, t,
                 pointer(out), pointer(status))
    return _points.finish(shape, out, status, ls, betas, Ks, errors, where,
                          lambda i: f", {name}={float(values[i])!r}", kind=kind)


def cutoff(l: ArrayLike, beta: ArrayLike, K: ArrayLike, eps: Threshold = None,
           errors: Literal["raise", "nan"] = "raise", threads: int = 0, *,
           phimin: Threshold = None) -> Cutoff:
    """The exact cutoff of the true function: the smallest x = ln(beta S_K(chi))
    at which l |Phi_l^beta(chi)| reaches eps (1e-6 when neither eps nor
    phimin is given), or with phimin= at which |Phi_l^beta(chi)| itself
    reaches phimin; D = d(r Phi)/dchi there.

    l, beta, K and the threshold (eps or phimin) broadcast against each
    other (l and K integers, K = -1 open, 0 flat, +1 closed; closed beta an
    integer above l, within 1e-9 relative; flat space's x = ln(beta chi)
    and D depend on l and the threshold only).  Returns Cutoff(x, D, err)
    of the broadcast shape (numpy scalars for scalar arguments).  A batch
    runs on `threads` threads (0: default_threads(); 1: the calling thread
    alone, for a call inside a parallel loop of the caller's own).  A point
    outside the domain raises its status's VantrelError (the first such
    point), or with errors="nan" gives NaNs there.

    >>> x, D, err = vantrel.cutoff(137, 42.5, -1)
    >>> vantrel.cutoff(np.arange(2, 11)[:, None], np.geomspace(1, 1e4, 50), -1).x.shape
    (9, 50)
    >>> vantrel.cutoff(np.arange(2, 11), 1e3, -1, phimin=1e-10).x.shape
    (9,)
    """
    kind, value, name = _threshold(eps, phimin)
    c = _one(lib.vantrel_cutoff_threshold, CutoffStruct, l, beta, K, kind, value, name, errors,
             "cutoff")
    if c is not None:
        if threads != 0:
            _threads(threads)
        return Cutoff(np.float64(c.x), np.float64(c.D), np.float64(c.err))
    return _batch(lib.vantrel_cutoffs_threshold, CUTOFF_DTYPE, Cutoff, l, beta, K, eps, phimin,
                  errors, threads, "cutoff")


def cutoff_point(l: ArrayLike, beta: ArrayLike, K: ArrayLike, eps: Threshold = None,
                 errors: Literal["raise", "nan"] = "raise", threads: int = 0, *,
                 phimin: Threshold = None) -> CutoffPoint:
    """The exact cutoff as vantrel.cutoff gives it, in the variables of a code
    that integrates in chi: CutoffPoint(x, D, err, chi, chi_err, r, phi,
    dphi), with chi the cutoff in curvature radii and chi_err its estimated
    |error|, r = S_K(chi), phi = Phi there (eps / l, or phimin) and
    dphi = dPhi/dchi there.  Arguments as for vantrel.cutoff.

    >>> p = vantrel.cutoff_point(137, 42.5, -1, phimin=1e-10)
    >>> p.chi, p.dphi
    """
    kind, value, name = _threshold(eps, phimin)
    c = _one(lib.vantrel_cutoff_point, CutoffPointStruct, l, beta, K, kind, value, name, errors,
             "cutoff_point")
    if c is not None:
        if threads != 0:
            _threads(threads)
        return CutoffPoint(*(np.float64(getattr(c, f)) for f in CutoffPoint._fields))
    return _batch(lib.vantrel_cutoff_points, POINT_DTYPE, CutoffPoint, l, beta, K, eps, phimin,
                  errors, threads, "cutoff_point")


def default_threads() -> int:
    """The threads a batch runs on with threads=0: VANTREL_NUM_THREADS if
    set, else OMP_NUM_THREADS, else the processors this process may run on
    (its CPU affinity mask)."""
    return int(lib.vantrel_default_threads())


def write_table(lmax: int, ketamax: int, path: PathLike) -> int:
    """Writes the table the program vantrel writes for the answer
    `lmax,ketamax`, byte for byte, to path (on all cores, no console).  The
    file appears whole or not at all.  Returns the number of searches the
    program would have paused on (0 for the tables of its advised range)."""
    reports = ctypes.c_long(0)
    name = c_path(path)
    # The program reads both as 32-bit integers: clipped, a value beyond
    # them would ask for another table.
    check(lib.vantrel_write_table_report(_points.integer(lmax, "lmax", clip=False),
                                         _points.integer(ketamax, "ketamax", clip=False), name,
                                         ctypes.byref(reports)),
          f"write_table({lmax}, {ketamax}, {os.fsdecode(name)!r})")
    return int(reports.value)


def c_path(path: PathLike) -> bytes:
    """A file name as the C string the library takes; one with a NUL inside
    cannot be one (the library would see the name cut short)."""
    name = os.fsencode(path)
    if b"\0" in name:
        raise ValueError(f"file name with a NUL character: {path!r}")
    return name


def search_accuracy(l: ArrayLike) -> float | npt.NDArray[np.float64]:
    """The accuracy of the table's root search for multipole l,
    max(1e-8, 1e-4 / l): a table's stored x lies within it of the table's
    own specified function."""
    if np.ndim(l):
        a = np.asarray(l, dtype=np.float64)
        return np.maximum(1e-8, 1e-4 / a)
    return max(1e-8, 1e-4 / float(l))  # type: ignore[arg-type]


def version() -> str:
    """The library's version (vantrel_version())."""
    text: bytes = lib.vantrel_version()
    return text.decode("ascii")


def c_exp(values: ArrayLike) -> npt.NDArray[np.float64]:
    """e^x with the C library's exp, value by value, so that r = e^x / beta
    is the C and C++ tools' r to the last bit."""
    v = np.asarray(values, dtype=np.float64)
    out = np.empty(v.shape)
    flat = out.reshape(-1)
    for i, x in enumerate(v.reshape(-1).tolist()):
        try:
            flat[i] = math.exp(x)
        except OverflowError:
            flat[i] = math.inf
    return out
