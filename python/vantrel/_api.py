"""The exact cutoff, table writing, and the constants of vantrel.h."""
import ctypes
import math
import os

import numpy as np

from . import _points
from ._errors import check
from ._native import lib, pointer

# The exact cutoff's domain and the table's threshold (vantrel.h).
L_MIN = 2
L_MAX = 9506
BETA_MIN = 1e-4
BETA_MAX = 1e10
EPS_MIN = 1e-30
EPS_MAX = 1e-3
EPS_TABLE = 1e-6
# The function's domain (vantrel_phi, vantrel_phi_grid): l from 0.
PHI_L_MAX = 10000


def cutoff(l, beta, K, eps=1e-6, errors="raise"):
    """The exact cutoff of the true function: the smallest x = ln(beta S_K(chi))
    at which l Phi_l^beta(chi) reaches eps, with D = d(r Phi)/dchi there.

    l, beta and K broadcast against each other (l and K integers, K = -1
    open, 0 flat, +1 closed; closed beta an integer above l; flat space's
    x = ln(beta chi) and D depend on l and eps only); the points are computed
    on all cores.  Returns Cutoff(x, D, err) of the broadcast shape (numpy
    scalars for scalar arguments).  A point outside the domain raises its
    status's VantrelError (the first such point), or with errors="nan" gives
    NaNs there.

    >>> x, D, err = vantrel.cutoff(137, 42.5, -1)
    >>> vantrel.cutoff(np.arange(2, 11)[:, None], np.geomspace(1, 1e4, 50), -1).x.shape
    (9, 50)
    """
    shape, l, beta, K = _points.broadcast(l, beta, K)
    eps = float(eps)
    out, status = _points.empty(len(l))
    if len(l):
        lib.vantrel_cutoffs_status(len(l), pointer(l), pointer(beta), pointer(K), eps,
                                   pointer(out), pointer(status))
    return _points.finish(shape, out, status, l, beta, K, errors, "cutoff", f", eps={eps!r}")


def write_table(lmax, ketamax, path):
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


def c_path(path):
    """A file name as the C string the library takes; one with a NUL inside
    cannot be one (the library would see the name cut short)."""
    name = os.fsencode(path)
    if b"\0" in name:
        raise ValueError(f"file name with a NUL character: {path!r}")
    return name


def search_accuracy(l):
    """The accuracy of the table's root search for multipole l,
    max(1e-8, 1e-4 / l): a table's stored x lies within it of the table's
    own specified function."""
    if np.ndim(l):
        a = np.asarray(l, dtype=np.float64)
        return np.maximum(1e-8, 1e-4 / a)
    return max(1e-8, 1e-4 / l)


def version():
    """The library's version (vantrel_version())."""
    return lib.vantrel_version().decode("ascii")


def c_exp(values):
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
