#include "roots/braroot.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using vantrel::roots::braroot;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Same double, bit for bit; any two NaNs count as the same.
bool same(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Wraps a function of x, records every point evaluated, and returns NaN once
// `fuse` evaluations have been made, so that a walk that fails to stop ends
// instead of hanging the suite.
struct Recorder {
  explicit Recorder(std::function<double(double)> v, std::int64_t f = 10000)
      : value(std::move(v)), fuse(f) {}
  std::function<double(double)> value;
  std::int64_t fuse;
  std::vector<double> points;

  void operator()(double x, double& f, double& dfdx) {
    points.push_back(x);
    f = static_cast<std::int64_t>(points.size()) > fuse ? kNaN : value(x);
    dfdx = 12345.0;  // never used by the walk
  }
};

struct WalkCase {
  std::string name;
  std::function<double(double)> value;
  double x;      // guess
  double xprev;  // entered previous point (not read)
  double fprev;  // entered previous value
  double step;
  // expected on return
  double x_out;
  double xprev_out;
  double f_out;
  double fprev_out;
  std::int64_t evaluations;
};

double cubic(double x) { return x * x * x - 2.0 * x - 5.0; }
double shifted_tanh(double x) { return std::tanh(x - 0.3); }

const std::vector<WalkCase>& walk_cases() {
  static const std::vector<WalkCase> cases = {
      // Exact zero at the guess: one evaluation, the entries untouched.
      {"ZeroAtGuess", [](double x) { return x - 1.0; }, 1.0, 5.0, 0.0, 0.5,
       1.0, 5.0, 0.0, 0.0, 1},
      {"ZeroAtGuessAfterNonZeroEntry", [](double x) { return x - 1.0; }, 1.0, 5.0, -3.0, 0.5,
       1.0, 5.0, 0.0, -3.0, 1},
      // Previous value 0 cannot end the walk: at least one step is taken.
      {"EnteredZeroTakesAStep", [](double x) { return x - 0.25; }, 0.0, 0.0, 0.0, 0.5,
       0.5, 0.0, 0.25, -0.25, 2},
      {"EnteredMinusZeroTakesAStep", [](double x) { return x + 0.25; }, 0.0, 0.0, -0.0, 0.5,
       -0.5, 0.0, -0.25, 0.25, 2},
      // An entered value of opposite sign ends the walk at once.
      {"EnteredOppositeSign", [](double x) { return x - 1.0; }, 0.0, 9.0, 2.0, 0.5,
       0.0, 9.0, -1.0, 2.0, 1},
      {"EnteredTinyOppositeSign", [](double) { return -1e-200; }, 0.0, 9.0, 1e-200, 0.5,
       0.0, 9.0, -1e-200, 1e-200, 1},
      // Walks up through negative values and down through positive ones; the
      // previous point is the last one before the change.
      {"WalkUpCubic", cubic, 0.0, 0.0, 0.0, 0.5,
       2.5, 2.0, cubic(2.5), cubic(2.0), 6},
      {"WalkDownTanh", shifted_tanh, 2.0, 2.0, 0.0, 0.5,
       0.0, 0.5, shifted_tanh(0.0), shifted_tanh(0.5), 5},
      {"WalkUpEndsOnExactZero", [](double x) { return x - 2.0; }, 0.0, 0.0, 0.0, 0.5,
       2.0, 1.5, 0.0, -0.5, 5},
      {"WalkDownEndsOnExactZero", [](double x) { return x + 1.0; }, 0.0, 0.0, 0.0, 0.25,
       -1.0, -0.75, 0.0, 0.25, 5},
      // Infinity against zero is not a sign change but ends the walk.
      {"PlusInfinityAtGuess", [](double) { return kInf; }, 3.0, 3.0, 0.0, 0.5,
       3.0, 3.0, kInf, 0.0, 1},
      {"MinusInfinityAtGuess", [](double) { return -kInf; }, 3.0, 3.0, 0.0, 0.5,
       3.0, 3.0, -kInf, 0.0, 1},
      {"InfinityAfterSteps", [](double x) { return x < 1.2 ? x - 2.0 : kInf; }, 0.0, 0.0, 0.0, 0.5,
       1.5, 1.0, kInf, -1.0, 4},
      // Not a number ends the walk where it arises.
      {"NaNAtGuess", [](double) { return kNaN; }, 3.0, 4.0, 0.0, 0.5,
       3.0, 4.0, kNaN, 0.0, 1},
      {"NaNEntered", [](double x) { return x; }, 3.0, 4.0, kNaN, 0.5,
       3.0, 4.0, 3.0, kNaN, 1},
      {"NaNDuringWalk", [](double x) { return x < 1.2 ? x - 3.0 : kNaN; }, 0.0, 0.0, 0.0, 0.5,
       1.5, 1.0, kNaN, -2.0, 4},
      // Tiny values whose product underflows to zero still end the walk.
      {"TinyValuesUp", [](double x) { return x < 0.75 ? -1e-200 : 1e-200; }, 0.0, 0.0, 0.0, 0.5,
       1.0, 0.5, 1e-200, -1e-200, 3},
      {"SubnormalValuesDown",
       [](double x) { return x > 0.25 ? std::numeric_limits<double>::denorm_min()
                                       : -std::numeric_limits<double>::denorm_min(); },
       1.0, 1.0, 0.0, 0.5,
       0.0, 0.5, -std::numeric_limits<double>::denorm_min(),
       std::numeric_limits<double>::denorm_min(), 3},
  };
  return cases;
}

void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class BrarootWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(BrarootWalk, LeavesTheFourValuesAndCount) {
  const WalkCase& c = GetParam();
  Recorder fn{c.value};
  double x = c.x;
  double xprev = c.xprev;
  double f = 777.0;
  double fprev = c.fprev;
  const std::int64_t evaluations = braroot(x, xprev, f, fprev, c.step, fn);

  EXPECT_EQ(evaluations, c.evaluations);
  EXPECT_EQ(static_cast<std::int64_t>(fn.points.size()), c.evaluations);
  EXPECT_TRUE(same(x, c.x_out)) << x;
  EXPECT_TRUE(same(xprev, c.xprev_out)) << xprev;
  EXPECT_TRUE(same(f, c.f_out)) << f;
  EXPECT_TRUE(same(fprev, c.fprev_out)) << fprev;
  // The last point evaluated is the current point: one evaluation per point.
  ASSERT_FALSE(fn.points.empty());
  EXPECT_TRUE(same(fn.points.back(), x));
}

INSTANTIATE_TEST_SUITE_P(Cases, BrarootWalk, ::testing::ValuesIn(walk_cases()),
                         [](const auto& info) { return info.param.name; });

// Long walks with a step that is not a binary fraction: every point must be
// the previous one plus (or minus) the step, compared against a loop of the
// same additions.  Walks that end within 100,000 evaluations are exact from
// first to last; a walk that needs 150,000 steps matches for its first
// 100,000 evaluations and then doubles its step before every further move.
struct LongWalk {
  std::string name;
  double guess;
  double step;
  bool up;
  std::int64_t target;  // evaluations an exact walk would need
  bool guarded;         // whether the walk outlasts the exact evaluations
};

void PrintTo(const LongWalk& c, std::ostream* os) { *os << c.name; }

class BrarootLongWalk : public ::testing::TestWithParam<LongWalk> {};

TEST_P(BrarootLongWalk, PointsAreRepeatedAdditions) {
  const LongWalk& c = GetParam();
  // The points of an exact walk, formed one addition at a time.
  std::vector<double> exact{c.guess};
  while (static_cast<std::int64_t>(exact.size()) < c.target) {
    exact.push_back(c.up ? exact.back() + c.step : exact.back() - c.step);
  }
  // The root lies between the last two points of the exact walk.
  const double root = (exact[exact.size() - 2] + exact.back()) * 0.5;
  Recorder fn{[&](double x) { return x - root; }, 1000000};

  double x = c.guess;
  double xprev = c.guess;
  double f = 0.0;
  double fprev = 0.0;
  double step = c.step;
  const std::int64_t evaluations = braroot(x, xprev, f, fprev, step, fn);
  EXPECT_EQ(step, c.step);
  ASSERT_EQ(static_cast<std::int64_t>(fn.points.size()), evaluations);

  // The bracket encloses the root in either case.
  EXPECT_EQ(f > 0.0, c.up);
  EXPECT_EQ(fprev < 0.0, c.up);
  EXPECT_LT(std::fmin(xprev, x), root);
  EXPECT_GT(std::fmax(xprev, x), root);
  EXPECT_TRUE(same(fn.points.back(), x));
  EXPECT_TRUE(same(fn.points[fn.points.size() - 2], xprev));

  if (!c.guarded) {
    ASSERT_EQ(evaluations, c.target);
    for (std::size_t i = 0; i < exact.size(); ++i) {
      ASSERT_TRUE(same(fn.points[i], exact[i])) << "point " << i;
    }
    EXPECT_TRUE(same(x, exact.back()));
    EXPECT_TRUE(same(xprev, exact[exact.size() - 2]));
    return;
  }

  const std::int64_t kExact = vantrel::roots::kBrarootExactEvaluations;
  // Doubling from step 0.1 covers the remaining 50,000 steps in about 16
  // further evaluations.
  ASSERT_GT(evaluations, kExact);
  EXPECT_LE(evaluations, kExact + 20);
  for (std::int64_t i = 0; i < kExact; ++i) {
    ASSERT_TRUE(same(fn.points[i], exact[i])) << "point " << i;
  }
  // From there on, each move is twice the one before.
  double moved = c.step;
  for (std::int64_t i = kExact; i < evaluations; ++i) {
    moved += moved;
    const double previous = fn.points[i - 1];
    EXPECT_TRUE(same(fn.points[i], c.up ? previous + moved : previous - moved)) << "point " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Walks, BrarootLongWalk,
    ::testing::Values(LongWalk{"UpByTenths", -2.3, 0.1, true, 733, false},
                      LongWalk{"DownByTenths", 10.0, 0.1, false, 134, false},
                      LongWalk{"Evaluations99999", -2.3, 0.1, true, 99999, false},
                      LongWalk{"Evaluations100000", -2.3, 0.1, true, 100000, false},
                      LongWalk{"Steps150000Up", -2.3, 0.1, true, 150001, true},
                      LongWalk{"Steps150000Down", 7.7, 0.1, false, 150001, true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
