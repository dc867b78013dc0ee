"""The reading examples of the README, run on synthetic tables and checked
against `vantrel-inspect` (values to the last bit), and the README's copies
of them checked against the files, so that neither can rot.

    test_examples.py cpp|python|fortran|doc

Environment: INSPECT, FIXTURE, WORKDIR, TOOLS_DIR, SOURCE_DIR, CPP_EXAMPLE
(the built C++ example), GFORTRAN; PYTHONPATH and VANTREL_LIBRARY for the
Python example, which uses the package.  Standard library only; the Python
example needs numpy and exits 77 (skipped) without it.
"""
import os
import re
import struct
import subprocess
import sys

INSPECT = os.environ["INSPECT"]
FIXTURE = os.environ["FIXTURE"]
WORKDIR = os.environ["WORKDIR"]
TOOLS_DIR = os.environ["TOOLS_DIR"]
SOURCE_DIR = os.environ["SOURCE_DIR"]
EXAMPLES = os.path.join(TOOLS_DIR, "examples")
FILES = {"cpp": "read_table.cpp", "python": "read_table.py", "fortran": "read_table.f90"}
# Examples of the library, in the README's section "Fortran" (run by
# tests/bindings).
LIBRARY_FILES = {"fortran": "cutoff_query.f90"}


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


def skip(msg):
    print("skipped:", msg)
    sys.exit(77)


def run(cmd, **kw):
    p = subprocess.run(cmd, capture_output=True, text=True, timeout=120, **kw)
    if p.returncode != 0:
        fail(f"{' '.join(cmd)} exited {p.returncode}: {p.stderr}")
    return p.stdout


def bits(v):
    return struct.pack("<d", float(v))


def expected(table):
    """What every example prints, from vantrel-inspect: per multipole the
    counts and the first open and closed rows (K, beta, x, D, r)."""
    summary = run([INSPECT, "summary", table]).splitlines()
    nbeta = int(next(s for s in summary if s.startswith("nbeta")).split()[1])
    lvalues = [int(v) for v in next(s for s in summary if s.startswith("multipoles"))
               .split(":")[1].split()]
    rows = [r.split(",") for r in run([INSPECT, "csv", table]).splitlines()[1:]]
    blocks = []
    for l in lvalues:
        mine = [r for r in rows if int(r[0]) == l]
        sides = []
        for K in (-1, 1):
            side = [r for r in mine if int(r[1]) == K]
            if side:
                sides.append((K, *(float(v) for v in side[0][2:])))
        blocks.append((l, sum(int(r[1]) < 0 for r in mine), sum(int(r[1]) > 0 for r in mine),
                       sides))
    return len(lvalues), nbeta, blocks


PAIR = re.compile(r"\s*K=([+-]\d+) beta=\s*(\S+) x=\s*(\S+) D=\s*(\S+) r=\s*(\S+)\s*$")
BLOCK = re.compile(r"l=(\d+) open=(\d+) closed=(\d+)$")


def check_output(lang, out, table):
    nl, nbeta, blocks = expected(table)
    lines = out.splitlines()
    if lines[0].strip() != f"{nl} multipoles, nbeta {nbeta}":
        fail(f"{lang}: first line {lines[0]!r}")
    got = []
    for line in lines[1:]:
        m = BLOCK.match(line.strip())
        if m:
            got.append((int(m[1]), int(m[2]), int(m[3]), []))
            continue
        m = PAIR.match(line)
        if not m or not got:
            fail(f"{lang}: unexpected line {line!r}")
        got[-1][3].append((int(m[1]), *(float(v) for v in m.groups()[1:])))
    if len(got) != len(blocks):
        fail(f"{lang}: {len(got)} multipoles printed, {len(blocks)} in the table")
    for g, e in zip(got, blocks):
        if g[:3] != e[:3] or len(g[3]) != len(e[3]):
            fail(f"{lang}: {g[:3]} printed, {e[:3]} in the table")
        for gp, ep in zip(g[3], e[3]):
            if gp[0] != ep[0] or any(bits(a) != bits(b) for a, b in zip(gp[1:], ep[1:])):
                fail(f"{lang}: l = {g[0]}: printed {gp}, the table holds {ep}")
    print(f"{lang}: {len(got)} multipoles agree with vantrel-inspect on {os.path.basename(table)}")


def tables():
    os.makedirs(WORKDIR, exist_ok=True)
    out = []
    for name, lmax, ketamax in (("ex_small.dat", -151, 1), ("ex_empty.dat", 0, 0)):
        p = os.path.join(WORKDIR, name)
        run([FIXTURE, p, str(lmax), str(ketamax)])
        out.append(p)
    return out


def command(lang):
    if lang == "cpp":
        return [os.environ["CPP_EXAMPLE"]]
    if lang == "python":
        if subprocess.run(["/usr/bin/python3", "-c", "import numpy"],
                          capture_output=True).returncode != 0:
            skip("numpy is not installed for /usr/bin/python3 (make tools installs it)")
        return ["/usr/bin/python3", os.path.join(EXAMPLES, FILES["python"])]
    gfortran = os.environ.get("GFORTRAN", "")
    if not gfortran:
        skip("gfortran was not found when the build was configured")
    os.makedirs(WORKDIR, exist_ok=True)
    exe = os.path.join(WORKDIR, "read_table_f90")
    run([gfortran, "-ffp-contract=off", "-Wall", "-o", exe, os.path.join(EXAMPLES, FILES["fortran"])],
        cwd=WORKDIR)
    return [exe]


def code_blocks(text):
    return re.findall(r"^```[a-z0-9+]*\n(.*?)^```$", text, re.M | re.S)


def section(text, title):
    """The text of the README's section `title`, up to the next heading of
    its level or above."""
    m = re.search(rf"^(#+) {re.escape(title)}\s*$", text, re.M)
    if not m:
        fail(f"no '{title}' section in README.md")
    end = re.search(rf"^#{{1,{len(m.group(1))}}} ", text[m.end():], re.M)
    return text[m.end():m.end() + end.start() if end else len(text)]


def check_doc():
    """Every reading example appears verbatim in a code block of the
    README's section 'Reading the table', every library example in its
    section 'Fortran'."""
    rel = "README.md"
    with open(os.path.join(SOURCE_DIR, rel)) as f:
        text = f.read()
    for title, files in (("Reading the table", FILES), ("Fortran", LIBRARY_FILES)):
        blocks = code_blocks(section(text, title))
        for name in files.values():
            with open(os.path.join(EXAMPLES, name)) as f:
                source = f.read()
            if source not in blocks:
                fail(f"{rel}: no code block of '{title}' holds tools/examples/{name} as it is")
        print(f"{rel}: the examples of '{title}' are there verbatim")


def main():
    lang = sys.argv[1]
    if lang == "doc":
        check_doc()
        return
    cmd = command(lang)
    for table in tables():
        check_output(lang, run(cmd + [table]), table)


if __name__ == "__main__":
    main()
