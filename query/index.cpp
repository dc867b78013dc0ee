// Building a query over a table: the closed stencils on the truncated grid,
// every multipole's nodes side by side, and per integer l between the first
// and the last multipole its slot (stored, or the weights of its four
// neighbours); and the entry points that dispatch to the geometries.
#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>
#include <utility>

#include "bessel/departure.hpp"
#include "bessel/evaluator.hpp"
#include "query/table_query.hpp"
#include "query/kernels.hpp"
#include "table/format.hpp"

namespace vantrel::query {

namespace {

// The estimated |x_table - x_true| of an open stored point (see
// table_query.hpp, Departure): the relative error of u over the slope
// g = d ln u / dx = (D / u - c) / c, u = eps / l at the cutoff.
double open_departure(std::int32_t l, double beta, double x, double D) {
  // A multipole beyond the evaluator's tables is in no table the program
  // writes (a table built by hand may hold one): nothing is known of its
  // departure, so a whole unit of x.
  if (l < 1 || l > bessel::kMaxMultipole) return 1.0;
  const double relative = bessel::start_error(l, beta, -1, x) + bessel::chi_error(-1, beta, x);
  const double r = std::exp(x) / beta;
  const double c = std::sqrt(1.0 + r * r);
  const double g = (D * l / VANTREL_EPS_TABLE - c) / c;
  const double d = kDepartureSafety * relative / g;
  // Next to a zero of Phi_1 the estimate grows without bound, and a slope
  // that is not positive gives none: a whole unit of x says the table does
  // not determine the cutoff there (err stays finite).
  return g > 0.0 && d < 1.0 ? d : 1.0;
}

}  // namespace

using kernels::kNaN;
using kernels::l_coordinate_high;
using kernels::l_coordinate_low;
using kernels::lagrange;

namespace {

// Below this multipole the list may be unevenly spaced, and the error
// estimate between multipoles compares a shifted stencil as well.
constexpr std::int32_t kShiftedBelow = 150;

void set_nan(QueryCutoff& out) { out = {kNaN, kNaN, kNaN}; }

}  // namespace

TableQuery::TableQuery(table::CutoffTable table) : table_(std::move(table)) {
  const table::TableHeader& h = table_.header;
  const table::TableLayout& lay = table_.layout;
  const std::int32_t nbeta = lay.nbeta;
  log_betamin_ = std::log(h.betamin);
  nperfold_ = h.nperfold;
  grid_ = lay.open_betas;
  tgrid_.resize(grid_.size());
  log_tgrid_.resize(grid_.size());
  for (std::size_t k = 0; k < grid_.size(); ++k) {
    tgrid_[k] = std::trunc(grid_[k]);
    log_tgrid_[k] = std::log(tgrid_[k]);
  }
  if (nbeta > 0) {
    beta_lo_ = grid_.front();
    beta_hi_ = grid_.back();
  }
  // The closed cubic's nodes and denominators for every start index.  Only
  // stencils of distinct betas above 1 are ever used.
  if (nbeta >= 4) {
    stencils_.resize(static_cast<std::size_t>(nbeta) - 3);
    for (std::size_t s = 0; s < stencils_.size(); ++s) {
      Stencil& st = stencils_[s];
      for (int i = 0; i < 4; ++i) st.z[i] = log_tgrid_[s + i];
      for (int i = 0; i < 4; ++i) {
        double den = 1.0;
        for (int j = 0; j < 4; ++j)
          if (j != i) den *= st.z[i] - st.z[j];
        st.inv[i] = (tgrid_[s] >= 1.0 && den != 0.0) ? 1.0 / den : 0.0;
      }
    }
  }

  // The nodes: per multipole the open series, the closed points by grid
  // index and the integer run, each x beside its D.
  const std::size_t nblocks = table_.blocks.size();
  std::size_t total = 0;
  for (std::size_t j = 0; j < nblocks; ++j)
    total += 2 * static_cast<std::size_t>(nbeta) +
             std::min(table_.blocks[j].closed.size(), static_cast<std::size_t>(std::max(h.nintbeta, 0)));
  nodes_.assign(total, Node{kNaN, kNaN});
  departures_.assign(nblocks * static_cast<std::size_t>(std::max(nbeta, 0)), 0.0);
  std::size_t at = 0;
  blocks_.resize(nblocks);
  for (std::size_t j = 0; j < nblocks; ++j) {
    const table::MultipoleBlock& mb = table_.blocks[j];
    Block& b = blocks_[j];
    b.l = mb.l;
    b.nclosed = static_cast<std::int32_t>(mb.closed.size());
    b.nrun = std::min(b.nclosed, h.nintbeta);
    b.first_grid = nbeta - (b.nclosed - b.nrun);
    b.log_l = std::log(b.l + 0.5);
    b.closed_top = b.nclosed > 0 ? mb.closed.beta.front() : 0.0;
    b.acc = table::multipole_accuracy(b.l);
    b.lowest_start = 0;
    while (b.lowest_start < nbeta - 4 && tgrid_[b.lowest_start] < b.l + 1) ++b.lowest_start;
    Node* open = nodes_.data() + at;
    Node* cgrid = open + nbeta;
    Node* run = cgrid + nbeta;
    at += 2 * static_cast<std::size_t>(nbeta) + static_cast<std::size_t>(std::max(b.nrun, 0));
    b.open = open;
    b.cgrid = cgrid;
    b.run = run;
    for (std::int32_t k = 0; k < nbeta && static_cast<std::size_t>(k) < mb.open.size(); ++k)
      open[k] = {mb.open.x[k], mb.open.D[k]};
    double* departure = departures_.data() + j * static_cast<std::size_t>(std::max(nbeta, 0));
    b.open_departure = departure;
    for (std::int32_t k = 0; k < nbeta && static_cast<std::size_t>(k) < mb.open.size(); ++k)
      departure[k] = open_departure(b.l, grid_[k], open[k].x, open[k].D);
    for (std::int32_t d = 1; d <= b.nrun; ++d)
      run[d - 1] = {mb.closed.x[b.nclosed - d], mb.closed.D[b.nclosed - d]};
    for (std::int32_t k = 0; k < nbeta; ++k) {
      if (k >= b.first_grid) {
        const std::int32_t i = nbeta - 1 - k;
        cgrid[k] = {mb.closed.x[i], mb.closed.D[i]};
      } else if (b.nrun >= 1 && tgrid_[k] < 2147483647.0) {
        const std::int32_t d = std::clamp(static_cast<std::int32_t>(tgrid_[k]) - b.l, 1, b.nrun);
        cgrid[k] = run[d - 1];
      }
    }
  }

  if (blocks_.empty()) return;
  lfirst_ = blocks_.front().l;
  llast_ = blocks_.back().l;
  // One slot per integer l of the range, only where some query can give a
  // value (a grid for a cubic, or an integer run), so that what a file
  // makes the query allocate per l is justified by the pairs it holds.  The
  // reader bounds the multipoles by the largest a table can have; a
  // hand-made table gets the same bound here rather than an allocation as
  // large as its range.
  const bool answers = nbeta >= 4 || std::any_of(blocks_.begin(), blocks_.end(),
                                                 [](const Block& b) { return b.nrun >= 4; });
  if (!answers) return;
  if (static_cast<std::int64_t>(llast_) - lfirst_ >= table::largest_multipole())
    throw std::length_error("multipoles too far apart for a table");
  const std::int32_t nl = static_cast<std::int32_t>(blocks_.size());
  slots_.resize(static_cast<std::size_t>(llast_ - lfirst_) + 1);
  std::int32_t j = 0;  // the last multipole <= l
  for (std::size_t i_slot = 0; i_slot < slots_.size(); ++i_slot) {
    const std::int32_t l = lfirst_ + static_cast<std::int32_t>(i_slot);
    while (j + 1 < nl && blocks_[j + 1].l <= l) ++j;
    LSlot& s = slots_[i_slot];
    s.log_l = std::log(l + 0.5);
    if (blocks_[j].l == l) {
      s.stored = j;
      continue;
    }
    if (nl < 4) continue;  // too few multipoles to interpolate between
    s.start = std::clamp(j - 1, 0, nl - 4);
    double z[4], zh[4];
    for (int i = 0; i < 4; ++i) {
      z[i] = l_coordinate_low(blocks_[s.start + i].l);
      zh[i] = l_coordinate_high(blocks_[s.start + i].l);
    }
    const double at = l_coordinate_low(l);
    lagrange<4>(z, at, s.w);
    lagrange<4>(zh, l_coordinate_high(l), s.wh);
    // The two quadratics: without the first node, and without the last.
    lagrange<3>(z + 1, at, s.wq[0] + 1);
    lagrange<3>(z, at, s.wq[1]);
    // Unevenly spaced multipoles around l (the dense start of the list):
    // the cubic and its quadratics can agree while all of them miss, so the
    // stencil shifted by one multipole is compared too.
    if (l >= kShiftedBelow) continue;
    const std::int32_t lo = std::max(s.start - 1, 0), hi = std::min(s.start + 4, nl - 1);
    bool uneven = false;
    for (std::int32_t i = lo + 1; i < hi; ++i)
      uneven = uneven || blocks_[i + 1].l - blocks_[i].l != blocks_[lo + 1].l - blocks_[lo].l;
    if (!uneven) continue;
    // Shifted up by one multipole; down where the list ends.
    const std::int32_t alt = s.start + 1 <= nl - 4 ? s.start + 1 : s.start - 1;
    if (alt < 0) continue;
    s.alt = alt;
    s.shifted = static_cast<std::int32_t>(shifted_.size());
    ShiftedWeights& w = shifted_.emplace_back();
    for (int i = 0; i < 4; ++i) {
      z[i] = l_coordinate_low(blocks_[alt + i].l);
      zh[i] = l_coordinate_high(blocks_[alt + i].l);
    }
    lagrange<4>(z, at, w.wa);
    lagrange<4>(zh, l_coordinate_high(l), w.wah);
  }
}

int TableQuery::open(const std::string& path, std::unique_ptr<TableQuery>& out) noexcept {
  try {
    out = std::make_unique<TableQuery>(table::read_table(path));
    return VANTREL_OK;
  } catch (const table::TableFormatError&) {
    return VANTREL_EFORMAT;
  } catch (const table::TableReadError& e) {
    return e.kind() == table::TableReadError::Kind::open ? VANTREL_EOPEN : VANTREL_EIO;
  } catch (const std::bad_alloc&) {
    return VANTREL_ENOMEM;
  } catch (const std::length_error&) {
    return VANTREL_ENOMEM;
  } catch (...) {
    return VANTREL_EINTERNAL;
  }
}

std::int32_t TableQuery::index_of(std::int32_t l) const {
  const auto it = std::lower_bound(blocks_.begin(), blocks_.end(), l,
                                   [](const Block& b, std::int32_t v) { return b.l < v; });
  return it != blocks_.end() && it->l == l ? static_cast<std::int32_t>(it - blocks_.begin()) : -1;
}

int TableQuery::cutoff(std::int32_t l, double beta, std::int32_t K,
                       QueryCutoff& out) const noexcept {
  if (K != -1 && K != 1) {
    set_nan(out);
    return VANTREL_EK;
  }
  if (!(beta > 0.0) || !std::isfinite(beta)) {
    set_nan(out);
    return VANTREL_EBETA;
  }
  if (slots_.empty() || l < lfirst_ || l > llast_) {
    set_nan(out);
    return VANTREL_ERANGE;
  }
  int status = (K == -1) ? open_cutoff(l, beta, out) : closed_cutoff(l, beta, out);
  // A value is never handed out unless it is a number.
  if (status == VANTREL_OK && !(std::isfinite(out.x) && std::isfinite(out.D) && std::isfinite(out.err)))
    status = VANTREL_EFORMAT;
  if (status != VANTREL_OK) set_nan(out);
  return status;
}

}  // namespace vantrel::query
