// An independent Phi_l^beta(chi) in __float128 for the function's tests.
//
// It shares nothing with the evaluator in exact/: the point is formed in
// quad directly at chi (no reflection in closed geometry, no scaling by r),
// the coefficients sqrt(beta^2 - K j^2) in quad, the recurrence upward from
// the closed forms Phi_0 and Phi_1 where l lies below beta r, else downward
// from a start raised until Phi_l no longer changes (closed geometry: from
// beta - 1, Phi_beta = 0, when within reach), normalised by projection on
// both closed forms.  113 bits leave every regime's rounding some 15
// digits below the double evaluator's.
#pragma once

#include <cstdint>

#include "tests/support/quad.hpp"

namespace vantrel::exact::test {

struct QuadPhi {
  quad phi = 0;
  quad dphi = 0;
};

// Phi_l^beta(chi) and dPhi/dchi at the double chi (flat space: K = 0).
QuadPhi quad_phi(int K, int l, double beta, double chi);

// The closed forms: flat j_0, j_1, j_2 at t = beta chi; closed
// Phi_l^{l+1}(chi) = sin^l chi prod_{i<=l} sqrt((l+1)^2 - i^2) / (2l+1)!!.
quad flat_closed_form(int l, double beta, double chi);
quad closed_lowest_mode(int l, double chi);

}  // namespace vantrel::exact::test
