// Special cases of the evaluator: strong growth, closed geometry at
// beta = l + 1, l = 1, u below the double range, the guard's status, tables
// kept between evaluations, arguments outside the tables, and points where
// the recurrence needs the wide members.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <memory>

#include "bessel/evaluator.hpp"
#include "error_budget.hpp"

namespace vantrel::bessel::test {
namespace {

std::uint64_t bits(double d) { return std::bit_cast<std::uint64_t>(d); }

// The results, and u, v and D before their rounding.
struct Evaluated {
  Result r;
  Unrounded w;
  bool operator==(const Evaluated& o) const {
    return bits(r.F) == bits(o.r.F) && bits(r.g) == bits(o.r.g) && bits(r.u) == bits(o.r.u) &&
           bits(r.v) == bits(o.r.v) && bits(r.D) == bits(o.r.D) && bits(w.u.m) == bits(o.w.u.m) &&
           w.u.e == o.w.u.e && bits(w.D.m) == bits(o.w.D.m) && w.D.e == o.w.D.e;
  }
};

// With an evaluator, which keeps its tables from one evaluation to the next.
Evaluated run(Evaluator& ev, const Mode& m, double x) {
  Evaluated e;
  e.r = ev.evaluate(make_context(m), x, e.w);
  return e;
}

// With tables filled for this evaluation alone.
Evaluated run_fresh(const Mode& m, double x) {
  static Coefficients coefficients;
  const Context ctx = make_context(m);
  if (ctx.usable) coefficients.fill(ctx);
  Evaluated e;
  e.r = evaluate(ctx, coefficients, x, e.w);
  return e;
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
  const Evaluated e = run(*ev, {1e4, 1000, -1}, x);
  const Result& r = e.r;
  QuadResult q;
  const double tol = error_budget(-1, 1000, 1e4, x, &q).u;
  EXPECT_LE(to_double(relative_difference(widened(e.w.u), q.u)), tol);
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
      const Evaluated first = run(*ev, {beta, l, 1}, x);
      const Result& fresh = first.r;
      EXPECT_EQ(first.w.v.m, 0.0);
      EXPECT_EQ(fresh.v, 0.0);
      EXPECT_NEAR(fresh.g, l, 4 * l * DBL_EPSILON);
      const double r = std::exp(x) / beta;
      const double c = std::sqrt(1.0 - r * r);
      if (std::fabs(fresh.u) >= DBL_MIN) {
        EXPECT_EQ(bits(fresh.D), bits((l + 1.0) * c * fresh.u));
      } else {
        // Below the double range (down to 1e-6700 here): D / u from the
        // wide values, one rounding away from (l + 1) c.
        const Wide D = first.w.D, u = first.w.u;
        const double ratio = std::ldexp(D.m / u.m, D.e - u.e);
        EXPECT_NEAR(ratio / ((l + 1.0) * c), 1.0, 2 * DBL_EPSILON);
      }
      // After other contexts: a larger start index, the other geometry,
      // a closed beta whose a_j vanishes elsewhere; and with tables filled
      // for the one evaluation.
      auto other = std::make_unique<Evaluator>();
      run(*other, {3e7, 3350, -1}, std::log(335.0));
      run(*other, {beta + 7, l + 5, 1}, std::log(0.5 * (l + 5)));
      run(*other, {beta, l, -1}, x);
      EXPECT_TRUE(run(*other, {beta, l, 1}, x) == first);
      run(*other, {beta + 3, l + 2, 1}, x);
      EXPECT_TRUE(run(*other, {beta, l, 1}, x) == first);
      EXPECT_TRUE(run_fresh({beta, l, 1}, x) == first);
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
    const Evaluated e = run(*ev, {p.beta, 1, p.K}, p.x);
    const quad U1 = quad_phi(p.K, 1, p.beta, widen(double_point(p.K, p.beta, p.x)), 1).U1;
    const double tol = error_budget(p.K, 1, p.beta, p.x).u;
    EXPECT_LE(to_double(relative_difference(widened(e.w.u), U1)), tol);
  }
}

// u below the double range: the stored u is 0 or subnormal, F = -1, g is finite,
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
    const Evaluated e = run(*ev, {p.beta, p.l, p.K}, x);
    const Result& r = e.r;
    QuadResult q;
    const double tol = error_budget(p.K, p.l, p.beta, x, &q).u;
    ASSERT_LT(q.u, 0x1p-1074Q);  // the case is what it claims
    EXPECT_TRUE(r.u == 0.0 || std::fpclassify(r.u) == FP_SUBNORMAL);
    EXPECT_EQ(r.F, -1.0);
    EXPECT_TRUE(std::isfinite(r.g));
    EXPECT_GT(r.g, 0.0);
    EXPECT_LE(to_double(relative_difference(r.g, q.g)), 10 * tol);
    EXPECT_LE(to_double(relative_difference(widened(e.w.u), q.u)), tol);
    EXPECT_LE(to_double(relative_difference(widened(e.w.D), q.D)), 10 * tol);
  }
}

// Open geometry with beta below l is evaluated normally: the guard concerns
// closed geometry only.
TEST_F(EvaluatorCases, OpenGeometryAcceptsBetaBelowL) {
  const Result r = run(*ev, {0.5, 100, -1}, std::log(10.0)).r;
  EXPECT_TRUE(std::isfinite(r.F));
  EXPECT_GT(r.u, 0.0);
}

// The guard: closed geometry with beta not above l is refused with a
// status (the program then shows it and stops), and the context it leaves
// evaluates to NaN.  Closed geometry just above l, and open geometry at any
// beta, are accepted.
TEST_F(EvaluatorCases, ClosedGeometryNeedsBetaAboveL) {
  struct Case {
    Mode mode;
    Status status;
  };
  const Case cases[] = {
      {{10.0, 10, 1}, Status::closed_needs_beta_above_l}, {{3.0, 10, 1}, Status::closed_needs_beta_above_l},
      {{NAN, 2, 1}, Status::closed_needs_beta_above_l},   {{100.5, 101, 1}, Status::closed_needs_beta_above_l},
      {{11.0, 10, 1}, Status::ok},                        {{10.0, 10, -1}, Status::ok},
      {{3.0, 10, -1}, Status::ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "beta=" << c.mode.beta << " l=" << c.mode.l << " K=" << c.mode.K);
    Context ctx;
    EXPECT_EQ(make_context(c.mode, ctx), c.status);
    EXPECT_EQ(ctx.usable, c.status == Status::ok);
    EXPECT_EQ(make_context(c.mode).usable, ctx.usable);
    const Result r = ev->evaluate(ctx, 1.0);
    EXPECT_EQ(std::isnan(r.F), c.status != Status::ok);
  }
}

// Tables kept from one evaluation to the next give the results of tables
// filled for each evaluation, bit for bit, over a sweep of contexts and
// points; they are filled again only when the context changes, and the
// counters add up.
TEST_F(EvaluatorCases, KeptTablesMatchFreshTablesBitForBit) {
  const Mode modes[] = {
      {1e-4, 2, -1},  {3e7, 2, -1},  {4.0, 2, 1},    {16.0, 1000, -1}, {1001.0, 1000, 1},
      {1e4, 3350, 1}, {1.0, 3350, -1}, {3352.0, 3350, 1}, {2.0, 1, 1},   {1e4, 1000, -1},
  };
  std::uint64_t steps = 0, calls = 0, builds = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (const Mode& p : modes) {
      ++builds;
      const int N = start_index(p.K, p.l, p.beta);
      for (double frac : {1e-3, 0.05, 0.4, 0.8, 1.0, 1.7}) {
        if (p.K == 1 && frac * p.l > p.beta) continue;
        const double x = std::log(frac * p.l);
        SCOPED_TRACE(::testing::Message() << "K=" << p.K << " l=" << p.l << " beta=" << p.beta << " x=" << x);
        EXPECT_TRUE(run(*ev, p, x) == run_fresh(p, x));
        steps += static_cast<std::uint64_t>(N);
        ++calls;
      }
    }
  }
  EXPECT_EQ(ev->counters().calls, calls);
  EXPECT_EQ(ev->counters().steps, steps);
  EXPECT_EQ(ev->counters().builds, builds);
}

// Arguments outside the tables give NaN results and touch no memory beyond
// them (the sanitizer build checks the latter); the largest multipole that
// fits is evaluated.
TEST_F(EvaluatorCases, ArgumentsOutsideTheTablesGiveNaN) {
  for (const Mode& p : {Mode{1.0, 0, -1}, Mode{1.0, -3, -1}, Mode{1e4, kMaxMultipole + 1, -1},
                        Mode{1e4, 2147483647, -1}, Mode{100.5, 100, 1}, Mode{0.5, 2, 0}}) {
    SCOPED_TRACE(::testing::Message() << "beta=" << p.beta << " l=" << p.l << " K=" << p.K);
    for (const Result& r : {run(*ev, p, 0.1).r, run_fresh(p, 0.1).r})
      EXPECT_TRUE(std::isnan(r.F) && std::isnan(r.g) && std::isnan(r.u) && std::isnan(r.v) && std::isnan(r.D));
  }
  const Evaluated top = run(*ev, {1e5, kMaxMultipole, -1}, std::log(0.5 * kMaxMultipole));
  EXPECT_TRUE(std::isfinite(top.r.F) && std::isfinite(top.r.g));
  EXPECT_GT(top.r.g, 0.0);
  EXPECT_GT(top.w.u.m, 0.0);  // far below the double range there
  // A huge closed beta: the start index is N_open, with no conversion of
  // beta - 1 to an integer.
  EXPECT_TRUE(std::isfinite(run(*ev, {1e300, 10, 1}, 5.0).r.g));
}

// Points far outside the program's searches (r about 1e-40), where the
// members outgrow the double range: the recurrence is redone with wide
// members, and the results stay finite.  (Their bits are checked against the
// extended-format model in the x87 test.)
TEST_F(EvaluatorCases, ExtremePointsUseWideMembers) {
  const std::uint64_t before = ev->counters().wide_runs;
  const Result r = run(*ev, {1.0, 2, -1}, -92.0).r;
  EXPECT_EQ(ev->counters().wide_runs, before + 1);
  EXPECT_TRUE(std::isfinite(r.F) && std::isfinite(r.g));
  // The program's own points never need them.
  const std::uint64_t mid = ev->counters().wide_runs;
  run(*ev, {3e7, 2, -1}, -5.9003038116354354);
  run(*ev, {1e-4, 2, -1}, -15.45721653068836);
  run(*ev, {3352.0, 3350, 1}, 5.8141305318250662);
  EXPECT_EQ(ev->counters().wide_runs, mid);
}

}  // namespace
}  // namespace vantrel::bessel::test
