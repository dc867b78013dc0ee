"""vantrel-inspect verify: a real table passes, a table with one entry
changed fails and names it, sampling is deterministic, bad arguments are
usage errors.

Environment: INSPECT (the executable), VANTREL_SMALL_RUN (the program's
`-151,1` table), PROGRAM (build/vantrel), WORKDIR (a scratch directory).
Standard library only.
"""
import os
import struct
import subprocess
import unittest

INSPECT = os.environ["INSPECT"]
SMALL_RUN = os.environ["VANTREL_SMALL_RUN"]
PROGRAM = os.environ["PROGRAM"]
WORKDIR = os.environ["WORKDIR"]

INT_RECORD = 12     # length word, 4-byte integer, length word
REAL_RECORD = 16    # length word, 8-byte double, length word


def inspect(*args):
    p = subprocess.run([INSPECT, *args], capture_output=True, text=True, timeout=600)
    return p.returncode, p.stdout, p.stderr


def entry_offset(data, pair):
    """Byte offset of the x record of the pair-th stored pair (0-based) and
    its record number, counted from 1."""
    nl = struct.unpack_from("<i", data, 3 * REAL_RECORD + 2 * INT_RECORD + 4)[0]
    header = 3 * INT_RECORD + 3 * REAL_RECORD + nl * INT_RECORD
    return header + 2 * pair * REAL_RECORD, 6 + nl + 2 * pair + 1


def changed(data, offset, change):
    b = bytearray(data)
    value = struct.unpack_from("<d", b, offset + 4)[0]
    struct.pack_into("<d", b, offset + 4, change(value))
    return bytes(b)


def write(name, data):
    path = os.path.join(WORKDIR, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


class VerifyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(WORKDIR, exist_ok=True)
        with open(SMALL_RUN, "rb") as f:
            cls.data = f.read()

    def test_the_programs_table_passes_with_a_regime_report(self):
        rc, out, err = inspect("verify", SMALL_RUN)
        self.assertEqual(rc, 0, err)
        self.assertIn("against the true function", out)
        self.assertRegex(out, r"own arithmetic: (\d+) of \1 entries agree")
        self.assertRegex(out, r"\n  open .*\n")
        self.assertRegex(out, r"\n  closed .*\n")

    def test_one_changed_entry_fails_and_is_named(self):
        # Pairs spread over the file: the first, one in the middle (open and
        # closed geometry alike), and the last.
        count = (len(self.data) - entry_offset(self.data, 0)[0]) // (2 * REAL_RECORD)
        cases = [
            ("x + 1e-3", 0, lambda x: x + 1e-3, 0),
            ("x - 1e-3", count // 2, lambda x: x - 1e-3, 0),
            ("x + 1e-3 at the end", count - 1, lambda x: x + 1e-3, 0),
            ("D one unit in the last place", count // 3,
             lambda d: struct.unpack("<d", struct.pack("<q", struct.unpack("<q", struct.pack("<d", d))[0] + 1))[0], 1),
        ]
        for name, pair, change, which in cases:
            with self.subTest(name):
                offset, record = entry_offset(self.data, pair)
                path = write("changed.dat", changed(self.data, offset + which * REAL_RECORD, change))
                rc, out, err = inspect("verify", path)
                self.assertEqual(rc, 1, out)
                self.assertIn("record %d:" % (record + which), err)
                self.assertIn("FAULTS: 1 entries", out)

    def test_sampling_is_deterministic_and_spread(self):
        a = inspect("verify", SMALL_RUN, "--samples", "50", "--seed", "7")
        b = inspect("verify", SMALL_RUN, "--samples", "50", "--seed", "7")
        self.assertEqual(a, b)
        self.assertEqual(a[0], 0, a[2])
        self.assertIn("checked (seed 7)", a[1])
        self.assertRegex(a[1], r"50 of 50 entries agree")

    def test_usage_and_file_errors(self):
        for args in (["verify"], ["verify", SMALL_RUN, "--samples", "0"], ["verify", SMALL_RUN, "--samples", "x"],
                     ["verify", SMALL_RUN, "--samples", " -1"], ["verify", SMALL_RUN, "--seed", " 7"],
                     ["verify", SMALL_RUN, "--seed"], ["verify", SMALL_RUN, "--bogus"], ["verify", SMALL_RUN, SMALL_RUN]):
            with self.subTest(args=args):
                rc, out, err = inspect(*args)
                self.assertEqual(rc, 2, err)
                self.assertIn("usage: vantrel-inspect verify", err)
        truncated = write("truncated.dat", self.data[: len(self.data) // 2])
        for path in (truncated, os.path.join(WORKDIR, "missing.dat")):
            with self.subTest(path=path):
                rc, out, err = inspect("verify", path)
                self.assertEqual(rc, 1)
                self.assertIn(path, err)

    def test_the_advised_table_passes(self):
        path = os.path.join(WORKDIR, "advised.dat")
        if not os.path.exists(path):
            # A name relative to the working directory: the program keeps
            # only the first 80 characters of the name it is given.
            subprocess.run([PROGRAM], input="1500,3000\nadvised.dat\n", text=True, check=True,
                           capture_output=True, timeout=300, cwd=WORKDIR)
        rc, out, err = inspect("verify", path)
        self.assertEqual(rc, 0, err)
        self.assertRegex(out, r"own arithmetic: \d+ of 67861 entries agree")
        self.assertIn("by construction: start index", out)
        self.assertIn("by construction: chi formed", out)


if __name__ == "__main__":
    unittest.main()
