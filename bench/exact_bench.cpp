// Exact cutoffs per second: one at a time, and in batch on all cores, on
// random mixes of points (l uniform in 2 ... 3000; open: beta log-uniform
// in 1e-4 ... 1e8; closed: integer beta from l + 1 up to about 1e6,
// log-uniform in beta - l), eps = 1e-6.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "exact/exact_cutoff.hpp"

namespace {

using vantrel::exact::Cutoff;
using vantrel::exact::Status;

struct Mix {
  std::vector<std::int32_t> l, K;
  std::vector<double> beta;
};

// kind: -1 open, +1 closed, 0 half each.
Mix make_mix(std::size_t n, int kind, unsigned seed = 42) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<std::int32_t> ldist(2, 3000);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Mix m;
  for (std::size_t i = 0; i < n; ++i) {
    const std::int32_t l = ldist(rng);
    const int K = kind != 0 ? kind : (unit(rng) < 0.5 ? -1 : 1);
    const double beta = K < 0 ? std::pow(10.0, -4.0 + 12.0 * unit(rng)) : std::floor(l + std::pow(10.0, 6.0 * unit(rng)));
    m.l.push_back(l);
    m.K.push_back(K);
    m.beta.push_back(K < 0 ? beta : std::max(beta, l + 1.0));
  }
  return m;
}

void one_at_a_time(benchmark::State& state) {
  const Mix m = make_mix(4096, static_cast<int>(state.range(0)));
  std::size_t i = 0;
  for (auto _ : state) {
    Cutoff c;
    const Status s = vantrel::exact::exact_cutoff(m.l[i], m.beta[i], m.K[i], 1e-6, c);
    benchmark::DoNotOptimize(s);
    benchmark::DoNotOptimize(c);
    if (++i == m.l.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void batch(benchmark::State& state) {
  const std::size_t n = 100000;
  const Mix m = make_mix(n, static_cast<int>(state.range(0)));
  std::vector<Cutoff> out(n);
  const unsigned threads = static_cast<unsigned>(state.range(1));
  for (auto _ : state) {
    const Status s = vantrel::exact::exact_cutoffs(n, m.l.data(), m.beta.data(), m.K.data(), 1e-6, out.data(),
                                                   nullptr, threads);
    benchmark::DoNotOptimize(s);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

}  // namespace

// range(0): -1 open, +1 closed, 0 both.
BENCHMARK(one_at_a_time)->ArgName("K")->Arg(-1)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
// range(1): threads (0: all cores).
BENCHMARK(batch)->ArgNames({"K", "threads"})->Args({-1, 0})->Args({1, 0})->Args({0, 0})->Args({0, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

BENCHMARK_MAIN();
