"""The examples of the documents, run and checked against `vantrel-inspect`
(values to the last bit), so that none can rot:

    test_examples.py cpp|python|fortran   the reading examples (tools/examples)
                                          on synthetic tables
    test_examples.py doc                  docs/table-format.md and
                                          docs/library.md hold those files
                                          verbatim
    test_examples.py readme               the README's library examples in C,
                                          Python and Fortran, built against
                                          this build installed in PREFIX

Environment: INSPECT, FIXTURE, WORKDIR, TOOLS_DIR, SOURCE_DIR, PREFIX (readme),
CPP_EXAMPLE (the built C++ example), GFORTRAN; PYTHONPATH and
VANTREL_LIBRARY for the Python examples, which use the package.  Standard
library only; a Python example needs numpy and exits 77 (skipped) without
it, as the readme mode does without gfortran.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

INSPECT = os.environ["INSPECT"]
FIXTURE = os.environ["FIXTURE"]
WORKDIR = os.environ["WORKDIR"]
TOOLS_DIR = os.environ["TOOLS_DIR"]
SOURCE_DIR = os.environ["SOURCE_DIR"]
EXAMPLES = os.path.join(TOOLS_DIR, "examples")
FILES = {"cpp": "read_table.cpp", "python": "read_table.py", "fortran": "read_table.f90"}
# Where the documents show the example files: the reading examples in
# docs/table-format.md, the Fortran program of the library (run by
# tests/bindings) in docs/library.md's section "Fortran".
DOCUMENTS = (("docs/table-format.md", None, FILES),
             ("docs/library.md", "Fortran", {"fortran": "cutoff_query.f90"}))
# The README's section of complete library examples, one code block per
# language.
README_SECTION = "The library in a few lines"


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


def section(text, title, rel):
    """The text of the document's section `title`, up to the next heading of
    its level or above (None: the whole text)."""
    if title is None:
        return text
    m = re.search(rf"^(#+) {re.escape(title)}\s*$", text, re.M)
    if not m:
        fail(f"no '{title}' section in {rel}")
    end = re.search(rf"^#{{1,{len(m.group(1))}}} ", text[m.end():], re.M)
    return text[m.end():m.end() + end.start() if end else len(text)]


def read_source(rel):
    with open(os.path.join(SOURCE_DIR, rel)) as f:
        return f.read()


def check_doc():
    """Every example file appears verbatim in a code block of the document
    (and section) that shows it."""
    for rel, title, files in DOCUMENTS:
        blocks = code_blocks(section(read_source(rel), title, rel))
        where = f"{rel}, '{title}'" if title else rel
        for name in files.values():
            with open(os.path.join(EXAMPLES, name)) as f:
                source = f.read()
            if source not in blocks:
                fail(f"{where}: no code block holds tools/examples/{name} as it is")
        print(f"{where}: the examples are there verbatim")


def readme_examples():
    """{language: source} of the README's library examples."""
    text = section(read_source("README.md"), README_SECTION, "README.md")
    found = dict(re.findall(r"^```(c|python|fortran)\n(.*?)^```$", text, re.M | re.S))
    if sorted(found) != ["c", "fortran", "python"]:
        fail(f"README.md, '{README_SECTION}': examples in {sorted(found)}, not c, fortran, python")
    return found


def inspect_row(*args):
    """The one row of `vantrel-inspect cutoff|query ...` as a dict of texts."""
    lines = run([INSPECT, *args]).splitlines()
    return dict(zip(lines[0].split(","), lines[1].split(",")))


def same_bits(what, got, want):
    if bits(got) != bits(want):
        fail(f"{what}: the example prints {got}, vantrel-inspect {want}")


def check_readme():
    """The README's examples, written out as files, built as a user builds
    them against this build installed in PREFIX (by the test
    Install.Prefix), and run: each
    prints the exact cutoff of vantrel-inspect (and the Python one the
    query of the table it wrote), to the bit."""
    gfortran = os.environ.get("GFORTRAN") or shutil.which("gfortran")
    if not gfortran:
        skip("gfortran was not found when the build was configured")
    if subprocess.run(["/usr/bin/python3", "-c", "import numpy"],
                      capture_output=True).returncode != 0:
        skip("numpy is not installed for /usr/bin/python3 (make tools installs it)")
    examples = readme_examples()
    exact = inspect_row("cutoff", "137", "42.5", "-1")
    os.makedirs(WORKDIR, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="vantrel-readme-", dir=WORKDIR) as work:
        prefix = os.environ["PREFIX"]
        include = os.path.join(prefix, "include")
        libdir = next(os.path.join(prefix, d) for d in ("lib", "lib64")
                      if os.path.isdir(os.path.join(prefix, d)))
        link = ["-L", libdir, "-lvantrel", f"-Wl,-rpath,{libdir}"]
        for lang, suffix in (("c", ".c"), ("python", ".py"), ("fortran", ".f90")):
            with open(os.path.join(work, "cutoff" + suffix), "w") as f:
                f.write(examples[lang])

        run(["cc", "-std=c99", "-Wall", "-Wextra", "-pedantic", "-Werror", "-I", include,
             "-o", os.path.join(work, "cutoff_c"), os.path.join(work, "cutoff.c"), *link])
        m = re.fullmatch(r"success: x = (\S+) D = (\S+)\n",
                         run([os.path.join(work, "cutoff_c")]))
        if not m:
            fail("C: unexpected output")
        same_bits("C x", m[1], exact["x"])
        same_bits("C D", m[2], exact["D"])
        print(f"C: x = {m[1]}, D = {m[2]}, as vantrel-inspect")

        run([gfortran, "-ffp-contract=off", "-I", include, "-o", os.path.join(work, "cutoff_f"),
             os.path.join(work, "cutoff.f90"), *link])
        m = re.fullmatch(r"x = \s*(\S+)\n", run([os.path.join(work, "cutoff_f")]))
        if not m:
            fail("Fortran: unexpected output")
        same_bits("Fortran x", m[1], exact["x"])
        print(f"Fortran: x = {m[1]}, as vantrel-inspect")

        # The package's source over the installed library.
        env = dict(os.environ, VANTREL_LIBRARY=os.path.join(libdir, "libvantrel.so.1"))
        out = run(["/usr/bin/python3", "cutoff.py"], cwd=work, env=env).split()
        if len(out) != 2:
            fail(f"Python: unexpected output {out}")
        query = inspect_row("query", os.path.join(work, "cutoffs.dat"), "137", "42.5", "-1")
        same_bits("Python exact x", out[0], exact["x"])
        same_bits("Python interpolated x", out[1], query["x"])
        print(f"Python: x = {out[0]} exact and {out[1]} interpolated, as vantrel-inspect")


def main():
    lang = sys.argv[1]
    if lang == "doc":
        check_doc()
        return
    if lang == "readme":
        check_readme()
        return
    cmd = command(lang)
    for table in tables():
        check_output(lang, run(cmd + [table]), table)


if __name__ == "__main__":
    main()
