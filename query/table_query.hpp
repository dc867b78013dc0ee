// Queries of a cutoff table: the cutoff x and D at any (l, beta, K) inside
// the table's range, at the table's threshold l Phi = 1e-6, with an
// estimate of the error of x.
//
// Stored points.  Where l is one of the table's multipoles and beta is one
// of its stored betas (an open grid beta exactly as the writer forms it,
// betamin exp(k / nperfold); a closed integer beta), the stored x and D are
// returned bit for bit, with err = the accuracy the table's search worked
// to, max(1e-8, 1e-4 / l).
//
// Along beta, at a stored multipole.
//  - Open geometry: cubic Lagrange interpolation in ln beta over the four
//    grid points around beta (the grid is uniform in ln beta, so the node
//    index is computed, not searched); at the two ends of the grid the
//    stencil is shifted inwards.
//  - Closed geometry: below l + nintbeta (the integer run), cubic Lagrange
//    in beta over four consecutive integer betas, shifted to stay within
//    l + 1 ... l + nintbeta; above it, cubic Lagrange in ln beta over the
//    truncated grid betas trunc(betamin exp(k / nperfold)), which are the
//    stored closed betas there (and integer betas of the run below it).  A
//    non-integer closed beta >= l + 1 is interpolated this way too: it is
//    not a mode of closed geometry, and its value is only the smooth
//    continuation between the integer betas around it.
//
// Between multipoles.  The variable y = x - ln(l + 1/2) varies slowly with
// l.  For a multipole l that is not stored, y is taken from the four stored
// multipoles around l (two on each side, shifted at the ends of the list)
// and interpolated by cubic Lagrange in l, in the coordinate
// (l + 1/2)^(-1/2) blended into (l + 1/2)^(-2/3) by s^2, where
// s = nu / (1 + nu) and nu = beta / (l + 1/2): the first fits best where
// the cutoff radius no longer depends on beta (nu << 1), the second, the
// turning point's own scale, where nu >> 1.
//  - Open geometry: each neighbour l' is taken at
//    ln beta' = ln beta + s (ln(l' + 1/2) - ln(l + 1/2)), i.e. at the same
//    nu where nu is large and at the same beta where it is small.  Near the
//    ends of the grid a neighbour's beta may lie just beyond it; its series
//    is then continued linearly from its last two points (x is linear in
//    ln beta at the low end and flat at the high end).
//  - Closed geometry: each neighbour at the same offset beta - l, so an
//    integer beta >= l + 1 maps onto stored integer betas of every
//    neighbour in the run, and no neighbour is ever asked for a beta without
//    a closed mode.
// Linear interpolation in l does far worse (docs/accuracy.md compares the
// two).
//
// Departure.  Where the program's arithmetic makes its table depart from
// the true function (open geometry: the recurrence's start too low at
// large l and small beta, chi's lost digits at small r), no interpolation
// of the table comes closer to the true cutoff: each open stored point
// carries an estimate of its own departure, kDepartureSafety times the
// relative error of u that bessel/departure.hpp gives, divided by the
// slope d ln u / dx there (from the stored D).  err adds the departure of
// the nodes a query uses (at a stored point, that point's own), so that it
// bounds |x - x_true|, not only the interpolation's error.
//
// Error estimate.  Along each interpolated direction the cubic is compared
// with the two quadratics on three of its four nodes; err = kErrSafety x
// (the larger difference along l + the weighted differences along beta of
// the neighbours) + the table's search accuracy.  In closed geometry below
// l = 150, where the multipoles around l are unevenly spaced (the six
// around it not equally apart), the cubic is also compared with the cubic
// on the four neighbours shifted up by one multipole (down at the end of
// the list), and the larger difference along l is taken: between the
// multipoles 15, 20, 30, 40, 50 a few units above l the cubic agrees with
// both its quadratics while all of them miss, and only the shifted stencil
// sees it.  This changes err alone, never x or D.
//
// How closely x follows the program's own arithmetic and the true function,
// per regime, and where err falls short, is measured in docs/accuracy.md.

// Statuses (the values of include/vantrel.h):
//  - VANTREL_EK: K neither -1 nor +1;
//  - VANTREL_EBETA: beta not a finite positive number;
//  - VANTREL_ERANGE: l below the first or above the last multipole; open
//    beta below betamin or above the last grid beta; closed beta above the
//    top closed beta; or the table holds too little there for the cubic
//    (fewer than four grid points or multipoles, a run under four betas);
//  - VANTREL_ENOMODE: closed geometry with beta < l + 1;
//  - VANTREL_EFORMAT: the table's values at the point give no finite x and
//    D (a table the reader accepts holds finite values only, so only a
//    TableQuery built over a hand-made CutoffTable can get there).
// On any status other than VANTREL_OK the result holds NaNs; VANTREL_OK
// comes with finite x, D and err.
//
// Any table, whatever its shape (an empty grid, a grid too short for a
// cubic, fewer than four multipoles, a multipole without closed points, and
// the shapes only a hand-made CutoffTable can have), answers every query
// with a value or a status.
//
// The code, by concern: building the index and dispatching (index.cpp),
// the interpolation kernels (kernels.hpp), open geometry (open.cpp), closed
// geometry along beta (closed_beta.hpp) and across l (closed.cpp), and the
// combination across l with the error estimate (estimate.hpp).
//
// A TableQuery is immutable once built: any number of threads may query it
// at once.  A query allocates nothing and searches nothing: every index
// comes from l (a table indexed by l) or from ln beta (the uniform grid).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vantrel.h"
#include "table/table_reader.hpp"

namespace vantrel::query {

// The result of a query: x, D and the estimated |error| of x.
struct QueryCutoff {
  double x = 0.0;
  double D = 0.0;
  double err = 0.0;
};

// The safety factor applied to the difference of two interpolants.
inline constexpr double kErrSafety = 3.0;
// The safety factor applied to the first-order departure estimate (the
// rounding of r, c and the recurrence's own, the lower bound of the
// characteristic roots' ratio), the same as vantrel-inspect verify's for
// the chi noise; the coverage it gives against the exact cutoff is
// measured in docs/accuracy.md.
inline constexpr double kDepartureSafety = 16.0;

class TableQuery {
 public:
  // Builds the query structures over a table already read and checked.
  // Throws std::bad_alloc, or std::length_error when the multipoles span
  // more than the largest multipole a table can have (the reader refuses
  // such a file; only a hand-made table gets here).
  explicit TableQuery(table::CutoffTable table);

  // Reads and checks the file at `path` and builds a query over it.
  // Returns VANTREL_OK, VANTREL_EOPEN, VANTREL_EIO, VANTREL_EFORMAT or
  // VANTREL_ENOMEM (never throws).
  static int open(const std::string& path, std::unique_ptr<TableQuery>& out) noexcept;

  // The cutoff at (l, beta, K); a status as described above.
  int cutoff(std::int32_t l, double beta, std::int32_t K, QueryCutoff& out) const noexcept;

  const table::CutoffTable& table() const { return table_; }
  std::int32_t nbeta() const { return table_.layout.nbeta; }

  // The index of multipole l in the list, or -1.
  std::int32_t index_of(std::int32_t l) const;

 private:
  // Per integer l from the first to the last multipole (none when no query
  // can give a value): where l lies in the list, and the weights of the
  // interpolation between multipoles.
  struct LSlot {
    std::int32_t stored = -1;  // index of l in the list, or -1
    std::int32_t start = 0;    // first of the four neighbours (when not stored)
    double w[4] = {};          // cubic weights, coordinate (l + 1/2)^(-1/2)
    double wh[4] = {};         // cubic weights, coordinate (l + 1/2)^(-2/3)
    double wq[2][4] = {};      // the quadratics without the first / the last neighbour
    double log_l = 0.0;        // ln(l + 1/2)
    // Where the multipoles around l are unevenly spaced (below l = 150): the
    // cubic on the four neighbours shifted by one multipole, whose first is
    // `alt` (-1 when not used), with its weights in shifted_[shifted].
    std::int32_t alt = -1;
    std::int32_t shifted = -1;
  };

  // The weights of a shifted stencil in the two coordinates, kept apart
  // from the slots so that the common query reads no more than it uses.
  struct ShiftedWeights {
    double wa[4] = {};
    double wah[4] = {};
  };

  // One stored point: x and D side by side, so that the four nodes of a
  // cubic take one or two cache lines.
  struct Node {
    double x, D;
  };

  // Per multipole, what the queries use besides the stored series.
  struct Block {
    std::int32_t l = 0;
    std::int32_t nclosed = 0;
    std::int32_t nrun = 0;       // closed integer betas l + 1 ... l + nrun
    std::int32_t first_grid = 0; // first grid index of the closed grid part
    double log_l = 0.0;          // ln(l + 1/2)
    double closed_top = 0.0;     // the largest closed beta (0 when none)
    double acc = 0.0;            // the search accuracy of l
    std::int32_t lowest_start = 0;  // the first grid index whose trunc(beta) is above l
                                    // (at most nbeta - 4): the lowest closed stencil
    const Node* open = nullptr;  // open points by grid index (nbeta)
    const double* open_departure = nullptr;  // departure(l, grid beta k) by k (nbeta)
    const Node* cgrid = nullptr; // closed points at trunc(grid beta k), by k
                                 // (nbeta; below first_grid the run's point
                                 // at that beta, its offset clamped to 1 ... nrun)
    const Node* run = nullptr;   // closed points at offset 1 ... nrun from l, ascending
  };

  // Four consecutive nodes ln(trunc(grid beta)) from index s and the
  // reciprocals of their Lagrange denominators, so that the cubic's weights
  // at a point take no division.
  struct alignas(64) Stencil {
    double z[4];
    double inv[4];
  };

  // One series interpolated at one point: x, D, the cubic/quadratic
  // difference of x, and the largest departure of the table from the true
  // function among the nodes used (0 where none is known).
  struct Interp {
    double x, D, dx;
    double departure = 0.0;
  };

  // y = x - ln(l' + 1/2) of the four neighbours combined at l, the weights
  // blended from the low-nu coordinate to the high-nu one by `high`.
  // `fifth`, when not null, is y of the neighbour the shifted stencil adds
  // (slot.alt); the shifted cubic's difference then counts along l too.
  [[gnu::always_inline]] QueryCutoff combine(const LSlot& slot, const Interp* ys, double high,
                                             const Interp* fifth = nullptr) const;

  // Open geometry (open.cpp).
  int open_cutoff(std::int32_t l, double beta, QueryCutoff& out) const;
  Interp open_at(const Block& b, double log_beta) const;

  // Closed geometry at a stored multipole and across l
  // (closed.cpp).
  int closed_cutoff(std::int32_t l, double beta, QueryCutoff& out) const;
  int closed_stored(const Block& b, double beta, QueryCutoff& out) const;
  int closed_between(std::int32_t l, const LSlot& slot, double beta, QueryCutoff& out) const;

  // Closed geometry along beta at one multipole
  // (closed_beta.hpp).
  //
  // Whether closed beta of block b lies above its integer run, where it is
  // interpolated in ln beta on the truncated grid (and needs ln beta).
  static bool above_run(const Block& b, double beta) { return beta - b.l > b.nrun; }
  // Closed at beta of block b; log_beta is ln beta, needed only above the
  // integer run.
  Interp closed_at(const Block& b, double beta, double log_beta) const;
  Interp closed_grid_at(const Block& b, double beta, double log_beta) const;
  // The grid index k of the truncated grid betas with
  // trunc(beta_k) <= beta < trunc(beta_k+1) (clamped to the grid).
  [[gnu::always_inline]] std::int32_t grid_index(double beta, double log_beta) const;
  // The first of the four nodes around grid index k, all of them above l.
  [[gnu::always_inline]] std::int32_t grid_start(const Block& b, std::int32_t k) const;
  // The closed cubic in ln beta over nodes s ... s + 3 of block b.
  [[gnu::always_inline]] Interp grid_cubic(const Block& b, std::int32_t s, double log_beta) const;

  table::CutoffTable table_;
  std::vector<Block> blocks_;
  std::vector<LSlot> slots_;   // l = first multipole ... last multipole
  std::vector<ShiftedWeights> shifted_;
  std::int32_t lfirst_ = 0, llast_ = 0;
  double log_betamin_ = 0.0;
  double nperfold_ = 0.0;
  double beta_lo_ = 0.0, beta_hi_ = 0.0;  // the open grid's ends
  std::vector<double> grid_;        // open betas
  std::vector<double> tgrid_;       // trunc(open beta)
  std::vector<double> log_tgrid_;   // ln(trunc(open beta)) (or -inf)
  std::vector<Stencil> stencils_;   // from grid index 0 ... nbeta - 4
  std::vector<Node> nodes_;         // the storage of every Block's arrays
  std::vector<double> departures_;  // the storage of every Block's open_departure
};

}  // namespace vantrel::query
