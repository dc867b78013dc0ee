// The sweep machine and the scheduler, driven with the real evaluator or
// with small functions that provoke the continuation's corner cases.
#include "sweep/sweep.hpp"
#include "vantrel/console_sweep.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "bessel/lanes.hpp"
#include "table/multipoles.hpp"
#include "sweep/ordered_delivery.hpp"
#include "sweep/round_policy.hpp"
#include "sweep/scheduler.hpp"

namespace vantrel {
namespace {

// The evaluator's guard as the program shows it: closed geometry with beta
// not above l writes the two lines and ends the run with status 0; an
// accepted mode gives its context and the run goes on.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void context_with_stdout_to(const std::string& path, const bessel::Mode& mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) std::_Exit(3);
  ::close(fd);
  checked_context(mode);
  std::_Exit(4);  // not reached when the guard fires
}

TEST(EvaluatorGuardDeathTest, ClosedGeometryNeedsBetaAboveL) {
  // Forked without re-executing, so the child writes where this process
  // reads (the path carries this process's id).
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::string path = ::testing::TempDir() + "vantrel_guard_" + std::to_string(::getpid()) + ".txt";
  for (const bessel::Mode& m : {bessel::Mode{10.0, 10, 1}, bessel::Mode{3.0, 10, 1}, bessel::Mode{NAN, 2, 1},
                                bessel::Mode{100.5, 101, 1}}) {
    SCOPED_TRACE(::testing::Message() << "beta=" << m.beta << " l=" << m.l);
    std::remove(path.c_str());
    EXPECT_EXIT(context_with_stdout_to(path, m), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_file(path), " Illegal for closed Universes\n must have beta> l\n");
  }
  std::remove(path.c_str());
  EXPECT_TRUE(checked_context({11.0, 10, 1}).usable);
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
    std::vector<Block> blocks(list.size());
    OrderedDelivery delivery(static_cast<std::int32_t>(list.size()));
    LaneExchange exchange;
    const SweepWork work{list, &grid, blocks, largest_start_index(list), 4, nullptr, {}};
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
      EXPECT_GT(blocks[j].result->stats.walk_evaluations, 0u) << "l=" << list[j] << " moved unstarted";
    }

    while (active(*busy) + active(*hungry) > 0) {
      if (active(*busy)) busy->round();
      if (active(*hungry)) hungry->round();
    }
    for (std::size_t j = 0; j < list.size(); ++j) {
      ASSERT_TRUE(blocks[j].result.has_value());
      EXPECT_EQ(block_difference(*reference[j], *blocks[j].result), "");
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
}  // namespace vantrel
