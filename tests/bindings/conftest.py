"""Shared fixtures of the package's tests: the build's tools and scratch
files.  Environment (set by CTest): INSPECT, FIXTURE, FORMAT, WORKDIR,
SOURCE_DIR, VANTREL_SMALL_RUN; PYTHONPATH and VANTREL_LIBRARY point the
package's source at the build's library."""
import os
import subprocess

import numpy as np
import pytest

INSPECT = os.environ.get("INSPECT", "")
FIXTURE = os.environ.get("FIXTURE", "")


def run(*cmd):
    p = subprocess.run([str(c) for c in cmd], capture_output=True, text=True, timeout=300)
    assert p.returncode == 0, f"{cmd}: exit {p.returncode}: {p.stderr}"
    return p.stdout


# A script that sends itself SIGINT one second after the given setup, while
# `call` runs, and prints "interrupted SECONDS" (from the signal to the
# KeyboardInterrupt) or "completed".
INTERRUPTED = r"""
import os, signal, threading, time
import numpy as np
import vantrel
{setup}
sent = []
def interrupt():
    sent.append(time.perf_counter())
    os.kill(os.getpid(), signal.SIGINT)
threading.Timer(1.0, interrupt).start()
try:
    {call}
except KeyboardInterrupt:
    print(f"interrupted {{time.perf_counter() - sent[0]:.3f}}")
else:
    print("completed")
"""


def interrupted_after(setup, call):
    """Runs INTERRUPTED in a fresh interpreter; the seconds from SIGINT to
    the KeyboardInterrupt (failing if the call completed instead)."""
    p = subprocess.run(["/usr/bin/python3", "-c", INTERRUPTED.format(setup=setup, call=call)],
                       capture_output=True, text=True, timeout=600)
    assert p.returncode == 0, p.stderr
    word, *delay = p.stdout.split()
    assert word == "interrupted", p.stdout
    print(f"KeyboardInterrupt {delay[0]} s after SIGINT")
    return float(delay[0])


def bits(a):
    """Bit patterns, so that NaNs and signed zeros compare too."""
    return np.asarray(a, dtype=np.float64).view(np.uint64)


def inspect_row(*args):
    """The one row of `vantrel-inspect cutoff|query ...` as a dict."""
    lines = run(INSPECT, *args).splitlines()
    assert lines[0] == "l,K,beta,x,D,r,err", lines
    assert len(lines) == 2, lines
    return {k: float(v) for k, v in zip(lines[0].split(","), lines[1].split(","))}


@pytest.fixture(scope="session")
def workdir(tmp_path_factory):
    return tmp_path_factory.mktemp("bindings")


@pytest.fixture(scope="session")
def make_fixture(workdir):
    """A synthetic table (the run's header and list, made-up values)."""
    def make(lmax, ketamax, *extra):
        p = workdir / f"fixture_{lmax}_{ketamax}{'_'.join(extra)}.dat"
        if not p.exists():
            run(FIXTURE, p, lmax, ketamax, *extra)
        return p
    return make


@pytest.fixture(scope="session")
def small_run():
    """The table of a real run of `-151,1`, written by the program."""
    p = os.environ.get("VANTREL_SMALL_RUN", "")
    if not os.path.exists(p):
        pytest.fail(f"{p!r} was not written by the run")
    return p
