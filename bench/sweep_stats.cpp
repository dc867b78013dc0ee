// Runs the sweep in-process (no table file) and prints what it cost: the
// evaluator's calls and recurrence steps, the searches and their walks, and
// the wall time.  Usage: sweep_stats LMAX KETAMAX
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bessel/fujl.hpp"
#include "vantrel/multipoles.hpp"
#include "vantrel/sweep.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s LMAX KETAMAX\n", argv[0]);
    return 2;
  }
  const std::int32_t lmax = std::atoi(argv[1]);
  const std::int32_t ketamax = std::atoi(argv[2]);
  // Static storage keeps these four objects off main's stack, and `result` and `ev` are reused by
  // every multipole below.
  static vantrel::LValues list;
  static vantrel::Grid grid;
  static vantrel::MultipoleResult result;
  static vantrel::bessel::Evaluator ev;
  vantrel::initlval(lmax, list);
  // KETAMAX is scaled before the call: an argument of 3 passes 30000.0.
  vantrel::build_grid(static_cast<double>(ketamax) * 10000.0, grid);

  vantrel::SweepStats total;
  // The clock starts after the list and grid are built, so the printed wall time covers only the
  // sweep loop.
  const auto t0 = std::chrono::steady_clock::now();
  for (std::int32_t j = 0; j < list.nlvalues; ++j) {
    vantrel::sweep_multipole(ev, grid, list.lvalues[j], result, vantrel::console_pause());
    // `result` is overwritten by the next multipole, so its stats are added to the total right
    // after each sweep.
    total.add(result.stats);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("multipoles        %d\n", list.nlvalues);
  std::printf("searches          %llu\n", static_cast<unsigned long long>(total.searches));
  // Calls, steps and builds come from the one evaluator's own counters across all multipoles, not
  // from the summed sweep stats.
  std::printf("fujl calls        %llu\n", static_cast<unsigned long long>(ev.counters.calls));
  std::printf("recurrence steps  %llu\n", static_cast<unsigned long long>(ev.counters.steps));
  std::printf("table builds      %llu\n", static_cast<unsigned long long>(ev.counters.builds));
  std::printf("walk evaluations  %llu\n", static_cast<unsigned long long>(total.walk_evaluations));
  std::printf("longest walk      %llu\n", static_cast<unsigned long long>(total.longest_walk));
  std::printf("doubled walks     %llu\n", static_cast<unsigned long long>(total.doubled_walks));
  std::printf("replaced steps    %llu\n", static_cast<unsigned long long>(total.replaced_steps));
  std::printf("wall              %.3f s\n", seconds);
}
