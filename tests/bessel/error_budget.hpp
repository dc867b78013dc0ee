// How far the evaluator may be from the __float128 recurrence, and wide
// numbers in quad: what every comparison with the reference uses.
#pragma once

#include <cmath>

#include "bessel/wide.hpp"
#include "quad_reference.hpp"

namespace vantrel::bessel::test {

// A wide number in quad, exactly.
inline quad widened(Wide w) { return scalbnq(quad(w.m), w.e); }

// The error budget at one point, relative, derived from the reference at
// the evaluator's own start index N, in units of 2^-53:
//  - 8 per step of the recurrence (the rounding of the coefficients and of
//    each step; the errors grew at most linearly with N in every case seen);
//  - 4 kappa for U1, kappa being the cancellation in its bracket (up to 1.6e6
//    in the reference file: the bracket is c sin(beta chi) - beta r
//    cos(beta chi) with sin and cos rounded);
//  - 2 S for cot = c/r, which the evaluator rounds to double and the
//    reference does not, S = |d ln u / d ln cot| at this start index (up to
//    2e6 where the start index is too close to l: there cot is near 1 and
//    the unconverged recurrence magnifies its rounding).
// D and g are differences again: their budgets grow by the cancellation of
// their own terms (kD, kg).
struct ErrorBudget {
  double u, D, g;
  double kappa, S;
};

inline ErrorBudget error_budget(const QuadResult& q, const QuadPoint& p, int l, int N) {
  const quad base = 0x1p-53Q * (8 * N + 4 * q.kappa + 2 * q.cot_sensitivity);
  const quad cu = p.c * q.u;
  const quad t1 = quad(l + 1) * cu;
  const quad kD = (fabsq(t1) + fabsq(t1 - q.D)) / fabsq(q.D);
  const quad kg = (fabsq(q.D) + fabsq(cu)) / fabsq(q.D - cu);
  return {to_double(base), to_double(base * kD), to_double(base * kD * kg), to_double(q.kappa),
          to_double(q.cot_sensitivity)};
}

// The budget at x, the point formed in doubles as the evaluator forms it;
// `reference`, when given, receives the reference there.
inline ErrorBudget error_budget(int K, int l, double beta, double x, QuadResult* reference = nullptr) {
  const QuadPoint p = widen(double_point(K, beta, x));
  const int N = start_index(K, l, beta);
  const QuadResult q = quad_phi(K, l, beta, p, N);
  if (reference) *reference = q;
  return error_budget(q, p, l, N);
}

}  // namespace vantrel::bessel::test
