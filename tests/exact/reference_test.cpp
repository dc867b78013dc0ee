// Exact cutoffs against the independent quad computation: a table of
// points in both geometries and every regime that has given trouble (open
// geometry at large l and small beta, where a short recurrence does not
// converge; l = 2, 3 at large beta, where chi needs all its digits; closed
// modes just above l; thresholds from 1e-30 to 1e-3), and single
// evaluations against the shared high-precision reference values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "exact/evaluation.hpp"
#include "exact/exact_cutoff.hpp"
#include "tests/exact/quad_cutoff.hpp"

namespace vantrel::exact::test {
namespace {

struct Case {
  int l;
  double beta;
  double eps;
};

// The points by regime (the report groups the worst differences by it).
struct Regime {
  const char* name;
  int K;
  std::vector<Case> cases;
};

const Regime kRegimes[] = {
    // Open, large l at small beta: the recurrence must start far above l.
    {"open large l, beta <= 10", -1,
     {
         {250, 1e-4, 1e-6},
         {250, 1.0, 1e-6},
         {250, 10.0, 1e-6},
         {1000, 1e-4, 1e-6},
         {1000, 1.0, 1e-6},
         {1000, 10.0, 1e-10},
         {3000, 1e-4, 1e-6},
         {3000, 1.0, 1e-6},
         {3000, 10.0, 1e-6},
         {9506, 1e-4, 1e-6},
         {9506, 1.0, 1e-30},
         {9506, 10.0, 1e-3},
         // The domain's corner with the longest recurrence (start about l + 21000).
         {9506, 1e-4, 1e-3},
         {9506, 1e-4, 1e-30},
     }},
    // Open, l = 2 and 3 at large beta: chi ~ 1e-12 and smaller.
    {"open l = 2, 3, large beta", -1,
     {
         {2, 1e5, 1e-6},
         {2, 1e7, 1e-10},
         {2, 3e7, 1e-6},
         {2, 1e9, 1e-6},
         {2, 1e10, 1e-30},
         {3, 1e5, 1e-3},
         {3, 1e9, 1e-10},
         {3, 1e10, 1e-6},
     }},
    // Open, elsewhere.
    {"open, other", -1,
     {
         {2, 1e-4, 1e-30},
         {2, 1e-4, 1e-3},
         {10, 100.0, 1e-6},
         {100, 1.0, 1e-10},
         {1000, 1e4, 1e-6},
         {1800, 1e-4, 1e-6},
         {3000, 1e8, 1e-30},
         {9506, 1e10, 1e-6},
     }},
    // Closed, beta just above l: the recurrence starts exactly at beta - 1.
    {"closed beta = l + 1 ... l + 10", 1,
     {
         {2, 3.0, 1e-6},
         {2, 4.0, 1e-30},
         {2, 12.0, 1e-3},
         {3, 4.0, 1e-3},
         {10, 11.0, 1e-6},
         {10, 15.0, 1e-10},
         {10, 20.0, 1e-6},
         {1000, 1001.0, 1e-6},
         {1000, 1002.0, 1e-3},
         {1000, 1005.0, 1e-30},
         {1000, 1010.0, 1e-10},
         {9506, 9507.0, 1e-6},
         {9506, 9516.0, 1e-3},
         // ln u linear in x at beta = l + 1: Newton lands on the root at once.
         {100, 101.0, 1e-3},
         {9506, 9507.0, 1e-30},
     }},
    // Closed beta = l + 2, l + 3 with the root near r = 1, where ln(D/u)
    // curves strongly (D was off by up to 4e-7 when carried to the root
    // along the slope between the two last points).
    {"closed beta = l + 2, 3, r near 1", 1,
     {
         {3651, 3653.0, 9.945e-30},
         {3674, 3676.0, 4.206e-30},
         {3000, 3002.0, 1e-30},
         {9506, 9509.0, 1e-3},
     }},
    // Closed, larger beta.
    {"closed large beta", 1,
     {
         {2, 1e6, 1e-6},
         {10, 500.0, 1e-6},
         {100, 1e4, 1e-10},
         {1000, 2000.0, 1e-6},
         {3000, 1e8, 1e-30},
         {9506, 1e10, 1e-6},
         {9506, 1e10, 1e-3},
         {9506, 9999999999.0, 1e-30},
         {2, 9999999999.0, 1e-6},
     }},
};

double tolerance(int l) { return std::max(1e-8, 1e-4 / l); }

TEST(ExactReference, CutoffsAgreeWithTheQuadComputation) {
  std::map<std::string, double> worst_dx, worst_dD;
  for (const Regime& regime : kRegimes) {
    const int K = regime.K;
    for (const Case& c : regime.cases) {
      SCOPED_TRACE(testing::Message() << "K=" << K << " l=" << c.l << " beta=" << c.beta << " eps=" << c.eps);
      Cutoff got;
      ASSERT_EQ(exact_cutoff(c.l, c.beta, K, c.eps, got), Status::ok);
      const QuadCutoff ref = quad_cutoff(K, c.l, c.beta, c.eps, got.x);
      ASSERT_TRUE(ref.converged);
      const double dx = std::fabs(got.x - static_cast<double>(ref.x));
      const double dD = std::fabs(static_cast<double>(got.D / ref.D - 1));
      EXPECT_LE(dx, tolerance(c.l));
      EXPECT_LE(dx, got.err) << "the stated error does not cover the true one";
      EXPECT_LE(got.err, tolerance(c.l));
      EXPECT_LE(dD, 1e-8) << "D beyond its stated accuracy";
      worst_dx[regime.name] = std::max(worst_dx[regime.name], dx);
      worst_dD[regime.name] = std::max(worst_dD[regime.name], dD);
    }
  }
  for (const auto& [regime, dx] : worst_dx)
    std::printf("  %-32s worst |dx| %.2e, worst |dD/D| %.2e\n", regime.c_str(), dx, worst_dD[regime]);
}

// Random points of the whole domain (l weighted toward small values, eps
// log-uniform over its range), against the quad computation.
TEST(ExactReference, RandomPointsOfTheDomainAgreeWithTheQuadComputation) {
  std::mt19937_64 rng(20261213);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < 24; ++i) {
    const int l = 2 + static_cast<int>(std::pow(unit(rng), 2.0) * 9504);
    const int K = unit(rng) < 0.5 ? -1 : 1;
    const double eps = std::pow(10.0, -30.0 + 27.0 * unit(rng));
    double beta = K < 0 ? std::pow(10.0, -4.0 + 14.0 * unit(rng)) : std::floor(l + std::pow(10.0, 10.0 * unit(rng)));
    if (K > 0) beta = std::min(std::max(beta, l + 1.0), 1e10);
    SCOPED_TRACE(testing::Message() << "K=" << K << " l=" << l << " beta=" << beta << " eps=" << eps);
    Cutoff got;
    ASSERT_EQ(exact_cutoff(l, beta, K, eps, got), Status::ok);
    const QuadCutoff ref = quad_cutoff(K, l, beta, eps, got.x);
    ASSERT_TRUE(ref.converged);
    const double dx = std::fabs(got.x - static_cast<double>(ref.x));
    EXPECT_LE(dx, tolerance(l));
    EXPECT_LE(dx, got.err);
    EXPECT_LE(std::fabs(static_cast<double>(got.D / ref.D - 1)), 1e-6);
  }
}

// The evaluation at a point, against the reference file's converged
// function (u_converged: the recurrence at the file's double r and c,
// started far enough up, normalised with the closed form of Phi_1 at the
// file's double chi = log(r + c)).  That chi is off by up to about 1e-16,
// which moves beta chi by beta 1e-16, magnified in Phi_1's closed form by
// its cancellation (about 1/(beta chi)^2): the comparison allows for it,
// and skips the rows where beta chi < 0.01 (the file's chi is then far
// from the point, the way the table program forms it); it is sharp where a
// recurrence started too low shows (small beta).
TEST(ExactReference, EvaluationsAgreeWithTheConvergedReferenceValues) {
  std::ifstream in(VANTREL_REFERENCE_DATA);
  ASSERT_TRUE(in) << VANTREL_REFERENCE_DATA;
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line.find("x_cut") != std::string::npos) break;
    std::istringstream f(line);
    int K = 0, l = 0;
    std::string beta_s, x_s, u, v, D, g, F, u_conv;
    if (!(f >> K >> l >> beta_s >> x_s >> u >> v >> D >> g >> F >> u_conv)) continue;
    if (l < kMinL) continue;
    const double beta = std::stod(beta_s);
    const double x = std::stod(x_s);
    SCOPED_TRACE(line.substr(0, 60));
    Problem p;
    make_problem(l, beta, K, 1e-6, p);
    const Value val = value_at(p, x);
    ASSERT_TRUE(val.usable);
    // ln u_converged from its decimal form (it may lie far outside the
    // double range).
    const std::size_t e = u_conv.find_first_of("eE");
    const double mantissa = std::stod(u_conv.substr(0, e));
    const double exponent = std::stod(u_conv.substr(e + 1));
    const double log_ref = std::log(mantissa) + exponent * std::log(10.0);
    // The file's point is x's double r and c: cot = c/r unrounded, ours
    // rounded; at large r a rounding of cot moves the point by up to about
    // 1e-16 / (cot - 1).
    const double r = std::exp(x) / beta;
    const double cot = K < 0 ? std::sqrt(1 + 1 / (r * r)) : std::sqrt(1 / (r * r) - 1);
    const double moved = 1e-16 / std::max(std::fabs(cot - 1), 1e-300) + 1e-15;
    const double theta = beta * std::asinh(r);
    if (theta < 1e-2) continue;
    const double chi_rounding = 8 * beta * 2.2e-16 * (1 + 1 / (theta * theta));
    EXPECT_NEAR(val.log_u, log_ref, 1e-10 + 4 * std::fabs(val.g) * std::min(moved, 1e-6) + chi_rounding);
    ++rows;
  }
  EXPECT_GT(rows, 0);
}

// The start index chosen for a point leaves in ln u less than the noise the
// evaluation states, against a start 60000 steps higher (or the exact one):
// where the recurrence converges slowly (open geometry, small beta, cot
// near 1) and where it converges fast.
TEST(ExactReference, StartIndexLeavesLessThanTheStatedNoise) {
  struct At {
    int K, l;
    double beta, x;
  };
  const At kPoints[] = {
      {-1, 3, 0.01, 0.405}, {-1, 100, 1.0, 2.3},   {-1, 1000, 1e-4, -5.0}, {-1, 3000, 1e-4, -3.9},
      {-1, 3000, 10.0, 5.3}, {-1, 9506, 10.0, 8.48}, {-1, 9506, 1e-4, -2.8}, {-1, 1000, 1e4, 6.8},
      {-1, 2, 1e9, -6.0},   {1, 1000, 1e8, 6.8},    {1, 9506, 1e10, 9.1},   {1, 100, 150.0, 4.4},
  };
  for (const At& a : kPoints) {
    SCOPED_TRACE(testing::Message() << "K=" << a.K << " l=" << a.l << " beta=" << a.beta << " x=" << a.x);
    Problem p;
    make_problem(a.l, a.beta, a.K, 1e-6, p);
    const PreparedPoint usual = prepare_point(p, a.x);
    PreparedPoint far = usual;
    const std::int32_t N = p.exact_start > 0 ? p.exact_start : a.l + kMaxStartAbove;
    set_start(p, std::min(N, usual.N + 60000), far);
    const Value v = value_at(p, usual);
    const Value w = value_at(p, far);
    ASSERT_TRUE(v.usable && w.usable);
    EXPECT_LT(usual.N, far.N + 1);
    EXPECT_NEAR(v.log_u, w.log_u, v.noise + w.noise);
    EXPECT_NEAR(v.g, w.g, 1e-9 * std::fabs(w.g));
  }
}

}  // namespace
}  // namespace vantrel::exact::test
