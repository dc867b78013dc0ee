// Fuzz entry point: table queries on any bytes.  What the reader accepts is
// queried all over: at every multipole, beside it and between multipoles,
// at stored betas (every few), between them and beyond the ends, in both
// geometries, and with arguments no query accepts.
//
// Every query answers with a value or a status: a value has finite x, D and
// err >= 0 and, at a stored point, is the stored x and D bit for bit; a
// status is one a query gives and comes with NaNs.  No crash, no read
// outside the query's arrays (the sanitizers watch), no exception.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "query/table_query.hpp"
#include "table/table_reader.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

using vantrel::query::QueryCutoff;
using vantrel::query::TableQuery;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct Checker {
  const TableQuery& q;
  std::string_view input;

  QueryCutoff at(std::int32_t l, double beta, std::int32_t K) const {
    QueryCutoff c;
    const int s = q.cutoff(l, beta, K, c);
    if (s == VANTREL_OK) {
      FUZZ_CHECK(std::isfinite(c.x) && std::isfinite(c.D) && std::isfinite(c.err) && c.err >= 0.0, input);
    } else {
      FUZZ_CHECK(s == VANTREL_ERANGE || s == VANTREL_ENOMODE || s == VANTREL_EK || s == VANTREL_EBETA ||
                     s == VANTREL_EFORMAT,
                 input);
      FUZZ_CHECK(std::isnan(c.x) && std::isnan(c.D) && std::isnan(c.err), input);
      c = {};
      c.err = -1.0;  // marks a status for the caller
    }
    return c;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<TableQuery> query;
  try {
    query = std::make_unique<TableQuery>(vantrel::table::parse_table(std::span<const unsigned char>(data, size)));
  } catch (const vantrel::table::TableFormatError&) {
    return 0;
  }
  const TableQuery& q = *query;
  const Checker check{q, bytes};
  const auto& t = q.table();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();

  // Arguments no query accepts.
  const std::int32_t l0 = t.blocks.empty() ? 2 : t.blocks.front().l;
  for (const double beta : {kNaN, kInf, -1.0, 0.0}) FUZZ_CHECK(check.at(l0, beta, -1).err < 0.0, bytes);
  for (const std::int32_t K : {0, 2, -2}) FUZZ_CHECK(check.at(l0, 5.0, K).err < 0.0, bytes);
  for (const std::int32_t l : {std::numeric_limits<std::int32_t>::min(), -1, 0, std::numeric_limits<std::int32_t>::max()})
    check.at(l, 5.0, +1);

  // Stored points every few betas, so that a large table stays quick.
  const std::vector<double>& grid = t.layout.open_betas;
  const std::size_t stride = 1 + grid.size() / 64;
  for (const auto& b : t.blocks) {
    for (std::size_t k = 0; k < b.open.size(); k += stride) {
      const QueryCutoff c = check.at(b.l, b.open.beta[k], -1);
      if (c.err >= 0.0) FUZZ_CHECK(same_bits(c.x, b.open.x[k]) && same_bits(c.D, b.open.D[k]), bytes);
    }
    for (std::size_t k = 0; k < b.closed.size(); k += stride) {
      const QueryCutoff c = check.at(b.l, b.closed.beta[k], +1);
      if (c.err >= 0.0) FUZZ_CHECK(same_bits(c.x, b.closed.x[k]) && same_bits(c.D, b.closed.D[k]), bytes);
    }
  }

  // Around and between the multipoles, between and beyond the betas.
  for (std::size_t j = 0; j < t.blocks.size(); ++j) {
    const std::int32_t l = t.blocks[j].l;
    std::vector<std::int32_t> ls = {l - 1, l, l + 1};
    if (j + 1 < t.blocks.size()) ls.push_back(l + (t.blocks[j + 1].l - l) / 2);
    for (const std::int32_t lq : ls) {
      for (std::size_t k = 0; k + 1 < grid.size(); k += stride) check.at(lq, std::sqrt(grid[k] * grid[k + 1]), -1);
      if (!grid.empty()) {
        check.at(lq, grid.front() * 0.999, -1);
        check.at(lq, grid.back(), -1);
        check.at(lq, grid.back() * 1.001, -1);
      }
      for (const double d : {0.5, 1.0, 1.5, 2.0, 3.25, 7.0, 40.0, 499.5, 500.0, 501.0, 777.7})
        check.at(lq, lq + d, +1);
      const auto& b = t.blocks[j];
      for (std::size_t k = 0; k < b.closed.size(); k += stride) check.at(lq, b.closed.beta[k] + 0.5, +1);
      if (!b.closed.beta.empty()) check.at(lq, b.closed.beta.front() * 1.01, +1);
    }
  }
  return 0;
}
