"""The package's type hints as a type checker reads them: mypy --strict
finds nothing to say about the package and the reading example, for the
oldest Python the package supports and for the one Debian ships, and it
does see the hints (a user's wrong use of a result is reported, so the
package's names are not silently Any).

Environment: SOURCE_DIR, WORKDIR.  Exits 77 (skipped) where mypy is not
installed for /usr/bin/python3 (`make tools` installs it)."""
import os
import subprocess
import sys

SOURCE_DIR = os.environ["SOURCE_DIR"]
WORKDIR = os.environ["WORKDIR"]
PACKAGE = os.path.join(SOURCE_DIR, "python", "vantrel")
EXAMPLE = os.path.join(SOURCE_DIR, "tools", "examples", "read_table.py")

# A user's code: the first lines use the package as documented; the last
# one assigns a number to a str and must be the only line reported.
USER = '''\
from typing import Any

import numpy as np
import vantrel

c: vantrel.Cutoff = vantrel.cutoff(np.arange(2, 5), 42.5, -1)
with vantrel.Table("t.dat") as t:
    n: int = t.open(2).n
    beta: "np.ndarray[Any, np.dtype[np.float64]]" = t.closed(2).beta
    ltop: int = t.header.ltop
limit: int = vantrel.L_MAX
name: str = vantrel.EPS_TABLE
'''


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


def mypy(*args):
    env = dict(os.environ, MYPYPATH=os.path.dirname(PACKAGE),
               MYPY_CACHE_DIR=os.path.join(WORKDIR, "mypy-cache"))
    return subprocess.run(["/usr/bin/python3", "-m", "mypy", "--strict", "--no-error-summary",
                           *args], capture_output=True, text=True, env=env, timeout=600)


def main():
    if subprocess.run(["/usr/bin/python3", "-m", "mypy", "--version"],
                      capture_output=True).returncode:
        print("skipped: mypy is not installed for /usr/bin/python3 (make tools installs it)")
        sys.exit(77)
    os.makedirs(WORKDIR, exist_ok=True)
    for version in ("3.9", "3.11"):
        p = mypy("--python-version", version, PACKAGE, EXAMPLE)
        if p.returncode:
            fail(f"mypy --python-version {version}:\n{p.stdout}{p.stderr}")
        print(f"mypy --strict, Python {version}: the package and the example are clean")
    user = os.path.join(WORKDIR, "user.py")
    with open(user, "w") as f:
        f.write(USER)
    p = mypy(user)
    reported = [line for line in p.stdout.splitlines() if ": error:" in line]
    last = len(USER.splitlines())
    # mypy names the file as it was given or relative to the working directory.
    if len(reported) != 1 or not reported[0].split(": error:")[0].endswith(f"user.py:{last}"):
        fail(f"expected one error, on line {last} of the user's code:\n{p.stdout}{p.stderr}")
    print(f"a user's wrong use is reported: {reported[0].split(': error: ')[1]}")


if __name__ == "__main__":
    main()
