#!/usr/bin/python3
"""Writes the hand-made seed inputs of the three fuzz entry points into
corpus/<name>/seed-*.  The committed corpora grew from these by fuzzing and
were minimised with libFuzzer's -merge=1 (`make fuzz-merge`), which names
each input by its hash and drops seeds that add no coverage; run this again
only to add seeds, then merge.
"""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "seed-" + name), "wb") as f:
        f.write(data)


# --- console reads ---------------------------------------------------------
console = {
    "blank": b"12 34\nname.dat\nc\n",
    "comma": b"12,34\n",
    "comma-blanks": b"12 , 34\n",
    "two-lines": b"\n\n12\n\n34\nname\n",
    "word-after": b"12 34 word\nname.dat\n",
    "slash": b"12/\n/\n",
    "empty-first": b",34\n",
    "comma-next-line": b"12\n,34\n",
    "empty-second": b"12,\n,\n",
    "repeat": b"2*12\nx\n3* 5\n",
    "two-commas": b"12,,\n",
    "reals": b"2.7 -2.5\n",
    "exponents": b"1.5E3 1.5d3\n-.5e-1 +7.D+0\n",
    "word": b"abc 1\n",
    "too-big": b"99999999999 1\n",
    "one-then-end": b"12\n",
    "crlf": b"12 34\r\nname.dat\r\nCONT\r\n",
    "long-name": b"-151 1\n" + b"n" * 100 + b"\n" + b"a" * 200 + b"\n",
    "empty-name": b"1 1\n\n",
    "no-final-lf": b"1 2\nname",
    "truth": b"T .false.\n.t tF\n",
    "huge-exponent": b"1e999 1\n1e-999999999999999999 2\n",
    "many-digits": b"0." + b"0" * 50 + b"1" * 900 + b"e60 2\n",
    "nul": b"1\x002\n12 34\x00x\nna\x00me\n\x00continue\n",
    "utf8": b"\xc3\x28 1\n12 34\n\xff\xfename\xe2\x82\n",
    "lone-cr": b"12\r34\n1 2\r\rx\r",
    "pause-answers": b"1 2\nn\n" + b"c" * 79 + b"CONT\n  continue  \nstop\n",
    "min-int": b"-2147483648 2147483647\n",
    "trailing-stuff": b"7 8 9 10 / , *\nname\n",
}
for name, data in console.items():
    write("console_input", name, data)


# --- name field and path ------------------------------------------------------
def path_case(typed, flags, home=b"", cwd=b"", account=b"", account_home=b""):
    return b"\xff".join([typed, bytes([flags]), home, cwd, account, account_home])


paths = {
    "plain": path_case(b"t.dat\n", 0x03, b"/home/op", b"work"),
    "blanks": path_case(b"   t.dat   \n", 0x03, b"/home/op", b"work"),
    "absolute": path_case(b"/tmp/t.dat\n", 0x00),
    "tilde-home": path_case(b"~/t.dat\n", 0x03, b"/home/op", b"work"),
    "tilde-no-home": path_case(b"~/t.dat\n", 0x06, b"", b"work", b"", b"/var/op"),
    "tilde-account": path_case(b"~alice/t.dat\n", 0x0b, b"/home/op", b"w", b"alice", b"/home/alice"),
    "tilde-unknown": path_case(b"~nosuchaccount/x\n", 0x0b, b"/h", b"w", b"alice", b"/home/alice"),
    "tilde-alone": path_case(b"~\n", 0x03, b"/h", b"w"),
    "relative-home": path_case(b"~/t\n", 0x01, b"rel"),
    "no-cwd": path_case(b"t.dat\n", 0x01, b"/h"),
    "empty": path_case(b"\n", 0x03, b"/h", b"w"),
    "nul": path_case(b"ab\x00cd\n", 0x03, b"/h", b"w"),
    "nul-tail": path_case(b"ab\x00\x00\n", 0x03, b"/h", b"w"),
    "tabs-controls": path_case(b"a\tb\x01c\x1b[31m.dat\n", 0x03, b"/h", b"w"),
    "long": path_case(b"n" * 120 + b"\n", 0x13, b"/h", b"w"),
    "longest": path_case(b"n" * 93 + b"\n", 0x13, b"/h", b""),
    "crlf": path_case(b"t.dat\r\n", 0x03, b"/h", b"w"),
    "long-home": path_case(b"~/t\n", 0x03, b"/" + b"h" * 5000, b"w"),
    "empty-home": path_case(b"~/t\n", 0x03, b"", b"w"),
}
for name, data in paths.items():
    write("record_path", name, data)


# --- table reader -------------------------------------------------------------
def rec_int(v):
    return struct.pack("<iii", 4, v, 4)


def rec_real(v):
    return struct.pack("<idi", 8, v, 8)


def table(ltop, betamax, betamin, nperfold, nintbeta, lvalues, body=True):
    out = rec_int(ltop) + rec_real(betamax) + rec_real(betamin) + rec_real(nperfold)
    out += rec_int(nintbeta) + rec_int(len(lvalues))
    out += b"".join(rec_int(l) for l in lvalues)
    if not body:
        return out
    lg = math.log(betamax / betamin) if betamax > 0 else float("nan")
    nbeta = int(nperfold * lg) if math.isfinite(lg) else 0
    if nbeta < 1:
        return out
    for l in lvalues:
        nclosed = nbeta + nintbeta - int(nperfold * math.log((l + nintbeta + 1) / betamin) + 1.0)
        for i in range(nbeta + max(nclosed, 0)):
            out += rec_real(-1.0 - i / 8.0) + rec_real(0.5 + l / 64.0)
    return out


tables = {
    "header-only": table(149, 0.0, 1e-4, 20.0, 500, [2, 3, 4, 5, 6, 7, 8, 9, 10]),
    "negative-betamax": table(3371, -70000.0, 1e-4, 20.0, 500, [2, 3]),
    "tiny": table(10, math.exp(5.5), 1.0, 1.0, 3, [2, 3]),
    "tiny-open-only": table(10, math.exp(3.5), 1.0, 1.0, 0, [2, 5, 9]),
    "small-grid": table(40, 1e-4 * math.exp(2.0), 1e-4, 20.0, 0, [2]),
    "closed": table(40, 10.0, 1.0, 4.0, 6, [1, 2, 4]),
    "truncated": table(10, math.exp(5.5), 1.0, 1.0, 3, [2, 3])[:-5],
    "trailing": table(10, math.exp(5.5), 1.0, 1.0, 3, [2, 3]) + rec_int(7),
    "empty": b"",
    "bad-length": struct.pack("<iii", 5, 0, 5),
    "mismatched-length": struct.pack("<iii", 4, 0, 8),
    "nan-betamin": table(10, 1.0, float("nan"), 1.0, 3, [], body=False),
    "huge-grid": table(10, 1e300, 1e-300, 1e10, 3, [2], body=False),
    "descending": table(10, 0.0, 1.0, 1.0, 3, [5, 4], body=False),
    "too-many-multipoles": table(10, 0.0, 1.0, 1.0, 3, [], body=False)[:-12] + rec_int(358),
}
for name, data in tables.items():
    write("table_reader", name, data)


# --- table queries --------------------------------------------------------------
# Tables the reader accepts (the program's header constants, a grid of 368
# points) with made-up smooth values, and the hostile files the queries and
# the reader once mishandled.
def smooth_table(lvalues, ltop=3371, betamax=10000.0, edit=None):
    out = rec_int(ltop) + rec_real(betamax) + rec_real(1e-4) + rec_real(20.0)
    out += rec_int(500) + rec_int(len(lvalues))
    out += b"".join(rec_int(l) for l in lvalues)
    lg = math.log(betamax / 1e-4) if betamax > 0 else float("nan")
    nbeta = int(20.0 * lg) if math.isfinite(lg) else 0
    if nbeta < 1:
        return out
    for l in lvalues:
        nclosed = max(nbeta + 500 - int(20.0 * math.log((l + 501) / 1e-4) + 1.0), 0)
        for K, n in ((-1, nbeta), (1, nclosed)):
            for i in range(1, n + 1):
                x = math.log(0.8 * l + 0.5) + 1e-3 * math.sin(0.37 * i + l) + (0.125 if K > 0 else 0.0)
                D = 1e-6 * math.cos(0.11 * i * K + l) / l
                if edit:
                    x, D = edit(l, K, i, x, D)
                out += rec_real(x) + rec_real(D)
    return out


def hostile_table(ltop, betamax, betamin, nperfold, nintbeta, lvalues):
    """A table whose records follow a header no run writes."""
    return table(ltop, betamax, betamin, nperfold, nintbeta, lvalues)


query_tables = {
    # Accepted: the dense, unevenly spaced start of a list; the top of one.
    "uneven-start": smooth_table([2, 3, 5, 8]),
    "top": smooth_table([3200, 3250, 3300, 3350]),
    "empty-grid": smooth_table([2, 3, 4, 10], betamax=0.0),
    # Refused: grids of three points, where queries once read before their
    # stencils: one with closed betas on the grid above a short integer run,
    # and one over the program's list for ltop 450 (28 multipoles, 530
    # records).
    "grid-of-3": hostile_table(10, 100.0 * math.exp(3.5), 100.0, 1.0, 4, [40, 50, 60, 70, 80, 90, 110]),
    "grid-of-3-program-list": hostile_table(
        450, 10.0 * math.exp(3.5), 10.0, 1.0, 5,
        [2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 15, 20, 30, 40, 50, 60, 70, 80, 90, 110, 130,
         150, 200, 250, 300, 350, 400, 450]),
    # Refused: multipoles whose range once sized gigabytes of slots.
    "multipole-ten-million": table(3371, 0.0, 1e-4, 20.0, 500, [2, 3, 4, 10000000]),
    "multipoles-1-and-int-max": table(3371, 0.0, 1e-4, 20.0, 500, [1, 2**31 - 1]),
    # Refused: NaN values, and header constants no run writes.
    "nan-x": smooth_table([2, 3, 5, 8], edit=lambda l, K, i, x, D: (float("nan"), D) if (l, K, i) == (3, -1, 40) else (x, D)),
    "all-nan": smooth_table([2, 3], edit=lambda l, K, i, x, D: (float("nan"), float("nan"))),
    "inf-D": smooth_table([2, 3, 5, 8], edit=lambda l, K, i, x, D: (x, float("inf")) if (l, K, i) == (5, 1, 3) else (x, D)),
    "nintbeta-0": hostile_table(3371, 10000.0, 1e-4, 20.0, 0, [2, 3, 5, 8]),
    "nperfold-half": hostile_table(3371, 10000.0, 1e-4, 0.5, 500, [2, 3, 5, 8]),
    "betamax-minus-1": hostile_table(3371, -1.0, 1e-4, 20.0, 500, [2, 3, 5, 8]),
    # Closed betas truncated from a grid finer than 1 repeat one another.
    "repeated-closed-betas": hostile_table(3371, 100.0 * math.exp(0.5001), 100.0, 1000.0, 4, [95, 100, 105, 110]),
    "foreign": b"\x37\x13\x00\x00" + bytes(range(256)) * 4,
}
for name, data in query_tables.items():
    write("table_query", name, data)
