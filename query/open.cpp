// Open geometry: cubic Lagrange in ln beta on the uniform grid, the index
// computed from ln beta, continued linearly beyond the grid's ends; between
// multipoles each neighbour taken at the same beta / (l + 1/2) where that
// is large and at the same beta where it is small.
#include <algorithm>
#include <cmath>

#include "query/table_query.hpp"
#include "query/estimate.hpp"
#include "query/kernels.hpp"

namespace vantrel::query {

using kernels::uniform_diff;
using kernels::uniform_value;
using kernels::uniform_weights;
using kernels::Uniform;

TableQuery::Interp TableQuery::open_at(const Block& b, double log_beta) const {
  const std::int32_t n = nbeta();
  const double t = (log_beta - log_betamin_) * nperfold_;
  const Node* v = b.open;
  if (t < 0.0 || t > n - 1) {
    // Beyond an end: the last two points continued linearly; the quadratic
    // through the last three gives the difference.
    const bool low = t < 0.0;
    const std::int32_t e = low ? 0 : n - 1, s = low ? 1 : -1;
    const double q = low ? -t : t - (n - 1);  // distance beyond the end, in steps
    const double x0 = v[e].x, x1 = v[e + s].x, x2 = v[e + 2 * s].x;
    const double lin = x0 - q * (x1 - x0);
    const double quad = lin + 0.5 * q * (q + 1.0) * (x2 - 2.0 * x1 + x0);
    const double D = v[e].D - q * (v[e + s].D - v[e].D);
    const double* d = b.open_departure;
    return {lin, D, quad - lin, std::max({d[e], d[e + s], d[e + 2 * s]})};
  }
  const std::int32_t k = std::min(static_cast<std::int32_t>(t), n - 1);
  const std::int32_t s = std::clamp(k - 1, 0, n - 4);
  const Uniform u = uniform_weights(t - s);
  v += s;
  const double* d = b.open_departure + s;
  return {uniform_value(u, v[0].x, v[1].x, v[2].x, v[3].x),
          uniform_value(u, v[0].D, v[1].D, v[2].D, v[3].D),
          uniform_diff(u, v[0].x, v[1].x, v[2].x, v[3].x),
          std::max({d[0], d[1], d[2], d[3]})};
}

int TableQuery::open_cutoff(std::int32_t l, double beta, QueryCutoff& out) const {
  const std::int32_t n = nbeta();
  if (n < 4) return VANTREL_ERANGE;
  if (beta < beta_lo_ || beta > beta_hi_) return VANTREL_ERANGE;
  const LSlot& slot = slots_[l - lfirst_];
  const double log_beta = std::log(beta);
  if (slot.stored >= 0) {
    const Block& b = blocks_[slot.stored];
    // A stored grid beta: its own values.
    const double t = (log_beta - log_betamin_) * nperfold_;
    const std::int32_t k = static_cast<std::int32_t>(std::lround(t));
    for (std::int32_t i = std::max(k - 1, 0); i <= std::min(k + 1, n - 1); ++i) {
      if (grid_[i] == beta) {
        out = {b.open[i].x, b.open[i].D, b.acc + b.open_departure[i]};
        return VANTREL_OK;
      }
    }
    const Interp r = open_at(b, log_beta);
    out = {r.x, r.D, kErrSafety * std::fabs(r.dx) + b.acc + r.departure};
    return VANTREL_OK;
  }
  if (blocks_.size() < 4) return VANTREL_ERANGE;
  // Between multipoles: y = x - ln(l + 1/2) of each neighbour at
  // ln beta + sc (ln(l' + 1/2) - ln(l + 1/2)), sc = nu / (1 + nu): the same
  // beta / (l + 1/2) where beta is large against l, the same beta where it
  // is small (there the cutoff radius no longer depends on beta).
  const double nu = beta / (l + 0.5);
  const double sc = nu / (1.0 + nu);
  const Block* bs = blocks_.data() + slot.start;
  Interp ys[4];
  double t[4];
  for (int i = 0; i < 4; ++i) t[i] = (log_beta + sc * (bs[i].log_l - slot.log_l) - log_betamin_) * nperfold_;
  const double last = n - 1;
  if (t[0] >= 0.0 && t[1] >= 0.0 && t[2] >= 0.0 && t[3] >= 0.0 && t[0] <= last && t[1] <= last &&
      t[2] <= last && t[3] <= last) {
    // Every neighbour inside the grid, the common case: open_at's interior
    // cubic for the four side by side, which bench/query_bench.cpp measures
    // faster than four calls of it (bench/README.md).
    const Node* v[4];
    const double* d[4];
    double q[4];
    for (int i = 0; i < 4; ++i) {
      const std::int32_t s = std::clamp(static_cast<std::int32_t>(t[i]) - 1, 0, n - 4);
      q[i] = t[i] - s;
      v[i] = bs[i].open + s;
      d[i] = bs[i].open_departure + s;
    }
    for (int i = 0; i < 4; ++i) {
      const Uniform u = uniform_weights(q[i]);
      const Node* p = v[i];
      ys[i] = {uniform_value(u, p[0].x, p[1].x, p[2].x, p[3].x) - bs[i].log_l,
               uniform_value(u, p[0].D, p[1].D, p[2].D, p[3].D),
               uniform_diff(u, p[0].x, p[1].x, p[2].x, p[3].x),
               std::max({d[i][0], d[i][1], d[i][2], d[i][3]})};
    }
  } else {
    for (int i = 0; i < 4; ++i) {
      ys[i] = open_at(bs[i], log_beta + sc * (bs[i].log_l - slot.log_l));
      ys[i].x -= bs[i].log_l;
    }
  }
  out = combine(slot, ys, sc * sc);
  return VANTREL_OK;
}

}  // namespace vantrel::query
