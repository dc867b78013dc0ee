"""Reads a cutoff table and prints, per multipole, the number of open and
closed pairs and the first cutoff point of each side.
    venv/bin/python read_table.py FILE      (the python that has vantrel)
"""
import sys

import vantrel

with vantrel.Table(sys.argv[1]) as t:  # TableFileError, TableFormatError
    print(f"{len(t.multipoles)} multipoles, nbeta {t.header.nbeta}")
    for l in t.multipoles:
        print(f"l={l} open={t.open(l).n} closed={t.closed(l).n}")
        for s in (t.open(l), t.closed(l)):
            if s.n:
                print(f"  K={s.K:+d} beta={s.beta[0]:.17g} x={s.x[0]:.17g} D={s.D[0]:.17g} r={s.r[0]:.17g}")
