// A memory failure inside the grid's worker threads is the call's
// VANTREL_ENOMEM with NaNs everywhere, never the end of the process (an
// exception out of a thread's function would call std::terminate).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "vantrel.h"

namespace {

// While armed, every allocation through operator new fails on any thread
// but the one that armed it.
std::atomic<bool> g_armed{false};
thread_local bool t_exempt = false;

}  // namespace

// The replacement pair works on malloc/free; GCC cannot see that operator
// new is replaced too and would flag every delete as mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (g_armed.load(std::memory_order_relaxed) && !t_exempt) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

TEST(PhiGridMemory, AWorkersFailureIsTheCallsStatus) {
  std::vector<int> ls = {2, 10, 100, 1000};
  std::vector<double> chis(4096);
  for (std::size_t j = 0; j < chis.size(); ++j) chis[j] = 0.1 + 1.0 * static_cast<double>(j) / chis.size();
  std::vector<double> phi(ls.size() * chis.size(), -7.0), dphi(phi.size(), -7.0), cut(ls.size(), -7.0);
  t_exempt = true;
  g_armed = true;
  const int status = vantrel_phi_grid(3000.0, -1, ls.size(), ls.data(), chis.size(), chis.data(), phi.data(),
                                      dphi.data(), VANTREL_THRESHOLD_NONE, 0.0, cut.data(), 2);
  g_armed = false;
  EXPECT_EQ(status, VANTREL_ENOMEM);
  for (std::size_t q = 0; q < phi.size(); ++q) ASSERT_TRUE(std::isnan(phi[q]) && std::isnan(dphi[q])) << q;
  for (const double c : cut) EXPECT_TRUE(std::isnan(c));

  // and the next call works
  EXPECT_EQ(vantrel_phi_grid(3000.0, -1, ls.size(), ls.data(), chis.size(), chis.data(), phi.data(), dphi.data(),
                             VANTREL_THRESHOLD_NONE, 0.0, nullptr, 2),
            VANTREL_OK);
  EXPECT_TRUE(std::isfinite(phi[5]));
}

}  // namespace
