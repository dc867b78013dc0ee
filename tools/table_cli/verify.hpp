// vantrel-inspect verify: recomputes a table's entries two ways.
//
//  1. With the table's own arithmetic (the program's evaluator, bessel/):
//     every stored D must be what that evaluator gives at the stored x, bit
//     for bit, and the stored x must lie within its multipole's search
//     accuracy of a root of the cutoff function, widened only by the
//     function's own rounding noise where that is larger (see own_check).
//     A failure names the entry and ends the command with status 1.
//  2. Against the true function (the library's exact cutoff): the worst |dx|
//     and relative dD per regime, with the regimes where the table departs
//     from the true function by construction marked as such.  Reported, not
//     judged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bessel/evaluator.hpp"
#include "table/table_reader.hpp"

namespace vantrel::tools {

// One stored pair and where it is in the file.
struct Entry {
  std::uint64_t record = 0;  // the record number of x, counted from 1 (D follows it)
  std::int32_t l = 0;
  std::int32_t K = 0;
  double beta = 0.0;
  double x = 0.0;
  double D = 0.0;
};

// Every pair of the table in file order.
std::vector<Entry> table_entries(const table::CutoffTable& table);

// `samples` indices spread over 0 ... total - 1, ascending, the same for the
// same seed: sample k lies in the k-th of `samples` equal strata.  Every
// index when samples is empty or not below total.
std::vector<std::size_t> sample_indices(std::size_t total, std::optional<std::size_t> samples,
                                        std::uint64_t seed);

enum class OwnVerdict {
  ok,           // x brackets a root within tolerance, D identical
  x_off,        // no root of the cutoff function within tolerance of x
  D_differs,    // the evaluator gives another D at the stored x
  noise_bound,  // the table's own function is rounding noise here: not checkable
};

struct OwnCheck {
  OwnVerdict verdict = OwnVerdict::ok;
  double tolerance = 0.0;   // the multipole's accuracy plus the noise allowance
  double recomputed = 0.0;  // x_off: the nearest root found; D_differs: the evaluator's D
};

// The relative error of u that the table's arithmetic commits at x through
// the rounding of chi (first order).  Near a zero of the exact member Phi_1
// it grows without bound.
double own_noise(const Entry& e);

// Checks one entry against the table's own arithmetic.
OwnCheck own_check(const Entry& e, bessel::Evaluator& evaluator);

struct VerifyOptions {
  std::optional<std::size_t> samples;  // empty: every entry
  std::uint64_t seed = 1;
};

// The whole command on a file; prints the report to standard output and
// faults to standard error.  0: every checked entry agrees with the table's
// own arithmetic; 1: a fault, or an unreadable or malformed file.
int verify_table(const std::string& path, const VerifyOptions& options);

// `vantrel-inspect verify ...`, given the arguments after "verify".
int verify_main(int argc, char** argv);

}  // namespace vantrel::tools
