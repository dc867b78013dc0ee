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

// Below this multipole the list may be unevenly spaced, and the error
// estimate between multipoles compares a shifted stencil as well.
constexpr std::int32_t kShiftedBelow = 150;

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

// Cubic Lagrange weights of four equally spaced nodes (node i at q = i) at
// position q.  x and D share them; the value is w0 v0 + w1 v1 - w2 v2 + w3 v3.
struct Uniform {
  double w0, w1, w2, w3;
  double a, b, c, d;  // q - i
};

constexpr double kSixth = 1.0 / 6.0;

inline Uniform uniform_weights(double q) {
  const double a = q, b = q - 1.0, c = q - 2.0, d = q - 3.0;
  return {-b * c * d * kSixth, a * c * d * 0.5, a * b * d * 0.5, a * b * c * kSixth, a, b, c, d};
}

inline double uniform_value(const Uniform& u, double v0, double v1, double v2, double v3) {
  return u.w0 * v0 + u.w1 * v1 - u.w2 * v2 + u.w3 * v3;
}

// The cubic minus the quadratic on three of its nodes is the third
// difference times the product over those three, over 6; the larger of the
// two quadratics' differences is kept.
inline double uniform_diff(const Uniform& u, double v0, double v1, double v2, double v3) {
  const double third = (v3 - 3.0 * v2 + 3.0 * v1 - v0) * kSixth;
  return std::max(std::fabs(third * u.a * u.b * u.c), std::fabs(third * u.b * u.c * u.d));
}

// ln(beta + delta) from ln beta, for |delta| small against beta:
// ln(1 + delta / beta) = 2 atanh(t), t = delta / (2 beta + delta), whose odd
// series converges fast for small t; a logarithm of its own otherwise.
inline double log_shifted(double log_beta, double beta, double delta, double shifted) {
  const double t = delta / (2.0 * beta + delta);
  if (!(std::fabs(t) <= 0.07)) return std::log(shifted);
  // |t| <= 0.07: the terms after t^17 / 17 lie below 1e-21 t.
  const double t2 = t * t;
  double p = 1.0 / 17.0;
  p = 1.0 / 15.0 + t2 * p;
  p = 1.0 / 13.0 + t2 * p;
  p = 1.0 / 11.0 + t2 * p;
  p = 1.0 / 9.0 + t2 * p;
  p = 1.0 / 7.0 + t2 * p;
  p = 1.0 / 5.0 + t2 * p;
  p = 1.0 / 3.0 + t2 * p;
  p = 1.0 + t2 * p;
  return log_beta + 2.0 * t * p;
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

inline QueryCutoff TableQuery::combine(const LSlot& slot, const Interp* ys, double high,
                                       const Interp* fifth) const {
  double y = 0.0, qa = 0.0, qb = 0.0, D = 0.0, along_beta = 0.0;
  for (int i = 0; i < 4; ++i) {
    const double w = (1.0 - high) * slot.w[i] + high * slot.wh[i];
    y += w * ys[i].x;
    qa += slot.wq[0][i] * ys[i].x;
    qb += slot.wq[1][i] * ys[i].x;
    D += w * ys[i].D;
    along_beta += std::fabs(w * ys[i].dx);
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
  return {y + slot.log_l, D, kErrSafety * (along_l + along_beta) + blocks_[slot.start].acc};
}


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
    return {lin, D, quad - lin};
  }
  const std::int32_t k = std::min(static_cast<std::int32_t>(t), n - 1);
  const std::int32_t s = std::clamp(k - 1, 0, n - 4);
  const Uniform u = uniform_weights(t - s);
  v += s;
  return {uniform_value(u, v[0].x, v[1].x, v[2].x, v[3].x),
          uniform_value(u, v[0].D, v[1].D, v[2].D, v[3].D),
          uniform_diff(u, v[0].x, v[1].x, v[2].x, v[3].x)};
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
        out = {b.open[i].x, b.open[i].D, b.acc};
        return VANTREL_OK;
      }
    }
    const Interp r = open_at(b, log_beta);
    out = {r.x, r.D, kErrSafety * std::fabs(r.dx) + b.acc};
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
    // Every neighbour inside the grid: the four cubics side by side.
    const Node* v[4];
    double q[4];
    for (int i = 0; i < 4; ++i) {
      const std::int32_t s = std::clamp(static_cast<std::int32_t>(t[i]) - 1, 0, n - 4);
      q[i] = t[i] - s;
      v[i] = bs[i].open + s;
    }
    for (int i = 0; i < 4; ++i) {
      const Uniform u = uniform_weights(q[i]);
      const Node* p = v[i];
      ys[i] = {uniform_value(u, p[0].x, p[1].x, p[2].x, p[3].x) - bs[i].log_l,
               uniform_value(u, p[0].D, p[1].D, p[2].D, p[3].D),
               uniform_diff(u, p[0].x, p[1].x, p[2].x, p[3].x)};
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

// --- Closed geometry.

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

TableQuery::Interp TableQuery::closed_grid_at(const Block& b, double beta, double log_beta) const {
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
    lagrange<3>(z, log_beta, w);
    const double quad = w[0] * x0 + w[1] * x1 + w[2] * x2;
    return {lin, D, quad - lin};
  }
  // Four nodes around beta, all of them closed betas above l.
  return grid_cubic(b, grid_start(b, k), log_beta);
}

TableQuery::Interp TableQuery::closed_at(const Block& b, double beta, double log_beta) const {
  const double d = beta - b.l;
  if (d <= b.nrun) {
    const double fd = std::floor(d);
    if (fd == d) {
      const Node& p = b.run[static_cast<std::int32_t>(d) - 1];
      return {p.x, p.D, 0.0};
    }
    // Cubic in beta over four consecutive integer betas of the run.
    const std::int32_t s = std::clamp(static_cast<std::int32_t>(fd) - 1, 1, b.nrun - 3);
    const Uniform u = uniform_weights(d - s);
    const Node* v = b.run + (s - 1);  // offsets s ... s + 3
    return {uniform_value(u, v[0].x, v[1].x, v[2].x, v[3].x),
            uniform_value(u, v[0].D, v[1].D, v[2].D, v[3].D),
            uniform_diff(u, v[0].x, v[1].x, v[2].x, v[3].x)};
  }
  return closed_grid_at(b, beta, log_beta);
}

int TableQuery::closed_cutoff(std::int32_t l, double beta, QueryCutoff& out) const {
  if (beta < l + 1.0) return VANTREL_ENOMODE;
  const LSlot& slot = slots_[l - lfirst_];
  if (slot.stored >= 0) {
    const Block& b = blocks_[slot.stored];
    if (b.nrun < 4 || beta > b.closed_top) return VANTREL_ERANGE;
    const bool grid = beta - b.l > b.nrun;  // as closed_at decides it
    if (grid && nbeta() - b.first_grid < 2) return VANTREL_ERANGE;
    const Interp r = closed_at(b, beta, grid ? std::log(beta) : 0.0);
    out = {r.x, r.D, r.dx == 0.0 ? b.acc : kErrSafety * std::fabs(r.dx) + b.acc};
    return VANTREL_OK;
  }
  if (blocks_.size() < 4) return VANTREL_ERANGE;
  // The range: up to the lower of the top closed betas of the multipoles
  // around l.
  const std::int32_t j = slot.start + ((l < blocks_[slot.start + 1].l) ? 0 : (l < blocks_[slot.start + 2].l) ? 1 : 2);
  if (beta > std::min(blocks_[j].closed_top, blocks_[j + 1].closed_top)) return VANTREL_ERANGE;
  // Every neighbour at the same offset beta - l: an integer beta maps to
  // integer betas, each above its multipole.  Above the run a neighbour's
  // logarithm comes from ln beta by a short series.
  const double d = beta - l;
  const double nu = beta / (l + 0.5);
  const double sc = nu / (1.0 + nu);
  const Block* bs = blocks_.data() + slot.start;
  Interp ys[4];
  bool all_grid = true;  // every neighbour above its run and below its top
  for (int i = 0; i < 4; ++i) {
    const Block& b = bs[i];
    if (b.nrun < 4 || nbeta() - b.first_grid < 3) return VANTREL_ERANGE;
    const double shifted = b.l + d;
    all_grid = all_grid && shifted - b.l > b.nrun && shifted <= b.closed_top;
  }
  // ln beta, taken once and only if some neighbour lies above its run.
  double log_beta = 0.0;
  bool have_log = false;
  auto ln_beta = [&] {
    if (!have_log) {
      log_beta = std::log(beta);
      have_log = true;
    }
    return log_beta;
  };
  // The neighbour the shifted stencil adds, at the same offset, where the
  // slot uses one and that multipole has the closed points to interpolate.
  Interp fifth_y;
  const Interp* fifth = nullptr;
  if (slot.alt >= 0) {
    const Block& b = blocks_[slot.alt > slot.start ? slot.start + 4 : slot.start - 1];
    if (b.nrun >= 4 && nbeta() - b.first_grid >= 3) {
      const double shifted = b.l + d;
      const double z = shifted - b.l > b.nrun  // as closed_at decides it
                           ? log_shifted(ln_beta(), beta, static_cast<double>(b.l - l), shifted)
                           : 0.0;
      fifth_y = closed_at(b, shifted, z);
      fifth_y.x -= b.log_l;
      fifth = &fifth_y;
    }
  }
  if (all_grid) {
    const double ln = ln_beta();
    for (int i = 0; i < 4; ++i) {
      const Block& b = bs[i];
      const double shifted = b.l + d;
      const double z = log_shifted(ln, beta, static_cast<double>(b.l - l), shifted);
      const std::int32_t k = grid_index(shifted, z);
      if (k >= b.first_grid && tgrid_[k] == shifted) {
        ys[i] = {b.cgrid[k].x - b.log_l, b.cgrid[k].D, 0.0};
        continue;
      }
      ys[i] = grid_cubic(b, grid_start(b, k), z);
      ys[i].x -= b.log_l;
    }
    out = combine(slot, ys, sc * sc, fifth);
    return VANTREL_OK;
  }
  for (int i = 0; i < 4; ++i) {
    const Block& b = bs[i];
    const double shifted = b.l + d;
    const double log_shifted_beta = shifted - b.l > b.nrun  // as closed_at decides it
                                        ? log_shifted(ln_beta(), beta, static_cast<double>(b.l - l), shifted)
                                        : 0.0;
    ys[i] = closed_at(b, shifted, log_shifted_beta);
    ys[i].x -= b.log_l;
  }
  out = combine(slot, ys, sc * sc, fifth);
  return VANTREL_OK;
}

}  // namespace vantrel::lib
