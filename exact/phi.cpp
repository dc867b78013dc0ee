// The function at one point (see phi.hpp for the method).
#include "exact/phi.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "exact/evaluation.hpp"
#include "exact/phi_kernel.hpp"

namespace vantrel::exact {

namespace phi_detail {

namespace {

constexpr double kPiHi = 0x1.921fb54442d18p+1;  // the double below pi
constexpr double kPiLo = 0x1.1a62633145c07p-53;  // pi - kPiHi
constexpr double kHalfPi = 0x1.921fb54442d18p+0;  // the double below pi/2
constexpr double kFarthestOpenChi = 0x1p960;

// a b = hi + lo exactly.
void two_product(double a, double b, double& hi, double& lo) {
  hi = a * b;
  lo = std::fma(a, b, -hi);
}

}  // namespace

PhiPoint make_phi_point(double beta, std::int32_t K, double chi, std::int32_t top) {
  PhiPoint p;
  p.co.K = K;
  // The point evaluated, ch + cl, and the argument beta (ch + cl) = th + tl.
  double ch = chi, cl = 0.0, th = 0.0, tl = 0.0;
  if (K == 0) {
    // Flat space: the function of t = beta chi, at beta = 1.
    p.co.beta = 1.0;
    two_product(beta, chi, th, tl);
    ch = th;
    cl = tl;
    p.dscale = beta;
  } else {
    p.co.beta = beta;
    if (K > 0 && chi > kHalfPi) {
      // pi - chi: kPiHi - chi is exact (Sterbenz), pi's own rest beside it.
      ch = kPiHi - chi;
      cl = kPiLo;
      p.reflected = true;
      p.dscale = -1.0;
    }
    // Open geometry beyond chi = 2^960, where beta chi may leave the double
    // range: Phi there lies far below e^-chi, 0 in doubles whatever its
    // phase, and is computed at 2^960 (beta chi finite for every beta).
    if (K < 0) ch = std::min(ch, kFarthestOpenChi);
    two_product(beta, ch, th, tl);
    tl += beta * cl;
  }

  double r = 0.0, c = 1.0;
  bool far = false;  // open geometry beyond chi = 700, where sinh overflows soon
  if (K == 0) {
    r = ch;
    const double q = 1.0 / ch;
    p.cot = q - (cl * q) * q;  // 1 / (ch + cl)
  } else if (K > 0) {
    const double s = std::sin(ch), co = std::cos(ch);
    r = s + cl * co;
    c = co - cl * s;
    p.cot = c / r;
  } else if (ch <= 700.0) {
    r = std::sinh(ch);
    c = std::cosh(ch);
    p.cot = c / r;
    p.cot_minus_one = 2.0 / std::expm1(2.0 * ch);
    p.differences = p.cot_minus_one < kDifferencesBelow;
  } else {
    far = true;
    r = std::numeric_limits<double>::infinity();
    c = r;
    p.cot = 1.0 / std::tanh(ch);  // 1
    p.differences = true;         // cot - 1 = 0 to double precision
  }

  if (r < kTinyR) {
    p.tiny = true;
    p.r_mant = std::frexp(r, &p.r_exp);
    p.c = c;
    return p;
  }
  // z_j = (2j+1) cot / (2 sqrt(a_j a_{j+1})) = 1 (the two solutions stop
  // oscillating) at j + 1/2 = r sqrt(beta^2 + K/4): open geometry below
  // beta = 1/2 has no oscillating members at all.
  const double wave = std::sqrt(std::max(0.0, p.co.beta * p.co.beta + 0.25 * K));
  p.turn = wave == 0.0 ? 0.0 : r * wave;  // r may be infinite (open, chi above 700)

  if (far) {
    // r = 2 sinh(chi/2) cosh(chi/2), each far inside the double range.
    int es = 0, ec = 0;
    const double ms = std::frexp(std::sinh(0.5 * ch), &es);
    const double mc = std::frexp(std::cosh(0.5 * ch), &ec);
    p.inv_r = 1.0 / (2.0 * ms * mc);
    p.inv_r_exp = -(es + ec);
  } else {
    int e = 0;
    const double m = std::frexp(r, &e);
    p.inv_r = 1.0 / m;
    p.inv_r_exp = -e;
  }
  if (p.inv_r_exp >= -1021 && p.inv_r_exp <= 1022) p.inv_r_whole = std::ldexp(p.inv_r, p.inv_r_exp);
  if (K < 0 && !p.differences)
    p.differences = sensitivity(p, std::min<double>(top, std::floor(p.turn - 0.5))) > kPlainSensitivityMax;

  // sin and cos of th + tl.
  const double s0 = std::sin(th), c0 = std::cos(th);
  double st = 0.0, ct = 1.0;
  if (std::fabs(tl) < 1e-3) {
    const double t2 = tl * tl;
    ct = 1.0 - 0.5 * t2;
    st = tl - tl * t2 / 6.0;
  } else {
    st = std::sin(tl);
    ct = std::cos(tl);
  }
  const double sin_t = s0 * ct + c0 * st;
  const double cos_t = c0 * ct - s0 * st;
  // sin t - t cos t (its slope is t sin t).
  const double smtc = std::fabs(th) <= 1.0 ? sin_minus_t_cos(th) + th * s0 * tl : (sin_t - th * cos_t) - tl * cos_t;

  const double b = p.co.beta;
  p.y0 = sin_t / b;
  if (K == 0) {
    p.y1 = p.cot * smtc;
  } else {
    // r Phi_1 = (cot sin t - beta cos t) / (beta a_1)
    //         = (cot (sin t - t cos t) + beta cos t (chi cot - 1)) / (beta a_1),
    // chi cot - 1 = (chi C_K - S_K) / r from its series at small chi (its
    // slope is -K chi S_K).
    const double a1 = p.co.a(1);
    double q = 0.0;
    if (ch <= 1.0)
      q = (chi_c_minus_s(K, ch, c, r) - K * ch * r * cl) / r;
    else
      q = (ch * p.cot + cl * p.cot) - 1.0;
    p.y1 = a1 == 0.0 ? 0.0 : (p.cot * smtc + b * cos_t * q) / (b * a1);  // closed beta = 1: Phi_1 = 0
  }

  // lambda = 2^k above max(cot, 1).
  (void)std::frexp(std::max(p.cot, 1.0), &p.k);
  p.lambda = std::ldexp(1.0, p.k);
  p.alpha = std::ldexp(p.cot, -p.k);
  p.il2 = std::ldexp(1.0, -2 * p.k);
  return p;
}

// Open geometry at large chi has cot = 1 + e, e ~ 4 e^-2chi: with the
// plain recurrence (e above kDifferencesBelow), far above beta the two
// solutions part (or, below the turning index, turn about
// each other) by only |z_j - 1| ~ e/2 per step, so a coefficient rounded
// by one unit moves the rate 2 acosh z_j (or the phase) by
// 1/sqrt(2 |z_j - 1|) units, n times over.  Elsewhere, and where the
// recurrence runs on differences (which form the parting itself), every
// step counts once.
double sensitivity(const PhiPoint& p, double n) {
  if (p.co.K >= 0 || p.tiny || p.differences) return n;
  const double e = std::max(p.cot_minus_one, 1e-32);  // beyond: err as large as the value
  return n * std::max(1.0, 1.0 / std::sqrt(2.0 * e));
}

double reflection_sign(double beta, std::int32_t l) {
  const double n = beta - static_cast<double>(l) - 1.0;  // exact: an integer below 2^53
  return std::fmod(n, 2.0) != 0.0 ? -1.0 : 1.0;
}

void tiny_value(const PhiPoint& p, std::int32_t l, double product, std::int64_t product_exp, double& phi,
                double& dphi) {
  if (l == 0) {
    phi = 1.0;
    const double a1 = p.co.a(1);
    dphi = -(a1 * a1) * std::ldexp(p.r_mant, p.r_exp) / 3.0 * p.dscale;
    return;
  }
  if (p.r_mant == 0.0) {  // chi = 0
    phi = 0.0;
    dphi = l == 1 ? p.co.a(1) / 3.0 * p.dscale : 0.0;
    return;
  }
  phi = scaled(product, product_exp + static_cast<std::int64_t>(l) * p.r_exp);
  dphi = scaled(l * p.c * (product / p.r_mant) * p.dscale, product_exp + static_cast<std::int64_t>(l - 1) * p.r_exp);
}

}  // namespace phi_detail

using namespace phi_detail;

Status phi_check_geometry(std::int32_t K, double beta) {
  if (K < -1 || K > 1) return Status::bad_K;
  if (!(beta >= kMinBeta && beta <= kMaxBeta)) return Status::bad_beta;
  return Status::ok;
}

Status phi_check_l(std::int32_t l, double beta, std::int32_t K) {
  if (l < 0 || l > kPhiMaxL) return Status::bad_l;
  if (K == 1 && (beta != std::floor(beta) || beta < static_cast<double>(l) + 1.0)) return Status::no_mode;
  return Status::ok;
}

Status phi_check_chi(double beta, std::int32_t K, double chi) {
  if (!(chi >= 0.0) || !std::isfinite(chi)) return Status::bad_chi;
  if (K > 0 && chi > 0x1.921fb54442d18p+1) return Status::bad_chi;  // above pi (the double below it)
  if (K == 0 && !std::isfinite(beta * chi)) return Status::bad_chi;
  return Status::ok;
}

namespace {

// The value at a point that is not tiny, before the reflection's sign.
PhiValue evaluate(const PhiPoint& p, std::int32_t l) {
  LiveCoefficients co(p.co);
  Aside aside;
  PhiValue v;
  column<true>(p, co, &l, 1, &aside, [&](std::size_t, const PhiValue& value) { v = value; });
  return v;
}

PhiValue evaluate_tiny(const PhiPoint& p, std::int32_t l) {
  PhiValue v;
  tiny_column(p, &l, 1, [&](std::size_t, const PhiValue& value) { v = value; });
  return v;
}

}  // namespace

Status phi(std::int32_t l, double beta, std::int32_t K, double chi, PhiValue& out) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  out = PhiValue{kNaN, kNaN, kNaN};
  if (l < 0 || l > kPhiMaxL) return Status::bad_l;
  Status s = phi_check_geometry(K, beta);
  if (K == 1) beta = closed_beta(beta);  // within kModeTolerance of a mode: that mode
  if (s == Status::ok) s = phi_check_l(l, beta, K);
  if (s == Status::ok) s = phi_check_chi(beta, K, chi);
  if (s != Status::ok) return s;
  const PhiPoint p = make_phi_point(beta, K, chi, l);
  PhiValue v = p.tiny ? evaluate_tiny(p, l) : evaluate(p, l);
  if (p.reflected) {
    const double sign = reflection_sign(beta, l);
    v.phi *= sign;
    v.dphi *= sign;
  }
  out = v;
  return Status::ok;
}

}  // namespace vantrel::exact
