#include "lib/table_query.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <new>
#include <utility>

#include "table/format.hpp"
#include "table/grid.hpp"

namespace vantrel::lib {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The two coordinates in which y = x - ln(l + 1/2) is interpolated between
// multipoles: (l + 1/2)^(-1/2) where the cutoff hardly depends on beta
// (beta / (l + 1/2) well below 1), and (l + 1/2)^(-2/3), the turning
// point's own scale, where it lies in the oscillating function's shadow
// (beta / (l + 1/2) well above 1).
double l_coordinate_low(double l) { return 1.0 / std::sqrt(l + 0.5); }
double l_coordinate_high(double l) { return std::pow(l + 0.5, -2.0 / 3.0); }

// Lagrange weights of the nodes z[0..n-1] at z.
template <int n>
void lagrange(const double* z, double at, double* w) {
  for (int i = 0; i < n; ++i) {
    double num = 1.0, den = 1.0;
    for (int j = 0; j < n; ++j) {
      if (j == i) continue;
      num *= at - z[j];
      den *= z[i] - z[j];
    }
    w[i] = num / den;
  }
}

// Cubic over four equally spaced values v[0..3] at position q (node i at
// q = i), and the difference from the quadratic through the three nodes
// nearest q.
struct Cubic {
  double value, diff;
};

inline Cubic uniform_cubic(double v0, double v1, double v2, double v3, double q) {
  const double a = q, b = q - 1.0, c = q - 2.0, d = q - 3.0;
  const double cubic = -b * c * d / 6.0 * v0 + a * c * d / 2.0 * v1 - a * b * d / 2.0 * v2 +
                       a * b * c / 6.0 * v3;
  // The cubic minus the quadratic on three of its nodes is the third
  // difference times the product over those three, over 6; the larger of
  // the two quadratics' differences is kept.
  const double third = (v3 - 3.0 * v2 + 3.0 * v1 - v0) / 6.0;
  return {cubic, std::max(std::fabs(third * a * b * c), std::fabs(third * b * c * d))};
}

inline double uniform_cubic_value(double v0, double v1, double v2, double v3, double q) {
  const double a = q, b = q - 1.0, c = q - 2.0, d = q - 3.0;
  return -b * c * d / 6.0 * v0 + a * c * d / 2.0 * v1 - a * b * d / 2.0 * v2 + a * b * c / 6.0 * v3;
}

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

  blocks_.resize(table_.blocks.size());
  for (std::size_t j = 0; j < blocks_.size(); ++j) {
    const table::MultipoleBlock& mb = table_.blocks[j];
    Block& b = blocks_[j];
    b.l = mb.l;
    b.nclosed = static_cast<std::int32_t>(mb.closed.size());
    b.nrun = std::min(b.nclosed, h.nintbeta);
    b.first_grid = nbeta - (b.nclosed - b.nrun);
    b.log_l = std::log(b.l + 0.5);
    b.closed_top = b.nclosed > 0 ? mb.closed.beta.front() : 0.0;
    b.ox = mb.open.x.data();
    b.oD = mb.open.D.data();
    b.cx = mb.closed.x.data();
    b.cD = mb.closed.D.data();
  }

  if (blocks_.empty()) return;
  lfirst_ = blocks_.front().l;
  llast_ = blocks_.back().l;
  const std::int32_t nl = static_cast<std::int32_t>(blocks_.size());
  slots_.resize(static_cast<std::size_t>(llast_ - lfirst_) + 1);
  std::int32_t j = 0;  // the last multipole <= l
  for (std::int32_t l = lfirst_; l <= llast_; ++l) {
    while (j + 1 < nl && blocks_[j + 1].l <= l) ++j;
    LSlot& s = slots_[l - lfirst_];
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
  }
}

int TableQuery::open(const std::string& path, std::unique_ptr<TableQuery>& out) noexcept {
  try {
    out = std::make_unique<TableQuery>(table::read_table(path));
    return VANTREL_OK;
  } catch (const table::TableFormatError&) {
    return VANTREL_EFORMAT;
  } catch (const table::TableReadError& e) {
    // The reader names the step that failed: opening or reading.
    const std::string what = e.what();
    return what.rfind("cannot open", 0) == 0 ? VANTREL_EOPEN : VANTREL_EIO;
  } catch (const std::bad_alloc&) {
    return VANTREL_ENOMEM;
  } catch (const std::length_error&) {
    return VANTREL_ENOMEM;
  } catch (...) {
    return VANTREL_EINTERNAL;
  }
}

std::int32_t TableQuery::index_of(std::int32_t l) const {
  if (l < lfirst_ || l > llast_ || slots_.empty()) return -1;
  return slots_[l - lfirst_].stored;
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
  const int status = (K == -1) ? open_cutoff(l, beta, out) : closed_cutoff(l, beta, out);
  if (status != VANTREL_OK) set_nan(out);
  return status;
}

// --- Open geometry.

TableQuery::Interp TableQuery::open_at(const Block& b, double log_beta) const {
  const std::int32_t n = nbeta();
  const double t = (log_beta - log_betamin_) * nperfold_;
  if (t < 0.0 || t > n - 1) {
    // Beyond an end: the last two points continued linearly; the quadratic
    // through the last three gives the difference.
    const bool low = t < 0.0;
    const std::int32_t e = low ? 0 : n - 1, s = low ? 1 : -1;
    const double q = low ? -t : t - (n - 1);  // distance beyond the end, in steps
    const double x0 = b.ox[e], x1 = b.ox[e + s], x2 = b.ox[e + 2 * s];
    const double lin = x0 - q * (x1 - x0);
    const double quad = lin + 0.5 * q * (q + 1.0) * (x2 - 2.0 * x1 + x0);
    const double D = b.oD[e] - q * (b.oD[e + s] - b.oD[e]);
    return {lin, D, quad - lin};
  }
  const std::int32_t k = std::min(static_cast<std::int32_t>(t), n - 1);
  const std::int32_t s = std::clamp(k - 1, 0, n - 4);
  const double q = t - s;
  const Cubic c = uniform_cubic(b.ox[s], b.ox[s + 1], b.ox[s + 2], b.ox[s + 3], q);
  const double D = uniform_cubic_value(b.oD[s], b.oD[s + 1], b.oD[s + 2], b.oD[s + 3], q);
  return {c.value, D, c.diff};
}

int TableQuery::open_cutoff(std::int32_t l, double beta, QueryCutoff& out) const {
  const std::int32_t n = nbeta();
  if (n < 4) return VANTREL_ERANGE;
  if (beta < beta_lo_ || beta > beta_hi_) return VANTREL_ERANGE;
  const LSlot& slot = slots_[l - lfirst_];
  const double log_beta = std::log(beta);
  if (slot.stored >= 0) {
    const Block& b = blocks_[slot.stored];
    const double acc = table::multipole_accuracy(l);
    // A stored grid beta: its own values.
    const double t = (log_beta - log_betamin_) * nperfold_;
    const std::int32_t k = static_cast<std::int32_t>(std::lround(t));
    for (std::int32_t i = std::max(k - 1, 0); i <= std::min(k + 1, n - 1); ++i) {
      if (grid_[i] == beta) {
        out = {b.ox[i], b.oD[i], acc};
        return VANTREL_OK;
      }
    }
    const Interp r = open_at(b, log_beta);
    out = {r.x, r.D, kErrSafety * std::fabs(r.dx) + acc};
    return VANTREL_OK;
  }
  if (blocks_.size() < 4) return VANTREL_ERANGE;
  // Between multipoles: y = x - ln(l + 1/2) of each neighbour at
  // ln beta + sc (ln(l' + 1/2) - ln(l + 1/2)), sc = nu / (1 + nu): the same
  // beta / (l + 1/2) where beta is large against l, the same beta where it
  // is small (there the cutoff radius no longer depends on beta).
  const double nu = beta / (l + 0.5);
  const double sc = nu / (1.0 + nu);
  Interp ys[4];
  for (int i = 0; i < 4; ++i) {
    const Block& b = blocks_[slot.start + i];
    ys[i] = open_at(b, log_beta + sc * (b.log_l - slot.log_l));
    ys[i].x -= b.log_l;
  }
  out = combine(slot, ys, sc * sc);
  return VANTREL_OK;
}

QueryCutoff TableQuery::combine(const LSlot& slot, const Interp* ys, double high) const {
  double y = 0.0, qa = 0.0, qb = 0.0, D = 0.0, along_beta = 0.0;
  for (int i = 0; i < 4; ++i) {
    const double w = (1.0 - high) * slot.w[i] + high * slot.wh[i];
    y += w * ys[i].x;
    qa += slot.wq[0][i] * ys[i].x;
    qb += slot.wq[1][i] * ys[i].x;
    D += w * ys[i].D;
    along_beta += std::fabs(w * ys[i].dx);
  }
  const double along_l = std::max(std::fabs(y - qa), std::fabs(y - qb));
  const double acc = table::multipole_accuracy(blocks_[slot.start].l);
  return {y + slot.log_l, D, kErrSafety * (along_l + along_beta) + acc};
}

// --- Closed geometry.

void TableQuery::closed_node(const Block& b, std::int32_t k, double& x, double& D) const {
  if (k >= b.first_grid) {
    const std::int32_t i = nbeta() - 1 - k;
    x = b.cx[i];
    D = b.cD[i];
    return;
  }
  const std::int32_t d = static_cast<std::int32_t>(tgrid_[k]) - b.l;
  const std::int32_t i = b.nclosed - std::clamp(d, 1, b.nrun);
  x = b.cx[i];
  D = b.cD[i];
}

TableQuery::Interp TableQuery::closed_grid_at(const Block& b, double beta) const {
  const std::int32_t n = nbeta();
  const double log_beta = std::log(beta);
  std::int32_t k = static_cast<std::int32_t>((log_beta - log_betamin_) * nperfold_);
  k = std::clamp(k, 0, n - 1);
  while (k + 1 < n && tgrid_[k + 1] <= beta) ++k;
  while (k > 0 && tgrid_[k] > beta) --k;
  if (k >= b.first_grid && tgrid_[k] == beta) {
    const std::int32_t i = n - 1 - k;
    return {b.cx[i], b.cD[i], 0.0};
  }
  if (beta > b.closed_top) {
    // A neighbour asked beyond its top: its last two points continued
    // linearly in ln beta.
    double x0, D0, x1, D1, x2, D2;
    closed_node(b, n - 1, x0, D0);
    closed_node(b, n - 2, x1, D1);
    closed_node(b, n - 3, x2, D2);
    const double z0 = log_tgrid_[n - 1], z1 = log_tgrid_[n - 2], z2 = log_tgrid_[n - 3];
    const double q = (log_beta - z0) / (z0 - z1);
    const double lin = x0 + q * (x0 - x1);
    const double D = D0 + q * (D0 - D1);
    double z[3] = {z0, z1, z2}, w[3];
    lagrange<3>(z, log_beta, w);
    const double quad = w[0] * x0 + w[1] * x1 + w[2] * x2;
    return {lin, D, quad - lin};
  }
  // Four nodes around beta, all of them closed betas above l.
  std::int32_t s = std::clamp(k - 1, 0, n - 4);
  while (s < n - 4 && tgrid_[s] < b.l + 1) ++s;
  double z[4], xs[4], Ds[4];
  for (int i = 0; i < 4; ++i) {
    closed_node(b, s + i, xs[i], Ds[i]);
    z[i] = log_tgrid_[s + i];
  }
  double w[4], wa[3], wb[3];
  lagrange<4>(z, log_beta, w);
  lagrange<3>(z + 1, log_beta, wa);
  lagrange<3>(z, log_beta, wb);
  const double x = w[0] * xs[0] + w[1] * xs[1] + w[2] * xs[2] + w[3] * xs[3];
  const double D = w[0] * Ds[0] + w[1] * Ds[1] + w[2] * Ds[2] + w[3] * Ds[3];
  const double xa = wa[0] * xs[1] + wa[1] * xs[2] + wa[2] * xs[3];
  const double xb = wb[0] * xs[0] + wb[1] * xs[1] + wb[2] * xs[2];
  return {x, D, std::max(std::fabs(x - xa), std::fabs(x - xb))};
}

TableQuery::Interp TableQuery::closed_at(const Block& b, double beta) const {
  const double d = beta - b.l;
  if (d <= b.nrun) {
    const double fd = std::floor(d);
    if (fd == d) {
      const std::int32_t i = b.nclosed - static_cast<std::int32_t>(d);
      return {b.cx[i], b.cD[i], 0.0};
    }
    // Cubic in beta over four consecutive integer betas of the run.
    const std::int32_t s = std::clamp(static_cast<std::int32_t>(fd) - 1, 1, b.nrun - 3);
    const double q = d - s;
    const std::int32_t i0 = b.nclosed - s;  // index of offset s; offsets s+1.. lie below it
    const Cubic c = uniform_cubic(b.cx[i0], b.cx[i0 - 1], b.cx[i0 - 2], b.cx[i0 - 3], q);
    const double D = uniform_cubic_value(b.cD[i0], b.cD[i0 - 1], b.cD[i0 - 2], b.cD[i0 - 3], q);
    return {c.value, D, c.diff};
  }
  return closed_grid_at(b, beta);
}

int TableQuery::closed_cutoff(std::int32_t l, double beta, QueryCutoff& out) const {
  if (beta < l + 1.0) return VANTREL_ENOMODE;
  const LSlot& slot = slots_[l - lfirst_];
  if (slot.stored >= 0) {
    const Block& b = blocks_[slot.stored];
    if (b.nrun < 4 || beta > b.closed_top) return VANTREL_ERANGE;
    if (beta > b.l + b.nrun && nbeta() - b.first_grid < 2) return VANTREL_ERANGE;
    const Interp r = closed_at(b, beta);
    const double acc = table::multipole_accuracy(l);
    out = {r.x, r.D, r.dx == 0.0 ? acc : kErrSafety * std::fabs(r.dx) + acc};
    return VANTREL_OK;
  }
  if (blocks_.size() < 4) return VANTREL_ERANGE;
  // The range: up to the lower of the top closed betas of the multipoles
  // around l.
  const std::int32_t j = slot.start + ((l < blocks_[slot.start + 1].l) ? 0 : (l < blocks_[slot.start + 2].l) ? 1 : 2);
  if (beta > std::min(blocks_[j].closed_top, blocks_[j + 1].closed_top)) return VANTREL_ERANGE;
  // Every neighbour at the same offset beta - l: an integer beta maps to
  // integer betas, each above its multipole.
  const double d = beta - l;
  const double nu = beta / (l + 0.5);
  const double sc = nu / (1.0 + nu);
  Interp ys[4];
  for (int i = 0; i < 4; ++i) {
    const Block& b = blocks_[slot.start + i];
    if (b.nrun < 4 || nbeta() - b.first_grid < 3) return VANTREL_ERANGE;
    ys[i] = closed_at(b, b.l + d);
    ys[i].x -= b.log_l;
  }
  out = combine(slot, ys, sc * sc);
  return VANTREL_OK;
}

}  // namespace vantrel::lib
