// Between multipoles: the four neighbours' y = x - ln(l' + 1/2) combined at
// l, and the error estimate of x: along l the cubic against its two
// quadratics (and, where the slot has one, against the stencil shifted by
// one multipole), along beta each neighbour's own difference weighted as it
// enters the cubic, kErrSafety times their sum plus the search accuracy,
// plus the neighbours' departures from the true function as they enter it.
// Included by the geometries' query files, which inline it.
#pragma once

#include <algorithm>
#include <cmath>

#include "query/table_query.hpp"

namespace vantrel::query {

inline QueryCutoff TableQuery::combine(const LSlot& slot, const Interp* ys, double high,
                                       const Interp* fifth) const {
  double y = 0.0, qa = 0.0, qb = 0.0, D = 0.0, along_beta = 0.0, departure = 0.0;
  for (int i = 0; i < 4; ++i) {
    const double w = (1.0 - high) * slot.w[i] + high * slot.wh[i];
    y += w * ys[i].x;
    qa += slot.wq[0][i] * ys[i].x;
    qb += slot.wq[1][i] * ys[i].x;
    D += w * ys[i].D;
    along_beta += std::fabs(w * ys[i].dx);
    departure += std::fabs(w) * ys[i].departure;
  }
  double along_l = std::max(std::fabs(y - qa), std::fabs(y - qb));
  if (fifth != nullptr) {
    // The shifted stencil: the fifth neighbour in place of the first (shifted
    // up) or of the last (shifted down).
    const bool up = slot.alt > slot.start;
    const ShiftedWeights& w = shifted_[static_cast<std::size_t>(slot.shifted)];
    double ya = 0.0;
    for (int i = 0; i < 4; ++i) {
      const Interp& v = up ? (i == 3 ? *fifth : ys[i + 1]) : (i == 0 ? *fifth : ys[i - 1]);
      ya += ((1.0 - high) * w.wa[i] + high * w.wah[i]) * v.x;
    }
    along_l = std::max(along_l, std::fabs(y - ya));
  }
  return {y + slot.log_l, D, kErrSafety * (along_l + along_beta) + blocks_[slot.start].acc + departure};
}

}  // namespace vantrel::query
