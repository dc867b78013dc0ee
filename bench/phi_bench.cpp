// The function itself.  The line-of-sight workload: beta = 3000, every l
// from 2 to 2000, 1000 chi in [0.1, 1.1] (open and closed; flat space at the
// same beta, so beta chi in [300, 3300]), Phi and dPhi both written,
// items = values (l, chi); chi in ascending order and shuffled, on 1 and 2
// threads.  One point: l = 2, 10, 100, 1000, 3000 at beta = 3000, chi
// spread over [0.1, 1.1] (the median of the repetitions is the figure).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "exact/phi.hpp"

namespace {

using vantrel::exact::PhiValue;
using vantrel::exact::Threshold;

struct Workload {
  std::vector<std::int32_t> ls;
  std::vector<double> chis, phi, dphi;
};

Workload line_of_sight(bool shuffled) {
  Workload w;
  for (std::int32_t l = 2; l <= 2000; ++l) w.ls.push_back(l);
  for (int j = 0; j < 1000; ++j) w.chis.push_back(0.1 + 1.0 * j / 999.0);
  if (shuffled) std::shuffle(w.chis.begin(), w.chis.end(), std::mt19937_64(7));
  w.phi.resize(w.ls.size() * w.chis.size());
  w.dphi.resize(w.phi.size());
  return w;
}

// args: K, threads, shuffled
void BM_LineOfSight(benchmark::State& state) {
  const int K = static_cast<int>(state.range(0));
  const unsigned threads = static_cast<unsigned>(state.range(1));
  Workload w = line_of_sight(state.range(2) != 0);
  for (auto _ : state) {
    vantrel::exact::phi_grid(3000.0, K, w.ls.size(), w.ls.data(), w.chis.size(), w.chis.data(), w.phi.data(),
                             w.dphi.data(), Threshold::none, 0.0, nullptr, threads);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(w.phi.size()));
}
BENCHMARK(BM_LineOfSight)
    ->ArgNames({"K", "threads", "shuffled"})
    ->ArgsProduct({{-1, 0, 1}, {1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same with the table's threshold (l |Phi| = 1e-6), cutoffs included.
void BM_LineOfSightThreshold(benchmark::State& state) {
  const int K = static_cast<int>(state.range(0));
  Workload w = line_of_sight(false);
  for (auto _ : state) {
    vantrel::exact::phi_grid(3000.0, K, w.ls.size(), w.ls.data(), w.chis.size(), w.chis.data(), w.phi.data(),
                             w.dphi.data(), Threshold::lphi, 1e-6, nullptr, 2);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(w.phi.size()));
}
BENCHMARK(BM_LineOfSightThreshold)->ArgName("K")->Arg(-1)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OnePoint(benchmark::State& state) {
  const std::int32_t l = static_cast<std::int32_t>(state.range(0));
  const int K = static_cast<int>(state.range(1));
  std::vector<double> chis;
  for (int j = 0; j < 64; ++j) chis.push_back(0.1 + 1.0 * j / 63.0);
  std::size_t i = 0;
  PhiValue v;
  for (auto _ : state) {
    vantrel::exact::phi(l, 3001.0, K, chis[i++ & 63], v);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_OnePoint)
    ->ArgNames({"l", "K"})
    ->ArgsProduct({{2, 10, 100, 1000, 3000}, {-1, 0, 1}})
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
