// The grid of the function: the same values as the one-point call, the
// same bits on any number of threads and in any order of chi, rows and
// columns outside the domain, thresholds against the exact cutoff; flat
// space's cutoff; the approach to flat space as the curvature vanishes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "exact/exact_cutoff.hpp"
#include "exact/phi.hpp"
#include "tests/exact/quad_phi.hpp"

namespace vantrel::exact {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Grid {
  std::vector<double> phi, dphi, cut;
  Status status = Status::ok;
};

Grid run(double beta, int K, const std::vector<std::int32_t>& ls, const std::vector<double>& chis,
         Threshold kind = Threshold::none, double threshold = 0.0, unsigned threads = 0,
         const std::vector<double>& chi_from = {}) {
  Grid g;
  g.phi.assign(ls.size() * chis.size(), -7.0);
  g.dphi.assign(g.phi.size(), -7.0);
  g.cut.assign(ls.size(), -7.0);
  g.status = phi_grid(beta, K, ls.size(), ls.data(), chis.size(), chis.data(), g.phi.data(), g.dphi.data(), kind,
                      threshold, g.cut.data(), threads, chi_from.empty() ? nullptr : chi_from.data());
  return g;
}

// Multipoles in no order with repeats, chi in no order with the origin, a
// tiny point and (closed) both halves.
struct Setting {
  double beta;
  int K;
};
const Setting kSettings[] = {{3000.0, -1}, {3000.0, 0}, {3001.0, 1}, {0.3, -1}, {1e10, 0}};

std::vector<std::int32_t> some_ls() { return {2000, 0, 7, 2, 2000, 1, 150, 999, 7, 2999}; }

std::vector<double> some_chis(int K) {
  std::vector<double> c = {0.7, 0.1, 0.0, 1e-250, 1.1, 0.35, 1e-6, 0.5, 0.9, 0.2, 0.25, 1.0};
  if (K > 0) c.insert(c.end(), {2.5, kPi, 3.0, kPi / 2});
  if (K < 0) c.insert(c.end(), {5.0, 40.0});
  return c;
}

TEST(PhiGrid, TheOnePointValues) {
  double worst = 0.0;
  for (const Setting& s : kSettings) {
    const auto ls = some_ls();
    const auto chis = some_chis(s.K);
    const Grid g = run(s.beta, s.K, ls, chis);
    ASSERT_EQ(g.status, Status::ok);
    for (std::size_t i = 0; i < ls.size(); ++i) {
      for (std::size_t j = 0; j < chis.size(); ++j) {
        PhiValue v;
        ASSERT_EQ(phi(ls[i], s.beta, s.K, chis[j], v), Status::ok);
        const double a = g.phi[i * chis.size() + j], b = g.dphi[i * chis.size() + j];
        // The grid starts its downward recurrence for the largest
        // multipole, the point for its own: both within err of the truth.
        const double slack = 2.0 * v.err + 1e-300;
        EXPECT_LE(std::fabs(a - v.phi), slack) << s.K << " " << s.beta << " l=" << ls[i] << " chi=" << chis[j];
        const double scale = std::max(std::fabs(v.dphi), 1e-300);
        EXPECT_LE(std::fabs(b - v.dphi), 1e-11 * scale + 4.0 * v.err * (1.0 + s.beta))
            << s.K << " " << s.beta << " l=" << ls[i] << " chi=" << chis[j];
        if (v.err > 0) worst = std::max(worst, std::fabs(a - v.phi) / v.err);
      }
    }
    // Repeated multipoles get the same row.
    EXPECT_EQ(0, std::memcmp(&g.phi[0], &g.phi[4 * chis.size()], chis.size() * sizeof(double)));
  }
  std::printf("grid against one point: worst |difference| / err %.2f\n", worst);
}

TEST(PhiGrid, SameBitsOnAnyThreadsAndOrder) {
  const double beta = 3000.0;
  std::vector<std::int32_t> ls;
  for (std::int32_t l = 2; l <= 600; l += 3) ls.push_back(l);
  std::vector<double> chis;
  for (int j = 0; j < 301; ++j) chis.push_back(0.1 + j / 300.0);
  // rows wanted from a chi rising with the multipole (every fifth from
  // everywhere): each column then stops at its own highest multipole
  std::vector<double> rising(ls.size());
  for (std::size_t i = 0; i < ls.size(); ++i) rising[i] = i % 5 == 0 ? kNaN : 0.1 + ls[i] / 600.0;
  for (const auto& [K, from] : {std::pair{-1, std::vector<double>{}}, {0, {}}, {1, {}}, {-1, rising}, {1, rising}}) {
    SCOPED_TRACE(testing::Message() << "K " << K << (from.empty() ? "" : ", rows from a chi"));
    const double b = K > 0 ? beta + 1 : beta;
    const Grid one = run(b, K, ls, chis, Threshold::lphi, 1e-6, 1, from);
    for (const unsigned threads : {2u, 3u, 7u, 0u}) {
      const Grid many = run(b, K, ls, chis, Threshold::lphi, 1e-6, threads, from);
      EXPECT_EQ(0, std::memcmp(one.phi.data(), many.phi.data(), one.phi.size() * sizeof(double))) << threads;
      EXPECT_EQ(0, std::memcmp(one.dphi.data(), many.dphi.data(), one.dphi.size() * sizeof(double))) << threads;
    }
    // chi reversed (lanes in the order given) and shuffled (lanes sorted
    // within each unit): each column the same bits.
    std::vector<std::size_t> perm(chis.size());
    std::iota(perm.begin(), perm.end(), 0);
    for (const bool reversed : {true, false}) {
      if (reversed)
        std::reverse(perm.begin(), perm.end());
      else
        std::shuffle(perm.begin(), perm.end(), std::mt19937(5));
      std::vector<double> reordered(chis.size());
      for (std::size_t j = 0; j < chis.size(); ++j) reordered[j] = chis[perm[j]];
      const Grid s = run(b, K, ls, reordered, Threshold::lphi, 1e-6, 2, from);
      for (std::size_t i = 0; i < ls.size(); ++i)
        for (std::size_t j = 0; j < chis.size(); ++j) {
          ASSERT_EQ(std::memcmp(&s.phi[i * chis.size() + j], &one.phi[i * chis.size() + perm[j]], sizeof(double)), 0)
              << reversed;
          ASSERT_EQ(std::memcmp(&s.dphi[i * chis.size() + j], &one.dphi[i * chis.size() + perm[j]], sizeof(double)),
                    0)
              << reversed;
        }
    }
  }
}

// Rows wanted from a chi: 0 below it (phi and dphi), the one-point value
// within its err at and above it, whatever the rows around want; a failing
// row or column stays NaN, and NaN wants every chi.
TEST(PhiGrid, RowsWantedFromAChi) {
  for (const Setting& s : kSettings) {
    SCOPED_TRACE(testing::Message() << "K " << s.K << " beta " << s.beta);
    const auto ls = some_ls();
    auto chis = some_chis(s.K);
    chis.push_back(-1.0);  // a failing column
    std::vector<double> from(ls.size());
    for (std::size_t i = 0; i < ls.size(); ++i) from[i] = i % 4 == 3 ? kNaN : chis[(3 * i) % (chis.size() - 1)];
    const Grid g = run(s.beta, s.K, ls, chis, Threshold::none, 0.0, 0, from);
    EXPECT_EQ(g.status, Status::bad_chi);
    for (std::size_t i = 0; i < ls.size(); ++i)
      for (std::size_t j = 0; j < chis.size(); ++j) {
        const double a = g.phi[i * chis.size() + j], b = g.dphi[i * chis.size() + j];
        PhiValue v;
        if (phi(ls[i], s.beta, s.K, chis[j], v) != Status::ok) {
          EXPECT_TRUE(std::isnan(a) && std::isnan(b)) << "l=" << ls[i] << " chi=" << chis[j];
        } else if (chis[j] < from[i]) {
          EXPECT_TRUE(a == 0.0 && b == 0.0) << "l=" << ls[i] << " chi=" << chis[j];
        } else {
          EXPECT_LE(std::fabs(a - v.phi), 2.0 * v.err + 1e-300) << "l=" << ls[i] << " chi=" << chis[j];
          EXPECT_LE(std::fabs(b - v.dphi), 1e-11 * std::max(std::fabs(v.dphi), 1e-300) + 4.0 * v.err * (1.0 + s.beta))
              << "l=" << ls[i] << " chi=" << chis[j];
        }
      }
  }
}

TEST(PhiGrid, RowsAndColumnsOutsideTheDomain) {
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::int32_t> ls = {5, 11, -1, 3, 10001, 10};  // closed beta 11: l = 11 has no mode
  const std::vector<double> chis = {0.5, -0.1, 1.0, kNaN, 3.2, 2.0};
  const Grid g = run(11.0, 1, ls, chis);
  EXPECT_EQ(g.status, Status::no_mode);  // the first failing row
  for (std::size_t i = 0; i < ls.size(); ++i) {
    for (std::size_t j = 0; j < chis.size(); ++j) {
      const bool bad_row = i == 1 || i == 2 || i == 4;
      const bool bad_column = j == 1 || j == 3 || j == 4;
      const double v = g.phi[i * chis.size() + j], d = g.dphi[i * chis.size() + j];
      if (bad_row || bad_column) {
        EXPECT_TRUE(std::isnan(v) && std::isnan(d)) << i << " " << j;
      } else {
        EXPECT_TRUE(std::isfinite(v) && std::isfinite(d)) << i << " " << j;
      }
    }
  }
  // With every row good, the first failing column's status.
  EXPECT_EQ(run(11.0, 1, {5, 3}, chis).status, Status::bad_chi);
  // Arguments: everything NaN.
  struct Case { double beta; int K; Threshold kind; double threshold; Status status; };
  const Case cases[] = {
      {11.0, 2, Threshold::none, 0.0, Status::bad_K},
      {kNaN, -1, Threshold::none, 0.0, Status::bad_beta},
      {11.0, -1, static_cast<Threshold>(3), 1e-6, Status::bad_arg},
      {11.0, -1, Threshold::lphi, 0.0, Status::bad_eps},
      {11.0, -1, Threshold::phi, 1.0, Status::bad_eps},
  };
  for (const Case& c : cases) {
    const Grid a = run(c.beta, c.K, {5, 3}, {0.5, 1.0}, c.kind, c.threshold);
    EXPECT_EQ(a.status, c.status);
    for (const double v : a.phi) EXPECT_TRUE(std::isnan(v));
    for (const double v : a.dphi) EXPECT_TRUE(std::isnan(v));
    for (const double v : a.cut) EXPECT_TRUE(std::isnan(v));
  }
}

// With a threshold, every value below the multipole's cutoff chi is 0 and
// none above it; at the cutoff, l |Phi| (or |Phi|) of the one-point call is
// the threshold, and the cutoff is the exact cutoff's.
TEST(PhiGrid, ThresholdsAgreeWithTheExactCutoff) {
  double worst = 0.0;
  for (const Setting& s : kSettings) {
    if (s.beta < 1.0) continue;
    for (const Threshold kind : {Threshold::lphi, Threshold::phi}) {
      const double threshold = kind == Threshold::lphi ? 1e-6 : 1e-9;
      const std::vector<std::int32_t> ls = {0, 1, 2, 30, 500, 2000};
      std::vector<double> chis;
      for (int j = 0; j <= 400; ++j) chis.push_back(j * 1.2 / 400);
      const Grid g = run(s.beta, s.K, ls, chis, kind, threshold);
      ASSERT_EQ(g.status, Status::ok);
      for (std::size_t i = 0; i < ls.size(); ++i) {
        const double c = g.cut[i];
        if (ls[i] < 1) {
          EXPECT_TRUE(std::isnan(c));  // l = 0 has no cutoff: never cut
          continue;
        }
        ASSERT_TRUE(std::isfinite(c)) << ls[i];
        const double eps = kind == Threshold::lphi ? threshold : threshold * ls[i];
        Cutoff x;
        ASSERT_EQ(exact_cutoff(ls[i], s.beta, s.K, eps, x), Status::ok);
        for (std::size_t j = 0; j < chis.size(); ++j) {
          const double v = g.phi[i * chis.size() + j];
          if (chis[j] < c) {
            EXPECT_EQ(v, 0.0) << s.K << " " << s.beta << " l=" << ls[i] << " chi=" << chis[j];
          } else {
            EXPECT_NE(v, 0.0) << s.K << " " << s.beta << " l=" << ls[i] << " chi=" << chis[j] << " cut " << c;
          }
        }
        PhiValue at;
        ASSERT_EQ(phi(ls[i], s.beta, s.K, c, at), Status::ok);
        const double rel = std::fabs(ls[i] * std::fabs(at.phi) / eps - 1.0);
        worst = std::max(worst, rel);
        // the cutoff's x is good to 1e-8 (exact_cutoff.hpp); l Phi moves by
        // g dx relative there, g = dln u/dx below about 2 l
        EXPECT_LE(rel, 1e-8 * 4.0 * ls[i]) << s.K << " l=" << ls[i];
      }
    }
  }
  std::printf("threshold at the cutoff chi: worst |l Phi / eps - 1| = %.2e\n", worst);
}

// Flat space: x = ln(beta chi) and D of the cutoff depend on l and eps
// only, the same bits at every beta; and l j_l(e^x) is eps there.
TEST(FlatCutoff, DependsOnLAndEpsOnly) {
  for (const std::int32_t l : {2, 10, 300, 3000, 9506}) {
    for (const double eps : {1e-30, 1e-6, 1e-3}) {
      Cutoff first;
      ASSERT_EQ(exact_cutoff(l, 1.0, 0, eps, first), Status::ok);
      for (const double beta : {1e-4, 0.37, 42.5, 3000.0, 1e10}) {
        Cutoff c;
        ASSERT_EQ(exact_cutoff(l, beta, 0, eps, c), Status::ok);
        EXPECT_EQ(std::memcmp(&c, &first, sizeof c), 0) << l << " " << eps << " " << beta;
      }
      const auto ref = test::quad_phi(0, l, 1.0, std::exp(first.x));
      const double rel = static_cast<double>(l * ref.phi) / eps - 1.0;
      EXPECT_LE(std::fabs(rel), 4.0 * l * std::max(1e-8, 1e-4 / l)) << l << " " << eps;
    }
  }
  // The batch too, flat points among curved ones.
  const std::vector<std::int32_t> l = {10, 10, 10, 10};
  const std::vector<double> beta = {3.0, 1e5, 11.0, 2.0};
  const std::vector<std::int32_t> K = {0, 0, 1, -1};
  std::vector<Cutoff> out(4);
  ASSERT_EQ(exact_cutoffs(4, l.data(), beta.data(), K.data(), 1e-6, out.data(), nullptr, 2), Status::ok);
  EXPECT_EQ(std::memcmp(&out[0], &out[1], sizeof(Cutoff)), 0);
  Cutoff alone;
  ASSERT_EQ(exact_cutoff(10, 11.0, 1, 1e-6, alone), Status::ok);
  EXPECT_EQ(std::memcmp(&out[2], &alone, sizeof(Cutoff)), 0);
}

// At fixed physical wavenumber k and distance d, as the curvature goes to
// zero (beta = k / sqrt|K|, chi = sqrt|K| d), the open and closed
// functions tend to j_l(k d) from both sides, the difference shrinking as
// 1/beta^2 (that is, as |Omega_K|), with no jump and no loss of digits.
// Units: k and d in Hubble units (k / H0 = 1000, d H0 = 0.3 and 3), so
// sqrt|K| = sqrt|Omega_K|.
TEST(PhiContinuity, TowardFlatSpace) {
  struct Case { double kd; std::int32_t l; };
  for (const Case& c : {Case{300.0, 10}, Case{300.0, 250}, Case{3000.0, 10}, Case{3000.0, 250}, Case{3000.0, 2000}}) {
    {
      const double kd = c.kd, k = 1000.0;
      const std::int32_t l = c.l;
      const double flat = static_cast<double>(test::quad_phi(0, l, 1.0, kd).phi);
      double previous[2] = {0.0, 0.0};
      for (int e = 2; e <= 10; ++e) {
        const double omega = std::pow(10.0, -e);
        const double s = std::sqrt(omega);
        double diff[2];
        for (const int K : {-1, 1}) {
          // closed geometry needs an integer beta: the nearest above l, k
          // moved with it (the same k d: chi = k d / beta)
          double beta = k / s;
          if (K > 0) beta = std::max(std::round(beta), l + 1.0);
          const double chi = kd / beta;
          PhiValue v;
          ASSERT_EQ(phi(l, beta, K, chi, v), Status::ok);
          diff[K > 0] = v.phi - flat;
          if (e > 5) {
            // once beta is far above l (1/beta^2 = Omega_K / k^2): shrinking
            // as Omega_K, a factor 10 a decade, down to the function's own
            // accuracy
            const double expected = previous[K > 0] / 10.0;
            EXPECT_LE(std::fabs(diff[K > 0]), std::fabs(expected) * 1.5 + 2e-13) << kd << " " << l << " " << omega;
          }
          previous[K > 0] = diff[K > 0];
        }
        if (e >= 5 && e <= 8) {
          EXPECT_LT(diff[0] * diff[1], 0.0) << "opposite signs " << kd << " " << l << " " << omega;
        }
        std::printf("kd %6.0f l %4d |Omega_K| 1e-%02d: open - flat %+.3e, closed - flat %+.3e (j_l %.6e)\n", kd, l, e,
                    diff[0], diff[1], flat);
      }
    }
  }
}

}  // namespace
}  // namespace vantrel::exact
