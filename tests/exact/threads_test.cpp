// The batch's default number of threads: VANTREL_NUM_THREADS, then
// OMP_NUM_THREADS, then the CPU affinity mask; and a small batch stays on
// the calling thread.
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "exact/exact_cutoff.hpp"

namespace vantrel::exact {
namespace {

// Sets (or unsets) a variable for the life of the object.
class Variable {
 public:
  // Saves any current value before changing it, so the destructor can put it back; a null value
  // unsets the variable.
  Variable(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // Restores the variable as it was before construction, so no case leaks its setting into the
  // next case or test.
  ~Variable() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  // Empty when the variable was unset; holds a copy because setenv may change what getenv's
  // pointer shows.
  std::optional<std::string> old_;
};

// The number of CPUs the calling thread may run on; a failing sched_getaffinity is recorded as a
// test failure.
unsigned affinity_count() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  EXPECT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
  return static_cast<unsigned>(CPU_COUNT(&mask));
}

TEST(ExactThreads, DefaultFollowsTheVariablesThenTheAffinityMask) {
  struct Case {
    const char* vantrel;
    const char* omp;
    unsigned expected;  // 0: the affinity mask's count
  };
  // For example, {"0", "7", 7}: a zero in VANTREL_NUM_THREADS is passed over and OMP_NUM_THREADS
  // gives 7; {nullptr, "4,2", 4}: only the first entry of the list counts.
  const Case kCases[] = {
      {nullptr, nullptr, 0}, {"3", nullptr, 3},   {nullptr, "5", 5},    {"3", "5", 3},
      {nullptr, "4,2", 4},   {" 6", nullptr, 6},  {"0", "7", 7},        {"-2", nullptr, 0},
      {"x", "y", 0},         {"", nullptr, 0},    {"99999999999", nullptr, 0},
      {"100000", nullptr, 1024},  // capped
      // not whole numbers: passed over, as if unset
      {"4abc", nullptr, 0},  {"1e3", nullptr, 0}, {"2.5", "6", 6},     {"+3", nullptr, 0},
      {"4 ", nullptr, 4},    {nullptr, "4abc", 0}, {nullptr, "3,x", 3}, {nullptr, "0,2", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "VANTREL_NUM_THREADS=" << (c.vantrel ? c.vantrel : "(unset)")
                                    << " OMP_NUM_THREADS=" << (c.omp ? c.omp : "(unset)"));
    const Variable v("VANTREL_NUM_THREADS", c.vantrel);
    const Variable o("OMP_NUM_THREADS", c.omp);
    EXPECT_EQ(default_threads(), c.expected ? c.expected : affinity_count());
  }
}

TEST(ExactThreads, DefaultFollowsANarrowedAffinityMask) {
  const Variable v("VANTREL_NUM_THREADS", nullptr);
  const Variable o("OMP_NUM_THREADS", nullptr);
  cpu_set_t old;
  ASSERT_EQ(sched_getaffinity(0, sizeof old, &old), 0);
  // Keeps only the lowest CPU the thread already has, so narrowing to it succeeds.
  int first = 0;
  while (!CPU_ISSET(first, &old)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  // A request of 0 falls back to the one-CPU default, while an explicit request of 3 is kept
  // despite the mask.
  EXPECT_EQ(default_threads(), 1u);
  EXPECT_EQ(batch_threads(100000, 0), 1u);
  EXPECT_EQ(batch_threads(100000, 3), 3u);
  // Puts back the original mask so later tests see the full count.
  ASSERT_EQ(sched_setaffinity(0, sizeof old, &old), 0);
}

TEST(ExactThreads, SmallBatchesAndRequests) {
  // Ten items stay on the calling thread even when 8 are requested; a request of 5000 is capped at
  // 1024.
  EXPECT_EQ(batch_threads(10, 8), 1u);
  EXPECT_EQ(batch_threads(100000, 8), 8u);
  EXPECT_EQ(batch_threads(100000, 5000), 1024u);
}

}  // namespace
}  // namespace vantrel::exact
