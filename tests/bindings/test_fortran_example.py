"""The Fortran interface as a user meets it: this build installed in PREFIX
(by the test Install.Prefix), the examples in tools/examples compiled with
gfortran against PREFIX/include/vantrel.f03 and linked with -lvantrel from
PREFIX/lib, then run:
 - cutoff_query.f90: its exact cutoff and its table query must print the
   numbers of `vantrel-inspect cutoff` and `vantrel-inspect query`, to the
   bit, and a bad point must give the library's text and exit status 1;
 - phi_grid.f90: its one point must print the numbers of
   `vantrel-inspect phi` to the bit; its grid (every multipole of a list on
   twelve chi, zero below each cutoff) must hold the one-point values within
   their accuracy from each multipole's cutoff chi on and 0 before it, the
   cutoff chi being the exact cutoff's; the same grid wanted from CHIMAX/2
   on, the first multipole whole (vantrel_phi_grid_from), must hold the
   one-point values likewise from there (and its cutoff) on, and 0 below;
   a multipole without a closed mode must give the library's text and exit
   status 1.

Environment: PREFIX, SOURCE_DIR, INSPECT, GFORTRAN, WORKDIR,
VANTREL_SMALL_RUN.  Exits 77 (skipped) without gfortran."""
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile

INSPECT = os.environ["INSPECT"]
TABLE = os.environ["VANTREL_SMALL_RUN"]
EXAMPLES = os.path.join(os.environ["SOURCE_DIR"], "tools", "examples")
POINTS = [("20", "42.5", "-1"), ("75", "3.3", "-1"), ("2", "1000.5", "-1"), ("110", "300", "1"),
          ("45", "47", "1")]
# phi_grid BETA K CHIMAX L...: line-of-sight grids in the three geometries.
GRIDS = [("3000", "-1", "1.1", ["2", "10", "150", "1000", "2000"]),
         ("3000", "0", "1.1", ["2", "10", "150", "1000", "2000"]),
         ("300", "1", "3.141592653589793", ["2", "37", "150", "299"]),
         ("2.5", "-1", "6", ["3", "2", "40"])]
# Phi and dPhi/dchi are accurate to 1e-12 of their largest value over chi.
PEAK_ACCURACY = 1e-12


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


def run(cmd, code=0, **kw):
    p = subprocess.run(cmd, capture_output=True, text=True, timeout=600, **kw)
    if p.returncode != code:
        fail(f"{' '.join(cmd)} exited {p.returncode}:\n{p.stdout}\n{p.stderr}")
    return p


def rows(lines):
    """{name: [header, row]} of the blocks a run prints."""
    out, at = {}, 0
    while at < len(lines):
        out[lines[at]] = lines[at + 1:at + 3]
        at += 3
    return out


def bits(text):
    return struct.pack("<d", float(text))


def inspect_phi(l, beta, K, chi):
    """phi, dphi of `vantrel-inspect phi`."""
    row = run([INSPECT, "phi", l, beta, K, chi]).stdout.splitlines()[1].split(",")
    return float(row[4]), float(row[5])


def check_phi_grid(exe, beta, K, chimax, ls):
    lines = run([exe, beta, K, chimax, *ls]).stdout.splitlines()
    if lines[0] != "phi" or lines[3:5] != ["grid", "l,chi_cut"]:
        fail(f"phi_grid {beta} {K}: blocks {lines[:5]}")
    want = run([INSPECT, "phi", ls[0], beta, K, chimax]).stdout.splitlines()
    g, w = lines[2].split(","), want[1].split(",")
    if (lines[1] != want[0] or g[:2] != w[:2]
            or any(bits(a) != bits(b) for a, b in zip(g[2:], w[2:]))):
        fail(f"phi {ls[0]} {beta} {K} {chimax}: Fortran {lines[2]}, inspect {want[1]}")
    cuts = dict(row.split(",") for row in lines[5:5 + len(ls)])
    if lines[5 + len(ls)] != "l,chi,phi,dphi":
        fail(f"phi_grid {beta} {K}: {lines[5 + len(ls)]!r}")
    at = 6 + len(ls)
    rows = [row.split(",") for row in lines[at:at + 12 * len(ls)]]
    if len(rows) != 12 * len(ls) or lines[at + 12 * len(ls):at + 12 * len(ls) + 2] != ["from", "l,chi,phi,dphi"]:
        fail(f"phi_grid {beta} {K}: {len(rows)} rows for {len(ls)} multipoles, then no block 'from'")
    from_rows = [row.split(",") for row in lines[at + 12 * len(ls) + 2:]]
    if [r[:2] for r in from_rows] != [r[:2] for r in rows]:
        fail(f"phi_grid {beta} {K}: rows from chimax/2 at {[r[:2] for r in from_rows]}")
    S = {"-1": math.sinh, "0": lambda c: c, "1": math.sin}[K]
    for l in ls:
        cut = float(cuts[l])
        x = float(run([INSPECT, "cutoff", l, beta, K]).stdout.splitlines()[1].split(",")[3])
        if not abs(math.log(float(beta) * S(cut)) - x) <= 2 * max(1e-8, 1e-4 / int(l)):
            fail(f"l = {l}, beta = {beta}, K = {K}: chi_cut {cut}, the exact cutoff x {x}")
        mine = [r for r in rows if r[0] == l]
        # The scale: the largest values over 48 chi up to chimax, which may
        # fall short of the peak by a factor up to ~2 (hence 4x below).
        fine = [inspect_phi(l, beta, K, repr(float(chimax) * j / 48)) for j in range(1, 49)]
        peak = [max(abs(v[k]) for v in fine) for k in (0, 1)]
        # The grid from its cutoff on, and the rows from chimax/2 on (the
        # first multipole whole) from the larger of its cutoff and that on.
        start = cut if l == ls[0] else float(chimax) / 2 if math.isnan(cut) else max(cut, float(chimax) / 2)
        for rows_of, below in ((mine, cut), ([r for r in from_rows if r[0] == l], start)):
            for _, chi, phi, dphi in rows_of:
                got = (float(phi), float(dphi))
                if float(chi) < below:
                    if got != (0.0, 0.0):
                        fail(f"l = {l}, chi = {chi} below {below}: {got}, not 0")
                    continue
                one = inspect_phi(l, beta, K, chi)
                if any(abs(a - b) > 4 * 2 * PEAK_ACCURACY * p for a, b, p in zip(got, one, peak)):
                    fail(f"l = {l}, beta = {beta}, K = {K}, chi = {chi}: grid {got}, one point {one}")
    print(f"phi_grid {beta} {K} {chimax} {' '.join(ls)}: the point as vantrel-inspect phi, the grid"
          " as the one-point values from the exact cutoffs on, and the rows from chimax/2 on")


def main():
    gfortran = os.environ.get("GFORTRAN") or shutil.which("gfortran")
    if not gfortran:
        print("skipped: no gfortran (make deps installs it)")
        sys.exit(77)
    prefix = os.environ["PREFIX"]
    with tempfile.TemporaryDirectory(prefix="vantrel-fortran-") as work:
        libdir = next(os.path.join(prefix, d) for d in ("lib", "lib64")
                      if os.path.isdir(os.path.join(prefix, d)))

        def build(name):
            exe = os.path.join(work, name)
            run([gfortran, "-std=f2008", "-Wall", "-Werror", "-ffp-contract=off",
                 "-I", os.path.join(prefix, "include"), "-o", exe,
                 os.path.join(EXAMPLES, name + ".f90"), "-L", libdir, "-lvantrel",
                 f"-Wl,-rpath,{libdir}"], cwd=work)
            return exe
        exe = build("cutoff_query")
        for l, beta, K in POINTS:
            got = rows(run([exe, l, beta, K, TABLE]).stdout.splitlines())
            for command, args in (("cutoff", [l, beta, K]), ("query", [TABLE, l, beta, K])):
                want = run([INSPECT, command, *args]).stdout.splitlines()
                if got.get(command, [None])[0] != want[0]:
                    fail(f"{command} {l} {beta} {K}: header {got.get(command)} against {want[0]}")
                g, w = got[command][1].split(","), want[1].split(",")
                if g[:2] != w[:2] or any(bits(a) != bits(b) for a, b in zip(g[2:], w[2:])):
                    fail(f"{command} {l} {beta} {K}: Fortran {got[command][1]}, inspect {want[1]}")
            print(f"{l} {beta} {K}: Fortran prints vantrel-inspect's cutoff and query")
        p = run([exe, "0", "42.5", "-1", TABLE], code=1)
        text = run([INSPECT, "cutoff", "0", "42.5", "-1"], code=1).stderr.strip()
        if not p.stderr.startswith("cutoff: ") or p.stderr.splitlines()[0][8:] not in text:
            fail(f"a bad point: {p.stderr!r}, inspect says {text!r}")
        print("a bad point: the library's text, exit status 1")

        exe = build("phi_grid")
        for beta, K, chimax, ls in GRIDS:
            check_phi_grid(exe, beta, K, chimax, ls)
        p = run([exe, "30", "1", "1", "2", "40"], code=1)
        text = run([INSPECT, "phi", "40", "30", "1", "1"], code=1).stderr.strip()
        if not p.stderr.startswith("phi_grid: ") or p.stderr.splitlines()[0][10:] not in text:
            fail(f"a multipole without a closed mode: {p.stderr!r}, inspect says {text!r}")
        print("phi_grid, a multipole without a closed mode: the library's text, exit status 1")


if __name__ == "__main__":
    main()
