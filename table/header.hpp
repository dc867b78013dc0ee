// The table's records in file order: the header (records 1 ... 6 +
// nlvalues), then one block per multipole of its open pairs and its closed
// pairs.  The writer and the test fixtures put records through these, so the
// order is written once; the reader checks the same order record by record.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "table/format.hpp"
#include "table/multipoles.hpp"

namespace vantrel::table {

// Records 1 ... 6 + nlvalues, as stored.
struct TableHeader {
  std::int32_t ltop = 0;       // top multipole of the run
  double betamax = 0.0;        // largest beta asked for; the grid stops below it
  double betamin = 0.0;        // first beta of the grid
  double nperfold = 0.0;       // grid points per unit of ln beta
  std::int32_t nintbeta = 0;   // integer betas ending every closed set
  std::vector<std::int32_t> lvalues;  // the multipoles, strictly ascending (nlvalues of them)
};

// The header of the program's run for an accepted (lmax, ketamax).
inline TableHeader run_header(std::int32_t lmax, std::int32_t ketamax) {
  return {static_cast<std::int32_t>(top_multipole(lmax)), betamax_for_ketamax(ketamax), betamin,
          nperfold, nintbeta, multipole_list(lmax)};
}

// The header's values in record order: integers to put_int, doubles to
// put_real.
template <class PutInt, class PutReal>
void put_header(const TableHeader& h, PutInt&& put_int, PutReal&& put_real) {
  put_int(h.ltop);
  put_real(h.betamax);
  put_real(h.betamin);
  put_real(h.nperfold);
  put_int(h.nintbeta);
  put_int(static_cast<std::int32_t>(h.lvalues.size()));
  for (const std::int32_t l : h.lvalues) put_int(l);
}

// One multipole's block in record order: x then D of every open pair
// (ascending beta), then of every closed pair (descending beta).
template <class PutReal>
void put_block(std::span<const CutoffPoint> open, std::span<const CutoffPoint> closed,
               PutReal&& put_real) {
  for (const std::span<const CutoffPoint> side : {open, closed}) {
    for (const CutoffPoint& p : side) {
      put_real(p.x);
      put_real(p.D);
    }
  }
}

}  // namespace vantrel::table
