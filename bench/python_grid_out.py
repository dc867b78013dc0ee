"""The first calls of vantrel.phi_grid in a fresh process against warm ones,
with new result arrays at every call and with the caller's own arrays
(out=(phi, dphi)).  Each variant runs in processes of its own, CALLS calls
of the line-of-sight grid (every l from 2 to 2000 on 1000 chi in
[0.1, 1.1], open, beta = 3000: two arrays of 16 MB), and prints for call 1,
call 2 and the median of calls 3 to CALLS the best wall time over the
processes, with the page faults of that call (minor faults: first touches
of fresh memory).

    VANTREL_LIBRARY=build/lib/libvantrel.so.1 PYTHONPATH=python \\
        /usr/bin/python3 bench/python_grid_out.py [PROCESSES [CALLS [THREADS]]]

Defaults: 5 processes, 12 calls, THREADS 0 (the library's default)."""
import json
import os
import subprocess
import sys

CHILD = r"""
import json, resource, sys, time
import numpy as np
import vantrel
variant, calls, threads = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
ls, chis = np.arange(2, 2001), np.linspace(0.1, 1.1, 1000)
vantrel.phi_grid(3000.0, -1, [2], chis[:8])   # the library loaded, its code paged in
out = None
if variant != "fresh":
    out = (np.empty((len(ls), len(chis))), np.empty((len(ls), len(chis))))
    if variant == "touched":
        for a in out:
            a.fill(0.0)
times, faults = [], []
for _ in range(calls):
    f0 = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
    t0 = time.perf_counter()
    g = vantrel.phi_grid(3000.0, -1, ls, chis, threads=threads, out=out)
    times.append(time.perf_counter() - t0)
    faults.append(resource.getrusage(resource.RUSAGE_SELF).ru_minflt - f0)
    del g
print(json.dumps([times, faults]))
"""

VARIANTS = [("fresh", "new arrays at every call"),
            ("out", "out=(phi, dphi), np.empty once"),
            ("touched", "out=(phi, dphi), np.empty once and filled")]


def main():
    processes = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    calls = int(sys.argv[2]) if len(sys.argv) > 2 else 12
    threads = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    runs = {name: [] for name, _ in VARIANTS}
    for _ in range(processes):          # interleaved, so that all see the same machine
        for name, _ in VARIANTS:
            p = subprocess.run([sys.executable, "-c", CHILD, name, str(calls), str(threads)],
                               capture_output=True, text=True, check=True, env=os.environ)
            runs[name].append(json.loads(p.stdout))
    print(f"line of sight, 1999 l x 1000 chi, threads={threads}; best of {processes} processes,"
          " wall ms (minor page faults)")
    print(f"{'variant':46} {'call 1':>14} {'call 2':>14} {'calls 3-' + str(calls):>14}")
    for name, text in VARIANTS:
        cells = []
        for pick in (lambda t: t[0], lambda t: t[1], lambda t: sorted(t[2:])[len(t[2:]) // 2]):
            best = min(runs[name], key=lambda r: pick(r[0]))
            times, faults = best
            at = times.index(pick(times))
            cells.append(f"{1e3 * times[at]:6.1f} ({faults[at]:5d})")
        print(f"{text:46} " + " ".join(f"{c:>14}" for c in cells))


if __name__ == "__main__":
    main()
