// An independent high-precision cutoff: the __float128 recurrence of the
// evaluator's tests (tests/bessel/quad_reference.hpp), started far enough
// above l to have converged (the start is raised until u no longer
// changes), chi formed in quad from x, the normalisation taken from the
// closed form of Phi_0 or Phi_1, whichever is far from cancellation, and
// the root of l u = eps found by Newton's method in quad.
#pragma once

#include <cstdint>

#include "tests/bessel/quad_reference.hpp"

namespace vantrel::exact::test {

struct QuadValue {
  quad u = 0;   // Phi_l at the point
  quad D = 0;   // d(r u)/dchi
  quad g = 0;   // d ln u / dx
  int N = 0;    // start index used
};

// Phi_l^beta and its slope at x = ln(beta S_K(chi)), everything in quad.
QuadValue quad_value(int K, int l, double beta, quad x);

struct QuadCutoff {
  quad x = 0;
  quad D = 0;
  bool converged = false;
};

// The root of l u(x) = eps nearest to `start` (Newton's method in quad).
QuadCutoff quad_cutoff(int K, int l, double beta, double eps, double start);
// The root of u(x) = u_target nearest to `start`.
QuadCutoff quad_cutoff_at(int K, int l, double beta, quad u_target, double start);

}  // namespace vantrel::exact::test
