// Sign-change bracketing: walk from a first guess by a fixed step until the
// function changes sign or is exactly zero.
#pragma once

#include <cmath>
#include <cstdint>

namespace vantrel::roots {

// Number of evaluations, the one at the guess counted first, during which
// the walk moves by exactly the step it was given.  A walk still going after
// that many evaluations is one whose step is far too short for the distance
// to the root (at very large wavenumbers it would need 1e7 to 1e10 steps), so
// from then on the step is doubled before every further move.  Every walk
// that ends within this many evaluations is left untouched, bit for bit.
inline constexpr std::int64_t kBrarootExactEvaluations = 100000;

namespace detail {

// True when the product current × previous would be negative or not a
// number.  Decided on the signs, not on the product: two tiny values of
// opposite sign (say 1e-200 and -1e-200) have a product that underflows to
// zero, yet they enclose a sign change.
constexpr bool walk_ends(double current, double previous) {
  if (std::isnan(current) || std::isnan(previous)) return true;
  if ((current < 0.0 && previous > 0.0) || (current > 0.0 && previous < 0.0)) return true;
  // Infinity times zero is not a number.
  return (std::isinf(current) && previous == 0.0) || (current == 0.0 && std::isinf(previous));
}

}  // namespace detail

// Walks x upwards while the function is negative and downwards while it is
// positive, one step at a time, until its value changes sign against the
// value before it, is exactly zero, or is not a number.
//
//   x      in: the first guess;          out: the last point evaluated
//   xprev  out: the point evaluated just before x (as entered if the walk
//          ended at its first evaluation)
//   f      out: the function value at x
//   fprev  in: the value the first evaluation is compared with (0 means the
//          first evaluation cannot end the walk by a change of sign);
//          out: the function value at xprev
//   step   the step length, greater than zero; the caller's copy is never
//          changed
//   fn     fn(double x, double& F, double& dFdx); only F is used
//
// Each new point is formed from the one before by a single addition or
// subtraction of the step.  Returns the number of evaluations made.
template <class Fn>
std::int64_t braroot(double& x, double& xprev, double& f, double& fprev, double step, Fn&& fn) {
  double dfdx = 0.0;  // receives the derivative; the walk does not use it
  std::int64_t evaluations = 0;
  for (;;) {
    fn(x, f, dfdx);
    ++evaluations;
    if (detail::walk_ends(f, fprev)) return evaluations;
    if (f == 0.0) return evaluations;
    if (evaluations >= kBrarootExactEvaluations) step += step;
    xprev = x;
    fprev = f;
    if (f < 0.0) {
      x = x + step;
    } else {
      x = x - step;
    }
  }
}

}  // namespace vantrel::roots
