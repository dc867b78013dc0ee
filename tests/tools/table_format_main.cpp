// Prints the numbers of the table's format as table/ defines them, as JSON,
// for the Python reader's test to compare with its own:
//   vantrel-table-format
// the record sizes, the capacities, the accuracy of a spread of multipoles,
// and for a few headers (the program's and odd ones) the grid: nbeta, the
// open betas, and per multipole nclosed and the closed betas.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "table/format.hpp"
#include "table/grid.hpp"
#include "table/multipoles.hpp"
#include "table/record_format.hpp"

namespace {

using namespace vantrel::table;

std::string num(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

std::string list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t k = 0; k < items.size(); ++k) out += (k ? ", " : "") + items[k];
  return out + "]";
}

struct Header {
  double betamax, betamin, nperfold;
  std::int32_t nintbeta;
  std::vector<std::int32_t> lvalues;
};

// One header's grid, as a table holds it: no pairs at all when the grid is
// empty, and no closed pairs where the count is 0 or less.
std::string grid_of(const Header& h) {
  const std::int32_t nbeta = grid_size(h.betamax, h.betamin, h.nperfold);
  std::vector<std::string> open, blocks;
  for (std::int32_t k = 0; k < nbeta; ++k) open.push_back(num(open_beta(k, h.betamin, h.nperfold)));
  for (const std::int32_t l : h.lvalues) {
    std::int32_t nclosed = nbeta < 1 ? 0 : closed_count(nbeta, l, h.betamin, h.nperfold, h.nintbeta);
    if (nclosed < 0) nclosed = 0;
    std::vector<std::string> closed;
    for (std::int32_t k = 0; k < nclosed; ++k)
      closed.push_back(num(closed_beta(k, nclosed, nbeta, l, h.betamin, h.nperfold, h.nintbeta)));
    blocks.push_back("{\"l\": " + std::to_string(l) + ", \"nclosed\": " + std::to_string(nclosed) +
                     ", \"closed_betas\": " + list(closed) + "}");
  }
  std::vector<std::string> ls;
  for (const std::int32_t l : h.lvalues) ls.push_back(std::to_string(l));
  return "{\"betamax\": " + num(h.betamax) + ", \"betamin\": " + num(h.betamin) +
         ", \"nperfold\": " + num(h.nperfold) + ", \"nintbeta\": " + std::to_string(h.nintbeta) +
         ", \"lvalues\": " + list(ls) + ", \"nbeta\": " + std::to_string(nbeta) +
         ", \"open_betas\": " + list(open) + ", \"blocks\": " + list(blocks) + "}";
}

}  // namespace

int main() {
  std::vector<std::string> accuracy;
  for (const std::int32_t l : {1, 2, 3, 7, 130, 1800, 3350, 9999, 10000, 10001, 2147483647})
    accuracy.push_back(list({std::to_string(l), num(multipole_accuracy(l))}));

  const std::vector<Header> headers = {
      {betamax_for_ketamax(3000), betamin, nperfold, nintbeta, multipole_list(1500)},
      {betamax_for_ketamax(1), betamin, nperfold, nintbeta, multipole_list(-151)},
      {betamax_for_ketamax(2147483647), betamin, nperfold, nintbeta, multipole_list(3071)},
      {betamax_for_ketamax(0), betamin, nperfold, nintbeta, multipole_list(0)},
      {1.02e-4, betamin, nperfold, nintbeta, {2, 3}},
      {5.5e3, 0.37, 7.25, 3, {1, 2, 40, 900}},
  };
  std::vector<std::string> grids;
  for (const Header& h : headers) grids.push_back(grid_of(h));

  std::printf("{\"int_record\": %zu, \"real_record\": %zu, \"header_records\": %llu,\n", kIntRecordSize,
              kRealRecordSize, static_cast<unsigned long long>(kHeaderRecords));
  std::printf(" \"max_multipoles\": %d, \"max_pairs\": %d, \"max_table_bytes\": %llu,\n", kMaxMultipoles,
              kMaxPairs, static_cast<unsigned long long>(kMaxTableBytes));
  std::printf(" \"accuracy\": %s,\n \"grids\": %s}\n", list(accuracy).c_str(), list(grids).c_str());
}
