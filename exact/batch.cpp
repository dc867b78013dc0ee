// Many cutoffs.  The points are copied into records sorted by geometry, by
// multipole band and by beta (so that the recurrences side by side have
// similar lengths: in open geometry a small beta lengthens the recurrence
// far more than a band of multipoles does), the records cut into blocks of
// one geometry, and the blocks taken by worker threads one after another.
// Each worker keeps kExactLanes searches going in the lanes, starting the
// next point in a lane as soon as its search ends.  Every evaluation is the
// one a search alone would make (same prepared point, same kernel lane,
// same value_from), so the results do not depend on the batch.
#include <algorithm>
#include <atomic>
#include <sched.h>

#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

#include "exact/evaluation.hpp"
#include "exact/exact_cutoff.hpp"
#include "exact/search.hpp"

namespace vantrel::exact {

namespace {

constexpr std::size_t kBlock = 256;      // points a worker takes at a time
constexpr std::size_t kAloneBelow = 64;  // fewer points: the calling thread only
constexpr std::int32_t kBand = 16;       // multipoles of one band
constexpr unsigned kMostThreads = 1024;  // a larger request or setting is taken as this

struct Record {
  std::uint64_t key;  // group, band
  double order;       // beta (NaN as -inf)
  double beta;
  std::int32_t l, K;
  std::size_t index;
};

bool before(const Record& a, const Record& b) {
  if (a.key != b.key) return a.key < b.key;
  if (a.order != b.order) return a.order < b.order;
  return a.index < b.index;
}

struct Output {
  Thresholds thresholds;
  Cutoff* out;
  Status* status;
};

// The lowest failing index a worker saw.
struct Failure {
  std::size_t index = std::numeric_limits<std::size_t>::max();
  Status status = Status::ok;
  void note(std::size_t i, Status s) {
    if (s != Status::ok && i < index) {
      index = i;
      status = s;
    }
  }
};

// The records r[0 .. count) in the lanes; all have the same K (or fail at
// once).
void run_lanes(const Output& o, const Record* r, std::size_t count, Failure& failure) {
  Search search[kExactLanes];
  std::size_t which[kExactLanes];
  bool busy[kExactLanes] = {};
  PreparedPoint points[kExactLanes];
  LaneInput in;
  LaneOutput out;
  std::size_t next = 0;
  std::int32_t K = 1;
  auto deliver = [&](int k) {
    const std::size_t i = which[k];
    o.out[i] = search[k].result();
    if (o.status) o.status[i] = search[k].status();
    failure.note(i, search[k].status());
    busy[k] = false;
  };
  for (;;) {
    int used = 0;
    for (int k = 0; k < kExactLanes; ++k) {
      while (!busy[k] && next < count) {
        const Record& p = r[next++];
        which[k] = p.index;
        search[k].begin(p.l, p.beta, p.K, o.thresholds.kind, o.thresholds.at(p.index));
        if (search[k].done()) {
          deliver(k);
        } else {
          busy[k] = true;
          K = p.K;
        }
      }
      if (busy[k]) used = k + 1;
    }
    if (used == 0) return;
    for (int k = 0; k < used; ++k) {
      if (!busy[k]) {
        idle_lane(k, in);
        continue;
      }
      points[k] = prepare_point(search[k].problem(), search[k].point(), search[k].hint());
      load_lane(search[k].problem(), points[k], k, in);
    }
    for (int k = used; k < kExactLanes; ++k) idle_lane(k, in);
    descend(K, in, out, used);
    for (int k = 0; k < used; ++k) {
      if (!busy[k]) continue;
      search[k].take(value_from(search[k].problem(), points[k], lane_members(out, k)));
      if (search[k].done()) deliver(k);
    }
  }
}

}  // namespace

unsigned threads_from_text(const char* text, bool list) {
  if (text == nullptr) return 0;
  const char* v = text;
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (blank(*v)) ++v;
  unsigned long n = 0;
  int digits = 0;
  for (; *v >= '0' && *v <= '9' && digits < 7; ++v, ++digits) n = 10 * n + static_cast<unsigned>(*v - '0');
  if (digits == 0 || (*v >= '0' && *v <= '9')) return 0;  // none, or beyond any machine
  if (list && *v == ',') return n == 0 ? 0 : static_cast<unsigned>(std::min<unsigned long>(n, kMostThreads));
  while (blank(*v)) ++v;
  if (*v != '\0') return 0;  // "4abc", "1e3", "2.5": not a whole number
  return static_cast<unsigned>(std::min<unsigned long>(n, kMostThreads));
}

unsigned default_threads() {
  if (const unsigned n = threads_from_text(std::getenv("VANTREL_NUM_THREADS"), false)) return n;
  if (const unsigned n = threads_from_text(std::getenv("OMP_NUM_THREADS"), true)) return n;
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof mask, &mask) == 0) {
    const int n = CPU_COUNT(&mask);
    if (n > 0) return static_cast<unsigned>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

unsigned thread_count(unsigned requested) {
  return requested != 0 ? std::min(requested, kMostThreads) : default_threads();
}

unsigned batch_threads(std::size_t n, unsigned threads) { return n < kAloneBelow ? 1 : thread_count(threads); }

Status exact_cutoffs(std::size_t n, const std::int32_t* l, const double* beta, const std::int32_t* K,
                     const Thresholds& thresholds, Cutoff* out, Status* status, unsigned threads) {
  if (n == 0) return Status::ok;
  const Output o{thresholds, out, status};

  // Open, then flat, then closed points (a block shares one K).
  std::vector<Record> records(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t group = K[i] == 0 ? 1 : K[i] == 1 ? 2 : 0;
    const std::uint64_t band = static_cast<std::uint32_t>(l[i]) / kBand;  // any l, even negative
    records[i] = {(group << 32) | band, std::isnan(beta[i]) ? -INFINITY : beta[i], beta[i], l[i], K[i], i};
  }
  std::sort(records.begin(), records.end(), before);
  // Blocks of one group.
  std::vector<std::size_t> starts;
  for (std::size_t s = 0; s < n;) {
    starts.push_back(s);
    const std::size_t e = std::min(n, s + kBlock);
    const std::uint64_t g = records[s].key >> 32;
    std::size_t cut = s;
    while (cut < e && records[cut].key >> 32 == g) ++cut;
    s = cut;
  }
  starts.push_back(n);
  const std::size_t blocks = starts.size() - 1;

  std::atomic<std::size_t> taken{0};
  const unsigned want = static_cast<unsigned>(std::min<std::size_t>(batch_threads(n, threads), blocks));
  // What a worker threw (nothing does today: the lanes allocate nothing),
  // raised again on the calling thread once every worker has ended; an
  // exception out of a worker thread would end the process.
  std::vector<std::exception_ptr> thrown(want);
  auto work = [&](Failure& failure, std::exception_ptr& error) {
    try {
      for (;;) {
        const std::size_t k = taken.fetch_add(1, std::memory_order_relaxed);
        if (k >= blocks) return;
        run_lanes(o, records.data() + starts[k], starts[k + 1] - starts[k], failure);
      }
    } catch (...) {
      error = std::current_exception();
      taken.store(blocks, std::memory_order_relaxed);  // the others stop after their block
    }
  };

  std::vector<Failure> failures(want);
  // jthreads: should the calling thread's share throw (out of memory), the
  // workers are joined on the way out instead of ending the process.
  std::vector<std::jthread> workers;
  workers.reserve(want - 1);
  for (unsigned t = 1; t < want; ++t) {
    try {
      workers.emplace_back(work, std::ref(failures[t]), std::ref(thrown[t]));
    } catch (const std::system_error&) {
      break;  // fewer threads: the others take more blocks
    }
  }
  work(failures[0], thrown[0]);
  for (std::jthread& w : workers) w.join();
  for (const std::exception_ptr& e : thrown)
    if (e) std::rethrow_exception(e);

  Failure first;
  for (const Failure& f : failures) first.note(f.index, f.status);
  return first.status;
}

Status exact_cutoffs(std::size_t n, const std::int32_t* l, const double* beta, const std::int32_t* K,
                     double eps, Cutoff* out, Status* status, unsigned threads) {
  return exact_cutoffs(n, l, beta, K, Thresholds{Threshold::lphi, &eps, 0}, out, status, threads);
}

Status exact_cutoffs(std::size_t n, const std::int32_t* l, const double* beta, const std::int32_t* K,
                     const double* eps, Cutoff* out, Status* status, unsigned threads) {
  return exact_cutoffs(n, l, beta, K, Thresholds{Threshold::lphi, eps, 1}, out, status, threads);
}

}  // namespace vantrel::exact
