"""The Fortran interface as a user meets it: `cmake --install` of this build
into a temporary prefix, tools/examples/cutoff_query.f90 compiled with
gfortran against PREFIX/include/vantrel.f03 and linked with -lvantrel from
PREFIX/lib, then run: its exact cutoff and its table query must print the
numbers of `vantrel-inspect cutoff` and `vantrel-inspect query`, to the bit,
and a bad point must give the library's text and exit status 1.

Environment: BUILD_DIR, SOURCE_DIR, INSPECT, GFORTRAN, WORKDIR,
VANTREL_SMALL_RUN.  Exits 77 (skipped) without gfortran."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

INSPECT = os.environ["INSPECT"]
TABLE = os.environ["VANTREL_SMALL_RUN"]
EXAMPLE = os.path.join(os.environ["SOURCE_DIR"], "tools", "examples", "cutoff_query.f90")
POINTS = [("20", "42.5", "-1"), ("75", "3.3", "-1"), ("2", "1000.5", "-1"), ("110", "300", "1"),
          ("45", "47", "1")]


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


def main():
    gfortran = os.environ.get("GFORTRAN") or shutil.which("gfortran")
    if not gfortran:
        print("skipped: no gfortran (make deps installs it)")
        sys.exit(77)
    with tempfile.TemporaryDirectory(prefix="vantrel-fortran-") as prefix:
        run(["cmake", "--install", os.environ["BUILD_DIR"], "--prefix", prefix])
        libdir = next(os.path.join(prefix, d) for d in ("lib", "lib64")
                      if os.path.isdir(os.path.join(prefix, d)))
        exe = os.path.join(prefix, "cutoff_query")
        run([gfortran, "-std=f2008", "-Wall", "-Werror", "-ffp-contract=off",
             "-I", os.path.join(prefix, "include"), "-o", exe, EXAMPLE, "-L", libdir, "-lvantrel",
             f"-Wl,-rpath,{libdir}"])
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


if __name__ == "__main__":
    main()
