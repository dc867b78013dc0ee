// Table queries over tables of every shape a CutoffTable can take, made by
// hand from the grid formulas (so with header values the reader refuses):
// grids too short for a cubic, fewer than four multipoles, no integer run,
// repeated closed betas, non-finite and huge values.  Every query answers
// with a value or a status; a value is always finite, a status always comes
// with NaNs.  (Under the sanitizers this also proves that no query reads
// outside the query's arrays, which a grid of three points once did.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "query/table_query.hpp"
#include "table/grid.hpp"
#include "table/header.hpp"
#include "table/multipoles.hpp"
#include "tests/tools/table_fixture.hpp"

namespace {

using vantrel::query::QueryCutoff;
using vantrel::query::TableQuery;
using vantrel::table::CutoffTable;
using vantrel::table::TableHeader;
namespace fx = vantrel::fixture;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The table a header describes by the writer's grid formulas, with made-up
// values, whatever its header values (no check of the reader's applies).
CutoffTable hand_made(const TableHeader& h) {
  using namespace vantrel::table;
  CutoffTable t;
  t.header = h;
  TableLayout& lay = t.layout;
  lay.nbeta = grid_size(h.betamax, h.betamin, h.nperfold);
  for (std::int32_t k = 0; k < lay.nbeta; ++k) lay.open_betas.push_back(open_beta(k, h.betamin, h.nperfold));
  for (const std::int32_t l : h.lvalues) {
    const std::int32_t nc =
        lay.nbeta < 1 ? 0
                      : std::clamp(closed_count(lay.nbeta, l, h.betamin, h.nperfold, h.nintbeta), 0,
                                   lay.nbeta + h.nintbeta);
    lay.nclosed.push_back(nc);
    MultipoleBlock& b = t.blocks.emplace_back();
    b.l = l;
    for (std::int32_t k = 0; k < lay.nbeta; ++k) {
      b.open.beta.push_back(lay.open_betas[k]);
      b.open.x.push_back(fx::fake_x(l, -1, k + 1));
      b.open.D.push_back(fx::fake_D(l, -1, k + 1));
    }
    for (std::int32_t k = 0; k < nc; ++k) {
      b.closed.beta.push_back(closed_beta(k, nc, lay.nbeta, l, h.betamin, h.nperfold, h.nintbeta));
      b.closed.x.push_back(fx::fake_x(l, +1, k + 1));
      b.closed.D.push_back(fx::fake_D(l, +1, k + 1));
    }
  }
  return t;
}

TableHeader header(double betamax, double betamin, double nperfold, std::int32_t nintbeta,
                   std::vector<std::int32_t> lvalues) {
  return {lvalues.empty() ? 0 : lvalues.back(), betamax, betamin, nperfold, nintbeta, std::move(lvalues)};
}

// Points around everything a table holds: each multipole, its neighbours
// and the midpoints between multipoles; each open grid beta (every
// `stride`-th), the midpoints and what lies beyond both ends; closed betas
// l + 1 ... l + 12, the stored closed betas, their midpoints and beyond the
// top.  Queried in both geometries, with the properties checked per point.
struct Tally {
  std::size_t ok = 0, refused = 0;
};

void query_everywhere(const TableQuery& q, std::size_t stride, Tally& tally) {
  const CutoffTable& t = q.table();
  std::vector<std::int32_t> ls;
  for (std::size_t j = 0; j < t.blocks.size(); ++j) {
    const std::int32_t l = t.blocks[j].l;
    for (const std::int32_t d : {-1, 0, 1}) ls.push_back(l + d);
    if (j + 1 < t.blocks.size()) ls.push_back(l + (t.blocks[j + 1].l - l) / 2);
  }
  if (ls.empty()) ls = {1, 2};
  const auto check = [&](std::int32_t l, double beta, int K) {
    QueryCutoff c;
    const int s = q.cutoff(l, beta, K, c);
    const std::string at = "l = " + std::to_string(l) + ", beta = " + std::to_string(beta) + ", K = " +
                           std::to_string(K);
    if (s == VANTREL_OK) {
      ++tally.ok;
      ASSERT_TRUE(std::isfinite(c.x) && std::isfinite(c.D) && std::isfinite(c.err) && c.err >= 0.0) << at;
    } else {
      ++tally.refused;
      ASSERT_TRUE(s == VANTREL_ERANGE || s == VANTREL_ENOMODE || s == VANTREL_EFORMAT) << at << ": " << s;
      ASSERT_TRUE(std::isnan(c.x) && std::isnan(c.D) && std::isnan(c.err)) << at;
    }
  };
  const std::vector<double>& grid = t.layout.open_betas;
  for (const std::int32_t l : ls) {
    for (std::size_t k = 0; k < grid.size(); k += stride) {
      check(l, grid[k], -1);
      if (k + 1 < grid.size()) check(l, std::sqrt(grid[k] * grid[k + 1]), -1);
    }
    if (!grid.empty()) {
      check(l, grid.front() * 0.999, -1);
      check(l, grid.back() * 1.001, -1);
    }
    for (std::int32_t d = 1; d <= 12; ++d) {
      check(l, l + d, +1);
      check(l, l + d + 0.5, +1);
    }
    for (const auto& b : t.blocks) {
      if (std::abs(b.l - l) > 1) continue;
      for (std::size_t i = 0; i < b.closed.size(); i += stride) {
        check(l, b.closed.beta[i], +1);
        check(l, b.closed.beta[i] + 0.5, +1);
      }
      if (!b.closed.beta.empty()) check(l, b.closed.beta.front() * 1.01, +1);
    }
    if (::testing::Test::HasFatalFailure()) return;
  }
}

struct Shape {
  const char* name;
  std::function<CutoffTable()> make;
  std::size_t stride;
};

const std::vector<std::int32_t> kFew = {2, 3, 4, 5, 6, 8, 10};

std::vector<Shape> shapes() {
  const std::vector<std::int32_t> list150 = vantrel::table::multipole_list(150);  // 28 multipoles
  const std::vector<std::int32_t> list = vantrel::table::multipole_list(-151);
  return {
      // Grids of 1 ... 5 points whose closed betas come from the grid as well
      // as from a short integer run (betamin 100, one point per e-fold).
      {"grid of 1 point", [] { return hand_made(header(100 * std::exp(1.5), 100, 1, 4, kFew)); }, 1},
      {"grid of 2 points", [] { return hand_made(header(100 * std::exp(2.5), 100, 1, 4, kFew)); }, 1},
      {"grid of 3 points", [] { return hand_made(header(100 * std::exp(3.5), 100, 1, 4, kFew)); }, 1},
      {"grid of 4 points", [] { return hand_made(header(100 * std::exp(4.5), 100, 1, 4, kFew)); }, 1},
      {"grid of 5 points", [] { return hand_made(header(100 * std::exp(5.5), 100, 1, 4, kFew)); }, 1},
      // The program's constants but a grid of 3 points: ltop 450, 28 multipoles.
      {"program's list, grid of 3 points", [=] { return hand_made(header(1.2e-4, 1e-4, 20, 500, list150)); }, 1},
      {"empty grid", [=] { return hand_made(header(0.0, 1e-4, 20, 500, list)); }, 1},
      {"no integer run", [=] { return hand_made(header(1e4, 1e-4, 20, 0, list)); }, 7},
      {"integer run of 3", [=] { return hand_made(header(1e4, 1e-4, 20, 3, list)); }, 7},
      // Closed betas truncated from a grid finer than 1 repeat one another.
      {"repeated closed betas", [] { return hand_made(header(1000 * std::exp(0.5), 1000, 1000, 500, kFew)); }, 3},
      {"one multipole", [] { return hand_made(header(1e4, 1e-4, 20, 500, {130})); }, 7},
      {"two multipoles", [] { return hand_made(header(1e4, 1e-4, 20, 500, {2, 1800})); }, 7},
      {"three multipoles", [] { return hand_made(header(1e4, 1e-4, 20, 500, {2, 3, 50})); }, 7},
      {"no multipoles", [] { return hand_made(header(1e4, 1e-4, 20, 500, {})); }, 1},
      // Values no reader hands over: NaNs, infinities, and doubles so large
      // that interpolating them overflows.
      {"non-finite values",
       [=] {
         CutoffTable t = hand_made(header(1e4, 1e-4, 20, 500, kFew));
         for (auto& b : t.blocks) {
           b.open.x[100] = kNaN;
           b.open.D[200] = -std::numeric_limits<double>::infinity();
           b.closed.x[b.closed.size() - 3] = kNaN;  // in the integer run
           b.closed.D[5] = kNaN;                    // on the grid
         }
         return t;
       },
       1},
      {"huge values",
       [=] {
         CutoffTable t = hand_made(header(1e4, 1e-4, 20, 500, kFew));
         for (auto& b : t.blocks) {
           for (auto* v : {&b.open.x, &b.closed.x})
             for (std::size_t i = 0; i < v->size(); i += 2) (*v)[i] = 1.7e308;
         }
         return t;
       },
       1},
  };
}

TEST(TableQueryShapes, EveryQueryIsAValueOrAStatus) {
  for (const Shape& shape : shapes()) {
    SCOPED_TRACE(shape.name);
    const TableQuery q(shape.make());
    Tally tally;
    query_everywhere(q, shape.stride, tally);
    if (HasFatalFailure()) return;
    EXPECT_GT(tally.ok + tally.refused, 0u);
  }
}

// The shapes that hold enough for a cubic still answer inside their range,
// and the values they give are the stored ones at stored points.
TEST(TableQueryShapes, ShortGridsStillAnswerWhatTheyHold) {
  const TableQuery q(hand_made(header(100 * std::exp(3.5), 100, 1, 4, kFew)));
  QueryCutoff c;
  // l = 5, closed beta 7 (offset 2 of the run of 4): stored, bit for bit.
  ASSERT_EQ(q.cutoff(5, 7.0, +1, c), VANTREL_OK);
  const auto* b = q.table().find(5);
  ASSERT_NE(b, nullptr);
  const auto at = std::find(b->closed.beta.begin(), b->closed.beta.end(), 7.0) - b->closed.beta.begin();
  EXPECT_EQ(c.x, b->closed.x[static_cast<std::size_t>(at)]);
  // Above the run a grid of three points holds no cubic: a status, no value.
  EXPECT_EQ(q.cutoff(2, 500.0, +1, c), VANTREL_ERANGE);
  EXPECT_EQ(q.cutoff(3, 500.0, +1, c), VANTREL_ERANGE);
  EXPECT_EQ(q.cutoff(2, 150.0, -1, c), VANTREL_ERANGE);
}

// Multipoles far apart are bounded by the largest a table can have, not
// allocated for: a hand-made table with a grid spanning 2 ... 10,000,000 is
// refused by the query too.
TEST(TableQueryShapes, MultipoleRangeIsBounded) {
  EXPECT_THROW(TableQuery(hand_made(header(1e4, 1e-4, 20, 500, {2, 3, 4, 10000000}))), std::length_error);
  EXPECT_THROW(TableQuery(hand_made(header(1e4, 1e-4, 20, 500, {1, 2147482647}))), std::length_error);
  const TableQuery q(hand_made(header(1e4, 1e-4, 20, 500, {1, 3350})));
  EXPECT_EQ(q.index_of(3350), 1);
  EXPECT_EQ(q.index_of(2), -1);
  // Without pairs no query gives a value, and nothing is sized by the
  // range at all, however wide.
  const TableQuery empty(hand_made(header(0.0, 1e-4, 20, 500, {1, 2147483647})));
  EXPECT_EQ(empty.index_of(2147483647), 1);
  QueryCutoff c;
  EXPECT_EQ(empty.cutoff(1000, 1.0, -1, c), VANTREL_ERANGE);
}

}  // namespace
