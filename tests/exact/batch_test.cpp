// The batch gives, point by point, the very bits of exact_cutoff: mixed
// geometries and multipoles side by side in the lanes, every instruction
// set, any number of threads, with points outside the domain among them
// (their statuses and NaNs in their own slots, the others computed).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "exact/evaluation.hpp"
#include "exact/exact_cutoff.hpp"

namespace vantrel::exact {
namespace {

using simd::InstructionSet;

struct Points {
  std::vector<std::int32_t> l, K;
  std::vector<double> beta;
};

// Random points of the domain (open: beta log-uniform 1e-4 ... 1e10;
// closed: integer beta from l + 1 to about 1e6), with every seventh point
// spoiled in one of several ways.
Points random_points(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<std::int32_t> ldist(2, 3000);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Points p;
  for (std::size_t i = 0; i < n; ++i) {
    const std::int32_t l = ldist(rng);
    const bool open = unit(rng) < 0.5;
    double beta = open ? std::pow(10.0, -4.0 + 14.0 * unit(rng))
                       : std::floor(l + 1 + std::pow(10.0, 6.0 * unit(rng)));
    std::int32_t K = open ? -1 : 1;
    std::int32_t ll = l;
    if (i % 7 == 3) {
      switch ((i / 7) % 5) {
        case 0: beta = std::numeric_limits<double>::quiet_NaN(); break;
        case 1: ll = 0; break;
        case 2: K = 0; break;
        case 3: K = 1; beta = l + 0.5; break;
        case 4: beta = -beta; break;
      }
    }
    p.l.push_back(ll);
    p.K.push_back(K);
    p.beta.push_back(beta);
  }
  return p;
}

bool same_bits(const Cutoff& a, const Cutoff& b) {
  return std::bit_cast<std::uint64_t>(a.x) == std::bit_cast<std::uint64_t>(b.x) &&
         std::bit_cast<std::uint64_t>(a.D) == std::bit_cast<std::uint64_t>(b.D) &&
         std::bit_cast<std::uint64_t>(a.err) == std::bit_cast<std::uint64_t>(b.err);
}

struct Single {
  std::vector<Cutoff> out;
  std::vector<Status> status;
  Status first = Status::ok;
};

Single one_at_a_time(const Points& p, double eps) {
  Single s;
  s.out.resize(p.l.size());
  s.status.resize(p.l.size());
  for (std::size_t i = 0; i < p.l.size(); ++i) {
    s.status[i] = exact_cutoff(p.l[i], p.beta[i], p.K[i], eps, s.out[i]);
    if (s.first == Status::ok) s.first = s.status[i];
  }
  return s;
}

void expect_batch_matches(const Points& p, double eps, const Single& single, unsigned threads) {
  const std::size_t n = p.l.size();
  std::vector<Cutoff> out(n);
  std::vector<Status> status(n);
  const Status first = exact_cutoffs(n, p.l.data(), p.beta.data(), p.K.data(), eps, out.data(), status.data(), threads);
  EXPECT_EQ(first, single.first);
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (status[i] != single.status[i] || !same_bits(out[i], single.out[i])) {
      if (++mismatches <= 5)
        ADD_FAILURE() << "point " << i << " l=" << p.l[i] << " beta=" << p.beta[i] << " K=" << p.K[i]
                      << ": batch x=" << out[i].x << " status " << static_cast<int>(status[i]) << ", alone x="
                      << single.out[i].x << " status " << static_cast<int>(single.status[i]);
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST(ExactBatch, BitIdenticalToOneAtATimeOnAnyThreadsAndInstructionSet) {
  const Points p = random_points(3000, 20261213);
  const double eps = 1e-6;
  const Single single = one_at_a_time(p, eps);
  // The spoiled points fail, and in the first of them the batch reports it.
  EXPECT_EQ(single.status[3], Status::bad_beta);
  EXPECT_EQ(single.first, Status::bad_beta);
  std::size_t computed = 0;
  for (const Status s : single.status) computed += s == Status::ok;
  EXPECT_GT(computed, p.l.size() / 2);

  for (const unsigned threads : {1u, 2u, 0u}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    expect_batch_matches(p, eps, single, threads);
  }
  const InstructionSet widest = instruction_set();
  for (const InstructionSet set : simd::kInstructionSets) {
    if (set == widest || !use_instruction_set(set)) continue;
    SCOPED_TRACE(testing::Message() << "instruction set " << static_cast<int>(set));
    expect_batch_matches(p, eps, single, 2);
    // One at a time on this set too: the same bits as on the widest.
    const Single again = one_at_a_time(random_points(200, 20261213), eps);
    for (std::size_t i = 0; i < again.out.size(); ++i) EXPECT_TRUE(same_bits(again.out[i], single.out[i])) << i;
  }
  use_instruction_set(widest);
}

TEST(ExactBatch, ThresholdsAndSmallBatches) {
  // eps at both ends of its range; batches smaller than the lanes and a
  // batch of one point.
  const Points p = random_points(40, 7);
  for (const double eps : {1e-30, 1e-3}) {
    const Single single = one_at_a_time(p, eps);
    expect_batch_matches(p, eps, single, 0);
  }
  Points one;
  one.l = {2};
  one.K = {-1};
  one.beta = {1e9};
  expect_batch_matches(one, 1e-30, one_at_a_time(one, 1e-30), 0);
  // No points at all.
  EXPECT_EQ(exact_cutoffs(0, nullptr, nullptr, nullptr, 1e-6, nullptr, nullptr, 0), Status::ok);
}

// A threshold per point, of either kind (values spread over the whole
// range, a few outside it), and threshold kinds that are none: each point
// gets the bits and status of exact_cutoff at its own threshold.
TEST(ExactBatch, PerPointThresholdsOfEitherKindMatchOneAtATime) {
  Points p = random_points(600, 23);
  for (std::size_t i = 0; i < 600; i += 50) p.l[i] = 1;  // l = 1 among them
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> value(p.l.size());
  for (std::size_t i = 0; i < value.size(); ++i) value[i] = std::pow(10.0, -30.5 + 28.0 * unit(rng));
  for (const Threshold kind : {Threshold::lphi, Threshold::phi, static_cast<Threshold>(0)}) {
    SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(kind));
    const std::size_t n = p.l.size();
    std::vector<Cutoff> alone(n), out(n);
    std::vector<Status> alone_status(n), status(n);
    for (std::size_t i = 0; i < n; ++i)
      alone_status[i] = exact_cutoff(p.l[i], p.beta[i], p.K[i], kind, value[i], alone[i]);
    for (const unsigned threads : {1u, 2u}) {
      exact_cutoffs(n, p.l.data(), p.beta.data(), p.K.data(), Thresholds{kind, value.data(), 1}, out.data(),
                    status.data(), threads);
      std::size_t mismatches = 0, computed = 0;
      for (std::size_t i = 0; i < n; ++i) {
        computed += status[i] == Status::ok;
        if (status[i] != alone_status[i] || !same_bits(out[i], alone[i])) ++mismatches;
      }
      EXPECT_EQ(mismatches, 0u);
      if (kind == static_cast<Threshold>(0)) {
        EXPECT_EQ(computed, 0u);
      } else {
        EXPECT_GT(computed, n / 3);
      }
    }
  }
}

TEST(ExactBatch, BadEpsFailsEveryPoint) {
  const Points p = random_points(50, 11);
  std::vector<Cutoff> out(p.l.size());
  std::vector<Status> status(p.l.size());
  const Status first = exact_cutoffs(p.l.size(), p.l.data(), p.beta.data(), p.K.data(),
                                     std::numeric_limits<double>::quiet_NaN(), out.data(), status.data(), 0);
  EXPECT_NE(first, Status::ok);
  for (std::size_t i = 0; i < p.l.size(); ++i) {
    EXPECT_NE(status[i], Status::ok);
    EXPECT_TRUE(std::isnan(out[i].x));
  }
}

}  // namespace
}  // namespace vantrel::exact
