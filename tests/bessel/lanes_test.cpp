// Evaluations side by side give, lane by lane, the very bits of the
// one-at-a-time evaluator: mixed multipoles, curvatures and start indices in
// one batch, points near the cutoff and far below it (u below the double
// range, members that need the wide recurrence), and lanes whose
// recurrences are of very different lengths.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "bessel/evaluator.hpp"
#include "bessel/lanes.hpp"

namespace vantrel::bessel {
namespace {

using simd::InstructionSet;

struct Case {
  double beta;
  std::int32_t l;
  std::int32_t K;
  double x_low, x_high;  // the points are drawn from this range
};

const Case kCases[] = {
    {1e-4, 2, -1, -16.0, -14.0},
    {3e7, 2, -1, -7.0, -5.0},
    {1.0, 10, -1, -3.0, 1.0},
    {1e4, 1000, -1, 4.0, 7.0},      // strong growth, u down to 1e-871
    {30, 3350, -1, 4.0, 6.0},        // start index too close to l to converge
    {3e7, 3350, -1, 5.8, 8.1},       // u down to 1e-2912
    {3.0, 2, +1, -7.0, -5.0},        // start index beta - 1 = l: recurrence starts exactly
    {11.0, 10, +1, -3.0, 0.5},       // beta = l + 1
    {500.0, 10, +1, -1.0, 1.5},
    {2000.0, 1000, +1, 5.0, 7.0},
    {1801.0, 1800, +1, 6.0, 7.4},
    {27775353.0, 1800, +1, 6.5, 7.5},
    {5.0, 1, -1, -3.0, 1.0},         // l = 1
    {2.5, 1, +1, -3.0, -1.0},        // l = 1 and N = 1: no steps at all
    {1.0, 2, -1, -95.0, -85.0},      // r far below the program's range: wide members
    {1e4, 3, -1, -85.0, -75.0},      // the same
    {1e308, 2, -1, 700.0, 709.0},    // the largest betas
};

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// The one-at-a-time results for `p` at x, with tables filled for this
// evaluation alone.
Result single(const Mode& p, double x) {
  static Coefficients coefficients;
  const Context ctx = make_context(p);
  if (ctx.usable) coefficients.fill(ctx);
  return evaluate(ctx, coefficients, x);
}

void expect_same(const Result& a, const Result& b) {
  ASSERT_EQ(bits(a.F), bits(b.F));
  ASSERT_EQ(bits(a.g), bits(b.g));
  ASSERT_EQ(bits(a.u), bits(b.u));
  ASSERT_EQ(bits(a.v), bits(b.v));
  ASSERT_EQ(bits(a.D), bits(b.D));
}

// Every test runs with each instruction set the processor has.
class Lanes : public testing::TestWithParam<InstructionSet> {
 protected:
  void SetUp() override {
    saved_ = instruction_set();
    if (!use_instruction_set(GetParam())) GTEST_SKIP() << "the processor lacks this instruction set";
  }
  void TearDown() override { use_instruction_set(saved_); }

 private:
  InstructionSet saved_ = simd::widest_instruction_set();
};

INSTANTIATE_TEST_SUITE_P(InstructionSets, Lanes,
                         testing::ValuesIn(simd::kInstructionSets),
                         [](const testing::TestParamInfo<InstructionSet>& info) { return simd::name(info.param); });

// Lanes of different contexts, installed lane by lane as searches would
// (a lane keeps its coefficients until it is given another context), with
// idle lanes among them.
TEST_P(Lanes, MixedContextsBitIdenticalToOneAtATime) {
  std::mt19937_64 rng(20261213);
  auto tables = std::make_unique<LaneTables>(kMaxStartIndex);
  auto spare = std::make_unique<Evaluator>();
  Context contexts[kBesselLanes];
  Mode params[kBesselLanes];
  bool installed[kBesselLanes] = {};
  for (int round = 0; round < 400; ++round) {
    const Context* ctx[kBesselLanes] = {};
    double x[kBesselLanes];
    Result results[kBesselLanes];
    for (int k = 0; k < kBesselLanes; ++k) {
      if (rng() % 5 == 0) continue;  // idle this round
      if (!installed[k] || rng() % 3 == 0) {
        const Case& c = kCases[rng() % std::size(kCases)];
        params[k] = {c.beta, c.l, c.K};
        contexts[k] = make_context(params[k]);
        if (contexts[k].usable) tables->install(k, contexts[k]);
        installed[k] = true;
      }
      const Case* c = nullptr;
      for (const Case& cc : kCases)
        if (cc.beta == params[k].beta && cc.l == params[k].l && cc.K == params[k].K) c = &cc;
      x[k] = std::uniform_real_distribution<double>(c->x_low, c->x_high)(rng);
      ctx[k] = &contexts[k];
    }
    evaluate_lanes(*tables, ctx, x, results, *spare);
    for (int k = 0; k < kBesselLanes; ++k) {
      if (!ctx[k]) continue;
      const Mode& p = params[k];
      SCOPED_TRACE(testing::Message() << "l=" << p.l << " K=" << p.K << " beta=" << p.beta << " x=" << x[k]
                                      << " lane " << k << " round " << round);
      expect_same(results[k], single(p, x[k]));
    }
  }
}

// Points of one context side by side, for every count of points.
TEST_P(Lanes, PointsOfOneContextBitIdenticalToOneAtATime) {
  std::mt19937_64 rng(7);
  auto ev = std::make_unique<Evaluator>();
  for (const Case& c : kCases) {
    for (int count = 1; count <= kBesselLanes; ++count) {
      double x[kBesselLanes];
      Result results[kBesselLanes];
      for (int k = 0; k < count; ++k) x[k] = std::uniform_real_distribution<double>(c.x_low, c.x_high)(rng);
      const Mode mode{c.beta, c.l, c.K};
      const std::uint64_t calls = ev->counters().calls;
      ev->evaluate_points(make_context(mode), x, results, count);
      EXPECT_EQ(ev->counters().calls - calls, static_cast<std::uint64_t>(count));
      for (int k = 0; k < count; ++k) {
        SCOPED_TRACE(testing::Message() << "l=" << c.l << " K=" << c.K << " beta=" << c.beta << " x=" << x[k]
                                        << " point " << k << " of " << count);
        expect_same(results[k], single(mode, x[k]));
      }
    }
  }
}

// A lane whose context is outside the tables gives NaN without disturbing
// its neighbours.
TEST_P(Lanes, UnusableLaneLeavesOthersAlone) {
  auto tables = std::make_unique<LaneTables>(100);
  auto spare = std::make_unique<Evaluator>();
  const Mode params[] = {{100.0, 10, -1}, {100.0, 0, -1}, {500.0, 10, +1}};
  Context contexts[3];
  const Context* ctx[kBesselLanes] = {};
  double x[kBesselLanes] = {0.5, 0.5, 0.5};
  for (int k = 0; k < 3; ++k) {
    contexts[k] = make_context(params[k]);
    if (contexts[k].usable) tables->install(k, contexts[k]);
    ctx[k] = &contexts[k];
  }
  Result results[kBesselLanes];
  evaluate_lanes(*tables, ctx, x, results, *spare);
  EXPECT_TRUE(std::isnan(results[1].F));
  EXPECT_TRUE(std::isnan(results[1].D));
  expect_same(results[0], single(params[0], 0.5));
  expect_same(results[2], single(params[2], 0.5));
}

}  // namespace
}  // namespace vantrel::bessel
