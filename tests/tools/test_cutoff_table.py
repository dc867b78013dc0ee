"""The Python reader against the C++ one: the same values to the last bit
(compared with `vantrel-inspect csv`, whose 17 digits read back exactly),
the same layout, and the same first fault with the same message on damaged
files.  Also draws a plot of a table.

    test_cutoff_table.py synthetic   tables made by vantrel-table-fixture
    test_cutoff_table.py format      the format's numbers against table/ (vantrel-table-format)
    test_cutoff_table.py plot        plot_table.py on one of them
    test_cutoff_table.py run         the table of a real run (VANTREL_SMALL_RUN)

Environment: INSPECT, FIXTURE, FORMAT, WORKDIR, TOOLS_DIR (tools/, for the
module and plot_table.py), VANTREL_SMALL_RUN.  Exits 77 (skipped) without
numpy.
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

sys.path.insert(0, os.environ["TOOLS_DIR"])
import cutoff_table as ct  # noqa: E402

INSPECT = os.environ["INSPECT"]
FIXTURE = os.environ["FIXTURE"]
FORMAT = os.environ["FORMAT"]
WORKDIR = os.environ["WORKDIR"]
TOOLS_DIR = os.environ["TOOLS_DIR"]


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
        t = ct.read_table(table_path)
        l, K, beta, x, D, r = csv_of(table_path)
        rows = [(b.l, k, s) for b in t.blocks for k, s in ((-1, b.open), (1, b.closed))]
        py_l = np.concatenate([np.full(len(s), lv) for lv, _, s in rows]) if rows else []
        py_K = np.concatenate([np.full(len(s), k) for _, k, s in rows]) if rows else []
        self.assertEqual(len(py_l), len(l))
        np.testing.assert_array_equal(py_l, l)
        np.testing.assert_array_equal(py_K, K)
        for name, col, want in (("beta", "beta", beta), ("x", "x", x), ("D", "D", D),
                                ("r", "r", r)):
            got = np.concatenate([getattr(s, col) for _, _, s in rows]) if rows else np.array([])
            # Bit patterns, so that NaNs and signed zeros count too.
            np.testing.assert_array_equal(bits(got), bits(want), err_msg=name)
        self.assertEqual(t.layout.byte_size, os.path.getsize(table_path))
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
        self.assertEqual(t.layout.nbeta, 368)
        self.assertEqual(list(t.header.lvalues), [2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 15, 20, 30, 40,
                                                  50, 60, 70, 80, 90, 110, 130])
        self.assert_same_as_csv(fixture("py_empty.dat", 0, 0))

    def test_advised_run_layout(self):
        t = self.assert_same_as_csv(fixture("py_advised.dat", 1500, 3000))
        self.assertEqual(t.layout.record_count, 135783)
        self.assertEqual(t.layout.nbeta, 528)
        c2 = t.find(2).closed.beta
        self.assertEqual(len(c2), 719)
        self.assertEqual(list(c2[:3]), [27775353.0, 26420733.0, 25132179.0])
        self.assertEqual((c2[218], c2[219], c2[-1]), (512.0, 502.0, 3.0))
        c1800 = t.find(1800).closed.beta
        self.assertEqual((len(c1800), c1800[187], c1800[188], c1800[-1]),
                         (688, 2415.0, 2300.0, 1801.0))

    def test_layout_of_a_header(self):
        h = ct.Header(1800, 3.0e7, 1e-4, 20.0, 500,
                      [2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 15, 20, 30, 40, 50, 60, 70, 80, 90, 110,
                       130] + list(range(150, 1801, 50)))
        self.assertEqual(ct.table_layout(h).record_count, 135783)
        h.betamax = 1.02e-4   # an empty grid: no pairs, whatever the closed formula says
        lay = ct.table_layout(h)
        self.assertEqual((lay.nbeta, lay.record_count, int(lay.nclosed.max())), (0, 61, 0))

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

    def test_damaged_files_give_the_cpp_fault(self):
        checked = 0
        for name, data in self.damaged_files():
            with self.subTest(name):
                p = path("py_damaged.dat")
                with open(p, "wb") as f:
                    f.write(data)
                cpp = subprocess.run([INSPECT, "check", p], capture_output=True, text=True)
                try:
                    ct.read_table(p)
                    py = None
                except ct.TableFormatError as e:
                    py = f"vantrel-inspect: {p}: {e}"
                    self.assertEqual(str(e), f"record {e.record}: {e.detail}")
                if cpp.returncode == 0:
                    self.assertIsNone(py)
                elif py is None:
                    # check also compares the multipole list with the one
                    # ltop gives, which the readers leave to their user.
                    self.assertEqual(cpp.returncode, 1)
                    self.assertRegex(cpp.stderr, r"(that ltop -?\d+ gives|: ltop -?\d+ is)")
                else:
                    self.assertEqual(cpp.returncode, 1)
                    self.assertEqual(py, cpp.stderr.rstrip("\n"))
                    checked += 1
        self.assertGreater(checked, 200)

    def test_oversized_file(self):
        p = path("py_oversized.dat")
        with open(p, "wb") as f:
            f.write(self.data)
            f.truncate(ct.MAX_TABLE_BYTES + 1000)
        with self.assertRaises(ct.TableFormatError) as e:
            ct.read_table(p)
        self.assertEqual(e.exception.detail,
                         f"trailing bytes: {ct.MAX_TABLE_BYTES + 1000 - len(self.data)} bytes"
                         " follow the last of the 38905 records the header describes")
        with self.assertRaises(ct.TableReadError):
            ct.read_table(path("no-such-file.dat"))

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
    """The module's constants and grid formulas give the numbers of table/,
    the C++ definition of the format that the writer uses."""

    @classmethod
    def setUpClass(cls):
        p = subprocess.run([FORMAT], capture_output=True, text=True, check=True)
        cls.cpp = json.loads(p.stdout)

    def test_record_sizes_and_capacities(self):
        c = self.cpp
        self.assertEqual((ct.INT_RECORD, ct.REAL_RECORD, ct.HEADER_RECORDS),
                         (c["int_record"], c["real_record"], c["header_records"]))
        self.assertEqual((ct.MAX_MULTIPOLES, ct.MAX_PAIRS, ct.MAX_TABLE_BYTES),
                         (c["max_multipoles"], c["max_pairs"], c["max_table_bytes"]))

    def test_accuracy_of_each_multipole(self):
        for l, acc in self.cpp["accuracy"]:
            self.assertEqual(bits(ct.multipole_accuracy(l)), bits(acc), f"l = {l}")

    def test_grids_to_the_bit(self):
        for g in self.cpp["grids"]:
            with self.subTest(betamax=g["betamax"], betamin=g["betamin"]):
                h = ct.Header(0, g["betamax"], g["betamin"], g["nperfold"], g["nintbeta"],
                              g["lvalues"])
                lay = ct.table_layout(h)
                self.assertEqual(lay.nbeta, g["nbeta"])
                np.testing.assert_array_equal(bits(lay.open_betas), bits(g["open_betas"]))
                self.assertEqual([int(n) for n in lay.nclosed], [b["nclosed"] for b in g["blocks"]])
                for b in g["blocks"]:
                    closed = [ct._closed_beta(i, b["nclosed"], lay.nbeta, b["l"], h.betamin,
                                              h.nperfold, h.nintbeta)
                              for i in range(1, b["nclosed"] + 1)]
                    np.testing.assert_array_equal(bits(closed), bits(b["closed_betas"]),
                                                  err_msg=f"l = {b['l']}")
        self.assertTrue(any(b["nclosed"] > 0 for g in self.cpp["grids"] for b in g["blocks"]))


class RunTable(unittest.TestCase, AgreesWithCsv):
    def test_run_values_agree_with_cpp_to_the_bit(self):
        run = os.environ.get("VANTREL_SMALL_RUN", "")
        if not os.path.exists(run):
            self.fail(f"{run!r} was not written by the run")
        t = self.assert_same_as_csv(run)
        self.assertEqual((t.layout.nbeta, len(t.blocks)), (368, 21))


if __name__ == "__main__":
    mode = sys.argv.pop(1) if len(sys.argv) > 1 else "synthetic"
    suite = unittest.TestLoader().loadTestsFromTestCase(
        {"synthetic": SyntheticTables, "format": FormatNumbers, "plot": Plot,
         "run": RunTable}[mode])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(77 if result.skipped and result.testsRun == len(result.skipped) else 0)
