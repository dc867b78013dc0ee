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

// The walk as a resumable machine: it names the point to evaluate next and
// takes the function's value there, so a caller can evaluate several
// independent walks (or other searches) side by side.  braroot() below
// drives it with a function.
//
// Starting from the first guess x, the walk moves upwards while the
// function is negative and downwards while it is positive, one step at a
// time, until the value changes sign against the value before it, is
// exactly zero, or is not a number.  Each new point is formed from the one
// before by a single addition or subtraction of the step.
class Walk {
 public:
  // xprev and fprev as the caller enters them (fprev = 0 means the first
  // evaluation cannot end the walk by a change of sign).
  Walk(double guess, double xprev, double fprev, double step)
      : x(guess), xprev(xprev), fprev(fprev), step_(step) {}

  // Takes the value at x; returns true when the walk has ended.  Otherwise
  // x has moved to the next point to evaluate.
  bool take(double value) {
    f = value;
    ++evaluations_;
    if (detail::walk_ends(f, fprev) || f == 0.0) return true;
    move();
    return false;
  }

  std::int64_t evaluations() const { return evaluations_; }

  // The points the walk will ask for from now on if it goes on, x first:
  // once the first value is in, the direction is fixed (a change of sign
  // ends the walk), so they follow by the very additions take() makes.
  // Fills at most n points (only x before the first value) and returns how
  // many.
  int ahead(double* points, int n) const {
    if (n < 1) return 0;
    if (evaluations_ == 0) {
      points[0] = x;
      return 1;
    }
    Walk w = *this;
    for (int i = 0; i < n; ++i) {
      points[i] = w.x;
      ++w.evaluations_;
      w.move();
    }
    return n;
  }

  // The last point evaluated (or to evaluate), the point before it, and the
  // function values there; xprev and fprev stay as entered when the walk
  // ended at its first evaluation.
  double x;
  double xprev;
  double f = 0.0;
  double fprev;

 private:
  // From the point just evaluated to the next one, in the direction of its
  // value.
  void move() {
    if (evaluations_ >= kBrarootExactEvaluations) step_ += step_;
    xprev = x;
    fprev = f;
    x = (f < 0.0) ? x + step_ : x - step_;
  }

  double step_;
  std::int64_t evaluations_ = 0;
};

// The walk as one call.
//
//   x      in: the first guess;          out: the last point evaluated
//   xprev  out: the point evaluated just before x (as entered if the walk
//          ended at its first evaluation)
//   f      out: the function value at x
//   fprev  in: the value the first evaluation is compared with;
//          out: the function value at xprev
//   step   the step length, greater than zero; the caller's copy is never
//          changed
//   fn     fn(double x, double& F, double& dFdx); only F is used
//
// Returns the number of evaluations made.
template <class Fn>
std::int64_t braroot(double& x, double& xprev, double& f, double& fprev, double step, Fn&& fn) {
  Walk walk(x, xprev, fprev, step);
  double value = 0.0;
  double dfdx = 0.0;  // receives the derivative; the walk does not use it
  do {
    fn(walk.x, value, dfdx);
  } while (!walk.take(value));
  x = walk.x;
  xprev = walk.xprev;
  f = walk.f;
  fprev = walk.fprev;
  return walk.evaluations();
}

}  // namespace vantrel::roots
