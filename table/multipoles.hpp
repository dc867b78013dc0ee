// The sparse list of multipoles a table covers: 2 ... 10, a thinning set up
// to 130, then every 50 from 150 up to the top multipole lmax + 300.
#pragma once

#include <cstdint>
#include <vector>

namespace vantrel::table {

// The largest top multipole (lmax + 300) the program accepts; its list has
// 86 entries, well within kMaxMultipoles.
inline constexpr std::int32_t kTopMultipoleLimit = 3371;

// lmax + 300 (header record 1, ltop), in 64 bits so that it never overflows.
inline constexpr std::int64_t top_multipole(std::int32_t lmax) { return std::int64_t{lmax} + 300; }

// The multipoles of a run asking for lmax, ascending, for an accepted lmax
// (top_multipole(lmax) <= kTopMultipoleLimit).  The fixed head is there
// whatever lmax is, so a top multipole below 130 still lists up to 130.
std::vector<std::int32_t> multipole_list(std::int32_t lmax);

}  // namespace vantrel::table
