// Newton's method safeguarded by bisection inside a bracket.
#pragma once

#include <cmath>
#include <string_view>
#include <utility>

#include "io/operator_pause.hpp"

namespace vantrel::roots {

inline constexpr int kRtsafeMaxPasses = 1000;
inline constexpr std::string_view kRtsafeNotBracketed = "root must be bracketed in rtsafe";
inline constexpr std::string_view kRtsafeTooManyPasses = "rtsafe exceeding maximum iterations";

// Refines a root of a function between x1 and x2 (either order).  The
// function is evaluated at x1, at x2, at the midpoint and then once per
// pass, at most 1003 times in all; its derivative is taken as it comes.
// Each pass takes a Newton step when the Newton point lies strictly inside
// the bracket and the step is at most half the step before last, and
// bisects otherwise; the search ends when a step is shorter than the
// accuracy, when a step leaves the estimate unchanged, or after 1000
// passes.  The returned estimate is not necessarily the last point
// evaluated.  An unbracketed start and the pass limit are shown to the
// operator; when the operator resumes, the search goes on as if nothing had
// happened (after the pass limit: the last estimate evaluated is returned).
//
// This is the search as a resumable machine: next() says whether it wants
// the function at point(), wants message() shown, or is done with root().
// rtsafe() below drives it with a function and a pause.
class Rtsafe {
 public:
  enum class Next { evaluate, pause, done };

  Rtsafe(double x1, double x2, double xacc) : x1_(x1), x2_(x2), xacc_(xacc), point_(x1) {}

  Next next() const { return next_; }
  double point() const { return point_; }
  std::string_view message() const { return message_; }
  double root() const { return point_; }

  // The function's value and derivative at point().
  void take(double F, double dF) {
    switch (stage_) {
      case Stage::first_end:
        f1_ = F;
        stage_ = Stage::second_end;
        point_ = x2_;
        return;
      case Stage::second_end: {
        f2_ = F;
        // A value that is not a number counts as positive in the first
        // condition only.
        const bool f1_up = f1_ > 0.0 || std::isnan(f1_);
        const bool f2_up = f2_ > 0.0 || std::isnan(f2_);
        if ((f1_up && f2_up) || (f1_ < 0.0 && f2_ < 0.0)) {
          show(kRtsafeNotBracketed, Stage::not_bracketed);
          return;
        }
        start();
        return;
      }
      case Stage::midpoint:
        f_ = F;
        df_ = dF;
        pass();
        return;
      case Stage::estimate:
        f_ = F;
        df_ = dF;
        if (f_ >= 0.0) {
          xhi_ = est_;
        } else {
          xlo_ = est_;
        }
        pass();
        return;
      default:  // not waiting for a value
        return;
    }
  }

  // The operator resumed the run after message().
  void resume() {
    if (stage_ == Stage::not_bracketed) {
      start();
    } else if (stage_ == Stage::pass_limit) {
      finish(est_);
    }
  }

 private:
  enum class Stage { first_end, second_end, not_bracketed, midpoint, estimate, pass_limit, done };

  void show(std::string_view message, Stage stage) {
    stage_ = stage;
    message_ = message;
    next_ = Next::pause;
  }

  void finish(double root) {
    stage_ = Stage::done;
    point_ = root;
    next_ = Next::done;
  }

  void evaluate_at(double x, Stage stage) {
    stage_ = stage;
    point_ = x;
    next_ = Next::evaluate;
  }

  // After the bracket check: exact ends, orientation, the midpoint.
  void start() {
    // An end that is an exact zero is the root; an end that is not a number
    // cannot be refined and is handed back.
    if (f1_ == 0.0 || std::isnan(f1_)) return finish(x1_);
    if (f2_ == 0.0 || std::isnan(f2_)) return finish(x2_);
    // xlo is the end with a negative value, xhi the one with a value >= 0.
    xlo_ = x2_;
    xhi_ = x1_;
    if (f1_ < 0.0) {
      xlo_ = x1_;
      xhi_ = x2_;
    }
    est_ = (x1_ + x2_) * 0.5;
    dold_ = std::fabs(x2_ - x1_);
    d_ = dold_;
    evaluate_at(est_, Stage::midpoint);
  }

  // One pass from the value at the current estimate.
  void pass() {
    if (passes_ == kRtsafeMaxPasses) return show(kRtsafeTooManyPasses, Stage::pass_limit);
    ++passes_;
    // Negative exactly when the Newton point lies strictly inside the
    // bracket (for df != 0); not a number also lets Newton be tried.
    const double p = ((est_ - xhi_) * df_ - f_) * ((est_ - xlo_) * df_ - f_);
    if (!(p >= 0.0) && std::fabs(dold_ * df_) >= std::fabs(2.0 * f_)) {
      dold_ = d_;
      d_ = f_ / df_;
      const double t = est_;
      est_ = t - d_;
      if (est_ == t || std::isnan(est_)) return finish(est_);
    } else {
      dold_ = d_;
      d_ = (xhi_ - xlo_) * 0.5;
      est_ = xlo_ + d_;
      if (est_ == xlo_ || std::isnan(est_)) return finish(est_);
    }
    if (!(std::fabs(d_) >= xacc_)) return finish(est_);
    evaluate_at(est_, Stage::estimate);
  }

  double x1_, x2_, xacc_;
  double f1_ = 0.0, f2_ = 0.0;
  double xlo_ = 0.0, xhi_ = 0.0;
  double est_ = 0.0, f_ = 0.0, df_ = 0.0;
  double d_ = 0.0, dold_ = 0.0;
  int passes_ = 0;
  Stage stage_ = Stage::first_end;
  Next next_ = Next::evaluate;
  double point_;
  std::string_view message_;
};

// The search as one call: fn(double x, double& F, double& dFdx) is the
// function, pause(std::string_view message) shows a message and returns when
// the operator resumes the run.
template <class Fn, class Pause>
double rtsafe(Fn&& fn, double x1, double x2, double xacc, Pause&& pause) {
  Rtsafe search(x1, x2, xacc);
  for (;;) {
    switch (search.next()) {
      case Rtsafe::Next::evaluate: {
        double F = 0.0;
        double dF = 0.0;
        fn(search.point(), F, dF);
        search.take(F, dF);
        break;
      }
      case Rtsafe::Next::pause:
        pause(search.message());
        search.resume();
        break;
      case Rtsafe::Next::done:
        return search.root();
    }
  }
}

// The program's call: messages go to the operator pause, which shows them
// and returns when the operator resumes the run.
template <class Fn>
double rtsafe(Fn&& fn, double x1, double x2, double xacc) {
  return rtsafe(std::forward<Fn>(fn), x1, x2, xacc, io::operator_pause);
}

}  // namespace vantrel::roots
