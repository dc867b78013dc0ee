// The sweep machine, the scheduler and the table's assembly, driven with
// the real evaluator or with small functions that provoke the corner cases.
#include "sweep/multipole_sweep.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "bessel/lanes.hpp"
#include "sweep/assemble_table.hpp"
#include "sweep/lane_worker.hpp"
#include "sweep/ordered_delivery.hpp"
#include "sweep/run_sweep.hpp"
#include "table/grid.hpp"
#include "table/header.hpp"
#include "table/multipoles.hpp"

namespace vantrel::sweep {
namespace {

// Every closed beta the sweep asks for is above its multipole, so the
// evaluator accepts every mode of a run (sweep_context asserts it): for
// every multipole up to the limit and every grid a run can have, from the
// empty one to that of the largest ketamax, make_context accepts each
// closed beta and gives a usable context.  A change of the grid formulas that
// broke this would trip the assertion only in a debug build.
TEST(ClosedBetas, EveryOneIsAboveItsMultipole) {
  const std::int32_t largest_nbeta = table::grid_size(table::betamax_for_ketamax(2147483647));
  ASSERT_GT(largest_nbeta, 700);
  struct Range { std::int32_t l_first, l_last, l_step, nbeta_first; };
  const Range ranges[] = {
      {1, table::kTopMultipoleLimit, 1, largest_nbeta},  // every l at the largest grid
      {2, 3, 1, 0},                                      // every grid size: the smallest l,
      {150, 150, 1, 0},                                  // the first of the list's spacing by 50,
      {table::kTopMultipoleLimit, table::kTopMultipoleLimit, 1, 0},  // and the largest
  };
  std::int64_t checked = 0;
  for (const Range& range : ranges) {
    for (std::int32_t l = range.l_first; l <= range.l_last; l += range.l_step) {
      for (std::int32_t nbeta = range.nbeta_first; nbeta <= largest_nbeta; ++nbeta) {
        const std::int32_t nclosed = table::closed_count(nbeta, l);
        for (std::int32_t k = 0; k < nclosed; ++k) {
          const double beta = table::closed_beta(k, nclosed, nbeta, l);
          bessel::Context ctx;
          if (bessel::make_context({beta, l, +1}, ctx) != bessel::Status::ok || !ctx.usable) {
            ADD_FAILURE() << "l=" << l << " nbeta=" << nbeta << " k=" << k << ": closed beta " << beta
                          << " refused";
            return;
          }
          ++checked;
        }
      }
    }
  }
  EXPECT_GT(checked, 1000000);
  // The evaluator's own refusal, which the assertion stands for.
  bessel::Context ctx;
  EXPECT_EQ(bessel::make_context({10.0, 10, +1}, ctx), bessel::Status::closed_needs_beta_above_l);
  EXPECT_EQ(bessel::make_context({11.0, 10, +1}, ctx), bessel::Status::ok);
}

// The table's records in file order, whatever computes the blocks: the
// header and the multipole list, the grid of the header's betamax handed to
// the computation, then each block as it arrives (open pairs, then closed
// pairs, x before D), and the computation's totals returned.  A stand-in
// computation gives every multipole blocks of known, distinct values.
TEST(AssembleTable, HeaderThenEveryBlockInArrivalOrder) {
  struct Record {
    bool integer;
    double value;
    bool operator==(const Record&) const = default;
  };
  std::vector<Record> records;
  using Records = std::vector<Record>;
  const RecordSink sink{[](void* c, std::int32_t v) { static_cast<Records*>(c)->push_back({true, double(v)}); },
                        [](void* c, double v) { static_cast<Records*>(c)->push_back({false, v}); }, &records};
  // Open pair k of multipole l: (l + k / 8, -l - k); closed pair k: (l / 4 + k, l + k / 16).
  const BlockSource stand_in{
      [](void*, std::span<const std::int32_t> multipoles, const Grid& grid, BlockSink write) {
        EXPECT_EQ(grid.nbeta, table::grid_size(table::betamax_for_ketamax(1)));
        EXPECT_EQ(grid.betas[0], table::open_beta(0));
        EXPECT_EQ(grid.betas[grid.nbeta - 1], table::open_beta(grid.nbeta - 1));
        auto r = std::make_unique<MultipoleResult>();
        for (const std::int32_t l : multipoles) {
          r->l = l;
          r->nbeta = l % 3 + 1;
          r->nclosed = l % 2;
          for (std::int32_t k = 0; k < r->nbeta; ++k) r->open[k] = {l + k / 8.0, double(-l - k)};
          for (std::int32_t k = 0; k < r->nclosed; ++k) r->closed[k] = {l / 4.0 + k, l + k / 16.0};
          write(*r);
        }
        SweepStats stats;
        stats.evaluations = 77;
        return stats;
      },
      nullptr};
  const table::TableHeader header = table::run_header(-151, 1);
  auto grid = std::make_unique<Grid>();
  EXPECT_EQ(assemble_table(header, *grid, sink, stand_in).evaluations, 77u);

  std::vector<Record> expected{{true, double(header.ltop)}, {false, header.betamax},  {false, header.betamin},
                               {false, header.nperfold},    {true, double(header.nintbeta)},
                               {true, double(header.lvalues.size())}};
  for (const std::int32_t l : header.lvalues) expected.push_back({true, double(l)});
  for (const std::int32_t l : header.lvalues) {
    for (std::int32_t k = 0; k < l % 3 + 1; ++k) {
      expected.push_back({false, l + k / 8.0});
      expected.push_back({false, double(-l - k)});
    }
    for (std::int32_t k = 0; k < l % 2; ++k) {
      expected.push_back({false, l / 4.0 + k});
      expected.push_back({false, l + k / 16.0});
    }
  }
  ASSERT_EQ(header.lvalues.size(), 21u);
  EXPECT_EQ(records, expected);
}

// Drives one multipole with F(x) = x - root(beta) (g = 1, D = beta), so
// every cutoff point is known.  Returns the results.
template <class Root>
std::unique_ptr<MultipoleResult> sweep_with(const Grid& grid, std::int32_t l, Root&& root,
                                            int max_evaluations = 100000) {
  auto result = std::make_unique<MultipoleResult>();
  MultipoleSweep sweep;
  sweep.start(grid, l, *result);
  int evaluations = 0;
  while (sweep.next() != MultipoleSweep::Next::done) {
    EXPECT_EQ(sweep.next(), MultipoleSweep::Next::evaluate) << "no message expected";
    if (++evaluations > max_evaluations) {
      ADD_FAILURE() << "the sweep does not end";
      break;
    }
    const double x = sweep.point();
    sweep.take(x - root(sweep.mode()), 1.0, sweep.mode().beta);
  }
  return result;
}

Grid small_grid(std::int32_t ketamax) {
  Grid grid;
  table::build_grid(table::betamax_for_ketamax(ketamax), grid);
  return grid;
}

// Empty when both blocks hold the same multipole with the same counts and
// every stored x and D equal; otherwise where the first difference lies.
std::string block_difference(const MultipoleResult& a, const MultipoleResult& b) {
  if (a.l != b.l || a.nbeta != b.nbeta || a.nclosed != b.nclosed)
    return testing::PrintToString(std::vector{a.l, a.nbeta, a.nclosed}) + " against " +
           testing::PrintToString(std::vector{b.l, b.nbeta, b.nclosed}) + " (l, nbeta, nclosed)";
  for (const bool open : {true, false}) {
    const auto pa = open ? a.open_points() : a.closed_points();
    const auto pb = open ? b.open_points() : b.closed_points();
    for (std::size_t k = 0; k < pa.size(); ++k)
      if (pa[k].x != pb[k].x || pa[k].D != pb[k].D)
        return "l=" + std::to_string(a.l) + (open ? " open" : " closed") + " pair " + std::to_string(k);
  }
  return "";
}

TEST(Sweep, FirstGuessDivisor) {
  EXPECT_EQ(first_guess_divisor(2), 1258.0);
  EXPECT_EQ(first_guess_divisor(7), 29.52);
  EXPECT_EQ(first_guess_divisor(8), 19.736);
  // The first guess of l = 2 and l = 8.
  EXPECT_NEAR(std::log((1e-4 / first_guess_divisor(2)) * std::sqrt(6.0)), -15.4517, 1e-4);
  EXPECT_NEAR(std::log((1e-4 / first_guess_divisor(8)) * std::sqrt(72.0)), -10.0545, 1e-4);
}

// A search that ends exactly on its guess leaves a bracket of zero width
// with both values zero: the next step would be 0/0.  It is replaced by the
// last usable step, and every root is still found.
TEST(SweepContinuation, ZeroOverZeroStepIsReplaced) {
  const Grid grid = small_grid(1);
  const std::int32_t l = 10;
  const double first_guess = std::log((grid.betas[0] / first_guess_divisor(l)) * std::sqrt(110.0));
  // The first open root is the first guess itself; later ones move by 1/8
  // per grid point, closed ones sit at 0.
  auto root = [&](const bessel::Mode& p) {
    if (p.K == +1) return 0.0;
    const double i = std::round(20.0 * std::log(p.beta / 1e-4));
    return first_guess + 0.125 * i;
  };
  const auto r = sweep_with(grid, l, root);
  ASSERT_EQ(r->nbeta, grid.nbeta);
  const double accuracy = 1e-5;
  for (std::int32_t k = 0; k < r->nbeta; ++k) {
    bessel::Mode p{grid.betas[k], l, -1};
    ASSERT_NEAR(r->open[k].x, root(p), 2 * accuracy) << "open " << k;
    EXPECT_EQ(r->open[k].D, grid.betas[k]);
  }
  EXPECT_EQ(r->open[0].x, first_guess);
  for (const table::CutoffPoint& c : r->closed_points()) ASSERT_NEAR(c.x, 0.0, 2 * accuracy);
  EXPECT_GE(r->stats.replaced_steps, 1u);
}

// A search the solver cannot settle asks for the operator; the multipole
// goes on when the operator resumes, with the solver's result stored.  Here
// the walk ends on a value that is not a number below a positive one, which
// the solver refuses as unbracketed and then hands back as its second end.
TEST(SweepPause, UnbracketedSearchPausesThenGoesOn) {
  Grid grid;  // one open search, then the closed searches
  grid.nbeta = 1;
  grid.betas[0] = 1e-4;
  const std::int32_t l = 20;
  const double guess = std::log((1e-4 / first_guess_divisor(l)) * std::sqrt(420.0));
  MultipoleResult r;
  MultipoleSweep sweep;
  sweep.start(grid, l, r);
  std::vector<std::string> messages;
  int evaluations = 0;
  while (sweep.next() != MultipoleSweep::Next::done && evaluations < 100000) {
    if (sweep.next() == MultipoleSweep::Next::pause) {
      messages.emplace_back(sweep.message());
      sweep.resume();
      continue;
    }
    ++evaluations;
    const double x = sweep.point();
    if (sweep.mode().K == -1)
      sweep.take(x > guess - 0.25 ? 1.0 : std::nan(""), 1.0, 7.0);
    else
      sweep.take(x - guess, 1.0, 7.0);  // closed searches settle at the guess
  }
  EXPECT_EQ(sweep.next(), MultipoleSweep::Next::done);
  EXPECT_EQ(messages, std::vector<std::string>{"root must be bracketed in rtsafe"});
  EXPECT_EQ(r.open[0].x, guess - 0.5);
  EXPECT_EQ(r.open[0].D, 7.0);
  ASSERT_EQ(r.nclosed, table::closed_count(1, l));
  for (const table::CutoffPoint& c : r.closed_points()) ASSERT_NEAR(c.x, guess, 1e-5);
}

// Starts the first `Limit` workers and refuses the rest, as std::thread does
// when the system has no thread to give (ulimit -u, a pids cgroup, no memory
// for a stack).  The sweep goes on with the workers it has, down to none,
// when the calling thread computes between its writes.
template <unsigned Limit>
std::thread start_at_most(unsigned index, std::function<void()> body) {
  if (index >= Limit) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  return std::thread(std::move(body));
}

// The real evaluator: blocks arrive in list order with the same values
// whatever the number of threads and of multipoles driven side by side, and
// whichever workers the system refuses to start.
TEST(Scheduler, SameBlocksInListOrderForAnyLayout) {
  const std::vector<std::int32_t> list = table::multipole_list(-151);  // 21 multipoles, 2 ... 130
  const Grid grid = small_grid(1);

  struct Collected {
    std::vector<std::int32_t> order;
    std::map<std::int32_t, std::unique_ptr<MultipoleResult>> blocks;
  };
  auto collect = [&](SweepOptions options) {
    auto c = std::make_unique<Collected>();
    BlockSink sink{[](void* ctx, const MultipoleResult& r) {
                     auto& c = *static_cast<Collected*>(ctx);
                     c.order.push_back(r.l);
                     c.blocks[r.l] = std::make_unique<MultipoleResult>(r);
                   },
                   c.get()};
    PauseHook no_pause{[](void*, std::string_view m) { ADD_FAILURE() << "pause: " << m; }, nullptr};
    run_sweep(list, grid, sink, no_pause, options);
    return c;
  };
  const auto serial = collect({.threads = 1, .lanes = 1});
  const std::vector<std::int32_t>& expected = list;
  EXPECT_EQ(serial->order, expected);
  for (const SweepOptions options :
       {SweepOptions{2, 3}, SweepOptions{3, 1}, SweepOptions{1, 5},
        SweepOptions{.threads = 2, .start_thread = start_at_most<0>},
        SweepOptions{.threads = 2, .start_thread = start_at_most<1>},
        SweepOptions{.threads = 4, .start_thread = start_at_most<2>}}) {
    const auto other = collect(options);
    SCOPED_TRACE(testing::Message() << options.threads << " threads, " << options.lanes << " lanes"
                                    << (options.start_thread ? ", some refused" : ""));
    EXPECT_EQ(other->order, expected);
    for (const std::int32_t l : expected)
      ASSERT_EQ(block_difference(*serial->blocks.at(l), *other->blocks.at(l)), "");
  }
}

// The scheduler's evaluations (lanes of different searches side by side,
// walks evaluated ahead, with every instruction set the processor has) give
// the very blocks of the one-at-a-time evaluator driving one multipole at a
// time.
TEST(Scheduler, SameBlocksAsOneAtATimeWithEveryInstructionSet) {
  const std::vector<std::int32_t> list = table::multipole_list(-151);  // 2 ... 130
  const Grid grid = small_grid(30);
  PauseHook no_pause{[](void*, std::string_view m) { ADD_FAILURE() << "pause: " << m; }, nullptr};
  std::map<std::int32_t, std::unique_ptr<MultipoleResult>> reference;
  auto ev = std::make_unique<bessel::Evaluator>();
  for (const std::int32_t l : list) {
    auto r = std::make_unique<MultipoleResult>();
    sweep_multipole(*ev, grid, l, *r, no_pause);
    reference[l] = std::move(r);
  }
  const simd::InstructionSet saved = bessel::instruction_set();
  for (const simd::InstructionSet set : simd::kInstructionSets) {
    if (!bessel::use_instruction_set(set)) continue;
    SCOPED_TRACE(testing::Message() << "instruction set " << static_cast<int>(set));
    struct Seen {
      const std::map<std::int32_t, std::unique_ptr<MultipoleResult>>* reference;
      int blocks = 0;
    } seen{&reference};
    BlockSink sink{[](void* ctx, const MultipoleResult& b) {
                     auto& seen = *static_cast<Seen*>(ctx);
                     ++seen.blocks;
                     EXPECT_EQ(block_difference(*seen.reference->at(b.l), b), "");
                   },
                   &seen};
    const SweepStats stats = run_sweep(list, grid, sink, no_pause, {.threads = 2});
    EXPECT_EQ(seen.blocks, static_cast<int>(list.size()));
    EXPECT_GT(stats.evaluations, 0u);
  }
  bessel::use_instruction_set(saved);
}

// A worker that runs out of multipoles takes over half of a busier
// worker's, mid-search; each goes on in the new worker's own lane tables and
// evaluators, whose lanes still hold the coefficients of multipoles it
// computed before.  In a run this happens only when timing makes a worker
// hungry, so here two workers' rounds are driven by hand: the one to be
// hungry takes the first two multipoles of the list and computes them, the
// busy one takes the rest, the hungry one asks (its round waits in the
// exchange, on a thread of its own) and the busy one's next round hands
// half over.  Every block, the moved ones included, is the one-thread block
// bit for bit, whichever round the hand-over comes in.
TEST(Scheduler, AMultipoleMovedToAnotherWorkerKeepsItsBlock) {
  const std::vector<std::int32_t> list{130, 120, 40, 50, 60, 70};
  const Grid grid = small_grid(30);
  PauseHook no_pause{[](void*, std::string_view m) { ADD_FAILURE() << "pause: " << m; }, nullptr};
  std::vector<std::unique_ptr<MultipoleResult>> reference;
  auto ev = std::make_unique<bessel::Evaluator>();
  for (const std::int32_t l : list) {
    reference.push_back(std::make_unique<MultipoleResult>());
    sweep_multipole(*ev, grid, l, *reference.back(), no_pause);
  }
  auto active = [](const LaneWorker& w) {
    const std::vector<std::int32_t> units = w.units();
    return std::count_if(units.begin(), units.end(), [](std::int32_t j) { return j >= 0; });
  };

  for (const int handover : {4, 7, 12, 20, 33}) {
    SCOPED_TRACE(testing::Message() << "handed over after " << handover << " rounds");
    std::vector<ResultSlot> slots(list.size());
    OrderedDelivery delivery(static_cast<std::int32_t>(list.size()));
    LaneExchange exchange;
    const SweepWork work{list, &grid, slots, largest_start_index(list), 4, nullptr, {}};
    auto busy = std::make_unique<LaneWorker>(work, delivery, exchange);
    auto hungry = std::make_unique<LaneWorker>(work, delivery, exchange);

    // One multipole taken per round.
    for (int r = 0; r < 2; ++r) ASSERT_EQ(hungry->round(), UnitWorker::Round::worked);
    for (int r = 0; r < handover; ++r) ASSERT_EQ(busy->round(), UnitWorker::Round::worked);
    ASSERT_TRUE(delivery.all_taken());
    ASSERT_EQ(active(*busy), 4);
    while (active(*hungry)) hungry->round();

    UnitWorker::Round asked = UnitWorker::Round::finished;
    std::thread asking([&] { asked = hungry->round(); });
    while (!exchange.someone_hungry()) std::this_thread::yield();
    EXPECT_EQ(busy->round(), UnitWorker::Round::worked);
    asking.join();
    EXPECT_EQ(asked, UnitWorker::Round::worked);
    ASSERT_EQ(active(*hungry), 2);
    ASSERT_EQ(active(*busy), 2);
    for (const std::int32_t j : hungry->units()) {
      if (j < 0) continue;
      EXPECT_GT(slots[j].result->stats.walk_evaluations, 0u) << "l=" << list[j] << " moved unstarted";
    }

    while (active(*busy) + active(*hungry) > 0) {
      if (active(*busy)) busy->round();
      if (active(*hungry)) hungry->round();
    }
    for (std::size_t j = 0; j < list.size(); ++j) {
      ASSERT_TRUE(slots[j].result.has_value());
      EXPECT_EQ(block_difference(*reference[j], *slots[j].result), "");
    }
  }
}

// With several multipoles in flight, a solver message is shown only once
// every earlier multipole's block has been written, and the run then goes on
// in list order.  The searches are steered by a stand-in cutoff function:
// F = x everywhere (every cutoff point at 0), except at the first open
// search of l = 12, which the solver cannot settle.
struct Steered {
  static bessel::Result evaluate(const bessel::Mode& p, double x) {
    bessel::Result r;
    const double guess = std::log((1e-4 / first_guess_divisor(p.l)) * std::sqrt(p.l * (p.l + 1.0)));
    if (p.l == 12 && p.K == -1 && p.beta == 1e-4)
      r.F = x > guess - 0.25 ? 1.0 : std::nan("");
    else
      r.F = x;
    r.g = 1.0;
    r.D = p.beta;
    return r;
  }
};

TEST(Scheduler, PauseWaitsForEveryEarlierBlock) {
  const std::vector<std::int32_t> list = table::multipole_list(-151);  // 2 ... 10, 12, 15, ... 130
  const Grid grid = small_grid(1);
  struct Seen {
    std::vector<std::int32_t> written;
    std::vector<std::size_t> written_at_pause;
  } seen;
  BlockSink sink{[](void* ctx, const MultipoleResult& r) { static_cast<Seen*>(ctx)->written.push_back(r.l); },
                 &seen};
  PauseHook pause{[](void* ctx, std::string_view message) {
                    auto& s = *static_cast<Seen*>(ctx);
                    EXPECT_EQ(message, "root must be bracketed in rtsafe");
                    s.written_at_pause.push_back(s.written.size());
                  },
                  &seen};
  for (const SweepOptions options :
       {SweepOptions{2, 4, &Steered::evaluate}, SweepOptions{1, 1, &Steered::evaluate},
        SweepOptions{2, 4, &Steered::evaluate, start_at_most<0>},
        SweepOptions{4, 4, &Steered::evaluate, start_at_most<2>}}) {
    SCOPED_TRACE(testing::Message() << options.threads << " threads" << (options.start_thread ? ", some refused" : ""));
    seen = {};
    run_sweep(list, grid, sink, pause, options);
    EXPECT_EQ(seen.written, list);
    // l = 12 is the tenth multipole: exactly the nine before it were written.
    EXPECT_EQ(seen.written_at_pause, std::vector<std::size_t>{9});
  }
}

}  // namespace
}  // namespace vantrel::sweep
