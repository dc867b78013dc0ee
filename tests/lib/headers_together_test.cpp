// The public C++ header and the internal headers in one translation unit:
// both use the namespace vantrel, and neither may hide or clash with a name
// of the other.
#include "vantrel.hpp"

#include <gtest/gtest.h>

#include "bessel/evaluator.hpp"
#include "bessel/lanes.hpp"
#include "exact/exact_cutoff.hpp"
#include "roots/braroot.hpp"
#include "roots/rtsafe.hpp"
#include "sweep/scheduler.hpp"
#include "table/grid.hpp"
#include "table/header.hpp"
#include "table/table_reader.hpp"

namespace vantrel {
namespace {

TEST(Headers, PublicAndInternalTogether) {
  // Internal names next to the public ones, both reached unqualified here.
  const table::TableHeader header = table::run_header(1500, 3000);
  EXPECT_EQ(header.lvalues.size(), 55u);
  const Cutoff c{1.0, 2.0, 3.0};
  const exact::Cutoff e{c.x, c.D, c.err};
  EXPECT_EQ(e.D, 2.0);
  EXPECT_EQ(version(), vantrel_version());
  static_assert(!std::is_same_v<Cutoff, exact::Cutoff>);
  EXPECT_THROW(Table("/nonexistent/table.dat"), Error);
}

}  // namespace
}  // namespace vantrel
