"""The install a user makes: a fresh venv over Debian's numpy, then
`pip install --no-build-isolation --no-index ./python` (which runs CMake to
build the library and puts it in the package), then `import vantrel` from a
directory outside the repository, with no variable pointing anywhere.  The
printed cutoff must be vantrel-inspect's, to the bit.

Environment: SOURCE_DIR, INSPECT, WORKDIR, PIP_CMAKE_DIR (the CMake build
directory the install uses, kept between runs).  Exits 77 (skipped) where
/usr/bin/python3 has no venv or no numpy."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

SOURCE_DIR = os.path.realpath(os.environ["SOURCE_DIR"])
INSPECT = os.environ["INSPECT"]
PYTHON = "/usr/bin/python3"


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


def run(cmd, **kw):
    p = subprocess.run(cmd, capture_output=True, text=True, **kw)
    if p.returncode != 0:
        fail(f"{' '.join(cmd)} exited {p.returncode}:\n{p.stdout[-4000:]}\n{p.stderr[-4000:]}")
    return p.stdout


def main():
    for module in ("venv", "ensurepip", "numpy"):
        if subprocess.run([PYTHON, "-c", f"import {module}"], capture_output=True).returncode:
            print(f"skipped: /usr/bin/python3 has no {module} (python3-venv, python3-numpy)")
            sys.exit(77)
    # No variable may point the package at anything.
    env = {k: v for k, v in os.environ.items()
           if k not in ("VANTREL_LIBRARY", "PYTHONPATH", "LD_LIBRARY_PATH", "LD_PRELOAD")}
    env["VANTREL_CMAKE_BUILD_DIR"] = os.environ["PIP_CMAKE_DIR"]
    env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", "2")
    with tempfile.TemporaryDirectory(prefix="vantrel-venv-") as tmp:
        venv = os.path.join(tmp, "venv")
        run([PYTHON, "-m", "venv", "--system-site-packages", venv], env=env)
        pip = os.path.join(venv, "bin", "pip")
        run([pip, "install", "--no-build-isolation", "--no-index", "./python"], cwd=SOURCE_DIR,
            env=env)
        outside = os.path.join(tmp, "elsewhere")
        os.makedirs(outside)
        python = os.path.join(venv, "bin", "python")
        line = "import vantrel; print(vantrel.cutoff(137, 42.5, -1))"
        out = run([python, "-c", line], cwd=outside, env=env).strip()
        print(f"$ python -c {line!r}\n{out}")
        m = re.fullmatch(r"Cutoff\(x=(\S+), D=(\S+), err=(\S+)\)", out)
        if not m:
            fail(f"unexpected output {out!r}")
        lines = run([INSPECT, "cutoff", "137", "42.5", "-1"]).splitlines()
        want = dict(zip(lines[0].split(","), lines[1].split(",")))
        for name, got in zip(("x", "D", "err"), m.groups()):
            if float(got) != float(want[name]):
                fail(f"{name} = {got}, vantrel-inspect gives {want[name]}")
        # The function itself, from the installed package's library.
        line = "import vantrel; print(vantrel.phi(137, 42.5, -1, 3.5))"
        out = run([python, "-c", line], cwd=outside, env=env).strip()
        m = re.fullmatch(r"Phi\(phi=(\S+), dphi=(\S+), err=(\S+)\)", out)
        lines = run([INSPECT, "phi", "137", "42.5", "-1", "3.5"]).splitlines()
        want = dict(zip(lines[0].split(","), lines[1].split(",")))
        if not m or any(float(got) != float(want[name])
                        for name, got in zip(("phi", "dphi", "err"), m.groups())):
            fail(f"{line!r} printed {out!r}, vantrel-inspect gives {lines[1]}")
        # The library is inside the installed package, and so is the marker
        # that tells type checkers the package is typed; the versions agree.
        check = ("import importlib.metadata as m, os, vantrel, vantrel._native as n;"
                 "d = os.path.dirname(vantrel.__file__);"
                 "print(os.path.dirname(n.LIBRARY_PATH) == d,"
                 " vantrel.__version__ == m.version('vantrel'),"
                 " os.path.isfile(os.path.join(d, 'py.typed')), vantrel.__file__)")
        same_dir, same_version, typed, where = run([python, "-c", check], cwd=outside,
                                                   env=env).split()
        if same_dir != "True" or same_version != "True" or typed != "True":
            fail(f"library beside the package: {same_dir}, versions agree: {same_version},"
                 f" py.typed installed: {typed}")
        if not os.path.realpath(where).startswith(os.path.realpath(venv)):
            fail(f"vantrel imported from {where}, not from the venv")
    print("the fresh venv's vantrel agrees with vantrel-inspect")


if __name__ == "__main__":
    main()
