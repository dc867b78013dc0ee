"""tools/phi_reference.py and tools/phi_scan.py: the reference's own checks
(closed forms, mpmath's Bessel functions, a numerical derivative), a row of
the committed turning-point file recomputed to its printed digits, and a
small scan run through the library by phi_scan.py.

Environment: TOOLS_DIR, SOURCE_DIR, VANTREL_LIBRARY (this build's
libvantrel), WORKDIR.  Exits 77 (skipped) without mpmath.
"""
import os
import subprocess
import sys
import unittest

try:
    import mpmath  # noqa: F401
except ImportError:
    sys.exit(77)

TOOLS = os.environ["TOOLS_DIR"]
DATA = os.path.join(os.environ["SOURCE_DIR"], "tests", "data", "phi_turning_reference.tsv")
LIB = os.environ["VANTREL_LIBRARY"]
WORKDIR = os.environ["WORKDIR"]
sys.path.insert(0, TOOLS)
import phi_reference  # noqa: E402


def run(*args):
    return subprocess.run([sys.executable, *args], capture_output=True, text=True, timeout=600)


class PhiReference(unittest.TestCase):
    def test_selftest(self):
        p = run(os.path.join(TOOLS, "phi_reference.py"), "selftest")
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)

    def test_a_committed_row_is_reproduced(self):
        with open(DATA) as f:
            rows = [line.split("\t") for line in f if line[0] not in "#K"]
        K, beta, l, chi, phi, dphi = next(r[:6] for r in rows if int(r[2]) <= 3000)  # a short column
        v = phi_reference.reference(float(beta), int(K), float(chi), [int(l)])[int(l)]
        self.assertEqual(phi_reference.fmt(v[0]), phi)
        self.assertEqual(phi_reference.fmt(v[1]), dphi)

    def test_scan_through_the_library(self):
        os.makedirs(WORKDIR, exist_ok=True)
        ref = os.path.join(WORKDIR, "small.tsv")
        rows = []
        for chi in phi_reference.group_chis(-1, 40.0, 100, 8, 2, 1):
            v = phi_reference.reference(40.0, -1, chi, [100])[100]
            rows.append(("-1", repr(40.0), "100", repr(chi), phi_reference.fmt(v[0]), phi_reference.fmt(v[1]),
                         "open beta=40.0 l=100"))
        phi_reference._write_rows(ref, rows, append=False)
        p = run(os.path.join(TOOLS, "phi_scan.py"), ref, "--lib", LIB)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        line = next(x for x in p.stdout.splitlines() if x.startswith("open"))
        fields = line.split()
        self.assertEqual(int(fields[1]), 10)
        self.assertLess(float(fields[2]), 1e-12)  # Phi / peak
        self.assertLess(float(fields[5]), 1.0)  # the error within err
        self.assertIn("grid rows differing from the point call: 0", p.stdout)


if __name__ == "__main__":
    unittest.main()
