// Table queries against the exact cutoff of the true function, over 20,000
// random in-range points per geometry of the program's 1500,3000 table:
// err >= |x - x_exact| at every one of them, the regimes where the table
// itself departs from the true function by the program's arithmetic
// included (err carries that departure there); and |x - x_exact| <= 1e-3
// outside those regimes: open geometry at l >= 250 below beta = 20 (the
// program's recurrence starts too low there), and open l = 2, 3 above
// beta = 1e4 (its chi loses its digits at small r).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "exact/exact_cutoff.hpp"
#include "vantrel.h"

namespace {

bool departs(int K, int l, double beta) { return K < 0 && ((l >= 250 && beta < 20.0) || (l <= 3 && beta > 1e4)); }

TEST(TableQueryExact, ErrCoversTheTrueErrorAtRandomPointsOfTheProgramsTable) {
  vantrel_table* t = nullptr;
  const std::string path = std::string(VANTREL_QUERY_DIR) + "/t1500.dat";
  ASSERT_EQ(vantrel_table_open(path.c_str(), &t), VANTREL_OK);
  std::mt19937_64 rng(99);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const double top_open = 1e-4 * std::exp(527.0 / 20.0);
  constexpr int kPoints = 20000;
  for (const int K : {-1, +1}) {
    std::vector<int> l(kPoints), Ks(kPoints, K);
    std::vector<double> beta(kPoints);
    for (int i = 0; i < kPoints; ++i) {
      l[i] = 2 + static_cast<int>(u(rng) * 1799.0);
      if (K == -1) {
        beta[i] = 1e-4 * std::exp(u(rng) * std::log(top_open / 1e-4));
      } else if (u(rng) < 0.5) {
        beta[i] = l[i] + 1.0 + std::floor(u(rng) * 500.0);
      } else {
        beta[i] = std::floor((l[i] + 1.0) * std::exp(u(rng) * std::log(2.7e7 / (l[i] + 1.0))));
      }
    }
    std::vector<vantrel::exact::Cutoff> exact(kPoints);
    std::vector<vantrel::exact::Status> status(kPoints);
    ASSERT_EQ(vantrel::exact::exact_cutoffs(kPoints, l.data(), beta.data(), Ks.data(), 1e-6, exact.data(),
                                            status.data()),
              vantrel::exact::Status::ok);
    double worst = 0.0, worst_departing = 0.0, worst_ratio = 0.0;
    int uncovered = 0, departing = 0;
    for (int i = 0; i < kPoints; ++i) {
      vantrel_cutoff_t c;
      ASSERT_EQ(vantrel_table_cutoff(t, l[i], beta[i], K, &c), VANTREL_OK) << l[i] << " " << beta[i];
      const double dx = std::fabs(c.x - exact[i].x);
      if (c.err < dx && ++uncovered <= 10)
        ADD_FAILURE() << "err " << c.err << " below |x - x_exact| " << dx << " at l=" << l[i] << " beta=" << beta[i]
                      << " K=" << K;
      worst_ratio = std::max(worst_ratio, dx / c.err);
      if (departs(K, l[i], beta[i])) {
        ++departing;
        worst_departing = std::max(worst_departing, dx);
      } else {
        EXPECT_LE(dx, 1e-3) << "l=" << l[i] << " beta=" << beta[i] << " K=" << K;
        worst = std::max(worst, dx);
      }
    }
    std::printf("K = %+d: %d points (%d where the table departs): worst |x - x_exact| %.3g (%.3g where it departs),"
                " err below it at %d, largest |x - x_exact| / err %.3g\n",
                K, kPoints, departing, worst, worst_departing, uncovered, worst_ratio);
    EXPECT_EQ(uncovered, 0);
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
