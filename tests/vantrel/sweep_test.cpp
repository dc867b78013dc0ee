// The sweep machine and the scheduler, driven with the real evaluator or
// with small functions that provoke the continuation's corner cases.
#include "vantrel/sweep.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <memory>
#include <vector>

#include "bessel/lanes.hpp"
#include "vantrel/scheduler.hpp"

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

Grid small_grid(double ketamax) {
  Grid grid;
  build_grid(ketamax * 10000.0, grid);
  return grid;
}

// A search that ends exactly on its guess leaves a bracket of zero width
// with both values zero: the next step would be 0/0.  It is replaced by the
// last usable step, and every root is still found.
TEST(SweepContinuation, ZeroOverZeroStepIsReplaced) {
  const Grid grid = small_grid(1);
  const std::int32_t l = 10;
  const double first_guess = std::log((grid.ABETA[1] / first_guess_divisor(l)) * std::sqrt(110.0));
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
  for (std::int32_t i = 1; i <= r->nbeta; ++i) {
    bessel::Mode p{grid.ABETA[i], l, -1};
    ASSERT_NEAR(r->AXO[i], root(p), 2 * accuracy) << "open " << i;
    EXPECT_EQ(r->AY2O[i], grid.ABETA[i]);
  }
  EXPECT_EQ(r->AXO[1], first_guess);
  for (std::int32_t i = 1; i <= r->nclosed; ++i) ASSERT_NEAR(r->AXC[i], 0.0, 2 * accuracy) << "closed " << i;
  EXPECT_GE(r->stats.replaced_steps, 1u);
}

// A search the solver cannot settle asks for the operator; the multipole
// goes on when the operator resumes, with the solver's result stored.  Here
// the walk ends on a value that is not a number below a positive one, which
// the solver refuses as unbracketed and then hands back as its second end.
TEST(SweepPause, UnbracketedSearchPausesThenGoesOn) {
  Grid grid;  // one open search, then the closed searches
  grid.nbeta = 1;
  grid.ABETA[1] = 1e-4;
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
  EXPECT_EQ(r.AXO[1], guess - 0.5);
  EXPECT_EQ(r.AY2O[1], 7.0);
  ASSERT_EQ(r.nclosed, closed_count(1, l));
  for (std::int32_t i = 1; i <= r.nclosed; ++i) ASSERT_NEAR(r.AXC[i], guess, 1e-5) << i;
}

// The real evaluator: blocks arrive in list order with the same values
// whatever the number of threads and of multipoles driven side by side.
TEST(Scheduler, SameBlocksInListOrderForAnyLayout) {
  LValues list;
  initlval(-151, list);  // 21 multipoles, 2 ... 130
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
  const std::vector<std::int32_t> expected(list.lvalues.begin(), list.lvalues.begin() + list.nlvalues);
  EXPECT_EQ(serial->order, expected);
  for (const SweepOptions options : {SweepOptions{2, 3}, SweepOptions{3, 1}, SweepOptions{1, 5}}) {
    const auto other = collect(options);
    SCOPED_TRACE(testing::Message() << options.threads << " threads, " << options.lanes << " lanes");
    EXPECT_EQ(other->order, expected);
    for (const std::int32_t l : expected) {
      const MultipoleResult& a = *serial->blocks.at(l);
      const MultipoleResult& b = *other->blocks.at(l);
      ASSERT_EQ(a.nclosed, b.nclosed);
      for (std::int32_t i = 1; i <= a.nbeta; ++i) {
        ASSERT_EQ(a.AXO[i], b.AXO[i]) << l;
        ASSERT_EQ(a.AY2O[i], b.AY2O[i]) << l;
      }
      for (std::int32_t i = 1; i <= a.nclosed; ++i) {
        ASSERT_EQ(a.AXC[i], b.AXC[i]) << l;
        ASSERT_EQ(a.AY2C[i], b.AY2C[i]) << l;
      }
    }
  }
}

// The scheduler's evaluations (lanes of different searches side by side,
// walks evaluated ahead, with every instruction set the processor has) give
// the very blocks of the one-at-a-time evaluator driving one multipole at a
// time.
TEST(Scheduler, SameBlocksAsOneAtATimeWithEveryInstructionSet) {
  LValues list;
  initlval(-151, list);  // 2 ... 130
  const Grid grid = small_grid(30);
  PauseHook no_pause{[](void*, std::string_view m) { ADD_FAILURE() << "pause: " << m; }, nullptr};
  std::map<std::int32_t, std::unique_ptr<MultipoleResult>> reference;
  auto ev = std::make_unique<bessel::Evaluator>();
  for (std::int32_t j = 0; j < list.nlvalues; ++j) {
    auto r = std::make_unique<MultipoleResult>();
    sweep_multipole(*ev, grid, list.lvalues[j], *r, no_pause);
    reference[list.lvalues[j]] = std::move(r);
  }
  const bessel::InstructionSet saved = bessel::instruction_set();
  for (const auto set : {bessel::InstructionSet::avx512, bessel::InstructionSet::avx2, bessel::InstructionSet::sse2}) {
    if (!bessel::use_instruction_set(set)) continue;
    SCOPED_TRACE(testing::Message() << "instruction set " << static_cast<int>(set));
    struct Seen {
      const std::map<std::int32_t, std::unique_ptr<MultipoleResult>>* reference;
      int blocks = 0;
    } seen{&reference};
    BlockSink sink{[](void* ctx, const MultipoleResult& b) {
                     auto& seen = *static_cast<Seen*>(ctx);
                     const MultipoleResult& a = *seen.reference->at(b.l);
                     ++seen.blocks;
                     ASSERT_EQ(a.nclosed, b.nclosed);
                     for (std::int32_t i = 1; i <= a.nbeta; ++i) {
                       ASSERT_EQ(a.AXO[i], b.AXO[i]) << "l=" << b.l << " i=" << i;
                       ASSERT_EQ(a.AY2O[i], b.AY2O[i]) << "l=" << b.l << " i=" << i;
                     }
                     for (std::int32_t i = 1; i <= a.nclosed; ++i) {
                       ASSERT_EQ(a.AXC[i], b.AXC[i]) << "l=" << b.l << " i=" << i;
                       ASSERT_EQ(a.AY2C[i], b.AY2C[i]) << "l=" << b.l << " i=" << i;
                     }
                   },
                   &seen};
    const SweepStats stats = run_sweep(list, grid, sink, no_pause, {.threads = 2});
    EXPECT_EQ(seen.blocks, list.nlvalues);
    EXPECT_GT(stats.evaluations, 0u);
  }
  bessel::use_instruction_set(saved);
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
  LValues list;
  initlval(-151, list);  // 2 ... 10, 12, 15, ... 130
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
  for (const SweepOptions options : {SweepOptions{2, 4, &Steered::evaluate}, SweepOptions{1, 1, &Steered::evaluate}}) {
    seen = {};
    run_sweep(list, grid, sink, pause, options);
    const std::vector<std::int32_t> expected(list.lvalues.begin(), list.lvalues.begin() + list.nlvalues);
    EXPECT_EQ(seen.written, expected);
    // l = 12 is the tenth multipole: exactly the nine before it were written.
    EXPECT_EQ(seen.written_at_pause, std::vector<std::size_t>{9});
  }
}

}  // namespace
}  // namespace vantrel
