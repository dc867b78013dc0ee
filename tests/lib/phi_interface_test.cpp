// The function through the C interface: null pointers, statuses with NaNs,
// argument refusals of the grid, the grid's rows beside the point, and
// rows wanted from a chi on (vantrel_phi_grid_from) beside the whole grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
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

// Open geometry has no end: at a chi where beta chi is beyond the double
// range the function (below e^-chi) is 0, from the point and the grid
// alike; flat space refuses such a chi (its argument is beta chi itself).
TEST(PhiInterface, OpenChiBeyondTheDoubleRangeIsZero) {
  struct Case { int l; double beta; double chi; };
  const Case cases[] = {{0, 10.0, 1.7976931348623157e308}, {2, 1e9, 1e300}, {1, 2.0, 1e308}, {9000, 1e10, 1e299}};
  for (const Case& c : cases) {
    vantrel_phi_t v;
    ASSERT_EQ(vantrel_phi(c.l, c.beta, -1, c.chi, &v), VANTREL_OK) << c.l;
    EXPECT_EQ(v.phi, 0.0) << c.l;
    EXPECT_EQ(v.dphi, 0.0) << c.l;
    EXPECT_TRUE(v.err >= 0.0 && v.err < 1e-300) << c.l;
    const double chis[] = {0.5, c.chi};
    double phi[2], dphi[2];
    ASSERT_EQ(vantrel_phi_grid(c.beta, -1, 1, &c.l, 2, chis, phi, dphi, VANTREL_THRESHOLD_NONE, 0.0, nullptr, 1),
              VANTREL_OK);
    EXPECT_TRUE(std::isfinite(phi[0]) && std::isfinite(dphi[0]));
    EXPECT_EQ(phi[1], 0.0);
    EXPECT_EQ(dphi[1], 0.0);
  }
  vantrel_phi_t v;
  EXPECT_EQ(vantrel_phi(2, 1e9, 0, 1e300, &v), VANTREL_ECHI);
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
  // A null array is NaN in every other array given.
  for (const bool null_ls : {true, false}) {
    std::fill(std::begin(phi), std::end(phi), 1.0);
    std::fill(std::begin(dphi), std::end(dphi), 1.0);
    std::fill(std::begin(cut), std::end(cut), 1.0);
    EXPECT_EQ(vantrel_phi_grid(10.0, -1, 2, null_ls ? nullptr : ls, 3, null_ls ? chis : nullptr, phi, dphi,
                               VANTREL_THRESHOLD_LPHI, 1e-6, cut, 0),
              VANTREL_ENULL);
    for (const double v : phi) EXPECT_TRUE(std::isnan(v));
    for (const double v : dphi) EXPECT_TRUE(std::isnan(v));
    for (const double v : cut) EXPECT_TRUE(std::isnan(v));
  }
  // An empty grid checks its arguments and its rows all the same, in the
  // documented order, and gives its rows' cutoffs.
  struct Empty { double beta; int K; size_t nl; size_t nchi; int kind; double threshold; int threads; int status; };
  const int bad_row[] = {2, -3};
  const Empty empties[] = {
      {10.0, 5, 2, 0, 0, 0.0, 0, VANTREL_EK},      {kNaN, -1, 2, 0, 0, 0.0, 0, VANTREL_EBETA},
      {10.0, -1, 0, 3, 9, 1e-6, 0, VANTREL_EARG},   {10.0, -1, 0, 3, 0, 0.0, -1, VANTREL_EARG},
      {10.0, -1, 2, 0, 1, 5e-3, 0, VANTREL_EEPS},   {-1.0, -1, 0, 3, 0, 0.0, -1, VANTREL_EBETA},
      {10.0, 7, 0, 0, 0, 0.0, -1, VANTREL_EK},      {10.0, -1, 2, 0, 0, 0.0, 0, VANTREL_EL},
  };
  for (const Empty& e : empties) {
    cut[0] = cut[1] = 1.0;
    EXPECT_EQ(vantrel_phi_grid(e.beta, e.K, e.nl, bad_row, e.nchi, chis, phi, dphi, e.kind, e.threshold, cut,
                               e.threads),
              e.status)
        << e.beta << " " << e.K << " " << e.nl << " " << e.nchi << " " << e.threads;
    if (e.nl) {
      EXPECT_TRUE(std::isnan(cut[0]) && std::isnan(cut[1]));
    }
  }
  // Full-size grids: beta -1 with threads -1 is the beta's status (the
  // threads come later in the order).
  EXPECT_EQ(vantrel_phi_grid(-1.0, -1, 2, ls, 3, chis, phi, dphi, 0, 0.0, cut, -1), VANTREL_EBETA);
  double one_cut = kNaN;
  EXPECT_EQ(vantrel_phi_grid(100.0, -1, 1, ls, 0, nullptr, nullptr, nullptr, VANTREL_THRESHOLD_LPHI, 1e-6, &one_cut, 1),
            VANTREL_OK);
  EXPECT_TRUE(std::isfinite(one_cut) && one_cut > 0.0);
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

// With a threshold, a column outside the space stays NaN in every row
// (it is below every cutoff chi, but has no value to cut).
TEST(PhiInterface, GridThresholdLeavesBadColumnsNaN) {
  const int ls[] = {5, 40};
  const double chis[] = {-1.0, -std::numeric_limits<double>::infinity(), 0.3, kNaN, 1.2};
  for (const int kind : {VANTREL_THRESHOLD_LPHI, VANTREL_THRESHOLD_PHI}) {
    double phi[10], dphi[10];
    EXPECT_EQ(vantrel_phi_grid(60.0, -1, 2, ls, 5, chis, phi, dphi, kind, 1e-6, nullptr, 1), VANTREL_ECHI);
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 5; ++j) {
        const bool bad = j == 0 || j == 1 || j == 3;
        EXPECT_EQ(std::isnan(phi[i * 5 + j]), bad) << kind << " " << i << " " << j;
        EXPECT_EQ(std::isnan(dphi[i * 5 + j]), bad) << kind << " " << i << " " << j;
      }
  }
}

// A closed beta within VANTREL_MODE_TOLERANCE (relative) of an integer is
// that mode at every entry point: the cutoff, the point and the grid give
// the integer's results to the bit; a beta just outside it is no mode.
TEST(PhiInterface, ClosedBetaNextToAModeIsThatMode) {
  const int l = 7;
  const double mode = 30.0, chis[] = {0.4, 2.9};
  for (const double beta : {mode * (1 + 0.5 * VANTREL_MODE_TOLERANCE), mode * (1 - 0.9 * VANTREL_MODE_TOLERANCE)}) {
    vantrel_cutoff_t a, b;
    ASSERT_EQ(vantrel_cutoff(l, beta, 1, 1e-6, &a), VANTREL_OK);
    ASSERT_EQ(vantrel_cutoff(l, mode, 1, 1e-6, &b), VANTREL_OK);
    EXPECT_EQ(a.x, b.x);
    double grid[2], want[2];
    ASSERT_EQ(vantrel_phi_grid(beta, 1, 1, &l, 2, chis, grid, nullptr, 0, 0.0, nullptr, 1), VANTREL_OK);
    ASSERT_EQ(vantrel_phi_grid(mode, 1, 1, &l, 2, chis, want, nullptr, 0, 0.0, nullptr, 1), VANTREL_OK);
    for (int j = 0; j < 2; ++j) {
      vantrel_phi_t v, w;
      ASSERT_EQ(vantrel_phi(l, beta, 1, chis[j], &v), VANTREL_OK);
      ASSERT_EQ(vantrel_phi(l, mode, 1, chis[j], &w), VANTREL_OK);
      EXPECT_EQ(v.phi, w.phi);
      EXPECT_EQ(v.dphi, w.dphi);
      EXPECT_EQ(grid[j], want[j]);
    }
  }
  const double off = mode * (1 + 2 * VANTREL_MODE_TOLERANCE);
  vantrel_cutoff_t c;
  vantrel_phi_t v;
  double grid[2];
  EXPECT_EQ(vantrel_cutoff(l, off, 1, 1e-6, &c), VANTREL_ENOMODE);
  EXPECT_EQ(vantrel_phi(l, off, 1, 0.4, &v), VANTREL_ENOMODE);
  EXPECT_EQ(vantrel_phi_grid(off, 1, 1, &l, 2, chis, grid, nullptr, 0, 0.0, nullptr, 1), VANTREL_ENOMODE);
}

// The function reaches l = 10000, the exact cutoff VANTREL_L_MAX: with a
// threshold, a row between them fails (EL, NaNs) instead of coming back
// uncut; without one it is computed.
TEST(PhiInterface, GridThresholdAboveTheCutoffsMultipoles) {
  const int ls[] = {VANTREL_L_MAX, VANTREL_L_MAX + 1, VANTREL_PHI_L_MAX};
  const double chis[] = {0.5, 2.0};
  double phi[6], cut[3];
  EXPECT_EQ(vantrel_phi_grid(2e4, -1, 3, ls, 2, chis, phi, nullptr, VANTREL_THRESHOLD_NONE, 0.0, nullptr, 1),
            VANTREL_OK);
  for (const double v : phi) EXPECT_TRUE(std::isfinite(v));
  for (const int kind : {VANTREL_THRESHOLD_LPHI, VANTREL_THRESHOLD_PHI}) {
    EXPECT_EQ(vantrel_phi_grid(2e4, -1, 3, ls, 2, chis, phi, nullptr, kind, 1e-10, cut, 1), VANTREL_EL);
    EXPECT_TRUE(std::isfinite(phi[0]) && std::isfinite(phi[1]) && std::isfinite(cut[0]));
    for (int k = 2; k < 6; ++k) EXPECT_TRUE(std::isnan(phi[k])) << k;
    EXPECT_TRUE(std::isnan(cut[1]) && std::isnan(cut[2]));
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
