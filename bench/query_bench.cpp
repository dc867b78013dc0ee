// Table queries per second: random in-range points of the program's
// 1500,3000 table (written once by the program itself into a temporary
// file), one query at a time and in batch, each geometry and both mixed.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "vantrel.h"

namespace {

// Builds the table once per process, on first use. The program is run with 1500,3000 and a
// temporary path piped to its input. The file is then opened and removed. Any failure aborts.
vantrel_table* the_table() {
  static vantrel_table* table = [] {
    // The process id keeps simultaneous runs from writing the same file.
    const std::string path = "/tmp/vantrel_query_bench_" + std::to_string(::getpid()) + ".dat";
    const std::string cmd = "printf '1500,3000\\n" + path + "\\n' | " VANTREL_PROGRAM " >/dev/null";
    if (std::system(cmd.c_str()) != 0) std::abort();
    vantrel_table* t = nullptr;
    if (vantrel_table_open(path.c_str(), &t) != VANTREL_OK) std::abort();
    std::remove(path.c_str());
    return t;
  }();
  return table;
}

struct Points {
  std::vector<int> l, K;
  std::vector<double> beta;
};

// n random in-range points; K = -1, +1, or 0 for half of each.
Points make_points(std::size_t n, int geometry) {
  Points p;
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (std::size_t i = 0; i < n; ++i) {
    // u lies in [0, 1), so u * 1799 truncates to 0 ... 1798, giving l from 2 to 1800.
    const int l = 2 + static_cast<int>(u(rng) * 1799.0);
    // In the mixed case, odd i are open and even i are closed.
    const int K = geometry != 0 ? geometry : (i % 2 ? -1 : +1);
    // Open beta is log-uniform from 1e-4 up to about 2.6e7. Closed beta is log-uniform from l + 1
    // up to 2.7e7, then floored; for example, l = 99 gives 100 ... 2.7e7.
    const double beta = K == -1 ? 1e-4 * std::exp(u(rng) * 26.3)
                                : std::floor((l + 1.0) * std::exp(u(rng) * std::log(2.7e7 / (l + 1.0))));
    p.l.push_back(l);
    p.K.push_back(K);
    p.beta.push_back(beta);
  }
  return p;
}

void BM_Query(benchmark::State& state) {
  vantrel_table* t = the_table();
  // The fixed seed gives the same points for every run of a given K.
  const Points p = make_points(1 << 16, static_cast<int>(state.range(0)));
  std::size_t i = 0;
  for (auto _ : state) {
    vantrel_cutoff_t c;
    vantrel_table_cutoff(t, p.l[i], p.beta[i], p.K[i], &c);
    benchmark::DoNotOptimize(c);
    // The mask wraps i over all 65536 points, which must match the count passed to make_points.
    i = (i + 1) & ((1 << 16) - 1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Query)->Arg(-1)->Arg(+1)->Arg(0)->ArgName("K");

void BM_QueryBatch(benchmark::State& state) {
  vantrel_table* t = the_table();
  const Points p = make_points(4096, 0);
  std::vector<vantrel_cutoff_t> out(p.l.size());
  std::vector<int> status(p.l.size());
  for (auto _ : state) {
    // Writes one cutoff and one status per point into out and status.
    vantrel_table_cutoffs(t, p.l.size(), p.l.data(), p.beta.data(), p.K.data(), out.data(),
                          status.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(p.l.size()));
}
BENCHMARK(BM_QueryBatch);

}  // namespace

BENCHMARK_MAIN();
