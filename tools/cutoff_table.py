"""Read a vantrel cutoff table into numpy arrays.

The table is a file of sequential records (a 4-byte little-endian length
word, the payload, the length word again), one value per record:

    1  int32    ltop       top multipole of the run
    2  float64  betamax    the grid stops below it
    3  float64  betamin    first beta of the grid
    4  float64  nperfold   grid points per unit of ln beta
    5  int32    nintbeta   integer betas ending every closed set
    6  int32    nlvalues   number of multipoles
    7 ...       int32      the multipoles, ascending
    then per multipole: x, D for each open beta (ascending), then x, D for
    each closed beta (descending), all float64.

Counts and betas are not stored; they are rebuilt here from the header with
the writer's formulas, in the same double-precision operations, so they come
out bit for bit as the writer's.  The checks and the messages are those of
the C++ reader (table/table_reader.hpp): a malformed file raises
TableFormatError naming the first faulty record, counted from 1.

    >>> import cutoff_table
    >>> t = cutoff_table.read_table("cutoffs.dat")
    >>> b = t.find(2)
    >>> b.open.beta, b.open.x, b.open.D, b.open.r      # K = -1
    >>> b.closed.beta, b.closed.x, b.closed.D          # K = +1
"""

import math
import os
import stat
import struct

import numpy as np

__all__ = [
    "Block", "CutoffTable", "Header", "Layout", "Series", "TableFormatError",
    "TableReadError", "MAX_MULTIPOLES", "MAX_PAIRS", "MAX_TABLE_BYTES",
    "cutoff_radius", "format_double", "multipole_accuracy", "parse_table",
    "read_table", "table_layout",
]

# The format's numbers and the grid formulas below are those of the C++
# definition in table/ (format.hpp, grid.hpp); the tools' tests compare them
# (test_cutoff_table.py format).
MAX_MULTIPOLES = 357   # the longest multipole list a header may give
MAX_PAIRS = 1000       # the most open or closed pairs per multipole
HEADER_RECORDS = 6
INT_RECORD = 12
REAL_RECORD = 16
MAX_TABLE_BYTES = (3 * INT_RECORD + 3 * REAL_RECORD + MAX_MULTIPOLES * INT_RECORD
                   + MAX_MULTIPOLES * 2 * (2 * MAX_PAIRS) * REAL_RECORD)
_INT32_MAX = 2**31 - 1

_REAL_RECORDS = np.dtype([("n1", "<i4"), ("v", "<f8"), ("n2", "<i4")])


class TableFormatError(ValueError):
    """The file is not a well-formed table; .record is the first faulty
    record (counted from 1), .detail what was wrong."""

    def __init__(self, record, detail):
        super().__init__(f"record {record}: {detail}")
        self.record = record
        self.detail = detail


class TableReadError(OSError):
    """The file could not be opened or read."""


def format_double(v):
    """A double as printf's %.17g, every NaN written 'nan'."""
    return "nan" if math.isnan(v) else "%.17g" % v


def cutoff_radius(beta, x):
    """r = e^x / beta, with the C library's exp (as the C++ tools)."""
    return _c_exp(x) / beta


def multipole_accuracy(l):
    """The accuracy of the writer's root search for multipole l."""
    return max(1e-8, 1e-4 / l)


class Header:
    def __init__(self, ltop=0, betamax=0.0, betamin=0.0, nperfold=0.0,
                 nintbeta=0, lvalues=()):
        self.ltop = int(ltop)
        self.betamax = float(betamax)
        self.betamin = float(betamin)
        self.nperfold = float(nperfold)
        self.nintbeta = int(nintbeta)
        self.lvalues = np.asarray(lvalues, dtype=np.int32)

    def __repr__(self):
        return (f"Header(ltop={self.ltop}, betamax={self.betamax!r}, "
                f"betamin={self.betamin!r}, nperfold={self.nperfold!r}, "
                f"nintbeta={self.nintbeta}, lvalues=[{len(self.lvalues)} multipoles])")


class Layout:
    """What the header implies: nbeta (0 for an empty grid, and then no pairs
    at all), open_betas, nclosed per multipole, record_count, byte_size."""

    def __init__(self, nbeta, open_betas, nclosed, record_count, byte_size):
        self.nbeta = nbeta
        self.open_betas = open_betas
        self.nclosed = nclosed
        self.record_count = record_count
        self.byte_size = byte_size


class Series:
    """One geometry of one multipole: arrays beta, x (the cutoff point) and
    D, pair by pair; r = e^x / beta on demand."""

    def __init__(self, beta, x, D):
        self.beta = beta
        self.x = x
        self.D = D

    def __len__(self):
        return len(self.x)

    @property
    def r(self):
        e = np.fromiter((_c_exp(v) for v in self.x.tolist()), dtype=np.float64,
                        count=len(self.x))
        return e / self.beta


class Block:
    """Multipole l: open (K = -1, ascending beta), closed (K = +1,
    descending beta)."""

    def __init__(self, l, open, closed):
        self.l = l
        self.open = open
        self.closed = closed

    def series(self, K):
        return self.open if K < 0 else self.closed


class CutoffTable:
    def __init__(self, header, layout, blocks):
        self.header = header
        self.layout = layout
        self.blocks = blocks

    def find(self, l):
        """The block of multipole l, or None."""
        for b in self.blocks:
            if b.l == l:
                return b
        return None


# --- The writer's grid formulas, operation for operation.

def _c_log(v):
    if math.isnan(v) or v < 0.0:
        return math.nan
    if v == 0.0:
        return -math.inf
    return math.log(v)


def _c_exp(v):
    try:
        return math.exp(v)
    except OverflowError:
        return math.inf


def _grid_size(betamax, betamin, nperfold):
    lg = _c_log(betamax / betamin)
    if not math.isfinite(lg):
        return 0
    n = nperfold * lg
    return 0 if n < 1.0 else int(n)


def _grid_beta(i, betamin, nperfold):
    return _c_exp(float(i - 1) / nperfold) * betamin


def _closed_beta(i, nclosed, nbeta, l, betamin, nperfold, nintbeta):
    if i <= nclosed - nintbeta:
        return float(math.trunc(_grid_beta(nbeta + 1 - i, betamin, nperfold)))
    return float(l + nclosed - i + 1)


# --- Header checks, in record order (as the C++ reader makes them).

def _fail_header(record, why):
    raise TableFormatError(record, "header cannot describe a table: " + why)


def _check_betamax(v):
    if not math.isfinite(v):
        _fail_header(2, f"betamax {format_double(v)} is not a finite number")


def _check_positive(record, name, v):
    if not (math.isfinite(v) and v > 0.0):
        _fail_header(record, f"{name} {format_double(v)} is not a finite positive number")


def _checked_grid_size(betamax, betamin, nperfold):
    lg = _c_log(betamax / betamin)
    if math.isinf(lg):
        too_many = lg > 0.0
    else:
        too_many = math.isfinite(lg) and nperfold * lg >= MAX_PAIRS + 1.0
    if too_many:
        _fail_header(2, f"betamax {format_double(betamax)} with betamin {format_double(betamin)}"
                        f" and nperfold {format_double(nperfold)} gives more than {MAX_PAIRS}"
                        " grid points")
    return _grid_size(betamax, betamin, nperfold)


def _check_nintbeta(v):
    if v < 0:
        _fail_header(5, f"nintbeta {v} is negative")
    if v > _INT32_MAX - MAX_PAIRS:
        _fail_header(5, f"nintbeta {v} is too large")


def _check_nlvalues(v):
    if v < 0 or v > MAX_MULTIPOLES:
        _fail_header(6, f"nlvalues {v} is outside 0 ... {MAX_MULTIPOLES}")


def _checked_closed_count(h, lvalues, nbeta, j, l):
    record = HEADER_RECORDS + j
    if l < 1:
        _fail_header(record, f"multipole {l} is below 1")
    if j > 1 and l <= lvalues[j - 2]:
        _fail_header(record, f"multipole {l} does not follow {lvalues[j - 2]} in ascending order")
    if nbeta < 1:
        return 0
    top = l + h.nintbeta + 1
    if top > _INT32_MAX:
        _fail_header(record, f"multipole {l} is too large")
    term = h.nperfold * _c_log(float(top) / h.betamin) + 1.0
    if not (-2147483649.0 < term < 2147483648.0):
        _fail_header(record, f"multipole {l} gives no computable closed count")
    n = nbeta + h.nintbeta - int(term)
    if n > MAX_PAIRS:
        _fail_header(record, f"multipole {l} has {n} closed betas, more than {MAX_PAIRS}")
    if n < 1:
        return 0
    if n - h.nintbeta > nbeta:
        _fail_header(record, f"multipole {l} has {n} closed betas, more than the grid and"
                             " the integer run supply")
    if l + n > _INT32_MAX:
        _fail_header(record, f"multipole {l} is too large")
    return n


def _finish_layout(h, nbeta, nclosed):
    pairs = sum(nbeta + n for n in nclosed)
    nl = len(nclosed)
    open_betas = np.array([_grid_beta(i, h.betamin, h.nperfold) for i in range(1, nbeta + 1)],
                          dtype=np.float64)
    return Layout(nbeta, open_betas, np.array(nclosed, dtype=np.int32),
                  HEADER_RECORDS + nl + 2 * pairs,
                  3 * INT_RECORD + 3 * REAL_RECORD + nl * INT_RECORD + 2 * pairs * REAL_RECORD)


def table_layout(header):
    """Checks a Header and derives its Layout; raises TableFormatError."""
    h = header
    _check_betamax(h.betamax)
    _check_positive(3, "betamin", h.betamin)
    _check_positive(4, "nperfold", h.nperfold)
    nbeta = _checked_grid_size(h.betamax, h.betamin, h.nperfold)
    _check_nintbeta(h.nintbeta)
    lvalues = [int(l) for l in h.lvalues]
    if len(lvalues) > MAX_MULTIPOLES:
        _fail_header(6, f"nlvalues {len(lvalues)} is outside 0 ... {MAX_MULTIPOLES}")
    nclosed = [_checked_closed_count(h, lvalues, nbeta, j, l)
               for j, l in enumerate(lvalues, start=1)]
    return _finish_layout(h, nbeta, nclosed)


# --- The record reader.

class _Parser:
    def __init__(self, data, total):
        self.data = data
        self.total = max(total, len(data))
        self.pos = 0
        self.record = 0
        self.nlvalues = 0
        self.lvalues = []
        self.layout = None

    def _word(self, at):
        return int.from_bytes(self.data[at:at + 4], "little", signed=True)

    def describe(self, record):
        names = ("the integer ltop", "the double betamax", "the double betamin",
                 "the double nperfold", "the integer nintbeta", "the integer nlvalues")
        if record <= HEADER_RECORDS:
            return names[record - 1]
        nl = self.nlvalues
        if record <= HEADER_RECORDS + nl:
            return f"the integer multipole {record - HEADER_RECORDS} of {nl}"
        k = record - HEADER_RECORDS - nl - 1
        lay = self.layout
        for j, nc in enumerate(lay.nclosed):
            nopen, nclosed = 2 * lay.nbeta, 2 * int(nc)
            side = "open"
            if k >= nopen:
                k -= nopen
                side = "closed"
                if k >= nclosed:
                    k -= nclosed
                    continue
            return (f"the double {'x' if k % 2 == 0 else 'D'} of {side} pair {k // 2 + 1}"
                    f" of l = {self.lvalues[j]}")
        return "no record"

    def next_payload(self, expected):
        """Checks the framing of the next record and returns its payload."""
        self.record += 1
        record = self.record
        remaining = len(self.data) - self.pos
        if remaining == 0:
            if record == 1:
                raise TableFormatError(record, "too few records: the file is empty")
            msg = (f"too few records: the file ends after record {record - 1}, where "
                   f"{self.describe(record)} should follow")
            if self.layout is not None:
                msg += f"; the header describes {self.layout.record_count} records"
            raise TableFormatError(record, msg)
        if remaining < 4:
            raise TableFormatError(record, f"truncated record: {remaining} bytes remain,"
                                           " too few for a length word")
        n = self._word(self.pos)
        if n not in (4, 8):
            raise TableFormatError(record, f"length word {n} is neither 4 nor 8")
        size = n + 8
        if remaining < size:
            raise TableFormatError(record, f"truncated record: a {n}-byte payload needs {size}"
                                           f" bytes, {remaining} remain")
        closing = self._word(self.pos + 4 + n)
        if closing != n:
            raise TableFormatError(record, f"closing length word {closing} does not match the"
                                           f" opening length word {n}")
        if n != expected:
            kind = "an integer" if n == 4 else "a double"
            raise TableFormatError(record, f"holds {kind} where the table has"
                                           f" {self.describe(record)}")
        payload = self.data[self.pos + 4:self.pos + 4 + n]
        self.pos += size
        return payload

    def read_int(self):
        return int.from_bytes(self.next_payload(4), "little", signed=True)

    def read_real(self):
        return struct.unpack("<d", self.next_payload(8))[0]

    def read_body(self, nrecords):
        """The body's doubles, checked; the first faulty record is found with
        numpy and reported by the record-by-record check above."""
        avail = (len(self.data) - self.pos) // REAL_RECORD
        nfull = min(nrecords, avail)
        recs = np.frombuffer(self.data, dtype=_REAL_RECORDS, count=nfull, offset=self.pos)
        bad = (recs["n1"] != 8) | (recs["n2"] != 8)
        first = int(np.argmax(bad)) if bad.any() else nfull
        if first < nrecords:
            self.record += first
            self.pos += first * REAL_RECORD
            self.next_payload(8)  # raises: the record is not a well-framed double
            raise AssertionError("unreachable")
        self.record += nrecords
        self.pos += nrecords * REAL_RECORD
        return recs["v"].astype(np.float64)

    def check_end(self):
        if self.pos == self.total:
            return
        record = self.record + 1
        avail = len(self.data) - self.pos
        if avail >= 4:
            n = self._word(self.pos)
            if n in (4, 8) and avail >= n + 8 and self._word(self.pos + 4 + n) == n:
                raise TableFormatError(record, f"too many records: the header describes"
                                               f" {self.record} records, and another whole"
                                               " record follows")
        raise TableFormatError(record, f"trailing bytes: {self.total - self.pos} bytes follow the"
                                       f" last of the {self.record} records the header describes")

    def run(self):
        h = Header()
        h.ltop = self.read_int()
        h.betamax = self.read_real()
        _check_betamax(h.betamax)
        h.betamin = self.read_real()
        _check_positive(3, "betamin", h.betamin)
        h.nperfold = self.read_real()
        _check_positive(4, "nperfold", h.nperfold)
        nbeta = _checked_grid_size(h.betamax, h.betamin, h.nperfold)
        h.nintbeta = self.read_int()
        _check_nintbeta(h.nintbeta)
        self.nlvalues = self.read_int()
        _check_nlvalues(self.nlvalues)
        nclosed = []
        for j in range(1, self.nlvalues + 1):
            l = self.read_int()
            nclosed.append(_checked_closed_count(h, self.lvalues, nbeta, j, l))
            self.lvalues.append(l)
        h.lvalues = np.array(self.lvalues, dtype=np.int32)
        lay = self.layout = _finish_layout(h, nbeta, nclosed)

        values = self.read_body(lay.record_count - HEADER_RECORDS - self.nlvalues)
        self.check_end()

        blocks = []
        at = 0
        for l, nc in zip(self.lvalues, nclosed):
            o = values[at:at + 2 * nbeta]
            at += 2 * nbeta
            c = values[at:at + 2 * nc]
            at += 2 * nc
            closed_betas = np.array([_closed_beta(i, nc, nbeta, l, h.betamin, h.nperfold,
                                                  h.nintbeta) for i in range(1, nc + 1)],
                                    dtype=np.float64)
            blocks.append(Block(l, Series(lay.open_betas.copy(), o[0::2].copy(), o[1::2].copy()),
                                Series(closed_betas, c[0::2].copy(), c[1::2].copy())))
        return CutoffTable(h, lay, blocks)


def parse_table(data, total_size=None):
    """Reads a table from bytes; raises TableFormatError."""
    data = bytes(data)
    return _Parser(data, len(data) if total_size is None else total_size).run()


def read_table(path):
    """Reads a table from a file; raises TableReadError when it cannot be
    read, TableFormatError when it is malformed.  Reads at most a little more
    than the largest table can hold."""
    limit = MAX_TABLE_BYTES + REAL_RECORD
    try:
        with open(path, "rb") as f:
            st = os.fstat(f.fileno())
            data = f.read(limit)
            more = len(data) == limit and f.read(1) != b""
    except OSError as e:
        raise TableReadError(f"cannot read {path}: {e.strerror}") from None
    total = len(data)
    if more:
        total = max(st.st_size, total + 1) if stat.S_ISREG(st.st_mode) else total + 1
    return parse_table(data, total)
