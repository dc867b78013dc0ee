"""A cutoff table, read by the C library: its header, its multipoles, the
stored series of each multipole, and interpolated cutoffs at any point
inside its range."""
from __future__ import annotations

import contextlib
import ctypes
import os
import threading
from collections.abc import Iterator
from typing import Any, Literal, NamedTuple

import numpy as np
import numpy.typing as npt

from . import _points
from ._api import PathLike, c_exp, c_path
from ._errors import Status, check
from ._native import HeaderStruct, lib, pointer
from ._points import ArrayLike, Cutoff


class TableHeader(NamedTuple):
    """The header of a table: ltop (the run's top multipole, lmax + 300),
    betamax (ketamax x 10^4; the grid stops below it), betamin (the first
    grid beta), nperfold (grid points per unit of ln beta), nintbeta (integer
    betas ending every closed set), nl (multipoles), nbeta (open betas per
    multipole)."""
    ltop: int
    betamax: float
    betamin: float
    nperfold: float
    nintbeta: int
    nl: int
    nbeta: int


class Series(NamedTuple):
    """The stored cutoffs of multipole l in geometry K, in the table's order
    (open: beta ascending; closed: beta descending): arrays beta, x, D and
    r = e^x / beta, the cutoff radius S_K(chi) in curvature radii; n, the
    number of points.  A named tuple of those six fields (len(s) is 6, as
    for any tuple of six)."""
    l: int
    K: int
    beta: npt.NDArray[np.float64]
    x: npt.NDArray[np.float64]
    D: npt.NDArray[np.float64]
    r: npt.NDArray[np.float64]

    @property
    def n(self) -> int:
        """The number of stored points (betas) of the series."""
        return len(self.x)


class Table:
    """A table file written by the program vantrel (or write_table).

        with vantrel.Table("cutoffs.dat") as t:
            t.header, t.multipoles
            s = t.open(2)                 # K = -1; t.closed(l) for K = +1
            s.n, s.beta, s.x, s.D, s.r
            x, D, err = t.cutoff(137, 42.5, -1)

    Opening checks the whole file: a file that is not a table raises
    TableFormatError, one that cannot be read TableFileError.  The queries
    may run in many threads at once."""

    path: str | bytes
    header: TableHeader

    def __init__(self, path: PathLike) -> None:
        self.path = os.fspath(path)
        self._lock = threading.Lock()
        self._handle: ctypes.c_void_p | None = None
        self._users = 0          # calls into the library using the handle now
        # a closed handle left for the last of them to free
        self._retired: ctypes.c_void_p | None = None
        handle = ctypes.c_void_p()
        check(lib.vantrel_table_open(c_path(self.path), ctypes.byref(handle)), self._where())
        self._handle = handle
        h = HeaderStruct()
        check(lib.vantrel_table_header(handle, ctypes.byref(h)), self._where())
        self.header = TableHeader(h.ltop, h.betamax, h.betamin, h.nperfold, h.nintbeta, h.nl,
                                  h.nbeta)
        ls = np.empty(h.nl, dtype=np.int32)
        one = ctypes.c_int()
        for i in range(h.nl):
            check(lib.vantrel_table_multipole(handle, i, ctypes.byref(one)), self._where())
            ls[i] = one.value
        ls.setflags(write=False)
        self._multipoles = ls

    def _where(self) -> str:
        return f"{self.path!r}"

    @contextlib.contextmanager
    def _live(self) -> Iterator[ctypes.c_void_p]:
        """The handle, kept open until the block ends: ctypes lets other
        threads run during a call, and one of them may close the table."""
        with self._lock:
            if self._handle is None:
                raise ValueError(f"table {self.path!r} is closed")
            self._users += 1
            handle = self._handle
        try:
            yield handle
        finally:
            with self._lock:
                self._users -= 1
                retired = self._retired if self._users == 0 else None
                if retired is not None:
                    self._retired = None
            if retired is not None:
                lib.vantrel_table_close(retired)

    @property
    def multipoles(self) -> npt.NDArray[np.int32]:
        """The table's multipoles, ascending (a read-only int32 array)."""
        return self._multipoles

    def series(self, l: int, K: int) -> Series:
        """The stored Series of multipole l in geometry K (-1 or +1); l not in
        the table raises ArgumentError (status ERANGE)."""
        n = ctypes.c_size_t()
        beta, x, D = (ctypes.POINTER(ctypes.c_double)() for _ in range(3))
        l, K = _points.integer(l, "l"), _points.integer(K, "K")
        with self._live() as handle:
            check(lib.vantrel_table_series(handle, l, K, ctypes.byref(n), ctypes.byref(beta),
                                           ctypes.byref(x), ctypes.byref(D)),
                  f"{self._where()}: series of l={l}, K={K}")
            b, xs, Ds = (np.ctypeslib.as_array(p, shape=(n.value,)).copy() if n.value
                         else np.empty(0) for p in (beta, x, D))
        return Series(l, K, b, xs, Ds, c_exp(xs) / b)

    def open(self, l: int) -> Series:
        """The open-geometry (K = -1) Series of multipole l."""
        return self.series(l, -1)

    def closed(self, l: int) -> Series:
        """The closed-geometry (K = +1) Series of multipole l (empty where l
        has no closed beta in the table)."""
        return self.series(l, +1)

    def cutoff(self, l: ArrayLike, beta: ArrayLike, K: ArrayLike,
               errors: Literal["raise", "nan"] = "raise") -> Cutoff:
        """The cutoff at (l, beta, K) interpolated from the table, at its
        threshold l Phi = 1e-6; at a stored point, the stored x and D to the
        bit.  Broadcasts like vantrel.cutoff and returns a Cutoff (err: the
        estimated |error| of x).  A point outside the table's range raises
        its status's VantrelError, or with errors="nan" gives NaNs there.
        A long batch runs in short chunks, as vantrel.cutoff does."""
        shape, ls, betas, Ks = _points.broadcast(l, beta, K)
        out, status = _points.empty(len(ls))
        with self._live() as handle:
            def run(i: int, j: int) -> None:
                lib.vantrel_table_cutoffs(handle, j - i, pointer(ls[i:j]), pointer(betas[i:j]),
                                          pointer(Ks[i:j]), pointer(out[i:j]), pointer(status[i:j]))
            _points.in_chunks(len(ls), run)
        return _points.finish(shape, out, status, ls, betas, Ks, errors, f"{self._where()}: query",
                              explain=self._explain)

    def _explain(self, status: int, l: int, beta: float, K: int) -> str:
        """The table's range, for a query outside it."""
        if status != Status.ERANGE:
            return _points.explain(status, l, beta, K)
        ls = self._multipoles
        if not len(ls):
            return " (this table has no multipoles)"
        text = f" (this table: l {int(ls[0])} ... {int(ls[-1])}"
        betas = self.open(int(ls[0])).beta
        if len(betas):
            text += f"; open beta {float(betas[0])!r} ... {float(betas[-1])!r}"
        if K == 1:
            inside = ls[ls <= l]
            if len(inside):
                closed = self.closed(int(inside[-1])).beta
                if len(closed):
                    text += (f"; closed beta up to {float(closed.max())!r} at l = {int(inside[-1])}")
        return text + ")"

    def close(self) -> None:
        """Frees the table; further use raises ValueError.  Closing twice is
        harmless.  Calls running in other threads finish first: the last of
        them frees it."""
        with self._lock:
            handle, self._handle = self._handle, None
            if handle is not None and self._users > 0:
                self._retired, handle = handle, None
        if handle is not None:
            lib.vantrel_table_close(handle)

    def __enter__(self) -> Table:
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_handle", None) is not None:
            self.close()

    def __repr__(self) -> str:
        state = "closed" if self._handle is None else f"{self.header.nl} multipoles"
        return f"<vantrel.Table {self.path!r}: {state}>"


