"""The Python package's table reader (vantrel.Table, over the C library)
against the C++ one: the same values to the last bit (compared with
`vantrel-inspect csv`, whose 17 digits read back exactly), the same refusal
of damaged files, and the grid of the format's definition in table/.  Also
draws a plot of a table.

    test_cutoff_table.py synthetic   tables made by vantrel-table-fixture
    test_cutoff_table.py format      the grids against table/ (vantrel-table-format)
    test_cutoff_table.py plot        plot_table.py on one of them
    test_cutoff_table.py run         the table of a real run (VANTREL_SMALL_RUN)

The record-by-record messages of a damaged file and the layout of a header
are the C library's and vantrel-inspect's to give (tests/table and
tools_inspect_cli hold them); here a damaged file must be refused with
TableFormatError wherever `vantrel-inspect check` finds a fault.

Environment: INSPECT, FIXTURE, FORMAT, WORKDIR, TOOLS_DIR (for
plot_table.py), VANTREL_SMALL_RUN; PYTHONPATH and VANTREL_LIBRARY for the
package.  Exits 77 (skipped) without numpy.
"""
import json
import os
import struct
import subprocess
import sys
import unittest

try:
    import numpy as np
except ImportError:
    print("skipped: numpy is not installed for /usr/bin/python3 (make tools installs it)")
    sys.exit(77)

import vantrel  # noqa: E402

INSPECT = os.environ["INSPECT"]
FIXTURE = os.environ["FIXTURE"]
FORMAT = os.environ["FORMAT"]
WORKDIR = os.environ["WORKDIR"]
TOOLS_DIR = os.environ["TOOLS_DIR"]

# The largest table the format allows, in bytes (table/format.hpp).
MAX_TABLE_BYTES = 3 * 12 + 3 * 16 + 357 * 12 + 357 * 2 * (2 * 1000) * 16


def path(name):
    return os.path.join(WORKDIR, name)


def fixture(name, lmax, ketamax, *extra):
    subprocess.run([FIXTURE, path(name), str(lmax), str(ketamax), *extra], check=True)
    return path(name)


def bits(a):
    return np.asarray(a, dtype=np.float64).view(np.uint64)


def csv_of(table_path):
    """The C++ reader's view of a table: columns of `vantrel-inspect csv`."""
    p = subprocess.run([INSPECT, "csv", table_path], capture_output=True, text=True, check=True)
    lines = p.stdout.splitlines()
    assert lines[0] == "l,K,beta,x,D,r", lines[0]
    cols = list(zip(*(row.split(",") for row in lines[1:]))) if len(lines) > 1 else [()] * 6
    ints = [np.array([int(v) for v in c], dtype=np.int64) for c in cols[:2]]
    reals = [np.array([float(v) for v in c], dtype=np.float64) for c in cols[2:]]
    return ints + reals


class AgreesWithCsv:
    def assert_same_as_csv(self, table_path):
        l, K, beta, x, D, r = csv_of(table_path)
        with vantrel.Table(table_path) as t:
            rows = [(int(lv), k, t.series(lv, k)) for lv in t.multipoles for k in (-1, 1)]
        py_l = np.concatenate([np.full(s.n, lv) for lv, _, s in rows]) if rows else []
        py_K = np.concatenate([np.full(s.n, k) for _, k, s in rows]) if rows else []
        self.assertEqual(len(py_l), len(l))
        np.testing.assert_array_equal(py_l, l)
        np.testing.assert_array_equal(py_K, K)
        for name, want in (("beta", beta), ("x", x), ("D", D), ("r", r)):
            got = (np.concatenate([getattr(s, name) for _, _, s in rows]) if rows
                   else np.array([]))
            # Bit patterns, so that NaNs and signed zeros count too.
            np.testing.assert_array_equal(bits(got), bits(want), err_msg=name)
        return t


class SyntheticTables(unittest.TestCase, AgreesWithCsv):
    @classmethod
    def setUpClass(cls):
        os.makedirs(WORKDIR, exist_ok=True)
        cls.small = fixture("py_small.dat", -151, 1)
        with open(cls.small, "rb") as f:
            cls.data = f.read()

    def test_values_agree_with_cpp_to_the_bit(self):
        t = self.assert_same_as_csv(self.small)
        self.assertEqual(t.header.nbeta, 368)
        self.assertEqual(list(t.multipoles), [2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 15, 20, 30, 40,
                                              50, 60, 70, 80, 90, 110, 130])
        self.assert_same_as_csv(fixture("py_empty.dat", 0, 0))

    def test_advised_run_layout(self):
        t = self.assert_same_as_csv(fixture("py_advised.dat", 1500, 3000))
        self.assertEqual(t.header.nbeta, 528)
        with vantrel.Table(path("py_advised.dat")) as t:
            pairs = sum(t.open(l).n + t.closed(l).n for l in t.multipoles)
            c2 = t.closed(2).beta
            c1800 = t.closed(1800).beta
        self.assertEqual(6 + len(t.multipoles) + 2 * pairs, 135783)   # records
        self.assertEqual(len(c2), 719)
        self.assertEqual(list(c2[:3]), [27775353.0, 26420733.0, 25132179.0])
        self.assertEqual((c2[218], c2[219], c2[-1]), (512.0, 502.0, 3.0))
        self.assertEqual((len(c1800), c1800[187], c1800[188], c1800[-1]),
                         (688, 2415.0, 2300.0, 1801.0))

    def damaged_files(self):
        """(name, bytes) of damaged copies of the small table."""
        d = self.data
        hb = 336  # header and multipole list
        out = [("empty", b"")]
        # Cut everywhere in the first records of the header and of the body,
        # then at a few places further on.
        for n in [*range(1, 100), *range(hb - 4, hb + 20), len(d) // 2 + 3, len(d) - 16,
                  len(d) - 1]:
            out.append((f"cut{n}", d[:n]))
        for rec_off in (0, 12, 72, 84, hb, hb + 16 * 7):
            for word in (-1, 0, 4, 5, 8, 2**31 - 1):
                for at in (0, 1):  # opening or closing length word
                    b = bytearray(d)
                    size = struct.unpack_from("<i", d, rec_off)[0] + 8
                    struct.pack_into("<i", b, rec_off + (size - 4 if at else 0), word)
                    out.append((f"word{rec_off}_{at}_{word}", bytes(b)))
        # A well-framed integer record in the body; an extra record; junk.
        out.append(("int_in_body", d[:hb + 48] + struct.pack("<iii", 4, 7, 4) + d[hb + 48:]))
        out.append(("extra_real", d + d[-16:]))
        out.append(("extra_int", d + struct.pack("<iii", 4, 7, 4)))
        for k in (1, 3, 4, 11, 15):
            out.append((f"trailing{k}", d + bytes(range(8, 8 + k))))

        def header(**edit):
            fields = dict(ltop=149, betamax=10000.0, betamin=1e-4, nperfold=20.0, nintbeta=500,
                          nl=21, lvalues=[2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 15, 20, 30, 40, 50, 60,
                                          70, 80, 90, 110, 130])
            fields.update(edit)
            h = struct.pack("<iii", 4, fields["ltop"], 4)
            for v in (fields["betamax"], fields["betamin"], fields["nperfold"]):
                h += struct.pack("<idi", 8, v, 8)
            h += struct.pack("<iii", 4, fields["nintbeta"], 4)
            h += struct.pack("<iii", 4, fields["nl"], 4)
            for v in fields["lvalues"]:
                h += struct.pack("<iii", 4, v, 4)
            return h

        nan, inf = float("nan"), float("inf")
        edits = [
            dict(betamax=nan), dict(betamax=-inf), dict(betamax=1e300),
            dict(betamax=1e-4 * np.exp(1001.0 / 20) * 1.0000001),
            dict(betamin=1e-320, betamax=1e300), dict(nperfold=1e308),
            dict(betamin=0.0), dict(betamin=-1e-4), dict(betamin=nan), dict(nperfold=0.0),
            dict(nperfold=inf), dict(nintbeta=-1), dict(nintbeta=2**31 - 1), dict(nintbeta=2000),
            dict(nl=-1), dict(nl=358), dict(nl=357), dict(nl=0), dict(nl=20),
            dict(lvalues=[0]), dict(lvalues=[-2**31]), dict(lvalues=[2, 3, 3]),
            dict(lvalues=[2, 130, 110]), dict(lvalues=[2**31 - 1]),
            dict(betamax=1e-4 * np.exp(900.5 / 20), lvalues=[2**31 - 601], nl=1),
            dict(betamin=1e6, betamax=1e7), dict(betamin=5e-324, betamax=1e-322),
            dict(betamax=0.0), dict(betamax=-3e4), dict(betamax=1.02e-4),
        ]
        for i, e in enumerate(edits):
            if "nl" not in e and "lvalues" in e:
                e["nl"] = len(e["lvalues"])
            out.append((f"header{i}", header(**e)))
        return out

    def test_damaged_files_are_refused_where_cpp_finds_a_fault(self):
        refused = 0
        for name, data in self.damaged_files():
            with self.subTest(name):
                p = path("py_damaged.dat")
                with open(p, "wb") as f:
                    f.write(data)
                cpp = subprocess.run([INSPECT, "check", p], capture_output=True, text=True)
                try:
                    vantrel.Table(p).close()
                    py = None
                except vantrel.TableFormatError as e:
                    py = e
                    self.assertEqual(e.status, vantrel.Status.EFORMAT)
                    self.assertIsInstance(e, ValueError)
                if cpp.returncode == 0:
                    self.assertIsNone(py)
                elif py is None:
                    # check also compares the multipole list with the one
                    # ltop gives, which the readers leave to their user.
                    self.assertEqual(cpp.returncode, 1)
                    self.assertRegex(cpp.stderr, r"(that ltop -?\d+ gives|: ltop -?\d+ is)")
                else:
                    self.assertEqual(cpp.returncode, 1)
                    self.assertRegex(cpp.stderr, r": record \d+: ")
                    refused += 1
        # The damaged copies do reach the reader's checks, not only the framing.
        self.assertGreater(refused, 200)

    def test_oversized_and_missing_files(self):
        p = path("py_oversized.dat")
        with open(p, "wb") as f:
            f.write(self.data)
            f.truncate(MAX_TABLE_BYTES + 1000)
        with self.assertRaises(vantrel.TableFormatError):
            vantrel.Table(p)
        with self.assertRaises(vantrel.TableFileError) as e:
            vantrel.Table(path("no-such-file.dat"))
        self.assertIsInstance(e.exception, OSError)


class Plot(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(WORKDIR, exist_ok=True)

    def test_plot(self):
        out = path("py_plot.png")
        if os.path.exists(out):
            os.remove(out)
        p = subprocess.run([sys.executable, os.path.join(TOOLS_DIR, "plot_table.py"),
                            fixture("py_plot.dat", 0, 3000), "-o", out],
                           capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(out, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        self.assertGreater(os.path.getsize(out), 20000)

        p = subprocess.run([sys.executable, os.path.join(TOOLS_DIR, "plot_table.py"),
                            fixture("py_plot_empty.dat", 0, 0), "-o", path("py_empty.png")],
                           capture_output=True, text=True)
        self.assertEqual(p.returncode, 1)
        self.assertIn("no pairs to plot", p.stderr)
        p = subprocess.run([sys.executable, os.path.join(TOOLS_DIR, "plot_table.py")],
                           capture_output=True, text=True)
        self.assertEqual(p.returncode, 2)


class FormatNumbers(unittest.TestCase):
    """The package's numbers are those of table/, the C++ definition of the
    format that the writer uses: the search accuracy of each multipole, and
    the betas of the program's grids as the package reads them from tables
    with the program's headers.  (Headers that no run writes are table/'s
    own tests' to check.)"""

    PROGRAM_HEADERS = {(1500, 3000): 0, (-151, 1): 1, (3071, 2147483647): 2, (0, 0): 3}

    @classmethod
    def setUpClass(cls):
        os.makedirs(WORKDIR, exist_ok=True)
        p = subprocess.run([FORMAT], capture_output=True, text=True, check=True)
        cls.cpp = json.loads(p.stdout)

    def test_accuracy_of_each_multipole(self):
        for l, acc in self.cpp["accuracy"]:
            self.assertEqual(bits(vantrel.search_accuracy(l)), bits(acc), f"l = {l}")

    def test_grids_to_the_bit(self):
        for (lmax, ketamax), k in self.PROGRAM_HEADERS.items():
            g = self.cpp["grids"][k]
            with self.subTest(lmax=lmax, ketamax=ketamax), \
                    vantrel.Table(fixture(f"py_grid_{k}.dat", lmax, ketamax)) as t:
                self.assertEqual(t.header.betamax, g["betamax"])
                self.assertEqual(t.header.nbeta, g["nbeta"])
                self.assertEqual(list(t.multipoles), g["lvalues"])
                for b in g["blocks"]:
                    np.testing.assert_array_equal(bits(t.open(b["l"]).beta), bits(g["open_betas"]))
                    np.testing.assert_array_equal(bits(t.closed(b["l"]).beta),
                                                  bits(b["closed_betas"]), err_msg=f"l = {b['l']}")
        self.assertTrue(any(b["nclosed"] > 0 for g in self.cpp["grids"] for b in g["blocks"]))


class RunTable(unittest.TestCase, AgreesWithCsv):
    def test_run_values_agree_with_cpp_to_the_bit(self):
        run = os.environ.get("VANTREL_SMALL_RUN", "")
        if not os.path.exists(run):
            self.fail(f"{run!r} was not written by the run")
        t = self.assert_same_as_csv(run)
        self.assertEqual((t.header.nbeta, len(t.multipoles)), (368, 21))


if __name__ == "__main__":
    mode = sys.argv.pop(1) if len(sys.argv) > 1 else "synthetic"
    suite = unittest.TestLoader().loadTestsFromTestCase(
        {"synthetic": SyntheticTables, "format": FormatNumbers, "plot": Plot,
         "run": RunTable}[mode])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(77 if result.skipped and result.testsRun == len(result.skipped) else 0)
