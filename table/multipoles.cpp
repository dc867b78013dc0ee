/*
 * Builds the multipole list, ascending, from a fixed head plus every 50 up to the top multipole.
 */
#include "table/multipoles.hpp"

namespace vantrel::table {

std::vector<std::int32_t> multipole_list(std::int32_t lmax) {
  std::vector<std::int32_t> list = {2,  3,  4,  5,  6,  7,  8,  9,  10, 12, 15,
                                    20, 30, 40, 50, 60, 70, 80, 90, 110, 130};
  const std::int64_t top = top_multipole(lmax);
  // lmax 200 gives top 500, appending 150 … 500 (8 values); a top below 150 appends none.
  for (std::int32_t l = 150; l <= top; l += 50) list.push_back(l);
  return list;
}

}  // namespace vantrel::table
