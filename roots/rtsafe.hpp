// Newton's method safeguarded by bisection inside a bracket.
#pragma once

#include <cmath>
#include <string_view>
#include <utility>

#include "io/console.hpp"

namespace vantrel::roots {

inline constexpr int kRtsafeMaxPasses = 1000;
inline constexpr std::string_view kRtsafeNotBracketed = "root must be bracketed in rtsafe";
inline constexpr std::string_view kRtsafeTooManyPasses = "rtsafe exceeding maximum iterations";

// Refines a root of fn between x1 and x2 (either order).  fn(double x,
// double& F, double& dFdx) is evaluated at x1, at x2, at the midpoint and
// then once per pass, at most 1003 times in all; its third output is taken
// as the derivative as it comes.  Each pass takes a Newton step when the
// Newton point lies strictly inside the bracket and the step is at most half
// the step before last, and bisects otherwise; the search ends when a step is
// shorter than xacc, when a step leaves the estimate unchanged, or after 1000
// passes.  The returned estimate is not necessarily the last point evaluated.
//
// An unbracketed start and the pass limit are reported through
// pause(std::string_view message); when pause returns, the search goes on as
// if nothing had happened (after the pass limit: the last estimate evaluated
// is returned).
template <class Fn, class Pause>
double rtsafe(Fn&& fn, double x1, double x2, double xacc, Pause&& pause) {
  double f1 = 0.0;
  double f2 = 0.0;
  double df = 0.0;
  fn(x1, f1, df);
  fn(x2, f2, df);

  // A value that is not a number counts as positive in the first condition
  // only.
  const bool f1_up = f1 > 0.0 || std::isnan(f1);
  const bool f2_up = f2 > 0.0 || std::isnan(f2);
  if ((f1_up && f2_up) || (f1 < 0.0 && f2 < 0.0)) pause(kRtsafeNotBracketed);

  // An end that is an exact zero is the root; an end that is not a number
  // cannot be refined and is handed back.
  if (f1 == 0.0 || std::isnan(f1)) return x1;
  if (f2 == 0.0 || std::isnan(f2)) return x2;

  // xlo is the end with a negative value, xhi the one with a value >= 0.
  double xlo = x2;
  double xhi = x1;
  if (f1 < 0.0) {
    xlo = x1;
    xhi = x2;
  }

  double est = (x1 + x2) * 0.5;
  double dold = std::fabs(x2 - x1);
  double d = dold;
  double f = 0.0;
  fn(est, f, df);

  for (int pass = 0; pass < kRtsafeMaxPasses; ++pass) {
    // Negative exactly when the Newton point lies strictly inside the
    // bracket (for df != 0); not a number also lets Newton be tried.
    const double p = ((est - xhi) * df - f) * ((est - xlo) * df - f);
    if (!(p >= 0.0) && std::fabs(dold * df) >= std::fabs(2.0 * f)) {
      dold = d;
      d = f / df;
      const double t = est;
      est = t - d;
      if (est == t || std::isnan(est)) return est;
    } else {
      dold = d;
      d = (xhi - xlo) * 0.5;
      est = xlo + d;
      if (est == xlo || std::isnan(est)) return est;
    }
    if (!(std::fabs(d) >= xacc)) return est;

    fn(est, f, df);
    if (f >= 0.0) {
      xhi = est;
    } else {
      xlo = est;
    }
  }
  pause(kRtsafeTooManyPasses);
  return est;
}

// The program's call: messages go to the operator pause, which shows them
// and returns when the operator resumes the run.
template <class Fn>
double rtsafe(Fn&& fn, double x1, double x2, double xacc) {
  return rtsafe(std::forward<Fn>(fn), x1, x2, xacc, io::operator_pause);
}

}  // namespace vantrel::roots
