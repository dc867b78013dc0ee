#include "bench/baseline.hpp"

#include <algorithm>
#include <cmath>

#include "roots/braroot.hpp"
#include "roots/rtsafe.hpp"

namespace vantrel::bench {

namespace {

double usable(double step, double& last_good) {
  if (step > 0.0 && std::isfinite(step)) return last_good = step;
  return last_good;
}

}  // namespace

void baseline_multipole(bessel::Evaluator& ev, const Grid& grid, std::int32_t l,
                        MultipoleResult& r) {
  r.l = l;
  r.nbeta = grid.nbeta;
  r.nclosed = 0;
  ev.param.l = l;
  const double accuracy = std::max(1e-8, 1e-4 / static_cast<double>(l));
  auto fn = [&ev](double x, double& F, double& g) { ev.fujl(x, F, g); };
  auto pause = [](std::string_view message) { io::operator_pause(message); };
  if (grid.nbeta < 1) return;

  double x = 0.0, xprev = 0.0, f = 0.0, fprev = 0.0, step = 0.5, root = 0.0, last_good = 0.5;
  double F, g;
  ev.param.K = -1;
  for (std::int32_t i = 1; i <= grid.nbeta; ++i) {
    ev.param.beta = grid.ABETA[i];
    double guess;
    if (i == 1) {
      guess = std::log((grid.ABETA[1] / first_guess_divisor(l)) * std::sqrt(static_cast<double>(l * (l + 1))));
      step = 0.5;
    } else {
      guess = root;
      step = usable(std::fabs((guess - xprev) / (f - fprev)), last_good);
    }
    x = xprev = guess;
    fprev = 0.0;
    roots::braroot(x, xprev, f, fprev, step, fn);
    root = roots::rtsafe(fn, xprev, x, accuracy, pause);
    ev.fujl(root, F, g);
    r.AXO[i] = root;
    r.AY2O[i] = ev.out.D;
  }
  ev.param.K = +1;
  const std::int32_t nclosed = closed_count(grid.nbeta, l);
  if (nclosed < 1) return;
  r.nclosed = nclosed;
  for (std::int32_t i = 1; i <= nclosed; ++i) {
    ev.param.beta = closed_beta(i, nclosed, grid.nbeta, l);
    step = usable(std::fabs((x - xprev) / (f - fprev)), last_good);
    x = xprev = root;
    fprev = 0.0;
    roots::braroot(x, xprev, f, fprev, step, fn);
    root = roots::rtsafe(fn, xprev, x, accuracy, pause);
    ev.fujl(root, F, g);
    r.AXC[i] = root;
    r.AY2C[i] = ev.out.D;
  }
}

}  // namespace vantrel::bench
