// The grid's columns in vector lanes: a group of chi of one (beta, K) runs
// the column recurrence of phi_kernel.hpp side by side, one lane each, the
// arithmetic of phi_arithmetic.inc on vector registers, so that a lane
// gives the scalar column's bits on every instruction set.
//
// A group holds up to four registers of lanes (phi_lanes_group_size), so
// that four independent chains of the recurrence are in flight at every
// step.  Its lanes share the step index:
//   upward     from j = 0 to the highest top among them, every value of
//              the multipoles passed handed to the group's buffer, and
//              each descending lane's upward pair taken at its match
//              index m;
//   downward   once, from the highest start down to the lowest match
//              index: a lane's own start resets it to (1, 0), its members
//              at the multipoles above the lowest match are set aside, its
//              pair at its own m is matched to its upward pair, and then
//              the set-aside members become the values of the multipoles
//              above its m.
// The steps a lane runs beyond its own range change none of its values;
// they only cost time, which is why a group holds columns of neighbouring
// turning index.  The group's values then go to the output rows: each
// multipole's rows, with its reflection sign and each row's `from` (values
// at chi below it are 0), stored whole where the group's columns are
// consecutive, lane by lane otherwise.
// Points a lane cannot take (tiny r, the difference recurrence, 1/r
// outside the normal doubles) run through column() alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "exact/phi_kernel.hpp"
#include "simd/instruction_set.hpp"

namespace vantrel::exact::phi_detail {

// The most lanes a group holds (four AVX-512 registers).
inline constexpr int kPhiLanes = 32;

// Whether a point runs in a lane.
inline bool takes_lane(const PhiPoint& p) { return !p.tiny && !p.differences && p.inv_r_whole != 0.0; }

// The j whose upward step lands on y_beta = 0 (closed geometry, onto_top),
// where a column up to `top` reaches it; else -1.
inline std::int64_t zero_step(double beta, std::int32_t K, std::int32_t top) {
  return K > 0 && beta - 2.0 <= static_cast<double>(top) ? static_cast<std::int64_t>(beta - 2.0) : -1;
}

// What every group of one grid call shares.
struct PhiShared {
  TableCoefficients co;
  const std::int32_t* ls = nullptr;  // the distinct multipoles, ascending
  std::size_t n = 0;
  const double* sign = nullptr;      // per multipole: the reflection's sign (1 outside closed geometry)
  std::int64_t zero_step = -1;       // zero_step() of the call
  // Where values go: multipole q to every row r of
  // rows[row_start[q] .. row_start[q + 1]) of phi (and dphi, where it is
  // not null), row r starting at r * stride, each 0 at chi below from[r].
  double* phi = nullptr;
  double* dphi = nullptr;
  std::size_t stride = 0;
  const std::size_t* row_start = nullptr;
  const std::size_t* rows = nullptr;
  const double* from = nullptr;
};

// One group: its columns, filled by the caller.
struct PhiGroup {
  int used = 0;
  const PhiPoint* point[kPhiLanes] = {};
  Plan plan[kPhiLanes] = {};     // each lane's plan up to its own highest multipole wanted
  std::size_t wanted[kPhiLanes] = {};  // multipoles [0, wanted) are wanted at the lane (0: none)
  double chi[kPhiLanes] = {};    // the chi asked for (compared with each row's `from`)
  std::size_t column[kPhiLanes] = {};  // the output column of each lane
  bool consecutive = false;      // column[s] = column[0] + s for every lane
  // Scratch of the caller's, for multipoles [0, max wanted): 2 kPhiLanes
  // doubles each for the values (phi, dphi), 3 kPhiLanes each for the
  // members set aside.
  double* values = nullptr;
  double* aside = nullptr;
};

// The start rule (start_rule.inc, its gain from below) for n points at
// once: start[i] of point i into N[i] and gain[i], the same as
// plan()'s for each.
void phi_lanes_starts(const StartOf* start, std::size_t n, double* N, double* gain);

// The lanes a group holds on the instruction set in use (four registers).
int phi_lanes_group_size();

// Every wanted value of a group's columns, into the output rows (as
// above); every multipole's rows are written for every lane.
void phi_lanes_run(const PhiShared& shared, PhiGroup& group);

// The instruction set the lanes run on (at first the widest the processor
// has; all give the same bits), and a switch to another.
simd::InstructionSet phi_lanes_instruction_set();
bool phi_lanes_use(simd::InstructionSet set);

}  // namespace vantrel::exact::phi_detail
