// Every multipole of a list on a grid of chi, one (beta, K).  One column
// per chi: the recurrence of phi_kernel.hpp runs once up to the largest
// multipole and hands every multipole of the list over as it passes (so a
// value costs about one recurrence step), with its coefficients from
// tables filled once per call.  Columns run eight or sixteen at a time in
// vector lanes (phi_lanes.hpp); the few a lane cannot take run alone.
// Worker threads take units of consecutive columns (the pattern of the
// exact batch: jthreads, an atomic counter, no allocation in the
// per-value loops); a column depends on its chi alone, so the bits do not
// depend on the number of threads or on the order of the chi.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "exact/exact_cutoff.hpp"
#include "exact/phi.hpp"
#include "exact/phi_kernel.hpp"
#include "exact/phi_lanes.hpp"

namespace vantrel::exact {

namespace {

using namespace phi_detail;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Columns a worker takes at a time (a unit), in the order given: all of
// them for one thread, else half a thread's share, between kMinUnit and
// kMaxUnit columns.  Its
// lanes are grouped by turning index within it (phi_lanes.hpp), and the
// rows of its piece of the output are written band after band of kBand
// rows: the wider the unit, the longer the runs of a row written together
// and the less the lanes of a shuffled grid differ within a group.
constexpr std::size_t kMinUnit = 128, kMaxUnit = 1024;
constexpr std::size_t kBand = 16;

// A row's status: the function's domain, and with a threshold the exact
// cutoff's multipoles too (a row whose threshold cannot be placed fails
// rather than coming back uncut).
Status row_status(std::int32_t l, double beta, std::int32_t K, Threshold kind) {
  const Status s = phi_check_l(l, beta, K);
  if (s == Status::ok && kind != Threshold::none && l > kMaxL) return Status::bad_l;
  return s;
}

}  // namespace

Status phi_grid(double beta, std::int32_t K, std::size_t nl, const std::int32_t* ls, std::size_t nchi,
                const double* chis, double* phi, double* dphi, Threshold kind, double threshold,
                double* chi_cut, unsigned threads, const double* chi_from) {
  auto fill_all = [&](Status s) {
    std::fill(phi, phi + nl * nchi, kNaN);
    if (dphi) std::fill(dphi, dphi + nl * nchi, kNaN);
    if (chi_cut) std::fill(chi_cut, chi_cut + nl, kNaN);
    return s;
  };
  Status s = phi_check_geometry(K, beta);
  if (s != Status::ok) return fill_all(s);
  if (K == 1) beta = closed_beta(beta);  // within kModeTolerance of a mode: that mode
  if (kind != Threshold::none && kind != Threshold::lphi && kind != Threshold::phi) return fill_all(Status::bad_arg);
  if (kind != Threshold::none && !(threshold >= kMinEps && threshold <= kMaxEps)) return fill_all(Status::bad_eps);
  // An empty grid still checks its rows and gives their cutoffs (chi_cut).

  // Rows: the failing ones NaN; the others by distinct multipole,
  // ascending, each with the rows that ask for it.
  Status first = Status::ok;
  std::vector<std::int32_t> distinct;
  for (std::size_t i = 0; i < nl; ++i) {
    const Status r = row_status(ls[i], beta, K, kind);
    if (r != Status::ok) {
      if (first == Status::ok) first = r;
      std::fill(phi + i * nchi, phi + (i + 1) * nchi, kNaN);
      if (dphi) std::fill(dphi + i * nchi, dphi + (i + 1) * nchi, kNaN);
    } else {
      distinct.push_back(ls[i]);
    }
  }
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  const std::size_t nd = distinct.size();
  std::vector<std::size_t> row_start(nd + 1, 0), rows;
  {
    std::vector<std::size_t> which(nl, nd);
    for (std::size_t i = 0; i < nl; ++i) {
      if (row_status(ls[i], beta, K, kind) != Status::ok) continue;
      which[i] = static_cast<std::size_t>(std::lower_bound(distinct.begin(), distinct.end(), ls[i]) - distinct.begin());
      ++row_start[which[i] + 1];
    }
    for (std::size_t d = 0; d < nd; ++d) row_start[d + 1] += row_start[d];
    rows.resize(row_start[nd]);
    std::vector<std::size_t> fill(row_start.begin(), row_start.end() - 1);
    for (std::size_t i = 0; i < nl; ++i)
      if (which[i] < nd) rows[fill[which[i]]++] = i;
  }

  // Columns: the failing ones NaN in every row.
  std::vector<char> bad(nchi, 0);
  for (std::size_t j = 0; j < nchi; ++j) {
    const Status c = phi_check_chi(beta, K, chis[j]);
    if (c == Status::ok) continue;
    if (first == Status::ok) first = c;
    bad[j] = 1;  // NaN in every row (the blocks below)
  }

  // Each distinct multipole's cutoff chi (NaN: none, nothing set to zero).
  std::vector<double> cut(nd, kNaN);
  if (kind != Threshold::none && nd > 0) {
    std::vector<std::int32_t> cl, ck;
    std::vector<double> cb, ce;
    std::vector<std::size_t> which;
    for (std::size_t d = 0; d < nd; ++d) {
      const std::int32_t l = distinct[d];
      if (l < kMinL) continue;  // l = 0: never cut (l above kMaxL failed as a row)
      const double eps = kind == Threshold::lphi ? threshold : threshold * l;
      if (!(eps >= kMinEps && eps <= kMaxEps)) continue;
      cl.push_back(l);
      ck.push_back(K);
      cb.push_back(beta);
      ce.push_back(eps);
      which.push_back(d);
    }
    std::vector<Cutoff> out(cl.size());
    std::vector<Status> st(cl.size());
    exact_cutoffs(cl.size(), cl.data(), cb.data(), ck.data(), ce.data(), out.data(), st.data(), threads);
    for (std::size_t k = 0; k < which.size(); ++k)
      if (st[k] == Status::ok) cut[which[k]] = chi_of_r(std::exp(out[k].x) / beta, K);
  }
  if (chi_cut) {
    std::fill(chi_cut, chi_cut + nl, kNaN);
    for (std::size_t d = 0; d < nd; ++d)
      for (std::size_t q = row_start[d]; q < row_start[d + 1]; ++q) chi_cut[rows[q]] = cut[d];
  }
  if (nd == 0 || nchi == 0) return first;

  // The points, their plans, and the tables up to the highest index any
  // column reaches.
  const std::int32_t L = distinct.back();
  std::vector<PhiPoint> points(nchi);
  std::vector<Plan> plans(nchi);
  std::int32_t top = L + 1;
  for (std::size_t j = 0; j < nchi; ++j) {
    if (bad[j]) continue;
    points[j] = make_phi_point(beta, K, chis[j]);
    if (points[j].tiny) continue;
    plans[j] = plan(points[j], L);
    top = std::max(top, plans[j].N + 1);
  }
  const CoefficientTables tables(Coefficients{K == 0 ? 1.0 : beta, K}, top);
  std::vector<double> sign(nd, 1.0);
  if (K > 0)
    for (std::size_t d = 0; d < nd; ++d) sign[d] = reflection_sign(beta, distinct[d]);
  PhiShared shared = phi_shared(beta, K, top, tables, distinct.data(), nd, sign.data(), cut.data());
  shared.band = kBand;
  shared.phi = phi;
  shared.dphi = dphi;
  shared.stride = nchi;
  shared.row_start = row_start.data();
  shared.rows = rows.data();
  const std::size_t bands = (nd + shared.band - 1) / shared.band;

  const unsigned threads_wanted = thread_count(threads);
  // one unit for one thread, else two a thread (the units of a thread may differ in cost)
  const std::size_t shares = threads_wanted > 1 ? 2 * std::size_t{threads_wanted} : 1;
  const std::size_t unit =
      std::clamp<std::size_t>((nchi + shares - 1) / shares + kPhiLanes - 1, kMinUnit, kMaxUnit) / kPhiLanes *
      kPhiLanes;
  std::atomic<std::size_t> taken{0};
  const std::size_t units = (nchi + unit - 1) / unit;
  auto work = [&] {
    std::vector<Aside> aside(nd);
    std::vector<PhiGroup> groups(unit / kPhiLanes);
    // (written before they are read: no need to clear them)
    const auto kept = std::make_unique_for_overwrite<double[]>(groups.size() * bands * 3 * kPhiLanes);
    for (std::size_t g = 0; g < groups.size(); ++g) groups[g].kept = kept.get() + g * bands * 3 * kPhiLanes;
    const auto band_buffer = std::make_unique_for_overwrite<double[]>(2 * unit * shared.band);  // phi, dphi a row
    TableCoefficients co = tables.view();
    std::vector<std::size_t> lane_columns(unit);
    std::vector<long> slot_of(unit);  // column - begin -> its lane's slot in the band's buffer
    for (;;) {
      const std::size_t u = taken.fetch_add(1, std::memory_order_relaxed);
      if (u >= units) return;
      const std::size_t begin = u * unit, end = std::min(nchi, begin + unit);
      // The unit's columns in lanes, grouped by neighbouring turning index:
      // in the order given where that order is monotone in it (the groups
      // then store their lanes whole), else sorted.
      std::size_t lanes = 0;
      for (std::size_t j = begin; j < end; ++j)
        if (!bad[j] && takes_lane(points[j])) lane_columns[lanes++] = j;
      auto turn = [&](std::size_t s) { return points[lane_columns[s]].turn; };
      bool rising = true, falling = true;
      for (std::size_t s = 1; s < lanes; ++s) {
        rising = rising && turn(s - 1) <= turn(s);
        falling = falling && turn(s - 1) >= turn(s);
      }
      if (!rising && !falling)
        std::sort(lane_columns.begin(), lane_columns.begin() + static_cast<std::ptrdiff_t>(lanes),
                  [&](std::size_t x, std::size_t y) { return points[x].turn < points[y].turn; });
      // In order, the groups store their lanes whole into the rows;
      // otherwise into the band's buffer, whose rows are then written out
      // in order of their columns.
      bool in_order = lanes == end - begin;
      for (std::size_t s = 0; s < lanes && in_order; ++s) in_order = lane_columns[s] == begin + s;
      std::fill(slot_of.begin(), slot_of.end(), 0);  // columns not in lanes: written again below
      for (std::size_t s = 0; s < lanes; ++s) slot_of[lane_columns[s] - begin] = static_cast<long>(s);
      const std::size_t ngroups = (lanes + kPhiLanes - 1) / kPhiLanes;
      for (std::size_t g = 0; g < ngroups; ++g) {
        PhiGroup& group = groups[g];
        group.used = static_cast<int>(std::min<std::size_t>(kPhiLanes, lanes - g * kPhiLanes));
        for (int t = 0; t < group.used; ++t) {
          const std::size_t j = lane_columns[g * kPhiLanes + t];
          group.point[t] = &points[j];
          group.plan[t] = plans[j];
          group.chi[t] = chis[j];
        }
        group.first_column = lane_columns[g * kPhiLanes];
        group.buffer = in_order ? nullptr : band_buffer.get();
        group.buffer_width = unit;
        group.buffer_slot = g * kPhiLanes;
        phi_lanes_begin(shared, group);
      }
      // Band after band of rows, every group through each, so that a row's
      // piece of the unit is written whole while it is in cache (out of
      // order, from the band's buffer once every group has been through
      // it).
      for (std::size_t c = 0; c < bands; ++c) {
        for (std::size_t g = 0; g < ngroups; ++g) phi_lanes_rows(shared, groups[g], c);
        if (!in_order && lanes > 0) {
          const std::size_t lo = c * shared.band, hi = std::min(nd, lo + shared.band);
          phi_lanes_flush(shared, band_buffer.get(), unit, slot_of.data(), begin, end - begin, lo, hi);
        }
      }

      // The other columns one at a time, straight into their rows.
      for (std::size_t j = begin; j < end; ++j) {
        if (!bad[j] && takes_lane(points[j])) continue;
        auto put = [&, j](std::size_t d, const PhiValue& v) {
          double f = v.phi, g = v.dphi;
          if (points[j].reflected) {
            f *= sign[d];
            g *= sign[d];
          }
          if (!bad[j] && chis[j] < cut[d]) f = g = 0.0;  // a column outside the space stays NaN
          for (std::size_t q = row_start[d]; q < row_start[d + 1]; ++q) {
            phi[rows[q] * nchi + j] = f;
            if (dphi) dphi[rows[q] * nchi + j] = g;
          }
        };
        if (bad[j]) {
          for (std::size_t d = 0; d < nd; ++d) put(d, PhiValue{kNaN, kNaN, kNaN});
        } else if (points[j].tiny) {
          tiny_column(points[j], distinct.data(), nd, put);
        } else {
          column<false>(points[j], co, distinct.data(), nd, aside.data(), put);
        }
      }
    }
  };

  unsigned want = threads_wanted;
  want = static_cast<unsigned>(std::min<std::size_t>(want, units));
  std::vector<std::jthread> workers;
  workers.reserve(want > 0 ? want - 1 : 0);
  for (unsigned t = 1; t < want; ++t) {
    try {
      workers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads: the others take more blocks
    }
  }
  work();
  for (std::jthread& w : workers) w.join();
  if (chi_from)
    for (std::size_t i = 0; i < nl; ++i)
      if (row_status(ls[i], beta, K, kind) == Status::ok)
        for (std::size_t j = 0; j < nchi; ++j)
          if (!bad[j] && chis[j] < chi_from[i]) {
            phi[i * nchi + j] = 0.0;
            if (dphi) dphi[i * nchi + j] = 0.0;
          }
  return first;
}

}  // namespace vantrel::exact
