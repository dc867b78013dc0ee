// The wavenumber grids: the logarithmic open-geometry grid and the per-
// multipole closed-geometry betas.  The table writer computes with these and
// a reader rebuilds the same counts and betas from the header's values, so
// both go through the functions below.
#pragma once

#include <cmath>
#include <cstdint>

namespace vantrel {

inline constexpr double betamin = 1e-4;  // first beta of the grid
inline constexpr double nperfold = 20.0; // grid points per unit of ln beta
inline constexpr std::int32_t nintbeta = 500;  // integer betas ending every closed set
inline constexpr int kGridCapacity = 1000;     // ABETA, AXO, AY2O, AXC, AY2C

// Double to 32-bit integer, truncating toward zero.  Callers only pass
// values whose truncation fits.
inline std::int32_t trunc_int(double v) { return static_cast<std::int32_t>(v); }

// Number of open-geometry grid points below `betamax_value`; 0 when the
// logarithm is not finite (betamax of 0 or less).
inline std::int32_t grid_size(double betamax_value, double betamin_value = betamin,
                              double nperfold_value = nperfold) {
  const double lg = std::log(betamax_value / betamin_value);
  if (!std::isfinite(lg)) return 0;
  const double n = nperfold_value * lg;
  return n < 1.0 ? 0 : trunc_int(n);
}

// ABETA(i), i = 1 ... nbeta.
inline double grid_beta(std::int32_t i, double betamin_value = betamin,
                        double nperfold_value = nperfold) {
  return std::exp(static_cast<double>(i - 1) / nperfold_value) * betamin_value;
}

// Number of closed-geometry betas of multipole l (0 or less: none).
inline std::int32_t closed_count(std::int32_t nbeta, std::int32_t l,
                                 double betamin_value = betamin,
                                 double nperfold_value = nperfold,
                                 std::int32_t nintbeta_value = nintbeta) {
  const double top = static_cast<double>(l + nintbeta_value + 1) / betamin_value;
  return (nbeta + nintbeta_value) - trunc_int(nperfold_value * std::log(top) + 1.0);
}

// The i-th closed beta of multipole l, i = 1 ... nclosed: the grid points
// above l + nintbeta + 1 truncated to integers, highest first, then
// l + nintbeta down to l + 1.  Truncation is done in double, so grid betas
// above 2^31 stay exact.
inline double closed_beta(std::int32_t i, std::int32_t nclosed, std::int32_t nbeta,
                          std::int32_t l, double betamin_value = betamin,
                          double nperfold_value = nperfold,
                          std::int32_t nintbeta_value = nintbeta) {
  if (i <= nclosed - nintbeta_value)
    return std::trunc(grid_beta(nbeta + 1 - i, betamin_value, nperfold_value));
  return static_cast<double>(l + nclosed - i + 1);
}

}  // namespace vantrel
