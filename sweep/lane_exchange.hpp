// The multipoles in flight on a run's workers: a Lane is one multipole with
// everything its searches need, and the LaneExchange hands some of them from
// a busy worker to one that has run out, and counts what every worker
// evaluated.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "bessel/evaluator.hpp"
#include "sweep/multipole_sweep.hpp"

namespace vantrel::sweep {

// One multipole in flight on a worker, with everything its searches need:
// moved whole to another worker, it goes on there (only its coefficients
// must be installed again, in the other worker's tables).
struct Lane {
  MultipoleSweep sweep;
  bessel::Context context;  // formed for the sweep's mode, when has_context
  bool has_context = false;
  bool installed = false;   // the worker's lane holds the coefficients of `context`
  std::int32_t unit = -1;   // -1: idle
  bool waiting = false;     // paused, until the operator resumes

  bool asks() const { return unit >= 0 && !waiting && sweep.next() == MultipoleSweep::Next::evaluate; }
  // The context of the search under way (formed when the search changes).
  const bessel::Context& current_context();
  // The search's recurrence steps per evaluation.
  std::int64_t steps() { return current_context().usable ? current_context().N : 0; }
  // The multipole's own start index: how dear its evaluations are.
  std::int64_t sweep_cost() const { return bessel::open_start_index(sweep.mode().l); }
};

// The multipoles of a run in flight on all workers, and the hand-over of
// some of them from a busy worker to one that has run out.
class LaneExchange {
 public:
  // A worker started a multipole / finished one.
  void started();
  void finished();
  // Whether some worker waits for multipoles (a hint, read without the lock).
  bool someone_hungry() const { return hungry_.load(std::memory_order_relaxed) != 0; }
  // Called by a worker without multipoles: waits until some are offered,
  // moves them into the idle lanes of `lanes` and returns true; false once
  // no multipole is left in flight, or the run stops.
  bool receive(std::span<Lane> lanes);
  // Moves the lanes `lanes[order[i]]` into the exchange for a hungry worker
  // (emptying them), unless none is hungry any more or an offer is already
  // waiting.
  void offer(std::span<Lane> lanes, std::span<const std::size_t> order);
  // The run stops: every receive() returns.
  void stop();
  // The evaluation counts of every worker.
  void add_totals(const SweepStats& counts);
  SweepStats totals();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::int32_t in_flight_ = 0;      // multipoles started and not done; guarded by mutex_
  std::atomic<int> hungry_{0};      // workers waiting in receive(); written under mutex_
  std::vector<Lane> offered_;       // guarded by mutex_
  bool stopping_ = false;           // guarded by mutex_
  SweepStats totals_;               // guarded by mutex_
};

}  // namespace vantrel::sweep
