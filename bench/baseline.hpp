// The straightforward sweep, kept as the yardstick of the program's speed
// and bytes: one thread, one multipole after another, the bracketing walk
// and the solver called as plain functions on an evaluator that does
// everything at every call (the context, the tables of N + 1 square roots
// and divisions, the point, the recurrence and the results, in plain
// scalar code built for the generic processor), and the solver evaluating
// the bracket's ends again.  It shares the arithmetic of the point and of
// the results with the program (those are what the table is defined by),
// none of the program's ways of doing the work faster.
#pragma once

#include <cstdint>
#include <memory>

#include "bessel/fujl.hpp"
#include "vantrel/sweep.hpp"

namespace vantrel::bench {

class StraightforwardEvaluator {
 public:
  StraightforwardEvaluator();

  bessel::Param param;
  bessel::Out out;
  std::uint64_t calls = 0;
  std::uint64_t steps = 0;

  void fujl(double x, double& F, double& g);

 private:
  std::unique_ptr<double[]> a2jp1_, ak2_, ak2m1_;
  std::unique_ptr<bessel::Evaluator> wide_;  // the rare points that need wide members
};

void baseline_multipole(StraightforwardEvaluator& ev, const Grid& grid, std::int32_t l,
                        MultipoleResult& r);

}  // namespace vantrel::bench
