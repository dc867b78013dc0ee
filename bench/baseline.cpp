/*
 * Sweeps one multipole the plain way. For each open beta, and then for each closed beta, a
 * bracketing walk (braroot) and the rtsafe solver find a root, and that root is evaluated once
 * more to get D. The evaluator rebuilds its context and coefficient tables at every call and
 * counts its calls and steps. Each search starts from the previous root. Its step comes from the
 * slope the last walk left behind.
 */
#include "bench/baseline.hpp"

#include <algorithm>
#include <cmath>

#include "roots/braroot.hpp"
#include "roots/rtsafe.hpp"
#include "table/format.hpp"
#include "table/grid.hpp"

namespace vantrel::bench {

namespace {

// Keeps the last positive, finite step. A zero, negative, infinite or NaN step (f equal to fprev
// divides by zero) returns the previous good one, which starts at 0.5.
double usable(double step, double& last_good) {
  if (step > 0.0 && std::isfinite(step)) return last_good = step;
  return last_good;
}

}  // namespace

bessel::Result StraightforwardEvaluator::evaluate(double x) {
  ++calls;
  const bessel::Context ctx = sweep::sweep_context(mode);
  if (ctx.usable) {
    // steps grows by N only for a usable context. The tables are refilled at every call, so no two
    // points share work.
    steps += static_cast<std::uint64_t>(ctx.N);
    coefficients_.fill(ctx);
  }
  return bessel::evaluate(ctx, coefficients_, x);
}

void baseline_multipole(StraightforwardEvaluator& ev, const sweep::Grid& grid, std::int32_t l,
                        sweep::MultipoleResult& r, sweep::PauseHook pause) {
  r.l = l;
  r.nbeta = grid.nbeta;
  r.nclosed = 0;
  ev.mode.l = l;
  const double accuracy = table::multipole_accuracy(l);
  auto fn = [&ev](double x, double& F, double& g) {
    const bessel::Result r = ev.evaluate(x);
    F = r.F;
    g = r.g;
  };
  if (grid.nbeta < 1) return;

  double x = 0.0, xprev = 0.0, f = 0.0, fprev = 0.0, step = 0.5, root = 0.0, last_good = 0.5;
  // One search from `guess`: the walk, the solver, and the evaluation at the
  // root, which gives D there.
  auto search = [&](double guess) {
    x = xprev = guess;
    fprev = 0.0;
    roots::braroot(x, xprev, f, fprev, step, fn);
    root = roots::rtsafe(fn, xprev, x, accuracy, pause);
    return ev.evaluate(root).D;
  };
  // Open geometry first. The closed pass reuses root, x, xprev, f and fprev left by the last open
  // search.
  ev.mode.K = -1;
  for (std::int32_t k = 0; k < grid.nbeta; ++k) {
    ev.mode.beta = grid.betas[k];
    double guess;
    if (k == 0) {
      // For example, l = 10 gives log(beta_0 / divisor * sqrt(110)), with sqrt(110) ≈ 10.49.
      guess = std::log((grid.betas[0] / sweep::first_guess_divisor(l)) *
                       std::sqrt(static_cast<double>(l * (l + 1))));
      step = 0.5;
    } else {
      guess = root;
      step = usable(std::fabs((guess - xprev) / (f - fprev)), last_good);
    }
    const double D = search(guess);
    r.open[k] = {root, D};
  }
  ev.mode.K = +1;
  const std::int32_t nclosed = table::closed_count(grid.nbeta, l);
  // When no closed betas exist for this l, nclosed stays 0 and only the open results are filled.
  if (nclosed < 1) return;
  r.nclosed = nclosed;
  for (std::int32_t k = 0; k < nclosed; ++k) {
    ev.mode.beta = table::closed_beta(k, nclosed, grid.nbeta, l);
    step = usable(std::fabs((x - xprev) / (f - fprev)), last_good);
    const double D = search(root);
    r.closed[k] = {root, D};
  }
}

}  // namespace vantrel::bench
