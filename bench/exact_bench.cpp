// Exact cutoffs per second: one at a time, and in batch on all cores, on
// random mixes of points (l uniform in 2 ... 3000; open: beta log-uniform
// in 1e-4 ... 1e8; closed: integer beta from l + 1 up to about 1e6,
// log-uniform in beta - l), eps = 1e-6.  And the way a Boltzmann code
// calls the batch: inside its own 2-thread OpenMP loop over wavenumbers,
// one batch of multipoles per beta, against one batch of the whole set.
#include <benchmark/benchmark.h>
#include <omp.h>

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

// A Boltzmann code's grid: 64 open betas log-uniform in 1 ... 1e4, each
// with the multipoles 2, 10, ..., 1994 (250 of them), eps = 1e-6.
struct Grid {
  std::vector<double> betas;
  std::vector<std::int32_t> ls;
  // The whole set flattened, beta by beta.
  std::vector<std::int32_t> l, K;
  std::vector<double> beta;
};

Grid make_grid() {
  Grid g;
  for (int i = 0; i < 64; ++i) g.betas.push_back(std::pow(10.0, 4.0 * i / 63.0));
  for (std::int32_t l = 2; l < 2000; l += 8) g.ls.push_back(l);
  for (const double b : g.betas)
    for (const std::int32_t l : g.ls) {
      g.l.push_back(l);
      g.K.push_back(-1);
      g.beta.push_back(b);
    }
  return g;
}

// One batch of the whole set on the library's default threads.
void grid_one_batch(benchmark::State& state) {
  const Grid g = make_grid();
  const std::size_t n = g.l.size();
  std::vector<Cutoff> out(n);
  for (auto _ : state) {
    vantrel::exact::exact_cutoffs(n, g.l.data(), g.beta.data(), g.K.data(), 1e-6, out.data(), nullptr, 0);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

// A 2-thread OpenMP loop over beta, one batch per beta with range(0)
// threads (1: the calling thread alone; 0: the library's default, which
// oversubscribes the machine from inside the loop).
void grid_openmp_loop(benchmark::State& state) {
  const Grid g = make_grid();
  const std::size_t m = g.ls.size();
  const std::vector<std::int32_t> K(m, -1);
  std::vector<Cutoff> out(g.l.size());
  const unsigned threads = static_cast<unsigned>(state.range(0));
  const int nbeta = static_cast<int>(g.betas.size());
  for (auto _ : state) {
#pragma omp parallel for num_threads(2) schedule(dynamic)
    for (int b = 0; b < nbeta; ++b) {
      const std::vector<double> beta(m, g.betas[static_cast<std::size_t>(b)]);
      vantrel::exact::exact_cutoffs(m, g.ls.data(), beta.data(), K.data(), 1e-6,
                                    out.data() + static_cast<std::size_t>(b) * m, nullptr, threads);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(g.l.size()));
}

}  // namespace

BENCHMARK(grid_one_batch)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(grid_openmp_loop)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->MinTime(2.0);

// range(0): -1 open, +1 closed, 0 both.
BENCHMARK(one_at_a_time)->ArgName("K")->Arg(-1)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
// range(1): threads (0: all cores).
BENCHMARK(batch)->ArgNames({"K", "threads"})->Args({-1, 0})->Args({1, 0})->Args({0, 0})->Args({0, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

BENCHMARK_MAIN();
