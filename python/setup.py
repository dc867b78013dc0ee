"""Builds the Python package vantrel with the shared C library it calls.
The library is, in this order:

  1. the one in VANTREL_LIBRARY_DIR, when that variable names a directory
     holding libvantrel.so.MAJOR (an installed libvantrel, lib/ of its
     prefix);
  2. an installed libvantrel that pkg-config finds (PKG_CONFIG_PATH) at this
     package's version or later;
  3. otherwise built here: CMake is run on the repository (this directory's
     parent) to build the library target alone, and the library file,
     under its SONAME, is put inside the package.

An installed library (1, 2) is not copied: the package records its path and
loads it from there.  VANTREL_BUILD_LIBRARY=1 skips 1 and 2.  Nothing is
written into the source tree: setuptools' build and egg-info directories
are temporary, and the CMake build directory lies under the user's cache.

    python3 -m venv --system-site-packages ENV
    ENV/bin/pip install --no-build-isolation --no-index ./python

Environment (all optional):
    VANTREL_LIBRARY_DIR          an installed library's directory (1)
    VANTREL_BUILD_LIBRARY        1: build the library even where one is installed
    VANTREL_CMAKE_BUILD_DIR      the CMake build directory (default
                                 $XDG_CACHE_HOME/vantrel/cmake-HASH, HASH
                                 naming this source tree; kept, so a second
                                 install rebuilds only what changed); one
                                 that is already configured (a build of
                                 this tree the user made, say) is built as
                                 it is configured, so an up-to-date library
                                 there is taken as it is
    CMAKE_BUILD_PARALLEL_LEVEL   parallel jobs (default: every core)
"""
import atexit
import ctypes
import hashlib
import os
import re
import shutil
import subprocess
import tempfile

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
# The CMake target of the shared library (libvantrel.so.MAJOR).
LIBRARY_TARGET = "vantrel_shared"
LIBRARY_NAME = re.compile(r"^libvantrel\.so\.\d+$")


def project_version():
    """The version of the CMake project, the one vantrel_version() gives."""
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        m = re.search(r"project\(\s*vantrel\s+VERSION\s+([0-9][0-9.]*)", f.read())
    if not m:
        raise RuntimeError(f"no project(vantrel VERSION ...) in {ROOT}/CMakeLists.txt")
    return m.group(1)


VERSION = project_version()


def version_tuple(text):
    return tuple(int(p) for p in re.findall(r"\d+", text)[:3])


def find_library(build_dir):
    """The SONAME link of the built library (libvantrel.so.MAJOR), where
    CMake puts it: in the build directory of lib/."""
    directory = os.path.join(build_dir, "lib")
    found = [os.path.join(directory, n) for n in sorted(os.listdir(directory)) if LIBRARY_NAME.match(n)]
    if len(found) != 1:
        raise RuntimeError(f"expected one libvantrel.so.MAJOR in {directory}, found {found}")
    return found[0]


def usable_installed(directory, origin):
    """libvantrel.so.MAJOR in directory, if it is this package's major
    version at this minor version or later (else None, or an error when
    the user named the directory)."""
    major = VERSION.split(".")[0]
    path = os.path.join(directory, f"libvantrel.so.{major}")
    if not os.path.exists(path):
        if origin == "VANTREL_LIBRARY_DIR":
            raise RuntimeError(f"VANTREL_LIBRARY_DIR: no libvantrel.so.{major} in {directory}")
        return None
    lib = ctypes.CDLL(path)
    lib.vantrel_version.restype = ctypes.c_char_p
    have = lib.vantrel_version().decode("ascii")
    if version_tuple(have) < version_tuple(VERSION) or version_tuple(have)[0] != version_tuple(VERSION)[0]:
        if origin == "VANTREL_LIBRARY_DIR":
            raise RuntimeError(f"VANTREL_LIBRARY_DIR: {path} is version {have}; this package "
                               f"needs {VERSION} or a later {major}.x")
        return None
    return os.path.abspath(path)  # by its SONAME: a later 1.x installed there is taken


def installed_library():
    """The installed library to use, or None (then it is built)."""
    if os.environ.get("VANTREL_BUILD_LIBRARY") == "1":
        return None
    directory = os.environ.get("VANTREL_LIBRARY_DIR")
    if directory:
        return usable_installed(os.path.abspath(directory), "VANTREL_LIBRARY_DIR")
    try:
        ok = subprocess.run(["pkg-config", f"--atleast-version={VERSION}", "vantrel"],
                            capture_output=True).returncode == 0
        if not ok:
            return None
        libdir = subprocess.run(["pkg-config", "--variable=libdir", "vantrel"], capture_output=True,
                                text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return None
    return usable_installed(libdir, "pkg-config") if libdir else None


def cmake_build_dir():
    configured = os.environ.get("VANTREL_CMAKE_BUILD_DIR")
    if configured:
        return configured
    cache = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    tree = hashlib.sha256(os.path.realpath(ROOT).encode()).hexdigest()[:16]
    return os.path.join(cache, "vantrel", f"cmake-{tree}")


def configured(build_dir):
    """Whether build_dir is already a CMake build of this tree; an error
    when it is one of another tree."""
    cache = os.path.join(build_dir, "CMakeCache.txt")
    if not os.path.exists(cache):
        return False
    with open(cache) as f:
        m = re.search(r"^CMAKE_HOME_DIRECTORY:INTERNAL=(.*)$", f.read(), re.M)
    if not m or os.path.realpath(m.group(1)) != os.path.realpath(ROOT):
        raise RuntimeError(f"{build_dir} is a CMake build of {m.group(1) if m else 'another tree'}, not of {ROOT}")
    return True


class BuildWithLibrary(build_py):
    """build_py, then the library: an installed one's path recorded in the
    package, or the one CMake builds copied into it."""

    def run(self):
        super().run()
        package_dir = os.path.join(self.build_lib, "vantrel")
        os.makedirs(package_dir, exist_ok=True)
        for old in os.listdir(package_dir):
            if old.startswith("libvantrel.so") or old == "_library.py":
                os.remove(os.path.join(package_dir, old))
        installed = installed_library()
        if installed:
            print(f"vantrel: using the installed library {installed}")
            with open(os.path.join(package_dir, "_library.py"), "w") as f:
                f.write('"""The installed libvantrel this package was built against."""\n'
                        f"LIBRARY = {installed!r}\n")
            return
        build_dir = cmake_build_dir()
        if not configured(build_dir):
            subprocess.check_call(["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                                   "-DBUILD_TESTING=OFF", "-DVANTREL_BENCH=OFF"])
        build = ["cmake", "--build", build_dir, "--target", LIBRARY_TARGET]
        if not os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL"):
            build += ["-j", str(os.cpu_count() or 1)]
        subprocess.check_call(build)
        library = find_library(build_dir)
        # Follows the SONAME link: the file itself, under the name the loader asks for.
        shutil.copyfile(library, os.path.join(package_dir, os.path.basename(library)))


class BinaryDistribution(Distribution):
    """The package holds a compiled library: its wheel is platform-specific."""

    def has_ext_modules(self):
        return True


# setuptools' own scratch (build/, vantrel.egg-info) in a temporary
# directory, so that the source tree stays as it is.
SCRATCH = tempfile.mkdtemp(prefix="vantrel-setup-")
atexit.register(shutil.rmtree, SCRATCH, True)

setup(version=VERSION, cmdclass={"build_py": BuildWithLibrary}, distclass=BinaryDistribution,
      options={"build": {"build_base": os.path.join(SCRATCH, "build")},
               "egg_info": {"egg_base": SCRATCH}})
