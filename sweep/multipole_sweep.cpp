#include "sweep/multipole_sweep.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace vantrel::sweep {

void SweepStats::add(const SweepStats& o) {
  searches += o.searches;
  walk_evaluations += o.walk_evaluations;
  longest_walk = std::max(longest_walk, o.longest_walk);
  doubled_walks += o.doubled_walks;
  replaced_steps += o.replaced_steps;
  evaluations += o.evaluations;
  steps += o.steps;
  unused_evaluations += o.unused_evaluations;
}

// The evaluator refuses only closed geometry with beta not above l, and the
// sweep never asks for that.  Open searches (K = -1) are never refused.
// Closed beta k of multipole l (table::closed_beta, k = 0 ... nclosed - 1,
// none when nclosed < 1) is of one of two kinds:
//  - k >= nclosed - nintbeta: beta = l + nclosed - k, an integer from l + 1
//    to l + nintbeta, exact in double;
//  - k < nclosed - nintbeta: beta = trunc(open_beta(m)) with
//    m = nbeta - 1 - k >= nbeta - nclosed + nintbeta = T, where
//    T = trunc(nperfold ln((l + nintbeta + 1) / betamin) + 1) is the integer
//    closed_count subtracts.  T exceeds nperfold ln((l + nintbeta + 1) /
//    betamin) but for the rounding of that logarithm, so open_beta(m) =
//    exp(m / nperfold) betamin is l + nintbeta + 1 or more but for a
//    relative error of a few units in 1e-16, far inside the margin of
//    nintbeta = 500 integers: beta >= l + nintbeta > l.
// This holds for every grid size and every multipole l >= 1, whatever the
// betas stored in the grid (closed betas are formed from the formulas, not
// read from it).  Only a broken grid formula could trip the assertion; the
// tests check the closed betas of every multipole and grid size a run can
// have against it.
bessel::Context sweep_context(const bessel::Mode& mode) {
  bessel::Context ctx;
  [[maybe_unused]] const bessel::Status status = bessel::make_context(mode, ctx);
  assert(status == bessel::Status::ok);
  return ctx;
}

double first_guess_divisor(std::int32_t l) {
  switch (l) {
    case 2: return 1258.0;
    case 3: return 199.52;
    case 4: return 79.43;
    case 5: return 50.11;
    case 6: return 35.48;
    case 7: return 29.52;
    default: return 19.736;
  }
}

void MultipoleSweep::start(const Grid& grid, std::int32_t l, MultipoleResult& result) {
  grid_ = &grid;
  result_ = &result;
  result.l = l;
  result.nbeta = grid.nbeta;
  result.nclosed = 0;
  result.stats = {};
  mode_ = {0.0, l, 0};
  accuracy_ = table::multipole_accuracy(l);
  last_good_step_ = 0.5;  // the step of the first search
  if (grid.nbeta < 1) {   // empty grid: no searches at all
    next_ = Next::done;
    return;
  }
  mode_.K = -1;
  open_ = true;
  i_ = 0;
  begin_open_search();
}

// A continuation step: the width of the previous search's bracket over the
// change of the cutoff function across it.  One that comes out 0, infinite
// or NaN (a search that ended exactly on its guess gives 0/0) would stall
// the next walk, since a zero step never moves; it is replaced by the last
// usable step of the multipole.  Every other step is used as computed.
double MultipoleSweep::continuation_step(double dx, double df) {
  const double step = std::fabs(dx / df);
  if (step > 0.0 && std::isfinite(step)) {
    last_good_step_ = step;
    return step;
  }
  ++result_->stats.replaced_steps;
  return last_good_step_;
}

// Open geometry over the grid, ascending: the first search starts from the
// divisor table, every later one from the root before it.
void MultipoleSweep::begin_open_search() {
  const std::int32_t l = mode_.l;
  mode_.beta = grid_->betas[i_];
  if (i_ == 0) {
    const std::int32_t ll1 = l * (l + 1);
    const double guess =
        std::log((grid_->betas[0] / first_guess_divisor(l)) * std::sqrt(static_cast<double>(ll1)));
    begin_search(guess, 0.5);
  } else {
    begin_search(root_, continuation_step(root_ - walk_.xprev, walk_.f - walk_.fprev));
  }
}

// Closed geometry over the integer betas above l, descending, continuing
// from the last open search with the whole previous bracket as the measure.
void MultipoleSweep::begin_closed_search() {
  mode_.beta = table::closed_beta(i_, result_->nclosed, grid_->nbeta, mode_.l);
  begin_search(root_, continuation_step(walk_.x - walk_.xprev, walk_.f - walk_.fprev));
}

void MultipoleSweep::begin_search(double guess, double step) {
  walk_ = roots::Walk(guess, guess, 0.0, step);
  phase_ = Phase::walking;
  evaluate_at(walk_.x);
}

void MultipoleSweep::evaluate_at(double x) {
  next_ = Next::evaluate;
  point_ = x;
}

void MultipoleSweep::take(double F, double g, double D) {
  switch (phase_) {
    case Phase::walking: {
      if (!walk_.take(F)) return evaluate_at(walk_.x);
      SweepStats& stats = result_->stats;
      const auto walked = static_cast<std::uint64_t>(walk_.evaluations());
      ++stats.searches;
      stats.walk_evaluations += walked;
      stats.longest_walk = std::max(stats.longest_walk, walked);
      if (walk_.evaluations() > roots::kBrarootExactEvaluations) ++stats.doubled_walks;
      // The solver starts by evaluating both ends of the bracket, which the
      // walk has just done (the first end is the guess itself when the walk
      // ended at its first evaluation): its values are handed over instead.
      // The solver does not use the derivatives there.
      rtsafe_ = roots::Rtsafe(walk_.xprev, walk_.x, accuracy_);
      rtsafe_.take(walk_.evaluations() > 1 ? walk_.fprev : walk_.f, 0.0);
      rtsafe_.take(walk_.f, 0.0);
      phase_ = Phase::solving;
      return follow_solver();
    }
    case Phase::solving:
      rtsafe_.take(F, g);
      return follow_solver();
    case Phase::at_root:
      return store_and_advance(D);
  }
}

void MultipoleSweep::resume() {
  rtsafe_.resume();
  follow_solver();
}

void MultipoleSweep::follow_solver() {
  switch (rtsafe_.next()) {
    case roots::Rtsafe::Next::evaluate:
      return evaluate_at(rtsafe_.point());
    case roots::Rtsafe::Next::pause:
      next_ = Next::pause;
      return;
    case roots::Rtsafe::Next::done:
      // One more evaluation at the root leaves D there.
      root_ = rtsafe_.root();
      phase_ = Phase::at_root;
      return evaluate_at(root_);
  }
}

void MultipoleSweep::store_and_advance(double D) {
  MultipoleResult& r = *result_;
  if (open_) {
    r.open[i_] = {root_, D};
    if (++i_ < grid_->nbeta) return begin_open_search();
    open_ = false;
    mode_.K = +1;
    r.nclosed = std::max(0, table::closed_count(grid_->nbeta, mode_.l));
    i_ = 0;
    if (r.nclosed < 1) {
      next_ = Next::done;
      return;
    }
    return begin_closed_search();
  }
  r.closed[i_] = {root_, D};
  if (++i_ < r.nclosed) return begin_closed_search();
  next_ = Next::done;
}

void sweep_multipole(bessel::Evaluator& ev, const Grid& grid, std::int32_t l,
                     MultipoleResult& result, PauseHook pause) {
  MultipoleSweep sweep;
  sweep.start(grid, l, result);
  bessel::Context ctx;
  for (;;) {
    switch (sweep.next()) {
      case MultipoleSweep::Next::evaluate: {
        if (!ctx.is_for(sweep.mode())) ctx = sweep_context(sweep.mode());
        const bessel::Result r = ev.evaluate(ctx, sweep.point());
        sweep.take(r.F, r.g, r.D);
        break;
      }
      case MultipoleSweep::Next::pause:
        pause(sweep.message());
        sweep.resume();
        break;
      case MultipoleSweep::Next::done:
        return;
    }
  }
}

}  // namespace vantrel::sweep
