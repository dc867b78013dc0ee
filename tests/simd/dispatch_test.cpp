/*
 * Checks the dispatcher that picks one build of a kernel per instruction set, using a test kernel
 * that reports its register width and how many registers it used, and runs its helpers on fixed
 * inputs. `probe_kernel` is a single global dispatcher, so the fixture records the set in use
 * before each test and puts it back afterwards. Each test tries every set in `kInstructionSets`,
 * skips those the processor refuses, and compares every lane against the scalar result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <vector>

#include "simd/dispatch.hpp"

namespace vantrel::simd {
namespace {

// Sixteen lanes divide evenly by every width `width_of` returns (2, 4, 8), so a full run fills
// whole registers and the per-register checks cover every lane.
constexpr int kProbeLanes = 16;

struct ProbeInput {
  alignas(64) double x[kProbeLanes];
  alignas(64) long flags[kProbeLanes];
  alignas(64) long index[kProbeLanes];  // into x, for the gather
  alignas(64) long masks[kProbeLanes];  // all ones or zero
  double threshold = 0.0;
};
struct ProbeOutput {
  alignas(64) double root[kProbeLanes];
  alignas(64) double size[kProbeLanes];
  alignas(64) long flags[kProbeLanes];
  // One entry per register group, not per lane: only the first `kProbeLanes / width` entries are
  // compared.
  bool above[kProbeLanes] = {};
  alignas(64) double gathered[kProbeLanes];
  bool any_mask[kProbeLanes] = {};
  int width = 0;
  int groups = 0;
};

// One build's entries.
struct ProbeEntry {
  // Fills `ProbeOutput` from the first `int` lanes of the input.
  void (*probe)(const ProbeInput&, ProbeOutput&, int);
  // Writes the marks for `int` indices into the third argument and returns how many it wrote.
  int (*gather_marks)(const long*, int, long*);
};

#define VANTREL_SIMD_KERNEL "tests/simd/probe_kernel.inc"
#include "simd/instantiate.inc"
#undef VANTREL_SIMD_KERNEL

// `constinit` builds the dispatcher during static initialization, so it already exists before any
// test, including the fixture's member initializer, reads it.
constinit Dispatch<ProbeEntry> probe_kernel{VANTREL_SIMD_ENTRIES(kEntry)};

// The number of doubles one register holds on each set, which the kernel must report as
// `out.width`; 0 for a set not listed.
int width_of(InstructionSet set) {
  switch (set) {
#if VANTREL_SIMD_X86
    case InstructionSet::avx512: return 8;
    case InstructionSet::avx2: return 4;
    case InstructionSet::sse2: return 2;
#else
    case InstructionSet::portable: return 2;
#endif
  }
  return 0;
}

// Restores the set in use when a test ends.
class OnEverySet : public testing::Test {
 protected:
  void TearDown() override { probe_kernel.use(saved_); }

 private:
  // Read when the fixture is constructed, before the test body switches sets, so `TearDown` can
  // restore the set that was in use before.
  InstructionSet saved_ = probe_kernel.instruction_set();
};

// A local dispatcher is used here, so switching sets in this test never touches the global one.
TEST(Dispatch, StartsOnTheWidestSetAndRunsTheEntryBuiltForTheSetInUse) {
  Dispatch<ProbeEntry> fresh{VANTREL_SIMD_ENTRIES(kEntry)};
  EXPECT_EQ(fresh.instruction_set(), widest_instruction_set());
  ProbeInput in{};
  ProbeOutput out;
  for (const InstructionSet set : kInstructionSets) {
    SCOPED_TRACE(static_cast<int>(set));
    const InstructionSet before = fresh.instruction_set();
    // A set the processor lacks must be refused without changing the current choice, so the next
    // iteration still starts from a usable set.
    if (!processor_has(set)) {
      // Refused, and the set in use is kept.
      EXPECT_FALSE(fresh.use(set));
      EXPECT_EQ(fresh.instruction_set(), before);
      continue;
    }
    ASSERT_TRUE(fresh.use(set));
    EXPECT_EQ(fresh.instruction_set(), set);
    fresh->probe(in, out, kProbeLanes);
    EXPECT_EQ(out.width, width_of(set));
  }
}

TEST_F(OnEverySet, RegisterGroupsAreTheFewestThatHoldTheLanesUsed) {
  ProbeInput in{};
  for (const InstructionSet set : kInstructionSets) {
    if (!probe_kernel.use(set)) continue;
    const int w = width_of(set);
    for (int used = 1; used <= kProbeLanes; ++used) {
      ProbeOutput out;
      probe_kernel->probe(in, out, used);
      // Ceiling division, for example 5 lanes at width 4 give (5 + 3) / 4 = 2 groups, and 4 lanes
      // give exactly 1.
      EXPECT_EQ(out.groups, (used + w - 1) / w) << "set " << static_cast<int>(set) << ", " << used << " lanes";
    }
  }
}

// Square root, magnitude, a mask operation, the gather and the comparison
// give every lane the bits of the scalar operation, and a register's mask
// test the lanes' or, on every set: normal, subnormal, signed zero,
// infinite and NaN operands in every lane position.
TEST_F(OnEverySet, HelpersGiveEveryLaneTheScalarBits) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double values[] = {2.0,  0.0,   -0.0, 0x1p-1074, 0x1.8p-1030, 1e300, -3.0, inf,
                           -inf, nan, 0.25, 1e-310,   7.0,         -1e-300, 0x1.fffffffffffffp+1023, 1.0};
  static_assert(std::size(values) == kProbeLanes);
  for (const InstructionSet set : kInstructionSets) {
    if (!probe_kernel.use(set)) continue;
    for (int shift = 0; shift < kProbeLanes; ++shift) {
      ProbeInput in;
      for (int k = 0; k < kProbeLanes; ++k) {
        // Rotating by `shift` puts every special value in every lane position, and so in every
        // position within a register.
        in.x[k] = values[(k + shift) % kProbeLanes];
        in.flags[k] = k * 3 - 7;
        // Since 7 and 16 share no factor, k * 7 mod 16 is a permutation, so every lane is gathered
        // exactly once and never from its own slot in order.
        in.index[k] = (k * 7 + shift) % kProbeLanes;
        // Every fifth lane is set, so depending on the shift a register of width 2 or 4 holds no
        // set lane or one, and a register of width 8 holds one or two.
        in.masks[k] = (k + shift) % 5 == 0 ? -1L : 0L;  // registers with none, one or more set
      }
      in.threshold = 1.0;
      ProbeOutput out;
      probe_kernel->probe(in, out, kProbeLanes);
      for (int k = 0; k < kProbeLanes; ++k) {
        SCOPED_TRACE(testing::Message() << "set " << static_cast<int>(set) << ", lane " << k << ", x " << in.x[k]);
        const double root = std::sqrt(in.x[k]);
        // NaN payloads may differ, so only NaN-ness is compared here; every other root must match
        // bit for bit, including the sign of -0.0.
        if (std::isnan(root))
          EXPECT_TRUE(std::isnan(out.root[k]));
        else
          EXPECT_EQ(std::bit_cast<std::uint64_t>(out.root[k]), std::bit_cast<std::uint64_t>(root));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(out.size[k]), std::bit_cast<std::uint64_t>(std::fabs(in.x[k])));
        EXPECT_EQ(out.flags[k], in.flags[k] ^ 1L);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(out.gathered[k]), std::bit_cast<std::uint64_t>(in.x[in.index[k]]));
      }
      const int w = width_of(set);
      // Groups are whole registers: lanes g*w up to (g+1)*w-1 are OR-ed together, the same way the
      // kernel is expected to reduce them.
      for (int g = 0; g < kProbeLanes / w; ++g) {
        bool above = false, any_mask = false;
        for (int k = g * w; k < (g + 1) * w; ++k) {
          above = above || in.x[k] > in.threshold;  // NaN never is
          any_mask = any_mask || in.masks[k] != 0;
        }
        EXPECT_EQ(out.above[g], above) << "set " << static_cast<int>(set) << ", register " << g;
        EXPECT_EQ(out.any_mask[g], any_mask) << "set " << static_cast<int>(set) << ", register " << g;
      }
    }
  }
}

// The marks are the distinct indices, highest first, whatever their order
// of arrival and repeats.
TEST_F(OnEverySet, MarksAreTheDistinctIndicesDescending) {
  const std::vector<std::vector<long>> cases = {
      {},
      {5},
      {5, 5, 5},
      {2, 3, 4, 5},
      {9, 7, 7, 8, 2, 9, 0, 1},
      {100, 3, 100, 2, 99, 3, 101, 4, 0, 101, 50, 51, 49, 2, 3, 4},
  };
  for (const InstructionSet set : kInstructionSets) {
    if (!probe_kernel.use(set)) continue;
    for (const std::vector<long>& indices : cases) {
      // Sixteen slots hold the longest case, which has sixteen indices with fewer distinct ones.
      long marks[16];
      const int n = probe_kernel->gather_marks(indices.data(), static_cast<int>(indices.size()), marks);
      // A `std::set` ordered with `std::greater` removes repeats and sorts from high to low; the
      // empty case expects `n == 0`.
      const std::set<long, std::greater<long>> expected(indices.begin(), indices.end());
      EXPECT_EQ(std::vector<long>(marks, marks + n), std::vector<long>(expected.begin(), expected.end()));
    }
  }
}

}  // namespace
}  // namespace vantrel::simd
