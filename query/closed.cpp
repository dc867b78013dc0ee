// Closed geometry: at a stored multipole along beta, and between multipoles
// across l, every neighbour at the same offset beta - l, so that an integer
// beta >= l + 1 maps onto stored integer betas of every neighbour in the
// run and no neighbour is asked for a beta without a closed mode.
#include <algorithm>
#include <cmath>

#include "query/table_query.hpp"
#include "query/closed_beta.hpp"
#include "query/estimate.hpp"
#include "query/kernels.hpp"

namespace vantrel::query {

using kernels::log_shifted;

int TableQuery::closed_cutoff(std::int32_t l, double beta, QueryCutoff& out) const {
  if (beta < l + 1.0) return VANTREL_ENOMODE;
  const LSlot& slot = slots_[l - lfirst_];
  if (slot.stored >= 0) return closed_stored(blocks_[slot.stored], beta, out);
  if (blocks_.size() < 4) return VANTREL_ERANGE;
  return closed_between(l, slot, beta, out);
}

int TableQuery::closed_stored(const Block& b, double beta, QueryCutoff& out) const {
  if (b.nrun < 4 || beta > b.closed_top) return VANTREL_ERANGE;
  const bool grid = above_run(b, beta);
  // Above the run a cubic needs four grid nodes and two closed grid points.
  if (grid && (nbeta() < 4 || nbeta() - b.first_grid < 2)) return VANTREL_ERANGE;
  const Interp r = closed_at(b, beta, grid ? std::log(beta) : 0.0);
  out = {r.x, r.D, r.dx == 0.0 ? b.acc : kErrSafety * std::fabs(r.dx) + b.acc};
  return VANTREL_OK;
}

int TableQuery::closed_between(std::int32_t l, const LSlot& slot, double beta, QueryCutoff& out) const {
  // The range: up to the lower of the top closed betas of the multipoles
  // around l.
  const std::int32_t j = slot.start + ((l < blocks_[slot.start + 1].l) ? 0 : (l < blocks_[slot.start + 2].l) ? 1 : 2);
  if (beta > std::min(blocks_[j].closed_top, blocks_[j + 1].closed_top)) return VANTREL_ERANGE;
  // Every neighbour needs its run and three closed grid points, on a grid
  // long enough for a cubic.
  const auto interpolable = [this](const Block& b) {
    return b.nrun >= 4 && nbeta() >= 4 && nbeta() - b.first_grid >= 3;
  };
  // Every neighbour at the same offset beta - l: an integer beta maps to
  // integer betas, each above its multipole.  Above the run a neighbour's
  // logarithm comes from ln beta by a short series.
  const double d = beta - l;
  const double nu = beta / (l + 0.5);
  const double sc = nu / (1.0 + nu);
  const Block* bs = blocks_.data() + slot.start;
  for (int i = 0; i < 4; ++i)
    if (!interpolable(bs[i])) return VANTREL_ERANGE;
  // ln beta, taken once and only if some neighbour lies above its run.
  double log_beta = 0.0;
  bool have_log = false;
  // The neighbour b at beta' = l' + d, with ln beta' where closed_at needs it.
  const auto neighbour_at = [&](const Block& b) {
    const double shifted = b.l + d;
    double z = 0.0;
    if (above_run(b, shifted)) {
      if (!have_log) {
        log_beta = std::log(beta);
        have_log = true;
      }
      z = log_shifted(log_beta, beta, static_cast<double>(b.l - l), shifted);
    }
    Interp y = closed_at(b, shifted, z);
    y.x -= b.log_l;
    return y;
  };
  // The neighbour the shifted stencil adds, at the same offset, where the
  // slot uses one and that multipole has the closed points to interpolate.
  Interp fifth_y;
  const Interp* fifth = nullptr;
  if (slot.alt >= 0) {
    const Block& b = blocks_[slot.alt > slot.start ? slot.start + 4 : slot.start - 1];
    if (interpolable(b)) {
      fifth_y = neighbour_at(b);
      fifth = &fifth_y;
    }
  }
  Interp ys[4];
  for (int i = 0; i < 4; ++i) ys[i] = neighbour_at(bs[i]);
  out = combine(slot, ys, sc * sc, fifth);
  return VANTREL_OK;
}

}  // namespace vantrel::query
