// The sweep over every multipole, computed on several threads, each driving
// several multipoles side by side, while the table and the console look
// exactly as in a one-thread run:
//  - blocks are handed to `write` in list order, each as soon as it and all
//    blocks before it are complete, always on the calling thread;
//  - a solver message is shown (through `pause`, on the calling thread) only
//    once every earlier multipole's block has been written, and its
//    multipole goes on only when the operator resumes the run;
//  - interrupt and termination signals are taken by the calling thread only,
//    so they arrive between two whole record writes.
#pragma once

#include "bessel/evaluator.hpp"
#include "vantrel/multipoles.hpp"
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
};

struct BlockSink {
  void (*write)(void* context, const MultipoleResult& result);
  void* context;
  void operator()(const MultipoleResult& result) const { write(context, result); }
};

// Runs every multipole of the list over the grid; returns the totals.
SweepStats run_sweep(const LValues& lvalues1, const Grid& grid, BlockSink write, PauseHook pause,
                     SweepOptions options = {});

}  // namespace vantrel
