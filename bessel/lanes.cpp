#include "bessel/lanes.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "simd/dispatch.hpp"

namespace vantrel::bessel {

namespace {

// What each lane's recurrence starts from.  An idle lane has N = l = 0: it
// computes on whatever its coefficients are, is rescaled like the others so
// that it stays finite, and is never read.
struct Setup {
  alignas(64) double cot[kBesselLanes];
  std::int32_t N[kBesselLanes];
  std::int32_t l[kBesselLanes];
};

// What each lane's recurrence leaves: Phi_1, the set-aside Phi_l and
// Phi_{l+1}, the rescalings below l, and the smallest member's size.
struct Descents {
  alignas(64) double phi1[kBesselLanes];
  alignas(64) double phil[kBesselLanes];
  alignas(64) double phil1[kBesselLanes];
  alignas(64) double smallest[kBesselLanes];
  alignas(64) long below[kBesselLanes];
};

// Where a step's coefficients come from: each lane's own column of a
// LaneTables, or one table for every lane.
struct Interleaved {
  const LaneTables* tables;
  const double* up(std::int32_t j) const { return tables->row(j); }
  const double* down(std::int32_t j) const { return tables->row(j) + kBesselLanes; }
  static constexpr bool per_lane = true;
};
struct Shared {
  const double* a;
  const double* inverse_a;
  const double* up(std::int32_t j) const { return a + j + 1; }
  const double* down(std::int32_t j) const { return inverse_a + j; }
  static constexpr bool per_lane = false;
};

// The values of the arithmetic around the recurrences, lane by lane.
struct Stage {
  // Context of each lane (idle lanes hold harmless values).
  alignas(64) double beta[kBesselLanes];
  alignas(64) double inverse_beta[kBesselLanes];
  alignas(64) double inverse_a1[kBesselLanes];
  alignas(64) double a_l1[kBesselLanes];
  alignas(64) double l[kBesselLanes];
  alignas(64) long open[kBesselLanes];    // all ones in open geometry
  alignas(64) long active[kBesselLanes];  // all ones in a lane evaluated
  // The point.
  alignas(64) double e[kBesselLanes];  // e^x
  alignas(64) double r[kBesselLanes];
  alignas(64) double c[kBesselLanes];
  alignas(64) double cot[kBesselLanes];
  alignas(64) double U1[kBesselLanes];
  // The recurrence's outputs and the results.
  alignas(64) double phi1[kBesselLanes];
  alignas(64) double phil[kBesselLanes];
  alignas(64) double phil1[kBesselLanes];
  alignas(64) long below[kBesselLanes];
  alignas(64) double u[kBesselLanes];
  alignas(64) double v[kBesselLanes];
  alignas(64) double D[kBesselLanes];
  alignas(64) double F[kBesselLanes];
  alignas(64) double g[kBesselLanes];
  alignas(64) long ok[kBesselLanes];  // all ones while every value of the lane is a normal double
};

// The kernel built for every instruction set, chosen at run time: its
// entries for one set.  All sets give the same bits: the same operations,
// rounded the same way, in registers of different widths.
struct Kernels {
  void (*interleaved)(const Interleaved&, const Setup&, Descents&, int);
  void (*shared)(const Shared&, const Setup&, Descents&, int);
  void (*point)(Stage&);
  void (*finish)(Stage&);
};

#define VANTREL_SIMD_KERNEL "bessel/lane_kernel.inc"
#include "simd/instantiate.inc"
#undef VANTREL_SIMD_KERNEL

constinit simd::Dispatch<Kernels> kernels{VANTREL_SIMD_ENTRIES(kEntry)};

Result unusable_result() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  return {nan, nan, nan, nan, nan};
}

// Points, recurrences side by side, results.  `redo(k)` evaluates lane k
// one at a time where its double recurrence may have left the double range.
template <class Descend, class Redo>
void evaluate_batch(const Context* const* ctx, const double* x, Result* results, int count,
                    Descend&& descend_all, Redo&& redo) {
  const Kernels& run = *kernels;
  Setup in;
  Stage s;
  bool active[kBesselLanes];
  for (int k = 0; k < kBesselLanes; ++k) {
    active[k] = k < count && ctx[k] != nullptr && ctx[k]->usable;
    if (k < count && ctx[k] != nullptr && !ctx[k]->usable) results[k] = unusable_result();
    const Context* c = active[k] ? ctx[k] : nullptr;
    s.beta[k] = c ? c->beta : 1.0;
    s.inverse_beta[k] = c ? c->inverse_beta : 1.0;
    s.inverse_a1[k] = c ? c->inverse_a1 : 1.0;
    s.a_l1[k] = c ? c->a_l1 : 1.0;
    s.l[k] = c ? static_cast<double>(c->l) : 1.0;
    s.open[k] = (c == nullptr || c->open) ? -1 : 0;
    s.active[k] = c ? -1 : 0;
    s.e[k] = c ? std::exp(x[k]) : 1.0;
  }
  run.point(s);

  Point points[kBesselLanes];
  for (int k = 0; k < kBesselLanes; ++k) {
    in.cot[k] = 1.0;
    in.N[k] = 0;
    in.l[k] = 0;
    if (!active[k]) continue;
    // A lane where some value left the normal range takes the one-at-a-time
    // path, which handles every case.
    points[k] = s.ok[k] ? Point{s.r[k], s.c[k], s.cot[k], s.U1[k]} : make_point(*ctx[k], x[k]);
    in.cot[k] = points[k].cot;
    in.N[k] = ctx[k]->N;
    in.l[k] = ctx[k]->l;
  }
  int used = 0;
  for (int k = 0; k < kBesselLanes; ++k)
    if (in.N[k] != 0) used = k + 1;
  if (used == 0) return;
  Descents d;
  descend_all(in, d, used);

  bool again[kBesselLanes];
  for (int k = 0; k < kBesselLanes; ++k) {
    again[k] = active[k] && (d.smallest[k] < kSmallMember || !std::isfinite(d.phi1[k]));
    const bool fast = active[k] && !again[k] && s.ok[k];
    s.ok[k] = fast ? -1 : 0;
    s.r[k] = fast ? points[k].r : 1.0;
    s.c[k] = fast ? points[k].c : 1.0;
    s.U1[k] = fast ? points[k].U1 : 1.0;
    s.phi1[k] = fast ? d.phi1[k] : 1.0;
    s.phil[k] = fast ? d.phil[k] : 1.0;
    s.phil1[k] = fast ? d.phil1[k] : 1.0;
    s.below[k] = fast ? d.below[k] : 0;
  }
  run.finish(s);
  for (int k = 0; k < count; ++k) {
    if (!active[k]) continue;
    if (again[k]) {
      redo(k);
      continue;
    }
    if (s.ok[k]) {
      results[k] = {s.F[k], s.g[k], s.u[k], s.v[k], s.D[k]};
      continue;
    }
    const auto below = static_cast<std::int32_t>(d.below[k]);
    results[k] = finish(*ctx[k], points[k], d.phi1[k], d.phil[k], d.phil1[k], below);
  }
}

}  // namespace

LaneTables::LaneTables(std::int32_t max_N) : max_N_(std::max<std::int32_t>(max_N, 2)) {
  const std::size_t count = static_cast<std::size_t>(max_N_ - 1) * 2 * kBesselLanes;  // steps 2 ... max_N
  rows_.reset(static_cast<double*>(std::aligned_alloc(64, count * sizeof(double))));
  if (!rows_) throw std::bad_alloc();
}

void LaneTables::install(int k, const Context& ctx) {
  if (k < 0 || k >= kBesselLanes || !ctx.usable || ctx.N > max_N_)
    throw std::out_of_range("LaneTables::install: no room for this context in this lane");
  if (ctx.N > ready_) {
    // Rows are cleared when first reached, not all at once: the kernel reads
    // every lane of the rows it passes, but no row above the largest start
    // index installed.
    std::fill(rows_.get() + offset(ready_ + 1), rows_.get() + offset(ctx.N + 1), 0.0);
    ready_ = ctx.N;
  }
  scratch_.fill(ctx);
  const double* const a = scratch_.a();
  const double* const inverse_a = scratch_.inverse_a();
  for (std::int32_t j = 2; j <= ctx.N; ++j) {
    double* const r = rows_.get() + offset(j);
    r[k] = a[j + 1];
    r[kBesselLanes + k] = inverse_a[j];
  }
}

bool use_instruction_set(simd::InstructionSet set) { return kernels.use(set); }

simd::InstructionSet instruction_set() { return kernels.instruction_set(); }

void evaluate_lanes(const LaneTables& tables, const Context* const* ctx, const double* x,
                    Result* results, Evaluator& spare) {
  evaluate_batch(
      ctx, x, results, kBesselLanes,
      [&](const Setup& in, Descents& d, int used) { kernels->interleaved(Interleaved{&tables}, in, d, used); },
      [&](int k) { results[k] = spare.evaluate(*ctx[k], x[k]); });
}

void Evaluator::evaluate_points(const Context& context, const double* x, Result* results, int count) {
  if (count == 1) {  // a lone recurrence runs faster on its own
    results[0] = evaluate(context, x[0]);
    return;
  }
  const Coefficients& coefficients = prepare(context);
  const Context* ctx[kBesselLanes];
  for (int k = 0; k < count; ++k) ctx[k] = &context;
  evaluate_batch(
      ctx, x, results, count,
      [&](const Setup& in, Descents& d, int used) {
        kernels->shared(Shared{coefficients.a(), coefficients.inverse_a()}, in, d, used);
      },
      [&](int k) {
        results[k] = bessel::evaluate(context, coefficients, x[k]);
        ++counters_.wide_runs;
      });
  counters_.calls += static_cast<std::uint64_t>(count);
  if (context.usable)
    counters_.steps += static_cast<std::uint64_t>(count) * static_cast<std::uint64_t>(context.N);
}

}  // namespace vantrel::bessel
