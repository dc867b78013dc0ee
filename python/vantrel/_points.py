"""Broadcasting of (l, beta, K) arguments (and chi) to the flat C arrays of
a batch, and the results back to the arguments' shape."""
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


def broadcast(l, beta, K, *reals):
    """(shape, l, beta, K, *reals), all flat and contiguous: reals are
    further real arguments (chi) broadcast with the three."""
    l = integers(l, "l")
    K = integers(K, "K")
    beta, *reals = (np.asarray(v, dtype=np.float64) for v in (beta, *reals))
    l, beta, K, *reals = np.broadcast_arrays(l, beta, K, *reals)
    return (l.shape, *(np.ascontiguousarray(a.ravel()) for a in (l, beta, K, *reals)))


def check_errors(errors):
    """errors= is "raise" or "nan"."""
    if errors not in ("raise", "nan"):
        raise ValueError(f"errors must be 'raise' or 'nan', not {errors!r}")


def raise_first_failure(shape, status, where, describe):
    """The first failed point of a batch (lowest index in C order) raised as
    its status's exception: "WHERE [at index I]: describe(i): TEXT"."""
    bad = np.flatnonzero(status != Status.OK)
    if bad.size:
        i = int(bad[0])
        at = f" at index {tuple(int(k) for k in np.unravel_index(i, shape))}" if shape else ""
        raise error(int(status[i]), f"{where}{at}: {describe(i)}")


def finish(shape, out, status, l, beta, K, errors, where, extra=""):
    """The Cutoff of a batch; with errors="raise", the first failed point
    raised, named in the message: "WHERE [at index I]: l=L, beta=B, K=K[EXTRA]: TEXT"."""
    check_errors(errors)
    if errors == "raise":
        raise_first_failure(
            shape, status, where,
            lambda i: f"l={int(l[i])}, beta={float(beta[i])!r}, K={int(K[i])}{extra}")
    out = out.reshape(shape)
    if shape == ():
        return Cutoff(out["x"][()], out["D"][()], out["err"][()])
    return Cutoff(out["x"].copy(), out["D"].copy(), out["err"].copy())


def empty(n):
    """Room for n results and n statuses."""
    return np.empty(n, dtype=CUTOFF_DTYPE), np.zeros(n, dtype=np.intc)
