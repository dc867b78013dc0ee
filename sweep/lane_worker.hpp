// How one worker computes its multipoles: several multipoles in flight,
// one lane of the worker's LaneTables each, advanced round by round.  A
// round gives one evaluation, side by side, to every multipole that asks
// for one, then evaluations on their own to the multipoles for which the
// batch is a poor fit (cheap ones, and long walks whose next points are
// evaluated ahead).  A worker with nothing left takes over half of a busier
// worker's multipoles.  The units, their order and the operator's pauses
// are the ordered delivery's (ordered_delivery.hpp); the costs that steer
// the rounds are RoundParameters.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "bessel/evaluator.hpp"
#include "bessel/lanes.hpp"
#include "sweep/lane_exchange.hpp"
#include "sweep/multipole_sweep.hpp"
#include "sweep/ordered_delivery.hpp"

namespace vantrel::sweep {

// The cost model of a worker's rounds, and how many multipoles it keeps in
// flight.  Costs are in recurrence steps of one lane of a batch of sixteen
// (about 0.23 ns each on the 2-core AVX-512 virtual machine the values were
// tuned on; fujl_bench gives the per-evaluation figures quoted below, see
// bench/README.md).  The values were chosen by timing whole tables with
// bench/run.sh (1500,3000 and 3071,2147483647, medians of several runs),
// one value changed at a time; where no alternative was recorded, only
// the value and its reasoning are known.  No value changes a table byte:
// they decide which evaluations run together and on which thread, never
// what an evaluation computes.
struct RoundParameters {
  // What the point and the closing arithmetic of one evaluation cost, in
  // lane-steps.  fujl_bench agrees: an evaluation of open l = 10 with
  // tables prepared takes 178 ns, of which its 40 recurrence steps take
  // about 110 ns (2.7 ns each), leaving some 70 ns, about 300 lane-steps.
  std::int64_t evaluation_cost = 250;
  // A multipole whose start index is at most 1 / cheap_ratio of the
  // dearest one asking in the round is evaluated on its own, several times
  // per round, instead of riding in the batch at the dearest one's pace.
  // It is also the price of one step of a lone recurrence in lane-steps:
  // 2.7 ns a step alone against 0.23 ns a lane-step (fujl_bench), so on
  // its own such a multipole costs no more than its lane.  Extra batch
  // rounds for the cheap lanes instead were tried and not kept.
  std::int64_t cheap_ratio = 10;
  // A bracketing walk that has made this many evaluations is evaluated on
  // its own, its next points side by side: a walk that long usually has
  // many more to go.  This is where the walk's step starts to double, so
  // its next points can be told in advance.
  std::int64_t solo_after = 4;
  // What a multipole evaluated on its own may spend per round: this many
  // times the batch's cost.  Long walks are the longest chains of the run,
  // so they are favoured; two and eight measured alike (within the noise
  // of about 10 %).
  std::int64_t solo_weight = 4;
  // The multipole whose block the file waits for gets this many times more
  // again: until it is done nothing after it reaches the file.  Four
  // measured alike; running it wholly on its own was tried and not kept.
  std::int64_t front_weight = 16;
  // What a multipole on its own may spend in a round that has no batch
  // (every other multipole of the worker runs on its own or waits): 2^17
  // lane-steps, about 30 us, so that the worker still turns to its other
  // multipoles often.
  std::int64_t solo_without_batch = std::int64_t{1} << 17;
  // Multipoles each worker keeps in flight (at most bessel::kLanes).
  // Multipoles side by side advance one evaluation per round each, so
  // those started together finish together, and the file then takes their
  // blocks one after another while the computation has nothing left to do.
  // Fewer in flight than the sixteen lanes of a round spread the finishing
  // out: on two cores ten to fourteen measured alike, 4 to 7 % faster than
  // sixteen on 1500,3000 and about 5 % on 3071,2147483647; eight and
  // thirty-two were tried and not kept.
  unsigned in_flight = 12;
};

// The cutoff function at one point: F, g and D.
using CutoffFunction = bessel::Result (*)(const bessel::Mode& mode, double x);

// Where one multipole's result is formed, by the worker that takes the
// multipole: the slots of a whole run are made at once, and their pages are
// first touched by the threads that fill them, not all by the calling
// thread before any work starts.
struct ResultSlot {
  ResultSlot() {}  // leaves `result` unformed (no zeroing of the whole result)
  std::optional<MultipoleResult> result;
};

// What every worker of a run shares, read only: unit j of the ordered
// delivery is multipole multipoles[j], whose result is formed in slots[j].
struct SweepWork {
  std::span<const std::int32_t> multipoles;
  const Grid* grid = nullptr;
  std::span<ResultSlot> slots;
  std::int32_t max_N = 0;           // the largest start index of the list
  unsigned lanes = 1;               // multipoles per worker in flight (at most bessel::kLanes)
  CutoffFunction evaluate = nullptr;  // nullptr: the evaluator's own
  RoundParameters parameters;
};

// The largest start index of the multipoles of `list`.
std::int32_t largest_start_index(std::span<const std::int32_t> list);

// One worker's rounds.
class LaneWorker final : public UnitWorker {
 public:
  LaneWorker(const SweepWork& work, OrderedDelivery& delivery, LaneExchange& exchange);

  Round round() override;
  void wait() override;
  // Adds the worker's evaluation counts to the exchange's totals.
  void finish() override;

  // The units of the multipoles the worker holds now, by lane (-1: idle).
  std::vector<std::int32_t> units() const;

 private:
  // How a lane is evaluated in this round: in the batch, on its own for
  // the rest of its walk, or on its own because it is cheap.
  enum class Alone : std::uint8_t { no, walk, cheap };

  bool take_multipole();
  bool settle();
  void offer_lanes();
  std::int64_t evaluate_batch();
  std::int64_t run_batch();
  void evaluate_alone(std::size_t k, bool cheap, std::int64_t budget);

  const SweepWork& work_;
  const RoundParameters parameters_;
  OrderedDelivery& delivery_;
  LaneExchange& exchange_;
  std::vector<Lane> lanes_;
  Alone alone_[bessel::kLanes] = {};
  std::unique_ptr<bessel::LaneTables> tables_;
  std::unique_ptr<bessel::Evaluator> spare_;  // lanes that need the wide recurrence
  // The evaluators of lanes evaluated on their own, one per lane, for the
  // whole run (an evaluator touches its tables only as far as it uses them):
  // a multipole that moves in from another worker has its tables prepared
  // again, but nothing is allocated while the run goes on.
  std::unique_ptr<bessel::Evaluator> evaluators_[bessel::kLanes];
  std::uint64_t evaluations_ = 0, steps_ = 0, unused_ = 0;
};

}  // namespace vantrel::sweep
