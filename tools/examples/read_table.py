"""Reads a cutoff table and prints, per multipole, the number of open and
closed pairs and the first cutoff point of each side.
    PYTHONPATH=tools python3 read_table.py FILE
"""
import sys

import cutoff_table

t = cutoff_table.read_table(sys.argv[1])  # TableReadError, TableFormatError
print(f"{len(t.blocks)} multipoles, nbeta {t.layout.nbeta}")
for b in t.blocks:
    print(f"l={b.l} open={len(b.open)} closed={len(b.closed)}")
    for K, s in ((-1, b.open), (+1, b.closed)):
        if len(s):
            print(f"  K={K:+d} beta={s.beta[0]:.17g} x={s.x[0]:.17g} D={s.D[0]:.17g} r={s.r[0]:.17g}")
