// Workers the system refuses to start (ulimit -u, a pids cgroup, no memory
// for a stack): the sweep goes on with those it has, down to none, when the
// calling thread computes between its writes.  Whatever was refused, the
// blocks arrive in list order with the values of a one-thread run, and a
// solver message still waits for every earlier block.
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "vantrel/multipoles.hpp"
#include "vantrel/scheduler.hpp"
#include "vantrel/sweep.hpp"

namespace vantrel {
namespace {

// Starts the first `Limit` workers and refuses the rest as std::thread does
// when the system has no thread to give.
template <unsigned Limit>
std::thread start_at_most(unsigned index, std::function<void()> body) {
  if (index >= Limit) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  return std::thread(std::move(body));
}

struct Refusal {
  const char* label;
  unsigned threads;
  std::thread (*start)(unsigned, std::function<void()>);
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.label; }

const Refusal kRefusals[] = {
    {"NoWorkerAtAll", 2, start_at_most<0>},
    {"OneOfTwo", 2, start_at_most<1>},
    {"TwoOfFour", 4, start_at_most<2>},
};

class RefusedThreads : public testing::TestWithParam<Refusal> {};

using Blocks = std::map<std::int32_t, std::unique_ptr<MultipoleResult>>;

struct Collected {
  std::vector<std::int32_t> order;
  Blocks blocks;
};

std::unique_ptr<Collected> collect(const LValues& list, const Grid& grid, SweepOptions options) {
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
}

TEST_P(RefusedThreads, SameBlocksInListOrder) {
  LValues list;
  initlval(-151, list);  // 21 multipoles, 2 ... 130
  Grid grid;
  build_grid(10000.0, grid);
  const auto serial = collect(list, grid, {.threads = 1, .lanes = 1});
  const auto refused = collect(list, grid, {.threads = GetParam().threads, .start_thread = GetParam().start});
  const std::vector<std::int32_t> expected(list.lvalues.begin(), list.lvalues.begin() + list.nlvalues);
  EXPECT_EQ(refused->order, expected);
  for (const std::int32_t l : expected) {
    const MultipoleResult& a = *serial->blocks.at(l);
    const MultipoleResult& b = *refused->blocks.at(l);
    ASSERT_EQ(a.nclosed, b.nclosed) << l;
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

// A stand-in cutoff function: every cutoff point at x = 0, except the first
// open search of l = 12, which the solver cannot settle (one message).
void steered(const bessel::Param& p, double x, bessel::Result& r) {
  const double guess = std::log((1e-4 / first_guess_divisor(p.l)) * std::sqrt(p.l * (p.l + 1.0)));
  r.F = p.l == 12 && p.K == -1 && p.beta == 1e-4 ? (x > guess - 0.25 ? 1.0 : std::nan("")) : x;
  r.g = 1.0;
  r.D = p.beta;
}

TEST_P(RefusedThreads, PauseWaitsForEveryEarlierBlock) {
  LValues list;
  initlval(-151, list);
  Grid grid;
  build_grid(10000.0, grid);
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
  run_sweep(list, grid, sink, pause,
            {.threads = GetParam().threads, .lanes = 4, .evaluate = steered, .start_thread = GetParam().start});
  const std::vector<std::int32_t> expected(list.lvalues.begin(), list.lvalues.begin() + list.nlvalues);
  EXPECT_EQ(seen.written, expected);
  // l = 12 is the tenth multipole: exactly the nine before it were written.
  EXPECT_EQ(seen.written_at_pause, std::vector<std::size_t>{9});
}

INSTANTIATE_TEST_SUITE_P(Workers, RefusedThreads, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace vantrel
