"""The installs a user makes: a fresh venv over Debian's numpy, then
`pip install --no-build-isolation --no-index ./python`, then `import vantrel`
from a directory outside the repository, with no variable pointing anywhere.
The printed cutoff must be vantrel-inspect's, to the bit, and the source
tree must be left as it was (no build/, no egg-info).  Three ways:
  - with no libvantrel installed: CMake builds the library target into the
    package, in the CMake build directory VANTREL_CMAKE_BUILD_DIR names:
    this build's own, already configured and built, so that the install
    takes its library without compiling it again (a sanitizer build's
    library needs the sanitizers' runtime, so there it is PIP_CMAKE_DIR,
    configured and built afresh by the install);
  - with this build installed in PREFIX (by the test Install.Prefix) that
    pkg-config is shown (PKG_CONFIG_PATH): no CMake run, the package loads
    the installed library;
  - the same through VANTREL_LIBRARY_DIR.

Environment: SOURCE_DIR, BUILD_DIR, PREFIX, INSPECT, WORKDIR, PIP_CMAKE_DIR
(the sanitizer build's CMake build directory, kept between runs).  Exits
77 (skipped) where /usr/bin/python3 has no venv or no numpy."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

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


def tree(directory):
    """Every path under directory (what an install must leave alone)."""
    return {os.path.relpath(os.path.join(top, n), directory)
            for top, dirs, files in os.walk(directory) for n in dirs + files}


def sanitizer_build():
    cache = os.path.join(os.environ.get("BUILD_DIR", ""), "CMakeCache.txt")
    if not os.path.exists(cache):
        return False
    with open(cache) as f:
        return re.search(r"^VANTREL_SANITIZE:BOOL=(ON|TRUE|1)$", f.read(), re.M) is not None


def install_and_check(tmp, name, env):
    """A fresh venv, the package installed into it from ./python, checked
    from outside the repository; returns (seconds, the library's path)."""
    venv = os.path.join(tmp, name)
    run([PYTHON, "-m", "venv", "--system-site-packages", venv], env=env)
    pip = os.path.join(venv, "bin", "pip")
    python_dir = os.path.join(SOURCE_DIR, "python")
    before = tree(python_dir)
    start = time.monotonic()
    run([pip, "install", "--no-build-isolation", "--no-index", "./python"], cwd=SOURCE_DIR, env=env)
    seconds = time.monotonic() - start
    added = sorted(tree(python_dir) - before)
    if added:
        fail(f"{name}: the install wrote into the source tree: {added[:10]}")
    outside = os.path.join(tmp, name + "-elsewhere")
    os.makedirs(outside)
    python = os.path.join(venv, "bin", "python")
    line = "import vantrel; print(vantrel.cutoff(137, 42.5, -1))"
    out = run([python, "-c", line], cwd=outside, env=env).strip()
    print(f"{name}: $ python -c {line!r}\n{out}")
    m = re.fullmatch(r"Cutoff\(x=(\S+), D=(\S+), err=(\S+)\)", out)
    if not m:
        fail(f"unexpected output {out!r}")
    lines = run([INSPECT, "cutoff", "137", "42.5", "-1"]).splitlines()
    want = dict(zip(lines[0].split(","), lines[1].split(",")))
    for field, got in zip(("x", "D", "err"), m.groups()):
        if float(got) != float(want[field]):
            fail(f"{name}: {field} = {got}, vantrel-inspect gives {want[field]}")
    # The function itself, from the installed package's library.
    line = "import vantrel; print(vantrel.phi(137, 42.5, -1, 3.5))"
    out = run([python, "-c", line], cwd=outside, env=env).strip()
    m = re.fullmatch(r"Phi\(phi=(\S+), dphi=(\S+), err=(\S+)\)", out)
    lines = run([INSPECT, "phi", "137", "42.5", "-1", "3.5"]).splitlines()
    want = dict(zip(lines[0].split(","), lines[1].split(",")))
    if not m or any(float(got) != float(want[field])
                    for field, got in zip(("phi", "dphi", "err"), m.groups())):
        fail(f"{name}: {line!r} printed {out!r}, vantrel-inspect gives {lines[1]}")
    # The versions agree, and the marker that tells type checkers the
    # package is typed is installed.
    check = ("import importlib.metadata as m, os, vantrel, vantrel._native as n;"
             "d = os.path.dirname(vantrel.__file__);"
             "print(n.LIBRARY_PATH, vantrel.__version__ == m.version('vantrel'),"
             " os.path.isfile(os.path.join(d, 'py.typed')), vantrel.__file__)")
    library, same_version, typed, where = run([python, "-c", check], cwd=outside, env=env).split()
    if same_version != "True" or typed != "True":
        fail(f"{name}: versions agree: {same_version}, py.typed installed: {typed}")
    if not os.path.realpath(where).startswith(os.path.realpath(venv)):
        fail(f"{name}: vantrel imported from {where}, not from the venv")
    return seconds, library, where


def main():
    for module in ("venv", "ensurepip", "numpy"):
        if subprocess.run([PYTHON, "-c", f"import {module}"], capture_output=True).returncode:
            print(f"skipped: /usr/bin/python3 has no {module} (python3-venv, python3-numpy)")
            sys.exit(77)
    # No variable may point the package at anything.
    env = {k: v for k, v in os.environ.items()
           if k not in ("VANTREL_LIBRARY", "PYTHONPATH", "LD_LIBRARY_PATH", "LD_PRELOAD",
                        "PKG_CONFIG_PATH", "VANTREL_LIBRARY_DIR", "VANTREL_BUILD_LIBRARY")}
    sanitized = sanitizer_build()
    env["VANTREL_CMAKE_BUILD_DIR"] = os.environ["PIP_CMAKE_DIR" if sanitized else "BUILD_DIR"]
    env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", "2")
    with tempfile.TemporaryDirectory(prefix="vantrel-venv-") as tmp:
        seconds, library, where = install_and_check(tmp, "built", env)
        # The library is inside the installed package, a copy of the build's.
        if os.path.dirname(library) != os.path.dirname(where):
            fail(f"built: the library {library} is not beside the package {where}")
        built = os.path.join(env["VANTREL_CMAKE_BUILD_DIR"], "lib", os.path.basename(library))
        with open(library, "rb") as a, open(built, "rb") as b:
            if a.read() != b.read():
                fail(f"built: the package's {library} is not the build's {built}")
        print(f"built: installed in {seconds:.1f} s, the library of {env['VANTREL_CMAKE_BUILD_DIR']}"
              " in the package")
        if sanitized:
            # Its library needs the sanitizers' runtime, which a plain
            # interpreter does not load.
            print("installed-library cases skipped: sanitizer build")
        else:
            prefix = os.environ["PREFIX"]
            libdir = os.path.dirname(run(["find", prefix, "-name", "vantrel.pc"]).split()[0])
            libdir = os.path.dirname(libdir)
            for name, extra in (("pkg-config", {"PKG_CONFIG_PATH": os.path.join(libdir, "pkgconfig")}),
                                ("VANTREL_LIBRARY_DIR", {"VANTREL_LIBRARY_DIR": libdir})):
                seconds, library, where = install_and_check(tmp, name, {**env, **extra})
                if os.path.realpath(os.path.dirname(library)) != os.path.realpath(libdir):
                    fail(f"{name}: the package loads {library}, not the installed library")
                if any(n.startswith("libvantrel") for n in os.listdir(os.path.dirname(where))):
                    fail(f"{name}: a library was put in the package beside the installed one")
                print(f"{name}: installed in {seconds:.1f} s against {library}")
    print("every venv's vantrel agrees with vantrel-inspect")


if __name__ == "__main__":
    main()
