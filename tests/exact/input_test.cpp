// Points outside the domain give their status and NaNs, never a number.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "exact/exact_cutoff.hpp"

namespace vantrel::exact {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Bad {
  std::int32_t l;
  double beta;
  std::int32_t K;
  double eps;
  Status expected;
};

// Each row isolates one fault. For example, l = 0 gives no_cutoff for any valid beta, and l = 9507
// is one above the largest accepted multipole. Closed (K = 1) beta must lie within the mode
// tolerance of an integer above l. The last rows combine faults to pin down which one is reported
// first.
const Bad kBad[] = {
    {0, 10.0, -1, 1e-6, Status::no_cutoff},
    {0, 11.0, 1, 1e-6, Status::no_cutoff},
    {-1, 10.0, -1, 1e-6, Status::bad_l},
    {-5, 10.0, -1, 1e-6, Status::bad_l},
    {9507, 1e5, -1, 1e-6, Status::bad_l},
    {INT_MIN, 10.0, -1, 1e-6, Status::bad_l},
    {INT_MAX, 10.0, -1, 1e-6, Status::bad_l},
    {10, 10.0, 2, 1e-6, Status::bad_K},
    {10, 10.0, -2, 1e-6, Status::bad_K},
    {10, kNaN, -1, 1e-6, Status::bad_beta},
    {10, kInf, -1, 1e-6, Status::bad_beta},
    {10, -kInf, -1, 1e-6, Status::bad_beta},
    {10, -1.0, -1, 1e-6, Status::bad_beta},
    {10, 0.0, -1, 1e-6, Status::bad_beta},
    {10, 0.99e-4, -1, 1e-6, Status::bad_beta},
    {10, 1.01e10, -1, 1e-6, Status::bad_beta},
    {10, kNaN, 1, 1e-6, Status::bad_beta},
    {10, 0.0, 1, 1e-6, Status::bad_beta},
    {10, 2e10, 1, 1e-6, Status::bad_beta},
    {10, 10.0, 1, 1e-6, Status::no_mode},   // beta = l
    {10, 5.0, 1, 1e-6, Status::no_mode},
    {10, 10.5, 1, 1e-6, Status::no_mode},   // l + 0.5
    {10, 11.5, 1, 1e-6, Status::no_mode},   // not an integer
    {10, 37.0 * (1.0 + 2e-9), 1, 1e-6, Status::no_mode},  // beyond the mode tolerance
    {10, 37.0 * (1.0 - 2e-9), 1, 1e-6, Status::no_mode},
    {10, 10.0 * (1.0 + 1e-10), 1, 1e-6, Status::no_mode}, // 10 = l: none
    {1, 1.0, 1, 1e-6, Status::no_mode},
    {2, 2.0, 1, 1e-6, Status::no_mode},
    {10, 100.0, -1, 0.0, Status::bad_eps},
    {10, 100.0, -1, -1e-6, Status::bad_eps},
    {10, 100.0, -1, kNaN, Status::bad_eps},
    {10, 100.0, -1, kInf, Status::bad_eps},
    {10, 100.0, -1, 1e-31, Status::bad_eps},
    {10, 100.0, -1, 2e-3, Status::bad_eps},
    {10, 11.0, 1, 1.0, Status::bad_eps},
    // Several faults: the first in the order l, K, beta, eps.
    {-1, kNaN, 2, kNaN, Status::bad_l},
    {0, kNaN, 2, kNaN, Status::no_cutoff},
    {10, kNaN, 2, kNaN, Status::bad_K},
    {10, kNaN, 0, kNaN, Status::bad_beta},
    {10, kNaN, 1, kNaN, Status::bad_beta},
    {10, 10.0, 1, kNaN, Status::no_mode},
};

// Both the returned status and the NaN fill of the output are checked for every row.
TEST(ExactInput, PointsOutsideTheDomainGiveTheirStatusAndNaNs) {
  for (const Bad& b : kBad) {
    SCOPED_TRACE(testing::Message() << "l=" << b.l << " beta=" << b.beta << " K=" << b.K << " eps=" << b.eps);
    // The output is seeded with finite values, so the NaN checks show that exact_cutoff overwrites
    // every field on failure rather than leaving it untouched.
    Cutoff out{1.0, 2.0, 3.0};
    EXPECT_EQ(exact_cutoff(b.l, b.beta, b.K, b.eps, out), b.expected);
    EXPECT_TRUE(std::isnan(out.x));
    EXPECT_TRUE(std::isnan(out.D));
    EXPECT_TRUE(std::isnan(out.err));
  }
}

// The domain's corners are inside it.
TEST(ExactInput, TheDomainsCornersAreComputed) {
  // These are the extremes of the accepted ranges: l from 1 to 9506, beta from 1e-4 to 1e10, and
  // eps from 1e-30 to 1e-3. For closed space the smallest beta is l + 1, the lowest mode.
  const Bad kCorners[] = {
      {2, 1e-4, -1, 1e-30, Status::ok},  {2, 1e-4, -1, 1e-3, Status::ok},   {2, 1e10, -1, 1e-30, Status::ok},
      {9506, 1e-4, -1, 1e-3, Status::ok}, {9506, 1e10, -1, 1e-30, Status::ok}, {2, 3.0, 1, 1e-30, Status::ok},
      {2, 1e10, 1, 1e-3, Status::ok},    {9506, 9507.0, 1, 1e-30, Status::ok}, {9506, 1e10, 1, 1e-3, Status::ok},
      {1, 1e-4, -1, 1e-30, Status::ok},  {1, 1e10, -1, 1e-3, Status::ok},   {1, 2.0, 1, 1e-30, Status::ok},
      {1, 1e10, 1, 1e-3, Status::ok},
  };
  for (const Bad& c : kCorners) {
    SCOPED_TRACE(testing::Message() << "l=" << c.l << " beta=" << c.beta << " K=" << c.K << " eps=" << c.eps);
    Cutoff out;
    ASSERT_EQ(exact_cutoff(c.l, c.beta, c.K, c.eps, out), Status::ok);
    EXPECT_TRUE(std::isfinite(out.x));
    EXPECT_GT(out.D, 0.0);
    // The error bound tightens as l grows, taking 1e-4 / l until that falls below 1e-8. For l = 2
    // the bound is 5e-5; for l = 9506 it is about 1.05e-8.
    EXPECT_LE(out.err, std::max(1e-8, 1e-4 / c.l));
    // In closed space the cutoff's x must also stay below ln beta.
    if (c.K == 1) {
      EXPECT_LT(out.x, std::log(c.beta));
    }
  }
}

// A closed beta computed from a wavenumber carries rounding: within
// kModeTolerance (relative) of an integer it is that mode, bit for bit,
// on either side; the nearest mode of a beta that is none is the nearest
// integer, at least l + 1.
TEST(ExactInput, ClosedBetaNextToAnIntegerIsThatMode) {
  struct Near {
    std::int32_t l;
    double beta, mode;
  };
  // Offsets of 0.9e-9 and 0.5e-9 stay inside the tolerance, while the 2e-9 rows of kBad fall
  // outside it.
  const Near kNear[] = {
      {10, 37.000000000001, 37.0},
      {10, 36.999999999999, 37.0},
      {10, 37.0 * (1.0 + 0.9e-9), 37.0},
      {10, 11.0 * (1.0 - 0.9e-9), 11.0},
      {1, 2.0 * (1.0 + 1e-12), 2.0},
      {2000, 123456789.0 * (1.0 - 0.5e-9), 123456789.0},
  };
  for (const Near& c : kNear) {
    SCOPED_TRACE(testing::Message() << "l=" << c.l << " beta=" << c.beta);
    Cutoff near, mode;
    // The near value and the exact integer must both be accepted and give identical bits. This
    // shows that beta is replaced by its mode before anything is computed from it.
    ASSERT_EQ(exact_cutoff(c.l, c.beta, 1, 1e-6, near), Status::ok);
    ASSERT_EQ(exact_cutoff(c.l, c.mode, 1, 1e-6, mode), Status::ok);
    EXPECT_EQ(near.x, mode.x);
    EXPECT_EQ(near.D, mode.D);
    EXPECT_EQ(near.err, mode.err);
  }
  // nearest_mode rounds to the nearest integer but never goes below l + 1. So 37.4 gives 37 and
  // 37.6 gives 38, while 3.2 and 10.0, both at most l = 10, give 11.
  EXPECT_EQ(nearest_mode(10, 37.4), 37.0);
  EXPECT_EQ(nearest_mode(10, 37.6), 38.0);
  EXPECT_EQ(nearest_mode(10, 3.2), 11.0);
  EXPECT_EQ(nearest_mode(10, 10.0), 11.0);
}

}  // namespace
}  // namespace vantrel::exact
