"""Broadcasting of (l, beta, K) arguments to the flat C arrays of a batch,
and the results back to the arguments' shape."""
from __future__ import annotations

from typing import Any, NamedTuple, Union

import numpy as np
import numpy.typing as npt

from ._errors import Status, error
from ._native import CUTOFF_DTYPE

# What the functions take for l, beta and K: a number or anything numpy
# makes an array of.
ArrayLike = npt.ArrayLike
# What they give back: an array, or a numpy scalar for scalar arguments.
Values = Union[npt.NDArray[np.float64], np.float64]

_INT32_MIN, _INT32_MAX = -2**31, 2**31 - 1


class Cutoff(NamedTuple):
    """x = ln(beta S_K(chi)) at the cutoff, D = d(r Phi)/dchi there, and err,
    the estimated |error| of x.  Arrays of the broadcast shape of the
    arguments; numpy scalars when every argument is a scalar."""
    x: Values
    D: Values
    err: Values


def integers(value: ArrayLike, name: str) -> npt.NDArray[np.int32]:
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


def integer(value: Any, name: str, clip: bool = True) -> int:
    """One integer argument as a Python int, as integers() takes it; with
    clip=False a value beyond int32 is refused (ValueError)."""
    a = integers(value, name)
    if a.ndim:
        raise TypeError(f"{name} must be one integer, not an array of shape {a.shape}")
    if not clip and int(np.asarray(value, dtype=object)[()]) != int(a):
        raise ValueError(f"{name} must be a 32-bit integer, not {value!r}")
    return int(a)


def broadcast(l: ArrayLike, beta: ArrayLike, K: ArrayLike
              ) -> tuple[tuple[int, ...], npt.NDArray[np.int32], npt.NDArray[np.float64],
                         npt.NDArray[np.int32]]:
    """(shape, l, beta, K) with the three flat and contiguous."""
    l = integers(l, "l")
    K = integers(K, "K")
    beta = np.asarray(beta, dtype=np.float64)
    l, beta, K = np.broadcast_arrays(l, beta, K)
    return (l.shape, np.ascontiguousarray(l.ravel()), np.ascontiguousarray(beta.ravel()),
            np.ascontiguousarray(K.ravel()))


def finish(shape: tuple[int, ...], out: npt.NDArray[np.void], status: npt.NDArray[np.intc],
           l: npt.NDArray[np.int32], beta: npt.NDArray[np.float64], K: npt.NDArray[np.int32],
           errors: str, where: str, extra: str = "") -> Cutoff:
    """The Cutoff of a batch; with errors="raise", the first failed point
    (lowest index in C order) raised as its status's exception, named in
    the message: "WHERE [at index I]: l=L, beta=B, K=K[EXTRA]: TEXT"."""
    if errors not in ("raise", "nan"):
        raise ValueError(f"errors must be 'raise' or 'nan', not {errors!r}")
    if errors == "raise":
        bad = np.flatnonzero(status != Status.OK)
        if bad.size:
            i = int(bad[0])
            at = f" at index {tuple(int(k) for k in np.unravel_index(i, shape))}" if shape else ""
            raise error(int(status[i]), f"{where}{at}: l={int(l[i])}, beta={float(beta[i])!r},"
                                        f" K={int(K[i])}{extra}")
    out = out.reshape(shape)
    if shape == ():
        return Cutoff(out["x"][()], out["D"][()], out["err"][()])
    return Cutoff(out["x"].copy(), out["D"].copy(), out["err"].copy())


def empty(n: int) -> tuple[npt.NDArray[np.void], npt.NDArray[np.intc]]:
    """Room for n results and n statuses."""
    return np.empty(n, dtype=CUTOFF_DTYPE), np.zeros(n, dtype=np.intc)
