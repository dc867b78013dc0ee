// The grid's columns in vector lanes: up to kPhiLanes chi of one (beta, K)
// run the column recurrence of phi_kernel.hpp side by side, one lane each,
// with every operation of the scalar column in the same order, so that a
// lane gives the scalar column's bits on every instruction set.
//
// Lanes share the step index: the upward recurrence runs to the highest
// top among them and the downward one from the highest start to the
// lowest match index.  A lane's own start resets it to (1, 0) on the way
// down, and its own match index is where its pairs are taken, so the steps
// a lane runs beyond its own range change none of its values; they only
// cost time, which is why the grid gives a group columns of neighbouring
// turning index.  The points a lane cannot take (tiny r, the difference
// recurrence, 1/r outside the normal doubles) run through column() alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "exact/phi_kernel.hpp"
#include "simd/instruction_set.hpp"

namespace vantrel::exact::phi_detail {

inline constexpr int kPhiLanes = 16;

// Whether a point runs in a lane.
inline bool takes_lane(const PhiPoint& p) { return !p.tiny && !p.differences && p.inv_r_whole != 0.0; }

// What every group of one grid call shares.
struct PhiShared {
  TableCoefficients co;
  const std::int32_t* ls = nullptr;  // the distinct multipoles, ascending
  std::size_t n = 0;
  const double* sign = nullptr;  // per multipole: the reflection's sign (1 outside closed geometry)
  const double* cut = nullptr;   // per multipole: values at chi below this are 0 (NaN: none)
  std::int64_t zero_step = -1;   // closed geometry: the j whose step lands on y_beta = 0
};

// One group of columns and where its values go: multipole q of lane s to
// every row r of rows[row_start[q] .. row_start[q + 1]), at
// phi[r * stride + s] (and dphi alike, where it is not null); lanes
// beyond `used` write nothing.
// Scratch for the descent's set-aside pairs, n * kPhiLanes each.
struct PhiGroup {
  int used = 0;
  const PhiPoint* point[kPhiLanes] = {};
  Plan plan[kPhiLanes] = {};
  double chi[kPhiLanes] = {};  // the chi asked for (the threshold compares it)
  double* phi = nullptr;
  double* dphi = nullptr;
  std::size_t stride = 0;
  const std::size_t* row_start = nullptr;
  const std::size_t* rows = nullptr;
  double* aside_psi = nullptr;
  double* aside_above = nullptr;
  double* aside_count = nullptr;
};

// Runs the group on the instruction set in use.
void phi_lanes(const PhiShared& shared, const PhiGroup& group);

// The instruction set the lanes run on (at first the widest the processor
// has; all give the same bits), and a switch to another.
simd::InstructionSet phi_lanes_instruction_set();
bool phi_lanes_use(simd::InstructionSet set);

}  // namespace vantrel::exact::phi_detail
