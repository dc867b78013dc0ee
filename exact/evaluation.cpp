#include "exact/evaluation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "exact/scalar_values.hpp"

namespace vantrel::exact {

namespace {

constexpr double kLn2 = 0.69314718055994530942;
constexpr double kUlp = 0x1p-52;

// Coefficients of sin t - t cos t = t^3 sum_k c_k t^(2k-2), k >= 1, with
// c_k = (-1)^(k+1) 2k / (2k+1)!; and of t cosh t - sinh t, the same
// without the alternating sign.
struct Series {
  double c[12];
  constexpr Series(bool alternating) : c{} {
    double factorial = 6.0;  // (2k+1)! for k = 1
    for (int k = 1; k <= 12; ++k) {
      const double term = 2.0 * k / factorial;
      c[k - 1] = (alternating && k % 2 == 0) ? -term : term;
      factorial *= (2.0 * k + 2.0) * (2.0 * k + 3.0);
    }
  }
  // t^3 sum c_k t^(2k-2) by Horner's rule; |t| <= 1 needs 11 terms for a
  // relative error below 2^-53.
  double operator()(double t) const {
    const double t2 = t * t;
    double s = c[11];
    for (int k = 10; k >= 0; --k) s = s * t2 + c[k];
    return s * (t2 * t);
  }
};
constexpr Series kSinSeries{true};
constexpr Series kSinhSeries{false};

}  // namespace

double sin_minus_t_cos(double t) {
  if (std::fabs(t) <= 1.0) return kSinSeries(t);
  return std::sin(t) - t * std::cos(t);
}

double chi_c_minus_s(std::int32_t K, double chi, double c, double r) {
  if (K == 0) return 0.0;  // flat: chi 1 - chi
  if (chi <= 1.0) return K < 0 ? kSinhSeries(chi) : -kSinSeries(chi);
  return chi * c - r;
}

double approximate_half_log_product(std::int32_t l, double beta, std::int32_t K) {
  // f(t) = ln(1 - K t^2 / beta^2); sum_{i=1..l} f(i) ~ int_{1/2}^{l+1/2} f
  // - (f'(l + 1/2) - f'(1/2)) / 24.  Flat space: f = 0.
  if (K == 0) return 0.0;
  auto integral = [&](double t) {
    const double y = t / beta;
    if (K < 0) return t * std::log1p(y * y) - 2.0 * t + 2.0 * beta * std::atan(y);
    return t * std::log1p(-y * y) - 2.0 * t + beta * (std::log1p(y) - std::log1p(-y));
  };
  auto slope = [&](double t) { return -2.0 * K * t / (beta * beta - K * t * t); };
  const double lo = 0.5, hi = l + 0.5;
  return 0.5 * (integral(hi) - integral(lo) - (slope(hi) - slope(lo)) / 24.0);
}

void make_problem(std::int32_t l, double beta, std::int32_t K, double eps, Problem& p) {
  make_problem(l, beta, K, Threshold::lphi, eps, p);
}

void make_problem(std::int32_t l, double beta, std::int32_t K, Threshold kind, double value, Problem& p) {
  p.l = l;
  p.K = K;
  p.beta = beta;
  p.eps = value;
  p.b2 = beta * beta;
  p.a1 = std::sqrt(p.b2 - K);
  if (kind == Threshold::phi) {
    p.u_target = value;
    p.log_target = std::log(value);
  } else {
    p.u_target = value / l;
    p.log_target = std::log(value) - std::log(static_cast<double>(l));
  }
  // d ln u / dchi = y'/y - cot with y = r u, y'' = (l(l+1)/r^2 - beta^2) y:
  // where y'/y = cot, (y'/y - cot)' = l(l+1)/r^2 - beta^2 + K, positive for
  // r^2 < l(l+1)/(beta^2 - K).  y'/y - cot starts positive at r = 0, so it
  // stays positive there: u rises strictly up to that r.
  const double ll1 = static_cast<double>(l) * static_cast<double>(l + 1);
  p.x_rise = std::log(beta) + 0.5 * std::log(ll1 / (p.b2 - K));
  if (K > 0) {
    // r < 1: closed modes have beta >= l + 1, so r^2 < (l+1)/(l+2) here.
    p.x_top = std::log(beta) - 0x1.00000002p-30;  // ln(beta (1 - 2^-30)), rounded
    // Phi_beta = 0: a start at beta - 1 is exact (beyond the largest start
    // there is none to make).
    const double highest = static_cast<double>(l) + kMaxStartAbove;
    p.exact_start = beta - 1.0 <= highest ? static_cast<std::int32_t>(beta - 1.0) : 0;
  } else {
    p.x_top = std::numeric_limits<double>::infinity();
    p.exact_start = 0;
  }
  // u ~ r^l prod_{i<=l} a_i / (2l+1)!!, (2l+1)!! = (2l+1)! / (2^l l!).
  // ln Gamma by Stirling's series (to 1e-6 from z = 3 on: ample for a guess).
  auto log_gamma = [](double z) {
    return (z - 0.5) * std::log(z) - z + 0.91893853320467274 + 1.0 / (12.0 * z) - 1.0 / (360.0 * z * z * z);
  };
  const double log_double_factorial = log_gamma(2.0 * l + 2.0) - l * kLn2 - log_gamma(l + 1.0);
  p.log_small_r = approximate_half_log_product(l, beta, K) + l * std::log(beta) - log_double_factorial;
}

namespace {

// The WKB form of ln u at r (see first_guess) and its slope in x.
struct Model {
  double value, slope;
};

Model wkb(const Problem& p, double nu, double log_nu, double r) {
  // Gauss-Legendre nodes and weights on [0, 1] (eight points).
  static constexpr double kNode[8] = {0.019855071751231912, 0.10166676129318664, 0.2372337950418355,
                                      0.4082826787521751,   0.5917173212478248,  0.7627662049581645,
                                      0.8983332387068134,   0.9801449282487681};
  static constexpr double kWeight[8] = {0.050614268145188344, 0.11119051722668717, 0.15685332293894352,
                                        0.18134189168918088,  0.18134189168918088, 0.15685332293894352,
                                        0.11119051722668717,  0.050614268145188344};
  const double K = p.K;
  const double c = std::sqrt(1.0 - K * r * r);
  // J = int_0^chi (sqrt(Q) - nu/S) dchi = int_0^r -beta^2 s / ((sqrt(nu^2 - beta^2 s^2) + nu) C(s)) ds.
  double J = 0.0;
  for (int i = 0; i < 8; ++i) {
    const double s = r * kNode[i];
    const double q = nu * nu - p.b2 * s * s;
    J += kWeight[i] * (-p.b2 * s / ((std::sqrt(std::max(q, 0.0)) + nu) * std::sqrt(1.0 - K * s * s)));
  }
  J *= r;
  const double Q = nu * nu / (r * r) - p.b2;
  Model m;
  // -ln(Q)/4 - ln r = -ln(Q r^4)/4
  m.value = p.log_small_r + 0.5 * log_nu + nu * kLn2 + nu * std::log(r / (1.0 + c)) + J -
            0.25 * std::log(Q * (r * r) * (r * r));
  m.slope = (r / c) * (std::sqrt(Q) + nu * nu * c / (2.0 * r * r * r * Q) - c / r);
  return m;
}

}  // namespace

double first_guess(const Problem& p) {
  const double nu = p.l + 0.5;
  const double log_beta = std::log(p.beta);
  // Small r: u = r^l e^(log_small_r); a lower bound of the root.
  double x = log_beta + (p.log_target - p.log_small_r) / p.l;
  // Newton on the WKB form, below its turning point r = nu / beta.
  const double log_nu = std::log(nu);
  double x_turn = log_nu;
  if (p.K > 0) x_turn = std::min(x_turn, log_beta - 1e-6);
  const double x_high = x_turn - 1e-3;
  // Nearly flat space (beta well above l): u(nu) ~ 0.5606 nu^(-5/6) at
  // the turning point, and ln u falls like -(2 sqrt 2 / 3) nu d^(3/2) a
  // distance d below it in x.
  const double depth = std::log(0.5606) - (5.0 / 6.0) * log_nu - p.log_target;
  if (p.beta > 2.0 * nu && depth > 0.0)
    x = std::max(x, x_turn - std::cbrt((depth / (0.9428090415820634 * nu)) * (depth / (0.9428090415820634 * nu))));
  x = std::min(x, x_high);
  for (int i = 0; i < 12; ++i) {
    const Model m = wkb(p, nu, log_nu, std::exp(x - log_beta));
    if (!std::isfinite(m.value) || !(m.slope > 0.0)) break;
    const double step = (p.log_target - m.value) / m.slope;
    double next = x + step;
    if (next >= x_high) next = 0.5 * (x + x_high);
    if (!std::isfinite(next)) break;
    x = next;
    if (std::fabs(step) < 1e-3) break;  // the next step would be ~1e-6, below the form's own error
  }
  return std::min(x, p.x_rise);
}

std::int32_t start_index(const Problem& p, double cot, double& gain) {
  return start_index(p.l, p.K, p.b2, p.exact_start, cot, gain, GainRate::acosh);
}


std::int32_t start_index(std::int32_t l, std::int32_t K, double b2, std::int32_t exact_start, double cot,
                         double& gain, GainRate how) {
  double N = 0.0;
  if (how == GainRate::acosh)
    scalar::start_rule(l, K, b2, exact_start, cot, [](double z) { return 2.0 * std::acosh(z); }, N, gain);
  else
    scalar::start_rule(l, K, b2, exact_start, cot, scalar::GainFromBelow{}, N, gain);
  return static_cast<std::int32_t>(N);
}

void set_start(const Problem& p, std::int32_t N, PreparedPoint& pt) {
  pt.N = N;
  // lambda: the power of two at or above both cot and beta / (2N + 1), so
  // that alpha = cot / lambda and 1 / lambda^2 are exact.
  int k = 0;
  (void)std::frexp(std::max(pt.cot, p.beta / (2.0 * N + 1.0)), &k);  // below 2^k
  pt.k = k;
  pt.lambda = std::ldexp(1.0, k);
  pt.alpha = std::ldexp(pt.cot, -k);
  pt.il2 = std::ldexp(1.0, -2 * k);
}

PreparedPoint prepare_point(const Problem& p, double x, StartHint* hint) {
  PreparedPoint pt;
  // cot is all the recurrence knows of the point, and where cot is close
  // to 1 (open geometry, large r) the recurrence is very sensitive to it:
  // so the point evaluated is the one whose cot is exactly this double,
  // and r, c, chi and x are formed from it (cot - 1 is exact there).
  const double r0 = std::exp(x) / p.beta;
  if (p.K < 0) {
    pt.cot = std::sqrt(1.0 + r0 * r0) / r0;
    pt.r = 1.0 / std::sqrt((pt.cot - 1.0) * (pt.cot + 1.0));
    pt.chi = std::asinh(pt.r);
  } else if (p.K == 0) {
    pt.cot = 1.0 / r0;
    pt.r = 1.0 / pt.cot;
    pt.chi = pt.r;
  } else {
    pt.cot = std::sqrt((1.0 - r0) * (1.0 + r0)) / r0;
    pt.r = 1.0 / std::sqrt(1.0 + pt.cot * pt.cot);
    pt.chi = std::atan2(1.0, pt.cot);
  }
  pt.c = p.K == 0 ? 1.0 : pt.cot * pt.r;
  // ln(beta r) = x + ln(r / r0), r / r0 within about 1e-9 of 1.
  pt.x = x + (pt.r - r0) / r0;
  if (hint == nullptr) {
    pt.N = start_index(p, pt.cot, pt.gain);
  } else {
    if (hint->N < 0 || pt.cot < hint->cot) {
      // cot at r e^0.02 (closed: 0 beyond r = 1)
      const double r_right = pt.r * 1.0202013400267558;
      const double inv2 = 1.0 / (r_right * r_right);
      hint->cot = p.K < 0    ? std::sqrt(1.0 + inv2)
                  : p.K == 0 ? std::sqrt(inv2)
                             : (r_right < 1.0 ? std::sqrt(inv2 - 1.0) : 0.0);
      hint->cot = std::min(hint->cot, pt.cot);
      hint->N = start_index(p, hint->cot, hint->gain);
    }
    pt.N = hint->N;
    pt.gain = hint->gain;
  }
  set_start(p, pt.N, pt);
  pt.theta = p.beta * pt.chi;
  const double s = std::sin(pt.theta);
  const double co = std::cos(pt.theta);
  pt.U0 = s / (p.beta * pt.r);
  // c sin(theta) - beta r cos(theta) = c (sin th - th cos th) + beta cos th (chi c - r)
  const double bracket = pt.c * sin_minus_t_cos(pt.theta) + p.beta * co * chi_c_minus_s(p.K, pt.chi, pt.c, pt.r);
  pt.U1 = bracket / (p.beta * p.a1) / (pt.r * pt.r);
  return pt;
}

void load_lane(const Problem& p, const PreparedPoint& pt, int k, LaneInput& in) {
  in.alpha[k] = pt.alpha;
  in.b2[k] = p.b2 * 0x1p-64;     // see the kernel: exact
  in.il2[k] = pt.il2 * 0x1p64;
  in.N[k] = pt.N;
  in.l[k] = p.l;
}

void idle_lane(int k, LaneInput& in) {
  in.alpha[k] = 1.0;
  in.b2[k] = 1.0;
  in.il2[k] = 1.0;
  in.N[k] = -1;
  in.l[k] = -1;
}

ScaledMembers lane_members(const LaneOutput& out, int k) {
  return {out.psi_l[k], out.psi_l1[k],     out.psi_0[k],  out.psi_1[k],
          out.scale_l[k], out.scale_end[k], out.product[k], out.scale_product[k]};
}

Value value_from(const Problem& p, const PreparedPoint& pt, const ScaledMembers& d) {
  Value v;
  v.x = pt.x;
  const double w1 = d.psi_1 * (p.a1 / pt.lambda);
  const double proj = pt.U0 * d.psi_0 + pt.U1 * w1;
  const double norm2 = d.psi_0 * d.psi_0 + w1 * w1;
  if (!(proj != 0.0) || !(d.psi_l != 0.0) || !(norm2 > 0.0) || !std::isfinite(proj)) return v;
  v.positive = (proj > 0.0) == (d.psi_l > 0.0);
  // One logarithm for ln(|proj| |psi_l| / norm2): norm2 and psi_l lie
  // within a few hundred binary orders of 1, proj within a few hundred of
  // the closed forms.
  const double t1 = std::log(std::fabs(proj) * std::fabs(d.psi_l) / norm2);
  const double t3 = static_cast<double>(d.scale_l - d.scale_end) * kLn2;
  // ln T_l = 1/2 (ln(a_1^2 / lambda^2) + ln prod_{i=2..l} a_i^2) - (l - 1) k ln 2,
  // the powers of two gathered exactly before their one rounding.
  // (The kernel's product carries 2^-64 per factor, l - 1 factors.)
  const double twos = 0.5 * static_cast<double>(d.scale_product) + 32.0 * (p.l - 1) - static_cast<double>(p.l - 1) * pt.k;
  const double t4 = 0.5 * std::log((p.b2 - p.K) * pt.il2 * d.product) + twos * kLn2;
  v.log_u = (t1 + t3) + t4;
  v.h = v.log_u - p.log_target;
  const double l1 = p.l + 1.0;
  const double rho = d.psi_l1 / d.psi_l;
  const double bl1 = p.b2 - p.K * l1 * l1;
  v.Du = l1 * pt.c - bl1 * pt.r * rho / pt.lambda;
  v.g = (v.Du - pt.c) / pt.c;
  // Rounding: a few units per recurrence step, per term of the sum and per
  // radian of theta (the closed forms at beta chi); the start index's
  // truncation, exp(-gain) relative (see kGainTarget), taken as exp(-0.9 gain).
  const double terms = std::fabs(t1) + std::fabs(t3) + std::fabs(t4) + std::fabs(v.log_u);
  const double rounding = kUlp * (4.0 * pt.N + 4.0 * terms + 4.0 * pt.theta + 32.0);
  const double truncation = pt.gain > 60.0 ? 0.0 : std::exp(-0.9 * pt.gain);
  v.noise = rounding + truncation;
  v.usable = std::isfinite(v.log_u) && std::isfinite(v.g);
  return v;
}

Value value_at(const Problem& p, double x, StartHint* hint) { return value_at(p, prepare_point(p, x, hint)); }

Value value_at(const Problem& p, const PreparedPoint& pt) {
  LaneInput in;
  for (int k = 1; k < kExactLanes; ++k) idle_lane(k, in);
  load_lane(p, pt, 0, in);
  LaneOutput out;
  descend(p.K, in, out, 1);
  return value_from(p, pt, lane_members(out, 0));
}

}  // namespace vantrel::exact
