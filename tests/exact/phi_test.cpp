// The function Phi_l^beta(chi) against the independent __float128
// computation (quad_phi) and closed forms, regime by regime; its domain and
// statuses; the grid against the one-point call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "exact/phi.hpp"
#include "tests/exact/quad_phi.hpp"

namespace vantrel::exact {
namespace {

using test::quad;
using test::quad_phi;

constexpr double kPi = 3.141592653589793;

// The error budget.  Each recurrence step rounds a few times relative to the
// local amplitude (at most ~1e4 steps below the turning index, where the
// solutions neither grow nor shrink, and the Miller part shrinks its own
// errors); the closed forms start within a few units; so the error is a few
// hundred units of 2^-53 in the worst ordered case and far less as a random
// walk.  The targets: 1e-12 of the peak everywhere, 1e-11 relative where
// the function rises without a zero (below the turning point, normal
// doubles).
constexpr double kPeakTolerance = 1e-12;
constexpr double kRelativeTolerance = 1e-11;

struct Regime {
  const char* name;
  int K;
  std::vector<int> ls;
  std::vector<double> betas;
  // chi samples as fractions of the turning point's chi (beta r = l + 1/2),
  // and as absolute chi
  std::vector<double> around_turn;
  std::vector<double> absolute;
};

double turning_chi(int K, int l, double beta) {
  const double r = (l + 0.5) / beta;
  if (K < 0) return std::asinh(r);
  if (K > 0) return r >= 1.0 ? kPi / 2 : std::asin(r);
  return r;
}

struct Worst {
  double peak = 0.0, slope = 0.0, relative = 0.0, err_ratio = 0.0;
  std::string where_peak, where_slope, where_relative;
};

std::string at(int K, int l, double beta, double chi) {
  char b[128];
  std::snprintf(b, sizeof b, "K=%d l=%d beta=%.17g chi=%.17g", K, l, beta, chi);
  return b;
}

void check_regime(const Regime& g) {
  Worst w;
  for (const double beta : g.betas) {
    for (const int l : g.ls) {
      if (g.K > 0 && beta < l + 1) continue;
      std::vector<double> chis = g.absolute;
      const double ct = turning_chi(g.K, l, beta);
      for (const double f : g.around_turn) chis.push_back(ct * f);
      const double top = g.K > 0 ? kPi : std::numeric_limits<double>::max();
      std::vector<quad> ref_phi, ref_dphi;
      std::vector<PhiValue> got;
      std::vector<double> used;
      double peak = 0.0, slope_peak = 0.0;
      for (const double chi : chis) {
        if (!(chi >= 0.0) || chi > top) continue;
        PhiValue v;
        ASSERT_EQ(phi(l, beta, g.K, chi, v), Status::ok) << at(g.K, l, beta, chi);
        ASSERT_TRUE(std::isfinite(v.phi) && std::isfinite(v.dphi) && std::isfinite(v.err)) << at(g.K, l, beta, chi);
        const auto r = quad_phi(g.K, l, beta, chi);
        used.push_back(chi);
        got.push_back(v);
        ref_phi.push_back(r.phi);
        ref_dphi.push_back(r.dphi);
        peak = std::max(peak, std::fabs(static_cast<double>(r.phi)));
        slope_peak = std::max(slope_peak, std::fabs(static_cast<double>(r.dphi)));
      }
      for (std::size_t i = 0; i < used.size(); ++i) {
        const double chi = used[i];
        const double e = static_cast<double>(fabsq(quad(got[i].phi) - ref_phi[i]));
        const double de = static_cast<double>(fabsq(quad(got[i].dphi) - ref_dphi[i]));
        if (peak > 0 && e / peak > w.peak) {
          w.peak = e / peak;
          w.where_peak = at(g.K, l, beta, chi);
        }
        if (slope_peak > 0 && de / slope_peak > w.slope) {
          w.slope = de / slope_peak;
          w.where_slope = at(g.K, l, beta, chi);
        }
        const double ref = static_cast<double>(ref_phi[i]);
        const bool rising = chi < ct && g.K * 0 == 0 && l >= 2 && std::fabs(ref) >= DBL_MIN;
        if (rising && chi < turning_chi(g.K, l, beta) * 0.98) {
          const double rel = e / std::fabs(ref);
          if (rel > w.relative) {
            w.relative = rel;
            w.where_relative = at(g.K, l, beta, chi);
          }
        }
        // err bounds the error (a few units of the last place of a
        // subnormal aside).
        if (e > 1e-300) w.err_ratio = std::max(w.err_ratio, e / got[i].err);
      }
    }
  }
  std::printf("%-34s peak-normalised Phi %.2e (%s)\n%-34s peak-normalised dPhi %.2e (%s)\n%-34s relative below turn %.2e (%s)\n%-34s |error| / err %.2f\n",
              g.name, w.peak, w.where_peak.c_str(), "", w.slope, w.where_slope.c_str(), "", w.relative,
              w.where_relative.c_str(), "", w.err_ratio);
  EXPECT_LE(w.err_ratio, 1.0) << g.name;
  EXPECT_LE(w.peak, kPeakTolerance) << g.name << " " << w.where_peak;
  EXPECT_LE(w.slope, kPeakTolerance) << g.name << " " << w.where_slope;
  EXPECT_LE(w.relative, kRelativeTolerance) << g.name << " " << w.where_relative;
}

const std::vector<double> kAroundTurn = {0.05, 0.3, 0.6, 0.8, 0.9, 0.95, 0.99, 1.0, 1.01, 1.03, 1.07,
                                         1.15, 1.3, 1.7, 2.5, 5.0};

TEST(PhiAccuracy, FlatSpace) {
  check_regime({"flat, small l", 0, {0, 1, 2, 3, 7, 20}, {1.0, 1e-4, 1e10},
                kAroundTurn, {0.0, 1e-300, 1e-12, 1e-3, 0.5, 1.0, 3.0, 10.0, 100.0, 1e4}});
  check_regime({"flat, large l", 0, {500, 3000, 10000}, {1.0, 37.5}, kAroundTurn, {}});
}

TEST(PhiAccuracy, OpenSpace) {
  check_regime({"open, line-of-sight (beta 3000)", -1, {2, 10, 100, 1000, 2000}, {3000.0},
                kAroundTurn, {0.0, 0.1, 0.37, 0.7, 1.1, 3.0, 20.0}});
  check_regime({"open, large l, beta below 1, chi <= 2", -1, {100, 3000, 10000}, {0.5, 1e-4}, {},
                {0.01, 0.1, 0.5, 1.0, 1.5, 2.0}});
  // cot = 1 + O(e^-2chi): the two solutions part by only ~4 e^-chi per
  // step, so the recurrence there runs on differences of neighbours (either
  // side of the switch near chi = 3.1, and far beyond it).
  check_regime({"open, l >> beta, cot near 1", -1, {2, 10, 100, 3000, 10000}, {0.5, 1e-4, 3.0},
                {0.9, 1.0, 1.1, 1.5}, {2.5, 3.0, 3.2, 5.0, 8.0, 12.0}});
  check_regime({"open, beta 1e10", -1, {2, 1000, 10000}, {1e10}, kAroundTurn, {1e-3, 1.0, 10.0}});
  check_regime({"open, small l, all chi", -1, {0, 1, 2, 5}, {1e-4, 0.3, 7.0}, {},
                {1e-200, 1e-8, 0.01, 1.0, 30.0, 300.0, 700.0, 710.0, 740.0}});
}

TEST(PhiAccuracy, ClosedSpace) {
  std::vector<double> special = {0.0, 1e-9, 0.1, kPi / 4, kPi / 2, 2.0, 3 * kPi / 4, 3.0, kPi - 1e-6, kPi};
  check_regime({"closed, beta = l+1 ... l+3", 1, {2, 50, 1000}, {3.0, 4.0, 5.0, 51.0, 52.0, 53.0, 1001.0, 1002.0, 1003.0},
                kAroundTurn, special});
  std::vector<double> zeros;  // zeros of sin(beta chi), both halves
  for (const int k : {1, 7, 24, 25, 26, 49, 50, 51, 75, 99}) zeros.push_back(k * kPi / 100.0);
  check_regime({"closed, zeros of sin(beta chi)", 1, {0, 1, 5, 50}, {100.0}, {}, zeros});
  check_regime({"closed, beta 3001", 1, {2, 100, 2000, 3000}, {3001.0}, kAroundTurn, special});
  check_regime({"closed, beta 1e6", 1, {2, 10000}, {1e6}, kAroundTurn, special});
}

// Open geometry at chi = 8, far above beta, where cot - 1 is 2.3e-7: values
// to 17 digits from an independent 60-digit computation, which also pin
// the __float128 reference there (its Miller start converges only like
// tanh(chi/2)^(2 (N - l))).
TEST(PhiAccuracy, OpenSpaceCotNearOneAgainstDigits) {
  struct Case { int l; double beta, chi; double phi; };
  const Case cases[] = {
      {3000, 1e-4, 8.0, 7.5194455995829406e-5},
      {2, 0.5, 8.0, -2.002336518439824e-4},
      {10, 0.5, 8.0, 7.1472347024900966e-4},
      {100, 0.5, 8.0, 1.333495609908502e-3},
  };
  for (const Case& c : cases) {
    PhiValue v;
    ASSERT_EQ(phi(c.l, c.beta, -1, c.chi, v), Status::ok);
    const double ref = static_cast<double>(quad_phi(-1, c.l, c.beta, c.chi).phi);
    EXPECT_LE(std::fabs(ref - c.phi), 1e-15 * std::fabs(c.phi)) << at(-1, c.l, c.beta, c.chi);
    EXPECT_LE(std::fabs(v.phi - c.phi), 1e-13 * std::fabs(c.phi)) << at(-1, c.l, c.beta, c.chi) << " got " << v.phi;
    EXPECT_LE(std::fabs(v.phi - c.phi), v.err) << at(-1, c.l, c.beta, c.chi);
  }
}

// About turning points at high l, against mpmath values of the defining
// recurrence (tests/data/phi_turning_reference.tsv, converged to 1e-25 of
// the local amplitude): open geometry at moderate chi, where the plain
// recurrence lost up to 1.4e-11 of the peak and err fell short near nodes
// (Phi_l and Phi_{l+1} pass a node together there), and flat and closed
// space at l = 10000.  Each row states its bound on |phi - Phi| / peak and
// |dphi - dPhi| / (beta peak); err covers the true error at every row.
TEST(PhiAccuracy, HighLTurningPointsAgainstDigits) {
  std::ifstream in(VANTREL_PHI_TURNING_DATA);
  ASSERT_TRUE(in) << VANTREL_PHI_TURNING_DATA;
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#' || line[0] == 'K') continue;
    std::istringstream f(line);
    int K = 0, l = 0;
    std::string beta_s, chi_s, phi_s, dphi_s, peak_s, limit_s;
    ASSERT_TRUE(f >> K >> beta_s >> l >> chi_s >> phi_s >> dphi_s >> peak_s >> limit_s) << line;
    const double beta = std::stod(beta_s), chi = std::stod(chi_s), peak = std::stod(peak_s);
    const double limit = std::stod(limit_s);
    const long double ref = std::stold(phi_s), dref = std::stold(dphi_s);
    PhiValue v;
    ASSERT_EQ(phi(l, beta, K, chi, v), Status::ok) << at(K, l, beta, chi);
    const double e = static_cast<double>(std::fabs(v.phi - ref));
    const double ed = static_cast<double>(std::fabs(v.dphi - dref));
    EXPECT_LE(e, limit * peak) << at(K, l, beta, chi) << ": " << e / peak << " of the peak";
    EXPECT_LE(ed, limit * beta * peak) << at(K, l, beta, chi) << ": dPhi " << ed / (beta * peak);
    EXPECT_LE(e, v.err) << at(K, l, beta, chi) << ": err " << v.err << ", " << e / v.err << " of it";
    ++rows;
  }
  EXPECT_GT(rows, 0);
}

// Closed forms the evaluator does not use: flat j_0, j_1, j_2 and the
// lowest closed mode N sin^l chi.
TEST(PhiAccuracy, ClosedForms) {
  double worst = 0.0;
  for (const double chi : {1e-6, 0.01, 0.3, 1.0, 2.5, 10.0, 1e3}) {
    for (const int l : {0, 1, 2}) {
      PhiValue v;
      ASSERT_EQ(phi(l, 2.0, 0, chi, v), Status::ok);
      const double ref = static_cast<double>(test::flat_closed_form(l, 2.0, chi));
      worst = std::max(worst, std::fabs(v.phi - ref));
    }
  }
  for (const int l : {1, 5, 40, 400}) {
    for (const double chi : {0.2, kPi / 4, kPi / 2, 2.2, 3.0}) {
      PhiValue v;
      ASSERT_EQ(phi(l, l + 1.0, 1, chi, v), Status::ok);
      const double ref = static_cast<double>(test::closed_lowest_mode(l, chi));
      const double peak = static_cast<double>(test::closed_lowest_mode(l, kPi / 2));
      worst = std::max(worst, std::fabs(v.phi - ref) / peak);
    }
  }
  std::printf("closed forms: worst %.2e\n", worst);
  EXPECT_LE(worst, kPeakTolerance);
}

// The limits at chi = 0 (and, reflected, at pi).
TEST(PhiDomain, LimitsAtTheOrigin) {
  struct Case { int l; double beta; int K; double chi; double phi, dphi; };
  const Case cases[] = {
      {0, 10.0, -1, 0.0, 1.0, 0.0},
      {1, 10.0, -1, 0.0, 0.0, std::sqrt(101.0) / 3},
      {1, 10.0, 1, 0.0, 0.0, std::sqrt(99.0) / 3},
      {1, 10.0, 0, 0.0, 0.0, 10.0 / 3},
      {2, 10.0, 0, 0.0, 0.0, 0.0},
      {5, 3000.0, 1, 0.0, 0.0, 0.0},
      // pi: the reflection of the origin, (-1)^(beta - l - 1)
      {0, 10.0, 1, kPi, -1.0, 0.0},
      {0, 11.0, 1, kPi, 1.0, 0.0},
  };
  for (const Case& c : cases) {
    PhiValue v;
    ASSERT_EQ(phi(c.l, c.beta, c.K, c.chi, v), Status::ok);
    EXPECT_NEAR(v.phi, c.phi, 1e-15) << at(c.K, c.l, c.beta, c.chi);
    EXPECT_NEAR(v.dphi, c.dphi, 1e-12 * std::max(1.0, std::fabs(c.dphi))) << at(c.K, c.l, c.beta, c.chi);
  }
}

// Far below the double range: the correctly signed subnormal or zero,
// never NaN or infinity.
TEST(PhiDomain, BelowTheDoubleRange) {
  struct Case { int l; double beta; int K; double chi; };
  const Case cases[] = {
      {10000, 1.0, 0, 1e-3}, {10000, 1e10, -1, 1e-12}, {2000, 3000.0, -1, 0.3}, {40, 1e-4, -1, 1e-2},
      {3, 10.0, -1, 745.0}, {3, 1e-4, -1, 800.0}, {100, 1.0, 0, 1e-300}, {2, 1e-4, 0, 1e-300},
      {5000, 6000.0, 1, 3.14159}, {5000, 6000.0, 1, 1e-3},
  };
  for (const Case& c : cases) {
    PhiValue v;
    ASSERT_EQ(phi(c.l, c.beta, c.K, c.chi, v), Status::ok);
    EXPECT_TRUE(std::isfinite(v.phi) && std::isfinite(v.dphi) && std::isfinite(v.err)) << at(c.K, c.l, c.beta, c.chi);
    const auto r = quad_phi(c.K, c.l, c.beta, c.chi);
    const double ref = static_cast<double>(r.phi);  // rounded once into the subnormals
    EXPECT_LE(std::fabs(v.phi - ref), std::max(1e-11 * std::fabs(ref), 2 * 4.9406564584124654e-324))
        << at(c.K, c.l, c.beta, c.chi) << " got " << v.phi << " want " << ref;
    if (ref != 0.0) {
      EXPECT_EQ(std::signbit(v.phi), std::signbit(ref)) << at(c.K, c.l, c.beta, c.chi);
    }
  }
}

TEST(PhiDomain, StatusesAndNaNs) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case { int l; double beta; int K; double chi; Status status; };
  const Case cases[] = {
      {-1, 10.0, -1, 1.0, Status::bad_l},
      {10001, 1e5, -1, 1.0, Status::bad_l},
      {INT_MIN, 10.0, -1, 1.0, Status::bad_l},
      {10, 10.0, 2, 1.0, Status::bad_K},
      {10, 10.0, -2, 1.0, Status::bad_K},
      {10, kNaN, -1, 1.0, Status::bad_beta},
      {10, 0.9e-4, 0, 1.0, Status::bad_beta},
      {10, 1.1e10, -1, 1.0, Status::bad_beta},
      {10, 10.0, 1, 1.0, Status::no_mode},      // beta = l
      {10, 11.5, 1, 1.0, Status::no_mode},      // not an integer
      {10, 11.0, 1, 3.1415926535897936, Status::bad_chi},  // above pi
      {10, 11.0, 1, -1e-300, Status::bad_chi},
      {10, 11.0, -1, kNaN, Status::bad_chi},
      {10, 11.0, -1, kInf, Status::bad_chi},
      {10, 1e10, 0, 1e300, Status::bad_chi},    // beta chi not finite
      // the first fault in the order l, K, beta, chi
      {-1, kNaN, 2, kNaN, Status::bad_l},
      {1, kNaN, 2, kNaN, Status::bad_K},
      {1, kNaN, 1, kNaN, Status::bad_beta},
      {1, 1.5, 1, kNaN, Status::no_mode},
  };
  for (const Case& c : cases) {
    PhiValue v;
    EXPECT_EQ(phi(c.l, c.beta, c.K, c.chi, v), c.status) << at(c.K, c.l, c.beta, c.chi);
    EXPECT_TRUE(std::isnan(v.phi) && std::isnan(v.dphi) && std::isnan(v.err));
  }
  // The edges themselves are inside.
  for (const Case& c : std::vector<Case>{{10000, 1e10, -1, 1.0, Status::ok},
                                         {0, 1e-4, 0, 1e300, Status::ok},
                                         {10, 11.0, 1, 3.141592653589793, Status::ok},
                                         {3, 1e-4, -1, 1e308, Status::ok}}) {
    PhiValue v;
    EXPECT_EQ(phi(c.l, c.beta, c.K, c.chi, v), c.status) << at(c.K, c.l, c.beta, c.chi);
    EXPECT_TRUE(std::isfinite(v.phi) && std::isfinite(v.dphi));
  }
}

}  // namespace
}  // namespace vantrel::exact
