"""Broadcasting of (l, beta, K) arguments (and further reals such as chi)
to the flat C arrays of a batch, the results back to the arguments' shape,
and batches run in short chunks."""
from __future__ import annotations

import decimal
import numbers
import time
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


# What a numeric argument must not be, by numpy kind: each would otherwise
# be cut or parsed into a number it is not (a complex number to its real
# part, a string parsed, a date taken as its count of units).
_REFUSED_KINDS = {"b": "booleans", "c": "complex numbers", "U": "strings", "S": "bytes",
                  "M": "dates (datetime64)", "m": "time spans (timedelta64)", "V": "records"}


def _is_real_number(v: object) -> bool:
    return (isinstance(v, (numbers.Real, decimal.Decimal))
            and not isinstance(v, (bool, np.bool_, np.datetime64, np.timedelta64)))


def reals(value: Any, name: str) -> npt.NDArray[Any]:
    """A numeric argument as a numpy array of real numbers (integers or
    floats, or objects that are real numbers: Python integers of any size,
    fractions, decimals).  Complex numbers, strings, bytes, booleans,
    datetime64 and timedelta64 are refused (TypeError naming the argument),
    and so is a masked array, whose masked points have no value to give."""
    if isinstance(value, np.ma.MaskedArray):
        raise TypeError(f"{name} must not be a masked array (its masked points have no value): "
                        f"pass .filled(...) or .compressed()")
    a: npt.NDArray[Any] = np.asarray(value)
    kind = a.dtype.kind
    if kind == "O":
        for v in a.flat:
            if not _is_real_number(v):
                raise TypeError(f"{name} must be real numbers, not {type(v).__name__} {v!r}")
    elif kind not in "iuf":
        what = _REFUSED_KINDS.get(kind, f"values of type {a.dtype}")
        raise TypeError(f"{name} must be real numbers, not {what}: {value!r}")
    return a


def real(value: Any, name: str) -> float:
    """One real number (as reals() takes it) as a Python float."""
    a = reals(value, name)
    if a.ndim:
        raise TypeError(f"{name} must be one number, not an array of shape {a.shape}")
    return float(a)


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
    (the library then gives their status); non-integral values refused,
    and whatever reals() refuses."""
    a = reals(value, name)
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


def broadcast_with(l: ArrayLike, beta: ArrayLike, K: ArrayLike, value: ArrayLike,
                   value_name: str = "eps") -> Flat:
    """(shape, l, beta, K, value) with the four flat and contiguous: l and K
    int32, beta and value (a threshold per point) float64."""
    li = integers(l, "l")
    Ki = integers(K, "K")
    b = reals(beta, "beta").astype(np.float64, copy=False)
    v = reals(value, value_name).astype(np.float64, copy=False)
    li, b, Ki, v = np.broadcast_arrays(li, b, Ki, v)
    return (li.shape, np.ascontiguousarray(li.ravel()), np.ascontiguousarray(b.ravel()),
            np.ascontiguousarray(Ki.ravel()), np.ascontiguousarray(v.ravel()))


def broadcast(l: ArrayLike, beta: ArrayLike, K: ArrayLike, *extra: ArrayLike
              ) -> tuple[Any, ...]:
    """(shape, l, beta, K, *extra), all flat and contiguous: extra are
    further real arguments (chi) broadcast with the three, refused as beta
    is when they are no real numbers (their names: chi)."""
    l = integers(l, "l")
    K = integers(K, "K")
    beta = reals(beta, "beta").astype(np.float64, copy=False)
    others = [reals(v, "chi").astype(np.float64, copy=False) for v in extra]
    l, beta, K, *others = np.broadcast_arrays(l, beta, K, *others)
    return (l.shape, *(np.ascontiguousarray(a.ravel()) for a in (l, beta, K, *others)))


def check_errors(errors: str) -> None:
    """errors= is "raise" or "nan"."""
    if errors not in ("raise", "nan"):
        raise ValueError(f"errors must be 'raise' or 'nan', not {errors!r}")


def raise_first_failure(shape: tuple[int, ...], status: npt.NDArray[np.intc], where: str,
                        describe: Callable[[int], str],
                        more: Callable[[int], str] | None = None) -> None:
    """The first failed point of a batch (lowest index in C order) raised as
    its status's exception: "WHERE [at index I]: describe(i): TEXT[more(i)]"."""
    bad = np.flatnonzero(status != Status.OK)
    if bad.size:
        i = int(bad[0])
        at = f" at index {tuple(int(k) for k in np.unravel_index(i, shape))}" if shape else ""
        e = error(int(status[i]), f"{where}{at}: {describe(i)}")
        text = more(i) if more else ""
        if text:
            e.args = (e.args[0] + text,)
        raise e


def explain(status: int, l: int, beta: float, K: int) -> str:
    """What a status's text cannot say about one point: the nearest closed
    mode of a beta that is none."""
    if status == Status.ENOMODE and np.isfinite(beta) and beta > 0:
        return f" (the nearest mode: {int(max(np.rint(beta), l + 1))})"
    return ""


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


# A batch runs in chunks of about this many seconds each: the C call cannot
# be interrupted, and Python raises a pending KeyboardInterrupt (or whatever
# a signal handler raises) only between two of them.
CHUNK_SECONDS = 0.05
_FIRST_CHUNK = 64        # points: well under CHUNK_SECONDS at the dearest points
_MAX_GROWTH = 4          # a chunk at most this many times the one before
_MAX_CHUNK = 1 << 20
# At most this much work a chunk, in the units of in_chunks' `cost`: a
# grid's columns cost up to its highest multipole's recurrence steps each,
# and those below a row's cutoff or chi_from almost nothing, so that the
# time of one chunk does not foretell the next one's (2^24 steps take well
# under a second even on the scalar difference recurrence).
_MAX_WORK = 1 << 24


def in_chunks(n: int, run: Callable[[int, int], object], cost: int = 1) -> None:
    """Calls run(begin, end) over 0 ... n in consecutive chunks sized, from
    the time the previous one took, to last about CHUNK_SECONDS, and to
    hold at most _MAX_WORK where each point may cost up to `cost`.  The
    points are the same however they are cut: each is computed alone."""
    begin, size = 0, _FIRST_CHUNK
    most = max(1, _MAX_WORK // max(1, cost))
    while begin < n:
        size = min(size, most)
        end = min(n, begin + size)
        start = time.perf_counter()
        run(begin, end)
        took = time.perf_counter() - start
        wanted = size * CHUNK_SECONDS / took if took > 0 else size * _MAX_GROWTH
        size = int(min(_MAX_CHUNK, size * _MAX_GROWTH, max(1, wanted)))
        begin = end
