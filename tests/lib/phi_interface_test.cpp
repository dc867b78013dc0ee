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
#include <utility>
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

// Rows wanted from a chi on, beside the whole grid: every value below a
// row's chi_from is 0; at and above it the whole grid's value within the
// accuracy (1e-12 of the row's peak each: a column's recurrence starts above
// the highest multipole wanted there, so the last bits may differ), and the
// same bits on one thread and two, chi in order and shuffled; a NaN entry
// wants the whole row; failing rows and columns are NaN with the whole
// grid's status; a threshold's cutoffs are left alone.  With no entry that
// starts a row late (NULL, or every entry NaN) the call is the whole grid,
// bit for bit.
TEST(PhiInterface, GridFromIsTheWholeGridFromEachRowsChi) {
  // l = 45 has no closed mode at beta = 41 (a failing row); chi = 3.3 is
  // outside the closed space (a failing column there).  The chi_from
  // entries: one of the chis itself (wanted from it on), none, between two
  // chis, below every chi, above every chi, -inf; l = 3 twice with
  // different entries.
  const std::vector<int> ls = {0, 3, 17, 45, 3, 30, 2};
  const std::vector<double> from = {0.05 * 14, kNaN, 1.05, 0.9, 1.3, kInf, -kInf};
  const std::vector<double> none(ls.size(), kNaN);
  struct Case { int K; int kind; double threshold; int status; };
  const Case cases[] = {
      {-1, VANTREL_THRESHOLD_NONE, 0.0, VANTREL_OK},
      {0, VANTREL_THRESHOLD_NONE, 0.0, VANTREL_OK},
      {1, VANTREL_THRESHOLD_NONE, 0.0, VANTREL_ENOMODE},
      {-1, VANTREL_THRESHOLD_LPHI, 1e-6, VANTREL_OK},
      {1, VANTREL_THRESHOLD_PHI, 1e-4, VANTREL_ENOMODE},
  };
  for (const Case& c : cases) {
    const double beta = c.K > 0 ? 41.0 : 40.0;
    std::vector<double> chis;
    for (int j = 0; j <= 40; ++j) chis.push_back(0.05 * j);  // 0 ... 2, from[0] among them
    if (c.K > 0) chis.push_back(3.3);
    const std::size_t nl = ls.size(), nchi = chis.size(), n = nl * nchi;
    auto grid = [&](const std::vector<double>& at, const double* chi_from, int threads, std::vector<double>& phi,
                    std::vector<double>& dphi, std::vector<double>& cut) {
      phi.assign(n, 1.0);
      dphi.assign(n, 1.0);
      cut.assign(nl, 1.0);
      return chi_from ? vantrel_phi_grid_from(beta, c.K, nl, ls.data(), nchi, at.data(), phi.data(), dphi.data(),
                                              c.kind, c.threshold, cut.data(), threads, chi_from)
                      : vantrel_phi_grid(beta, c.K, nl, ls.data(), nchi, at.data(), phi.data(), dphi.data(), c.kind,
                                         c.threshold, cut.data(), threads);
    };
    std::vector<double> phi, dphi, cut, fphi, fdphi, fcut;
    ASSERT_EQ(grid(chis, nullptr, 1, phi, dphi, cut), c.status) << c.K;
    ASSERT_EQ(grid(chis, from.data(), 1, fphi, fdphi, fcut), c.status) << c.K;
    for (std::size_t i = 0; i < nl; ++i) {
      EXPECT_EQ(bits(fcut[i]), bits(cut[i])) << "row " << i;
      for (const auto& [got, whole] : {std::pair{&fphi, &phi}, std::pair{&fdphi, &dphi}}) {
        double peak = 0.0;
        for (std::size_t j = 0; j < nchi; ++j)
          if (std::isfinite((*whole)[i * nchi + j])) peak = std::max(peak, std::fabs((*whole)[i * nchi + j]));
        for (std::size_t j = 0; j < nchi; ++j) {
          const double g = (*got)[i * nchi + j], w = (*whole)[i * nchi + j];
          if (std::isnan(w))  // a failing row or column of the whole grid
            EXPECT_TRUE(std::isnan(g)) << c.K << " l = " << ls[i] << ", chi = " << chis[j];
          else if (chis[j] < from[i])
            EXPECT_EQ(bits(g), bits(0.0)) << c.K << " l = " << ls[i] << ", chi = " << chis[j];
          else
            EXPECT_LE(std::fabs(g - w), 2e-12 * peak) << c.K << " l = " << ls[i] << ", chi = " << chis[j];
        }
      }
    }
    // The failing ones are where they should be.
    for (std::size_t j = 0; j < nchi; ++j) {
      EXPECT_EQ(std::isnan(fphi[3 * nchi + j]), c.K > 0);
      EXPECT_EQ(std::isnan(fphi[1 * nchi + j]), chis[j] > 3.2);
    }
    // The same bits on two threads with the chi shuffled.
    std::vector<std::size_t> order(nchi);
    for (std::size_t j = 0; j < nchi; ++j) order[j] = (j * 17 + 5) % nchi;
    std::vector<double> shuffled(nchi), sphi, sdphi, scut;
    for (std::size_t j = 0; j < nchi; ++j) shuffled[j] = chis[order[j]];
    ASSERT_EQ(grid(shuffled, from.data(), 2, sphi, sdphi, scut), c.status);
    for (std::size_t i = 0; i < nl; ++i)
      for (std::size_t j = 0; j < nchi; ++j) {
        ASSERT_EQ(bits(sphi[i * nchi + j]), bits(fphi[i * nchi + order[j]])) << c.K << " " << i << " " << j;
        ASSERT_EQ(bits(sdphi[i * nchi + j]), bits(fdphi[i * nchi + order[j]])) << c.K << " " << i << " " << j;
      }
    // Every entry NaN is the whole grid; so is a null chi_from, whose dphi
    // and chi_cut may be null as well.
    ASSERT_EQ(grid(chis, none.data(), 2, fphi, fdphi, fcut), c.status);
    for (std::size_t k = 0; k < n; ++k) {
      ASSERT_EQ(bits(fphi[k]), bits(phi[k])) << k;
      ASSERT_EQ(bits(fdphi[k]), bits(dphi[k])) << k;
    }
    std::vector<double> again(n, 1.0);
    EXPECT_EQ(vantrel_phi_grid_from(beta, c.K, nl, ls.data(), nchi, chis.data(), again.data(), nullptr, c.kind,
                                    c.threshold, nullptr, 1, nullptr),
              c.status);
    for (std::size_t k = 0; k < n; ++k) ASSERT_EQ(bits(again[k]), bits(phi[k])) << k;
  }
}

}  // namespace
