// Whole runs of the program as an operator makes them: bytes on standard
// input, then the console, the exit status and the table file.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "table/table_reader.hpp"
#include "tests/bessel/quad_reference.hpp"
#include "tests/support/process.hpp"
#include "tests/support/program.hpp"
#include "tests/support/sha256.hpp"

namespace vantrel {
namespace {

using test::ProcessResult;
using test::ScratchDir;

const char* const kProgram = VANTREL_PROGRAM;

ProcessResult run_in(const ScratchDir& dir, std::string_view input, test::Millis timeout = test::Millis{60000}) {
  test::ProcessOptions options;
  options.argv = {kProgram};
  options.working_directory = dir.path();
  return test::run_process(options, input, timeout);
}

using test::kFirstPrompt;
using test::kPrompts;

std::string refusal(const char* top) {
  return kFirstPrompt + " Sorry there is a maximum l of         3371\n" +
         " The code needs to calculate upto" + top + "\n" + " 300 more than what you asked.\n" +
         " Please increase l0max in \n" + " morvask, vantrel,\n" + " pelquin,dastrove and fenwisk\n" +
         " in all places where it appears\n";
}

// A request above the multipole limit: seven lines in the console's line
// layout, status 0, and nothing created, whatever follows on the input.
TEST(Run, RefusesAboveTheMultipoleLimit) {
  struct Case { const char* input; const char* top; };
  const Case cases[] = {
      {"3072 0\n", "        3372"},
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
    EXPECT_TRUE(test::directory_entries(dir.path()).empty());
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
    EXPECT_EQ(r.out, kPrompts);
    const table::CutoffTable table = table::read_table(dir / "t.dat");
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
  EXPECT_EQ(result_->out, kPrompts);
  EXPECT_EQ(result_->err, "");
  const table::CutoffTable table = table::read_table(*dir_ / "small.dat");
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
  const table::CutoffTable table = table::read_table(*dir_ / "small.dat");
  int checked = 0;
  for (const auto& b : table.blocks) {
    const double tol = 2.0 * table::multipole_accuracy(b.l);
    for (int K : {-1, +1}) {
      const table::CutoffSeries& s = (K == -1) ? b.open : b.closed;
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

// The bytes of whole tables, each recorded once its values were verified
// (the small one above, against the independent evaluation): any change of
// a single byte must be explained.  Each run is the program's own, with all
// its threads, so the scheduler's ordering is pinned too.
TEST(Run, TableDigests) {
  struct Case { const char* limits; std::size_t bytes; const char* sha256; };
  const Case cases[] = {
      {"-151,1", 622384, "ab89ebeccfb4c6bcd815f59b3084a41dac8fd4e27b7f449b2cdffcd165093034"},
      {"1500,3000", 2172296, "e8af0ff30af8c1ff84679566649f6e919451f0199dc40dbffe0aef8fce2ba203"},
      {"3071,2147483647", 4859804, "faad29c155467594af84bfebad30fadfa97d94bbf5dc45f23deeff7aa90840e7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limits);
    ScratchDir dir;
    const ProcessResult r = run_in(dir, std::string(c.limits) + "\nt.dat\n", test::Millis{600000});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, kPrompts);
    const std::string bytes = test::read_file(dir / "t.dat");
    EXPECT_EQ(bytes.size(), c.bytes);
    EXPECT_EQ(test::sha256_hex(bytes), c.sha256);
  }
}

// The digest function itself, on the standard's examples: a wrong digest
// must not pass for a pinned one.
TEST(Run, Sha256OfKnownMessages) {
  EXPECT_EQ(test::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(test::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(test::sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(test::sha256_hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
}  // namespace vantrel
