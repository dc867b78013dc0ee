// The search finds the first crossing from below: from any cold start,
// where later crossings exist, where the crossing lies beyond the point up
// to which u provably rises (next to the first maximum), and it reports
// no crossing when the first maximum stays below the threshold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "exact/evaluation.hpp"
#include "exact/exact_cutoff.hpp"
#include "exact/search.hpp"
#include "tests/exact/quad_cutoff.hpp"

namespace vantrel::exact::test {
namespace {

// l u at x (NaN where the evaluation fails).
double l_u(const Problem& p, double x) {
  const Value v = value_at(p, x);
  if (!v.usable) return std::numeric_limits<double>::quiet_NaN();
  return p.l * (v.positive ? 1.0 : -1.0) * std::exp(v.log_u);
}

Search run_from(const Problem& p, double first) {
  Search s;
  s.begin_at(p, first);
  run_search(s);
  return s;
}

// The first maximum of u: the first x of a fine grid from x_rise on where
// u stops rising, refined by bisection on the sign of g.
double first_maximum(const Problem& p) {
  double a = p.x_rise, step = 1e-3;
  double b = a;
  for (;;) {
    b = std::min(a + step, p.x_top);
    const Value v = value_at(p, b);
    if (!(v.usable && v.positive && v.g > 0) ) break;
    if (b >= p.x_top) return p.x_top;
    a = b;
  }
  for (int i = 0; i < 60; ++i) {
    const double m = 0.5 * (a + b);
    const Value v = value_at(p, m);
    (v.usable && v.positive && v.g > 0 ? a : b) = m;
  }
  return a;
}

struct Start {
  int K;
  int l;
  double beta;
  double eps;
};

TEST(ExactSearch, ColdStartsAnywhereBelowTheRiseGiveTheSameCutoff) {
  const Start kStarts[] = {
      {-1, 2, 1e9, 1e-30}, {-1, 3000, 1e-4, 1e-6}, {-1, 1000, 1e4, 1e-3},
      {1, 10, 11.0, 1e-6}, {1, 9506, 9507.0, 1e-10}, {1, 100, 1e6, 1e-6},
  };
  for (const Start& c : kStarts) {
    SCOPED_TRACE(testing::Message() << "K=" << c.K << " l=" << c.l << " beta=" << c.beta << " eps=" << c.eps);
    Cutoff usual;
    ASSERT_EQ(exact_cutoff(c.l, c.beta, c.K, c.eps, usual), Status::ok);
    Problem p;
    make_problem(c.l, c.beta, c.K, c.eps, p);
    for (const double first : {-150.0, usual.x - 5.0, usual.x - 1e-3, usual.x + 1e-3, p.x_rise, p.x_rise + 50.0}) {
      SCOPED_TRACE(testing::Message() << "start " << first);
      const Search s = run_from(p, first);
      ASSERT_EQ(s.status(), Status::ok);
      EXPECT_NEAR(s.result().x, usual.x, 1e-11 + usual.err + s.result().err);
      EXPECT_NEAR(s.result().D / usual.D, 1.0, 1e-9);
    }
  }
}

// A search that starts on the cutoff, or within rounding of it, ends there
// at once: a Newton step too small to move x (below half a unit in its
// last place) means the point is the root.  Closed beta = l + 1, where
// ln u is linear in x and Newton's first step lands on the root, and an
// open point whose second step does; and from a cold start, where these
// points took 40 evaluations or ended as `internal`.
TEST(ExactSearch, AStartOnTheCutoffEndsThere) {
  const Start kAtRoot[] = {
      {1, 9506, 9507.0, 1.3645831365889294e-30},  // h >= 0 at a start one unit above
      {1, 9506, 9507.0, 1e-30},
      {1, 100, 101.0, 1e-3},
      {1, 335, 336.0, 1.8852122502297203e-07},
      {-1, 8212, 58.894219249244259, 3.3005534382101414e-09},
  };
  for (const Start& c : kAtRoot) {
    SCOPED_TRACE(testing::Message() << "K=" << c.K << " l=" << c.l << " beta=" << c.beta << " eps=" << c.eps);
    Search cold;
    ASSERT_EQ(cold.begin(c.l, c.beta, c.K, c.eps), Status::ok);
    ASSERT_EQ(run_search(cold), Status::ok);
    EXPECT_LE(cold.evaluations(), 6);
    const Cutoff usual = cold.result();
    Problem p;
    make_problem(c.l, c.beta, c.K, c.eps, p);
    for (int units = -3; units <= 3; ++units) {
      double first = usual.x;
      for (int i = 0; i < std::abs(units); ++i) first = std::nextafter(first, units < 0 ? -INFINITY : INFINITY);
      SCOPED_TRACE(testing::Message() << "start " << units << " units from the cutoff");
      const Search s = run_from(p, first);
      ASSERT_EQ(s.status(), Status::ok);
      EXPECT_LE(s.evaluations(), 2);
      EXPECT_NEAR(s.result().x, usual.x, usual.err + s.result().err);
    }
  }
}

// Thresholds near the first maximum, given as a fraction of its height:
// later crossings exist (u falls again after the maximum and, in open
// geometry, rises above the threshold in later lobes), and some crossings
// lie beyond x_rise, next to the maximum.
struct NearTop {
  int K;
  int l;
  double beta;
  double fraction;  // eps = fraction * l u(first maximum)
};

TEST(ExactSearch, FindsTheFirstCrossingWhereLaterOnesExist) {
  const NearTop kCases[] = {
      {1, 10, 12.0, 0.95},      // closed, u ~ sin^l cos: one more crossing, downward
      {1, 10, 12.0, 0.999999},  // crossing a hair below the maximum
      {1, 10, 11.0, 0.9},       // u ~ r^l: crossing between x_rise and r = 1
      {1, 1000, 1002.0, 0.5},
      {-1, 3, 1.0, 0.5},
      {-1, 1000, 10.0, 0.99},
      {-1, 1000, 1e4, 0.5},
      {-1, 2, 1e8, 0.9},
  };
  for (const NearTop& c : kCases) {
    SCOPED_TRACE(testing::Message() << "K=" << c.K << " l=" << c.l << " beta=" << c.beta << " fraction=" << c.fraction);
    Problem p;
    make_problem(c.l, c.beta, c.K, 1e-6, p);
    const double x_max = first_maximum(p);
    const double top = l_u(p, x_max);
    make_problem(c.l, c.beta, c.K, c.fraction * top, p);
    for (const double first : {first_guess(p), -100.0}) {
      const Search s = run_from(p, first);
      ASSERT_EQ(s.status(), Status::ok);
      const double x = s.result().x;
      EXPECT_LT(x, x_max + 1e-9);
      // Below the cutoff l u stays under eps all the way down.
      for (double d = 1e-7; d < 20.0; d *= 1.5) EXPECT_LT(l_u(p, x - d), p.eps) << "at x - " << d;
      // And the cutoff is the quad root there.
      const QuadCutoff ref = quad_cutoff(c.K, c.l, c.beta, p.eps, x);
      ASSERT_TRUE(ref.converged);
      EXPECT_NEAR(x, static_cast<double>(ref.x), 1e-9);
    }
  }
}

TEST(ExactSearch, NoCrossingWhenTheFirstMaximumStaysBelowTheThreshold) {
  const NearTop kCases[] = {
      {1, 10, 12.0, 1.001},   // closed, maximum inside (0, pi/2)
      {1, 10, 11.0, 1.001},   // closed, u rising up to r = 1
      {-1, 3, 1.0, 1.01},     // open
      {-1, 1000, 1e4, 1.5},   // open, later lobes of u are lower still
  };
  for (const NearTop& c : kCases) {
    SCOPED_TRACE(testing::Message() << "K=" << c.K << " l=" << c.l << " beta=" << c.beta << " fraction=" << c.fraction);
    Problem p;
    make_problem(c.l, c.beta, c.K, 1e-6, p);
    const double top = l_u(p, first_maximum(p));
    make_problem(c.l, c.beta, c.K, c.fraction * top, p);
    const Search s = run_from(p, first_guess(p));
    EXPECT_EQ(s.status(), Status::no_crossing);
    EXPECT_TRUE(std::isnan(s.result().x));
  }
}

}  // namespace
}  // namespace vantrel::exact::test
