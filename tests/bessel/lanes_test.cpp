// Several evaluations side by side give, lane by lane, the very bits of the
// one-at-a-time evaluator: mixed multipoles, curvatures and start indices in
// one batch, points near the cutoff and far below it (u below the double
// range), and lanes whose recurrences are of very different lengths.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "bessel/fujl.hpp"

namespace vantrel::bessel {
namespace {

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
};

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

TEST(Lanes, BitIdenticalToOneAtATime) {
  std::mt19937_64 rng(20261213);
  constexpr int kLanes = kMaxLanes;
  std::vector<std::unique_ptr<Evaluator>> lanes, single;
  for (int k = 0; k < kLanes; ++k) {
    lanes.push_back(std::make_unique<Evaluator>());
    single.push_back(std::make_unique<Evaluator>());
  }
  for (int round = 0; round < 300; ++round) {
    const int count = 1 + round % kLanes;
    Evaluator* evs[kLanes];
    double x[kLanes], F[kLanes], g[kLanes];
    for (int k = 0; k < count; ++k) {
      const Case& c = kCases[rng() % std::size(kCases)];
      std::uniform_real_distribution<double> pick(c.x_low, c.x_high);
      x[k] = pick(rng);
      lanes[k]->param = {c.beta, c.l, c.K};
      single[k]->param = {c.beta, c.l, c.K};
      evs[k] = lanes[k].get();
    }
    fujl_lanes(evs, x, F, g, count);
    for (int k = 0; k < count; ++k) {
      double F1, g1;
      single[k]->fujl(x[k], F1, g1);
      const Param& p = single[k]->param;
      SCOPED_TRACE(testing::Message() << "l=" << p.l << " K=" << p.K << " beta=" << p.beta
                                      << " x=" << x[k] << " lane " << k << " of " << count);
      ASSERT_EQ(bits(F[k]), bits(F1));
      ASSERT_EQ(bits(g[k]), bits(g1));
      ASSERT_EQ(bits(lanes[k]->out.u), bits(single[k]->out.u));
      ASSERT_EQ(bits(lanes[k]->out.D), bits(single[k]->out.D));
    }
  }
}

// A lane whose context is outside the tables gives NaN without disturbing
// its neighbours.
TEST(Lanes, UnusableLaneLeavesOthersAlone) {
  Evaluator a, b, c;
  a.param = {100.0, 10, -1};
  b.param = {100.0, 0, -1};  // l = 0: outside the tables
  c.param = {500.0, 10, +1};
  Evaluator* evs[] = {&a, &b, &c};
  const double x[] = {0.5, 0.5, 0.5};
  double F[3], g[3];
  fujl_lanes(evs, x, F, g, 3);
  EXPECT_TRUE(std::isnan(F[1]));
  Evaluator a1 = a, c1 = c;
  double Fa, ga, Fc, gc;
  a1.fujl(0.5, Fa, ga);
  c1.fujl(0.5, Fc, gc);
  EXPECT_EQ(bits(F[0]), bits(Fa));
  EXPECT_EQ(bits(F[2]), bits(Fc));
}

}  // namespace
}  // namespace vantrel::bessel
