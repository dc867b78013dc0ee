// The sweep over every multipole, computed on several threads, each driving
// several multipoles side by side, while the table and the console look
// exactly as in a one-thread run:
//  - blocks are handed to `write` in list order, each as soon as it and all
//    blocks before it are complete, always on the calling thread;
//  - a solver message is shown (through `pause`, on the calling thread) only
//    once every earlier multipole's block has been written, and its
//    multipole goes on only when the operator resumes the run;
//  - the workers leave interrupt and termination signals to the calling
//    thread (the program's handlers pass one that lands on a worker on to
//    it), so the writing is ended between two system calls of its own;
//  - workers that the system refuses to start are done without: the run
//    goes on with those it has, or on the calling thread alone.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <thread>

#include "bessel/evaluator.hpp"
#include "vantrel/sweep.hpp"

namespace vantrel {

// The cutoff function at one point: F, g and D.
using CutoffFunction = bessel::Result (*)(const bessel::Mode& mode, double x);

struct SweepOptions {
  unsigned threads = 0;  // 0: the machine's hardware concurrency
  unsigned lanes = 0;    // multipoles per thread driven side by side (at most
                         // bessel::kLanes); 0: the program's choice
  // The cutoff function; nullptr: the evaluator's own (a test may put a
  // function of its own here to steer the searches).
  CutoffFunction evaluate = nullptr;
  // Starts worker number `index` (from 0) running `body`; nullptr: a
  // std::thread.  A test may refuse some by throwing std::system_error, as
  // std::thread does when the system has no thread to give.
  std::thread (*start_thread)(unsigned index, std::function<void()> body) = nullptr;
};

struct BlockSink {
  void (*write)(void* context, const MultipoleResult& result);
  void* context;
  void operator()(const MultipoleResult& result) const { write(context, result); }
};

// Runs every multipole of the list (table::multipole_list) over the grid;
// returns the totals.  Throws std::bad_alloc when the memory the computation
// needs cannot be had (on any thread); the blocks written until then are
// whole.
SweepStats run_sweep(std::span<const std::int32_t> multipoles, const Grid& grid, BlockSink write,
                     PauseHook pause, SweepOptions options = {});

}  // namespace vantrel
