#include "vantrel/scheduler.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bessel/fujl.hpp"

namespace vantrel {

namespace {

constexpr unsigned kDefaultLanes = 4;
// A lane at most this many times cheaper than the dearest runs on its own.
constexpr std::int32_t kCheapRatio = 4;

// One multipole's place in the run.  `state` is guarded by Shared::mutex.
struct Slot {
  enum class State { pending, running, paused, resumed, done };
  MultipoleResult result;
  State state = State::pending;
  std::string_view message;
};

struct Shared {
  const LValues* list = nullptr;
  const Grid* grid = nullptr;
  std::vector<Slot> slots;
  std::atomic<std::int32_t> next_multipole{0};
  std::mutex mutex;
  std::condition_variable main_wakes;     // a slot became done or paused
  std::condition_variable workers_wake;   // a paused slot was resumed
  SweepStats evaluator_totals;            // evaluations and steps of every worker
};

// One multipole in flight on a worker.
struct Lane {
  MultipoleSweep sweep;
  std::unique_ptr<bessel::Evaluator> ev = std::make_unique<bessel::Evaluator>();
  std::int32_t slot = -1;  // -1: idle
  bool waiting = false;    // paused, until the operator resumes
  std::int32_t cost = 0;   // of one evaluation, in recurrence steps (roughly)
};

// The rough cost of one evaluation for multipole l: its recurrence's length
// (the open start index) and the work around it, worth some 60 steps.
std::int32_t evaluation_cost(std::int32_t l) {
  return l + static_cast<std::int32_t>(std::sqrt(40.0 * l)) + 10 + 60;
}

void post(Shared& shared, Slot& slot, Slot::State state, std::string_view message = {}) {
  {
    const std::lock_guard lock(shared.mutex);
    slot.state = state;
    slot.message = message;
  }
  shared.main_wakes.notify_one();
}

void worker(Shared& shared, unsigned lane_count, LaneEvaluation custom) {
  std::vector<Lane> lanes(lane_count);
  const std::int32_t n = shared.list->nlvalues;
  for (;;) {
    // Give every idle lane the next multipole of the list.
    bool any_active = false;
    for (Lane& lane : lanes) {
      if (lane.slot < 0) {
        const std::int32_t j = shared.next_multipole.fetch_add(1);
        if (j < n) {
          lane.slot = j;
          lane.waiting = false;
          lane.cost = evaluation_cost(shared.list->lvalues[j]);
          Slot& slot = shared.slots[j];
          post(shared, slot, Slot::State::running);
          lane.sweep.start(*shared.grid, shared.list->lvalues[j], slot.result, lane.ev->param);
        }
      }
      any_active |= lane.slot >= 0;
    }
    if (!any_active) {
      const std::lock_guard lock(shared.mutex);
      for (const Lane& lane : lanes) {
        shared.evaluator_totals.evaluations += lane.ev->counters.calls;
        shared.evaluator_totals.steps += lane.ev->counters.steps;
      }
      return;
    }

    // Advance every lane to its next evaluation, finishing or pausing those
    // that ask for it.
    bool any_ready = false;
    bool any_freed = false;
    for (Lane& lane : lanes) {
      if (lane.slot < 0) continue;
      Slot& slot = shared.slots[lane.slot];
      if (lane.waiting) {
        const std::lock_guard lock(shared.mutex);
        if (slot.state != Slot::State::resumed) continue;
        slot.state = Slot::State::running;
        lane.waiting = false;
        lane.sweep.resume();
      }
      switch (lane.sweep.next()) {
        case MultipoleSweep::Next::done:
          post(shared, slot, Slot::State::done);
          lane.slot = -1;
          any_freed = true;
          break;
        case MultipoleSweep::Next::pause:
          post(shared, slot, Slot::State::paused, lane.sweep.message());
          lane.waiting = true;
          break;
        case MultipoleSweep::Next::evaluate:
          any_ready = true;
          break;
      }
    }

    if (any_ready) {
      // One evaluation for every lane that asks, advanced side by side.  A
      // lane whose evaluations cost a small fraction of the dearest one's
      // would otherwise advance one evaluation per round at the pace of the
      // dearest: it takes as many evaluations of its own, one after another,
      // as fit in the round.  (At the largest wavenumbers the walks of the
      // smallest multipoles run to millions of cheap evaluations.)
      bessel::Evaluator* evs[bessel::kMaxLanes];
      Lane* asking[bessel::kMaxLanes];
      double x[bessel::kMaxLanes];
      double F[bessel::kMaxLanes];
      double g[bessel::kMaxLanes];
      std::int32_t dearest = 0;
      for (Lane& lane : lanes)
        if (lane.slot >= 0 && !lane.waiting && lane.sweep.next() == MultipoleSweep::Next::evaluate)
          dearest = std::max(dearest, lane.cost);
      int count = 0;
      for (Lane& lane : lanes) {
        if (lane.slot < 0 || lane.waiting || lane.sweep.next() != MultipoleSweep::Next::evaluate)
          continue;
        if (lane.cost * kCheapRatio <= dearest) {
          for (std::int32_t spent = 0;
               spent < dearest && lane.sweep.next() == MultipoleSweep::Next::evaluate;
               spent += lane.cost) {
            double Fk = 0.0;
            double gk = 0.0;
            bessel::Evaluator* ev = lane.ev.get();
            const double xk = lane.sweep.point();
            if (custom)
              custom(&ev, &xk, &Fk, &gk, 1);
            else
              ev->fujl_cached(xk, Fk, gk);
            lane.sweep.take(Fk, gk, ev->out.D);
          }
          continue;
        }
        asking[count] = &lane;
        evs[count] = lane.ev.get();
        x[count] = lane.sweep.point();
        ++count;
      }
      if (count > 0) {
        (custom ? custom : bessel::fujl_lanes)(evs, x, F, g, count);
        for (int k = 0; k < count; ++k) asking[k]->sweep.take(F[k], g[k], evs[k]->out.D);
      }
      continue;
    }

    if (any_freed) continue;  // the freed lanes take the next multipoles

    // Every active lane waits for the operator: sleep until one is resumed.
    std::unique_lock lock(shared.mutex);
    shared.workers_wake.wait(lock, [&] {
      for (const Lane& lane : lanes)
        if (lane.slot >= 0 && shared.slots[lane.slot].state == Slot::State::resumed) return true;
      return false;
    });
  }
}

// Interrupt and termination signals go to the calling thread only: workers
// start with them blocked.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, &saved_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

 private:
  sigset_t saved_;
};

}  // namespace

SweepStats run_sweep(const LValues& lvalues1, const Grid& grid, BlockSink write, PauseHook pause,
                     SweepOptions options) {
  const std::int32_t n = lvalues1.nlvalues;
  SweepStats total;
  if (n <= 0) return total;

  unsigned threads = options.threads ? options.threads : std::thread::hardware_concurrency();
  threads = std::max(1u, threads);
  const unsigned lanes =
      std::min<unsigned>(options.lanes ? options.lanes : kDefaultLanes, bessel::kMaxLanes);
  threads = std::min<unsigned>(threads, static_cast<unsigned>((n + lanes - 1) / lanes));

  Shared shared;
  shared.list = &lvalues1;
  shared.grid = &grid;
  shared.slots.resize(static_cast<std::size_t>(n));

  std::vector<std::thread> pool;
  {
    const SignalsBlocked blocked;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker, std::ref(shared), lanes, options.evaluate);
  }

  for (std::int32_t j = 0; j < n; ++j) {
    Slot& slot = shared.slots[j];
    std::unique_lock lock(shared.mutex);
    for (;;) {
      shared.main_wakes.wait(lock, [&] {
        return slot.state == Slot::State::done || slot.state == Slot::State::paused;
      });
      if (slot.state == Slot::State::done) break;
      // Every earlier block is written: the message may be shown now.
      const std::string_view message = slot.message;
      lock.unlock();
      pause(message);
      lock.lock();
      slot.state = Slot::State::resumed;
      shared.workers_wake.notify_all();
    }
    lock.unlock();
    write(slot.result);
    total.add(slot.result.stats);
  }
  for (std::thread& t : pool) t.join();
  total.add(shared.evaluator_totals);
  return total;
}

}  // namespace vantrel
