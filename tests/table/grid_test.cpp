/*
 * Checks the beta grid and the closed-beta lists against values pinned for a few ketamax values
 * and multipoles, covering the sizes, the endpoints, the spacing near the start and the truncation
 * of large betas. It also checks how betamax follows ketamax, including both 32-bit extremes, and
 * how a multipole's accuracy follows l.
 */
#include "table/grid.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vantrel::table {
namespace {

TEST(Grid, SizeFollowsKetamax) {
  struct Case { std::int32_t ketamax; std::int32_t nbeta; };
  // A ketamax of zero or below gives an empty grid. Even the largest 32-bit ketamax gives only 798
  // points, against 368 for ketamax 1.
  const Case cases[] = {{3000, 528}, {1, 368}, {2147483647, 798}, {0, 0}, {-5, 0}};
  for (const auto& c : cases) EXPECT_EQ(grid_size(betamax_for_ketamax(c.ketamax)), c.nbeta) << c.ketamax;
}

TEST(Grid, PointsOfTheAdvisedGrid) {
  Grid g;
  build_grid(betamax_for_ketamax(3000), g);
  ASSERT_EQ(g.nbeta, 528);
  EXPECT_EQ(g.betas[0], 1e-4);
  // The ratio betas[1] / betas[0] is e^0.05, about 1.0512711.
  EXPECT_NEAR(g.betas[1], 1.0512711e-4, 1e-11);
  // The top point stays below betamax, 3e7 here, rather than reaching it.
  EXPECT_NEAR(g.betas[527], 2.7775354e7, 1.0);
  EXPECT_LT(g.betas[527], 3.0e7);
}

TEST(Grid, ClosedBetasOfTheAdvisedGrid) {
  const std::int32_t nbeta = grid_size(betamax_for_ketamax(3000));
  {
    const std::int32_t n = closed_count(nbeta, 2);
    ASSERT_EQ(n, 719);
    // The closed list runs downward, starting at the top open beta truncated: 2.7775354e7 becomes
    // 27775353.
    const double head[] = {27775353, 26420733, 25132179};
    for (int k = 0; k < 3; ++k) EXPECT_EQ(closed_beta(k, n, nbeta, 2), head[k]);
    EXPECT_EQ(closed_beta(218, n, nbeta, 2), 512);
    EXPECT_EQ(closed_beta(219, n, nbeta, 2), 502);
    // For both multipoles the last closed beta is l + 1, the first whole number above l.
    EXPECT_EQ(closed_beta(718, n, nbeta, 2), 3);
  }
  {
    const std::int32_t n = closed_count(nbeta, 1800);
    ASSERT_EQ(n, 688);
    EXPECT_EQ(closed_beta(187, n, nbeta, 1800), 2415);
    EXPECT_EQ(closed_beta(188, n, nbeta, 1800), 2300);
    EXPECT_EQ(closed_beta(687, n, nbeta, 1800), 1801);
  }
}

TEST(Grid, LargestKetamaxKeepsWithinCapacity) {
  const std::int32_t nbeta = grid_size(betamax_for_ketamax(2147483647));
  ASSERT_LE(nbeta, kMaxPairs);
  const std::int32_t n = closed_count(nbeta, 2);
  EXPECT_EQ(n, 989);
  EXPECT_LE(n, kMaxPairs);
  // Grid betas above 2^31 are truncated in double, not through an integer.
  const double top = closed_beta(0, n, nbeta, 2);
  // At this size an int32 conversion would overflow, so the value is compared with a truncation
  // done in double.
  EXPECT_GT(top, 2147483648.0);
  EXPECT_EQ(top, std::trunc(open_beta(nbeta - 1)));
}

// betamax is ketamax x 1e4 in double, exactly, for every 32-bit ketamax.
TEST(Grid, BetamaxOfKetamax) {
  EXPECT_EQ(betamax_for_ketamax(3000), 3.0e7);
  EXPECT_EQ(betamax_for_ketamax(-7), -70000.0);
  EXPECT_EQ(betamax_for_ketamax(2147483647), 21474836470000.0);
  // The most negative ketamax is also exact, even though its magnitude exceeds INT32_MAX.
  EXPECT_EQ(betamax_for_ketamax(-2147483647 - 1), -21474836480000.0);
}

// max(1e-8, 1e-4 / l): 1e-4 / l up to l = 10000, 1e-8 above.
TEST(Grid, AccuracyOfAMultipole) {
  EXPECT_EQ(multipole_accuracy(2), 5e-5);
  EXPECT_EQ(multipole_accuracy(3350), 1e-4 / 3350.0);
  EXPECT_EQ(multipole_accuracy(10000), 1e-8);
  EXPECT_EQ(multipole_accuracy(20000), 1e-8);
}

}  // namespace
}  // namespace vantrel::table
