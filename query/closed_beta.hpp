// Closed geometry along beta at one multipole: inside the integer run a
// cubic in beta over four consecutive integer betas; above it a cubic in
// ln beta over the truncated grid betas, whose Lagrange denominators are
// tabulated per start index (Stencil); beyond the top closed beta the last
// two points continued linearly in ln beta.  Included by the closed query,
// which inlines it into its loops over the neighbours.
#pragma once

#include <algorithm>
#include <cmath>

#include "query/table_query.hpp"
#include "query/kernels.hpp"

namespace vantrel::query {

inline std::int32_t TableQuery::grid_index(double beta, double log_beta) const {
  const std::int32_t n = nbeta();
  std::int32_t k = static_cast<std::int32_t>((log_beta - log_betamin_) * nperfold_);
  k = std::clamp(k, 0, n - 1);
  while (k + 1 < n && tgrid_[k + 1] <= beta) ++k;
  while (k > 0 && tgrid_[k] > beta) --k;
  return k;
}

inline std::int32_t TableQuery::grid_start(const Block& b, std::int32_t k) const {
  return std::min(std::max(k - 1, b.lowest_start), nbeta() - 4);
}

inline TableQuery::Interp TableQuery::grid_cubic(const Block& b, std::int32_t s, double log_beta) const {
  const Stencil& st = stencils_[s];
  const Node* v = b.cgrid + s;
  const double e0 = log_beta - st.z[0], e1 = log_beta - st.z[1];
  const double e2 = log_beta - st.z[2], e3 = log_beta - st.z[3];
  const double e01 = e0 * e1, e23 = e2 * e3;
  const double w0 = e1 * e23 * st.inv[0], w1 = e0 * e23 * st.inv[1];
  const double w2 = e01 * e3 * st.inv[2], w3 = e01 * e2 * st.inv[3];
  const double x = w0 * v[0].x + w1 * v[1].x + w2 * v[2].x + w3 * v[3].x;
  const double D = w0 * v[0].D + w1 * v[1].D + w2 * v[2].D + w3 * v[3].D;
  // The cubic minus the quadratic on three of its nodes is its leading
  // coefficient times the product over those three.
  const double lead = v[0].x * st.inv[0] + v[1].x * st.inv[1] + v[2].x * st.inv[2] + v[3].x * st.inv[3];
  return {x, D, std::fabs(lead * e1 * e2) * std::max(std::fabs(e0), std::fabs(e3))};
}

inline TableQuery::Interp TableQuery::closed_grid_at(const Block& b, double beta, double log_beta) const {
  const std::int32_t n = nbeta();
  const std::int32_t k = grid_index(beta, log_beta);
  if (k >= b.first_grid && tgrid_[k] == beta) return {b.cgrid[k].x, b.cgrid[k].D, 0.0};
  if (beta > b.closed_top) {
    // A neighbour asked beyond its top: its last two points continued
    // linearly in ln beta.
    const Node* v = b.cgrid + (n - 1);
    const double x0 = v[0].x, x1 = v[-1].x, x2 = v[-2].x;
    const double z0 = log_tgrid_[n - 1], z1 = log_tgrid_[n - 2], z2 = log_tgrid_[n - 3];
    const double q = (log_beta - z0) / (z0 - z1);
    const double lin = x0 + q * (x0 - x1);
    const double D = v[0].D + q * (v[0].D - v[-1].D);
    double z[3] = {z0, z1, z2}, w[3];
    kernels::lagrange<3>(z, log_beta, w);
    const double quad = w[0] * x0 + w[1] * x1 + w[2] * x2;
    return {lin, D, quad - lin};
  }
  // Four nodes around beta, all of them closed betas above l.
  return grid_cubic(b, grid_start(b, k), log_beta);
}

inline TableQuery::Interp TableQuery::closed_at(const Block& b, double beta, double log_beta) const {
  if (above_run(b, beta)) return closed_grid_at(b, beta, log_beta);
  const double d = beta - b.l;
  const double fd = std::floor(d);
  if (fd == d) {
    const Node& p = b.run[static_cast<std::int32_t>(d) - 1];
    return {p.x, p.D, 0.0};
  }
  // Cubic in beta over four consecutive integer betas of the run.
  const std::int32_t s = std::clamp(static_cast<std::int32_t>(fd) - 1, 1, b.nrun - 3);
  const kernels::Uniform u = kernels::uniform_weights(d - s);
  const Node* v = b.run + (s - 1);  // offsets s ... s + 3
  return {kernels::uniform_value(u, v[0].x, v[1].x, v[2].x, v[3].x),
          kernels::uniform_value(u, v[0].D, v[1].D, v[2].D, v[3].D),
          kernels::uniform_diff(u, v[0].x, v[1].x, v[2].x, v[3].x)};
}

}  // namespace vantrel::query
