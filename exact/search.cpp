#include "exact/search.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantrel::exact {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// No cutoff lies this low (l u < 1e-80 there for every l >= 2); Newton
// steps are kept above it.
constexpr double kLowestX = -200.0;

// Checks a point in the order l, K, beta, threshold; a closed beta next
// to an integer is made that integer.
Status check(std::int32_t l, double& beta, std::int32_t K, Threshold kind, double value) {
  if (l == 0) return Status::no_cutoff;
  if (l < kMinL || l > kMaxL) return Status::bad_l;
  if (K < -1 || K > 1) return Status::bad_K;
  if (!(beta >= kMinBeta && beta <= kMaxBeta)) return Status::bad_beta;  // NaN fails too
  if (K == 1) {
    beta = closed_beta(beta);
    if (beta != std::nearbyint(beta) || beta < static_cast<double>(l) + 1.0) return Status::no_mode;
  }
  if (kind != Threshold::lphi && kind != Threshold::phi) return Status::bad_arg;
  if (!(value >= kMinEps && value <= kMaxEps)) return Status::bad_eps;
  return Status::ok;
}

bool rising(const Value& v) { return v.usable && v.positive && v.g > 0.0; }

}  // namespace

Status Search::begin(std::int32_t l, double beta, std::int32_t K, double eps) {
  return begin(l, beta, K, Threshold::lphi, eps);
}

Status Search::begin(std::int32_t l, double beta, std::int32_t K, Threshold kind, double value) {
  *this = Search{};
  const Status s = check(l, beta, K, kind, value);
  if (s != Status::ok) {
    fail(s);
    return s;
  }
  // Flat space: Phi_l^beta(chi) = j_l(beta chi) is a function of
  // beta chi = e^x alone, and D = d(chi j_l(beta chi))/dchi is too, so the
  // cutoff is that of one beta, the same bits at every beta: 2^32, where
  // the lanes' coefficient beta^2 2^-64 is 1 (their products stay in
  // range, as for the curved betas of the domain).
  if (K == 0) beta = 0x1p32;
  Problem p;
  make_problem(l, beta, K, kind, value, p);
  begin_at(p, first_guess(p));
  return Status::ok;
}

void Search::begin_at(const Problem& p, double first) {
  *this = Search{};
  problem_ = p;
  x_ = std::max(kLowestX, std::min(first, problem_.x_rise));
  b_ = problem_.x_rise;
  aiming_rise_ = x_ >= b_;
  // A climb step of a quarter of the flat-space distance from the turning
  // point to the first maximum, 0.81 (l + 1/2)^(-2/3) in ln(beta r).
  climb_step_ = 0.2 * std::pow(p.l + 0.5, -2.0 / 3.0);
}

void Search::fail(Status s) {
  done_ = true;
  status_ = s;
  result_ = {kNaN, kNaN, kNaN};
}

void Search::finish_ok(double x, const Value& v, double err_step) {
  done_ = true;
  status_ = Status::ok;
  result_.x = x;
  // u(x) = u_target at the root; D/u moves from the point evaluated to the
  // root with the slope of ln(D/u) at that point.  With y = r u and
  // w = y'/y = D/(r u), y'' = (l(l+1)/r^2 - beta^2) y gives
  // dw/dchi = l(l+1)/r^2 - beta^2 - w^2, so that
  //   d ln(D/u)/dx = 1 + (l(l+1) - (D/u)^2 - (beta r)^2) / (c D/u).
  // (A slope between the two last points is off by half the curvature
  // times their distance, and ln(D/u) curves strongly where c is small:
  // closed geometry, r near 1, where that left D wrong by up to 4e-7.)
  double log_Du_slope = 0.0;
  if (v.Du > 0.0) {
    const double br = std::exp(x_);  // beta r
    const double r = br / problem_.beta;
    const double c = std::sqrt(1.0 - problem_.K * r * r);
    const double ll1 = static_cast<double>(problem_.l) * static_cast<double>(problem_.l + 1);
    log_Du_slope = 1.0 + (ll1 - v.Du * v.Du - br * br) / (c * v.Du);
  }
  result_.D = problem_.u_target * v.Du * std::exp(log_Du_slope * (x - x_));
  result_.err = err_step + v.noise / v.g + 0x1p-52 * std::fabs(x);
  // A cutoff not known to its accuracy target is not given (a start index
  // capped at l + kMaxStartAbove would show here).
  if (!(result_.err <= std::max(1e-8, 1e-4 / problem_.l))) fail(Status::internal);
}

// A climb past the threshold: the point just evaluated closes the bracket
// from above, and the root search takes over from it.
void Search::crossed(const Value& v) {
  b_ = x_;
  b_known_ = true;
  phase_ = Phase::root;
  last_step_ = 0.0;
  newton(v);
}

void Search::newton(const Value& v) {
  const double step = -v.h / v.g;
  const double size = std::fabs(step);
  if (size == 0.0) {
    finish_ok(x_, v, 0.0);
    return;
  }
  double next = x_ + step;
  if (next == x_) {
    // A step below half a unit of x: this point is the root to rounding.
    // (Taken further it would leave the bracket, whose end is this very
    // point, and bisect towards the other end or fail with no other end.)
    finish_ok(x_, v, size);
    return;
  }
  if (!b_known_ && next >= b_) {  // try x_rise itself
    x_ = b_;
    aiming_rise_ = true;
    last_step_ = 0.0;
    return;
  }
  // Error left after this step: C step^2, C from the two last steps
  // (a generous 10 before there are two).
  const double C = last_step_ != 0.0 ? size / (last_step_ * last_step_) : 10.0;
  const double left = std::min(size, 4.0 * C * size * size);
  const bool inside = next < b_ && (!have_a_ || next > a_);
  if (inside && (left <= kConverged || std::fabs(v.h) <= v.noise)) {
    finish_ok(next, v, left);
    return;
  }
  if (inside) {
    last_step_ = step;
  } else {
    if (!have_a_) {  // a step up from the upper end: cannot happen
      fail(Status::internal);
      return;
    }
    next = 0.5 * (a_ + b_);
    last_step_ = 0.0;
  }
  if (next < kLowestX) {
    if (x_ <= kLowestX) {
      fail(Status::internal);
      return;
    }
    next = kLowestX;
    last_step_ = 0.0;
  }
  if (have_a_ && b_known_ && b_ - a_ <= 0x1p-50 * std::max(1.0, std::fabs(b_))) {
    // The bracket cannot shrink further: the root is known to rounding.
    finish_ok(0.5 * (a_ + b_), v, b_ - a_);
    return;
  }
  x_ = next;
}

void Search::climb(const Value& v, bool at_top) {
  if (at_top) {
    fail(Status::no_crossing);
    return;
  }
  // The step allowed: a fraction of the first lobe as flat space has it
  // (climb_step_).  Open geometry at small beta has a first lobe many
  // times wider (there the climb would take hundreds of such steps), so
  // after kPlainClimbs of them the step may also reach a little past the
  // first maximum as the last two slopes place it (g falls linearly to 0
  // there): a step that passes the maximum finds u falling and the peak
  // phase takes over, one that falls short climbs again.
  double allowed = climb_step_;
  if (++climbs_ > kPlainClimbs && climb_prev_x_ < x_ && v.g < climb_prev_g_) {
    const double falls = (climb_prev_g_ - v.g) / (x_ - climb_prev_x_);  // -dg/dx > 0
    allowed = std::max(allowed, 1.25 * v.g / falls);
  }
  climb_prev_x_ = x_;
  climb_prev_g_ = v.g;
  const double step = -v.h / v.g;  // > 0: u rises and stays below the threshold
  if (step <= allowed) {
    // Newton's step itself.  ln u is concave here, so Newton's steps from
    // below approach the crossing without passing it: the climb ends as the
    // root search does, once the error left is below kConverged, h is
    // within the value's own noise, or the step is below rounding.
    const double next = x_ + step;
    const double C = climb_newton_ != 0.0 ? step / (climb_newton_ * climb_newton_) : 10.0;
    const double left = std::min(step, 4.0 * C * step * step);
    if (next == x_ || left <= kConverged || std::fabs(v.h) <= v.noise) {
      finish_ok(next, v, left);
      return;
    }
    climb_newton_ = step;
  } else {
    climb_newton_ = 0.0;
  }
  double next = x_ + std::min(allowed, step);
  if (next >= problem_.x_top) {
    next = problem_.x_top;
    aiming_top_ = true;
  }
  x_ = next;
}

void Search::take(const Value& v) {
  if (done_) return;
  if (++evaluations_ > kMaxEvaluations || !v.usable) {
    fail(Status::internal);
    return;
  }
  x_ = v.x;  // the point actually evaluated
  const bool at_rise = aiming_rise_;
  const bool at_top = aiming_top_;
  aiming_rise_ = aiming_top_ = false;
  take_value(v, at_rise, at_top);
}

void Search::take_value(const Value& v, bool at_rise, bool at_top) {
  switch (phase_) {
    case Phase::root:
      if (!rising(v)) {
        // Every point of this phase lies where u rises; only rounding at a
        // bracket end next to the first maximum could show otherwise.
        if (!have_a_) {
          fail(Status::internal);
          return;
        }
        b_ = x_;
        b_known_ = true;
        last_step_ = 0.0;
        x_ = 0.5 * (a_ + b_);
        return;
      }
      if (v.h >= 0.0) {
        b_ = x_;
        b_known_ = true;
      } else {
        a_ = x_;
        have_a_ = true;
        if (at_rise && !b_known_) {  // l u < eps at x_rise: climb
          phase_ = Phase::climb;
          climb(v, at_top);
          return;
        }
      }
      newton(v);
      return;
    case Phase::climb:
      if (!rising(v)) {
        peak_hi_ = x_;
        phase_ = Phase::peak;
        x_ = 0.5 * (a_ + peak_hi_);
        return;
      }
      if (v.h >= 0.0) {
        crossed(v);
        return;
      }
      a_ = x_;
      climb(v, at_top);
      return;
    case Phase::peak:
      if (rising(v) && v.h >= 0.0) {
        crossed(v);
        return;
      }
      if (!(x_ > a_ && x_ < peak_hi_)) {
        // The point evaluated is not inside the bracket (the evaluation
        // places a point to its own resolution, which may be coarser than
        // the bracket): the maximum is located as well as it can be, and
        // every point evaluated lay below the threshold.
        fail(Status::no_crossing);
        return;
      }
      if (!rising(v)) {
        peak_hi_ = x_;
      } else {
        a_ = x_;
      }
      if (peak_hi_ - a_ <= 1e-10) {
        fail(Status::no_crossing);
        return;
      }
      x_ = 0.5 * (a_ + peak_hi_);
      return;
  }
}

Status run_search(Search& s) {
  while (!s.done()) s.take(value_at(s.problem(), s.point(), s.hint()));
  return s.status();
}

Status exact_cutoff(std::int32_t l, double beta, std::int32_t K, double eps, Cutoff& out) {
  return exact_cutoff(l, beta, K, Threshold::lphi, eps, out);
}

Status exact_cutoff(std::int32_t l, double beta, std::int32_t K, Threshold kind, double value,
                    Cutoff& out) {
  Search s;
  s.begin(l, beta, K, kind, value);
  run_search(s);
  out = s.result();
  return s.status();
}

double closed_beta(double beta) {
  const double n = std::nearbyint(beta);
  return std::fabs(beta - n) <= kModeTolerance * n ? n : beta;
}

double nearest_mode(std::int32_t l, double beta) {
  return std::max(std::nearbyint(beta), static_cast<double>(l) + 1.0);
}

double chi_of_r(double r, std::int32_t K) {
  if (K < 0) return std::asinh(r);
  if (K > 0) return std::asin(std::min(r, 1.0));
  return r;
}

CutoffPoint cutoff_point(std::int32_t l, double beta, std::int32_t K, Threshold kind, double value,
                         const Cutoff& c) {
  CutoffPoint p;
  if (std::isnan(c.x)) {
    p = {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN};
    return p;
  }
  (void)check(l, beta, K, kind, value);  // beta as the search took it
  p.x = c.x;
  p.D = c.D;
  p.err = c.err;
  // r from x; chi from r (flat: chi = r).  C_K(chi) = sqrt(1 - K r^2),
  // formed as (1 - r)(1 + r) in closed geometry, where r comes close to 1.
  p.r = std::exp(c.x) / beta;
  const double C = K < 0 ? std::sqrt(1.0 + p.r * p.r) : K > 0 ? std::sqrt((1.0 - p.r) * (1.0 + p.r)) : 1.0;
  p.chi = chi_of_r(p.r, K);
  // dchi/dx = r / C: the error of x carried over, and a few units of r's
  // rounding (exp and the division) likewise.
  const double slope = p.r / C;
  p.chi_err = c.err * slope + 0x1p-52 * (4.0 * slope + p.chi);
  p.phi = kind == Threshold::phi ? value : value / l;
  // d(r Phi)/dchi = C Phi + r dPhi/dchi.
  p.dphi = (c.D - C * p.phi) / p.r;
  return p;
}

}  // namespace vantrel::exact
