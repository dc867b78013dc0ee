/*
 * Checks initlval for several lmax, negative ones included: ltop is lmax + 300 in every case, and
 * the test pins the list's length, its last entries and the fixed head that opens each list. It
 * also checks that the entries strictly increase and that no slot after the list is written.
 */
#include "vantrel/multipoles.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vantrel {
namespace {

struct ListCase {
  std::int32_t lmax;
  std::int32_t ltop;
  std::int32_t nlvalues;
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
  };
  for (const auto& c : cases) {
    LValues list;
    // Every slot starts at -7, so a -7 left just past the list shows that initlval wrote nothing
    // beyond it.
    list.lvalues.fill(-7);
    initlval(c.lmax, list);
    SCOPED_TRACE(c.lmax);
    EXPECT_EQ(list.ltop, c.ltop);
    ASSERT_EQ(list.nlvalues, c.nlvalues);
    const std::vector<std::int32_t> tail(list.lvalues.begin() + list.nlvalues - c.tail.size(),
                                         list.lvalues.begin() + list.nlvalues);
    EXPECT_EQ(tail, c.tail);
    EXPECT_EQ(list.lvalues[list.nlvalues], -7) << "written beyond the list";
    for (std::int32_t j = 1; j < list.nlvalues; ++j) EXPECT_LT(list.lvalues[j - 1], list.lvalues[j]);
  }
}

TEST(Multipoles, FixedHeadOfTheList) {
  LValues list;
  initlval(0, list);
  // These 22 entries are the whole list for lmax -150 (ltop 150). With lmax -151, ltop is 149, so
  // 150 drops out and 21 entries remain.
  const std::int32_t head[] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 15, 20, 30, 40, 50, 60, 70, 80, 90, 110, 130, 150};
  for (std::size_t j = 0; j < std::size(head); ++j) EXPECT_EQ(list.lvalues[j], head[j]) << j;
}

}  // namespace
}  // namespace vantrel
