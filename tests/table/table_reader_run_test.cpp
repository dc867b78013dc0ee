// A whole run of the program read back: `-151,1` gives 21 multipoles 2 ... 130
// and a grid of 368 betas; the file must hold exactly the records that
// layout implies, with a finite cutoff point and D for every pair.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "table/grid.hpp"
#include "table/table_reader.hpp"

namespace {

using vantrel::table::CutoffTable;

// Empty when VANTREL_SMALL_RUN is unset, which SetUp then refuses with a message.
std::string run_path() {
  const char* p = std::getenv("VANTREL_SMALL_RUN");
  return p ? p : "";
}

class SmallRun : public ::testing::Test {
 protected:
  // Each check fails the test before read_table is tried on a path that is unset or absent.
  void SetUp() override {
    const std::string path = run_path();
    ASSERT_FALSE(path.empty()) << "VANTREL_SMALL_RUN names no file";
    ASSERT_TRUE(std::filesystem::exists(path)) << path << " was not written by the run";
    table_ = vantrel::table::read_table(path);
  }
  CutoffTable table_;
};

TEST_F(SmallRun, HeaderAndRecordCount) {
  const auto& h = table_.header;
  EXPECT_EQ(h.ltop, 149);
  EXPECT_EQ(h.betamax, 10000.0);
  EXPECT_EQ(h.betamin, 1e-4);
  EXPECT_EQ(h.nperfold, 20.0);
  EXPECT_EQ(h.nintbeta, 500);
  ASSERT_EQ(h.lvalues.size(), 21u);
  EXPECT_EQ(h.lvalues.front(), 2);
  EXPECT_EQ(h.lvalues.back(), 130);
  EXPECT_EQ(table_.layout.nbeta, 368);

  // Six fixed header records (ltop, betamax, betamin, nperfold, nintbeta, nlvalues) plus one per
  // multipole: 6 + 21 = 27.
  std::uint64_t records = 6 + 21;
  for (const auto& b : table_.blocks) {
    EXPECT_EQ(b.open.size(), 368u) << "l = " << b.l;
    EXPECT_EQ(static_cast<std::int64_t>(b.closed.size()), vantrel::table::closed_count(368, b.l))
        << "l = " << b.l;
    // Every pair takes two records, its x and its D.
    records += 2 * (b.open.size() + b.closed.size());
  }
  EXPECT_EQ(table_.layout.record_count, records);
  // Record count and byte size both match, so the file holds nothing beyond the records the header
  // implies.
  EXPECT_EQ(std::filesystem::file_size(run_path()), table_.layout.byte_size);
}

TEST_F(SmallRun, EveryBlockHoldsFiniteValues) {
  for (const auto& b : table_.blocks) {
    // Pointers to both sides let one loop serve open and closed and name the side by address.
    for (const auto* s : {&b.open, &b.closed}) {
      const char* side = s == &b.open ? "open" : "closed";
      for (std::size_t i = 0; i < s->size(); ++i) {
        ASSERT_TRUE(std::isfinite(s->x[i])) << "l = " << b.l << " " << side << " pair " << i + 1;
        ASSERT_TRUE(std::isfinite(s->D[i])) << "l = " << b.l << " " << side << " pair " << i + 1;
        // A finite x does not make exp(x) finite: exp(710) already overflows a double, so r is
        // checked on its own.
        ASSERT_TRUE(std::isfinite(std::exp(s->x[i]) / s->beta[i]))  // the cutoff radius r
            << "l = " << b.l << " " << side << " pair " << i + 1;
      }
    }
  }
}

}  // namespace
