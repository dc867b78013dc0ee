// The cutoff function evaluator: the hyperspherical Bessel function
// Phi_l^beta(chi) by a downward recurrence normalised to the exact member
// l = 1, the cutoff function F = l u / 1e-6 - 1, its slope g = d ln u / dx,
// and D = d(r u)/dchi.
//
// This is the table program's own arithmetic, reproduced bit for bit: the
// table's records are what these operations give, rounding for rounding,
// including where they differ from the true function.  The true function
// and its exact cutoff are exact/'s, which shares nothing with this folder
// but the vector layer (simd/).
//
// Arithmetic model.  Every operation is rounded to a 53-bit significand,
// ties to even.  The working values that are never stored (the
// normalisation, u, v = Phi_{l+1}, D, and the products inside the formulas
// for U1, D, F and g) have an exponent range far beyond that of a double,
// so u can lie far below the smallest double (1e-3352 happens at l = 3350)
// and still give F = -1 and a finite, correct g.  Those values are carried
// as `Wide` numbers (wide.hpp): a double significand with a separate binary
// exponent.  Each `Wide` operation rounds exactly once, as a 53-bit
// operation with an unbounded exponent would; storing to double (u, D, F,
// g) is one correctly rounded conversion.  The results equal those of
// 53-bit operations in the 80-bit extended format wherever that format
// itself neither overflows nor underflows (beyond about 1e+-4932); beyond
// it, which needs u below about 1e-4950 (beta r below about l/20 at the
// largest multipoles) or r below about 1e-40, the wide exponent simply goes
// on (g stays finite where the extended format would give 0/0).
//
// The arithmetic of one evaluation (the point, a recurrence step, the
// closing formulas) is written once, in arithmetic.inc, for doubles, for
// wide numbers and for the vector lanes of lanes.hpp.
//
// Nothing here writes to the console or ends the process: a mode that the
// evaluator refuses is reported as a status (see make_context).
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>

#include "bessel/wide.hpp"

namespace vantrel::bessel {

// What an evaluation is asked for besides its point: wavenumber, multipole
// and curvature sign (-1 open geometry, +1 closed geometry).
struct Mode {
  double beta = 0.0;
  std::int32_t l = 0;
  std::int32_t K = 0;
};

// The largest start index the coefficient tables hold.
inline constexpr std::int32_t kMaxStartIndex = 10132;

// The largest multipole whose start index fits the tables
// (l + floor(sqrt(40 l)) + 10 <= kMaxStartIndex).
inline constexpr std::int32_t kMaxMultipole = 9506;

// The start index of the recurrence in open geometry (closed geometry may
// start lower).
inline std::int32_t open_start_index(std::int32_t l) {
  return l + static_cast<std::int32_t>(std::sqrt(40.0 * l)) + 10;
}

// The recurrence's coefficients are a_j = sqrt(beta^2 - K j^2).

// What every evaluation of one mode shares: the mode itself and what
// depends on it alone.  Formed once per search.
struct Context {
  bool usable = false;   // an evaluation is defined (otherwise its results are NaN)
  bool open = false;     // K = -1
  double beta = 0.0;
  std::int32_t l = 0;
  std::int32_t K = 0;
  std::int32_t N = 0;          // start index
  double inverse_beta = 0.0;   // 1 / beta
  double inverse_a1 = 0.0;     // 1 / a_1 = 1 / sqrt(beta^2 - K)
  double a_l1 = 0.0;           // a_{l+1} = sqrt(beta^2 - K (l + 1)^2), the coefficient in D

  // Whether this context was formed for `mode` (bitwise).
  bool is_for(const Mode& mode) const;
};

// Why a mode has no evaluation.
enum class Status {
  ok,
  // Closed geometry needs beta above l (a NaN beta fails too).
  closed_needs_beta_above_l,
};

// The context of `mode`, and whether the evaluator accepts the mode.  A
// refused mode gives an unusable context (its evaluations are NaN); the
// program shows the refusal and stops.
Status make_context(const Mode& mode, Context& context);

// The same for a caller that knows the mode is accepted (a refused mode
// gives an unusable context all the same).
Context make_context(const Mode& mode);

// The recurrence's coefficients of a usable context, j = 0 ... N + 1:
// a[j] = a_j, and inverse_a[j] = 1 / a_j where a_j is positive (0 where it
// is not; no step reads those).
void fill_coefficients(const Context& ctx, double* a, double* inverse_a);

// Coefficient tables with room for every usable context, allocated once;
// fill() writes only the entries its context needs, so that memory is
// touched only as far as the multipoles reach.
class Coefficients {
 public:
  Coefficients();
  void fill(const Context& ctx) { fill_coefficients(ctx, a(), inverse_a()); }
  double* a() { return storage_.get(); }
  double* inverse_a() { return storage_.get() + kRoom; }
  const double* a() const { return storage_.get(); }
  const double* inverse_a() const { return storage_.get() + kRoom; }

 private:
  static constexpr std::int32_t kRoom = kMaxStartIndex + 2;  // j = 0 ... N + 1
  std::unique_ptr<double[]> storage_;
};

// Everything an evaluation gives, each a stored double.
struct Result {
  double F = 0.0;
  double g = 0.0;
  double u = 0.0;
  double v = 0.0;  // Phi_{l+1}
  double D = 0.0;
};

// u, v and D before their rounding to double.
struct Unrounded {
  Wide u, v, D;
};

// One evaluation at x, one at a time, with coefficients filled for `ctx`.
Result evaluate(const Context& ctx, const Coefficients& coefficients, double x);
Result evaluate(const Context& ctx, const Coefficients& coefficients, double x, Unrounded& unrounded);

// What evaluations cost: for the lead's reports and the tests.
struct Counters {
  std::uint64_t calls = 0;      // evaluations
  std::uint64_t steps = 0;      // sum of the start index N over the usable evaluations
  std::uint64_t builds = 0;     // coefficient tables filled
  std::uint64_t wide_runs = 0;  // recurrences redone with wide members (see evaluator.cpp)
};

// Evaluations with the coefficient tables of the last context kept: they
// are filled again only when an evaluation names another context.  Results
// do not depend on what was evaluated before.
class Evaluator {
 public:
  Result evaluate(const Context& ctx, double x);
  Result evaluate(const Context& ctx, double x, Unrounded& unrounded);

  // The context's results at x[k], k < count (at most kBesselLanes, see
  // lanes.hpp), the recurrences advancing side by side; each bit-identical
  // to evaluate(ctx, x[k]).
  void evaluate_points(const Context& ctx, const double* x, Result* results, int count);

  const Counters& counters() const { return counters_; }

 private:
  const Coefficients& prepare(const Context& ctx);

  bool filled_ = false;
  Mode filled_for_;
  Coefficients coefficients_;
  Counters counters_;
};

// The pieces of one evaluation, shared by the one-at-a-time evaluation and
// the lanes (which finish a lane that leaves the normal double range here).

// A member above kRescaleAbove is scaled by kRescaleBy (the double nearest
// 1e-10), together with the member before it.
inline constexpr double kRescaleAbove = 1e10;
inline constexpr double kRescaleBy = 1e-10;

// F = l u / kMillionth - 1 (the double nearest 1e-6).
inline constexpr double kMillionth = 1e-6;

// Members below this size (or a Phi_1 that is not finite) mean that the
// double recurrence may have left the double range: it is redone with wide
// members (see evaluator.cpp).
inline constexpr double kSmallMember = 1e-200;

// The point of an evaluation: r, c, cot and the exact member U1, each a
// stored double.
struct Point {
  double r = 0.0;
  double c = 0.0;
  double cot = 0.0;
  double U1 = 0.0;
};

// The point of a usable context at x.
Point make_point(const Context& ctx, double x);

// The results from a double recurrence's Phi_1 and set-aside pair (Phi_l,
// Phi_{l+1} before the `below` rescalings that followed them).
Result finish(const Context& ctx, const Point& p, double phi1, double phil, double phil1,
              std::int32_t below);

}  // namespace vantrel::bessel
