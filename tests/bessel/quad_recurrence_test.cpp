// The evaluator against an independent __float128 Miller recurrence, and the
// identities the function satisfies: D = d(r u)/dchi, g = d ln u / dx and
// the radial equation of y = r u.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "bessel/evaluator.hpp"
#include "error_budget.hpp"

namespace vantrel::bessel::test {
namespace {

struct Case {
  int K;
  int l;
  double beta;
  double beta_r;  // the point: x = log(beta r)
};

// Below the turning point (beta r = l/10 and l/2), both geometries, l from 1
// to 3350 and beta from 1e-4 to 3e7.  The open cases at small beta and large
// l are those where the start index is too close to l to converge.
std::vector<Case> recurrence_cases() {
  std::vector<Case> cases;
  for (int l : {1, 2, 3, 10, 100, 250, 1000, 1500, 2600, 3350}) {
    for (double beta : {1e-4, 0.3, 16.0, 44.0, 1e4, 3e7}) {
      for (double frac : {0.1, 0.5}) cases.push_back({-1, l, beta, l * frac});
    }
  }
  for (int l : {1, 2, 3, 10, 100, 1000, 3350}) {
    const double ld = l;
    for (double beta : {ld + 1, ld + 2, 2 * ld + 3, 10 * ld, 3e7}) {
      for (double frac : {0.1, 0.5}) cases.push_back({1, l, beta, l * frac});
    }
  }
  return cases;
}

// The converged function at a point, when the Miller recurrence converges
// within reach: started at the converged start index and again half as far
// again, the two must agree, down to Phi_0.  (Open geometry at small beta and large r is not
// within reach: there coth chi is so close to 1 that the two solutions of the
// recurrence separate by a factor of only about exp(4 e^-chi) per step.)
bool converged_value(const Case& k, const QuadPoint& p, QuadResult& out) {
  const int n = converged_start_index(k.K, k.l, k.beta);
  out = quad_phi(k.K, k.l, k.beta, p, n);
  if (k.K == 1 && n == static_cast<int>(k.beta - 1)) return true;  // exact start at beta - 1
  int n2 = n + n / 2;
  if (k.K == 1 && n2 > k.beta - 1) n2 = static_cast<int>(k.beta - 1);
  const QuadResult further = quad_phi(k.K, k.l, k.beta, p, n2);
  return relative_difference(out.u, further.u) <= 1e-25Q &&
         relative_difference(out.phi0_over_phi1, further.phi0_over_phi1) <= 1e-25Q;
}

TEST(QuadRecurrence, EvaluatorMatchesMillerRecurrence) {
  Evaluator ev;
  double worst_same = 0, worst_converged = 0, worst_g = 0, largest_gap = 0;
  int converged = 0, trapped = 0, out_of_reach = 0, total = 0;
  for (const Case& k : recurrence_cases()) {
    SCOPED_TRACE(::testing::Message() << "K=" << k.K << " l=" << k.l << " beta=" << k.beta
                                      << " beta r=" << k.beta_r);
    ++total;
    const double x = std::log(k.beta_r);
    Unrounded w;
    const double g = ev.evaluate(make_context({k.beta, k.l, k.K}), x, w).g;

    const QuadPoint p = widen(double_point(k.K, k.beta, x));
    const int N = start_index(k.K, k.l, k.beta);
    const QuadResult same = quad_phi(k.K, k.l, k.beta, p, N);
    const double tol = error_budget(same, p, k.l, N).u;

    // Against the recurrence from the evaluator's own start index: only our
    // rounding separates the two.
    const double du = to_double(relative_difference(widened(w.u), same.u));
    const double dg = to_double(relative_difference(g, same.g));
    EXPECT_LE(du, tol);
    EXPECT_LE(dg, 10 * tol);
    if (same.v == 0) {
      EXPECT_EQ(w.v.m, 0.0);
    } else {
      EXPECT_LE(to_double(relative_difference(widened(w.v), same.v)), tol);
    }
    worst_same = std::max(worst_same, du);
    worst_g = std::max(worst_g, dg);

    // Against the converged function.
    QuadResult far;
    if (!converged_value(k, p, far)) {
      ++out_of_reach;
      EXPECT_EQ(k.K, -1);  // closed geometry always converges (exactly, from beta - 1)
      continue;
    }
    const double gap = to_double(relative_difference(same.u, far.u));
    if (gap <= 1e-15) {
      ++converged;
      const double dc = to_double(relative_difference(widened(w.u), far.u));
      EXPECT_LE(dc, tol + 1e-15);
      worst_converged = std::max(worst_converged, dc);
    } else {
      // The start index is too close to l: open geometry at small beta only.
      ++trapped;
      largest_gap = std::max(largest_gap, gap);
      EXPECT_EQ(k.K, -1);
      EXPECT_LE(k.beta, 44.0);
      std::printf("  start index too close: l=%4d beta=%-6g beta r=%-6g u below the converged value by %.2e\n",
                  k.l, k.beta, k.beta_r, to_double((far.u - same.u) / far.u));
    }
  }
  std::printf("Miller recurrence, %d points: against the same start index max |u/u_ref - 1| %.2e (g %.2e); "
              "%d converged points %.2e; %d points where the start index is too close, largest gap %.2e; "
              "%d points without a converged reference\n",
              total, worst_same, worst_g, converged, worst_converged, trapped, largest_gap, out_of_reach);
}

// The reference itself: Miller's recurrence normalised to Phi_1's closed form
// or to Phi_0 = sin(beta chi)/(beta r) gives one function, at points where
// r, c and chi are consistent (so both closed forms hold) and the recurrence
// converges.
TEST(QuadRecurrence, ClosedFormsOfPhi0AndPhi1AgreeInTheReference) {
  quad worst = 0;
  int checked = 0;
  for (const Case& k : recurrence_cases()) {
    if (k.l > 1000) continue;  // keep it quick; the closed forms do not depend on l
    const quad chi = k.K == -1 ? asinhq(quad(k.beta_r) / k.beta) : asinq(quad(k.beta_r) / k.beta);
    const QuadPoint p = quad_point(k.K, chi);
    QuadResult u1;
    if (!converged_value(k, p, u1)) continue;
    const int N = converged_start_index(k.K, k.l, k.beta);
    const quad u0 = quad_phi(k.K, k.l, k.beta, p, N, Normalise::kPhi0).u;
    const quad s0 = fabsq(sinq(k.beta * chi));
    const quad d = relative_difference(u0, u1.u) * s0;  // Phi_0 small near its zeros
    EXPECT_LE(to_double(d), 1e-24) << "K=" << k.K << " l=" << k.l << " beta=" << k.beta;
    worst = fmaxq(worst, d);
    ++checked;
  }
  EXPECT_GT(checked, 40);
  std::printf("reference closed forms, %d points: max |u(Phi_0)/u(Phi_1) - 1| |sin(beta chi)| %.2e\n", checked,
              to_double(worst));
}

// Identities, with the reference as a function of chi at consistent points:
// the evaluator's D/u and g against centred differences of the reference
// (the ratio D/u does not depend on the normalisation, whose closed form the
// evaluator evaluates at its own rounded chi), and the radial equation
// y'' + (beta^2 - l(l+1)/r^2) y = 0 for y = r u, both for the reference and
// for the evaluator's own D.
struct IdentityCase {
  int K;
  int l;
  double beta;
  double beta_r;
};

const IdentityCase kIdentityCases[] = {
    {-1, 2, 1.0, 0.3},     {-1, 10, 100.0, 1.0},  {-1, 100, 10.0, 20.0}, {-1, 1000, 1e4, 500.0},
    {-1, 3350, 1e4, 600.0}, {1, 2, 4.0, 0.5},      {1, 10, 500.0, 2.0},   {1, 100, 101.0, 30.0},
    {1, 1000, 2000.0, 300.0}, {1, 3350, 1e4, 900.0},
};

struct Reference {
  int K, l;
  double beta;
  int N;
  QuadResult at(quad chi) const { return quad_phi(K, l, beta, quad_point(K, chi), N); }
  quad r(quad chi) const { return K == -1 ? sinhq(chi) : sinq(chi); }
  quad y(quad chi) const { return r(chi) * at(chi).u; }
  quad x(quad chi) const { return logq(beta * r(chi)); }
  // The fastest rate at which y = r u varies near chi: its logarithmic
  // slope, or the local wavenumber of the radial equation.
  quad rate(quad chi) const {
    const QuadResult q = at(chi);
    const quad pot = quad(beta) * beta - quad(l) * (l + 1) / (r(chi) * r(chi));
    return fmaxq(fmaxq(fabsq(q.D / (r(chi) * q.u)), sqrtq(fabsq(pot))), 1 / chi);
  }
};

TEST(QuadRecurrence, DerivativesMatchCentredDifferences) {
  Evaluator ev;
  double worst_D = 0, worst_g = 0;
  for (const IdentityCase& k : kIdentityCases) {
    SCOPED_TRACE(::testing::Message() << "K=" << k.K << " l=" << k.l << " beta=" << k.beta);
    const double x = std::log(k.beta_r);
    Unrounded w;
    const double g = ev.evaluate(make_context({k.beta, k.l, k.K}), x, w).g;
    const quad D_over_u = widened(w.D) / widened(w.u);

    // The consistent point of the evaluator's double r.
    const double r = std::exp(x) / k.beta;
    const quad chi = k.K == -1 ? asinhq(quad(r)) : asinq(quad(r));
    const Reference ref{k.K, k.l, k.beta, converged_start_index(k.K, k.l, k.beta)};
    const QuadResult q = ref.at(chi);
    const quad h = 1e-9Q / ref.rate(chi);  // truncation about 1e-19, rounding about 1e-25
    const quad dy = (ref.y(chi + h) - ref.y(chi - h)) / (2 * h);
    const quad dlnu = logq(ref.at(chi + h).u / ref.at(chi - h).u);
    const quad dx = ref.x(chi + h) - ref.x(chi - h);

    // The reference's own D formula against its derivative.
    EXPECT_LE(to_double(relative_difference(q.D, dy)), 1e-15);
    EXPECT_LE(to_double(relative_difference(q.g, dlnu / dx)), 1e-15);

    const double tol = error_budget(q, quad_point(k.K, chi), k.l, start_index(k.K, k.l, k.beta)).u + 1e-14;
    const double dD = to_double(relative_difference(D_over_u, dy / q.u));
    const double dg = to_double(relative_difference(g, dlnu / dx));
    EXPECT_LE(dD, tol);
    EXPECT_LE(dg, tol);
    worst_D = std::max(worst_D, dD);
    worst_g = std::max(worst_g, dg);
  }
  std::printf("centred differences: max relative difference D/u %.2e, g %.2e\n", worst_D, worst_g);
}

TEST(QuadRecurrence, RadialEquationHolds) {
  Evaluator ev;
  double worst_ref = 0, worst_ev = 0;
  for (const IdentityCase& k : kIdentityCases) {
    SCOPED_TRACE(::testing::Message() << "K=" << k.K << " l=" << k.l << " beta=" << k.beta);
    const quad chi0 = k.K == -1 ? asinhq(quad(k.beta_r) / k.beta) : asinq(quad(k.beta_r) / k.beta);
    const Reference ref{k.K, k.l, k.beta, converged_start_index(k.K, k.l, k.beta)};
    const quad potential = quad(k.beta) * k.beta - quad(k.l) * (k.l + 1) / (ref.r(chi0) * ref.r(chi0));

    // Reference: second centred difference in quad (truncation about
    // (h rate)^2 / 12 = 1e-16; the recurrence's own rounding, up to about
    // N 1e-34, divided by (h rate)^2: below 4e-16).
    const quad rate = ref.rate(chi0);
    const quad h = 3e-8Q / rate;
    const quad y0 = ref.y(chi0);
    const quad ypp = (ref.y(chi0 + h) - 2 * y0 + ref.y(chi0 - h)) / (h * h);
    const quad scale = fabsq(ypp) + fabsq(potential * y0);
    const quad res_ref = fabsq(ypp + potential * y0) / scale;
    EXPECT_LE(to_double(res_ref), 1e-14);
    worst_ref = std::max(worst_ref, to_double(res_ref));

    // Evaluator: y'' from its own D at chi0 +- hd (the D values are exact
    // to about 1e-13, so with hd rate = 1e-3 the difference quotient is good
    // to about 1e-7), y = r u at chi0; u and D taken before rounding to
    // double, since they lie far below the double range in some cases.
    const quad hd = 1e-3Q / rate;
    auto eval_at = [&](quad chi, quad& D, quad& u) {
      Unrounded w;
      ev.evaluate(make_context({k.beta, k.l, k.K}), static_cast<double>(ref.x(chi)), w);
      D = widened(w.D);
      u = widened(w.u);
    };
    quad Dp = 0, Dm = 0, D0 = 0, u0 = 0, u_ignored = 0;
    eval_at(chi0 + hd, Dp, u_ignored);
    eval_at(chi0 - hd, Dm, u_ignored);
    eval_at(chi0, D0, u0);
    const quad ypp_ev = (Dp - Dm) / (2 * hd);
    const quad y_ev = ref.r(chi0) * u0;
    const double res_ev =
        to_double(fabsq(ypp_ev + potential * y_ev) / (fabsq(ypp_ev) + fabsq(potential * y_ev)));
    EXPECT_LE(res_ev, 1e-6);
    worst_ev = std::max(worst_ev, res_ev);
  }
  std::printf("radial equation: relative residual reference %.2e, evaluator (difference of its D) %.2e\n",
              worst_ref, worst_ev);
}

}  // namespace
}  // namespace vantrel::bessel::test
