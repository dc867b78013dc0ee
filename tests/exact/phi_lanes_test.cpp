// The grid's lanes against the scalar column they stand for: every lane
// gives column<false>'s bits (reflection sign and threshold included), on
// every instruction set, whatever the other lanes of its group hold.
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

// The values of one column through the scalar path, as the grid stores them.
void scalar_column(const PhiPoint& p, double chi, const TableCoefficients& co, const std::vector<std::int32_t>& ls,
                   const std::vector<double>& sign, const std::vector<double>& cut, double* phi, double* dphi) {
  std::vector<Aside> aside(ls.size());
  column<false>(p, co, ls.data(), ls.size(), aside.data(), [&](std::size_t d, const PhiValue& v) {
    double f = v.phi, g = v.dphi;
    if (p.reflected) {
      f *= sign[d];
      g *= sign[d];
    }
    if (chi < cut[d]) f = g = 0.0;
    phi[d] = f;
    dphi[d] = g;
  });
}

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
  for (const Case& c : cases()) {
    const std::vector<std::int32_t>& ls = c.ls;
    const std::size_t n = ls.size();
    const double beta = c.K == 0 ? 1.0 : c.beta;
    std::vector<PhiPoint> points;
    std::vector<double> chis;
    for (double chi : c.chis) {
      const PhiPoint p = make_phi_point(c.beta, c.K, chi, ls.back());
      if (!takes_lane(p)) continue;
      points.push_back(p);
      chis.push_back(chi);
    }
    ASSERT_FALSE(points.empty()) << c.what;
    std::vector<Plan> plans;
    std::int32_t top = ls.back() + 1;
    for (const PhiPoint& p : points) {
      plans.push_back(plan(p, ls.back()));
      top = std::max(top, plans.back().N + 1);
    }
    const CoefficientTables tables(Coefficients{beta, c.K}, top);
    std::vector<double> sign(n, 1.0), cut(n, kNaN);
    for (std::size_t d = 0; d < n; ++d) {
      if (c.K > 0) sign[d] = reflection_sign(c.beta, ls[d]);
      if (d % 3 == 1) cut[d] = chis[d % chis.size()];  // some rows cut inside the group
    }
    PhiShared shared = phi_shared(c.beta, c.K, top, tables, ls.data(), n, sign.data(), cut.data());

    // Every lane in one group, in bands of 7 rows: once stored whole into
    // rows of kPhiLanes values, once through the band's buffer and out in
    // reverse order of the lanes (as a sorted group's go).
    const std::size_t used = points.size();
    ASSERT_LE(used, static_cast<std::size_t>(kPhiLanes)) << c.what;
    std::vector<double> phi(n * kPhiLanes, -7.0), dphi(n * kPhiLanes, -7.0);
    std::vector<std::size_t> each(n + 1);
    for (std::size_t d = 0; d <= n; ++d) each[d] = d;
    shared.phi = phi.data();
    shared.dphi = dphi.data();
    shared.stride = kPhiLanes;
    shared.row_start = each.data();
    shared.rows = each.data();
    shared.band = 7;
    const std::size_t bands = (n + shared.band - 1) / shared.band;
    std::vector<double> kept(bands * 3 * kPhiLanes), buffer(2 * kPhiLanes * shared.band, -9.0);
    std::vector<long> slot_of(kPhiLanes, 0);
    for (std::size_t s = 0; s < used; ++s) slot_of[s] = static_cast<long>(used - 1 - s);
    for (const bool reversed : {false, true}) {
      std::fill(phi.begin(), phi.end(), -7.0);
      std::fill(dphi.begin(), dphi.end(), -7.0);
      PhiGroup group;
      group.used = static_cast<int>(used);
      for (std::size_t s = 0; s < used; ++s) {
        group.point[s] = &points[s];
        group.plan[s] = plans[s];
        group.chi[s] = chis[s];
      }
      group.kept = kept.data();
      if (reversed) {
        group.buffer = buffer.data();
        group.buffer_width = kPhiLanes;
      }
      phi_lanes_begin(shared, group);
      for (std::size_t b = 0; b < bands; ++b) {
        phi_lanes_rows(shared, group, b);
        if (reversed)
          phi_lanes_flush(shared, buffer.data(), kPhiLanes, slot_of.data(), 0, used, b * shared.band,
                          std::min(n, (b + 1) * shared.band));
      }
      auto at = [&](std::size_t d, std::size_t s) { return d * kPhiLanes + (reversed ? used - 1 - s : s); };

      std::vector<double> want_phi(n), want_dphi(n);
      for (std::size_t s = 0; s < used; ++s) {
        scalar_column(points[s], chis[s], tables.view(), ls, sign, cut, want_phi.data(), want_dphi.data());
        for (std::size_t d = 0; d < n; ++d) {
          ASSERT_EQ(0, std::memcmp(&phi[at(d, s)], &want_phi[d], sizeof(double)))
              << c.what << ": chi " << chis[s] << " l " << ls[d] << " lane " << phi[at(d, s)] << " column "
              << want_phi[d];
          ASSERT_EQ(0, std::memcmp(&dphi[at(d, s)], &want_dphi[d], sizeof(double)))
              << c.what << ": chi " << chis[s] << " l " << ls[d] << " lane " << dphi[at(d, s)] << " column "
              << want_dphi[d];
        }
      }
      // Nothing beyond the used lanes.
      for (std::size_t d = 0; d < n; ++d)
        for (std::size_t s = used; s < static_cast<std::size_t>(kPhiLanes); ++s)
          ASSERT_EQ(phi[d * kPhiLanes + s], -7.0) << c.what;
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
