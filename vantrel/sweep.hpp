// The cutoff sweep: the beta grid, and for each multipole the open-geometry
// searches over the grid (ascending) and the closed-geometry searches over
// the closed betas (descending), each search continuing from the one before.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "bessel/fujl.hpp"
#include "vantrel/grid.hpp"
#include "vantrel/multipoles.hpp"

namespace vantrel {

// ABETA(1 ... nbeta); index 0 unused.
struct Grid {
  std::int32_t nbeta = 0;
  std::array<double, kGridCapacity + 1> ABETA{};
};

void build_grid(double betamax, Grid& grid);

// What the searches of one multipole cost and met.
struct SweepStats {
  std::uint64_t searches = 0;
  std::uint64_t walk_evaluations = 0;   // inside the bracketing walks
  std::uint64_t longest_walk = 0;       // evaluations of the longest walk
  std::uint64_t doubled_walks = 0;      // walks that went past the step-doubling point
  std::uint64_t replaced_steps = 0;     // continuation steps that came out 0, inf or NaN

  void add(const SweepStats& o);
};

// One multipole's results, indexed from 1 like the grid.
struct MultipoleResult {
  std::int32_t l = 0;
  std::int32_t nbeta = 0;
  std::int32_t nclosed = 0;  // closed pairs stored (0 when the pass is empty)
  std::array<double, kGridCapacity + 1> AXO{}, AY2O{}, AXC{}, AY2C{};
  SweepStats stats;
};

// Shows a solver message to the operator and returns when the run resumes.
struct PauseHook {
  void (*show)(void* context, std::string_view message);
  void* context;
  void operator()(std::string_view message) const { show(context, message); }
};

// The pause at the console (the one-thread program's hook).
PauseHook console_pause();

// Every cutoff point of multipole l.  The evaluator is working storage.
void sweep_multipole(bessel::Evaluator& ev, const Grid& grid, std::int32_t l,
                     MultipoleResult& result, PauseHook pause);

// First-guess divisor c(l) of the first open search of a multipole.
double first_guess_divisor(std::int32_t l);

}  // namespace vantrel
