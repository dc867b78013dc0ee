"""Builds the Python package vantrel together with the shared C library it
calls: CMake is run on the repository (this directory's parent) to build the
library target alone, and the library file, under its SONAME, is put inside
the package, where vantrel/_native.py loads it by path.

    python3 -m venv --system-site-packages ENV
    ENV/bin/pip install --no-build-isolation --no-index ./python

Environment (all optional):
    VANTREL_CMAKE_BUILD_DIR      the CMake build directory (default
                                 python/build/cmake; kept, so a second install
                                 rebuilds only what changed)
    CMAKE_BUILD_PARALLEL_LEVEL   parallel jobs (default: every core)
"""
import os
import re
import shutil
import subprocess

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


def find_library(build_dir):
    """The SONAME link of the built library (libvantrel.so.MAJOR)."""
    found = []
    for top, _, files in os.walk(build_dir):
        found += [os.path.join(top, n) for n in files if LIBRARY_NAME.match(n)]
    if len(found) != 1:
        raise RuntimeError(f"expected one libvantrel.so.MAJOR under {build_dir}, found {found}")
    return found[0]


class BuildWithLibrary(build_py):
    """build_py, then the shared library built by CMake and copied into the
    package."""

    def run(self):
        super().run()
        build_dir = os.environ.get("VANTREL_CMAKE_BUILD_DIR") or os.path.join(HERE, "build", "cmake")
        subprocess.check_call(["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                               "-DBUILD_TESTING=OFF", "-DVANTREL_BENCH=OFF"])
        build = ["cmake", "--build", build_dir, "--target", LIBRARY_TARGET]
        if not os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL"):
            build += ["-j", str(os.cpu_count() or 1)]
        subprocess.check_call(build)
        library = find_library(build_dir)
        package_dir = os.path.join(self.build_lib, "vantrel")
        os.makedirs(package_dir, exist_ok=True)
        for old in os.listdir(package_dir):
            if old.startswith("libvantrel.so"):
                os.remove(os.path.join(package_dir, old))
        # Follows the SONAME link: the file itself, under the name the loader asks for.
        shutil.copyfile(library, os.path.join(package_dir, os.path.basename(library)))


class BinaryDistribution(Distribution):
    """The package holds a compiled library: its wheel is platform-specific."""

    def has_ext_modules(self):
        return True


setup(version=project_version(), cmdclass={"build_py": BuildWithLibrary},
      distclass=BinaryDistribution)
