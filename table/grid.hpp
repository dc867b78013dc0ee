// The wavenumber grids: the logarithmic open-geometry grid and the closed-
// geometry betas of each multipole.  The writer computes with these and a
// reader rebuilds the same counts and betas from the header's values, so both
// go through the functions below.  Indices are 0-based: open beta k is grid
// point k + 1 in the numbering of docs/table-format.md.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#include "table/format.hpp"

namespace vantrel::table {

// Double to 32-bit integer, truncating toward zero.  Callers only pass
// values whose truncation fits.
inline std::int32_t trunc_int(double v) { return static_cast<std::int32_t>(v); }

// nbeta: the number of open-geometry grid points below `betamax_value`; 0
// when the logarithm is not finite (betamax of 0 or less).
inline std::int32_t grid_size(double betamax_value, double betamin_value = betamin,
                              double nperfold_value = nperfold) {
  const double lg = std::log(betamax_value / betamin_value);
  if (!std::isfinite(lg)) return 0;
  const double n = nperfold_value * lg;
  return n < 1.0 ? 0 : trunc_int(n);
}

// Open beta k, k = 0 ... nbeta - 1: exp(k / nperfold) x betamin.
inline double open_beta(std::int32_t k, double betamin_value = betamin,
                        double nperfold_value = nperfold) {
  return std::exp(static_cast<double>(k) / nperfold_value) * betamin_value;
}

// nclosed: the number of closed-geometry betas of multipole l (0 or less:
// none).
inline std::int32_t closed_count(std::int32_t nbeta, std::int32_t l,
                                 double betamin_value = betamin,
                                 double nperfold_value = nperfold,
                                 std::int32_t nintbeta_value = nintbeta) {
  const double top = static_cast<double>(l + nintbeta_value + 1) / betamin_value;
  return (nbeta + nintbeta_value) - trunc_int(nperfold_value * std::log(top) + 1.0);
}

// Closed beta k of multipole l, k = 0 ... nclosed - 1: the grid points
// above l + nintbeta + 1 truncated to integers, highest first, then
// l + nintbeta down to l + 1.  Truncation is done in double, so grid betas
// above 2^31 stay exact.
inline double closed_beta(std::int32_t k, std::int32_t nclosed, std::int32_t nbeta,
                          std::int32_t l, double betamin_value = betamin,
                          double nperfold_value = nperfold,
                          std::int32_t nintbeta_value = nintbeta) {
  if (k < nclosed - nintbeta_value)
    return std::trunc(open_beta(nbeta - 1 - k, betamin_value, nperfold_value));
  return static_cast<double>(l + nclosed - k);
}

// The open-geometry grid of a run: betas[0 ... nbeta - 1], ascending.
struct Grid {
  std::int32_t nbeta = 0;
  std::array<double, kMaxPairs> betas{};
};

inline void build_grid(double betamax_value, Grid& grid) {
  grid.nbeta = grid_size(betamax_value);
  for (std::int32_t k = 0; k < grid.nbeta; ++k) grid.betas[k] = open_beta(k);
}

}  // namespace vantrel::table
