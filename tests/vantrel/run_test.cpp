// Whole runs of the program as an operator makes them: bytes on standard
// input, then the console, the exit status and the table file.
#include <dirent.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "io/table_reader.hpp"
#include "tests/bessel/quad_reference.hpp"
#include "tests/support/process.hpp"

namespace vantrel {
namespace {

using test::ProcessResult;
using test::ScratchDir;

const char* const kProgram = VANTREL_PROGRAM;

ProcessResult run_in(const ScratchDir& dir, std::string_view input) {
  test::ProcessOptions options;
  options.argv = {kProgram};
  options.working_directory = dir.path();
  return test::run_process(options, input, test::Millis{60000});
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d))
      if (std::string n = e->d_name; n != "." && n != "..") names.push_back(n);
    closedir(d);
  }
  return names;
}

constexpr const char* kPrompt = " Maximum value of l,keta: (1500,3000)\n";
constexpr const char* kNamePrompt = " Enter output filename\n";

std::string refusal(const char* top) {
  return std::string(kPrompt) + " Sorry there is a maximum l of         3371\n" +
         " The code needs to calculate upto" + top + "\n" + " 300 more than what you asked.\n" +
         " Please increase l0max in \n" + " morvask, vantrel,\n" + " pelquin,dastrove and fenwisk\n" +
         " in all places where it appears\n";
}

// A request above the multipole limit: seven lines, status 0, and nothing
// created, whatever follows on the input.
TEST(Run, RefusesAboveTheMultipoleLimit) {
  struct Case { const char* input; const char* top; };
  const Case cases[] = {
      {"3072 1\nnever.dat\n", "        3372"},
      {"3072,3000\n", "        3372"},
      {"2147483647 1\n", "  2147483947"},   // lmax + 300 beyond 32 bits
      {"2147483400 5\n", "  2147483700"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    ScratchDir dir;
    const ProcessResult r = run_in(dir, c.input);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, refusal(c.top));
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(entries(dir.path()).empty());
  }
}

// The largest accepted request and an empty grid: the header, the list and
// no pairs at all.
TEST(Run, EmptyGridWritesHeaderAndListOnly) {
  struct Case { const char* input; std::int32_t ltop; double betamax; std::size_t multipoles; };
  const Case cases[] = {
      {"0 0\nt.dat\n", 300, 0.0, 25},
      {"3071,-7\nt.dat\n", 3371, -70000.0, 86},
      {"-151 0\nt.dat\n", 149, 0.0, 21},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    ScratchDir dir;
    const ProcessResult r = run_in(dir, c.input);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, std::string(kPrompt) + kNamePrompt);
    const io::CutoffTable table = io::read_table(dir / "t.dat");
    EXPECT_EQ(table.header.ltop, c.ltop);
    EXPECT_EQ(table.header.betamax, c.betamax);
    EXPECT_EQ(table.header.lvalues.size(), c.multipoles);
    EXPECT_EQ(table.layout.record_count, 6 + c.multipoles);
  }
}

// A reference __float128 evaluation (own recurrence from the program's start
// index, at the double point the program forms from x) of F = l u/1e-6 - 1.
double reference_F(int K, int l, double beta, double x) {
  using namespace bessel::test;
  const QuadPoint p = widen(double_point(K, beta, x));
  return to_double(quad_phi(K, l, beta, p, start_index(K, l, beta)).F);
}

double reference_D(int K, int l, double beta, double x) {
  using namespace bessel::test;
  const QuadPoint p = widen(double_point(K, beta, x));
  return to_double(quad_phi(K, l, beta, p, start_index(K, l, beta)).D);
}

class SmallRun : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir;
    result_ = new ProcessResult(run_in(*dir_, "-151,1\nsmall.dat\n"));
  }
  static void TearDownTestSuite() {
    delete result_;
    delete dir_;
  }
  static ScratchDir* dir_;
  static ProcessResult* result_;
};
ScratchDir* SmallRun::dir_ = nullptr;
ProcessResult* SmallRun::result_ = nullptr;

TEST_F(SmallRun, ConsoleAndRecordCount) {
  EXPECT_EQ(result_->exit_status, 0);
  EXPECT_EQ(result_->out, std::string(kPrompt) + kNamePrompt);
  EXPECT_EQ(result_->err, "");
  const io::CutoffTable table = io::read_table(*dir_ / "small.dat");
  ASSERT_EQ(table.blocks.size(), 21u);
  EXPECT_EQ(table.layout.nbeta, 368);
  std::uint64_t records = 6 + 21;
  for (const auto& b : table.blocks) records += 2 * (b.open.size() + b.closed.size());
  EXPECT_EQ(table.layout.record_count, records);
  EXPECT_EQ(table.blocks.front().closed.beta.back(), 3.0);
  EXPECT_EQ(table.blocks.back().closed.beta.back(), 131.0);
}

// Every stored x is a cutoff point: the independent evaluation changes sign
// within twice the multipole's accuracy of it, and the stored D is the
// derivative there.  Open geometry at l = 2 above beta 3e3 is left out: there
// the point's own rounding decides the function's last digits.
TEST_F(SmallRun, EveryStoredPointIsACutoff) {
  const io::CutoffTable table = io::read_table(*dir_ / "small.dat");
  int checked = 0;
  for (const auto& b : table.blocks) {
    const double tol = 2.0 * io::multipole_accuracy(b.l);
    for (int K : {-1, +1}) {
      const io::CutoffSeries& s = (K == -1) ? b.open : b.closed;
      for (std::size_t i = 0; i < s.size(); ++i) {
        if (K == -1 && b.l == 2 && s.beta[i] > 3e3) continue;
        SCOPED_TRACE(testing::Message() << "l=" << b.l << " K=" << K << " beta=" << s.beta[i]);
        const double x = s.x[i];
        ASSERT_LT(reference_F(K, b.l, s.beta[i], x - tol), 0.0);
        ASSERT_GT(reference_F(K, b.l, s.beta[i], x + tol), 0.0);
        ASSERT_NEAR(s.D[i], reference_D(K, b.l, s.beta[i], x), 1e-9 * std::fabs(s.D[i]));
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 19000);
}

std::string sha256_of(const std::string& path) {
  const std::string command = "sha256sum '" + path + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  char digest[65] = {};
  if (!pipe || std::fread(digest, 1, 64, pipe.get()) != 64) return "";
  return digest;
}

// The bytes of the small table, recorded once its values were verified
// above: any change of a single byte must be explained.
TEST_F(SmallRun, RegressionDigest) {
  EXPECT_EQ(sha256_of(*dir_ / "small.dat"), "ab89ebeccfb4c6bcd815f59b3084a41dac8fd4e27b7f449b2cdffcd165093034");
}

}  // namespace
}  // namespace vantrel
