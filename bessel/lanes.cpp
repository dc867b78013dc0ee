#include "bessel/lanes.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <immintrin.h>

namespace vantrel::bessel {

namespace {

// What each lane's recurrence starts from.  An idle lane has N = l = 0: it
// computes on whatever its coefficients are, is rescaled like the others so
// that it stays finite, and is never read.
struct Setup {
  alignas(64) double cot[kLanes];
  std::int32_t N[kLanes];
  std::int32_t l[kLanes];
};

// What each lane's recurrence leaves: Phi_1, the set-aside Phi_l and
// Phi_{l+1}, the rescalings below l, and the smallest member's size.
struct Descents {
  alignas(64) double phi1[kLanes];
  alignas(64) double phil[kLanes];
  alignas(64) double phil1[kLanes];
  alignas(64) double smallest[kLanes];
  alignas(64) long below[kLanes];
};

// Where a step's coefficients come from: each lane's own column of a
// LaneTables, or one table for every lane.
struct Interleaved {
  const LaneTables* tables;
  const double* up(std::int32_t j) const { return tables->row(j); }
  const double* down(std::int32_t j) const { return tables->row(j) + kLanes; }
  static constexpr bool per_lane = true;
};
struct Shared {
  const double* ak2;
  const double* ak2m1;
  const double* up(std::int32_t j) const { return ak2 + j + 1; }
  const double* down(std::int32_t j) const { return ak2m1 + j; }
  static constexpr bool per_lane = false;
};

// The kernel built for three instruction sets, chosen once at run time.
// They give the same bits: the same operations, rounded the same way, in
// registers of different widths.
#pragma GCC push_options
#pragma GCC target("avx512f")
#define VANTREL_LANE_WIDTH 8
namespace avx512 {
#include "bessel/lane_kernel.inc"
}
#undef VANTREL_LANE_WIDTH
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx2")
#define VANTREL_LANE_WIDTH 4
namespace avx2 {
#include "bessel/lane_kernel.inc"
}
#undef VANTREL_LANE_WIDTH
#pragma GCC pop_options

#define VANTREL_LANE_WIDTH 2
namespace sse2 {
#include "bessel/lane_kernel.inc"
}
#undef VANTREL_LANE_WIDTH

template <class Rows>
using Kernel = void (*)(const Rows&, const Setup&, Descents&, int);

template <class Rows>
Kernel<Rows> pick_kernel() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return &avx512::descend<Rows, 1>;
  if (__builtin_cpu_supports("avx2")) return &avx2::descend<Rows, 1>;
  return &sse2::descend<Rows, 1>;
}

// Lanes from `used` on are neither computed nor written.
template <class Rows>
void descend(const Rows& rows, const Setup& in, Descents& out, int used) {
  static const Kernel<Rows> kernel = pick_kernel<Rows>();
  kernel(rows, in, out, used);
}

Result unusable_result() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  return {nan, nan, nan, nan, nan};
}

// Points, recurrences side by side, results.  `redo(k)` evaluates lane k
// one at a time where its double recurrence may have left the double range.
template <class Descend, class Redo>
void evaluate_batch(const Context* const* ctx, const double* x, Result* results, int count,
                    Descend&& descend_all, Redo&& redo) {
  Setup in;
  Point points[kLanes];
  for (int k = 0; k < kLanes; ++k) {
    in.cot[k] = 1.0;
    in.N[k] = 0;
    in.l[k] = 0;
    if (k >= count || ctx[k] == nullptr) continue;
    if (!ctx[k]->usable) {
      results[k] = unusable_result();
      continue;
    }
    points[k] = make_point(*ctx[k], x[k]);
    in.cot[k] = points[k].cot;
    in.N[k] = ctx[k]->N;
    in.l[k] = ctx[k]->l;
  }
  int used = 0;
  for (int k = 0; k < kLanes; ++k)
    if (in.N[k] != 0) used = k + 1;
  Descents d;
  if (used > 0) descend_all(in, d, used);
  for (int k = 0; k < count; ++k) {
    if (in.N[k] == 0) continue;
    if (d.smallest[k] < kSmallMember || !std::isfinite(d.phi1[k])) {
      redo(k);
      continue;
    }
    const auto below = static_cast<std::int32_t>(d.below[k]);
    if (!finish_in_doubles(*ctx[k], points[k], d.phi1[k], d.phil[k], d.phil1[k], below, results[k]))
      finish_wide(*ctx[k], points[k], wide::from(d.phi1[k]), wide::from(d.phil[k]),
                  wide::from(d.phil1[k]), below, results[k]);
  }
}

}  // namespace

LaneTables::LaneTables(std::int32_t max_N)
    : max_N_(std::max<std::int32_t>(max_N, 2)),
      ak2_(new double[static_cast<std::size_t>(max_N_) + 2]()),
      ak2m1_(new double[static_cast<std::size_t>(max_N_) + 2]()) {
  const std::size_t count = (static_cast<std::size_t>(max_N_) + 1) * 2 * kLanes;
  rows_.reset(static_cast<double*>(std::aligned_alloc(64, count * sizeof(double))));
  if (!rows_) throw std::bad_alloc();
  std::fill(rows_.get(), rows_.get() + count, 0.0);
}

void LaneTables::install(int k, const Context& ctx) {
  fill_coefficients(ctx, ak2_.get(), ak2m1_.get());
  double* const rows = rows_.get();
  for (std::int32_t j = 2; j <= ctx.N; ++j) {
    double* const r = rows + static_cast<std::ptrdiff_t>(j) * 2 * kLanes;
    r[k] = ak2_[j + 1];
    r[kLanes + k] = ak2m1_[j];
  }
}

void evaluate_lanes(const LaneTables& tables, const Context* const* ctx, const double* x,
                    Result* results, Evaluator& spare) {
  evaluate_batch(
      ctx, x, results, kLanes, [&](const Setup& in, Descents& d, int used) { descend(Interleaved{&tables}, in, d, used); },
      [&](int k) {
        spare.param = {ctx[k]->beta, ctx[k]->l, ctx[k]->K};
        double F, g;
        spare.fujl_cached(x[k], F, g);
        results[k] = {F, g, spare.out.u, wide::to_double(spare.last_v()), spare.out.D};
      });
}

void Evaluator::fujl_points(const double* x, Result* results, int count) {
  if (!tables_hold_param()) prepare();
  if (count == 1) {  // a lone recurrence runs faster on its own
    double F, g;
    evaluate(x[0], F, g);
    results[0] = {F, g, out.u, wide::to_double(last_v_), out.D};
    return;
  }
  const Context* ctx[kLanes];
  for (int k = 0; k < count; ++k) ctx[k] = &ctx_;
  evaluate_batch(
      ctx, x, results, count, [&](const Setup& in, Descents& d, int used) { descend(Shared{AK2(), AK2M1()}, in, d, used); },
      [&](int k) {
        double F, g;
        evaluate(x[k], F, g);
        results[k] = {F, g, out.u, wide::to_double(last_v_), out.D};
        --counters.calls;  // counted below with the others
        counters.steps -= static_cast<std::uint64_t>(ctx_.N);
      });
  counters.calls += static_cast<std::uint64_t>(count);
  if (ctx_.usable) counters.steps += static_cast<std::uint64_t>(count) * static_cast<std::uint64_t>(ctx_.N);
  if (count > 0) out = {results[count - 1].u, results[count - 1].D};
}

}  // namespace vantrel::bessel
