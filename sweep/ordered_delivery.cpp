#include "sweep/ordered_delivery.hpp"

#include <exception>
#include <new>
#include <system_error>
#include <utility>

namespace vantrel::sweep {

std::thread start_std_thread(unsigned, std::function<void()> body) { return std::thread(std::move(body)); }

OrderedDelivery::OrderedDelivery(std::int32_t units) : slots_(static_cast<std::size_t>(units)) {}

std::int32_t OrderedDelivery::take() {
  const std::int32_t unit = next_unit_.fetch_add(1);
  if (unit >= units()) return -1;
  post(unit, State::running);
  return unit;
}

void OrderedDelivery::done(std::int32_t unit) { post(unit, State::done); }

void OrderedDelivery::paused(std::int32_t unit, std::string_view message) { post(unit, State::paused, message); }

bool OrderedDelivery::resumed(std::int32_t unit) {
  const std::lock_guard lock(mutex_);
  Slot& slot = slots_[static_cast<std::size_t>(unit)];
  if (slot.state != State::resumed) return false;
  slot.state = State::running;
  return true;
}

void OrderedDelivery::wait_for_resume(std::span<const std::int32_t> units) {
  std::unique_lock lock(mutex_);
  workers_wake_.wait(lock, [&] {
    if (stopping_) return true;
    for (const std::int32_t unit : units)
      if (slots_[static_cast<std::size_t>(unit)].state == State::resumed) return true;
    return false;
  });
}

void OrderedDelivery::post(std::int32_t unit, State state, std::string_view message) {
  {
    const std::lock_guard lock(mutex_);
    Slot& slot = slots_[static_cast<std::size_t>(unit)];
    slot.state = state;
    slot.message = message;
  }
  main_wakes_.notify_one();
}

void OrderedDelivery::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  main_wakes_.notify_all();
  workers_wake_.notify_all();
  if (hooks_ && hooks_->stopped) hooks_->stopped(hooks_->context);
}

void OrderedDelivery::drive(UnitWorker& worker) {
  for (;;) {
    const UnitWorker::Round r = worker.round();
    if (r == UnitWorker::Round::finished) break;
    if (r == UnitWorker::Round::waits) worker.wait();
  }
  worker.finish();
}

// Workers run at the priority the run was started with, as the calling
// thread does.  Lowering theirs (to nice 10, once) bought the writing
// nothing measurable, on two cores or on one, while it undid a `nice -n 19`
// and left the run a tenth of a core beside one ordinary busy process.
void OrderedDelivery::work() {
  std::unique_ptr<UnitWorker> worker;
  try {
    worker = hooks_->make_worker(hooks_->context);
  } catch (const std::bad_alloc&) {
    // No memory for this worker's state: the run goes on without it, and
    // without any worker on the calling thread.
    {
      const std::lock_guard lock(mutex_);
      --workers_;
    }
    main_wakes_.notify_all();
    return;
  }
  try {
    drive(*worker);
  } catch (const std::bad_alloc&) {
    {
      const std::lock_guard lock(mutex_);
      out_of_memory_ = true;
    }
    stop();
  } catch (...) {
    // Any other failure of the computation ends the run too; the calling
    // thread rethrows it, so that nothing escapes a worker thread.
    {
      const std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
    }
    stop();
  }
}

namespace {

// The workers of a run, stopped and joined however the run ends.
struct Crew {
  std::function<void()> stop;
  std::vector<std::thread> threads;
  ~Crew() {
    stop();
    for (std::thread& t : threads) t.join();
  }
};

}  // namespace

void OrderedDelivery::run(unsigned threads, ThreadStarter start, const DeliveryHooks& hooks) {
  const std::int32_t n = units();
  if (n <= 0) return;
  hooks_ = &hooks;

  // As many workers as can be started: where the system has no more
  // threads to give (ulimit -u, a pids cgroup, no memory for a stack) the
  // run goes on with those it has.  With none at all, the calling thread
  // computes between the writes itself.  The units are the same either way.
  Crew crew{[this] { stop(); }, {}};
  crew.threads.reserve(threads);
  if (!start) start = start_std_thread;
  for (unsigned t = 0; t < threads; ++t) {
    {
      const std::lock_guard lock(mutex_);
      ++workers_;
    }
    try {
      crew.threads.push_back(start(t, [this] { work(); }));
    } catch (const std::exception& e) {
      if (!dynamic_cast<const std::system_error*>(&e) && !dynamic_cast<const std::bad_alloc*>(&e)) throw;
      const std::lock_guard lock(mutex_);
      --workers_;
      break;
    }
  }
  std::unique_ptr<UnitWorker> alone;

  for (std::int32_t j = 0; j < n; ++j) {
    next_write_.store(j, std::memory_order_relaxed);
    Slot& slot = slots_[static_cast<std::size_t>(j)];
    const auto ready = [&] {
      return slot.state == State::done || slot.state == State::paused || stopping_ || (workers_ == 0 && !alone);
    };
    std::unique_lock lock(mutex_);
    for (;;) {
      if (workers_ == 0 && !alone) {
        lock.unlock();
        alone = hooks.make_worker(hooks.context);
        lock.lock();
      }
      if (alone) {
        // Rounds until this unit is done or waits for the operator: the
        // worker's units are this one and later ones, so when all of them
        // wait, this one does.
        while (!ready()) {
          lock.unlock();
          const bool more = alone->round() != UnitWorker::Round::finished;
          lock.lock();
          if (!more) break;
        }
      }
      main_wakes_.wait(lock, ready);
      if (stopping_) break;
      if (workers_ == 0 && !alone) continue;  // every worker gave up
      if (slot.state == State::done) break;
      // Every earlier unit is written: the message may be shown now.
      const std::string_view message = slot.message;
      lock.unlock();
      hooks.pause(hooks.context, message);
      lock.lock();
      slot.state = State::resumed;
      workers_wake_.notify_all();
    }
    if (stopping_) break;
    lock.unlock();
    hooks.write(hooks.context, j);
  }
  if (alone) alone->finish();
  stop();
  for (std::thread& t : crew.threads) t.join();
  crew.threads.clear();
  if (failure_) std::rethrow_exception(failure_);
  if (out_of_memory_) throw std::bad_alloc();
}

}  // namespace vantrel::sweep
