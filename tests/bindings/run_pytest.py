"""Runs pytest on the files given, with Debian's pytest; exit 77 (skipped)
where pytest or numpy is not installed for /usr/bin/python3 (`make tools`
installs them)."""
import os
import sys

try:
    import numpy  # noqa: F401
    import pytest
except ImportError as e:
    print(f"skipped: {e.name} is not installed for /usr/bin/python3 (make tools installs it)")
    sys.exit(77)

workdir = os.environ["WORKDIR"]
os.makedirs(workdir, exist_ok=True)
sys.exit(pytest.main(["-q", "-p", "no:cacheprovider", f"--basetemp={workdir}/pytest",
                      "--rootdir", os.path.dirname(os.path.abspath(__file__)), *sys.argv[1:]]))
