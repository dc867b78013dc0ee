/*
 * Sets up one sweep and runs it through the ordered delivery. run_sweep caps the thread count,
 * builds a Run on its stack and points a copy of the constant hook table at it. The delivery then
 * makes one LaneWorker per thread, calls the write hook for each finished unit in list order, and
 * calls the stopped hook to release the exchange when the run ends early. The exchange's totals
 * are added only after delivery.run has returned.
 */
#include "sweep/run_sweep.hpp"

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "bessel/lanes.hpp"

namespace vantrel::sweep {

namespace {

// What the hooks of the ordered delivery reach: the run's multipoles,
// their blocks and the program's writer and pause.
struct Run {
  SweepWork work;
  OrderedDelivery& delivery;
  LaneExchange exchange;
  BlockSink sink;
  PauseHook pause;
  SweepStats total;
};

const DeliveryHooks kHooks{
    [](void* run, std::int32_t unit) {
      Run& r = *static_cast<Run*>(run);
      // The delivery calls this only once the unit is done, so the slot's result is complete here.
      const MultipoleResult& block = *r.work.slots[static_cast<std::size_t>(unit)].result;
      r.sink(block);
      // Stats are totalled here, on the calling thread, in list order, so the sum needs no lock.
      r.total.add(block.stats);
    },
    [](void* run, std::string_view message) { static_cast<Run*>(run)->pause(message); },
    [](void* run) -> std::unique_ptr<UnitWorker> {
      Run& r = *static_cast<Run*>(run);
      return std::make_unique<LaneWorker>(r.work, r.delivery, r.exchange);
    },
    [](void* run) { static_cast<Run*>(run)->exchange.stop(); },
    nullptr,
};

}  // namespace

SweepStats run_sweep(std::span<const std::int32_t> multipoles, const Grid& grid, BlockSink write,
                     PauseHook pause, SweepOptions options) {
  const auto n = static_cast<std::int32_t>(multipoles.size());
  if (n <= 0) return {};

  // hardware_concurrency may report 0; the max below keeps at least one thread.
  unsigned threads = options.threads ? options.threads : std::thread::hardware_concurrency();
  threads = std::max(1u, threads);
  const RoundParameters parameters;
  const unsigned lanes = std::min<unsigned>(options.lanes ? options.lanes : parameters.in_flight, bessel::kLanes);
  // One thread per group of `lanes` multipoles, rounded up: with n = 10 and lanes = 4, (10 + 3) /
  // 4 gives 3 threads.
  threads = std::min<unsigned>(threads, static_cast<unsigned>((n + lanes - 1) / lanes));

  std::vector<ResultSlot> slots(static_cast<std::size_t>(n));
  OrderedDelivery delivery(n);
  Run run{{multipoles, &grid, slots, largest_start_index(multipoles), lanes, options.evaluate, parameters},
          delivery,
          {},
          write,
          pause,
          {}};
  // A per-call copy, so the shared table stays constant; its context points at `run`, which
  // outlives delivery.run.
  DeliveryHooks hooks = kHooks;
  hooks.context = &run;
  delivery.run(threads, options.start_thread, hooks);
  run.total.add(run.exchange.totals());
  return run.total;
}

}  // namespace vantrel::sweep
