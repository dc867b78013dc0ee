#!/usr/bin/python3
"""Time per scalar call of vantrel.cutoff, vantrel.cutoff_point and
vantrel.phi from Python, against the C one-point call alone (vantrel_cutoff
or vantrel_phi through ctypes, the floor a Python call cannot go under) and
against a batch of one point (the path scalar calls took before they had
their own), all measured in one run, interleaved, best of several rounds.

    VANTREL_LIBRARY=build/lib/libvantrel.so.1 PYTHONPATH=python \\
        /usr/bin/python3 bench/python_scalar.py [ROUNDS]

(or with an installed package, without the variables).  Prints microseconds
per call and the Python overhead above the C call."""
import ctypes
import sys
import timeit

import numpy as np

import vantrel
from vantrel._native import PHI_DTYPE, CutoffStruct, lib

# Points whose C cutoff is cheap, so that the overhead shows, and a dearer one.
POINTS = [(2, 1e4, -1), (137, 42.5, -1), (40, 1000.0, 1)]
# Points of the function: cheap ones and a longer recurrence.
PHI_POINTS = [(2, 1e4, -1, 0.001), (40, 1000.0, 1, 0.5), (137, 42.5, -1, 3.5), (2000, 3000.0, -1, 0.9)]


def best(fn, number, rounds):
    return min(timeit.repeat(fn, number=number, repeat=rounds)) / number * 1e6


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    print(f"{'point':>18} {'C call':>8} {'cutoff':>8} {'point':>8} {'batch 1':>8}  overhead of cutoff")
    for l, beta, K in POINTS:
        out = CutoffStruct()
        ref = ctypes.byref(out)
        c = best(lambda: lib.vantrel_cutoff(l, beta, K, 1e-6, ref), 2000, rounds)
        s = best(lambda: vantrel.cutoff(l, beta, K), 2000, rounds)
        p = best(lambda: vantrel.cutoff_point(l, beta, K), 2000, rounds)
        one = np.array([l])
        b = best(lambda: vantrel.cutoff(one, beta, K), 200, rounds)
        print(f"{str((l, beta, K)):>18} {c:8.2f} {s:8.2f} {p:8.2f} {b:8.2f}  {s - c:.2f} us")
    print("microseconds per call")
    print()
    print(f"{'point':>26} {'C call':>8} {'phi':>8} {'batch 1':>8}  overhead of phi")
    out = np.empty(1, dtype=PHI_DTYPE)
    at = out.ctypes.data
    for l, beta, K, chi in PHI_POINTS:
        c = best(lambda: lib.vantrel_phi(l, beta, K, chi, at), 2000, rounds)
        s = best(lambda: vantrel.phi(l, beta, K, chi), 2000, rounds)
        one = np.array([l])
        b = best(lambda: vantrel.phi(one, beta, K, chi), 200, rounds)
        print(f"{str((l, beta, K, chi)):>26} {c:8.2f} {s:8.2f} {b:8.2f}  {s - c:.2f} us")
    print("microseconds per call")


if __name__ == "__main__":
    main()
