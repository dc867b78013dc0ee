// One evaluation and one search, measured the straightforward way (tables
// rebuilt at every call) and the program's way (tables prepared once per
// search, several evaluations advanced side by side).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/baseline.hpp"
#include "bessel/evaluator.hpp"
#include "bessel/lanes.hpp"
#include "sweep/multipole_sweep.hpp"
#include "vantrel/table_hooks.hpp"

namespace {

using vantrel::bessel::Evaluator;
using vantrel::bessel::Mode;

struct Point {
  Mode mode;
  double x;  // near the cutoff point
};

// Small and large l, both curvatures.
const Point kPoints[] = {
    {{100.0, 10, -1}, 0.7302095},
    {{1e4, 1000, -1}, 6.8478517},
    {{500.0, 10, +1}, 0.7321247},
    {{27775353.0, 1800, +1}, 7.4551105},
};

void set_label(benchmark::State& state, const Point& p) {
  state.SetLabel((p.mode.K < 0 ? "open l=" : "closed l=") + std::to_string(p.mode.l));
}

// One evaluation after another, one at a time: the tables filled at every
// call (a new search at every point), or prepared once for the context.
void BM_FujlRebuildingTables(benchmark::State& state) {
  using namespace vantrel::bessel;
  const Point& p = kPoints[state.range(0)];
  const Context ctx = make_context(p.mode);
  auto coefficients = std::make_unique<Coefficients>();
  double x = p.x;
  for (auto _ : state) {
    coefficients->fill(ctx);
    benchmark::DoNotOptimize(evaluate(ctx, *coefficients, x).F);
    x += 1e-12;
  }
  set_label(state, p);
  state.SetItemsProcessed(state.iterations());
}

void BM_FujlPreparedTables(benchmark::State& state) {
  const Point& p = kPoints[state.range(0)];
  auto ev = std::make_unique<Evaluator>();
  const vantrel::bessel::Context ctx = vantrel::bessel::make_context(p.mode);
  double x = p.x;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ev->evaluate(ctx, x).F);
    x += 1e-12;
  }
  set_label(state, p);
  state.SetItemsProcessed(state.iterations());
}

// The benchmark's yardstick: everything (context, tables, point,
// recurrence, results) at every call, in plain scalar code.
void BM_FujlStraightforward(benchmark::State& state) {
  const Point& p = kPoints[state.range(0)];
  auto ev = std::make_unique<vantrel::bench::StraightforwardEvaluator>();
  ev->mode = p.mode;
  double x = p.x;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ev->evaluate(x).F);
    x += 1e-12;
  }
  set_label(state, p);
  state.SetItemsProcessed(state.iterations());
}

// What a new search costs a lane before its first evaluation: the
// context's coefficients computed and spread into the lane's column.
void BM_LaneInstall(benchmark::State& state) {
  using namespace vantrel::bessel;
  const Point& p = kPoints[state.range(0)];
  auto tables = std::make_unique<LaneTables>(open_start_index(p.mode.l));
  const Context ctx = make_context(p.mode);
  int k = 0;
  for (auto _ : state) {
    tables->install(k, ctx);
    benchmark::DoNotOptimize(tables->row(2)[k]);
    k = (k + 1) % kLanes;
  }
  set_label(state, p);
  state.SetItemsProcessed(state.iterations());
}

// kLanes evaluations per iteration side by side: points of one context
// (a walk's next points), and one point of each of kLanes contexts.
void BM_FujlPoints(benchmark::State& state) {
  const Point& p = kPoints[state.range(0)];
  auto ev = std::make_unique<Evaluator>();
  const vantrel::bessel::Context ctx = vantrel::bessel::make_context(p.mode);
  double x[vantrel::bessel::kLanes];
  vantrel::bessel::Result results[vantrel::bessel::kLanes];
  for (int k = 0; k < vantrel::bessel::kLanes; ++k) x[k] = p.x + 1e-9 * k;
  for (auto _ : state) {
    ev->evaluate_points(ctx, x, results, vantrel::bessel::kLanes);
    benchmark::DoNotOptimize(results[0].F);
    for (double& xk : x) xk += 1e-12;
  }
  set_label(state, p);
  state.SetItemsProcessed(state.iterations() * vantrel::bessel::kLanes);
}

void BM_FujlLanes(benchmark::State& state) {
  using namespace vantrel::bessel;
  const Point& p = kPoints[state.range(0)];
  auto tables = std::make_unique<LaneTables>(open_start_index(p.mode.l));
  auto spare = std::make_unique<Evaluator>();
  const Context ctx = make_context(p.mode);
  const Context* lanes[kLanes];
  double x[kLanes];
  Result results[kLanes];
  for (int k = 0; k < kLanes; ++k) {
    tables->install(k, ctx);
    lanes[k] = &ctx;
    x[k] = p.x + 1e-9 * k;
  }
  for (auto _ : state) {
    evaluate_lanes(*tables, lanes, x, results, *spare);
    benchmark::DoNotOptimize(results[0].F);
    for (double& xk : x) xk += 1e-12;
  }
  set_label(state, p);
  state.SetItemsProcessed(state.iterations() * kLanes);
}

// One whole search (walk, solver, the evaluation at the root) from the
// first guess at the first grid beta, open geometry.
vantrel::sweep::Grid one_beta(double beta) {
  vantrel::sweep::Grid grid;
  grid.nbeta = 1;
  grid.betas[0] = beta;
  return grid;
}

void BM_SearchBaseline(benchmark::State& state) {
  const auto l = static_cast<std::int32_t>(state.range(0));
  const vantrel::sweep::Grid grid = one_beta(1e-4);
  auto ev = std::make_unique<vantrel::bench::StraightforwardEvaluator>();
  auto r = std::make_unique<vantrel::sweep::MultipoleResult>();
  for (auto _ : state) {
    vantrel::bench::baseline_multipole(*ev, grid, l, *r, vantrel::program::console_pause());
    benchmark::DoNotOptimize(r->open[0].x);
  }
  state.SetLabel("l=" + std::to_string(l));
}

void BM_SearchProgram(benchmark::State& state) {
  const auto l = static_cast<std::int32_t>(state.range(0));
  const vantrel::sweep::Grid grid = one_beta(1e-4);
  auto ev = std::make_unique<Evaluator>();
  auto r = std::make_unique<vantrel::sweep::MultipoleResult>();
  for (auto _ : state) {
    vantrel::sweep::sweep_multipole(*ev, grid, l, *r, vantrel::program::console_pause());
    benchmark::DoNotOptimize(r->open[0].x);
  }
  state.SetLabel("l=" + std::to_string(l));
}

BENCHMARK(BM_FujlStraightforward)->DenseRange(0, 3);
BENCHMARK(BM_FujlRebuildingTables)->DenseRange(0, 3);
BENCHMARK(BM_FujlPreparedTables)->DenseRange(0, 3);
BENCHMARK(BM_FujlPoints)->DenseRange(0, 3);
BENCHMARK(BM_FujlLanes)->DenseRange(0, 3);
BENCHMARK(BM_LaneInstall)->DenseRange(0, 3);
BENCHMARK(BM_SearchBaseline)->Arg(10)->Arg(1000);
BENCHMARK(BM_SearchProgram)->Arg(10)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
