// The grid's columns in vector lanes: up to kPhiLanes chi of one (beta, K)
// run the column recurrence of phi_kernel.hpp side by side, one lane each,
// with every operation of the scalar column in the same order, so that a
// lane gives the scalar column's bits on every instruction set.
//
// A group is a resumable state machine over the rows (the multipoles of
// the list), so that a caller can run many groups through one band of
// rows after another and every row's piece of the output is complete
// while it is still in cache, whatever the order of the chi:
//   phi_lanes_begin   the descent of the whole group from the highest
//                     start down to the lowest match index, keeping only
//                     each lane's pair at its match index and the state at
//                     the top of every band (nothing is written);
//   phi_lanes_rows    one band: the upward recurrence through it (each
//                     lane matched as it passes its match index), then the
//                     descent through it again from the state kept at its
//                     top, the values of every row handed over.
// Lanes share the step index: the upward recurrence runs to the highest
// top among them and the descent from the highest start to the lowest
// match index.  A lane's own start resets it to (1, 0) on the way down,
// and its own match index is where its pair is taken, so the steps a lane
// runs beyond its own range change none of its values; they only cost
// time, which is why a group holds columns of neighbouring turning index.
// A group whose columns are consecutive stores its lanes whole into the
// rows; any other goes through a band's buffer (phi_lanes_flush).
// Points a lane cannot take (tiny r, the difference recurrence, 1/r
// outside the normal doubles) run through column() alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "exact/phi_kernel.hpp"
#include "simd/instruction_set.hpp"

namespace vantrel::exact::phi_detail {

inline constexpr int kPhiLanes = 8;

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
  std::size_t band = 1;          // rows a band: band c is rows [c band, (c + 1) band)
  const double* sign = nullptr;  // per multipole: the reflection's sign (1 outside closed geometry)
  const double* cut = nullptr;   // per multipole: values at chi below this are 0 (NaN: none)
  bool cuts = false;             // some multipole's cut is not NaN
  std::int64_t zero_step = -1;   // zero_step() of the call
  // Where values go: multipole q to every row r of
  // rows[row_start[q] .. row_start[q + 1]) of phi (and dphi, where it is
  // not null), row r starting at r * stride.
  double* phi = nullptr;
  double* dphi = nullptr;
  std::size_t stride = 0;
  const std::size_t* row_start = nullptr;
  const std::size_t* rows = nullptr;
};

// The arithmetic part of PhiShared for one (beta, K): its tables (up to
// `top`), the distinct multipoles, their signs and cuts; where the values
// go is the caller's to set.
inline PhiShared phi_shared(double beta, std::int32_t K, std::int32_t top, const CoefficientTables& tables,
                            const std::int32_t* ls, std::size_t n, const double* sign, const double* cut) {
  PhiShared sh;
  sh.co = tables.view();
  sh.ls = ls;
  sh.n = n;
  sh.sign = sign;
  sh.cut = cut;
  for (std::size_t d = 0; d < n && !sh.cuts; ++d) sh.cuts = !std::isnan(cut[d]);
  sh.zero_step = zero_step(beta, K, top);
  return sh;
}

// One group: its columns (filled by the caller), then its state.
struct PhiGroup {
  int used = 0;
  const PhiPoint* point[kPhiLanes] = {};
  Plan plan[kPhiLanes] = {};
  double chi[kPhiLanes] = {};  // the chi asked for (the threshold compares it)
  // Where the lanes go: with no buffer, lane s to column first_column + s
  // of its rows (stored whole); otherwise into `buffer` (per row of the
  // band, buffer_width values for phi and as many for dphi after them,
  // lane s at buffer_slot + s), from where phi_lanes_flush writes each
  // row's piece.
  std::size_t first_column = 0;
  double* buffer = nullptr;
  std::size_t buffer_width = 0, buffer_slot = 0;
  // Storage of the state kept at the top of every band: 3 kPhiLanes
  // doubles a band.
  double* kept = nullptr;

  // The state (phi_lanes_begin sets it up; the caller leaves it alone):
  // the lanes' constants in the kernel's layout, where lanes change, and
  // where the recurrences stand.
  static constexpr int kConstants = 11;
  alignas(64) double constants[kConstants][kPhiLanes] = {};
  alignas(64) long reflected[kPhiLanes] = {};
  std::int32_t m[kPhiLanes] = {}, N[kPhiLanes] = {};
  std::int32_t matches[kPhiLanes] = {}, starts[kPhiLanes] = {};
  int nmatches = 0, nstarts = 0;
  bool flips = false;
  std::int32_t j = 0;  // where the upward recurrence stands
  std::size_t next = 0;  // the next row it hands over
  alignas(64) double y[kPhiLanes] = {}, y1[kPhiLanes] = {};
  // each descending lane's pair at its match index, then its scale
  alignas(64) double pm[kPhiLanes] = {}, pa[kPhiLanes] = {}, pc[kPhiLanes] = {};
  alignas(64) double scale_r[kPhiLanes] = {}, count_m[kPhiLanes] = {};
  std::int32_t max_top = 0, max_N = 0, min_m = 0;
  bool descends = false;
};

// The descent of a group whose columns are set (see above).
void phi_lanes_begin(const PhiShared& shared, PhiGroup& group);
// The rows of band c, after those of every band before it.
void phi_lanes_rows(const PhiShared& shared, PhiGroup& group, std::size_t c);

// Rows q_lo ... q_hi - 1 of a band every group of a unit has run into the
// buffer (as above): row piece [first, first + width) of each, column
// first + i of it from slot slot_of[i] (which reads slot_of up to the next
// whole register of lanes: the slots there must lie in the buffer).
void phi_lanes_flush(const PhiShared& shared, const double* buffer, std::size_t buffer_width, const long* slot_of,
                     std::size_t first, std::size_t width, std::size_t q_lo, std::size_t q_hi);

// The instruction set the lanes run on (at first the widest the processor
// has; all give the same bits), and a switch to another.
simd::InstructionSet phi_lanes_instruction_set();
bool phi_lanes_use(simd::InstructionSet set);

}  // namespace vantrel::exact::phi_detail
