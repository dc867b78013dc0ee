// Thresholds of both kinds, l = 1, and the cutoff in chi, against the
// independent quad computation: |Phi| = phimin found where the quad
// recurrence's u reaches phimin, l Phi = eps at l = 1, and chi, Phi and
// dPhi/dchi at the cutoff formed in quad from the quad root.
#include <gtest/gtest.h>

#include <quadmath.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "exact/exact_cutoff.hpp"
#include "tests/exact/quad_cutoff.hpp"

namespace vantrel::exact::test {
namespace {

struct Case {
  int K;
  int l;
  double beta;
  Threshold kind;
  double value;
};

// Both kinds over both geometries; l = 1 and 2 at the domain's ends;
// phimin from 1e-30 to the largest that the first lobe still reaches.
const Case kCases[] = {
    {-1, 1, 1e-4, Threshold::lphi, 1e-6},  {-1, 1, 1.0, Threshold::lphi, 1e-30},
    {-1, 1, 1e5, Threshold::lphi, 1e-3},   {-1, 1, 1e10, Threshold::lphi, 1e-10},
    {1, 1, 2.0, Threshold::lphi, 1e-6},    {1, 1, 3.0, Threshold::lphi, 1e-30},
    {1, 1, 1e6, Threshold::lphi, 1e-3},    {1, 1, 1e10, Threshold::phi, 1e-10},
    {-1, 1, 10.0, Threshold::phi, 1e-10},  {-1, 2, 1e-4, Threshold::phi, 1e-30},
    {-1, 2, 1e9, Threshold::phi, 1e-10},   {-1, 10, 100.0, Threshold::phi, 1e-10},
    {-1, 100, 1.0, Threshold::phi, 1e-10}, {-1, 1000, 1e4, Threshold::phi, 1e-10},
    {-1, 1000, 1e4, Threshold::phi, 1e-4}, {-1, 3000, 1e-4, Threshold::phi, 1e-20},
    {-1, 9506, 10.0, Threshold::phi, 1e-30}, {1, 10, 11.0, Threshold::phi, 1e-10},
    {1, 100, 1e4, Threshold::phi, 1e-10},  {1, 1000, 1001.0, Threshold::phi, 1e-12},
    {1, 3000, 3002.0, Threshold::phi, 1e-30}, {1, 9506, 1e10, Threshold::phi, 1e-6},
    // phimin just below the first maximum: the climb past x_rise ends by
    // Newton's steps from below (which never pass the crossing), in open
    // geometry and in closed geometry at r just below 1.
    {-1, 1000, 10.0, Threshold::phi, 1e-3}, {1, 5000, 5001.0, Threshold::phi, 9.9e-4},
    // a first lobe far wider than flat space's (open, small beta)
    {-1, 1000, 1e-4, Threshold::phi, 4.6e-4},
};

double tolerance(int l) { return std::max(1e-8, 1e-4 / l); }

TEST(ExactThreshold, BothKindsAndLOneAgreeWithTheQuadComputation) {
  double worst_dx = 0, worst_dD = 0, worst_dchi = 0, worst_ddphi = 0, worst_chi_cover = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "K=" << c.K << " l=" << c.l << " beta=" << c.beta << " kind="
                                    << static_cast<int>(c.kind) << " value=" << c.value);
    Cutoff got;
    ASSERT_EQ(exact_cutoff(c.l, c.beta, c.K, c.kind, c.value, got), Status::ok);
    const quad u = c.kind == Threshold::phi ? quad(c.value) : quad(c.value) / quad(c.l);
    const QuadCutoff ref = quad_cutoff_at(c.K, c.l, c.beta, u, got.x);
    ASSERT_TRUE(ref.converged);
    const double dx = std::fabs(got.x - static_cast<double>(ref.x));
    EXPECT_LE(dx, tolerance(c.l));
    EXPECT_LE(dx, got.err) << "the stated error does not cover the true one";
    EXPECT_LE(std::fabs(static_cast<double>(got.D / ref.D - 1)), 1e-8);

    // The same cutoff in chi.
    const CutoffPoint p = cutoff_point(c.l, c.beta, c.K, c.kind, c.value, got);
    const quad r = expq(ref.x) / quad(c.beta);
    const quad chi = c.K < 0 ? asinhq(r) : asinq(r);
    const quad C = sqrtq(1 - quad(c.K) * r * r);
    const quad dphi = (ref.D - C * u) / r;
    EXPECT_EQ(p.x, got.x);
    EXPECT_EQ(p.D, got.D);
    EXPECT_EQ(p.err, got.err);
    EXPECT_LE(std::fabs(static_cast<double>(p.r / r - 1)), 1e-8);
    EXPECT_LE(std::fabs(p.chi - static_cast<double>(chi)), p.chi_err) << "chi_err does not cover chi's error";
    EXPECT_LE(p.chi_err, 1e-3 * static_cast<double>(chi));
    EXPECT_EQ(p.phi, static_cast<double>(u));
    EXPECT_LE(std::fabs(static_cast<double>(p.dphi / dphi - 1)), 1e-6);
    worst_dx = std::max(worst_dx, dx);
    worst_dD = std::max(worst_dD, std::fabs(static_cast<double>(got.D / ref.D - 1)));
    const double dchi = std::fabs(p.chi - static_cast<double>(chi));
    worst_dchi = std::max(worst_dchi, dchi / static_cast<double>(chi));
    worst_chi_cover = std::max(worst_chi_cover, dchi / p.chi_err);
    worst_ddphi = std::max(worst_ddphi, std::fabs(static_cast<double>(p.dphi / dphi - 1)));
  }
  std::printf("  both kinds, l = 1: worst |dx| %.2e, |dD/D| %.2e, |dchi/chi| %.2e (at most %.2f of chi_err),"
              " |d dphi / dphi| %.2e\n",
              worst_dx, worst_dD, worst_dchi, worst_chi_cover, worst_ddphi);
}

// The two kinds describe the same function: |Phi| = phimin is l Phi = l
// phimin, to the searches' accuracy.
TEST(ExactThreshold, PhiminIsEpsOverL) {
  for (const int l : {1, 7, 300, 5000}) {
    for (const int K : {-1, 1}) {
      const double beta = K < 0 ? 0.3 * l + 2.5 : 2.0 * l + 1.0;
      Cutoff by_phi, by_lphi;
      ASSERT_EQ(exact_cutoff(l, beta, K, Threshold::phi, 1e-12, by_phi), Status::ok);
      ASSERT_EQ(exact_cutoff(l, beta, K, Threshold::lphi, 1e-12 * l, by_lphi), Status::ok);
      EXPECT_LE(std::fabs(by_phi.x - by_lphi.x), by_phi.err + by_lphi.err) << "l=" << l << " K=" << K;
    }
  }
}

// Failed points give NaNs in every field of the point form; phimin above
// the first lobe is no crossing.
TEST(ExactThreshold, FailuresInThePointForm) {
  Cutoff c;
  EXPECT_EQ(exact_cutoff(9506, 1e4, -1, Threshold::phi, 1e-3, c), Status::no_crossing);
  const CutoffPoint p = cutoff_point(9506, 1e4, -1, Threshold::phi, 1e-3, c);
  for (const double v : {p.x, p.D, p.err, p.chi, p.chi_err, p.r, p.phi, p.dphi}) EXPECT_TRUE(std::isnan(v));
  // The first maximum of Phi_1000^1e-4 (open) is 4.66e-4, hundreds of
  // flat-space lobe widths above x_rise: found, and found below 4.7e-4.
  EXPECT_EQ(exact_cutoff(1000, 1e-4, -1, Threshold::phi, 4.7e-4, c), Status::no_crossing);
  EXPECT_EQ(exact_cutoff(10, 100.0, -1, static_cast<Threshold>(3), 1e-6, c), Status::bad_arg);
  EXPECT_EQ(exact_cutoff(10, 100.0, -1, static_cast<Threshold>(0), 1e-6, c), Status::bad_arg);
}

}  // namespace
}  // namespace vantrel::exact::test
