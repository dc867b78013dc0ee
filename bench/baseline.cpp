#include "bench/baseline.hpp"

#include <algorithm>
#include <cmath>

#include "io/operator_pause.hpp"
#include "roots/braroot.hpp"
#include "roots/rtsafe.hpp"
#include "table/format.hpp"
#include "table/grid.hpp"

namespace vantrel::bench {

namespace {

double usable(double step, double& last_good) {
  if (step > 0.0 && std::isfinite(step)) return last_good = step;
  return last_good;
}

}  // namespace

StraightforwardEvaluator::StraightforwardEvaluator()
    : a2jp1_(new double[bessel::kTableCapacity + 2]()),
      ak2_(new double[bessel::kTableCapacity + 2]()),
      ak2m1_(new double[bessel::kTableCapacity + 2]()),
      wide_(std::make_unique<bessel::Evaluator>()) {}

void StraightforwardEvaluator::fujl(double x, double& F, double& g) {
  using namespace bessel;
  ++calls;
  const Context c = make_context(param);
  if (!c.usable) {
    wide_->param = param;
    wide_->fujl(x, F, g);
    out = wide_->out;
    return;
  }
  steps += static_cast<std::uint64_t>(c.N);
  // The tables.
  if (std::fabs(c.beta) > 0x1p511) {
    fill_coefficients(c, ak2_.get(), ak2m1_.get());
  } else {
    for (std::int32_t j = 1; j <= c.N + 1; ++j) {
      const double jd = static_cast<double>(j);
      a2jp1_[j] = 2.0 * jd + 1.0;
      ak2_[j] = std::sqrt(c.beta * c.beta - static_cast<double>(c.K) * (jd * jd));
      if (ak2_[j] > 0.0) ak2m1_[j] = 1.0 / ak2_[j];
    }
  }
  // The point and the recurrence, Phi_l and Phi_{l+1} set aside on the way.
  const Point p = make_point(c, x);
  double p1 = 0.0, p0 = 1.0, phil = 0.0, phil1 = 0.0;
  std::int32_t below = 0;
  bool small = false;
  for (std::int32_t j = c.N; j >= 2; --j) {
    if (j == c.l) {
      phil = p0;
      phil1 = p1;
    }
    const double m = (p.cot * a2jp1_[j] * p0 - ak2_[j + 1] * p1) * ak2m1_[j];
    p1 = p0;
    p0 = m;
    small |= std::fabs(m) < kSmallMember;
    if (j != c.l + 1 && j != c.l && std::fabs(m) > kRescaleAbove) {
      p0 *= kRescaleBy;
      p1 *= kRescaleBy;
      if (j < c.l) ++below;
    }
  }
  if (c.l == 1) {
    phil = p0;
    phil1 = p1;
  }
  Result r;
  if (small || !std::isfinite(p0)) {
    wide_->param = param;
    wide_->fujl(x, F, g);
    out = wide_->out;
    return;
  }
  if (!finish_in_doubles(c, p, p0, phil, phil1, below, r))
    finish_wide(c, p, wide::from(p0), wide::from(phil), wide::from(phil1), below, r);
  out = {r.u, r.D};
  F = r.F;
  g = r.g;
}

void baseline_multipole(StraightforwardEvaluator& ev, const Grid& grid, std::int32_t l,
                        MultipoleResult& r) {
  r.l = l;
  r.nbeta = grid.nbeta;
  r.nclosed = 0;
  ev.param.l = l;
  const double accuracy = table::multipole_accuracy(l);
  auto fn = [&ev](double x, double& F, double& g) { ev.fujl(x, F, g); };
  auto pause = [](std::string_view message) { io::operator_pause(message); };
  if (grid.nbeta < 1) return;

  double x = 0.0, xprev = 0.0, f = 0.0, fprev = 0.0, step = 0.5, root = 0.0, last_good = 0.5;
  double F, g;
  // One search from `guess`: the walk, the solver, and the evaluation at the
  // root that leaves D in ev.out.
  auto search = [&](double guess) {
    x = xprev = guess;
    fprev = 0.0;
    roots::braroot(x, xprev, f, fprev, step, fn);
    root = roots::rtsafe(fn, xprev, x, accuracy, pause);
    ev.fujl(root, F, g);
  };
  ev.param.K = -1;
  for (std::int32_t k = 0; k < grid.nbeta; ++k) {
    ev.param.beta = grid.betas[k];
    double guess;
    if (k == 0) {
      guess = std::log((grid.betas[0] / first_guess_divisor(l)) * std::sqrt(static_cast<double>(l * (l + 1))));
      step = 0.5;
    } else {
      guess = root;
      step = usable(std::fabs((guess - xprev) / (f - fprev)), last_good);
    }
    search(guess);
    r.open[k] = {root, ev.out.D};
  }
  ev.param.K = +1;
  const std::int32_t nclosed = table::closed_count(grid.nbeta, l);
  if (nclosed < 1) return;
  r.nclosed = nclosed;
  for (std::int32_t k = 0; k < nclosed; ++k) {
    ev.param.beta = table::closed_beta(k, nclosed, grid.nbeta, l);
    step = usable(std::fabs((x - xprev) / (f - fprev)), last_good);
    search(root);
    r.closed[k] = {root, ev.out.D};
  }
}

}  // namespace vantrel::bench
