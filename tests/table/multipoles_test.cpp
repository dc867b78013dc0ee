/*
 * Checks the multipole list against pinned sizes and tails for a range of lmax values, including
 * negative ones and the int32 minimum. It also checks the fixed head shared by every list and the
 * top-multipole limit that keeps a list within kMaxMultipoles.
 */
#include "table/multipoles.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "table/format.hpp"

namespace vantrel::table {
namespace {

struct ListCase {
  std::int32_t lmax;
  // This is 64-bit because the top multipole is lmax + 300, which for lmax near INT32_MAX no
  // longer fits in int32.
  std::int64_t ltop;
  std::size_t size;
  std::vector<std::int32_t> tail;  // the last entries of the list
};

TEST(Multipoles, ListFollowsTheTopMultipole) {
  const ListCase cases[] = {
      {1500, 1800, 55, {1550, 1600, 1650, 1700, 1750, 1800}},
      {1510, 1810, 55, {1750, 1800}},
      {3071, 3371, 86, {3300, 3350}},
      {-150, 150, 22, {130, 150}},
      {-151, 149, 21, {110, 130}},
      {0, 300, 25, {130, 150, 200, 250, 300}},
      {-100000, -99700, 21, {110, 130}},
      {-2147483647 - 1, -2147483348, 21, {110, 130}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lmax);
    EXPECT_EQ(top_multipole(c.lmax), c.ltop);
    const std::vector<std::int32_t> list = multipole_list(c.lmax);
    ASSERT_EQ(list.size(), c.size);
    EXPECT_TRUE(std::equal(c.tail.begin(), c.tail.end(), list.end() - c.tail.size()));
    // greater_equal finds the first neighbours with a >= b, so reaching the end means no duplicate
    // and no descent.
    EXPECT_EQ(std::adjacent_find(list.begin(), list.end(), std::greater_equal<>{}), list.end())
        << "not strictly ascending";
  }
}

TEST(Multipoles, FixedHeadOfTheList) {
  const std::vector<std::int32_t> list = multipole_list(0);
  const std::vector<std::int32_t> head = {2,  3,  4,  5,  6,  7,  8,  9,  10, 12, 15,
                                          20, 30, 40, 50, 60, 70, 80, 90, 110, 130, 150};
  EXPECT_EQ(std::vector<std::int32_t>(list.begin(), list.begin() + head.size()), head);
}

// The largest request the program accepts fits the capacity a header may
// give; one more is above the limit.
TEST(Multipoles, TheLimitKeepsTheListWithinCapacity) {
  // An lmax of exactly the limit minus 300 gives a top multipole of exactly the limit.
  const std::int32_t lmax = kTopMultipoleLimit - 300;
  EXPECT_EQ(top_multipole(lmax), kTopMultipoleLimit);
  EXPECT_LE(multipole_list(lmax).size(), static_cast<std::size_t>(kMaxMultipoles));
  EXPECT_GT(top_multipole(lmax + 1), kTopMultipoleLimit);
  EXPECT_EQ(top_multipole(2147483647), 2147483947);
}

}  // namespace
}  // namespace vantrel::table
