// An independent evaluation of the hyperspherical Bessel function in
// __float128 (113-bit significand), for checking the evaluator.
//
// It shares no code with the evaluator: its own point, coefficients and
// recurrence, a Miller recurrence that can start at any index, rescaled by
// exact powers of two, normalised either to the closed form of Phi_1 or to
// that of Phi_0 = sin(beta chi)/(beta r).
#pragma once

#include <cstdint>

#include "tests/support/quad.hpp"

namespace vantrel::bessel::test {

// The point, in the doubles the evaluator forms from x (open: r = e^x/beta,
// c = sqrt(1 + r r), chi = log(r + c); closed: chi = asin(r), c = sqrt(1 - r r)).
struct Point {
  double r = 0.0;
  double c = 0.0;
  double chi = 0.0;
};
Point double_point(int K, double beta, double x);

// A point carried exactly in quad: r = S_K(chi), c = C_K(chi).
struct QuadPoint {
  quad r = 0;
  quad c = 0;
  quad chi = 0;
};
QuadPoint quad_point(int K, quad chi);
QuadPoint widen(Point p);

// The start index the evaluator uses.
int start_index(int K, int l, double beta);

// A start index far enough above l for the recurrence to have converged to
// the wanted solution (closed geometry: never above beta - 1, where the
// recurrence starts exactly).
int converged_start_index(int K, int l, double beta);

enum class Normalise { kPhi1, kPhi0 };

struct QuadResult {
  quad u = 0;   // Phi_l
  quad v = 0;   // Phi_{l+1}
  quad D = 0;   // d(r u)/dchi = (l+1) c u - sqrt(beta^2 - K (l+1)^2) r v
  quad g = 0;   // ((D - c u)/u)/c
  quad F = 0;   // l u / 1e-6 - 1 (1e-6 the double)
  quad U1 = 0;  // closed form of Phi_1 at the point
  quad kappa = 0;  // cancellation in U1's bracket
  // |d ln u / d ln cot| at this start index.  The evaluator rounds cot = c/r
  // to double; near cot = 1 (open geometry, large r, start index close to l)
  // the recurrence magnifies that rounding.
  quad cot_sensitivity = 0;
  // Phi_0 / Phi_1 of the recurrence: shows whether it converged all the way
  // down (with Phi_1 normalisation, l = 1 gives U1 whatever the start).
  quad phi0_over_phi1 = 0;
};

// The recurrence from Phi_{N+1} = 0, Phi_N = 1 down to Phi_0, with
// cot = c/r and a_j = sqrt(beta^2 - K j^2), normalised as asked.
QuadResult quad_phi(int K, int l, double beta, const QuadPoint& p, int N, Normalise how = Normalise::kPhi1);

double to_double(quad q);
quad relative_difference(quad a, quad b);  // |a/b - 1|

}  // namespace vantrel::bessel::test
