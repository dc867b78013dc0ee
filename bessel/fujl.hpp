// The cutoff function evaluator: the hyperspherical Bessel function
// Phi_l^beta(chi) by a downward recurrence normalised to the exact member
// l = 1, the cutoff function F = l u / 1e-6 - 1, its slope g = d ln u / dx,
// and D = d(r u)/dchi.
#pragma once

#include <cstdint>

namespace vantrel::bessel {

// The evaluation context: wavenumber, multipole, curvature sign
// (-1 open geometry, +1 closed geometry).
struct Param {
  double beta = 0.0;
  std::int32_t l = 0;
  std::int32_t K = 0;
};

// What every evaluation leaves behind: out(1) = u, out(2) = D.
struct Out {
  double u = 0.0;
  double D = 0.0;
};

// Capacity of the work tables (entries 1 ... N + 1).
inline constexpr int kTableCapacity = 10133;

class Evaluator {
 public:
  Param param;
  Out out;

  // F and g at x for the context in `param`; rewrites `out`.  Closed
  // geometry with beta not above l writes the two guard lines and stops.
  void fujl(double x, double& F, double& g);

  // ... (implementation-defined members)
};

}  // namespace vantrel::bessel
