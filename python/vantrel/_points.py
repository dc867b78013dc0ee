"""Broadcasting of (l, beta, K) arguments to the flat C arrays of a batch,
and the results back to the arguments' shape."""
from __future__ import annotations

from typing import Any, Callable, NamedTuple, TypeVar, Union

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


class CutoffPoint(NamedTuple):
    """The cutoff in the variables of a code that integrates in chi: x, D and
    err as in Cutoff; chi (curvature radii) and chi_err, its estimated
    |error|; r = S_K(chi); phi, Phi_l^beta(chi) there (eps / l or phimin);
    dphi = dPhi/dchi there, (D - C_K(chi) phi) / r."""
    x: Values
    D: Values
    err: Values
    chi: Values
    chi_err: Values
    r: Values
    phi: Values
    dphi: Values


# Either kind of result.
Result = TypeVar("Result", Cutoff, CutoffPoint)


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


Flat = tuple[tuple[int, ...], npt.NDArray[np.int32], npt.NDArray[np.float64],
             npt.NDArray[np.int32], npt.NDArray[np.float64]]


def broadcast_with(l: ArrayLike, beta: ArrayLike, K: ArrayLike, value: ArrayLike) -> Flat:
    """(shape, l, beta, K, value) with the four flat and contiguous: l and K
    int32, beta and value (a threshold per point) float64."""
    li = integers(l, "l")
    Ki = integers(K, "K")
    b = np.asarray(beta, dtype=np.float64)
    v = np.asarray(value, dtype=np.float64)
    li, b, Ki, v = np.broadcast_arrays(li, b, Ki, v)
    return (li.shape, np.ascontiguousarray(li.ravel()), np.ascontiguousarray(b.ravel()),
            np.ascontiguousarray(Ki.ravel()), np.ascontiguousarray(v.ravel()))


def broadcast(l: ArrayLike, beta: ArrayLike, K: ArrayLike
              ) -> tuple[tuple[int, ...], npt.NDArray[np.int32], npt.NDArray[np.float64],
                         npt.NDArray[np.int32]]:
    """(shape, l, beta, K) with the three flat and contiguous."""
    shape, li, b, Ki, _ = broadcast_with(l, beta, K, 0.0)
    return shape, li, b, Ki


def explain(status: int, l: int, beta: float, K: int) -> str:
    """What a status's text cannot say about one point: the nearest closed
    mode of a beta that is none."""
    if status == Status.ENOMODE and np.isfinite(beta) and beta > 0:
        return f" (the nearest mode: {int(max(np.rint(beta), l + 1))})"
    return ""


def check_errors(errors: str) -> None:
    if errors not in ("raise", "nan"):
        raise ValueError(f"errors must be 'raise' or 'nan', not {errors!r}")


def finish(shape: tuple[int, ...], out: npt.NDArray[np.void], status: npt.NDArray[np.intc],
           l: npt.NDArray[np.int32], beta: npt.NDArray[np.float64], K: npt.NDArray[np.int32],
           errors: str, where: str, extra: str | Callable[[int], str] = "",
           explain: Callable[[int, int, float, int], str] = explain,
           kind: type[Result] = Cutoff) -> Result:  # type: ignore[assignment]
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


def empty(n: int, dtype: np.dtype[np.void] = CUTOFF_DTYPE
          ) -> tuple[npt.NDArray[np.void], npt.NDArray[np.intc]]:
    """Room for n results and n statuses."""
    return np.empty(n, dtype=dtype), np.zeros(n, dtype=np.intc)
