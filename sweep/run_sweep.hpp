// The sweep over every multipole, computed on several threads, each driving
// several multipoles side by side, while the table and the console look
// exactly as in a one-thread run.  Two parts: the ordered delivery
// (ordered_delivery.hpp) hands the blocks to the writer in list order and
// gates the operator's pauses, and each worker's rounds
// (lane_worker.hpp) decide which evaluations run together.
#pragma once

#include <cstdint>
#include <span>

#include "sweep/ordered_delivery.hpp"
#include "sweep/lane_worker.hpp"
#include "sweep/multipole_sweep.hpp"

namespace vantrel::sweep {

struct SweepOptions {
  unsigned threads = 0;  // 0: the machine's hardware concurrency
  unsigned lanes = 0;    // multipoles per thread driven side by side (at most
                         // bessel::kLanes); 0: RoundParameters::in_flight
  // The cutoff function; nullptr: the evaluator's own (a test may put a
  // function of its own here to steer the searches).
  CutoffFunction evaluate = nullptr;
  // Starts the workers; nullptr: std::thread.  A test may refuse some by
  // throwing std::system_error, as std::thread does when the system has no
  // thread to give.
  ThreadStarter start_thread = nullptr;
};

struct BlockSink {
  void (*write)(void* context, const MultipoleResult& result);
  void* context;
  void operator()(const MultipoleResult& result) const { write(context, result); }
};

// Runs every multipole of the list (table::multipole_list) over the grid;
// returns the totals.  Blocks are handed to `write`, and solver messages to
// `pause`, on the calling thread, as the ordered delivery promises.  Throws
// std::bad_alloc when the memory the computation needs cannot be had (on
// any thread), and whatever `write` or `pause` throws; the blocks written
// until then are whole.
SweepStats run_sweep(std::span<const std::int32_t> multipoles, const Grid& grid, BlockSink write,
                     PauseHook pause, SweepOptions options = {});

}  // namespace vantrel::sweep
