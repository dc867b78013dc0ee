#include "roots/rtsafe.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "roots/braroot.hpp"

namespace {

using vantrel::roots::braroot;
using vantrel::roots::rtsafe;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const std::string kBracket = "root must be bracketed in rtsafe";
const std::string kLimit = "rtsafe exceeding maximum iterations";

bool same(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

using Eval = std::function<void(double, double&, double&)>;

// Records every point evaluated.
struct Recorder {
  explicit Recorder(Eval e) : eval(std::move(e)) {}
  Eval eval;
  std::vector<double> points;
  void operator()(double x, double& f, double& df) {
    points.push_back(x);
    eval(x, f, df);
  }
};

// F = x - a with its true derivative, or with a chosen (wrong) one.
Eval line(double a, double slope = 1.0) {
  return [a, slope](double x, double& f, double& df) {
    f = x - a;
    df = slope;
  };
}

// Value and derivative scripted by x: NaN at the listed points, x - a elsewhere.
Eval nan_at(std::vector<double> nan_points, double a) {
  return [nan_points, a](double x, double& f, double& df) {
    const bool nan = std::find(nan_points.begin(), nan_points.end(), x) != nan_points.end();
    f = nan ? kNaN : x - a;
    df = 1.0;
  };
}

enum class Last {
  kAny,           // not checked
  kEvaluated,     // the result is one of the points evaluated
  kLast,          // the result is the last point evaluated
  kNotEvaluated,  // the result was never evaluated
};

struct SolveCase {
  std::string name;
  Eval eval;
  double x1;
  double x2;
  double xacc;
  double expected;
  double tolerance;  // 0: the result must be exactly `expected`
  std::vector<std::string> messages;
  int evaluations;                  // -1: not checked exactly
  std::vector<double> first_points; // the evaluated points begin with these
  Last last = Last::kAny;
};

const std::vector<SolveCase>& solve_cases() {
  const double third = 1.0 / 3.0;
  static const std::vector<SolveCase> cases = {
      // Exact zeros at the ends: returned after the two end evaluations.
      {"F1ExactlyZero", line(1.0), 1.0, 3.0, 1e-10, 1.0, 0.0, {}, 2, {1.0, 3.0}},
      {"BothEndsZero", [](double, double& f, double& df) { f = 0.0; df = 1.0; },
       1.0, 2.0, 1e-10, 1.0, 0.0, {}, 2, {1.0, 2.0}},
      {"F2ExactlyZero", line(3.0), 1.0, 3.0, 1e-10, 3.0, 0.0, {}, 2, {1.0, 3.0}},
      // Equal ends with a non-zero value: refused, then a bisection of length
      // zero returns x1.
      {"EqualEndsRefused", line(3.0), 1.0, 1.0, 1e-10, 1.0, 0.0, {kBracket}, 3, {1.0, 1.0, 1.0}},
      // After a refused bracket the search goes on, oriented by F1 alone: with
      // both values positive, x1 is taken as the high end and the bisections
      // walk towards x2.
      {"BothEndsPositiveOrientedByF1", line(-5.0), 0.0, 1.0, 0.1, 0.9375, 0.0, {kBracket}, 6,
       {0.0, 1.0, 0.5, 0.5, 0.75, 0.875}, Last::kNotEvaluated},
      // Zero at the midpoint: a Newton step of length zero.
      {"MidpointExactlyZero", line(2.0), 1.0, 3.0, 1e-10, 2.0, 0.0, {}, 3, {1.0, 3.0, 2.0},
       Last::kLast},
      // A Newton step lands on the root; it becomes the high end, the next
      // steps bisect, and the accuracy test returns an estimate never
      // evaluated.
      {"LaterZeroThenBisection", line(0.75), 0.0, 2.0, 0.1, 0.65625, 0.0, {}, 6,
       {0.0, 2.0, 1.0, 0.75, 0.375, 0.5625}, Last::kNotEvaluated},
      // A Newton step may be as long as half the step before last, not half
      // the last step: after a step of 0.25 that followed one of 4, a Newton
      // step of 1 is taken.
      {"NewtonStepBoundedByStepBeforeLast",
       [](double x, double& f, double& df) {
         f = x - 0.75;
         df = x == 2.0 ? 5.0 : 1.0;
       },
       0.0, 4.0, 0.2, 0.5625, 0.0, {}, 6, {0.0, 4.0, 2.0, 1.75, 0.75, 0.375}, Last::kNotEvaluated},
      // An infinite derivative at an estimate that is also an end of the
      // bracket makes P not a number (0 times infinity), which still lets a
      // Newton step be taken: its length F/dF is zero and the estimate is
      // returned as it stands.
      {"NaNPTakesNewton",
       [](double x, double& f, double& df) {
         f = x - 0.375;
         df = x < 0.9 ? std::numeric_limits<double>::infinity() : 1.0;
       },
       0.0, 2.0, 1e-10, 0.375, 0.0, {}, 4, {0.0, 2.0, 1.0, 0.375}, Last::kLast},
      // Ends that are not a number: the message where its first condition
      // holds, and x1 before x2.
      {"F1NaNF2Positive", nan_at({0.0}, -5.0), 0.0, 1.0, 1e-10, 0.0, 0.0, {kBracket}, 2, {0.0, 1.0}},
      {"F1NaNF2Negative", nan_at({0.0}, 5.0), 0.0, 1.0, 1e-10, 0.0, 0.0, {}, 2, {0.0, 1.0}},
      {"F1PositiveF2NaN", nan_at({1.0}, -5.0), 0.0, 1.0, 1e-10, 1.0, 0.0, {kBracket}, 2, {0.0, 1.0}},
      {"F1NegativeF2NaN", nan_at({1.0}, 5.0), 0.0, 1.0, 1e-10, 1.0, 0.0, {}, 2, {0.0, 1.0}},
      {"BothEndsNaN", nan_at({0.0, 1.0}, 0.5), 0.0, 1.0, 1e-10, 0.0, 0.0, {kBracket}, 2, {0.0, 1.0}},
      {"F1ZeroF2NaN", nan_at({1.0}, 0.0), 0.0, 1.0, 1e-10, 0.0, 0.0, {}, 2, {0.0, 1.0}},
      // Not a number at an estimate: it becomes the low end and the next step
      // bisects (the derivative given is half the true one, so the first
      // Newton step lands on 1.5).
      {"NaNAtEstimate",
       [](double x, double& f, double& df) {
         const bool nan = x > 1.4 && x < 1.6;
         f = nan ? kNaN : x - 2.0;
         df = nan ? kNaN : 0.5;
       },
       1.0, 4.0, 1e-6, 2.0, 2e-6, {}, -1, {1.0, 4.0, 2.5, 1.5, 2.75}},
      // Ordinary refinements, in either order of the ends and for a function
      // that falls through its root.
      {"Cubic",
       [](double x, double& f, double& df) { f = x * x * x - 2.0 * x - 5.0; df = 3.0 * x * x - 2.0; },
       2.0, 3.0, 1e-12, 2.0945514815423265, 2e-12, {}, -1, {2.0, 3.0, 2.5}},
      {"CubicEndsReversed",
       [](double x, double& f, double& df) { f = x * x * x - 2.0 * x - 5.0; df = 3.0 * x * x - 2.0; },
       3.0, 2.0, 1e-12, 2.0945514815423265, 2e-12, {}, -1, {3.0, 2.0, 2.5}},
      {"FallingTanh",
       [](double x, double& f, double& df) {
         const double c = std::cosh(0.3 - x);
         f = std::tanh(0.3 - x);
         df = -1.0 / (c * c);
       },
       -1.0, 2.0, 1e-9, 0.3, 2e-9, {}, -1, {-1.0, 2.0, 0.5}},
      // Derivatives that are wrong still converge through bisection: one of
      // the wrong sign, and a slope like the evaluator's that matches dF/dx
      // only at the root.
      {"DerivativeOfWrongSign",
       [](double x, double& f, double& df) { f = std::tanh(x - 0.3); df = -1.0; },
       -1.0, 2.0, 1e-9, 0.3, 2e-9, {}, -1, {-1.0, 2.0, 0.5}},
      {"SlopeNotDerivative",
       [](double x, double& f, double& df) { f = std::exp(x) / 3.0 - 1.0; df = 1.0; },
       -4.0, 6.0, 1e-9, std::log(3.0), 2e-9, {}, -1, {-4.0, 6.0, 1.0}},
      // Accuracy zero: the search ends only when a step leaves the estimate
      // unchanged, and returns that (evaluated) estimate or the low end.
      {"AccuracyZeroNewton",
       [](double x, double& f, double& df) { f = x * x - 2.0; df = 2.0 * x; },
       1.0, 2.0, 0.0, std::sqrt(2.0), 4.5e-16, {}, -1, {1.0, 2.0, 1.5}, Last::kEvaluated},
      {"AccuracyZeroBisection", line(third, 0.0), 0.0, 1.0, 0.0, third, 1.2e-16, {}, -1,
       {0.0, 1.0, 0.5, 0.5, 0.25}, Last::kEvaluated},
      // The pass limit: a zero derivative forces bisection, and bisecting
      // towards a root at 0 keeps changing the estimate down to the smallest
      // subnormal (1075 halvings), so 1000 passes run out first.  The result
      // is the last estimate evaluated, -2^-999, after 1003 evaluations.
      {"PassLimit", line(0.0, 0.0), -1.0, 1.0, 0.0, -std::ldexp(1.0, -999), 0.0, {kLimit}, 1003,
       {-1.0, 1.0, 0.0, 0.0, -0.5, -0.25}, Last::kLast},
      // The same from the other side: a step function negative at 0, so the
      // estimates 2^-k all become the high end, and the last one is returned.
      {"PassLimitFromAbove",
       [](double x, double& f, double& df) {
         f = x > 0.0 ? 1.0 : -1.0;
         df = 0.0;
       },
       -1.0, 1.0, 0.0, std::ldexp(1.0, -999), 0.0, {kLimit}, 1003,
       {-1.0, 1.0, 0.0, 0.0, 0.5, 0.25}, Last::kLast},
  };
  return cases;
}

void PrintTo(const SolveCase& c, std::ostream* os) { *os << c.name; }

class RtsafeCase : public ::testing::TestWithParam<SolveCase> {};

TEST_P(RtsafeCase, ResultMessagesAndEvaluations) {
  const SolveCase& c = GetParam();
  Recorder fn{c.eval};
  std::vector<std::string> messages;
  const double result = rtsafe(fn, c.x1, c.x2, c.xacc,
                               [&](std::string_view m) { messages.emplace_back(m); });

  if (c.tolerance == 0.0) {
    EXPECT_TRUE(same(result, c.expected)) << result;
  } else {
    EXPECT_NEAR(result, c.expected, c.tolerance);
  }
  EXPECT_EQ(messages, c.messages);
  const int evaluations = static_cast<int>(fn.points.size());
  if (c.evaluations >= 0) {
    EXPECT_EQ(evaluations, c.evaluations);
  }
  EXPECT_LE(evaluations, 1003);
  ASSERT_GE(fn.points.size(), c.first_points.size());
  for (std::size_t i = 0; i < c.first_points.size(); ++i) {
    EXPECT_TRUE(same(fn.points[i], c.first_points[i])) << "point " << i << ": " << fn.points[i];
  }
  switch (c.last) {
    case Last::kAny:
      break;
    case Last::kEvaluated:
      EXPECT_NE(std::find(fn.points.begin(), fn.points.end(), result), fn.points.end());
      break;
    case Last::kLast:
      EXPECT_TRUE(same(fn.points.back(), result));
      break;
    case Last::kNotEvaluated:
      EXPECT_EQ(std::find(fn.points.begin(), fn.points.end(), result), fn.points.end());
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RtsafeCase, ::testing::ValuesIn(solve_cases()),
                         [](const auto& info) { return info.param.name; });

// The sweep's path: a walk that ends on an exact zero hands rtsafe a bracket
// whose current point is the root; one that ends there at its first
// evaluation hands it the guess twice.  Either way the root comes back after
// the two end evaluations and without a message.
TEST(RtsafeAfterBraroot, WalkEndedOnExactZero) {
  struct Walk {
    double guess;
    double root;
  };
  for (const Walk w : {Walk{0.0, 2.0}, Walk{2.0, 2.0}, Walk{5.0, 3.5}}) {
    SCOPED_TRACE(w.guess);
    Recorder fn{line(w.root)};
    double x = w.guess;
    double xprev = w.guess;
    double f = 0.0;
    double fprev = 0.0;
    braroot(x, xprev, f, fprev, 0.5, fn);
    ASSERT_EQ(f, 0.0);
    fn.points.clear();
    std::vector<std::string> messages;
    const double root = rtsafe(fn, xprev, x, 1e-8, [&](std::string_view m) { messages.emplace_back(m); });
    EXPECT_EQ(root, w.root);
    EXPECT_EQ(fn.points.size(), 2u);
    EXPECT_TRUE(messages.empty());
  }
}

// The sweep's path with a plain function like the evaluator: the bracket
// from braroot, then the root, with no message for the pause.
void cubic_fn(double x, double& f, double& df) {
  f = x * x * x - 2.0 * x - 5.0;
  df = 3.0 * x * x - 2.0;
}

TEST(RtsafeAfterBraroot, PlainFunctionNeedsNoPause) {
  double x = 0.0;
  double xprev = 0.0;
  double f = 0.0;
  double fprev = 0.0;
  EXPECT_EQ(braroot(x, xprev, f, fprev, 0.5, cubic_fn), 6);
  int paused = 0;
  const double root = rtsafe(cubic_fn, xprev, x, 1e-12, [&](std::string_view) { ++paused; });
  EXPECT_NEAR(root, 2.0945514815423265, 2e-12);
  EXPECT_EQ(paused, 0);
}

}  // namespace
