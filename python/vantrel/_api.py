"""The exact cutoff, table writing, and the constants of vantrel.h."""
import ctypes
import math
import os

import numpy as np

from . import _points
from ._errors import check, error
from ._native import CUTOFF_DTYPE, POINT_DTYPE, CutoffPointStruct, CutoffStruct, lib, pointer

# The exact cutoff's domain and the table's threshold (vantrel.h).
L_MIN = 1
L_MAX = 9506
BETA_MIN = 1e-4
BETA_MAX = 1e10
EPS_MIN = 1e-30
EPS_MAX = 1e-3
EPS_TABLE = 1e-6
MODE_TOLERANCE = 1e-9
# Threshold kinds (VANTREL_THRESHOLD_*).
THRESHOLD_LPHI = 1
THRESHOLD_PHI = 2

# Argument types taken by the one-point path, which calls the library's
# one-point function directly (a batch of one costs far more).
_INT_TYPES = frozenset((int, np.int32, np.int64, np.intc))
_FLOAT_TYPES = frozenset((float, int, np.float64, np.float32, np.int32, np.int64, np.intc))
_INT32_MIN, _INT32_MAX = -2**31, 2**31 - 1
_NAN = float("nan")


def _threshold(eps, phimin):
    """(kind, value, name) of the threshold arguments: eps (l |Phi| reaches
    it; 1e-6 when neither is given) or phimin (|Phi| reaches it)."""
    if phimin is None:
        return THRESHOLD_LPHI, (EPS_TABLE if eps is None else eps), "eps"
    if eps is not None:
        raise TypeError("give eps (l |Phi| reaches it) or phimin (|Phi| reaches it), not both")
    return THRESHOLD_PHI, phimin, "phimin"


def _threads(threads):
    t = _points.integer(threads, "threads", clip=False)
    if t < 0:
        raise ValueError(f"threads must be 0 (the default) or a positive number, not {threads!r}")
    return t


def _one(function, struct, l, beta, K, kind, value, name, errors, where):
    """The one-point path, or None where the arguments are not plain
    scalars (they then take the batch path, which checks them)."""
    if not (type(l) in _INT_TYPES and type(K) in _INT_TYPES and type(beta) in _FLOAT_TYPES
            and type(value) in _FLOAT_TYPES and _INT32_MIN <= l <= _INT32_MAX
            and _INT32_MIN <= K <= _INT32_MAX):
        return None
    out = struct()
    s = function(int(l), float(beta), int(K), kind, float(value), ctypes.byref(out))
    if s != 0:
        _points.check_errors(errors)
        if errors == "raise":
            e = error(s, f"{where}: l={int(l)}, beta={float(beta)!r}, K={int(K)}, "
                         f"{name}={float(value)!r}")
            more = _points.explain(s, int(l), float(beta), int(K))
            if more:
                e.args = (e.args[0] + more,)
            raise e
    elif errors not in ("raise", "nan"):
        _points.check_errors(errors)
    return out


def _batch(function, dtype, kind_tuple, l, beta, K, eps, phimin, errors, threads, where):
    kind, value, name = _threshold(eps, phimin)
    shape, l, beta, K, value = _points.broadcast(l, beta, K, value)
    t = _threads(threads)
    out, status = _points.empty(len(l), dtype)
    if len(l):
        function(len(l), pointer(l), pointer(beta), pointer(K), kind, pointer(value), 1, t,
                 pointer(out), pointer(status))
    return _points.finish(shape, out, status, l, beta, K, errors, where,
                          lambda i: f", {name}={float(value[i])!r}", kind=kind_tuple)


def cutoff(l, beta, K, eps=None, errors="raise", threads=0, *, phimin=None):
    """The exact cutoff of the true function: the smallest x = ln(beta S_K(chi))
    at which l |Phi_l^beta(chi)| reaches eps (1e-6 when neither eps nor
    phimin is given), or with phimin= at which |Phi_l^beta(chi)| itself
    reaches phimin; D = d(r Phi)/dchi there.

    l, beta, K and the threshold (eps or phimin) broadcast against each
    other (l and K integers, K = -1 open, +1 closed; closed beta an integer
    above l, within 1e-9 relative).  Returns Cutoff(x, D, err) of the
    broadcast shape (numpy scalars for scalar arguments).  A batch runs on
    `threads` threads (0: default_threads(); 1: the calling thread alone,
    for a call inside a parallel loop of the caller's own).  A point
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
        return _points.Cutoff(np.float64(c.x), np.float64(c.D), np.float64(c.err))
    return _batch(lib.vantrel_cutoffs_threshold, CUTOFF_DTYPE, _points.Cutoff, l, beta, K, eps,
                  phimin, errors, threads, "cutoff")


def cutoff_point(l, beta, K, eps=None, errors="raise", threads=0, *, phimin=None):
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
        return _points.CutoffPoint(*(np.float64(getattr(c, f)) for f in _points.CutoffPoint._fields))
    return _batch(lib.vantrel_cutoff_points, POINT_DTYPE, _points.CutoffPoint, l, beta, K, eps,
                  phimin, errors, threads, "cutoff_point")


def default_threads():
    """The threads a batch runs on with threads=0: VANTREL_NUM_THREADS if
    set, else OMP_NUM_THREADS, else the processors this process may run on
    (its CPU affinity mask)."""
    return int(lib.vantrel_default_threads())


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
