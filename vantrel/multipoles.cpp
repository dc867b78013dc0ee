/*
 * Builds the multipole list: twenty-one fixed values, then every 50 from 150 up to ltop.
 */
#include "vantrel/multipoles.hpp"

namespace vantrel {

void initlval(std::int32_t lmax, LValues& lvalues1) {
  static constexpr std::int32_t kFixed[] = {2,  3,  4,  5,  6,  7,  8,  9,  10, 12, 15,
                                            20, 30, 40, 50, 60, 70, 80, 90, 110, 130};
  lvalues1.ltop = lmax + 300;
  std::int32_t n = 0;
  for (std::int32_t l : kFixed) lvalues1.lvalues[n++] = l;
  // Example: lmax 1500 gives ltop 1800, so 150 ... 1800 adds 34 values and nlvalues is 55.
  for (std::int32_t l = 150; l <= lvalues1.ltop; l += 50) lvalues1.lvalues[n++] = l;
  lvalues1.nlvalues = n;
}

}  // namespace vantrel
