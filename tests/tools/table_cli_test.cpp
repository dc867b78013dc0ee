// vantrel-inspect's cutoff, query, phi and --version as a user runs them: each
// row agrees with the library called here, bad arguments are a usage error
// (exit 2), and a point the library refuses is its status text (exit 1).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/lib/lib_test_support.hpp"
#include "tests/support/process.hpp"
#include "tests/tools/table_fixture.hpp"
#include "vantrel.h"

namespace vantrel {
namespace {

using test::ProcessResult;

// Puts the inspector's path in front of args as argv[0] and runs it. The vector is taken by value,
// so the insert leaves the caller's list untouched. The result holds the exit status and the text
// written to each stream.
ProcessResult inspect(std::vector<std::string> args) {
  args.insert(args.begin(), VANTREL_INSPECT);
  test::ProcessOptions options;
  options.argv = std::move(args);
  return test::run_process(options);
}

// Prints v with 17 significant digits, enough to tell any two doubles apart, so expected rows
// compare with the inspector's output digit for digit; 0.1, for example, prints as
// 0.10000000000000001.
std::string g17(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// What the inspector must print for a library answer.
void expect_answer(const ProcessResult& r, int status, const vantrel_cutoff_t& c, int l, int K, double beta) {
  // On success the expected output is a header line plus one row, where r is recomputed here as
  // exp(x) / beta from the library's x, so the inspector must derive it the same way. On any other
  // status nothing may go to stdout.
  if (status == VANTREL_OK) {
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "l,K,beta,x,D,r,err\n" + std::to_string(l) + "," + std::to_string(K) + "," + g17(beta) + "," +
                         g17(c.x) + "," + g17(c.D) + "," + g17(std::exp(c.x) / beta) + "," + g17(c.err) + "\n");
    EXPECT_EQ(r.err, "");
  } else {
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    // A refused point's message carries no file name, unlike a table that fails to open in the
    // query test.
    EXPECT_EQ(r.err, std::string("vantrel-inspect: ") + vantrel_strerror(status) + "\n");
  }
}

// Options may follow the positional arguments or come first as --eps=VALUE, and K may be written
// "+1"; without --eps the library is called with 1e-6. The nan beta, K of 0 and eps of 0 cases
// pass through expect_answer with whatever status the library returns, so they hold whether it
// accepts or refuses them.
TEST(Inspect, CutoffAgreesWithTheLibrary) {
  struct Case { std::vector<std::string> args; int l; double beta; int K; double eps; };
  const Case cases[] = {
      {{"137", "42.5", "-1"}, 137, 42.5, -1, 1e-6},
      {{"137", "42.5", "-1", "--eps", "1e-10"}, 137, 42.5, -1, 1e-10},
      {{"--eps=1e-3", "2", "1e5", "-1"}, 2, 1e5, -1, 1e-3},
      {{"300", "301", "+1"}, 300, 301.0, 1, 1e-6},
      {{"1", "42.5", "-1"}, 1, 42.5, -1, 1e-6},
      {{"137", "nan", "-1"}, 137, std::nan(""), -1, 1e-6},
      {{"137", "42.5", "0"}, 137, 42.5, 0, 1e-6},
      {{"137", "100", "1"}, 137, 100.0, 1, 1e-6},
      {{"137", "42.5", "-1", "--eps", "0"}, 137, 42.5, -1, 0.0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"cutoff"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    vantrel_cutoff_t out;
    // The library's status picks the expected output; out is read only when the status is
    // VANTREL_OK.
    const int s = vantrel_cutoff(c.l, c.beta, c.K, c.eps, &out);
    expect_answer(inspect(args), s, out, c.l, c.K, c.beta);
  }
}

// Writes a table for lmax -151 and ketamax 1, then compares each query row with
// vantrel_table_cutoff on the same file. If the library cannot open that file, the inspector must
// report the same status, and the test stops there.
TEST(Inspect, QueryAgreesWithTheLibrary) {
  test::ScratchDir dir;
  const std::string path = dir / "t.dat";
  ASSERT_EQ(vantrel_write_table(-151, 1, path.c_str()), VANTREL_OK);
  vantrel_table* t = nullptr;
  const int opened = vantrel_table_open(path.c_str(), &t);
  if (opened != VANTREL_OK) {
    // The file's status, named with the file.
    const ProcessResult r = inspect({"query", path, "10", "1", "-1"});
    EXPECT_EQ(r.exit_status, 1);
    // An open failure names the file between the program name and the status text.
    EXPECT_EQ(r.err, "vantrel-inspect: " + path + ": " + vantrel_strerror(opened) + "\n");
    return;
  }
  struct Case { std::vector<std::string> args; int l; double beta; int K; };
  const Case cases[] = {
      {{"10", "1", "-1"}, 10, 1.0, -1},
      {{"10", "1.0001", "-1"}, 10, 1.0001, -1},
      {{"17", "30", "+1"}, 17, 30.0, 1},
      {{"10", "1e20", "-1"}, 10, 1e20, -1},
      {{"1", "1", "-1"}, 1, 1.0, -1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"query", path};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    vantrel_cutoff_t out;
    const int s = vantrel_table_cutoff(t, c.l, c.beta, c.K, &out);
    expect_answer(inspect(args), s, out, c.l, c.K, c.beta);
  }
  // The missing file's run is checked only for exit status 1, not for its message.
  vantrel_table_close(t);
  const ProcessResult missing = inspect({"query", dir / "missing.dat", "10", "1", "-1"});
  EXPECT_EQ(missing.exit_status, 1);
}

// phi prints chi, phi, dphi and err in place of x, D, r and err, so it builds its own expected
// row. One case starts with "--" before the positional arguments. The cases the file marks as
// outside the domain (negative l, K of 2, negative or nan chi, nan beta) expect the library's
// status text and exit 1.
TEST(Inspect, PhiAgreesWithTheLibrary) {
  struct Case { std::vector<std::string> args; int l; double beta; int K; double chi; };
  // pi comes from acos(-1), so the chi passed to the library matches the 17-digit decimals given
  // on the command line for pi / 2 and pi.
  const double pi = std::acos(-1.0);
  const Case cases[] = {
      {{"137", "42.5", "-1", "3.5"}, 137, 42.5, -1, 3.5},
      {{"0", "1e-4", "-1", "0"}, 0, 1e-4, -1, 0.0},           // the limit at the origin
      {{"1", "7", "0", "0"}, 1, 7.0, 0, 0.0},
      {{"20", "3000", "0", "0.0125"}, 20, 3000.0, 0, 0.0125},  // flat: j_l(beta chi)
      {{"300", "301", "+1", "1.5707963267948966"}, 300, 301.0, 1, pi / 2},
      {{"2", "5", "1", "3.141592653589793"}, 2, 5.0, 1, pi},
      {{"--", "2", "1e10", "-1", "1e-9"}, 2, 1e10, -1, 1e-9},
      // Outside the domain: the library's status and its text.
      {{"-1", "42.5", "-1", "1"}, -1, 42.5, -1, 1.0},
      {{"137", "137", "1", "1"}, 137, 137.0, 1, 1.0},
      {{"137", "200.5", "1", "1"}, 137, 200.5, 1, 1.0},
      {{"2", "5", "1", "3.2"}, 2, 5.0, 1, 3.2},
      {{"2", "5", "-1", "-0.5"}, 2, 5.0, -1, -0.5},
      {{"2", "5", "-1", "nan"}, 2, 5.0, -1, std::nan("")},
      {{"2", "nan", "-1", "1"}, 2, std::nan(""), -1, 1.0},
      {{"2", "5", "2", "1"}, 2, 5.0, 2, 1.0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"phi"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    vantrel_phi_t p;
    const int s = vantrel_phi(c.l, c.beta, c.K, c.chi, &p);
    const ProcessResult r = inspect(args);
    if (s == VANTREL_OK) {
      EXPECT_EQ(r.exit_status, 0) << r.err;
      EXPECT_EQ(r.out, "l,K,beta,chi,phi,dphi,err\n" + std::to_string(c.l) + "," + std::to_string(c.K) +
                           "," + g17(c.beta) + "," + g17(c.chi) + "," + g17(p.phi) + "," + g17(p.dphi) +
                           "," + g17(p.err) + "\n");
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.exit_status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, std::string("vantrel-inspect: ") + vantrel_strerror(s) + "\n");
    }
  }
}

// Files crafted against the reader: check names the record at fault, and a
// query that once died of SIGSEGV on a file check called well-formed exits
// 1 with the library's text; a FIFO without a writer does not block.
TEST(Inspect, HostileFilesAreFaultsNeverCrashesOrHangs) {
  test::ScratchDir dir;
  namespace fx = vantrel::fixture;
  table::TableHeader h = table::run_header(150, 1);  // ltop 450, 28 multipoles
  h.betamax = 10.0 * std::exp(3.5);                  // a grid of three points
  h.betamin = 10.0;
  h.nperfold = 1.0;
  h.nintbeta = 5;
  // make_table(h) derives the pair counts from the altered betamax, betamin and nperfold, as a
  // reader does, so the body matches this header that no run writes.
  const auto grid3 = fx::make_table(h);
  test::write_file(dir / "grid3.dat", std::string(grid3.begin(), grid3.end()));
  auto nan_x = fx::make_table(-151, 1);
  const double nan = std::nan("");
  // Writes a NaN over the 8 bytes that start 4 bytes into record 28, which, going by the expected
  // check message, holds x of open pair 1 of l = 2.
  std::memcpy(nan_x.data() + fx::record_offset(nan_x, 28) + 4, &nan, 8);
  test::write_file(dir / "nan_x.dat", std::string(nan_x.begin(), nan_x.end()));
  // A FIFO with no writer would block a plain open for reading, so both commands must reject it
  // without opening it for data.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // check reports the exact record and reason, while query on the same file gives only the
  // library's status text.
  const Case cases[] = {
      {{"check", dir / "grid3.dat"},
       "vantrel-inspect: " + (dir / "grid3.dat") + ": record 2: header cannot describe a table: betamax "},
      {{"query", dir / "grid3.dat", "2", "20", "1"},
       "vantrel-inspect: " + (dir / "grid3.dat") + ": " + vantrel_strerror(VANTREL_EFORMAT) + "\n"},
      {{"check", dir / "nan_x.dat"},
       "vantrel-inspect: " + (dir / "nan_x.dat") +
           ": record 28: the double x of open pair 1 of l = 2 is nan, not a finite number\n"},
      {{"query", dir / "nan_x.dat", "137", "2.2", "-1"},
       "vantrel-inspect: " + (dir / "nan_x.dat") + ": " + vantrel_strerror(VANTREL_EFORMAT) + "\n"},
      {{"check", dir / "fifo"}, "vantrel-inspect: cannot open " + (dir / "fifo") + ": not a regular file\n"},
      {{"query", dir / "fifo", "2", "20", "1"},
       "vantrel-inspect: " + (dir / "fifo") + ": " + vantrel_strerror(VANTREL_EOPEN) + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ProcessResult r = inspect(c.args);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    // Only a prefix of stderr is compared, so the text after it, such as the rest of the betamax
    // diagnosis for grid3.dat, may vary.
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
  }
}

// Cases cover missing and extra arguments, non-integer l or K (137.5, -1.0), leading or trailing
// spaces, a tab, empty strings, an l beyond 32 bits, a dangling or unparseable --eps, an unknown
// option, and --eps given to query and phi.
TEST(Inspect, BadArgumentsAreUsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {"cutoff"},
      {"cutoff", "137", "42.5"},
      {"cutoff", "137", "42.5", "-1", "7"},
      {"cutoff", "x", "42.5", "-1"},
      {"cutoff", "137.5", "42.5", "-1"},
      {"cutoff", "137", "42.5x", "-1"},
      {"cutoff", "137", "", "-1"},
      {"cutoff", "137", " 42.5", "-1"},
      {"cutoff", " 137", "42.5", "-1"},
      {"cutoff", "137", "42.5", " -1"},
      {"cutoff", "137", "42.5", "-1 "},
      {"cutoff", "137", "42.5", "-1.0"},
      {"cutoff", "137", "42.5", "minus"},
      {"cutoff", "99999999999", "42.5", "-1"},
      {"cutoff", "137", "42.5", "-1", "--eps"},
      {"cutoff", "137", "42.5", "-1", "--eps", "tiny"},
      {"cutoff", "137", "42.5", "-1", "--eps=1e-6e"},
      {"cutoff", "137", "42.5", "-1", "--tolerance", "1"},
      {"query", "t.dat", "137", "42.5"},
      {"query", "t.dat", "137", "42.5", "-1", "--eps", "1e-6"},
      {"query", "t.dat", "l", "42.5", "-1"},
      {"query", "t.dat", "\t137", "42.5", "-1"},
      {"phi"},
      {"phi", "137", "42.5", "-1"},
      {"phi", "137", "42.5", "-1", "1", "2"},
      {"phi", "137", "42.5", "-1", "one"},
      {"phi", "137", "42.5", "-1", "1 "},
      {"phi", "137", "42.5", "-1", ""},
      {"phi", "137.5", "42.5", "-1", "1"},
      {"phi", "137", "42.5", "-1.0", "1"},
      {"phi", "137", "42.5", "-1", "1", "--eps", "1e-6"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const ProcessResult r = inspect(args);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    // A newline must come before the usage line, so some message precedes it; args[0] is the
    // command, so each command must print its own usage.
    EXPECT_NE(r.err.find("\nusage: vantrel-inspect " + args[0] + " "), std::string::npos) << r.err;
  }
}

TEST(Inspect, PointCommandsDescribeThemselves) {
  // Each command's --help goes to stdout with exit 0 and starts with that command's usage line.
  for (const std::string command : {"cutoff", "query", "phi"}) {
    SCOPED_TRACE(command);
    const ProcessResult r = inspect({command, "--help"});
    EXPECT_EQ(r.exit_status, 0);
    // rfind from position 0 returns 0 only when out starts with the usage text, so this is a
    // prefix test.
    EXPECT_EQ(r.out.rfind("usage: vantrel-inspect " + command + " ", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
  }
  const ProcessResult all = inspect({"--help"});
  // The top-level help must list phi's arguments on a line indented by two spaces.
  EXPECT_NE(all.out.find("\n  phi L BETA K CHI "), std::string::npos) << all.out;
}

// The output must be exactly the program name, a space, the build's VANTREL_TEST_VERSION and a
// newline.
TEST(Inspect, Version) {
  const ProcessResult r = inspect({"--version"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, std::string("vantrel-inspect ") + VANTREL_TEST_VERSION + "\n");
}

}  // namespace
}  // namespace vantrel
