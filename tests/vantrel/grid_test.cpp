/*
 * Pins the beta grid to fixed numbers: its size for several ketamax values (each passed as ketamax
 * times 10000), its first and last open points, the closed betas of two multipoles, the top closed
 * beta at the largest ketamax, and the divisor behind the first guess. Any change to the grid
 * formulas shows here.
 */
#include "vantrel/grid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vantrel/sweep.hpp"

namespace vantrel {
namespace {

TEST(Grid, SizeFollowsKetamax) {
  struct Case { double ketamax; std::int32_t nbeta; };
  // A ketamax of zero or below gives an empty grid.
  const Case cases[] = {{3000, 528}, {1, 368}, {2147483647.0, 798}, {0, 0}, {-5, 0}};
  for (const auto& c : cases) EXPECT_EQ(grid_size(c.ketamax * 10000.0), c.nbeta) << c.ketamax;
}

TEST(Grid, PointsOfTheAdvisedGrid) {
  Grid g;
  build_grid(3000 * 10000.0, g);
  ASSERT_EQ(g.nbeta, 528);
  // ABETA is indexed from 1, and its first point is exactly 1e-4.
  EXPECT_EQ(g.ABETA[1], 1e-4);
  EXPECT_NEAR(g.ABETA[2], 1.0512711e-4, 1e-11);
  EXPECT_NEAR(g.ABETA[528], 2.7775354e7, 1.0);
  EXPECT_LT(g.ABETA[528], 3.0e7);
}

TEST(Grid, ClosedBetasOfTheAdvisedGrid) {
  const std::int32_t nbeta = grid_size(3000 * 10000.0);
  {
    const std::int32_t n = closed_count(nbeta, 2);
    ASSERT_EQ(n, 719);
    const double head[] = {27775353, 26420733, 25132179};
    // The closed betas start at the truncated last open point (27775353 against ABETA[528] near
    // 2.7775354e7), decrease, and end at 3.
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(closed_beta(i, n, nbeta, 2), head[i - 1]);
    EXPECT_EQ(closed_beta(219, n, nbeta, 2), 512);
    EXPECT_EQ(closed_beta(220, n, nbeta, 2), 502);
    EXPECT_EQ(closed_beta(719, n, nbeta, 2), 3);
  }
  {
    const std::int32_t n = closed_count(nbeta, 1800);
    ASSERT_EQ(n, 688);
    EXPECT_EQ(closed_beta(188, n, nbeta, 1800), 2415);
    EXPECT_EQ(closed_beta(189, n, nbeta, 1800), 2300);
    // For l = 1800 the last closed beta is l + 1.
    EXPECT_EQ(closed_beta(688, n, nbeta, 1800), 1801);
  }
}

TEST(Grid, LargestKetamaxKeepsWithinCapacity) {
  const std::int32_t nbeta = grid_size(2147483647.0 * 10000.0);
  const std::int32_t n = closed_count(nbeta, 2);
  EXPECT_EQ(n, 989);
  // Grid betas above 2^31 are truncated in double, not through an integer.
  const double top = closed_beta(1, n, nbeta, 2);
  EXPECT_GT(top, 2147483648.0);
  EXPECT_EQ(top, std::trunc(grid_beta(nbeta)));
}

TEST(Sweep, FirstGuessDivisor) {
  EXPECT_EQ(first_guess_divisor(2), 1258.0);
  EXPECT_EQ(first_guess_divisor(7), 29.52);
  EXPECT_EQ(first_guess_divisor(8), 19.736);
  // The first guess of l = 2 and l = 8.
  EXPECT_NEAR(std::log((1e-4 / first_guess_divisor(2)) * std::sqrt(6.0)), -15.4517, 1e-4);
  EXPECT_NEAR(std::log((1e-4 / first_guess_divisor(8)) * std::sqrt(72.0)), -10.0545, 1e-4);
}

}  // namespace
}  // namespace vantrel
