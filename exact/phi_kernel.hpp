// The pieces of the function's evaluation that the one-point call and the
// grid share, so that both form every member with the same operations
// (see phi.hpp for the method).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "exact/evaluation.hpp"
#include "exact/phi.hpp"

namespace vantrel::exact::phi_detail {

// The recurrence's coefficients a_j = sqrt(beta^2 - K j^2) of one
// (beta, K); flat space runs at beta = 1 (a_j = 1).  Closed geometry forms
// beta^2 - j^2 as (beta - j)(beta + j), exact before its one rounding, so
// that a_j keeps its digits near j = beta where the difference cancels.
struct Coefficients {
  double beta = 1.0;  // 1 in flat space
  std::int32_t K = 0;
  double a(std::int32_t j) const {
    const double d = j;
    if (K > 0) return std::sqrt((beta - d) * (beta + d));
    if (K < 0) return std::sqrt(beta * beta + d * d);
    return 1.0;
  }
};

// One step up from j: y_{j+1} = (u1 cot) y_j - u2 y_{j-1}, with
// u1 = (2j+1) / a_{j+1}, u2 = a_j / a_{j+1}.
inline double up_u1(std::int32_t j, double a_j1) { return (2.0 * j + 1.0) / a_j1; }
inline double up_u2(double a_j, double a_j1) { return a_j / a_j1; }
// One step down from j: psi_{j-1} = (d1 alpha) psi_j - (d2 il2) psi_{j+1},
// with d1 = (2j+1) / a_j, d2 = a_{j+1} / a_j; psi_j = y_j lambda^j.
inline double down_d1(std::int32_t j, double a_j) { return (2.0 * j + 1.0) / a_j; }
inline double down_d2(double a_j, double a_j1) { return a_j1 / a_j; }

// A pair of downward members grows by at most about 2^18 per step (the
// coefficients above for j below 70000, alpha <= 1, lambda >= 1): set
// aside by 2^-500 as soon as the larger passes 2^500, never near overflow.
inline constexpr double kBig = 0x1p500;
inline constexpr double kBigInverse = 0x1p-500;
inline constexpr std::int64_t kBigExponent = 500;

// Below this r the leading term of the power series is the value.
inline constexpr double kTinyR = 0x1p-200;

// Everything about the point that the recurrence needs.
struct PhiPoint {
  Coefficients co;
  double cot = 0.0;    // C_K / r at the point evaluated
  double turn = 0.0;   // beta r: the turning index is turn - 1/2
  double y0 = 0.0;     // r Phi_0
  double y1 = 0.0;     // r Phi_1
  double inv_r = 0.0;  // 1 / r = inv_r 2^inv_r_exp
  int inv_r_exp = 0;
  double dscale = 1.0;     // d(argument)/dchi: beta in flat space, -1 reflected, else 1
  bool reflected = false;  // closed geometry above pi/2, evaluated at pi - chi
  bool tiny = false;       // r below kTinyR: the series' leading term
  double r_mant = 0.0;     // tiny: r = r_mant 2^r_exp
  int r_exp = 0;
  double c = 1.0;          // C_K at the point evaluated (tiny only)
  double lambda = 1.0;     // 2^k at or above max(cot, 1)
  int k = 0;
  double alpha = 0.0;  // cot / lambda
  double il2 = 0.0;    // 1 / lambda^2
};

// The point chi of (beta, K) inside the domain.
PhiPoint make_phi_point(double beta, std::int32_t K, double chi);

// The sign of a closed function's reflection, (-1)^(beta - l - 1).
double reflection_sign(double beta, std::int32_t l);

// The closed start index of Phi_beta = 0, where reachable from `top`.
inline std::int32_t exact_start(const PhiPoint& p, std::int32_t top) {
  if (p.co.K <= 0) return 0;
  const double highest = static_cast<double>(top) + kMaxStartAbove;
  return p.co.beta - 1.0 <= highest ? static_cast<std::int32_t>(p.co.beta - 1.0) : 0;
}

// The index m = floor(turn - 1/2) up to which the upward recurrence runs,
// as a double (it may be far above any multipole).
inline double upward_limit(const PhiPoint& p) { return std::floor(p.turn - 0.5); }

// Sets psi's pair (psi, above) aside when it grows past kBig.
inline void set_aside(double& psi, double& above, std::int64_t& count) {
  if (std::fabs(psi) > kBig) {
    psi *= kBigInverse;
    above *= kBigInverse;
    count += kBigExponent;
  }
}

// Scales the pair by the power of two that brings the larger magnitude
// into [1/2, 1) (exact), counting it.
inline void normalise_pair(double& psi, double& above, std::int64_t& count) {
  int e = 0;
  (void)std::frexp(std::max(std::fabs(psi), std::fabs(above)), &e);
  psi = std::ldexp(psi, -e);
  above = std::ldexp(above, -e);
  count += e;
}

// m * 2^e in one rounding, with e clamped far outside the double range.
inline double scaled(double m, std::int64_t e) {
  if (e > 4000) e = 4000;
  if (e < -4000) e = -4000;
  return std::ldexp(m, static_cast<int>(e));
}

// The value and slope of a tiny point from the series' leading term
// Phi_l = r^l prod_{i<=l} a_i / (2l+1)!!, dPhi_l = l C_K Phi_l / r
// (l = 0: -a_1^2 r / 3).  `product` is prod_{i<=l} a_i / (2i+1) as
// mantissa and exponent.
void tiny_value(const PhiPoint& p, std::int32_t l, double product, std::int64_t product_exp, double& phi,
                double& dphi);

}  // namespace vantrel::exact::phi_detail
