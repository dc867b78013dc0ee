// The straightforward sweep, kept as the yardstick of the program's speed
// and bytes: one thread, one multipole after another, the bracketing walk
// and the solver called as plain functions on fujl, which rebuilds its
// tables at every call, and the solver evaluating the bracket's ends again.
#pragma once

#include "bessel/fujl.hpp"
#include "vantrel/sweep.hpp"

namespace vantrel::bench {

void baseline_multipole(bessel::Evaluator& ev, const Grid& grid, std::int32_t l,
                        MultipoleResult& r);

}  // namespace vantrel::bench
