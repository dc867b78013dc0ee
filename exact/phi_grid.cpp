// Every multipole of a list on a grid of chi, one (beta, K).  One column
// per chi: the recurrence of phi_kernel.hpp runs once up to the highest
// multipole wanted at that chi and hands every multipole of the list over
// as it passes (so a value costs about one recurrence step), with its
// coefficients from tables filled once per call.  Columns run in groups of
// vector lanes (phi_lanes.hpp); the few a lane cannot take run alone.
// Worker threads take units of consecutive columns (the pattern of the
// exact batch: jthreads, an atomic counter, scratch bounded per thread and
// allocated before the per-value loops); a column depends on its chi
// alone, so the bits do not depend on the number of threads or on the
// order of the chi.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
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
// Columns a worker takes at a time (a unit), in the order given: half a
// thread's share with several threads, between kMinUnit and kMaxUnit
// columns.  Its lanes are grouped by turning index within it, and its
// scratch (the points and plans of one unit) is all a thread holds per
// column.
constexpr std::size_t kMinUnit = 128, kMaxUnit = 1024;
// Out of order, lanes are sorted by turning index within windows of this
// many columns (bench/README.md, the grid's figures).
constexpr std::size_t kWindow = 128;

// A row's status: the function's domain, and with a threshold the exact
// cutoff's multipoles too (a row whose threshold cannot be placed fails
// rather than coming back uncut).
Status row_status(std::int32_t l, double beta, std::int32_t K, Threshold kind) {
  const Status s = phi_check_l(l, beta, K);
  if (s == Status::ok && kind != Threshold::none && l > kMaxL) return Status::bad_l;
  return s;
}

// A worker's scratch: the points and plans of a unit and a group's buffers.
// A thread keeps it from call to call (up to kKeptScratch bytes), so that
// a code's loop of calls on its own threads touches no fresh pages; the
// buffers are written before they are read, never cleared.
struct WorkerScratch {
  std::vector<Aside> aside;
  std::vector<double> group_values, group_aside;
  std::vector<PhiPoint> points;
  std::vector<Plan> plans;
  std::vector<std::size_t> want, lane_columns, descent_columns;
  std::vector<StartOf> starts;
  std::vector<double> start_N, start_gain;
  std::vector<char> ok;  // a column's chi is inside the space (kInLanes: and it ran in lanes)

  void prepare(std::size_t nd, std::size_t unit) {
    grow(aside, nd);
    grow(group_values, nd * 2 * kPhiLanes);
    grow(group_aside, nd * 3 * kPhiLanes);
    grow(points, unit);
    grow(plans, unit);
    grow(want, unit);
    grow(lane_columns, unit);
    grow(descent_columns, unit);
    grow(starts, unit);
    grow(start_N, unit);
    grow(start_gain, unit);
    grow(ok, unit);
  }
  std::size_t bytes() const {
    return aside.capacity() * sizeof(Aside) + (group_values.capacity() + group_aside.capacity()) * sizeof(double) +
           points.capacity() * sizeof(PhiPoint) + plans.capacity() * sizeof(Plan) +
           (want.capacity() + lane_columns.capacity() + descent_columns.capacity()) * sizeof(std::size_t) +
           starts.capacity() * sizeof(StartOf) + (start_N.capacity() + start_gain.capacity()) * sizeof(double) +
           ok.capacity();
  }

 private:
  template <class T>
  static void grow(std::vector<T>& v, std::size_t n) {
    if (v.size() < n) v.resize(n);
  }
};

// About 1.3 KB a multipole and 250 KB a unit: a list of up to about 2,500
// multipoles is kept, and a code's threads hold a few MB at most.
constexpr char kInLanes = 2;

constexpr std::size_t kKeptScratch = std::size_t{4} << 20;
thread_local WorkerScratch kept_scratch;

// Gives a scratch beyond kKeptScratch back at the end of a worker's call.
struct ReleaseLarge {
  WorkerScratch& scratch;
  ~ReleaseLarge() {
    if (scratch.bytes() > kKeptScratch) scratch = WorkerScratch{};
  }
};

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

  // Columns: the failing ones NaN in every row (the workers check each
  // again).
  for (std::size_t j = 0; j < nchi && first == Status::ok; ++j) first = phi_check_chi(beta, K, chis[j]);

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

  // Each row's `from`, the chi below which its values are 0: the larger of
  // its multipole's cutoff and the caller's chi_from (NaN: none).  A
  // multipole is wanted at chi at or above the lowest `from` of its rows,
  // and a column runs up to the highest multipole wanted there:
  // wanted(chi) = the number of multipoles q with reach[q] <= chi, where
  // reach[q], the lowest `from` of multipoles q and above, never falls.
  std::vector<double> from(nl, kNaN), reach(nd, std::numeric_limits<double>::infinity());
  for (std::size_t d = 0; d < nd; ++d)
    for (std::size_t q = row_start[d]; q < row_start[d + 1]; ++q) {
      const std::size_t i = rows[q];
      double f = cut[d];
      if (chi_from && !std::isnan(chi_from[i])) f = std::isnan(f) ? chi_from[i] : std::max(f, chi_from[i]);
      from[i] = f;
      reach[d] = std::min(reach[d], std::isnan(f) ? -std::numeric_limits<double>::infinity() : f);
    }
  for (std::size_t d = nd; d-- > 1;) reach[d - 1] = std::min(reach[d - 1], reach[d]);
  auto wanted = [&](double chi) {
    return static_cast<std::size_t>(std::upper_bound(reach.begin(), reach.end(), chi) - reach.begin());
  };

  // The tables up to L + 1 at first, further as the columns' starts ask
  // (each unit's before its columns run).
  const std::int32_t L = distinct.back();
  CoefficientTables tables(Coefficients{K == 0 ? 1.0 : beta, K}, L + 1, L + 1 + kMaxStartAbove);
  std::mutex growing;
  std::atomic<std::int32_t> filled{tables.top()};
  auto tables_to = [&](std::int32_t top) {
    if (filled.load(std::memory_order_acquire) >= top) return;
    const std::lock_guard<std::mutex> lock(growing);
    tables.fill_to(top);
    filled.store(tables.top(), std::memory_order_release);
  };
  std::vector<double> sign(nd, 1.0);
  if (K > 0)
    for (std::size_t d = 0; d < nd; ++d) sign[d] = reflection_sign(beta, distinct[d]);
  PhiShared shared;
  shared.co = tables.view();
  shared.ls = distinct.data();
  shared.n = nd;
  shared.sign = sign.data();
  shared.zero_step = zero_step(beta, K, tables.capacity());
  shared.phi = phi;
  shared.dphi = dphi;
  shared.stride = nchi;
  shared.row_start = row_start.data();
  shared.rows = rows.data();
  shared.from = from.data();

  const unsigned threads_wanted = thread_count(threads);
  // one unit a thread's half share (the units of a thread may differ in cost)
  const std::size_t shares = threads_wanted > 1 ? 2 * std::size_t{threads_wanted} : 1;
  const std::size_t unit =
      std::min(nchi, std::clamp<std::size_t>((nchi + shares - 1) / shares, kMinUnit, kMaxUnit));
  const std::size_t units = (nchi + unit - 1) / unit;
  std::atomic<std::size_t> taken{0};
  std::atomic<bool> out_of_memory{false};
  const std::size_t group_size = static_cast<std::size_t>(phi_lanes_group_size());

  auto work = [&] {
    WorkerScratch& scratch = kept_scratch;
    scratch.prepare(nd, unit);
    Aside* const aside = scratch.aside.data();
    PhiPoint* const points = scratch.points.data();
    Plan* const plans = scratch.plans.data();
    std::size_t* const want = scratch.want.data();
    std::size_t* const lane_columns = scratch.lane_columns.data();
    std::size_t* const descent_columns = scratch.descent_columns.data();
    StartOf* const starts = scratch.starts.data();
    double* const start_N = scratch.start_N.data();
    double* const start_gain = scratch.start_gain.data();
    char* const ok = scratch.ok.data();
    const ReleaseLarge release{scratch};
    const TableCoefficients co = tables.view();
    for (;;) {
      const std::size_t u = taken.fetch_add(1, std::memory_order_relaxed);
      if (u >= units) return;
      const std::size_t begin = u * unit, end = std::min(nchi, begin + unit);
      // The unit's columns: each one's point and plan (the starts of those
      // that descend found side by side), and those that run in lanes.
      std::size_t lanes = 0, descending = 0;
      for (std::size_t j = begin; j < end; ++j) {
        const std::size_t c = j - begin;
        ok[c] = phi_check_chi(beta, K, chis[j]) == Status::ok;
        want[c] = ok[c] ? wanted(chis[j]) : 0;
        if (want[c] == 0) continue;
        points[c] = make_phi_point(beta, K, chis[j], distinct[want[c] - 1]);
        if (points[c].tiny) continue;
        plans[c] = plan_to_start(points[c], distinct[want[c] - 1]);
        if (!plans[c].upward) {
          starts[descending] = start_of(points[c], distinct[want[c] - 1]);
          descent_columns[descending++] = c;
        }
        if (takes_lane(points[c])) lane_columns[lanes++] = c;
      }
      phi_lanes_starts(starts, descending, start_N, start_gain);
      std::int32_t top = 0;
      for (std::size_t i = 0; i < descending; ++i) {
        Plan& p = plans[descent_columns[i]];
        plan_from_start(p, static_cast<std::int32_t>(start_N[i]), start_gain[i]);
        top = std::max(top, p.N);
      }
      tables_to(top);
      auto turn = [&](std::size_t s) { return points[lane_columns[s]].turn; };
      bool rising = true, falling = true;
      for (std::size_t s = 1; s < lanes; ++s) {
        rising = rising && turn(s - 1) <= turn(s);
        falling = falling && turn(s - 1) >= turn(s);
      }
      // Out of order, the lanes are sorted within windows of kWindow
      // columns, so that a group's values, stored lane by lane, land in
      // a short piece of each row.
      const std::size_t window = rising || falling ? lanes : kWindow;
      for (std::size_t w0 = 0; w0 < lanes;) {
        std::size_t w1 = w0;
        while (w1 < lanes && lane_columns[w1] < lane_columns[w0] + window) ++w1;
        if (!rising && !falling)
          std::sort(lane_columns + w0, lane_columns + w1,
                    [&](std::size_t x, std::size_t y) { return points[x].turn < points[y].turn; });
        for (std::size_t g0 = w0; g0 < w1; g0 += group_size) {
          PhiGroup group;
          group.used = static_cast<int>(std::min(group_size, w1 - g0));
          group.consecutive = true;
          for (int t = 0; t < group.used; ++t) {
            const std::size_t c = lane_columns[g0 + t];
            group.point[t] = &points[c];
            group.plan[t] = plans[c];
            group.wanted[t] = want[c];
            group.chi[t] = chis[begin + c];
            group.column[t] = begin + c;
            group.consecutive = group.consecutive && group.column[t] == group.column[0] + t;
          }
          group.values = scratch.group_values.data();
          group.aside = scratch.group_aside.data();
          phi_lanes_run(shared, group);
        }
        w0 = w1;
      }
      for (std::size_t s = 0; s < lanes; ++s) ok[lane_columns[s]] = kInLanes;

      // The other columns one at a time, straight into their rows.
      for (std::size_t j = begin; j < end; ++j) {
        const std::size_t c = j - begin;
        if (ok[c] == kInLanes) continue;
        auto put = [&, j](std::size_t d, const PhiValue& v) {
          double f = v.phi, g = v.dphi;
          if (ok[c] && points[c].reflected) {
            f *= sign[d];
            g *= sign[d];
          }
          for (std::size_t q = row_start[d]; q < row_start[d + 1]; ++q) {
            const std::size_t i = rows[q];
            const bool below = ok[c] && chis[j] < from[i];
            phi[i * nchi + j] = below ? 0.0 : f;
            if (dphi) dphi[i * nchi + j] = below ? 0.0 : g;
          }
        };
        if (!ok[c]) {
          for (std::size_t d = 0; d < nd; ++d) put(d, PhiValue{kNaN, kNaN, kNaN});
          continue;
        }
        for (std::size_t d = want[c]; d < nd; ++d) put(d, PhiValue{0.0, 0.0, 0.0});
        if (want[c] == 0) continue;
        if (points[c].tiny) {
          tiny_column(points[c], distinct.data(), want[c], put);
        } else {
          column<false>(points[c], co, distinct.data(), want[c], aside, put);
        }
      }
    }
  };
  auto guarded_work = [&] {
    try {
      work();
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    }
  };

  unsigned want_threads = static_cast<unsigned>(std::min<std::size_t>(threads_wanted, units));
  {
    std::vector<std::jthread> workers;
    workers.reserve(want_threads > 0 ? want_threads - 1 : 0);
    for (unsigned t = 1; t < want_threads; ++t) {
      try {
        workers.emplace_back(guarded_work);
      } catch (const std::system_error&) {
        break;  // fewer threads: the others take more units
      }
    }
    guarded_work();
  }
  if (out_of_memory) throw std::bad_alloc();
  return first;
}

}  // namespace vantrel::exact
