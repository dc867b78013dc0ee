"""vantrel-inspect through its command line: exit codes and the first lines
of every command, on synthetic tables and on damaged copies of them.

Environment: INSPECT (the executable), FIXTURE (vantrel-table-fixture),
WORKDIR (a scratch directory).  Standard library only.
"""
import os
import struct
import subprocess
import unittest

INSPECT = os.environ["INSPECT"]
FIXTURE = os.environ["FIXTURE"]
WORKDIR = os.environ["WORKDIR"]

HEADER_BYTES = 3 * 12 + 3 * 16 + 21 * 12   # lmax -151: records 1 ... 27
SMALL_RECORDS = 38905                       # 27 + 2 * (21 * 368 + closed pairs)


def path(name):
    return os.path.join(WORKDIR, name)


def inspect(*args):
    p = subprocess.run([INSPECT, *args], capture_output=True, text=True, timeout=60)
    return p.returncode, p.stdout.splitlines(), p.stderr.splitlines()


def fixture(name, lmax, ketamax, *extra):
    subprocess.run([FIXTURE, path(name), str(lmax), str(ketamax), *extra], check=True)
    return path(name)


def variant(name, data):
    with open(path(name), "wb") as f:
        f.write(data)
    return path(name)


def put_real(data, record_offset, value):
    """The payload of the double record at record_offset replaced."""
    b = bytearray(data)
    struct.pack_into("<d", b, record_offset + 4, value)
    return bytes(b)


class InspectTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(WORKDIR, exist_ok=True)
        cls.small = fixture("small.dat", -151, 1)
        cls.empty_grid = fixture("empty_grid.dat", 0, 0)
        cls.header_only = fixture("header_only.dat", -151, 1, "--header-only")
        cls.other_grid = fixture("other_grid.dat", -151, 2)
        with open(cls.small, "rb") as f:
            cls.data = f.read()

    def test_check(self):
        rc, out, err = inspect("check", self.small)
        self.assertEqual(rc, 0, err)
        self.assertEqual(out, [f"{self.small}: well-formed table, {SMALL_RECORDS} records,"
                               " 21 multipoles, nbeta 368"])
        self.assertEqual(err, [])
        self.assertEqual(inspect("check", self.empty_grid)[0], 0)

        d = self.data
        cases = [
            ("empty.dat", b"", "record 1: too few records: the file is empty"),
            ("cut.dat", d[:HEADER_BYTES + 16 * 5 + 9],
             "record 33: truncated record: a 8-byte payload needs 16 bytes, 9 remain"),
            ("length.dat", d[:HEADER_BYTES] + struct.pack("<i", 5) + d[HEADER_BYTES + 4:],
             "record 28: length word 5 is neither 4 nor 8"),
            ("closing.dat", d[:HEADER_BYTES + 12] + struct.pack("<i", 0) + d[HEADER_BYTES + 16:],
             "record 28: closing length word 0 does not match the opening length word 8"),
            ("few.dat", d[:-16], f"record {SMALL_RECORDS}: too few records: the file ends after"
                                 f" record {SMALL_RECORDS - 1}, where the double D of closed pair"),
            ("many.dat", d + d[-16:], f"record {SMALL_RECORDS + 1}: too many records: the header"
                                      f" describes {SMALL_RECORDS} records"),
            ("trailing.dat", d + b"\0", f"record {SMALL_RECORDS + 1}: trailing bytes: 1 bytes"),
            ("nlvalues.dat", d[:HEADER_BYTES - 21 * 12 - 8] + struct.pack("<i", 400)
             + d[HEADER_BYTES - 21 * 12 - 4:],
             "record 6: header cannot describe a table: nlvalues 400 is outside 0 ... 357"),
        ]
        for name, data, message in cases:
            with self.subTest(name):
                p = variant(name, data)
                rc, out, err = inspect("check", p)
                self.assertEqual(rc, 1)
                self.assertEqual(out, [])
                self.assertEqual(len(err), 1, err)
                self.assertTrue(err[0].startswith(f"vantrel-inspect: {p}: {message}"), err[0])
        rc, out, err = inspect("check", self.header_only)
        self.assertEqual(rc, 1)
        self.assertIn("record 28: too few records: the file ends after record 27", err[0])
        rc, out, err = inspect("check", path("no-such-file.dat"))
        self.assertEqual(rc, 1)
        self.assertEqual(err, [f"vantrel-inspect: cannot open {path('no-such-file.dat')}:"
                               " No such file or directory"])

    def test_summary(self):
        rc, out, err = inspect("summary", self.small)
        self.assertEqual(rc, 0, err)
        self.assertEqual(out[:10], [
            f"file        {self.small}",
            f"size        {len(self.data)} bytes, {SMALL_RECORDS} records",
            "ltop        149",
            "betamax     10000",
            "betamin     0.0001",
            "nperfold    20",
            "nintbeta    500",
            "nbeta       368 (beta 0.0001 ... 9317.593144)",
            "multipoles  21: 2 3 4 5 6 7 8 9 10 12 15 20 30 40 50 60 70 80 90 110 130",
            "pairs       7728 open, 11711 closed",
        ])
        self.assertEqual(out[11].split(), ["l", "open", "closed", "x", "open", "(K", "=", "-1)",
                                           "x", "closed", "(K", "=", "+1)"])
        # One row per multipole: l, counts, the range of x on each side.
        first = out[12].split()
        self.assertEqual(first[:3], ["2", "368", "559"])
        self.assertEqual(len(out), 12 + 21)

        rc, out, err = inspect("summary", self.empty_grid)
        self.assertEqual(rc, 0, err)
        self.assertIn("nbeta       0 (empty grid: no pairs)", out)
        self.assertIn("pairs       0 open, 0 closed", out)

        # A table holds numbers only: a NaN is a fault at its record.
        bad = variant("nan.dat", put_real(self.data, HEADER_BYTES, float("nan")))
        rc, out, err = inspect("summary", bad)
        self.assertEqual((rc, out), (1, []))
        self.assertEqual(err, [f"vantrel-inspect: {bad}: record 28: the double x of open pair 1 of l = 2"
                               " is nan, not a finite number"])

        rc, out, err = inspect("summary", self.header_only)
        self.assertEqual((rc, out), (1, []))

    def test_csv(self):
        rc, out, err = inspect("csv", self.small)
        self.assertEqual(rc, 0, err)
        self.assertEqual(out[0], "l,K,beta,x,D,r")
        self.assertEqual(len(out), 1 + 7728 + 11711)
        self.assertTrue(out[1].startswith("2,-1,0.0001,"), out[1])
        self.assertTrue(out[369].startswith("2,1,9317,"), out[369])  # closed after open
        self.assertTrue(out[1 + 368 + 559].startswith("3,-1,0.0001,"))
        fields = out[1].split(",")
        self.assertEqual(len(fields), 6)
        for v in fields[2:]:
            self.assertEqual("%.17g" % float(v), v)  # 17 significant digits

        rc, out, err = inspect("csv", self.small, "--l", "130", "--closed")
        self.assertEqual(rc, 0, err)
        self.assertTrue(all(row.startswith("130,1,") for row in out[1:]))
        self.assertTrue(out[-1].startswith("130,1,131,"), out[-1])
        rc, out2, _ = inspect("csv", "--l=130", "--open", self.small)
        self.assertEqual(len(out2), 1 + 368)
        self.assertTrue(all(row.startswith("130,-1,") for row in out2[1:]))

        rc, out, err = inspect("csv", self.small, "--l", "11")
        self.assertEqual((rc, out), (1, []))
        self.assertEqual(err, [f"vantrel-inspect: {self.small}: multipole 11 is not in the table"])

    def test_diff(self):
        rc, out, err = inspect("diff", self.small, self.small)
        self.assertEqual(rc, 0, err)
        self.assertEqual(out, ["identical: same header and the same 19439 entries, bit for bit"])

        # x of l = 2, open pair 1 moved by 4e-5 (within 5e-5), then by 6e-5.
        x0 = struct.unpack_from("<d", self.data, HEADER_BYTES + 4)[0]
        near = variant("near.dat", put_real(self.data, HEADER_BYTES, x0 + 4e-5))
        rc, out, err = inspect("diff", self.small, near)
        self.assertEqual(rc, 0, err)
        self.assertEqual(out[:3], [f"A           {self.small}", f"B           {near}",
                                   "entries     19439"])
        self.assertTrue(out[3].startswith("x           1 differ; largest |dx| 4e-05 at"), out[3])
        self.assertTrue(out[3].endswith("at l = 2, K = -1, beta = 0.0001"), out[3])
        self.assertIn("D           all equal", out)
        self.assertEqual(out[-1], "result      every x within the accuracy max(1e-8, 1e-4/l)")

        far = variant("far.dat", put_real(self.data, HEADER_BYTES, x0 + 6e-5))
        rc, out, err = inspect("diff", far, self.small)
        self.assertEqual(rc, 1)
        self.assertEqual(out[-1], "result      1 values of x differ by more than the accuracy"
                                  " max(1e-8, 1e-4/l)")

        # Only D differs: reported, and no x is out of its accuracy.
        d_only = variant("d.dat", put_real(self.data, HEADER_BYTES + 16, 1.0))
        rc, out, err = inspect("diff", self.small, d_only)
        self.assertEqual(rc, 0, err)
        self.assertIn("x           all equal", out)
        self.assertTrue(any(line.startswith("D           1 differ") for line in out), out)

        # A header value that changes no count: reported, the entries compared.
        b = bytearray(self.data)
        struct.pack_into("<i", b, 4, 150)
        rc, out, err = inspect("diff", self.small, variant("ltop.dat", bytes(b)))
        self.assertEqual(rc, 0, err)
        self.assertEqual(out[2], "header      ltop: 149 and 150")
        self.assertIn("x           all equal", out)

        nan = variant("nanx.dat", put_real(self.data, HEADER_BYTES, float("nan")))
        self.assertEqual(inspect("diff", self.small, nan)[0], 1)

        rc, out, err = inspect("diff", self.small, self.other_grid)
        self.assertEqual(rc, 1)
        self.assertIn("header      betamax: 10000 and 20000", out)
        self.assertEqual(out[-1], "layout      differs: nbeta differs: 368 and 382;"
                                  " the entries cannot be compared")

        rc, out, err = inspect("diff", self.small, self.header_only)
        self.assertEqual((rc, out), (1, []))
        self.assertIn("record 28", err[0])

    def test_help_and_usage_errors(self):
        for command in ("summary", "check", "csv", "diff"):
            with self.subTest(command):
                rc, out, err = inspect(command, "--help")
                self.assertEqual((rc, err), (0, []))
                self.assertTrue(out[0].startswith(f"usage: vantrel-inspect {command} "), out[0])
        rc, out, err = inspect("--help")
        self.assertEqual((rc, err), (0, []))
        self.assertEqual(out[0], "usage: vantrel-inspect COMMAND ARGS...")

        usage_errors = [
            ((), "usage: vantrel-inspect COMMAND ARGS..."),
            (("frob", self.small), "vantrel-inspect: unknown command 'frob'"),
            (("check",), "vantrel-inspect: check takes one file, 0 given"),
            (("summary", self.small, self.small), "vantrel-inspect: summary takes one file, 2 given"),
            (("diff", self.small), "vantrel-inspect: diff takes two files, 1 given"),
            (("check", "--open", self.small), "vantrel-inspect: unknown option '--open' for check"),
            (("csv", self.small, "--open", "--closed"),
             "vantrel-inspect: --open and --closed exclude each other"),
            (("csv", self.small, "--l"), "vantrel-inspect: option --l needs a multipole"),
            (("csv", self.small, "--l", "x2"),
             "vantrel-inspect: option --l needs an integer multipole, not 'x2'"),
            (("csv", self.small, "--l=99999999999"),
             "vantrel-inspect: option --l needs an integer multipole, not '99999999999'"),
        ]
        for args, first in usage_errors:
            with self.subTest(args=args):
                rc, out, err = inspect(*args)
                self.assertEqual((rc, out), (2, []))
                self.assertEqual(err[0], first)


if __name__ == "__main__":
    unittest.main(verbosity=2)
