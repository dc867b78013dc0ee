// The straightforward sweep, kept as the yardstick of the program's speed
// and bytes: one thread, one multipole after another, the bracketing walk
// and the solver called as plain functions on an evaluator that does
// everything at every call (the context, the tables of N + 2 square roots
// and divisions, the point, the recurrence and the results, one at a time),
// and the solver evaluating the bracket's ends again.  It evaluates with
// the program's own rules and arithmetic (those are what the table is
// defined by), none of the program's ways of doing the work faster.
#pragma once

#include <cstdint>
#include "bessel/evaluator.hpp"
#include "sweep/multipole_sweep.hpp"

namespace vantrel::bench {

class StraightforwardEvaluator {
 public:
  bessel::Mode mode;
  std::uint64_t calls = 0;
  std::uint64_t steps = 0;

  // The results at x for `mode`: context and tables formed anew.
  bessel::Result evaluate(double x);

 private:
  bessel::Coefficients coefficients_;
};

// Every cutoff point of multipole l; the solver's messages go to `pause`.
void baseline_multipole(StraightforwardEvaluator& ev, const sweep::Grid& grid, std::int32_t l,
                        sweep::MultipoleResult& r, sweep::PauseHook pause);

}  // namespace vantrel::bench
