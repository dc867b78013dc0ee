#include "vantrel/scheduler.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "bessel/evaluator.hpp"
#include "bessel/lanes.hpp"

namespace vantrel {

namespace {

// The cost model of a worker's rounds, in recurrence steps of one lane.
// The point and the results of one evaluation cost about as much as this
// many steps.
constexpr std::int64_t kEvaluationCost = 250;
// A multipole whose evaluations cost at most this fraction of the dearest
// in the round is evaluated on its own (several times per round) rather
// than in the batch, where it would advance at the pace of the dearest: one
// recurrence alone takes about this many times longer per step than one
// lane of the batch, so on its own it costs no more than its lane.
constexpr std::int64_t kCheapRatio = 10;
// A walk that has made this many evaluations is evaluated on its own, its
// next points side by side: a walk that long usually has many more to go.
constexpr std::int64_t kSoloAfter = 4;
// What a multipole evaluated on its own may spend per round: this many
// times the batch's cost, or kSoloAlone when there is no batch.  Long walks
// are the longest chains of the run, so they are favoured.
constexpr std::int64_t kSoloWeight = 4;
// The multipole whose block the file waits for gets this many times more:
// until it is done nothing after it reaches the file.
constexpr std::int64_t kFrontWeight = 16;
constexpr std::int64_t kSoloAlone = std::int64_t{1} << 17;
// Multipoles each worker keeps in flight.  Multipoles side by side advance
// one evaluation per round each, so those started together finish
// together, and the file then takes their blocks one after another while
// the computation has nothing left to do.  Fewer in flight than the sixteen
// lanes of a round spread the finishing out: on two cores, ten to fourteen
// measured alike, about 5 % faster than sixteen on 1500,3000 and on
// 3071,2147483647.
constexpr unsigned kInFlight = 12;

// One multipole's place in the run.  `state` is guarded by Shared::mutex.
// The result is formed by the worker that takes the multipole: the slots of
// a whole run are made at once, and their pages are first touched by the
// threads that fill them, not all by the main thread before any work starts.
struct Slot {
  Slot() {}  // leaves `result` unformed (no zeroing of the whole slot)
  enum class State { pending, running, paused, resumed, done };
  std::optional<MultipoleResult> result;
  State state = State::pending;
  std::string_view message;
};

bool same(const bessel::Mode& a, const bessel::Mode& b) {
  return std::bit_cast<std::uint64_t>(a.beta) == std::bit_cast<std::uint64_t>(b.beta) && a.l == b.l &&
         a.K == b.K;
}

bool same(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// One multipole in flight on a worker; lane k of the worker's LaneTables
// is its own.
struct Lane {
  MultipoleSweep sweep;
  bessel::Context ctx;          // formed for the sweep's mode
  bool has_ctx = false;
  bool installed = false;       // the lane's coefficients are those of ctx
  std::int32_t slot = -1;       // -1: idle
  bool waiting = false;         // paused, until the operator resumes

  bool asks() const { return slot >= 0 && !waiting && sweep.next() == MultipoleSweep::Next::evaluate; }

  const bessel::Context& context() {
    if (!has_ctx || !ctx.is_for(sweep.mode())) {
      ctx = checked_context(sweep.mode());
      has_ctx = true;
      installed = false;
    }
    return ctx;
  }

  std::int64_t steps() { return context().usable ? context().N : 0; }

  // The multipole's own start index: how dear its evaluations are.
  std::int64_t sweep_cost() const { return bessel::open_start_index(sweep.mode().l); }
};

struct Shared {
  std::span<const std::int32_t> multipoles;
  const Grid* grid = nullptr;
  std::int32_t max_N = 0;  // the largest start index of the run
  std::vector<Slot> slots;
  std::atomic<std::int32_t> next_multipole{0};
  std::atomic<std::int32_t> next_block{0};  // the block the writing waits for
  std::mutex mutex;
  std::condition_variable main_wakes;     // a slot became done or paused
  std::condition_variable workers_wake;   // a paused slot was resumed
  SweepStats evaluator_totals;            // evaluations and steps of every worker
  // Multipoles started and not yet done, and the workers that have run out
  // of multipoles and wait for lanes of a busier one (in `handoff`); both
  // guarded by `mutex`, `hungry` also read without it as a hint.
  std::int32_t in_flight = 0;
  std::atomic<int> hungry{0};
  std::vector<Lane> handoff;
  std::condition_variable handoff_ready;
  // Set (under `mutex`) when the run ends early: every worker leaves its
  // loop and its waits.  `out_of_memory`: a worker could not have the
  // memory it needs, so the run cannot be completed.
  std::atomic<bool> stopping{false};
  bool out_of_memory = false;
  // Worker threads started that have not given up for want of memory
  // before taking any multipole; guarded by `mutex`.
  unsigned workers = 0;

  void stop() {
    {
      const std::lock_guard lock(mutex);
      stopping = true;
    }
    main_wakes.notify_all();
    workers_wake.notify_all();
    handoff_ready.notify_all();
  }
};

void post(Shared& shared, Slot& slot, Slot::State state, std::string_view message = {}) {
  {
    const std::lock_guard lock(shared.mutex);
    slot.state = state;
    slot.message = message;
  }
  shared.main_wakes.notify_one();
}

class Worker {
 public:
  Worker(Shared& shared, unsigned lane_count, CutoffFunction custom)
      : shared_(shared),
        custom_(custom),
        lanes_(lane_count),
        tables_(std::make_unique<bessel::LaneTables>(shared.max_N)),
        spare_(std::make_unique<bessel::Evaluator>()) {
    for (std::size_t k = 0; k < lanes_.size(); ++k) alone_[k] = std::make_unique<bessel::Evaluator>();
  }

  void run() {
    for (;;) {
      const Round r = round();
      if (r == Round::finished) break;
      if (r == Round::waits) wait_for_operator();
    }
    report();
  }

  // What one round did: evaluations (or a multipole finished or taken
  // over); nothing, because every multipole of the worker waits for the
  // operator; or nothing, because no multipole is left for it.
  enum class Round { worked, waits, finished };

  Round round() {
    if (shared_.stopping.load(std::memory_order_relaxed)) return Round::finished;
    if (!take_multipoles()) return receive_lanes() ? Round::worked : Round::finished;
    offer_lanes();
    if (!settle()) return Round::waits;
    const std::int64_t batch_cost = evaluate_batch();
    const std::int32_t front = shared_.next_block.load(std::memory_order_relaxed);
    for (std::size_t k = 0; k < lanes_.size(); ++k) {
      if (solo_[k] == Alone::no) continue;
      const std::int64_t weight = lanes_[k].slot == front ? kSoloWeight * kFrontWeight : kSoloWeight;
      evaluate_alone(k, solo_[k] == Alone::cheap, batch_cost > 0 ? weight * batch_cost : kSoloAlone);
    }
    return Round::worked;
  }

  // Adds the worker's counts to the run's totals.
  void report() {
    const std::lock_guard lock(shared_.mutex);
    shared_.evaluator_totals.evaluations += evaluations_;
    shared_.evaluator_totals.steps += steps_;
    shared_.evaluator_totals.unused_evaluations += unused_;
  }

 private:
  // Gives one idle lane the next multipole of the list; false when no lane
  // has anything left to do.  One per round, so that the workers take
  // turns and the first multipoles, which the file waits for, are spread
  // over all of them.
  bool take_multipoles() {
    const auto n = static_cast<std::int32_t>(shared_.multipoles.size());
    bool any_active = false;
    bool taken = false;
    for (Lane& lane : lanes_) {
      if (lane.slot < 0 && !taken && shared_.next_multipole.load() < n) {
        taken = true;
        const std::int32_t j = shared_.next_multipole.fetch_add(1);
        if (j < n) {
          lane.slot = j;
          lane.waiting = false;
          Slot& slot = shared_.slots[j];
          {
            const std::lock_guard lock(shared_.mutex);
            ++shared_.in_flight;
          }
          post(shared_, slot, Slot::State::running);
          lane.sweep.start(*shared_.grid, shared_.multipoles[j], slot.result.emplace());
        }
      }
      any_active |= lane.slot >= 0;
    }
    return any_active;
  }

  // Finishes or pauses the lanes that ask for it and resumes those the
  // operator released; true when some lane asks for an evaluation or was
  // freed.
  bool settle() {
    bool progress = false;
    for (Lane& lane : lanes_) {
      if (lane.slot < 0) continue;
      Slot& slot = shared_.slots[lane.slot];
      if (lane.waiting) {
        const std::lock_guard lock(shared_.mutex);
        if (slot.state != Slot::State::resumed) continue;
        slot.state = Slot::State::running;
        lane.waiting = false;
        lane.sweep.resume();
      }
      switch (lane.sweep.next()) {
        case MultipoleSweep::Next::done:
          post(shared_, slot, Slot::State::done);
          lane.slot = -1;
          {
            const std::lock_guard lock(shared_.mutex);
            if (--shared_.in_flight == 0) shared_.handoff_ready.notify_all();
          }
          progress = true;
          break;
        case MultipoleSweep::Next::pause:
          post(shared_, slot, Slot::State::paused, lane.sweep.message());
          lane.waiting = true;
          break;
        case MultipoleSweep::Next::evaluate:
          progress = true;
          break;
      }
    }
    return progress;
  }

  // With the list used up and no multipole of its own, a worker takes over
  // some of a busier worker's: the multipoles cannot be split, but they can
  // be spread.  Returns false when no multipole is left in flight.
  bool receive_lanes() {
    std::unique_lock lock(shared_.mutex);
    ++shared_.hungry;
    shared_.handoff_ready.wait(
        lock, [&] { return !shared_.handoff.empty() || shared_.in_flight == 0 || shared_.stopping; });
    --shared_.hungry;
    if (shared_.handoff.empty() || shared_.stopping) return false;
    for (Lane& lane : lanes_) {
      if (shared_.handoff.empty()) break;
      lane = std::move(shared_.handoff.back());
      shared_.handoff.pop_back();
      lane.installed = false;  // this worker's tables hold other coefficients
    }
    return true;
  }

  // Gives half of this worker's multipoles (every other one in order of
  // cost, so that both keep rounds of similar cost) to a worker that has
  // none left; those waiting for the operator stay.
  void offer_lanes() {
    if (shared_.hungry.load(std::memory_order_relaxed) == 0) return;
    std::size_t order[bessel::kLanes];
    std::size_t count = 0;
    for (std::size_t k = 0; k < lanes_.size(); ++k)
      if (lanes_[k].slot >= 0 && !lanes_[k].waiting) order[count++] = k;
    if (count < 2) return;
    std::sort(order, order + count,
              [&](std::size_t a, std::size_t b) { return lanes_[a].sweep_cost() > lanes_[b].sweep_cost(); });
    const std::lock_guard lock(shared_.mutex);
    if (shared_.hungry == 0 || !shared_.handoff.empty()) return;
    for (std::size_t i = 1; i < count; i += 2) {
      Lane& lane = lanes_[order[i]];
      shared_.handoff.push_back(std::move(lane));
      lane = Lane{};
    }
    shared_.handoff_ready.notify_one();
  }

  // Every active lane waits for the operator: sleep until one is resumed.
  void wait_for_operator() {
    std::unique_lock lock(shared_.mutex);
    shared_.workers_wake.wait(lock, [&] {
      if (shared_.stopping) return true;
      for (const Lane& lane : lanes_)
        if (lane.slot >= 0 && shared_.slots[lane.slot].state == Slot::State::resumed) return true;
      return false;
    });
  }

  // One evaluation for every lane that asks, side by side, except for the
  // lanes to be evaluated on their own (marked here); returns the batch's
  // cost.
  std::int64_t evaluate_batch() {
    std::int64_t dearest = 0;
    for (Lane& lane : lanes_)
      if (lane.asks()) dearest = std::max(dearest, lane.steps());
    for (std::size_t k = 0; k < lanes_.size(); ++k) {
      Lane& lane = lanes_[k];
      solo_[k] = Alone::no;
      if (!lane.asks()) continue;
      if (lane.steps() * kCheapRatio <= dearest)
        solo_[k] = Alone::cheap;
      else if (lane.sweep.walked() >= kSoloAfter)
        solo_[k] = Alone::walk;
    }
    return run_batch(dearest);
  }

  // One evaluation, side by side, for every lane that asks, is not marked
  // to be evaluated on its own, and costs at most `limit` steps; returns
  // the batch's cost (0: no lane).
  std::int64_t run_batch(std::int64_t limit) {
    const bessel::Context* ctx[bessel::kLanes] = {};
    double x[bessel::kLanes];
    std::int64_t longest = 0;
    int count = 0;
    for (std::size_t k = 0; k < lanes_.size(); ++k) {
      Lane& lane = lanes_[k];
      if (!lane.asks() || solo_[k] != Alone::no) continue;
      const std::int64_t steps = lane.steps();
      if (steps > limit) continue;
      const bessel::Context& c = lane.context();
      if (!lane.installed && c.usable && !custom_) tables_->install(static_cast<int>(k), c);
      lane.installed = true;
      ctx[k] = &c;
      x[k] = lane.sweep.point();
      longest = std::max(longest, steps);
      ++count;
    }
    if (count == 0) return 0;
    bessel::Result results[bessel::kLanes];
    if (custom_) {
      for (std::size_t k = 0; k < lanes_.size(); ++k)
        if (ctx[k]) results[k] = custom_(lanes_[k].sweep.mode(), x[k]);
    } else {
      bessel::evaluate_lanes(*tables_, ctx, x, results, *spare_);
    }
    for (std::size_t k = 0; k < lanes_.size(); ++k) {
      if (!ctx[k]) continue;
      lanes_[k].sweep.take(results[k].F, results[k].g, results[k].D);
      ++evaluations_;
      steps_ += static_cast<std::uint64_t>(ctx[k]->usable ? ctx[k]->N : 0);
    }
    return longest * bessel::kLanes + count * kEvaluationCost;
  }

  // Evaluations of one lane on its own, as many as `budget` allows: the
  // points a walk will ask for next are evaluated side by side (one at
  // first, then as many as the walk has made so far, up to kLanes), and
  // taken while the sweep asks for exactly them; the rest are dropped.
  void evaluate_alone(std::size_t k, bool cheap, std::int64_t budget) {
    Lane& lane = lanes_[k];
    bessel::Evaluator& ev = *alone_[k];
    std::int64_t spent = 0;
    while (spent < budget && lane.asks() && (cheap || lane.sweep.walked() > 0)) {
      const bessel::Mode asked = lane.sweep.mode();
      const std::int64_t steps = lane.steps();
      const int wanted = static_cast<int>(std::clamp<std::int64_t>(lane.sweep.walked(), 1, bessel::kLanes));
      double x[bessel::kLanes];
      bessel::Result results[bessel::kLanes];
      const int n = lane.sweep.ahead(x, wanted);
      if (custom_) {
        for (int i = 0; i < n; ++i) results[i] = custom_(asked, x[i]);
      } else {
        ev.evaluate_points(lane.context(), x, results, n);
      }
      int taken = 0;
      while (taken < n && lane.sweep.next() == MultipoleSweep::Next::evaluate &&
             same(lane.sweep.mode(), asked) && same(lane.sweep.point(), x[taken])) {
        lane.sweep.take(results[taken].F, results[taken].g, results[taken].D);
        ++taken;
      }
      evaluations_ += static_cast<std::uint64_t>(n);
      unused_ += static_cast<std::uint64_t>(n - taken);
      steps_ += static_cast<std::uint64_t>(n * steps);
      // A lone point runs as one recurrence; several run in whole registers.
      const std::int64_t width = (n + 7) / 8 * 8;
      spent += (n == 1 ? steps * kCheapRatio : width * steps) + n * kEvaluationCost;
    }
  }

  Shared& shared_;
  CutoffFunction custom_;
  std::vector<Lane> lanes_;
  // How each lane is evaluated in this round: in the batch, on its own for
  // the rest of its walk, or on its own because it is cheap.
  enum class Alone : std::uint8_t { no, walk, cheap };
  Alone solo_[bessel::kLanes] = {};
  std::unique_ptr<bessel::LaneTables> tables_;
  std::unique_ptr<bessel::Evaluator> spare_;  // lanes that need the wide recurrence
  // The evaluators of lanes evaluated on their own, one per lane, for the
  // whole run (an evaluator touches its tables only as far as it uses them):
  // a multipole that moves in from another worker has its tables prepared
  // again, but nothing is allocated while the run goes on.
  std::unique_ptr<bessel::Evaluator> alone_[bessel::kLanes];
  std::uint64_t evaluations_ = 0, steps_ = 0, unused_ = 0;
};

// Workers run at the priority the run was started with, as the calling
// thread does.  Lowering theirs (to nice 10, once) bought the writing
// nothing measurable, on two cores or on one, while it undid a `nice -n 19`
// and left the run a tenth of a core beside one ordinary busy process.
void worker(Shared& shared, unsigned lane_count, CutoffFunction custom) {
  std::optional<Worker> w;
  try {
    w.emplace(shared, lane_count, custom);
  } catch (const std::bad_alloc&) {
    // No memory for this worker's tables: the run goes on without it, and
    // without any worker on the calling thread.
    {
      const std::lock_guard lock(shared.mutex);
      --shared.workers;
    }
    shared.main_wakes.notify_all();
    return;
  }
  try {
    w->run();
  } catch (const std::bad_alloc&) {
    {
      const std::lock_guard lock(shared.mutex);
      shared.out_of_memory = true;
    }
    shared.stop();
  }
}

std::thread start_std_thread(unsigned, std::function<void()> body) { return std::thread(std::move(body)); }

// The workers of a run, stopped and joined however the run ends.
struct Crew {
  Shared& shared;
  std::vector<std::thread> threads;
  ~Crew() {
    shared.stop();
    for (std::thread& t : threads) t.join();
  }
};

}  // namespace

SweepStats run_sweep(std::span<const std::int32_t> multipoles, const Grid& grid, BlockSink write,
                     PauseHook pause, SweepOptions options) {
  const auto n = static_cast<std::int32_t>(multipoles.size());
  SweepStats total;
  if (n <= 0) return total;

  unsigned threads = options.threads ? options.threads : std::thread::hardware_concurrency();
  threads = std::max(1u, threads);
  const unsigned lanes = std::min<unsigned>(options.lanes ? options.lanes : kInFlight, bessel::kLanes);
  threads = std::min<unsigned>(threads, static_cast<unsigned>((n + lanes - 1) / lanes));

  Shared shared;
  shared.multipoles = multipoles;
  shared.grid = &grid;
  for (std::int32_t j = 0; j < n; ++j)
    shared.max_N = std::max(shared.max_N, bessel::open_start_index(multipoles[j]));
  shared.slots.resize(static_cast<std::size_t>(n));

  // As many workers as can be started: where the system has no more
  // threads to give (ulimit -u, a pids cgroup, no memory for a stack) the
  // run goes on with those it has.  With none at all, the calling thread
  // computes between the writes itself.  The table is the same either way.
  Crew crew{shared, {}};
  crew.threads.reserve(threads);
  const auto start = options.start_thread ? options.start_thread : start_std_thread;
  for (unsigned t = 0; t < threads; ++t) {
    {
      const std::lock_guard lock(shared.mutex);
      ++shared.workers;
    }
    try {
      crew.threads.push_back(start(t, [&shared, lanes, &options] { worker(shared, lanes, options.evaluate); }));
    } catch (const std::exception& e) {
      if (!dynamic_cast<const std::system_error*>(&e) && !dynamic_cast<const std::bad_alloc*>(&e)) throw;
      const std::lock_guard lock(shared.mutex);
      --shared.workers;
      break;
    }
  }
  std::optional<Worker> alone;

  for (std::int32_t j = 0; j < n; ++j) {
    shared.next_block.store(j, std::memory_order_relaxed);
    Slot& slot = shared.slots[j];
    const auto ready = [&] {
      return slot.state == Slot::State::done || slot.state == Slot::State::paused || shared.stopping ||
             (shared.workers == 0 && !alone);
    };
    std::unique_lock lock(shared.mutex);
    for (;;) {
      if (shared.workers == 0 && !alone) {
        lock.unlock();
        alone.emplace(shared, lanes, options.evaluate);
        lock.lock();
      }
      if (alone) {
        // Rounds until this block is done or its multipole waits for the
        // operator: the worker's multipoles are this one and later ones,
        // so when all of them wait, this one does.
        while (!ready()) {
          lock.unlock();
          const bool more = alone->round() != Worker::Round::finished;
          lock.lock();
          if (!more) break;
        }
      }
      shared.main_wakes.wait(lock, ready);
      if (shared.stopping) break;
      if (shared.workers == 0 && !alone) continue;  // every worker gave up
      if (slot.state == Slot::State::done) break;
      // Every earlier block is written: the message may be shown now.
      const std::string_view message = slot.message;
      lock.unlock();
      pause(message);
      lock.lock();
      slot.state = Slot::State::resumed;
      shared.workers_wake.notify_all();
    }
    if (shared.stopping) {
      lock.unlock();
      break;
    }
    lock.unlock();
    write(*slot.result);
    total.add(slot.result->stats);
  }
  if (alone) alone->report();
  shared.stop();
  for (std::thread& t : crew.threads) t.join();
  crew.threads.clear();
  if (shared.out_of_memory) throw std::bad_alloc();
  total.add(shared.evaluator_totals);
  return total;
}

}  // namespace vantrel
