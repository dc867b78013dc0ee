"""The exact cutoff, table writing, and the constants of vantrel.h."""
from __future__ import annotations

import ctypes
import math
import os
import threading
from typing import Literal, Union

import numpy as np
import numpy.typing as npt

from . import _points
from ._errors import ArgumentError, Status, check
from ._native import DomainStruct, lib, pointer
from ._points import ArrayLike, Cutoff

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


def cutoff(l: ArrayLike, beta: ArrayLike, K: ArrayLike, eps: float = EPS_TABLE,
           errors: Literal["raise", "nan"] = "raise") -> Cutoff:
    """The exact cutoff of the true function: the smallest x = ln(beta S_K(chi))
    at which l Phi_l^beta(chi) reaches eps, with D = d(r Phi)/dchi there.

    l, beta and K broadcast against each other (l and K integers, K = -1
    open, 0 flat, +1 closed; closed beta an integer above l; flat space's
    x = ln(beta chi) and D depend on l and eps only); the points are computed
    on all cores.  Returns Cutoff(x, D, err) of the broadcast shape (numpy
    scalars for scalar arguments).  A point outside the domain raises its
    status's VantrelError (the first such point), or with errors="nan" gives
    NaNs there.  A long batch runs in short chunks, so Ctrl-C
    (KeyboardInterrupt) stops it within a fraction of a second.

    >>> x, D, err = vantrel.cutoff(137, 42.5, -1)
    >>> vantrel.cutoff(np.arange(2, 11)[:, None], np.geomspace(1, 1e4, 50), -1).x.shape
    (9, 50)
    """
    shape, ls, betas, Ks = _points.broadcast(l, beta, K)
    eps = _points.real(eps, "eps")
    out, status = _points.empty(len(ls))

    def run(i: int, j: int) -> None:
        lib.vantrel_cutoffs_status(j - i, pointer(ls[i:j]), pointer(betas[i:j]), pointer(Ks[i:j]),
                                   eps, pointer(out[i:j]), pointer(status[i:j]))
    _points.in_chunks(len(ls), run)
    return _points.finish(shape, out, status, ls, betas, Ks, errors, "cutoff", f", eps={eps!r}")


def write_table(lmax: int, ketamax: int, path: PathLike) -> int:
    """Writes the table the program vantrel writes for the answer
    `lmax,ketamax`, byte for byte, to path (on all cores, no console).  The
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

    # The C call runs on a thread of its own, so that this thread can take
    # a signal while it runs and ask it to stop.
    def work() -> None:
        try:
            result.append(lib.vantrel_write_table_cancellable(lmax_c, ketamax_c, name,
                                                              ctypes.byref(reports),
                                                              ctypes.byref(cancel)))
        except BaseException as e:  # raised again on the calling thread
            result.append(e)
    worker = threading.Thread(target=work, name="vantrel.write_table", daemon=True)
    worker.start()
    try:
        while worker.is_alive():
            worker.join(0.1)
    except BaseException as e:
        cancel.value = 1
        _join_to_the_end(worker)
        if not (isinstance(e, KeyboardInterrupt) and result and result[0] == Status.OK):
            raise
    if isinstance(result[0], BaseException):
        raise result[0]
    check(result[0], f"write_table({lmax}, {ketamax}, {os.fsdecode(name)!r})")
    return int(reports.value)


def _join_to_the_end(worker: threading.Thread) -> None:
    """Waits for a thread that was asked to stop (it ends after at most one
    multipole), taking no further interrupt meanwhile: left running, it
    would go on writing after the caller was told it had stopped."""
    while worker.is_alive():
        try:
            worker.join()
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
