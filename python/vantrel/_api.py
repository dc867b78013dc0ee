"""The exact cutoff, table writing, and the constants of vantrel.h."""
from __future__ import annotations

import ctypes
import math
import os
import threading
from typing import Any, Callable, Literal, Optional, Union

import numpy as np
import numpy.typing as npt

from . import _points
from ._errors import ArgumentError, Status, check, error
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
# The function's domain (vantrel_phi, vantrel_phi_grid): l from 0 to
# VANTREL_PHI_L_MAX (the tests check it against the header).
PHI_L_MAX: int = 10000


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
    shape, ls, betas, Ks, values = _points.broadcast_with(l, beta, K, value, name)
    t = _threads(threads)
    n = len(ls)
    out, status = _points.empty(n, dtype)

    def run(i: int, j: int) -> None:
        function(j - i, pointer(ls[i:j]), pointer(betas[i:j]), pointer(Ks[i:j]), which,
                 pointer(values[i:j]), 1, t, pointer(out[i:j]), pointer(status[i:j]))
    _points.in_chunks(n, run)
    return _points.finish(shape, out, status, ls, betas, Ks, errors, where,
                          lambda i: f", {name}={float(values[i])!r}", kind=kind)


def _cutoffs(one: Callable[..., int], struct: Any, many: Callable[..., int],
             dtype: np.dtype[np.void], kind: type[_points.Result], l: ArrayLike, beta: ArrayLike,
             K: ArrayLike, eps: Threshold, phimin: Threshold, errors: str, threads: int,
             where: str) -> _points.Result:
    """A cutoff function's result: one point through `one` where every
    argument is a plain scalar, else the batch `many`."""
    which, value, name = _threshold(eps, phimin)
    c = _one(one, struct, l, beta, K, which, value, name, errors, where)
    if c is None:
        return _batch(many, dtype, kind, l, beta, K, eps, phimin, errors, threads, where)
    if threads != 0:
        _threads(threads)
    return kind(*(np.float64(getattr(c, f)) for f in kind._fields))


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
    point), or with errors="nan" gives NaNs there.  A long batch runs in
    short chunks, so Ctrl-C (KeyboardInterrupt) stops it within a fraction
    of a second.

    >>> x, D, err = vantrel.cutoff(137, 42.5, -1)
    >>> vantrel.cutoff(np.arange(2, 11)[:, None], np.geomspace(1, 1e4, 50), -1).x.shape
    (9, 50)
    >>> vantrel.cutoff(np.arange(2, 11), 1e3, -1, phimin=1e-10).x.shape
    (9,)
    """
    return _cutoffs(lib.vantrel_cutoff_threshold, CutoffStruct, lib.vantrel_cutoffs_threshold,
                    CUTOFF_DTYPE, Cutoff, l, beta, K, eps, phimin, errors, threads, "cutoff")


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
    return _cutoffs(lib.vantrel_cutoff_point, CutoffPointStruct, lib.vantrel_cutoff_points,
                    POINT_DTYPE, CutoffPoint, l, beta, K, eps, phimin, errors, threads,
                    "cutoff_point")


def default_threads() -> int:
    """The threads a batch runs on with threads=0: VANTREL_NUM_THREADS if
    set, else OMP_NUM_THREADS, else the processors this process may run on
    (its CPU affinity mask)."""
    return int(lib.vantrel_default_threads())


def write_table(lmax: int, ketamax: int, path: PathLike) -> int:
    """Writes the table the program vantrel writes for the answer
    `lmax,ketamax`, byte for byte, to path (on default_threads() threads, no
    console).  The
    file appears whole or not at all.  Returns the number of searches the
    program would have paused on (0 for the tables of its advised range).

    Ctrl-C (KeyboardInterrupt, or any exception a signal handler raises)
    stops the writing: the exception is raised once the library has
    stopped, with no new file written and an older one at path as it was.
    A KeyboardInterrupt that comes when the table is already complete is
    too late to stop it: the call then returns as usual, the file written."""
    reports = ctypes.c_long(0)
    name = c_path(path)
    # The program reads both as 32-bit integers: clipped, a value beyond
    # them would ask for another table.
    lmax_c = _points.integer(lmax, "lmax", clip=False)
    ketamax_c = _points.integer(ketamax, "ketamax", clip=False)
    cancel = ctypes.c_int(0)
    result: list[int | BaseException] = []
    # Set by the worker as its very last act.  The wait is on this event,
    # not on Thread.join: an interrupted join may mark a thread that still
    # runs as ended (Python 3.11), and the call would then return while the
    # library still writes.
    finished = threading.Event()

    # The C call runs on a thread of its own, so that this thread can take
    # a signal while it runs and ask it to stop.
    def work() -> None:
        try:
            result.append(lib.vantrel_write_table_cancellable(lmax_c, ketamax_c, name,
                                                              ctypes.byref(reports),
                                                              ctypes.byref(cancel)))
        except BaseException as e:  # raised again on the calling thread
            result.append(e)
        finally:
            finished.set()
    worker = threading.Thread(target=work, name="vantrel.write_table", daemon=True)
    worker.start()
    try:
        while not finished.wait(0.1):
            pass
    except BaseException as e:
        cancel.value = 1
        _wait_to_the_end(finished)
        if not (isinstance(e, KeyboardInterrupt) and result and result[0] == Status.OK):
            raise
    if isinstance(result[0], BaseException):
        raise result[0]
    check(result[0], f"write_table({lmax}, {ketamax}, {os.fsdecode(name)!r})")
    return int(reports.value)


def _wait_to_the_end(finished: threading.Event) -> None:
    """Waits for the library's call that was asked to stop (it ends after at
    most one multipole), taking no further interrupt meanwhile: left
    running, it would go on writing after the caller was told it had
    stopped."""
    while not finished.is_set():
        try:
            finished.wait(0.1)
        except KeyboardInterrupt:
            pass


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
    own specified function.  l is a positive integer (or an array of them);
    zero or a negative l has no accuracy and raises ArgumentError (status
    EL), a value that is not an integer TypeError or ValueError."""
    a = _points.integers(l, "l")
    outside = a < 1
    if np.any(outside):
        bad = a[outside] if a.ndim else a
        raise ArgumentError(Status.EL, f"search_accuracy: l={int(np.ravel(bad)[0])}")
    if a.ndim:
        return np.maximum(1e-8, 1e-4 / a.astype(np.float64))
    return max(1e-8, 1e-4 / int(a))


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
