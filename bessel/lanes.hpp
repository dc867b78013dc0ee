// Many evaluations at once.  One recurrence step depends on the one before
// through a multiplication, a subtraction and a multiplication, so a single
// recurrence runs at the latency of that chain and leaves most of the
// processor idle.  Here kBesselLanes recurrences advance together as the
// lanes of vector operations, each with exactly the operations of the
// one-at-a-time evaluator in the same order, so every lane's results are
// bit-identical to its own evaluation.
//
// Two kinds of batch:
//  - lanes of different contexts (one point of each of several searches),
//    each lane reading its own coefficients from LaneTables, where they are
//    stored step by step for all lanes side by side;
//  - points of one context (Evaluator::evaluate_points), every lane reading
//    the evaluator's own tables.
//
// The arithmetic around the recurrences (the point and the closing
// formulas) and the recurrence step are those of the one-at-a-time
// evaluation, from the same templates (arithmetic.inc).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "bessel/evaluator.hpp"
#include "simd/instruction_set.hpp"

namespace vantrel::bessel {

// The evaluations that advance side by side.
inline constexpr int kBesselLanes = 16;

// The coefficients of up to kBesselLanes contexts, one per lane,
// interleaved so that one recurrence step of every lane reads one
// contiguous row.
class LaneTables {
 public:
  // Room for contexts whose start index is at most max_N.
  explicit LaneTables(std::int32_t max_N);

  // Lane k now holds the coefficients of `ctx`, a usable context whose start
  // index fits.
  void install(int k, const Context& ctx);

  std::int32_t max_N() const { return max_N_; }

  // The row of the step from j to j - 1 (2 <= j <= max_N): a_{j+1} of every
  // lane, then 1 / a_j of every lane.
  const double* row(std::int32_t j) const { return rows_.get() + offset(j); }

 private:
  struct Free {
    void operator()(double* p) const { std::free(p); }
  };
  static std::ptrdiff_t offset(std::int32_t j) { return static_cast<std::ptrdiff_t>(j - 2) * 2 * kBesselLanes; }
  std::int32_t max_N_;
  std::int32_t ready_ = 1;  // the rows of steps 2 ... ready_ are cleared or installed
  std::unique_ptr<double[], Free> rows_;
  Coefficients scratch_;  // one context's coefficients, before interleaving
};

// Evaluates lane k at x[k] for every k < kBesselLanes with ctx[k] != nullptr,
// with the coefficients installed in lane k (which must be those of
// *ctx[k]).  Each result is bit-identical to what an Evaluator gives for
// that context at that point.  A lane whose recurrence comes near the edge
// of the double range is evaluated again one at a time by `spare`.
void evaluate_lanes(const LaneTables& tables, const Context* const* ctx, const double* x,
                    Result* results, Evaluator& spare);

// The instruction set the lanes run with: at first the widest the
// processor has; all give the same bits.
simd::InstructionSet instruction_set();
// Switches to another set (for tests and benchmarks); false, and no
// change, where the processor lacks it.
bool use_instruction_set(simd::InstructionSet set);

}  // namespace vantrel::bessel
