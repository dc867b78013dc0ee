// Work computed on several threads and delivered as if computed on one.
//
// A run is a list of work units, 0 ... n - 1 (here: the multipoles of the
// table, in list order).  Workers take the units in list order and compute
// them; how, and how many at once, is theirs to decide (a UnitWorker).  The
// delivery keeps one slot per unit and guarantees, on the calling thread:
//  - each unit is handed to `write` in list order, as soon as it and every
//    unit before it are complete;
//  - a unit that asks for the operator (a message to show) has it shown
//    through `pause` only once every earlier unit has been written, and the
//    unit goes on only when the operator resumes the run;
//  - the workers leave interrupt and termination signals to the calling
//    thread: nothing here blocks or handles a signal, and the program's
//    handlers (installed on the calling thread before the run) pass one that
//    lands on a worker on to it, so that the writing is ended between two of
//    its own system calls;
//  - workers that the system refuses to start (no thread to give) are done
//    without: the run goes on with those it has, and with none at all the
//    calling thread computes between its writes;
//  - a worker that cannot have the memory it needs ends the run:
//    OrderedDelivery::run throws std::bad_alloc on the calling thread, with
//    every unit written until then whole; any other exception a worker
//    throws ends the run the same way and is rethrown as it is.
//
// It knows nothing of what a unit computes or how it is written: the
// writer, the pause and the workers are hooks, and nothing here touches the
// console or a file.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

namespace vantrel::sweep {

// Starts worker number `index` (from 0) running `body`.  It may refuse by
// throwing std::system_error (as std::thread does when the system has no
// thread to give) or std::bad_alloc.
using ThreadStarter = std::thread (*)(unsigned index, std::function<void()> body);

// A std::thread.
std::thread start_std_thread(unsigned index, std::function<void()> body);

// One worker's share of the computation, driven round by round.  On a
// worker thread it is driven until it is finished, sleeping in wait() when
// every unit it holds waits for the operator; on the calling thread (when
// no worker could be started) it is driven between the writes.
class UnitWorker {
 public:
  // What one round did: some work (or a unit finished or taken over);
  // nothing, because every unit the worker holds waits for the operator;
  // or nothing, because no unit is left for it.
  enum class Round { worked, waits, finished };

  virtual ~UnitWorker() = default;
  virtual Round round() = 0;
  // Sleeps until one of the worker's waiting units is resumed, or the run
  // stops (see OrderedDelivery::wait_for_resume).
  virtual void wait() = 0;
  // The worker is done (the run is complete or stopping).
  virtual void finish() = 0;
};

struct DeliveryHooks {
  // Unit `unit` is complete and every earlier one written: write it.
  void (*write)(void* context, std::int32_t unit);
  // Shows a unit's message and returns when the operator resumes the run.
  void (*pause)(void* context, std::string_view message);
  // Makes the state of one worker, on the thread that will drive it; may
  // throw std::bad_alloc (the run then goes on without that worker).
  std::unique_ptr<UnitWorker> (*make_worker)(void* context);
  // The run stops early: wakes whatever the workers wait for besides the
  // delivery (nullptr: nothing).
  void (*stopped)(void* context);
  void* context;
};

class OrderedDelivery {
 public:
  explicit OrderedDelivery(std::int32_t units);
  OrderedDelivery(const OrderedDelivery&) = delete;
  OrderedDelivery& operator=(const OrderedDelivery&) = delete;

  // Starts up to `threads` workers with `start` and writes every unit in
  // list order; returns when the last is written.  Throws std::bad_alloc
  // when a worker (or the calling thread) could not have the memory it
  // needs, and rethrows any other exception of a worker or a hook.  The
  // workers are stopped and joined however it ends.
  void run(unsigned threads, ThreadStarter start, const DeliveryHooks& hooks);

  // What the workers call, on any thread.

  std::int32_t units() const { return static_cast<std::int32_t>(slots_.size()); }
  // Whether every unit has been taken (a hint: take() may still say so).
  bool all_taken() const { return next_unit_.load() >= units(); }
  // The next unit of the list, now running; -1 when every unit is taken.
  std::int32_t take();
  // The unit is complete.
  void done(std::int32_t unit);
  // The unit waits for the operator to see `message` (which must live
  // until the unit is resumed).
  void paused(std::int32_t unit, std::string_view message);
  // True, once, when the operator has resumed the paused unit: it runs
  // again.
  bool resumed(std::int32_t unit);
  // Sleeps until one of `units` (paused ones) is resumed or the run stops.
  void wait_for_resume(std::span<const std::int32_t> units);
  // The unit the writing waits for (every earlier one is written).
  std::int32_t front() const { return next_write_.load(std::memory_order_relaxed); }
  bool stopping() const { return stopping_.load(std::memory_order_relaxed); }

 private:
  // A unit's state: taken by no worker yet, running, waiting for the
  // operator, resumed by the operator (until its worker sees it), complete.
  enum class State : std::uint8_t { pending, running, paused, resumed, done };
  struct Slot {
    State state = State::pending;
    std::string_view message;
  };

  void post(std::int32_t unit, State state, std::string_view message = {});
  void stop();
  // The body of a worker thread.
  void work();
  // Drives one worker until it is finished.
  void drive(UnitWorker& worker);

  const DeliveryHooks* hooks_ = nullptr;
  std::vector<Slot> slots_;  // guarded by mutex_
  std::atomic<std::int32_t> next_unit_{0};
  std::atomic<std::int32_t> next_write_{0};
  std::mutex mutex_;
  std::condition_variable main_wakes_;    // a slot became done or paused, or a worker gave up
  std::condition_variable workers_wake_;  // a paused slot was resumed
  // Set (under mutex_) when the run ends early: every worker leaves its
  // rounds and its waits.  `out_of_memory_`: a worker could not have the
  // memory it needs, so the run cannot be completed.
  std::atomic<bool> stopping_{false};
  bool out_of_memory_ = false;
  // The first other exception a worker threw; guarded by mutex_.
  std::exception_ptr failure_;
  // Worker threads started that have not given up for want of memory
  // before taking any unit; guarded by mutex_.
  unsigned workers_ = 0;
};

}  // namespace vantrel::sweep
