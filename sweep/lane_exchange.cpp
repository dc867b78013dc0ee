/*
 * Moves lanes between workers under one mutex. started() and finished() count the multipoles in
 * flight. offer() parks lanes only while some worker waits in receive(), and receive() moves them
 * into that worker's idle lanes. receive() returns false once nothing is in flight or stop() was
 * called.
 */
#include "sweep/lane_exchange.hpp"

#include <utility>

namespace vantrel::sweep {

const bessel::Context& Lane::current_context() {
  // A new search mode needs a new context, and clearing installed makes run_batch install its
  // coefficients again.
  if (!has_context || !context.is_for(sweep.mode())) {
    context = sweep_context(sweep.mode());
    has_context = true;
    installed = false;
  }
  return context;
}

void LaneExchange::started() {
  const std::lock_guard lock(mutex_);
  ++in_flight_;
}

void LaneExchange::finished() {
  const std::lock_guard lock(mutex_);
  // The last finish wakes every receiver so each returns false.
  if (--in_flight_ == 0) ready_.notify_all();
}

bool LaneExchange::receive(std::span<Lane> lanes) {
  std::unique_lock lock(mutex_);
  ++hungry_;
  ready_.wait(lock, [&] { return !offered_.empty() || in_flight_ == 0 || stopping_; });
  --hungry_;
  if (offered_.empty() || stopping_) return false;
  for (Lane& lane : lanes) {
    if (offered_.empty()) break;
    if (lane.unit >= 0) continue;
    lane = std::move(offered_.back());
    offered_.pop_back();
    lane.installed = false;  // this worker's tables hold other coefficients
  }
  return true;
}

void LaneExchange::offer(std::span<Lane> lanes, std::span<const std::size_t> order) {
  const std::lock_guard lock(mutex_);
  // Only one offer waits at a time, and offered lanes that did not fit stay for the next
  // receive().
  if (hungry_ == 0 || !offered_.empty()) return;
  for (const std::size_t k : order) {
    offered_.push_back(std::move(lanes[k]));
    lanes[k] = Lane{};
  }
  ready_.notify_one();
}

void LaneExchange::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
}

void LaneExchange::add_totals(const SweepStats& counts) {
  const std::lock_guard lock(mutex_);
  totals_.add(counts);
}

SweepStats LaneExchange::totals() {
  const std::lock_guard lock(mutex_);
  return totals_;
}

}  // namespace vantrel::sweep
