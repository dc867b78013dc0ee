#include "sweep/lane_worker.hpp"

#include <algorithm>
#include <bit>
#include <utility>

namespace vantrel::sweep {

namespace {

bool same(const bessel::Mode& a, const bessel::Mode& b) {
  return std::bit_cast<std::uint64_t>(a.beta) == std::bit_cast<std::uint64_t>(b.beta) && a.l == b.l &&
         a.K == b.K;
}

bool same(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

}  // namespace

std::int32_t largest_start_index(std::span<const std::int32_t> list) {
  std::int32_t largest = 0;
  for (const std::int32_t l : list) largest = std::max(largest, bessel::open_start_index(l));
  return largest;
}

LaneWorker::LaneWorker(const SweepWork& work, OrderedDelivery& delivery, LaneExchange& exchange)
    : work_(work),
      parameters_(work.parameters),
      delivery_(delivery),
      exchange_(exchange),
      lanes_(work.lanes),
      tables_(std::make_unique<bessel::LaneTables>(work.max_N)),
      spare_(std::make_unique<bessel::Evaluator>()) {
  for (std::size_t k = 0; k < lanes_.size(); ++k) evaluators_[k] = std::make_unique<bessel::Evaluator>();
}

UnitWorker::Round LaneWorker::round() {
  if (delivery_.stopping()) return Round::finished;
  if (!take_multipole()) return exchange_.receive(lanes_) ? Round::worked : Round::finished;
  offer_lanes();
  if (!settle()) return Round::waits;
  const std::int64_t batch_cost = evaluate_batch();
  const std::int32_t front = delivery_.front();
  for (std::size_t k = 0; k < lanes_.size(); ++k) {
    if (alone_[k] == Alone::no) continue;
    const std::int64_t weight =
        lanes_[k].unit == front ? parameters_.solo_weight * parameters_.front_weight : parameters_.solo_weight;
    evaluate_alone(k, alone_[k] == Alone::cheap,
                   batch_cost > 0 ? weight * batch_cost : parameters_.solo_without_batch);
  }
  return Round::worked;
}

void LaneWorker::wait() {
  std::int32_t units[bessel::kLanes];
  std::size_t count = 0;
  for (const Lane& lane : lanes_)
    if (lane.unit >= 0) units[count++] = lane.unit;
  delivery_.wait_for_resume({units, count});
}

void LaneWorker::finish() {
  SweepStats counts;
  counts.evaluations = evaluations_;
  counts.steps = steps_;
  counts.unused_evaluations = unused_;
  exchange_.add_totals(counts);
}

std::vector<std::int32_t> LaneWorker::units() const {
  std::vector<std::int32_t> units;
  for (const Lane& lane : lanes_) units.push_back(lane.unit);
  return units;
}

// Gives one idle lane the next multipole of the list; false when no lane
// has anything left to do.  One per round, so that the workers take turns
// and the first multipoles, which the file waits for, are spread over all
// of them.
bool LaneWorker::take_multipole() {
  bool any_active = false;
  bool taken = false;
  for (Lane& lane : lanes_) {
    if (lane.unit < 0 && !taken && !delivery_.all_taken()) {
      taken = true;
      const std::int32_t j = delivery_.take();
      if (j >= 0) {
        exchange_.started();
        lane.unit = j;
        lane.waiting = false;
        lane.sweep.start(*work_.grid, work_.multipoles[static_cast<std::size_t>(j)],
                         work_.slots[static_cast<std::size_t>(j)].result.emplace());
      }
    }
    any_active |= lane.unit >= 0;
  }
  return any_active;
}

// Finishes or pauses the lanes that ask for it and resumes those the
// operator released; true when some lane asks for an evaluation or was
// freed.
bool LaneWorker::settle() {
  bool progress = false;
  for (Lane& lane : lanes_) {
    if (lane.unit < 0) continue;
    if (lane.waiting) {
      if (!delivery_.resumed(lane.unit)) continue;
      lane.waiting = false;
      lane.sweep.resume();
    }
    switch (lane.sweep.next()) {
      case MultipoleSweep::Next::done:
        delivery_.done(lane.unit);
        lane.unit = -1;
        exchange_.finished();
        progress = true;
        break;
      case MultipoleSweep::Next::pause:
        delivery_.paused(lane.unit, lane.sweep.message());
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
// be spread.  This gives half of this worker's multipoles (every other one
// in order of cost, so that both keep rounds of similar cost) to a worker
// that has none left; those waiting for the operator stay.
void LaneWorker::offer_lanes() {
  if (!exchange_.someone_hungry()) return;
  std::size_t order[bessel::kLanes];
  std::size_t count = 0;
  for (std::size_t k = 0; k < lanes_.size(); ++k)
    if (lanes_[k].unit >= 0 && !lanes_[k].waiting) order[count++] = k;
  if (count < 2) return;
  std::sort(order, order + count,
            [&](std::size_t a, std::size_t b) { return lanes_[a].sweep_cost() > lanes_[b].sweep_cost(); });
  std::size_t given[bessel::kLanes];
  std::size_t n = 0;
  for (std::size_t i = 1; i < count; i += 2) given[n++] = order[i];
  exchange_.offer(lanes_, {given, n});
}

// One evaluation for every lane that asks, side by side, except for the
// lanes to be evaluated on their own (marked here); returns the batch's
// cost.
std::int64_t LaneWorker::evaluate_batch() {
  std::int64_t dearest = 0;
  for (Lane& lane : lanes_)
    if (lane.asks()) dearest = std::max(dearest, lane.steps());
  for (std::size_t k = 0; k < lanes_.size(); ++k) {
    Lane& lane = lanes_[k];
    alone_[k] = Alone::no;
    if (!lane.asks()) continue;
    if (lane.steps() * parameters_.cheap_ratio <= dearest)
      alone_[k] = Alone::cheap;
    else if (lane.sweep.walked() >= parameters_.solo_after)
      alone_[k] = Alone::walk;
  }
  return run_batch();
}

// One evaluation, side by side, for every lane that asks and is not marked
// to be evaluated on its own; returns the batch's cost (0: no lane).
std::int64_t LaneWorker::run_batch() {
  const bessel::Context* ctx[bessel::kLanes] = {};
  double x[bessel::kLanes];
  std::int64_t longest = 0;
  int count = 0;
  for (std::size_t k = 0; k < lanes_.size(); ++k) {
    Lane& lane = lanes_[k];
    if (!lane.asks() || alone_[k] != Alone::no) continue;
    const std::int64_t steps = lane.steps();
    const bessel::Context& c = lane.current_context();
    if (!lane.installed && c.usable && !work_.evaluate) tables_->install(static_cast<int>(k), c);
    lane.installed = true;
    ctx[k] = &c;
    x[k] = lane.sweep.point();
    longest = std::max(longest, steps);
    ++count;
  }
  if (count == 0) return 0;
  bessel::Result results[bessel::kLanes];
  if (work_.evaluate) {
    for (std::size_t k = 0; k < lanes_.size(); ++k)
      if (ctx[k]) results[k] = work_.evaluate(lanes_[k].sweep.mode(), x[k]);
  } else {
    bessel::evaluate_lanes(*tables_, ctx, x, results, *spare_);
  }
  for (std::size_t k = 0; k < lanes_.size(); ++k) {
    if (!ctx[k]) continue;
    lanes_[k].sweep.take(results[k].F, results[k].g, results[k].D);
    ++evaluations_;
    steps_ += static_cast<std::uint64_t>(ctx[k]->usable ? ctx[k]->N : 0);
  }
  return longest * bessel::kLanes + count * parameters_.evaluation_cost;
}

// Evaluations of one lane on its own, as many as `budget` allows: the
// points a walk will ask for next are evaluated side by side (one at
// first, then as many as the walk has made so far, up to kLanes), and
// taken while the sweep asks for exactly them; the rest are dropped.
void LaneWorker::evaluate_alone(std::size_t k, bool cheap, std::int64_t budget) {
  Lane& lane = lanes_[k];
  bessel::Evaluator& ev = *evaluators_[k];
  std::int64_t spent = 0;
  while (spent < budget && lane.asks() && (cheap || lane.sweep.walked() > 0)) {
    const bessel::Mode asked = lane.sweep.mode();
    const std::int64_t steps = lane.steps();
    const int wanted = static_cast<int>(std::clamp<std::int64_t>(lane.sweep.walked(), 1, bessel::kLanes));
    double x[bessel::kLanes];
    bessel::Result results[bessel::kLanes];
    const int n = lane.sweep.ahead(x, wanted);
    if (work_.evaluate) {
      for (int i = 0; i < n; ++i) results[i] = work_.evaluate(asked, x[i]);
    } else {
      ev.evaluate_points(lane.current_context(), x, results, n);
    }
    int taken = 0;
    while (taken < n && lane.sweep.next() == MultipoleSweep::Next::evaluate && same(lane.sweep.mode(), asked) &&
           same(lane.sweep.point(), x[taken])) {
      lane.sweep.take(results[taken].F, results[taken].g, results[taken].D);
      ++taken;
    }
    evaluations_ += static_cast<std::uint64_t>(n);
    unused_ += static_cast<std::uint64_t>(n - taken);
    steps_ += static_cast<std::uint64_t>(n * steps);
    // A lone point runs as one recurrence; several run in whole registers.
    const std::int64_t width = (n + 7) / 8 * 8;
    spent += (n == 1 ? steps * parameters_.cheap_ratio : width * steps) + n * parameters_.evaluation_cost;
  }
}

}  // namespace vantrel::sweep
