// The grid's lanes against the scalar column they stand for: every lane
// gives column<false>'s bits (reflection sign, each row's `from` and the
// multipoles it wants included), on every instruction set, whatever the
// other lanes of its group hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "exact/phi_kernel.hpp"
#include "exact/phi_lanes.hpp"
#include "simd/instruction_set.hpp"

namespace vantrel::exact::phi_detail {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Case {
  const char* what;
  double beta;
  int K;
  std::vector<double> chis;
  std::vector<std::int32_t> ls;  // distinct, ascending
};

std::vector<std::int32_t> every(std::int32_t from, std::int32_t to, std::int32_t by = 1) {
  std::vector<std::int32_t> ls;
  for (std::int32_t l = from; l <= to; l += by) ls.push_back(l);
  return ls;
}

std::vector<double> spread(double from, double to, int n, unsigned seed) {
  std::vector<double> c;
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(from, to);
  for (int i = 0; i < n; ++i) c.push_back(u(rng));
  return c;
}

std::vector<Case> cases() {
  return {
      // lanes that only rise beside lanes that descend from far above
      {"open line of sight", 3000.0, -1, spread(0.1, 1.1, 8, 1), every(2, 2000)},
      {"open, sparse multipoles", 3000.0, -1, spread(0.05, 2.0, 7, 2), every(2, 2500, 37)},
      // both halves of closed space (reflected lanes), and the step onto
      // y_beta = 0 where the top multipole is beta - 1
      {"closed, both halves", 3001.0, 1, spread(0.1, 3.0, 8, 3), every(0, 3000, 7)},
      {"closed, beta = l + 1", 12.0, 1, spread(0.01, 3.1, 8, 4), every(0, 11)},
      // flat space into the subnormals and far below them
      {"flat, into the subnormals", 1.0, 0, spread(0.5, 60.0, 8, 5), every(0, 400)},
      // the descent that cannot reach its gain (upward all the way)
      {"open, beta below 1/2", 0.3, -1, spread(0.5, 3.0, 8, 6), every(0, 3000, 11)},
      {"open, beta 1e10", 1e10, -1, spread(1e-9, 1e-6, 5, 7), every(0, 10000, 97)},
      {"one lane", 3000.0, -1, {0.3}, every(2, 2000)},
  };
}

// The values of one column through the scalar path, as the grid stores
// them: the multipoles [0, wanted) from column<false>, the reflection's
// sign, 0 at chi below a row's `from` and above the multipoles wanted.
void scalar_column(const PhiPoint& p, double chi, const TableCoefficients& co, const std::vector<std::int32_t>& ls,
                   std::size_t wanted, const std::vector<double>& sign, const std::vector<double>& from,
                   double* phi, double* dphi) {
  std::vector<Aside> aside(ls.size());
  std::fill(phi, phi + ls.size(), 0.0);
  std::fill(dphi, dphi + ls.size(), 0.0);
  column<false>(p, co, ls.data(), wanted, aside.data(), [&](std::size_t d, const PhiValue& v) {
    double f = v.phi, g = v.dphi;
    if (p.reflected) {
      f *= sign[d];
      g *= sign[d];
    }
    if (chi < from[d]) f = g = 0.0;
    phi[d] = f;
    dphi[d] = g;
  });
}

// How a group's rows are wanted: every multipole everywhere, or the upper
// half of the list only from chi rising with the multipole, so that the
// lanes of one group run up to different multipoles (and some rows are
// cut inside the group).
enum class Wanted { everywhere, rising };

class PhiLanes : public ::testing::TestWithParam<simd::InstructionSet> {
 protected:
  void SetUp() override {
    saved_ = phi_lanes_instruction_set();
    if (!phi_lanes_use(GetParam())) GTEST_SKIP() << "the processor lacks this instruction set";
  }
  void TearDown() override { phi_lanes_use(saved_); }
  simd::InstructionSet saved_{};
};

TEST_P(PhiLanes, EachLaneGivesTheScalarColumnsBits) {
  const int size = phi_lanes_group_size();
  for (const Case& c : cases()) {
    for (const Wanted how : {Wanted::everywhere, Wanted::rising}) {
      for (const bool scattered : {false, true}) {
        SCOPED_TRACE(testing::Message() << c.what << (how == Wanted::rising ? ", rising from" : "")
                                        << (scattered ? ", scattered columns" : ""));
        const std::vector<std::int32_t>& ls = c.ls;
        const std::size_t n = ls.size();
        const double beta = c.K == 0 ? 1.0 : c.beta;
        std::vector<PhiPoint> points;
        std::vector<double> chis;
        for (double chi : c.chis) {
          // (a column that takes a lane up to the last multipole takes one
          // up to any lower: the point is the same)
          const PhiPoint p = make_phi_point(c.beta, c.K, chi, ls.back());
          if (!takes_lane(p)) continue;
          points.push_back(p);
          chis.push_back(chi);
        }
        ASSERT_FALSE(points.empty());
        const std::size_t used = points.size();
        ASSERT_LE(used, static_cast<std::size_t>(size));
        const auto [lo, hi] = std::minmax_element(chis.begin(), chis.end());
        std::vector<double> from(n, kNaN), reach(n, kNaN);
        if (how == Wanted::rising)
          for (std::size_t d = n / 2; d < n; ++d) from[d] = *lo + (*hi - *lo) * static_cast<double>(d) / n;
        // the multipoles wanted at chi: those up to the last whose from is
        // reached (NaN: everywhere)
        auto wanted = [&](double chi) {
          std::size_t w = 0;
          for (std::size_t d = 0; d < n; ++d)
            if (!(chi < from[d])) w = d + 1;
          return w;
        };
        std::vector<Plan> plans;
        std::int32_t top = ls.back() + 1;
        for (std::size_t s = 0; s < used; ++s) {
          plans.push_back(plan(points[s], ls[wanted(chis[s]) - 1]));
          top = std::max(top, plans.back().N + 1);
        }
        const CoefficientTables tables(Coefficients{beta, c.K}, top);
        std::vector<double> sign(n, 1.0);
        if (c.K > 0)
          for (std::size_t d = 0; d < n; ++d) sign[d] = reflection_sign(c.beta, ls[d]);

        // Rows of 2 size values, the lanes' columns 0 ... used - 1 in
        // order, or reversed and spread over every other column.
        const std::size_t stride = 2 * static_cast<std::size_t>(size);
        auto column_of = [&](std::size_t s) { return scattered ? 2 * (used - 1 - s) + 1 : s; };
        std::vector<double> phi(n * stride, -7.0), dphi(n * stride, -7.0);
        std::vector<std::size_t> each(n + 1);
        for (std::size_t d = 0; d <= n; ++d) each[d] = d;
        PhiShared shared;
        shared.co = tables.view();
        shared.ls = ls.data();
        shared.n = n;
        shared.sign = sign.data();
        shared.zero_step = zero_step(c.beta, c.K, top);
        shared.phi = phi.data();
        shared.dphi = dphi.data();
        shared.stride = stride;
        shared.row_start = each.data();
        shared.rows = each.data();
        shared.from = from.data();
        std::vector<double> values(n * 2 * kPhiLanes), aside(n * 3 * kPhiLanes);
        PhiGroup group;
        group.used = static_cast<int>(used);
        group.consecutive = !scattered;
        for (std::size_t s = 0; s < used; ++s) {
          group.point[s] = &points[s];
          group.plan[s] = plans[s];
          group.wanted[s] = wanted(chis[s]);
          group.chi[s] = chis[s];
          group.column[s] = column_of(s);
        }
        group.values = values.data();
        group.aside = aside.data();
        phi_lanes_run(shared, group);

        std::vector<double> want_phi(n), want_dphi(n);
        for (std::size_t s = 0; s < used; ++s) {
          scalar_column(points[s], chis[s], tables.view(), ls, wanted(chis[s]), sign, from, want_phi.data(),
                        want_dphi.data());
          for (std::size_t d = 0; d < n; ++d) {
            const std::size_t at = d * stride + column_of(s);
            ASSERT_EQ(0, std::memcmp(&phi[at], &want_phi[d], sizeof(double)))
                << "chi " << chis[s] << " l " << ls[d] << " lane " << phi[at] << " column " << want_phi[d];
            ASSERT_EQ(0, std::memcmp(&dphi[at], &want_dphi[d], sizeof(double)))
                << "chi " << chis[s] << " l " << ls[d] << " lane " << dphi[at] << " column " << want_dphi[d];
          }
        }
        // Nothing beside the lanes' own columns.
        std::vector<bool> mine(stride, false);
        for (std::size_t s = 0; s < used; ++s) mine[column_of(s)] = true;
        for (std::size_t d = 0; d < n; ++d)
          for (std::size_t t = 0; t < stride; ++t) {
            if (mine[t]) continue;
            ASSERT_EQ(phi[d * stride + t], -7.0);
          }
      }
    }
  }
}

// The starts found side by side are plan()'s own, lane by lane: the
// exact closed start, the limit where the gain falls short (open beta
// below 1/2), near and far from the turning index, in any count of points.
TEST_P(PhiLanes, StartsAreThePlansOwn) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    std::vector<StartOf> starts;
    std::vector<Plan> want;
    std::mt19937_64 rng(11);
    for (const double chi : c.chis)
      for (const std::int32_t L : c.ls) {
        if (rng() % 4 != 0) continue;
        const PhiPoint p = make_phi_point(c.beta, c.K, chi, L);
        if (p.tiny || plan_to_start(p, L).upward) continue;
        starts.push_back(start_of(p, L));
        want.push_back(plan(p, L));
      }
    ASSERT_FALSE(starts.empty());
    for (const std::size_t n : {starts.size(), std::size_t{1}, std::size_t{3}}) {
      std::vector<double> N(n, -1.0), gain(n, -1.0);
      phi_lanes_starts(starts.data(), n, N.data(), gain.data());
      for (std::size_t i = 0; i < n; ++i) {
        Plan p;
        plan_from_start(p, static_cast<std::int32_t>(N[i]), gain[i]);
        EXPECT_EQ(p.N, want[i].N) << i;
        EXPECT_EQ(p.upward, want[i].upward) << i;
        EXPECT_EQ(std::memcmp(&gain[i], &want[i].gain, sizeof(double)), 0) << i << " " << gain[i] << " " << want[i].gain;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(OnEverySet, PhiLanes, ::testing::ValuesIn(simd::kInstructionSets),
                         [](const ::testing::TestParamInfo<simd::InstructionSet>& info) {
                           switch (info.param) {
                             case simd::InstructionSet::avx512: return "AVX512";
                             case simd::InstructionSet::avx2: return "AVX2";
                             default: return "SSE2";
                           }
                         });

}  // namespace
}  // namespace vantrel::exact::phi_detail
