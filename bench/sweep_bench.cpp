// Whole tables computed in-process, the program's way or the straightforward
// way, written to a file exactly as the program writes it, with what the
// computation cost.
//
//   sweep_bench program|baseline LMAX KETAMAX FILE [THREADS LANES]
//
// THREADS and LANES (0: the program's choice) set the layout of the
// program's way.
//
// Prints the evaluator's calls and recurrence steps, the searches and their
// walks, and the time of the computation (the table included).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/baseline.hpp"
#include "io/record_file.hpp"
#include "io/signals.hpp"
#include "sweep/assemble_table.hpp"
#include "table/grid.hpp"
#include "table/header.hpp"
#include "vantrel/table_hooks.hpp"

using namespace vantrel;
using namespace vantrel::sweep;

namespace {

table::Grid grid;
MultipoleResult result;
bench::StraightforwardEvaluator ev;

// The straightforward way's blocks: one multipole after another, on the
// calling thread.
SweepStats baseline_blocks(void*, std::span<const std::int32_t> multipoles, const Grid& grid, BlockSink write) {
  for (const std::int32_t l : multipoles) {
    bench::baseline_multipole(ev, grid, l, result, program::console_pause());
    write(result);
  }
  SweepStats total;
  total.evaluations = ev.calls;
  total.steps = ev.steps;
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc != 5 && argc != 7) ||
      (std::strcmp(argv[1], "program") != 0 && std::strcmp(argv[1], "baseline") != 0)) {
    std::fprintf(stderr, "usage: %s program|baseline LMAX KETAMAX FILE [THREADS LANES]\n", argv[0]);
    return 2;
  }
  const bool baseline = std::strcmp(argv[1], "baseline") == 0;
  const std::int32_t lmax = std::atoi(argv[2]);
  const std::int32_t ketamax = std::atoi(argv[3]);
  io::NameField name;
  name.fill(' ');
  const std::string path = argv[4];
  if (path.size() > name.size()) return 2;
  std::memcpy(name.data(), path.data(), path.size());
  SweepOptions options;
  if (argc == 7) {
    options.threads = static_cast<unsigned>(std::atoi(argv[5]));
    options.lanes = static_cast<unsigned>(std::atoi(argv[6]));
  }

  io::install_signal_handlers();
  const auto t0 = std::chrono::steady_clock::now();
  const table::TableHeader header = table::run_header(lmax, ketamax);
  io::open_record_file(name);
  io::rewind_record_file();
  const SweepStats total =
      baseline ? assemble_table(header, grid, program::record_file_sink(), {baseline_blocks, nullptr})
               : assemble_table(header, grid, program::record_file_sink(), program::console_pause(), options);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("mode              %s\n", argv[1]);
  std::printf("evaluations       %llu\n", static_cast<unsigned long long>(total.evaluations));
  std::printf("recurrence steps  %llu\n", static_cast<unsigned long long>(total.steps));
  if (!baseline) {
    std::printf("evaluated ahead, unused %llu\n", static_cast<unsigned long long>(total.unused_evaluations));
    std::printf("searches          %llu\n", static_cast<unsigned long long>(total.searches));
    std::printf("walk evaluations  %llu\n", static_cast<unsigned long long>(total.walk_evaluations));
    std::printf("longest walk      %llu\n", static_cast<unsigned long long>(total.longest_walk));
    std::printf("doubled walks     %llu\n", static_cast<unsigned long long>(total.doubled_walks));
    std::printf("replaced steps    %llu\n", static_cast<unsigned long long>(total.replaced_steps));
  }
  std::printf("seconds           %.3f\n", seconds);
  io::close_record_files();
  return 0;
}
