// The function through the C interface: null pointers, statuses with NaNs,
// argument refusals of the grid, the grid's rows beside the point, and
// rows wanted from a chi on (vantrel_phi_grid_from) beside the whole grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "vantrel.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::uint64_t bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

bool all_nan(const vantrel_phi_t& v) { return std::isnan(v.phi) && std::isnan(v.dphi) && std::isnan(v.err); }

TEST(PhiInterface, PointStatusesAndNaNs) {
  EXPECT_EQ(vantrel_phi(3, 10.0, -1, 0.5, nullptr), VANTREL_ENULL);
  struct Case { int l; double beta; int K; double chi; int status; };
  const Case cases[] = {
      {3, 10.0, -1, 0.5, VANTREL_OK},       {3, 10.0, 0, 0.5, VANTREL_OK},
      {3, 10.0, 1, 3.0, VANTREL_OK},        {-1, 10.0, -1, 0.5, VANTREL_EL},
      {INT_MAX, 10.0, -1, 0.5, VANTREL_EL}, {3, 10.0, 2, 0.5, VANTREL_EK},
      {3, kNaN, -1, 0.5, VANTREL_EBETA},    {3, 3.0, 1, 0.5, VANTREL_ENOMODE},
      {3, 10.0, -1, -0.5, VANTREL_ECHI},    {3, 10.0, 1, 3.2, VANTREL_ECHI},
      {3, 10.0, 0, kNaN, VANTREL_ECHI},
  };
  for (const Case& c : cases) {
    vantrel_phi_t v{1.0, 1.0, 1.0};
    EXPECT_EQ(vantrel_phi(c.l, c.beta, c.K, c.chi, &v), c.status) << c.l << " " << c.K << " " << c.chi;
    if (c.status == VANTREL_OK)
      EXPECT_TRUE(std::isfinite(v.phi) && std::isfinite(v.dphi) && std::isfinite(v.err));
    else
      EXPECT_TRUE(all_nan(v));
  }
}

TEST(PhiInterface, GridArguments) {
  const int ls[] = {2, 5};
  const double chis[] = {0.2, 0.9, 1.4};
  double phi[6], dphi[6], cut[2];
  EXPECT_EQ(vantrel_phi_grid(10.0, -1, 2, nullptr, 3, chis, phi, dphi, 0, 0.0, cut, 0), VANTREL_ENULL);
  EXPECT_EQ(vantrel_phi_grid(10.0, -1, 2, ls, 3, nullptr, phi, dphi, 0, 0.0, cut, 0), VANTREL_ENULL);
  EXPECT_EQ(vantrel_phi_grid(10.0, -1, 2, ls, 3, chis, nullptr, dphi, 0, 0.0, cut, 0), VANTREL_ENULL);
  // Nothing to compute reads no pointer.
  EXPECT_EQ(vantrel_phi_grid(10.0, -1, 0, nullptr, 0, nullptr, nullptr, nullptr, 0, 0.0, nullptr, 0), VANTREL_OK);
  struct Case { int K; int kind; double threshold; int threads; int status; };
  const Case cases[] = {
      {-1, VANTREL_THRESHOLD_NONE, 0.0, -1, VANTREL_EARG},
      {-1, 7, 1e-6, 0, VANTREL_EARG},
      {-1, VANTREL_THRESHOLD_LPHI, 2e-3, 0, VANTREL_EEPS},
      {-1, VANTREL_THRESHOLD_PHI, kNaN, 0, VANTREL_EEPS},
      {3, VANTREL_THRESHOLD_NONE, 0.0, 0, VANTREL_EK},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vantrel_phi_grid(10.0, c.K, 2, ls, 3, chis, phi, dphi, c.kind, c.threshold, cut, c.threads), c.status);
    for (const double v : phi) EXPECT_TRUE(std::isnan(v));
    for (const double v : dphi) EXPECT_TRUE(std::isnan(v));
    for (const double v : cut) EXPECT_TRUE(std::isnan(v));
  }
  // dphi and chi_cut may be null; a bad row among good ones.
  const int some[] = {2, 11, 5};
  double three[9];
  EXPECT_EQ(vantrel_phi_grid(11.0, 1, 3, some, 3, chis, three, nullptr, VANTREL_THRESHOLD_LPHI, 1e-6, nullptr, 1),
            VANTREL_ENOMODE);
  for (int j = 0; j < 3; ++j) {
    EXPECT_TRUE(std::isfinite(three[j]) && std::isfinite(three[6 + j]));
    EXPECT_TRUE(std::isnan(three[3 + j]));
  }
}

TEST(PhiInterface, GridRowsAreThePoints) {
  std::vector<int> ls = {0, 1, 2, 17, 300};
  std::vector<double> chis = {0.0, 0.05, 0.3, 0.7, 1.1};
  for (const int K : {-1, 0, 1}) {
    const double beta = K > 0 ? 301.0 : 300.0;
    std::vector<double> phi(ls.size() * chis.size()), dphi(phi.size());
    ASSERT_EQ(vantrel_phi_grid(beta, K, ls.size(), ls.data(), chis.size(), chis.data(), phi.data(), dphi.data(),
                               VANTREL_THRESHOLD_NONE, 0.0, nullptr, 2),
              VANTREL_OK);
    for (std::size_t i = 0; i < ls.size(); ++i)
      for (std::size_t j = 0; j < chis.size(); ++j) {
        vantrel_phi_t v;
        ASSERT_EQ(vantrel_phi(ls[i], beta, K, chis[j], &v), VANTREL_OK);
        EXPECT_LE(std::fabs(phi[i * chis.size() + j] - v.phi), 2 * v.err + 1e-300);
      }
  }
}

// Rows wanted from a chi on: every value at or above a row's chi_from is
// the whole grid's to the bit, every one below it is 0, a NaN entry wants
// the whole row, and failing rows and columns are NaN with the whole
// grid's status, on one thread and two, chi in order and shuffled, with and
// without a threshold (whose cutoffs chi_from leaves alone).  A null
// chi_from is the whole grid.
TEST(PhiInterface, GridFromIsTheWholeGridFromEachRowsChi) {
  // l = 45 has no closed mode at beta = 41 (a failing row); chi = 3.3 is
  // outside the closed space (a failing column there).  The chi_from
  // entries: none, one of the chis itself (wanted from it on), between
  // two chis, below every chi, above every chi, and -inf.
  const std::vector<int> ls = {0, 3, 17, 45, 3, 30, 2};
  const std::vector<double> from = {0.7, kNaN, 1.05, 0.9, -1.0, kInf, -kInf};
  struct Case { int K; int kind; double threshold; unsigned threads; bool shuffled; int status; };
  const Case cases[] = {
      {-1, VANTREL_THRESHOLD_NONE, 0.0, 1, false, VANTREL_OK},
      {-1, VANTREL_THRESHOLD_NONE, 0.0, 2, true, VANTREL_OK},
      {0, VANTREL_THRESHOLD_NONE, 0.0, 1, true, VANTREL_OK},
      {1, VANTREL_THRESHOLD_NONE, 0.0, 2, false, VANTREL_ENOMODE},
      {1, VANTREL_THRESHOLD_NONE, 0.0, 1, true, VANTREL_ENOMODE},
      {-1, VANTREL_THRESHOLD_LPHI, 1e-6, 2, false, VANTREL_OK},
      {1, VANTREL_THRESHOLD_PHI, 1e-4, 1, true, VANTREL_ENOMODE},
  };
  for (const Case& c : cases) {
    const double beta = c.K > 0 ? 41.0 : 40.0;
    std::vector<double> chis;
    for (int j = 0; j <= 40; ++j) chis.push_back(0.05 * j);  // 0 ... 2, 0.7 among them
    if (c.K > 0) chis.push_back(3.3);
    if (c.shuffled) {
      std::reverse(chis.begin(), chis.end() - 3);
      std::swap(chis[2], chis[30]);
    }
    const std::size_t nl = ls.size(), nchi = chis.size(), n = nl * nchi;
    std::vector<double> phi(n), dphi(n), cut(nl), fphi(n, 1.0), fdphi(n, 1.0), fcut(nl);
    // The l = 45 row fails in closed space only.
    const int whole = vantrel_phi_grid(beta, c.K, nl, ls.data(), nchi, chis.data(), phi.data(), dphi.data(), c.kind,
                                       c.threshold, cut.data(), static_cast<int>(c.threads));
    ASSERT_EQ(whole, c.status) << c.K;
    ASSERT_EQ(vantrel_phi_grid_from(beta, c.K, nl, ls.data(), nchi, chis.data(), fphi.data(), fdphi.data(), c.kind,
                                    c.threshold, fcut.data(), static_cast<int>(c.threads), from.data()),
              c.status);
    for (std::size_t i = 0; i < nl; ++i) {
      EXPECT_EQ(bits(fcut[i]), bits(cut[i])) << "row " << i;
      for (std::size_t j = 0; j < nchi; ++j) {
        const std::size_t at = i * nchi + j;
        const bool fails = std::isnan(phi[at]);  // a failing row or column of the whole grid
        if (fails || !(chis[j] < from[i])) {
          EXPECT_EQ(bits(fphi[at]), bits(phi[at])) << c.K << " l = " << ls[i] << ", chi = " << chis[j];
          EXPECT_EQ(bits(fdphi[at]), bits(dphi[at])) << c.K << " l = " << ls[i] << ", chi = " << chis[j];
        } else {
          EXPECT_EQ(bits(fphi[at]), bits(0.0)) << c.K << " l = " << ls[i] << ", chi = " << chis[j];
          EXPECT_EQ(bits(fdphi[at]), bits(0.0)) << c.K << " l = " << ls[i] << ", chi = " << chis[j];
        }
      }
    }
    // The failing ones are where they should be.
    for (std::size_t j = 0; j < nchi; ++j) {
      EXPECT_EQ(std::isnan(fphi[3 * nchi + j]), c.K > 0);
      EXPECT_EQ(std::isnan(fphi[1 * nchi + j]), chis[j] > 3.2);
    }
    // A null chi_from is the whole grid; dphi and chi_cut may be null.
    std::vector<double> again(n, 1.0);
    EXPECT_EQ(vantrel_phi_grid_from(beta, c.K, nl, ls.data(), nchi, chis.data(), again.data(), nullptr, c.kind,
                                    c.threshold, nullptr, static_cast<int>(c.threads), nullptr),
              c.status);
    for (std::size_t k = 0; k < n; ++k) ASSERT_EQ(bits(again[k]), bits(phi[k])) << k;
  }
}

}  // namespace
