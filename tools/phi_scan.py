#!/usr/bin/python3
"""The library's Phi against a reference TSV of tools/phi_reference.py.

For every group of the reference (one K, beta, l over a range of chi) the
peaks are the largest |Phi_l| and |dPhi_l/dchi| among its reference rows
(the scans cover the first maximum).  Reported per regime (open, flat,
closed) and overall:
  Phi / peak     worst |phi - Phi_true| / peak of |Phi|
  dPhi / peak    worst |dphi - dPhi_true| / peak of |dPhi|
  dPhi / beta    worst |dphi - dPhi_true| / (beta peak of |Phi|)
  err ratio      worst |phi - Phi_true| / err (above 1: err fails to cover)
and the points above a limit.  The values come from vantrel_phi, one
point at a time, and from vantrel_phi_grid, one row a group (the same
column: its values must be the point call's bits).

With --groups, also each group's worst Phi / peak and err ratio.

Usage: phi_scan.py REF.tsv [REF.tsv ...] [--lib build/lib/libvantrel.so] [--limit 1e-12] [--groups]
"""

import ctypes
import sys
from collections import defaultdict

from mpmath import mp, mpf

sys.path.insert(0, __file__.rsplit("/", 1)[0])
from phi_reference import read_tsv  # noqa: E402


class PhiT(ctypes.Structure):
    _fields_ = [("phi", ctypes.c_double), ("dphi", ctypes.c_double), ("err", ctypes.c_double)]


def load(path):
    lib = ctypes.CDLL(path)
    lib.vantrel_phi.argtypes = [ctypes.c_int, ctypes.c_double, ctypes.c_int, ctypes.c_double, ctypes.POINTER(PhiT)]
    lib.vantrel_phi.restype = ctypes.c_int
    d = ctypes.POINTER(ctypes.c_double)
    lib.vantrel_phi_grid.argtypes = [ctypes.c_double, ctypes.c_int, ctypes.c_size_t, ctypes.POINTER(ctypes.c_int),
                                     ctypes.c_size_t, d, d, d, ctypes.c_int, ctypes.c_double, d, ctypes.c_int]
    lib.vantrel_phi_grid.restype = ctypes.c_int
    return lib


def main(argv):
    lib_path, limit, files, per_group = "build/lib/libvantrel.so", 1e-12, [], False
    i = 1
    while i < len(argv):
        if argv[i] == "--groups":
            per_group = True
            i += 1
        elif argv[i] == "--lib":
            lib_path = argv[i + 1]
            i += 2
        elif argv[i] == "--limit":
            limit = float(argv[i + 1])
            i += 2
        else:
            files.append(argv[i])
            i += 1
    if not files:
        print(__doc__, file=sys.stderr)
        return 2
    lib = load(lib_path)
    mp.dps = 40
    groups = defaultdict(list)
    for f in files:
        for K, beta, l, chi, phi, dphi, group in read_tsv(f):
            groups[(f, group)].append((K, beta, l, chi, mpf(phi), mpf(dphi)))

    worst = defaultdict(lambda: [0.0, 0.0, 0.0, 0.0, None, None, 0, 0, 0])
    grid_mismatch = 0
    over = []
    for (_, group), rows in groups.items():
        K, beta, l = rows[0][0], rows[0][1], rows[0][2]
        peak = max(abs(r[4]) for r in rows)
        dpeak = max(abs(r[5]) for r in rows)
        regime = {-1: "open", 0: "flat", 1: "closed"}[K]
        n = len(rows)
        chis = (ctypes.c_double * n)(*[r[3] for r in rows])
        gphi, gdphi = (ctypes.c_double * n)(), (ctypes.c_double * n)()
        ls = (ctypes.c_int * 1)(l)
        st = lib.vantrel_phi_grid(beta, K, 1, ls, n, chis, gphi, gdphi, 0, 0.0, None, 1)
        group_worst = [0.0, 0.0]
        for k, (K_, b_, l_, chi, phi, dphi) in enumerate(rows):
            out = PhiT()
            s = lib.vantrel_phi(l, beta, K, chi, ctypes.byref(out))
            if s != 0 or st != 0:
                raise SystemExit(f"status {s}/{st} at {l} {beta!r} {K} {chi!r}")
            if gphi[k] != out.phi or gdphi[k] != out.dphi:
                grid_mismatch += 1
            e = abs(mpf(out.phi) - phi)
            ed = abs(mpf(out.dphi) - dphi)
            rel = float(e / peak)
            reld = float(ed / dpeak)
            relb = float(ed / (beta * peak))
            ratio = float(e / mpf(out.err)) if out.err > 0 else (0.0 if e == 0 else float("inf"))
            for key in (regime, "all"):
                w = worst[key]
                w[6] += 1
                if rel > w[0]:
                    w[0], w[4] = rel, (l, beta, K, chi)
                w[1] = max(w[1], reld)
                w[2] = max(w[2], relb)
                if ratio > w[3]:
                    w[3], w[5] = ratio, (l, beta, K, chi)
                if rel > limit or reld > limit:
                    w[7] += 1
                if ratio > 1.0:
                    w[8] += 1
            if rel > limit or ratio > 1.0:
                over.append((rel, ratio, l, beta, K, chi))
            group_worst = [max(group_worst[0], rel, reld), max(group_worst[1], ratio)]
        if per_group:
            print(f"{group:48} {group_worst[0]:9.2e} {group_worst[1]:6.2f}")

    print(f"{'regime':8} {'points':>7} {'Phi/peak':>9} {'dPhi/peak':>9} {'dPhi/beta':>9} {'err ratio':>9}"
          f" {'>limit':>6} {'>err':>5}  worst Phi at / worst ratio at (l, beta, K, chi)")
    for key in ("open", "flat", "closed", "all"):
        if key not in worst:
            continue
        w = worst[key]
        print(f"{key:8} {w[6]:7d} {w[0]:9.2e} {w[1]:9.2e} {w[2]:9.2e} {w[3]:9.2f} {w[7]:6d} {w[8]:5d}  {w[4]} / {w[5]}")
    print(f"grid rows differing from the point call: {grid_mismatch}")
    over.sort(reverse=True)
    for rel, ratio, l, beta, K, chi in over[:12]:
        print(f"  {rel:.2e} of the peak, {ratio:.2f} of err: {l} {beta!r} {K} {chi!r}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
