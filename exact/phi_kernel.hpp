// The pieces of the function's evaluation that the one-point call and the
// grid share, so that both form every member with the same operations
// (see phi.hpp for the method).
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "exact/evaluation.hpp"
#include "exact/phi.hpp"
#include "exact/scalar_values.hpp"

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

// A pair of downward members grows by at most about 2^18 per step, and
// shrinks by at most about 2^-40 (the coefficients above for j below 70000
// and beta up to 1e10, 1/2 < alpha <= 1, lambda >= 1).  Looked at after
// every step from a j divisible by kSetAsideEvery, the pair is scaled by
// 2^-500 once the newer has passed 2^500 and by 2^500 once it has fallen
// below 2^-500: between two looks it stays within 2^-820 ... 2^644, far
// from overflow and underflow, so every member keeps the mantissa it would
// have with a look after every step (scaling by 2^500 is exact), and the
// steps between looks compare nothing.
inline constexpr double kBig = 0x1p500;
inline constexpr double kSmall = 0x1p-500;
inline constexpr std::int64_t kBigExponent = 500;
inline constexpr std::int32_t kSetAsideEvery = 8;
inline bool sets_aside(std::int32_t j) { return j % kSetAsideEvery == 0; }

// Below this r the leading term of the power series is the value.
inline constexpr double kTinyR = 0x1p-200;

// Everything about the point that the recurrence needs.
struct PhiPoint {
  Coefficients co;
  double cot = 0.0;    // C_K / r at the point evaluated
  double cot_minus_one = 0.0;  // open geometry: coth chi - 1, to its last digit
  bool differences = false;    // cot near 1: the recurrence runs on differences (see below)
  double turn = 0.0;   // r sqrt(beta^2 + K/4): the turning index is turn - 1/2
  double y0 = 0.0;     // r Phi_0
  double y1 = 0.0;     // r Phi_1
  double inv_r = 0.0;  // 1 / r = inv_r 2^inv_r_exp
  int inv_r_exp = 0;
  double inv_r_whole = 0.0;  // inv_r 2^inv_r_exp where that is a normal double, else 0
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

// The point chi of (beta, K) inside the domain, for a column whose
// highest multipole is top (it decides whether open geometry runs on
// differences: kPlainSensitivityMax).
PhiPoint make_phi_point(double beta, std::int32_t K, double chi, std::int32_t top);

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

// Scales the pair by the power of two that brings the larger magnitude
// into [1/2, 1) (exact), counting it.
inline void normalise_pair(double& psi, double& above, double& count) {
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

// 2^e for -1022 <= e <= 1023.
inline double power_of_two(std::int64_t e) { return std::bit_cast<double>(static_cast<std::uint64_t>(e + 1023) << 52); }

}  // namespace vantrel::exact::phi_detail

// The column's arithmetic on doubles (phi_arithmetic.inc): the scalar
// column's, and the lanes' own text.
namespace vantrel::exact::scalar {
using phi_detail::kBig;
using phi_detail::kBigExponent;
using phi_detail::kSmall;
inline double scaled_odd(double v, double m, double e, bool odd) {
  return odd ? phi_detail::scaled(m, static_cast<std::int64_t>(e)) : v;
}
#include "exact/phi_arithmetic.inc"
}  // namespace vantrel::exact::scalar

namespace vantrel::exact::phi_detail {

// Open geometry where coth chi - 1 is below this (chi above about 3.1):
// there the two solutions part by only about 4 e^-chi per step, the
// information sits in (2j+1) cot - a_j - a_{j+1}, and the plain
// recurrence forms that with cancellation (its rounding amplified by about
// 1 / sqrt(2 (cot - 1)) per step).  Written for the differences
// D_{j+1} = y_{j+1} - y_j,
//     a_{j+1} D_{j+1} = a_j D_j + c_j y_j,
//     c_j = (2j+1) (cot - 1) - (a_j - j) - (a_{j+1} - (j+1)),
// with a_j - j = beta^2 / (a_j + j) and cot - 1 = 2 / expm1(2 chi), every
// term is formed without cancellation.  Below the switch the plain
// recurrence keeps its bits (and its speed).
inline constexpr double kDifferencesBelow = 0x1p-8;

// The same amplification reaches a column short of that switch wherever
// its upward steps run far above beta (j >> beta: the roots there are
// near 1 at any chi): the plain recurrence's error about a turning point
// is about 1.1 units of rounding times sensitivity(p, n) over its
// n = min(top, m) upward steps (docs/accuracy.md, comparison 5), 1e-11 of
// the peak at l = 10000, chi = 3.  An open column whose plain sensitivity
// passes this runs on differences too (error about 0.01 units a step).
inline constexpr double kPlainSensitivityMax = 3000.0;

// a_j - j in open geometry, formed without cancellation.
inline double excess(const PhiPoint& p, double a_j, std::int32_t j) {
  return (p.co.beta * p.co.beta) / (a_j + static_cast<double>(j));
}

// c_j of the difference recurrence, from a_j - j and a_{j+1} - (j+1).
inline double difference_coefficient(const PhiPoint& p, std::int32_t j, double excess_j, double excess_j1) {
  return (2.0 * j + 1.0) * p.cot_minus_one - (excess_j + excess_j1);
}

// y' = l cot y_l - a_{l+1} y_{l+1} from y_l and D_{l+1}:
// (l (cot - 1) - 1 - (a_{l+1} - (l+1))) y_l - a_{l+1} D_{l+1}, without the
// cancellation of l y_l against a_{l+1} y_{l+1}.
inline double slope_from_difference(const PhiPoint& p, std::int32_t l, double y_l, double d_l1, double a_l1,
                                    double excess_l1) {
  return (static_cast<double>(l) * p.cot_minus_one - (1.0 + excess_l1)) * y_l - a_l1 * d_l1;
}

// How many units of rounding of a coefficient reach ln Phi_l over n steps
// above the turning index (see phi.cpp).
double sensitivity(const PhiPoint& p, double n);

inline constexpr double kUlp = 0x1p-52;

// Coefficients formed as the recurrence asks for them, upward from j = 1
// or downward from the start (a_j and a_{j+1} carried from step to step).
class LiveCoefficients {
 public:
  explicit LiveCoefficients(const Coefficients& co) : co_(co) {}
  double a(std::int32_t j) const { return co_.a(j); }
  void up(std::int32_t j, double& u1, double& u2) {
    at(j);
    u1 = up_u1(j, a1_);
    u2 = up_u2(a0_, a1_);
  }
  void down(std::int32_t j, double& d1, double& d2) {
    at(j);
    d1 = down_d1(j, a0_);
    d2 = down_d2(a0_, a1_);
  }

 private:
  void at(std::int32_t j) {
    if (j == j_) return;
    if (j == j_ + 1) {
      a0_ = a1_;
      a1_ = co_.a(j + 1);
    } else if (j == j_ - 1) {
      a1_ = a0_;
      a0_ = co_.a(j);
    } else {
      a0_ = co_.a(j);
      a1_ = co_.a(j + 1);
    }
    j_ = j;
  }
  Coefficients co_;
  std::int32_t j_ = -2;
  double a0_ = 0.0, a1_ = 0.0;  // a_j, a_{j+1}
};

// The same numbers from tables filled once per grid (the same operations,
// so the same bits).
struct TableCoefficients {
  const double *a_, *u1_, *u2_, *d1_, *d2_;
  double a(std::int32_t j) const { return a_[j]; }
  void up(std::int32_t j, double& u1, double& u2) const {
    u1 = u1_[j];
    u2 = u2_[j];
  }
  void down(std::int32_t j, double& d1, double& d2) const {
    d1 = d1_[j];
    d2 = d2_[j];
  }
};

// Those tables for j = 0 ... top (a_j up to top + 1), room made for j up
// to `capacity`, and filled further up as a call's columns ask for it
// (fill_to; entries already filled never change, so columns may read
// them while another thread fills those above).
class CoefficientTables {
 public:
  CoefficientTables(const Coefficients& co, std::int32_t top, std::int32_t capacity = 0)
      : co_(co),
        capacity_(std::max(top, capacity)),
        a_(std::make_unique_for_overwrite<double[]>(capacity_ + 2)),
        u1_(std::make_unique_for_overwrite<double[]>(capacity_ + 1)),
        u2_(std::make_unique_for_overwrite<double[]>(capacity_ + 1)),
        d1_(std::make_unique_for_overwrite<double[]>(capacity_ + 1)),
        d2_(std::make_unique_for_overwrite<double[]>(capacity_ + 1)) {
    fill_to(top);
  }
  std::int32_t top() const { return top_; }
  std::int32_t capacity() const { return capacity_; }
  // Forms the entries up to min(top, capacity).
  void fill_to(std::int32_t top) {
    top = std::min(top, capacity_);
    if (top <= top_) return;
    if (top_ < 0) a_[0] = co_.a(0);
    for (std::int32_t j = top_ + 1; j <= top; ++j) {
      a_[j + 1] = co_.a(j + 1);
      u1_[j] = up_u1(j, a_[j + 1]);
      u2_[j] = up_u2(a_[j], a_[j + 1]);
      d1_[j] = down_d1(j, a_[j]);
      d2_[j] = down_d2(a_[j], a_[j + 1]);
    }
    top_ = top;
  }
  TableCoefficients view() const { return {a_.get(), u1_.get(), u2_.get(), d1_.get(), d2_.get()}; }

 private:
  Coefficients co_;
  std::int32_t capacity_;
  std::int32_t top_ = -1;
  std::unique_ptr<double[]> a_, u1_, u2_, d1_, d2_;
};

// What a Miller descent leaves for a multipole above the match.
struct Aside {
  double psi = 0.0, above = 0.0;
  double count = 0.0;  // the powers of two set aside (a whole number)
};

// The envelope of the oscillating members about l (at or below the
// turning index), from f = Phi_l and f1 = Phi_{l+1}: where a_{l+1} ~ a_l
// they are A cos(j theta + phase) with cos theta = z = (2l+1) cot / (2
// sqrt(a_l a_{l+1})), so A^2 = f^2 + (f1 - z f)^2 / (1 - z^2).  Near the
// turning index theta is small and both neighbours pass a node together,
// so max(|f|, |f1|) falls far below A there.  Where z -> 1 the neighbours
// no longer tell the phase: 1 - z^2 (about 2 (turn - j) / (turn C_K^2)
// there) is kept at or above its value one Airy width (2 / (turn C_K^2))^(-1/3)
// below the turning index.
inline double envelope(const PhiPoint& p, std::int32_t l, double f, double f1) {
  const double simple = std::max(std::fabs(f), std::fabs(f1));
  const double a0 = p.co.a(l), a1 = p.co.a(l + 1);
  if (!(a1 > 0.0)) return simple;  // closed top: Phi_{l+1} = 0, no oscillation left
  const double z = (2.0 * l + 1.0) * p.cot / (2.0 * std::sqrt(a0 * a1));
  const double r = std::ldexp(1.0 / p.inv_r, -p.inv_r_exp);  // may be infinite (open, chi above 700)
  const double c2 = 1.0 - p.co.K * r * r;                     // C_K^2 (flat: 1)
  const double w = cube_root(2.0 / (p.turn * c2));            // 1 / the Airy width
  const double q = std::max({(1.0 - z) * (1.0 + z), std::min(w * w, 1.0), 0x1p-104});
  const double g = f1 - z * f;
  return std::max(simple, std::sqrt(f * f + g * g / q));
}

// The value at l from y_l, y_{l+1} and the slope dy = r y' (before dscale
// and 1/r); m is the turning index's floor (steps above it count in err).
// Without err (Err false) where the grid needs none.
template <bool Err>
inline PhiValue finish_upward_from(const PhiPoint& p, std::int32_t l, double y_l, double y_l1, double dy,
                                   std::int32_t m) {
  PhiValue v;
  double phi1 = 0.0;
  if (p.inv_r_whole != 0.0) {
    // one rounding each: inv_r_whole is exactly 1/r's double
    scalar::upward_value(y_l, dy, p.inv_r_whole, p.dscale, v.phi, v.dphi);
    if constexpr (Err) phi1 = y_l1 * p.inv_r_whole;
  } else {
    v.phi = scaled(y_l * p.inv_r, p.inv_r_exp);
    v.dphi = scaled((dy * p.dscale) * p.inv_r, p.inv_r_exp);
    if constexpr (Err) phi1 = scaled(y_l1 * p.inv_r, p.inv_r_exp);
  }
  if constexpr (!Err) return v;
  const double above = l > m ? l - m : 0;
  const double growth = (l + 1.0) / (std::min(l, m) + 1.0);  // above the turning index only
  const double amplitude = l <= m ? envelope(p, l, v.phi, phi1) : std::max(std::fabs(v.phi), std::fabs(phi1));
  v.err = kUlp * (4.0 * sensitivity(p, std::min(l, m)) + 4.0 * sensitivity(p, above) + 32.0) * growth * amplitude;
  return v;
}

// The value at l from the upward members y_l, y_{l+1} (a_{l+1} = 0: the
// closed top, Phi_beta = 0).
template <bool Err = true>
inline PhiValue finish_upward(const PhiPoint& p, std::int32_t l, double y_l, double y_l1, double a_l1,
                              std::int32_t m) {
  return finish_upward_from<Err>(p, l, y_l, y_l1, scalar::upward_slope(l, a_l1, p.cot, y_l, y_l1), m);
}

// The value at l > m from psi_l, psi_{l+1} (beside psi_l: lambda psi_l's
// scale) and the slope dy = r y' in psi_l's scale, with scale_r = the
// projection's scale times inv_r; e_l the power of two psi_l carries.
template <bool Err>
inline PhiValue finish_miller_from(const PhiPoint& p, double psi, double above, double dy, double scale_r,
                                   double e_l, std::int32_t m, std::int32_t N, double truncation) {
  PhiValue v;
  scalar::miller_value(psi, dy, scale_r, p.dscale, e_l, true, v.phi, v.dphi);
  if constexpr (!Err) return v;
  const double phi1 = scalar::scaled_value(scale_r * above, e_l, true);
  v.err = kUlp * (4.0 * sensitivity(p, m) + 4.0 * sensitivity(p, N - m) + 32.0) *
              std::max(std::fabs(v.phi), std::fabs(phi1)) +
          truncation * std::fabs(v.phi);
  return v;
}

// The value at l > m from the Miller members set aside there, with
// scale_r = the projection's scale times inv_r, and the count at m.
template <bool Err = true>
inline PhiValue finish_miller(const PhiPoint& p, std::int32_t l, const Aside& s, double scale_r, double count_m,
                              std::int32_t m, std::int32_t N, double truncation, double a_l1) {
  const double e_l = scalar::miller_exponent(s.count, count_m, p.k, l, m, p.inv_r_exp);
  // psi_{l+1} carries one more lambda than psi_l.
  const double lambda_inv = power_of_two(-p.k);
  const double dy = scalar::miller_slope(l, a_l1, p.cot, lambda_inv, s.psi, s.above);
  return finish_miller_from<Err>(p, s.psi, s.above * lambda_inv, dy, scale_r, e_l, m, N, truncation);
}

// The match at m of the descent's pair (psi = psi_m, above = psi_{m+1}
// times lambda^-1 beside psi_m, count their powers of two) to the upward
// pair (y_m, y_{m+1}): the pair brought near 1, the upward pair projected
// on it (which never divides by a member near a zero).  Gives the scale
// times inv_r and the count at m.
struct Match {
  double scale_r = 0.0;
  double count = 0.0;
};

inline Match match(const PhiPoint& p, double y, double y1, double psi, double above, double count) {
  normalise_pair(psi, above, count);
  const double w1 = above * power_of_two(-p.k);
  const double scale = (y * psi + y1 * w1) / (psi * psi + w1 * w1);
  return Match{scale * p.inv_r, count};
}

// How a column up to L runs at a point: upward to m (or to L), then
// downward from N (0: no descent) with the start's gain.
struct Plan {
  std::int32_t m = 0;
  bool upward = true;
  std::int32_t N = 0;
  double gain = 0.0;
};

// A plan in two halves around the start index, which a grid finds for
// many points at once (phi_lanes_starts): plan_to_start gives m and
// whether the column descends at all (then it needs a start);
// plan_from_start takes the start and its gain.
inline Plan plan_to_start(const PhiPoint& p, std::int32_t L) {
  Plan c;
  const double m_limit = upward_limit(p);
  c.m = !(m_limit >= 0.0) ? 0 : m_limit >= L ? L : static_cast<std::int32_t>(m_limit);
  c.upward = m_limit >= L || L == 0;
  return c;
}

inline void plan_from_start(Plan& c, std::int32_t N, double gain) {
  c.N = N;
  c.gain = gain;
  // Where the start cannot reach the gain (open geometry, cot near 1,
  // beta below 1/2: the solutions part only algebraically), the upward
  // recurrence loses no more than that algebraic ratio.
  c.upward = c.gain < kGainTarget;
  if (c.upward) c.N = 0;
}

// What the start rule takes of a point whose column descends to reach L.
struct StartOf {
  double first, K, b2, exact, cot;
};
inline StartOf start_of(const PhiPoint& p, std::int32_t L) {
  return {static_cast<double>(L) + 1.0, static_cast<double>(p.co.K), p.co.beta * p.co.beta,
          static_cast<double>(exact_start(p, L + 1)), p.cot};
}

inline Plan plan(const PhiPoint& p, std::int32_t L) {
  Plan c = plan_to_start(p, L);
  if (c.upward) return c;
  const StartOf s = start_of(p, L);
  double N = 0.0, gain = 0.0;
  scalar::start_rule(s.first, s.K, s.b2, s.exact, s.cot, scalar::GainFromBelow{}, N, gain);
  plan_from_start(c, static_cast<std::int32_t>(N), gain);
  return c;
}

// Where a column's upward recurrence stands: y = y_j, y1 = y_{j+1}, the
// multipoles ls[0 .. i) handed over.
struct Upward {
  Plan plan;
  std::int32_t top = 0;  // the last j whose pair is needed
  std::int32_t j = 0;
  std::size_t i = 0;
  double y = 0.0, y1 = 0.0;
  double d = 0.0;  // differences: y_{j+1} - y_j, carried (not y1)
};

inline Upward begin_column(const PhiPoint& p, std::int32_t L) {
  Upward u;
  u.plan = plan(p, L);
  u.top = u.plan.upward ? L : u.plan.m;
  u.y = p.y0;
  u.y1 = p.y1;
  u.d = p.y1 - p.y0;
  return u;
}

// closed geometry: y_beta = 0 (the step onto it divides by a_beta = 0)
inline bool onto_top(const PhiPoint& p, std::int32_t j) { return p.co.K > 0 && j + 2.0 == p.co.beta; }

// The upward recurrence of one column from where it stands to its top.
template <bool Err, class Coef, class Put>
void run_upward(const PhiPoint& p, Coef& co, const std::int32_t* ls, std::size_t n, Upward& u, Put& put) {
  std::size_t i = u.i;
  double y = u.y, y1 = u.y1;
  for (std::int32_t j = u.j;; ++j) {
    while (i < n && ls[i] == j) put(i++, finish_upward<Err>(p, j, y, y1, co.a(j + 1), u.plan.m));
    if (j == u.top) {
      u.j = j;
      break;
    }
    double u1 = 0.0, u2 = 0.0;
    co.up(j + 1, u1, u2);
    const double next = onto_top(p, j) ? 0.0 : scalar::up_step(u1, u2, p.cot, y, y1);
    y = y1;
    y1 = next;
  }
  u.i = i;
  u.y = y;
  u.y1 = y1;
}

// The multipoles above m: downward from N to m, matched there to the
// upward pair.
template <bool Err, class Coef, class Put>
void run_downward(const PhiPoint& p, Coef& co, const std::int32_t* ls, std::size_t n, const Upward& u, Aside* aside,
                  Put& put) {
  if (u.i == n) return;
  const std::int32_t m = u.plan.m, N = u.plan.N;
  const std::size_t first_above = u.i;
  std::size_t k = n;  // the next multipole down is ls[k - 1]
  double psi = 1.0, above = 0.0, count = 0.0;
  for (std::int32_t j = N; j > m; --j) {
    while (k > first_above && ls[k - 1] == j) aside[--k] = Aside{psi, above, count};
    double d1 = 0.0, d2 = 0.0;
    co.down(j, d1, d2);
    const double next = scalar::down_step(d1, d2, p.alpha, p.il2, psi, above);
    above = psi;
    psi = next;
    if (sets_aside(j)) scalar::set_aside(psi, above, count);
  }
  const Match at_m = match(p, u.y, u.y1, psi, above, count);
  const double truncation = u.plan.gain > 60.0 ? 0.0 : std::exp(-0.9 * u.plan.gain);
  for (std::size_t q = first_above; q < n; ++q)
    put(q, finish_miller<Err>(p, ls[q], aside[q], at_m.scale_r, at_m.count, m, N, truncation, co.a(ls[q] + 1)));
}

// The upward recurrence on differences (p.differences) from where the
// column stands to its top: y = y_j and d = D_{j+1} carried.
template <bool Err, class Coef, class Put>
void run_upward_differences(const PhiPoint& p, Coef& co, const std::int32_t* ls, std::size_t n, Upward& u,
                            Put& put) {
  std::size_t i = u.i;
  double y = u.y, d = u.d;
  double a1 = co.a(u.j + 1), e1 = excess(p, a1, u.j + 1);  // a_{j+1}, a_{j+1} - (j+1)
  for (std::int32_t j = u.j;; ++j) {
    while (i < n && ls[i] == j)
      put(i++, finish_upward_from<Err>(p, j, y, y + d, slope_from_difference(p, j, y, d, a1, e1), u.plan.m));
    if (j == u.top) {
      u.j = j;
      break;
    }
    const double a2 = co.a(j + 2), e2 = excess(p, a2, j + 2);
    const double y1 = y + d;
    d = (a1 * d + difference_coefficient(p, j + 1, e1, e2) * y1) / a2;
    y = y1;
    a1 = a2;
    e1 = e2;
  }
  u.i = i;
  u.y = y;
  u.d = d;
  u.y1 = y + d;
}

// The multipoles above m downward on differences (p.differences): from
// y_N = 1, y_{N+1} = 0 by a_j D_j = a_{j+1} D_{j+1} - c_j y_j,
// y_{j-1} = y_j - D_j (no lambda: the members grow only slowly here), set
// aside as (y_l, D_{l+1}) and matched at m to the upward pair.
template <bool Err, class Coef, class Put>
void run_downward_differences(const PhiPoint& p, Coef& co, const std::int32_t* ls, std::size_t n,
                              const Upward& u, Aside* aside, Put& put) {
  if (u.i == n) return;
  const std::int32_t m = u.plan.m, N = u.plan.N;
  const std::size_t first_above = u.i;
  std::size_t k = n;  // the next multipole down is ls[k - 1]
  double y = 1.0, d = -1.0, count = 0.0;
  double a1 = co.a(N + 1), e1 = excess(p, a1, N + 1);  // a_{j+1}, a_{j+1} - (j+1)
  for (std::int32_t j = N; j > m; --j) {
    while (k > first_above && ls[k - 1] == j) aside[--k] = Aside{y, d, count};
    const double a0 = co.a(j), e0 = excess(p, a0, j);
    const double dj = (a1 * d - difference_coefficient(p, j, e0, e1) * y) / a0;
    y -= dj;
    d = dj;
    a1 = a0;
    e1 = e0;
    scalar::set_aside(y, d, count);
  }
  // y = y_m, d = D_{m+1}, brought near 1 for the projection on the upward
  // pair.
  normalise_pair(y, d, count);
  const double w1 = y + d;
  const double scale = (u.y * y + u.y1 * w1) / (y * y + w1 * w1);
  const double scale_r = scale * p.inv_r;
  const double truncation = u.plan.gain > 60.0 ? 0.0 : std::exp(-0.9 * u.plan.gain);
  for (std::size_t q = first_above; q < n; ++q) {
    const std::int32_t l = ls[q];
    const Aside& s = aside[q];
    const double a_l1 = co.a(l + 1);
    const double dy = slope_from_difference(p, l, s.psi, s.above, a_l1, excess(p, a_l1, l + 1));
    const double e_l = (s.count - count) + p.inv_r_exp;
    put(q, finish_miller_from<Err>(p, s.psi, s.psi + s.above, dy, scale_r, e_l, m, N, truncation));
  }
}

// Every multipole of the ascending list ls[0 .. n) (all at most L, the
// last) at one point that is not tiny, handed to put(i, value) before the
// reflection's sign.  Upward from the closed forms up to m (the multipoles
// there), then, for those above m, downward from the start of L + 1 to m
// and matched there; `aside` holds n entries of scratch.  One point alone
// is the list {l}.
template <bool Err, class Coef, class Put>
void column(const PhiPoint& p, Coef& co, const std::int32_t* ls, std::size_t n, Aside* aside, Put&& put) {
  Upward u = begin_column(p, ls[n - 1]);
  if (p.differences) {
    run_upward_differences<Err>(p, co, ls, n, u, put);
    run_downward_differences<Err>(p, co, ls, n, u, aside, put);
    return;
  }
  run_upward<Err>(p, co, ls, n, u, put);
  run_downward<Err>(p, co, ls, n, u, aside, put);
}

// Every multipole of the ascending list ls[0 .. n) at a tiny point, from
// the series' leading term (tiny_value below), handed to put(i, value).
template <class Put>
void tiny_column(const PhiPoint& p, const std::int32_t* ls, std::size_t n, Put&& put);

// The value and slope of a tiny point from the series' leading term
// Phi_l = r^l prod_{i<=l} a_i / (2l+1)!!, dPhi_l = l C_K Phi_l / r
// (l = 0: -a_1^2 r / 3).  `product` is prod_{i<=l} a_i / (2i+1) as
// mantissa and exponent.
void tiny_value(const PhiPoint& p, std::int32_t l, double product, std::int64_t product_exp, double& phi,
                double& dphi);

template <class Put>
void tiny_column(const PhiPoint& p, const std::int32_t* ls, std::size_t n, Put&& put) {
  double product = 1.0;  // prod_{i<=j} a_i r_mant / (2i+1) = product 2^exponent
  std::int64_t exponent = 0;
  std::size_t i = 0;
  for (std::int32_t j = 0; i < n; ++j) {
    if (j > 0) {
      int e = 0;
      product = std::frexp(product * (p.co.a(j) * p.r_mant / (2.0 * j + 1.0)), &e);
      exponent += e;
    }
    while (i < n && ls[i] == j) {
      PhiValue v;
      tiny_value(p, j, product, exponent, v.phi, v.dphi);
      v.err = kUlp * (2.0 * j + 4.0) * std::fabs(v.phi);
      put(i++, v);
    }
  }
}

}  // namespace vantrel::exact::phi_detail
