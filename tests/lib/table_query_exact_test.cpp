// Table queries against the exact cutoff of the true function, over random
// in-range points of the program's 1500,3000 table: |x - x_exact| <= 1e-3
// everywhere tested (1e-4 is the aim), and err >= |x - x_exact|.
//
// Left out: the regimes where the table itself departs from the true
// function by the program's arithmetic, so that no interpolation of it can
// come closer: open geometry at l >= 250 below beta = 20 (the program's
// recurrence starts too low there), and open l = 2, 3 above beta = 1e4 (its
// chi loses its digits at small r).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "exact/exact_cutoff.hpp"
#include "vantrel.h"

namespace {

TEST(TableQueryExact, RandomPointsOfTheProgramsTable) {
  vantrel_table* t = nullptr;
  const std::string path = std::string(VANTREL_QUERY_DIR) + "/t1500.dat";
  ASSERT_EQ(vantrel_table_open(path.c_str(), &t), VANTREL_OK);
  std::mt19937_64 rng(99);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const double top_open = 1e-4 * std::exp(527.0 / 20.0);
  for (const int K : {-1, +1}) {
    double worst = 0.0;
    int tested = 0, uncovered = 0;
    while (tested < 10000) {
      const int l = 2 + static_cast<int>(u(rng) * 1799.0);
      double beta;
      if (K == -1) {
        beta = 1e-4 * std::exp(u(rng) * std::log(top_open / 1e-4));
        if ((l >= 250 && beta < 20.0) || (l <= 3 && beta > 1e4)) continue;
      } else if (u(rng) < 0.5) {
        beta = l + 1.0 + std::floor(u(rng) * 500.0);
      } else {
        beta = std::floor((l + 1.0) * std::exp(u(rng) * std::log(2.7e7 / (l + 1.0))));
      }
      vantrel_cutoff_t c;
      ASSERT_EQ(vantrel_table_cutoff(t, l, beta, K, &c), VANTREL_OK) << l << " " << beta;
      vantrel::exact::Cutoff e;
      ASSERT_EQ(vantrel::exact::exact_cutoff(l, beta, K, 1e-6, e), vantrel::exact::Status::ok);
      const double dx = std::fabs(c.x - e.x);
      EXPECT_LE(dx, 1e-3) << "l=" << l << " beta=" << beta << " K=" << K;
      if (c.err < dx) ++uncovered;
      worst = std::max(worst, dx);
      ++tested;
    }
    std::printf("K = %+d: worst |x - x_exact| %.3g, err below it at %d of %d points\n", K, worst,
                uncovered, tested);
    EXPECT_LE(uncovered, tested / 1000) << "err must cover nearly every point";
  }
  vantrel_table_close(t);
}

// Closed points between the unevenly spaced multipoles 15, 20, 30, 40, 50,
// a few units above l, where the cubic in l agrees with both its quadratics
// while all of them miss the true cutoff by up to 5e-5: err must still
// cover the error there.
TEST(TableQueryExact, ErrCoversClosedPointsBetweenUnevenMultipoles) {
  vantrel_table* t = nullptr;
  const std::string path = std::string(VANTREL_QUERY_DIR) + "/t1500.dat";
  ASSERT_EQ(vantrel_table_open(path.c_str(), &t), VANTREL_OK);
  const struct {
    int l;
    double beta;
  } cases[] = {
      {25, 36.0}, {24, 35.0}, {26, 37.0}, {27, 38.0}, {23, 34.0}, {22, 33.0},
      {28, 39.0}, {25, 29.0}, {21, 32.0}, {32, 58.0}, {34, 60.0}, {36, 62.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "l=" << c.l << " beta=" << c.beta);
    vantrel_cutoff_t q;
    ASSERT_EQ(vantrel_table_cutoff(t, c.l, c.beta, +1, &q), VANTREL_OK);
    vantrel::exact::Cutoff e;
    ASSERT_EQ(vantrel::exact::exact_cutoff(c.l, c.beta, +1, 1e-6, e), vantrel::exact::Status::ok);
    const double dx = std::fabs(q.x - e.x);
    EXPECT_LE(dx, 1e-4);
    EXPECT_GE(q.err, dx);
  }
  vantrel_table_close(t);
}

}  // namespace
