// The numbers that make up the table's format, each written once: the fixed
// grid values stored in the header, the capacities a table never exceeds,
// betamax of a run's ketamax, and the accuracy every cutoff point is searched
// to.  The writer, the C++ reader and the benchmark take them from here;
// the Python companions' tests check their grids against them
// (vantrel-table-format, tests/tools).
#pragma once

#include <algorithm>
#include <cstdint>

#include "table/record_format.hpp"

namespace vantrel::table {

// Header records 3, 4 and 5 of every table the program writes.
inline constexpr double betamin = 1e-4;        // first beta of the grid
inline constexpr double nperfold = 20.0;       // grid points per unit of ln beta
inline constexpr std::int32_t nintbeta = 500;  // integer betas ending every closed set

// Records before the multipole list: ltop, betamax, betamin, nperfold,
// nintbeta, nlvalues.
inline constexpr std::uint64_t kHeaderRecords = 6;

// The longest multipole list a table holds, and the most open or closed
// pairs per multipole (the writer's capacities, and a reader's limits).
inline constexpr std::int32_t kMaxMultipoles = 357;
inline constexpr std::int32_t kMaxPairs = 1000;

// No well-formed table is larger than this.
inline constexpr std::uint64_t kMaxTableBytes =
    3 * kIntRecordSize + 3 * kRealRecordSize + std::uint64_t{kMaxMultipoles} * kIntRecordSize +
    std::uint64_t{kMaxMultipoles} * 2 * (2 * std::uint64_t{kMaxPairs}) * kRealRecordSize;

// betamax (header record 2) of a run asked for ketamax.
inline double betamax_for_ketamax(std::int32_t ketamax) {
  return static_cast<double>(ketamax) * 10000.0;
}

// The accuracy the root search of multipole l works to, in x:
// max(1e-8, 1e-4 / l).
inline double multipole_accuracy(std::int32_t l) {
  return std::max(1e-8, 1e-4 / static_cast<double>(l));
}

// One stored pair: the cutoff point x = ln(beta S_K(chi)) and D = d(r u)/dchi
// there, in this order in the file.
struct CutoffPoint {
  double x = 0.0;
  double D = 0.0;
};

}  // namespace vantrel::table
