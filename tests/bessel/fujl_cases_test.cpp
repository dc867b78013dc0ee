// Special cases of the evaluator: strong growth, closed geometry at
// beta = l + 1, l = 1, u below the double range, the guard, the
// table-reusing entry, arguments outside the tables, and points where the
// recurrence needs the wide members.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bessel/fujl.hpp"
#include "quad_reference.hpp"

namespace vantrel::bessel::test {
namespace {

quad widened(Wide w) { return scalbnq(quad(w.m), w.e); }

std::uint64_t bits(double d) { return std::bit_cast<std::uint64_t>(d); }

struct Results {
  double F = 0, g = 0, u = 0, D = 0;
  bool operator==(const Results& o) const {
    return bits(F) == bits(o.F) && bits(g) == bits(o.g) && bits(u) == bits(o.u) && bits(D) == bits(o.D);
  }
};

Results run(Evaluator& ev, const Param& p, double x, bool cached = false) {
  ev.param = p;
  Results r;
  if (cached) {
    ev.fujl_cached(x, r.F, r.g);
  } else {
    ev.fujl(x, r.F, r.g);
  }
  r.u = ev.out.u;
  r.D = ev.out.D;
  return r;
}

// Our rounding budget against the quad recurrence at the same start index
// (see the reference-file test): 2^-53 (8 N + 4 kappa + 2 S).
double budget_at(int K, int l, double beta, double x, QuadResult* q_out = nullptr) {
  const QuadPoint p = widen(double_point(K, beta, x));
  const int N = start_index(K, l, beta);
  const QuadResult q = quad_phi(K, l, beta, p, N);
  if (q_out) *q_out = q;
  return to_double(0x1p-53Q * (8 * N + 4 * q.kappa + 2 * q.cot_sensitivity));
}

class EvaluatorCases : public ::testing::Test {
 protected:
  std::unique_ptr<Evaluator> ev = std::make_unique<Evaluator>();
};

// Strong growth: l = 1000, beta = 1e4, beta r = 500, open geometry.  Many
// rescalings (u is about 1.7e-199); the result matches the quad recurrence,
// whose rescalings fall elsewhere.
TEST_F(EvaluatorCases, StrongGrowthIsRescaledWithoutLoss) {
  const double x = std::log(500.0);
  const Results r = run(*ev, {1e4, 1000, -1}, x);
  QuadResult q;
  const double tol = budget_at(-1, 1000, 1e4, x, &q);
  EXPECT_LE(to_double(relative_difference(widened(ev->last_u()), q.u)), tol);
  EXPECT_NEAR(r.u / 1.6831083737292501616e-199, 1.0, 1e-12);
  EXPECT_EQ(r.F, -1.0);
  EXPECT_NEAR(r.g, 865.18765187447299565, 865.0 * 1e-12);
  EXPECT_LE(to_double(relative_difference(r.g, q.g)), tol);
}

// Closed geometry at beta = l + 1: the recurrence starts at N = l with
// Phi_{l+1} = 0, so v = 0, D = (l + 1) c u exactly, u is proportional to
// r^l and g = l; the result does not depend on the calls made before.
TEST_F(EvaluatorCases, ClosedAtBetaLPlusOne) {
  for (int l : {1, 2, 10, 100, 1000, 3350}) {
    const double beta = l + 1.0;
    for (double frac : {0.01, 0.3, 0.9}) {
      SCOPED_TRACE(::testing::Message() << "l=" << l << " r=" << frac);
      const double x = std::log(beta * frac);
      const Results fresh = run(*ev, {beta, l, 1}, x);
      EXPECT_EQ(ev->last_v().m, 0.0);
      EXPECT_NEAR(fresh.g, l, 4 * l * DBL_EPSILON);
      const double r = std::exp(x) / beta;
      const double c = std::sqrt(1.0 - r * r);
      if (std::fabs(fresh.u) >= DBL_MIN) {
        EXPECT_EQ(bits(fresh.D), bits((l + 1.0) * c * fresh.u));
      } else {
        // Below the double range (down to 1e-6700 here): D / u from the
        // wide values, one rounding away from (l + 1) c.
        const Wide D = ev->last_D(), u = ev->last_u();
        const double ratio = std::ldexp(D.m / u.m, D.e - u.e);
        EXPECT_NEAR(ratio / ((l + 1.0) * c), 1.0, 2 * DBL_EPSILON);
      }
      // After other contexts: a larger start index, the other geometry,
      // a closed beta whose AK2 vanishes elsewhere.
      auto other = std::make_unique<Evaluator>();
      run(*other, {3e7, 3350, -1}, std::log(335.0));
      run(*other, {beta + 7, l + 5, 1}, std::log(0.5 * (l + 5)));
      run(*other, {beta, l, -1}, x);
      EXPECT_TRUE(run(*other, {beta, l, 1}, x) == fresh);
      run(*other, {beta + 3, l + 2, 1}, x);
      EXPECT_TRUE(run(*other, {beta, l, 1}, x, true) == fresh);
    }
  }
}

// l = 1: u is U1 to rounding; the recurrence only supplies a scale that
// cancels.
TEST_F(EvaluatorCases, FirstMultipoleIsTheClosedForm) {
  struct P {
    int K;
    double beta, x;
  };
  for (const P& p : {P{-1, 1.0, -2.0}, P{-1, 1e-4, -8.0}, P{-1, 1e4, 1.0}, P{1, 2.0, -1.0}, P{1, 50.0, 3.0},
                     P{1, 3e7, 2.0}}) {
    SCOPED_TRACE(::testing::Message() << "K=" << p.K << " beta=" << p.beta << " x=" << p.x);
    run(*ev, {p.beta, 1, p.K}, p.x);
    const quad U1 = quad_phi(p.K, 1, p.beta, widen(double_point(p.K, p.beta, p.x)), 1).U1;
    QuadResult q;
    const double tol = budget_at(p.K, 1, p.beta, p.x, &q);
    EXPECT_LE(to_double(relative_difference(widened(ev->last_u()), U1)), tol);
  }
}

// u below the double range: out.u is 0 or subnormal, F = -1, g is finite,
// positive and right, and the wide u matches the quad recurrence.
TEST_F(EvaluatorCases, BelowTheDoubleRange) {
  struct P {
    int K, l;
    double beta, beta_r;
  };
  for (const P& p : {P{1, 3350, 3352.0, 335.0}, P{-1, 3350, 3e7, 335.0}, P{1, 1000, 1001.0, 100.0},
                     P{-1, 1000, 1e4, 150.0}, P{1, 250, 300.0, 2.0}}) {
    SCOPED_TRACE(::testing::Message() << "K=" << p.K << " l=" << p.l << " beta=" << p.beta);
    const double x = std::log(p.beta_r);
    const Results r = run(*ev, {p.beta, p.l, p.K}, x);
    QuadResult q;
    const double tol = budget_at(p.K, p.l, p.beta, x, &q);
    ASSERT_LT(q.u, 0x1p-1074Q);  // the case is what it claims
    EXPECT_TRUE(r.u == 0.0 || std::fpclassify(r.u) == FP_SUBNORMAL);
    EXPECT_EQ(r.F, -1.0);
    EXPECT_TRUE(std::isfinite(r.g));
    EXPECT_GT(r.g, 0.0);
    EXPECT_LE(to_double(relative_difference(r.g, q.g)), 10 * tol);
    EXPECT_LE(to_double(relative_difference(widened(ev->last_u()), q.u)), tol);
    EXPECT_LE(to_double(relative_difference(widened(ev->last_D()), q.D)), 10 * tol);
  }
}

// Open geometry with beta below l is evaluated normally: the guard concerns
// closed geometry only.
TEST_F(EvaluatorCases, OpenGeometryAcceptsBetaBelowL) {
  const Results r = run(*ev, {0.5, 100, -1}, std::log(10.0));
  EXPECT_TRUE(std::isfinite(r.F));
  EXPECT_GT(r.u, 0.0);
}

// The guard: closed geometry with beta not above l writes the two lines and
// ends the run with status 0, before anything is written.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void evaluate_with_stdout_to(const std::string& path, const Param& p) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) std::_Exit(3);
  ::close(fd);
  static Evaluator ev;
  ev.param = p;
  double F = 7, g = 7;
  ev.fujl(1.0, F, g);
  std::_Exit(4);  // not reached when the guard fires
}

TEST(EvaluatorGuardDeathTest, ClosedGeometryNeedsBetaAboveL) {
  // Forked without re-executing, so the child writes where this process
  // reads (the path carries this process's id).
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::string path = ::testing::TempDir() + "vantrel_guard_" + std::to_string(::getpid()) + ".txt";
  for (const Param& p : {Param{10.0, 10, 1}, Param{3.0, 10, 1}, Param{NAN, 2, 1}, Param{100.5, 101, 1}}) {
    SCOPED_TRACE(::testing::Message() << "beta=" << p.beta << " l=" << p.l);
    std::remove(path.c_str());
    EXPECT_EXIT(evaluate_with_stdout_to(path, p), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_file(path), " Illegal for closed Universes\n must have beta> l\n");
  }
  std::remove(path.c_str());
}

// The table-reusing entry gives fujl's results bit for bit over a sweep of
// contexts and points, rebuilding only when the context changes; the
// counters add up.
TEST_F(EvaluatorCases, CachedEntryMatchesFujlBitForBit) {
  auto cached = std::make_unique<Evaluator>();
  const Param params[] = {
      {1e-4, 2, -1},  {3e7, 2, -1},  {4.0, 2, 1},    {16.0, 1000, -1}, {1001.0, 1000, 1},
      {1e4, 3350, 1}, {1.0, 3350, -1}, {3352.0, 3350, 1}, {2.0, 1, 1},   {1e4, 1000, -1},
  };
  std::uint64_t steps = 0, calls = 0, builds = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (const Param& p : params) {
      ++builds;
      const int N = start_index(p.K, p.l, p.beta);
      for (double frac : {1e-3, 0.05, 0.4, 0.8, 1.0, 1.7}) {
        if (p.K == 1 && frac * p.l > p.beta) continue;
        const double x = std::log(frac * p.l);
        SCOPED_TRACE(::testing::Message() << "K=" << p.K << " l=" << p.l << " beta=" << p.beta << " x=" << x);
        const Results a = run(*ev, p, x);
        const Results b = run(*cached, p, x, true);
        EXPECT_TRUE(a == b);
        const Wide ua = ev->last_u(), ub = cached->last_u();
        EXPECT_EQ(bits(ua.m), bits(ub.m));
        EXPECT_EQ(ua.e, ub.e);
        steps += static_cast<std::uint64_t>(N);
        ++calls;
      }
    }
  }
  EXPECT_EQ(cached->counters.calls, calls);
  EXPECT_EQ(cached->counters.steps, steps);
  EXPECT_EQ(cached->counters.builds, builds);
  EXPECT_EQ(ev->counters.builds, calls);

  // A context set up front with prepare() is not rebuilt.
  cached->param = {1e4, 100, -1};
  cached->prepare();
  const std::uint64_t before = cached->counters.builds;
  double F = 0, g = 0;
  cached->fujl_cached(std::log(20.0), F, g);
  EXPECT_EQ(cached->counters.builds, before);
  EXPECT_TRUE(run(*ev, {1e4, 100, -1}, std::log(20.0)) == (Results{F, g, cached->out.u, cached->out.D}));
}

// Arguments outside the tables give NaN results and touch no memory beyond
// them (the sanitizer build checks the latter); the largest multipole that
// fits is evaluated.
TEST_F(EvaluatorCases, ArgumentsOutsideTheTablesGiveNaN) {
  for (const Param& p : {Param{1.0, 0, -1}, Param{1.0, -3, -1}, Param{1e4, kMaxMultipole + 1, -1},
                         Param{1e4, 2147483647, -1}, Param{100.5, 100, 1}, Param{0.5, 2, 0}}) {
    SCOPED_TRACE(::testing::Message() << "beta=" << p.beta << " l=" << p.l << " K=" << p.K);
    for (bool cached : {false, true}) {
      const Results r = run(*ev, p, 0.1, cached);
      EXPECT_TRUE(std::isnan(r.F) && std::isnan(r.g) && std::isnan(r.u) && std::isnan(r.D));
    }
  }
  const Results top = run(*ev, {1e5, kMaxMultipole, -1}, std::log(0.5 * kMaxMultipole));
  EXPECT_TRUE(std::isfinite(top.F) && std::isfinite(top.g));
  EXPECT_GT(top.g, 0.0);
  EXPECT_GT(ev->last_u().m, 0.0);  // far below the double range there
  // A huge closed beta: the start index is N_open, with no conversion of
  // beta - 1 to an integer.
  const Results huge = run(*ev, {1e300, 10, 1}, 5.0);
  EXPECT_TRUE(std::isfinite(huge.g));
}

// Points far outside the program's searches (r about 1e-40), where the
// members outgrow the double range: the recurrence is redone with wide
// members, and the results stay finite.  (Their bits are checked against the
// extended-format model in the x87 test.)
TEST_F(EvaluatorCases, ExtremePointsUseWideMembers) {
  const std::uint64_t before = ev->counters.wide_runs;
  const Results r = run(*ev, {1.0, 2, -1}, -92.0);
  EXPECT_EQ(ev->counters.wide_runs, before + 1);
  EXPECT_TRUE(std::isfinite(r.F) && std::isfinite(r.g));
  // The program's own points never need them.
  const std::uint64_t mid = ev->counters.wide_runs;
  run(*ev, {3e7, 2, -1}, -5.9003038116354354);
  run(*ev, {1e-4, 2, -1}, -15.45721653068836);
  run(*ev, {3352.0, 3350, 1}, 5.8141305318250662);
  EXPECT_EQ(ev->counters.wide_runs, mid);
}

}  // namespace
}  // namespace vantrel::bessel::test
