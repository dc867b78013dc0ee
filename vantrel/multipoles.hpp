// The sparse list of multipoles the table covers: 2 ... 10, a thinning set up
// to 130, then every 50 from 150 up to the top multipole lmax + 300.
#pragma once

#include <array>
#include <cstdint>

namespace vantrel {

inline constexpr int kMultipoleCapacity = 357;
// The largest top multipole (lmax + 300) the program accepts.
inline constexpr std::int32_t l0max = 3371;

struct LValues {
  std::array<std::int32_t, kMultipoleCapacity> lvalues{};  // ascending; first nlvalues used
  std::int32_t nlvalues = 0;
  std::int32_t ltop = 0;  // lmax + 300
};

// Fills the list for an accepted lmax (lmax + 300 <= l0max).
void initlval(std::int32_t lmax, LValues& lvalues1);

}  // namespace vantrel
