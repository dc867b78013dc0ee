"""Broadcasting of (l, beta, K) arguments to the flat C arrays of a batch,
and the results back to the arguments' shape."""
import collections

import numpy as np

from ._errors import Status, error
from ._native import CUTOFF_DTYPE

_INT32_MIN, _INT32_MAX = -2**31, 2**31 - 1


class Cutoff(collections.namedtuple("Cutoff", ["x", "D", "err"])):
    """x = ln(beta S_K(chi)) at the cutoff, D = d(r Phi)/dchi there, and err,
    the estimated |error| of x.  Arrays of the broadcast shape of the
    arguments; numpy scalars when every argument is a scalar."""
    __slots__ = ()


def integers(value, name):
    """An integer argument as int32, values beyond int32 clipped to its ends
    (the library then gives their status); non-integral values refused."""
    a = np.asarray(value)
    if a.dtype.kind == "b":
        raise TypeError(f"{name} must be integers, not booleans")
    if a.dtype.kind in "iu":
        if a.dtype.kind == "u":
            a = np.minimum(a, np.uint64(_INT32_MAX)).astype(np.int64)
        return np.clip(a.astype(np.int64, copy=False), _INT32_MIN, _INT32_MAX).astype(np.int32)
    try:
        f = a.astype(np.float64)
    except (TypeError, ValueError):
        raise TypeError(f"{name} must be integers") from None
    if not np.all(np.isfinite(f)) or np.any(f != np.trunc(f)):
        raise ValueError(f"{name} must be integers: {value!r}")
    return np.clip(f, _INT32_MIN, _INT32_MAX).astype(np.int32)


def integer(value, name, clip=True):
    """One integer argument as a Python int, as integers() takes it; with
    clip=False a value beyond int32 is refused (ValueError)."""
    a = integers(value, name)
    if a.ndim:
        raise TypeError(f"{name} must be one integer, not an array of shape {a.shape}")
    if not clip and int(np.asarray(value, dtype=object)[()]) != int(a):
        raise ValueError(f"{name} must be a 32-bit integer, not {value!r}")
    return int(a)


class CutoffPoint(collections.namedtuple(
        "CutoffPoint", ["x", "D", "err", "chi", "chi_err", "r", "phi", "dphi"])):
    """The cutoff in the variables of a code that integrates in chi: x, D and
    err as in Cutoff; chi (curvature radii) and chi_err, its estimated
    |error|; r = S_K(chi); phi, Phi_l^beta(chi) there (eps / l or phimin);
    dphi = dPhi/dchi there, (D - C_K(chi) phi) / r."""
    __slots__ = ()


def broadcast(l, beta, K, *more):
    """(shape, l, beta, K, *more) with all of them flat and contiguous (more:
    further float arguments that broadcast with the points)."""
    l = integers(l, "l")
    K = integers(K, "K")
    beta = np.asarray(beta, dtype=np.float64)
    more = [np.asarray(m, dtype=np.float64) for m in more]
    l, beta, K, *more = np.broadcast_arrays(l, beta, K, *more)
    return (l.shape, *(np.ascontiguousarray(a.ravel()) for a in (l, beta, K, *more)))


def explain(status, l, beta, K):
    """What a status's text cannot say about one point: the nearest closed
    mode of a beta that is none."""
    if status == Status.ENOMODE and np.isfinite(beta) and beta > 0:
        return f" (the nearest mode: {int(max(np.rint(beta), l + 1))})"
    return ""


def check_errors(errors):
    if errors not in ("raise", "nan"):
        raise ValueError(f"errors must be 'raise' or 'nan', not {errors!r}")


def finish(shape, out, status, l, beta, K, errors, where, extra="", explain=explain,
           kind=Cutoff):
    """The Cutoff (or `kind`) of a batch; with errors="raise", the first
    failed point (lowest index in C order) raised as its status's
    exception, named in the message: "WHERE [at index I]: l=L, beta=B,
    K=K[EXTRA]: TEXT[ (what explain adds)]".  extra is a string, or a
    function of the index giving one."""
    check_errors(errors)
    if errors == "raise":
        bad = np.flatnonzero(status != Status.OK)
        if bad.size:
            i = int(bad[0])
            at = f" at index {tuple(int(k) for k in np.unravel_index(i, shape))}" if shape else ""
            s = int(status[i])
            e = error(s, f"{where}{at}: l={int(l[i])}, beta={float(beta[i])!r},"
                         f" K={int(K[i])}{extra(i) if callable(extra) else extra}")
            more = explain(s, int(l[i]), float(beta[i]), int(K[i]))
            if more:
                e.args = (e.args[0] + more,)
            raise e
    out = out.reshape(shape)
    if shape == ():
        return kind(*(out[name][()] for name in kind._fields))
    return kind(*(out[name].copy() for name in kind._fields))


def empty(n, dtype=CUTOFF_DTYPE):
    """Room for n results and n statuses."""
    return np.empty(n, dtype=dtype), np.zeros(n, dtype=np.intc)
