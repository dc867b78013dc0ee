// The search for one cutoff as a resumable machine: it names the point it
// wants evaluated (point()), takes the value there (take()), and is done
// with a status and a result.  exact_cutoff drives one alone; the batch
// drives kExactLanes of them side by side.
//
// Why the first crossing from below, from a cold start.  u rises strictly
// for x <= x_rise (see make_problem), so l u crosses eps at most once
// there.  The search starts from a first guess x0 <= x_rise (first_guess)
// and runs Newton's method on h = ln(l u / eps) inside a bracket [a, b]
// (bisection when a step leaves it), with b = x_rise until a point above
// eps is known.  ln u is concave there in practice, so after the first
// step the iterates approach the root from the left.
//  - A point x <= x_rise with l u >= eps: the first crossing is the only
//    one in (-inf, x], so the bracket holds it.
//  - l u(x_rise) < eps: the crossing, if any, lies between x_rise and the first
//    maximum of u.  The search climbs in steps no longer than a fraction
//    of the distance from the turning point to the first maximum (which
//    keeps it from stepping over the first lobe), as long as u rises and
//    stays below eps; where Newton's step is the shorter it takes that,
//    and since ln u is concave such steps approach the crossing from below
//    without passing it: the climb then ends as the root search does
//    (converged, within the value's noise, or a step below rounding).
//    After kPlainClimbs steps the step may reach a little past the first
//    maximum as the fall of g places it (a first lobe far wider than flat
//    space's: open geometry at small beta).  A point where u has stopped
//    rising (g <= 0, u <= 0, or no value) bounds the first maximum:
//    bisection on the sign of g then either finds a point above eps (a
//    bracket) or closes in on the maximum below eps, to 1e-10 or to the
//    evaluation's own resolution: no crossing.  In closed geometry the
//    climb ends at r just below 1.
#pragma once

#include "exact/evaluation.hpp"
#include "exact/exact_cutoff.hpp"

namespace vantrel::exact {

// The search stops when the error left after a Newton step is expected to
// be below this (quadratic convergence: the error after a step of size d
// is about C d^2, C estimated from the two last steps, taken four times).
inline constexpr double kConverged = 1e-13;
inline constexpr int kMaxEvaluations = 200;
// Climb steps of the flat-space lobe's size before the step may grow with
// the lobe (Search::climb).
inline constexpr int kPlainClimbs = 16;

class Search {
 public:
  // Checks the point and readies the first evaluation; a status other than
  // ok means the search is already done (with NaNs).
  // (The first form: l Phi reaches eps.)
  Status begin(std::int32_t l, double beta, std::int32_t K, double eps);
  Status begin(std::int32_t l, double beta, std::int32_t K, Threshold kind, double value);
  // The same for a problem made by make_problem (any eps > 0), the search
  // starting from `first` (at most x_rise) instead of the first guess.
  void begin_at(const Problem& p, double first);

  bool done() const { return done_; }
  Status status() const { return status_; }
  const Cutoff& result() const { return result_; }
  const Problem& problem() const { return problem_; }
  double point() const { return x_; }
  int evaluations() const { return evaluations_; }
  StartHint* hint() { return &hint_; }

  void take(const Value& v);

 private:
  enum class Phase { root, climb, peak };
  void finish_ok(double x, const Value& v, double step);
  void take_value(const Value& v, bool at_rise, bool at_top);
  void climb(const Value& v, bool at_top);
  void fail(Status s);
  void newton(const Value& v);
  void crossed(const Value& v);

  Problem problem_;
  StartHint hint_;
  Phase phase_ = Phase::root;
  double x_ = 0.0;
  double a_ = 0.0, b_ = 0.0;  // bracket (a_ may be -inf)
  bool have_a_ = false;
  bool b_known_ = false;  // h(b_) >= 0 was seen (else b_ is x_rise, not yet evaluated)
  bool aiming_rise_ = false;  // the point asked for is x_rise
  bool aiming_top_ = false;   // the point asked for is x_top
  double peak_hi_ = 0.0;  // the first maximum lies below this
  double climb_step_ = 0.0;
  int climbs_ = 0;               // climb steps taken
  double climb_prev_x_ = 0.0;    // the climb's previous point and its slope
  double climb_prev_g_ = 0.0;
  double climb_newton_ = 0.0;    // the climb's last Newton step, 0 after another
  double last_step_ = 0.0;  // the last Newton step, 0 after a bisection
  int evaluations_ = 0;
  bool done_ = false;
  Status status_ = Status::ok;
  Cutoff result_;
};

// Drives one search to its end, one evaluation at a time.
Status run_search(Search& s);

}  // namespace vantrel::exact
