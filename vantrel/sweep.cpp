#include "vantrel/sweep.hpp"

#include <algorithm>
#include <cmath>

#include "io/console.hpp"
#include "roots/braroot.hpp"
#include "roots/rtsafe.hpp"

namespace vantrel {

void build_grid(double betamax, Grid& grid) {
  grid.nbeta = grid_size(betamax);
  for (std::int32_t i = 1; i <= grid.nbeta; ++i) grid.ABETA[i] = grid_beta(i);
}

void SweepStats::add(const SweepStats& o) {
  searches += o.searches;
  walk_evaluations += o.walk_evaluations;
  longest_walk = std::max(longest_walk, o.longest_walk);
  doubled_walks += o.doubled_walks;
  replaced_steps += o.replaced_steps;
}

PauseHook console_pause() {
  return {[](void*, std::string_view message) { io::operator_pause(message); }, nullptr};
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

namespace {

// The five numbers a search leaves for the next one.
struct SearchState {
  double x = 0.0;      // current point
  double xprev = 0.0;  // previous point
  double f = 0.0;      // current value
  double fprev = 0.0;  // previous value
  double step = 0.0;
};

// Runs one search from `guess` with `state.step`: bracket, refine, and one
// more evaluation at the root for D.  Returns the root; D is in ev.out.
double search(bessel::Evaluator& ev, SearchState& s, double guess, double accuracy,
              PauseHook pause, SweepStats& stats) {
  auto fn = [&ev](double x, double& F, double& g) { ev.fujl(x, F, g); };
  s.x = guess;
  s.xprev = guess;
  s.fprev = 0.0;
  const std::uint64_t walk = roots::braroot(s.x, s.xprev, s.f, s.fprev, s.step, fn);
  const double root = roots::rtsafe(fn, s.xprev, s.x, accuracy, pause);
  double F, g;
  ev.fujl(root, F, g);
  ++stats.searches;
  stats.walk_evaluations += walk;
  stats.longest_walk = std::max(stats.longest_walk, walk);
  if (walk > roots::kExactWalkEvaluations) ++stats.doubled_walks;
  return root;
}

// A continuation step that came out 0, infinite or NaN would stall the walk
// (a zero step never moves); it is replaced by the last usable step of the
// multipole.  Every other step is used exactly as computed.
double usable_step(double step, double& last_good, SweepStats& stats) {
  if (step > 0.0 && std::isfinite(step)) {
    last_good = step;
    return step;
  }
  ++stats.replaced_steps;
  return last_good;
}

}  // namespace

void sweep_multipole(bessel::Evaluator& ev, const Grid& grid, std::int32_t l,
                     MultipoleResult& r, PauseHook pause) {
  r.l = l;
  r.nbeta = grid.nbeta;
  r.nclosed = 0;
  r.stats = {};
  ev.param.l = l;
  const double accuracy = std::max(1e-8, 1e-4 / static_cast<double>(l));
  if (grid.nbeta < 1) return;  // empty grid: no searches at all

  SearchState s;
  double last_good = 0.5;  // the step of the first search

  // Open geometry over the grid, ascending.
  ev.param.K = -1;
  double root = 0.0;
  for (std::int32_t i = 1; i <= grid.nbeta; ++i) {
    ev.param.beta = grid.ABETA[i];
    double guess;
    if (i == 1) {
      const std::int32_t ll1 = l * (l + 1);
      guess = std::log((grid.ABETA[1] / first_guess_divisor(l)) * std::sqrt(static_cast<double>(ll1)));
      s.step = 0.5;
    } else {
      guess = root;
      s.step = usable_step(std::fabs((guess - s.xprev) / (s.f - s.fprev)), last_good, r.stats);
    }
    root = search(ev, s, guess, accuracy, pause, r.stats);
    r.AXO[i] = root;
    r.AY2O[i] = ev.out.D;
  }

  // Closed geometry over the integer betas above l, descending, continuing
  // from the last open search.
  ev.param.K = +1;
  const std::int32_t nclosed = closed_count(grid.nbeta, l);
  if (nclosed < 1) return;
  r.nclosed = nclosed;
  for (std::int32_t i = 1; i <= nclosed; ++i) {
    ev.param.beta = closed_beta(i, nclosed, grid.nbeta, l);
    s.step = usable_step(std::fabs((s.x - s.xprev) / (s.f - s.fprev)), last_good, r.stats);
    root = search(ev, s, root, accuracy, pause, r.stats);
    r.AXC[i] = root;
    r.AY2C[i] = ev.out.D;
  }
}

}  // namespace vantrel
