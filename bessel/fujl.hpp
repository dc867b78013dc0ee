// The cutoff function evaluator: the hyperspherical Bessel function
// Phi_l^beta(chi) by a downward recurrence normalised to the exact member
// l = 1, the cutoff function F = l u / 1e-6 - 1, its slope g = d ln u / dx,
// and D = d(r u)/dchi.
//
// Arithmetic model.  Every operation is rounded to a 53-bit significand,
// ties to even.  The working values that are never stored (the
// normalisation, u, v = Phi_{l+1}, D, and the products inside the formulas
// for U1, D, F and g) have an exponent range far beyond that of a double,
// so u can lie far below the smallest double (1e-3352 happens at l = 3350)
// and still give F = -1 and a finite, correct g.  Those values are carried
// as `Wide` numbers below: a double significand with a separate binary
// exponent.  Each `Wide` operation rounds exactly once, as a 53-bit
// operation with an unbounded exponent would; storing to double (out.u,
// out.D, F, g) is one correctly rounded conversion.  The results equal those
// of 53-bit operations in the 80-bit extended format wherever that format
// itself neither overflows nor underflows (beyond about 1e+-4932); beyond
// it, which needs u below about 1e-4950 (beta r below about l/20 at the
// largest multipoles) or r below about 1e-40, the wide exponent simply goes
// on (g stays finite where the extended format would give 0/0).
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace vantrel::bessel {

// The evaluation context: wavenumber, multipole, curvature sign
// (-1 open geometry, +1 closed geometry).
struct Param {
  double beta = 0.0;
  std::int32_t l = 0;
  std::int32_t K = 0;
};

// What every evaluation leaves behind: out(1) = u, out(2) = D.
struct Out {
  double u = 0.0;
  double D = 0.0;
};

// Capacity of the work tables (entries 1 ... N + 1).
inline constexpr int kTableCapacity = 10133;

// The largest multipole whose start index fits the tables
// (l + floor(sqrt(40 l)) + 10 + 1 <= kTableCapacity).
inline constexpr std::int32_t kMaxMultipole = 9506;

// m * 2^e.  A finite non-zero value has 1 <= |m| < 2; zero, infinities and
// NaN are kept in m with e = 0.
struct Wide {
  double m = 0.0;
  std::int32_t e = 0;
};

namespace wide {

// True for a finite non-zero value (a normalised significand).
inline bool regular(Wide a) {
  const double t = std::fabs(a.m);
  return t >= 1.0 && t < 2.0;
}

// 2^k as a double, for -1022 <= k <= 1023 (exact).
inline double pow2(int k) {
  return std::bit_cast<double>(static_cast<std::uint64_t>(k + 1023) << 52);
}

// Splits a non-zero finite double whose exponent field is not zero.
inline Wide split_normal(double d, std::int32_t e) {
  const auto bits = std::bit_cast<std::uint64_t>(d);
  const int field = static_cast<int>((bits >> 52) & 0x7ff);
  const std::uint64_t mbits = (bits & ~(std::uint64_t{0x7ff} << 52)) | (std::uint64_t{1023} << 52);
  return {std::bit_cast<double>(mbits), e + field - 1023};
}

// Exact conversion of a double.
inline Wide from(double d) {
  if (!std::isfinite(d) || d == 0.0) return {d, 0};
  if (std::fabs(d) < 0x1p-1022) return split_normal(d * 0x1p64, -64);  // subnormal, scaled exactly
  return split_normal(d, 0);
}

// One correctly rounded conversion to double (overflow to infinity,
// underflow to a subnormal or zero, ties to even).
inline double to_double(Wide a) {
  if (!regular(a)) return a.m;
  if (a.e > 1023) return std::copysign(INFINITY, a.m);
  if (a.e >= -1022) return a.m * pow2(a.e);  // exact
  if (a.e < -1086) return std::copysign(0.0, a.m);  // below half the smallest subnormal
  return (a.m * pow2(a.e + 64)) * 0x1p-64;  // first product exact, second rounds once
}

inline Wide neg(Wide a) { return {-a.m, a.e}; }

// The significand product lies in [1, 4): a normal double, rounded once to
// 53 bits exactly as the full product would be.
inline Wide mul(Wide a, Wide b) {
  if (!regular(a) || !regular(b)) return {a.m * b.m, 0};  // zeros, infinities, NaN
  double p = a.m * b.m;
  std::int32_t e = a.e + b.e;
  if (std::fabs(p) >= 2.0) {
    p *= 0.5;
    ++e;
  }
  return {p, e};
}

// The significand quotient lies in (1/2, 2): normal, rounded once.
inline Wide div(Wide a, Wide b) {
  if (!regular(a) || !regular(b)) return {a.m / b.m, 0};
  double q = a.m / b.m;
  std::int32_t e = a.e - b.e;
  if (std::fabs(q) < 1.0) {
    q *= 2.0;
    --e;
  }
  return {q, e};
}

// The smaller operand is aligned to the larger one's exponent.  Within 64
// binary orders both significands stay normal doubles (the smaller one at
// least 2^-64, every non-zero sum at least 2^-116), so the double sum is the
// exact sum rounded once to 53 bits.  Beyond 64 orders the smaller operand is
// below 2^-63 ulp of the larger one, less than half the gap to either
// neighbour of the larger one (the gap below a power of two is half an ulp),
// so the correctly rounded sum is the larger operand itself, with no tie.
inline Wide add(Wide a, Wide b) {
  if (!regular(a) || !regular(b)) {
    if (a.m == 0.0 && regular(b)) return b;
    if (b.m == 0.0 && regular(a)) return a;
    return {a.m + b.m, 0};  // both zero, or an infinity or NaN involved
  }
  if (a.e < b.e) {
    const Wide t = a;
    a = b;
    b = t;
  }
  const std::int32_t d = a.e - b.e;
  if (d > 64) return a;
  const double s = a.m + b.m * pow2(-d);
  if (s == 0.0) return {s, 0};
  return split_normal(s, a.e);
}

inline Wide sub(Wide a, Wide b) { return add(a, neg(b)); }

}  // namespace wide

// Cheap counters for the lead's reports.
struct Counters {
  std::uint64_t calls = 0;      // evaluations (both entries)
  std::uint64_t steps = 0;      // sum of the start index N over the evaluations
  std::uint64_t builds = 0;     // table builds
  std::uint64_t wide_runs = 0;  // recurrences redone with wide members (see fujl.cpp)
};

// The start index of the recurrence in open geometry (closed geometry may
// start lower).
inline std::int32_t open_start_index(std::int32_t l) {
  return l + static_cast<std::int32_t>(std::sqrt(40.0 * l)) + 10;
}

// What every evaluation of one context shares: the context itself and what
// depends on it alone.  Formed once per search.
struct Context {
  bool usable = false;   // l and N fit the tables (otherwise results are NaN)
  bool open = false;     // K = -1
  double beta = 0.0;
  std::int32_t l = 0;
  std::int32_t K = 0;
  std::int32_t N = 0;    // start index
  double rbeta = 0.0;    // 1 / beta
  double rroot = 0.0;    // 1 / sqrt(beta^2 - K)
  double root_l1 = 0.0;  // sqrt(beta^2 - K (l + 1)^2), the coefficient in D

  // Whether this context was formed for `p` (bitwise).
  bool holds(const Param& p) const;
};

// The context of `p`.  Closed geometry with beta not above l writes the two
// guard lines and stops the run.
Context make_context(const Param& p);

// The recurrence's coefficients of a usable context: ak2[j] = sqrt(beta^2 -
// K j^2) and ak2m1[j] = 1 / ak2[j] for j = 1 ... N + 1 (ak2m1[j] is left
// as it was where ak2[j] is not positive; no step reads it there).
void fill_coefficients(const Context& ctx, double* ak2, double* ak2m1);

// The point of an evaluation: r, c, cot and the exact member U1.
struct Point {
  double r = 0.0;
  double c = 0.0;
  double cot = 0.0;
  double U1 = 0.0;
};

Point make_point(const Context& ctx, double x);

// Everything an evaluation gives.
struct Result {
  double F = 0.0;
  double g = 0.0;
  double u = 0.0;
  double v = 0.0;  // Phi_{l+1}
  double D = 0.0;
};

// The results from the double recurrence's Phi_1 and set-aside pair
// (Phi_l, Phi_{l+1} before the `below` rescalings that followed them).
// Succeeds, with the very results of the wide computation, when every
// operation's result is a normal double; otherwise the caller finishes with
// finish_wide.
bool finish_in_doubles(const Context& ctx, const Point& p, double phi1, double phil, double phil1,
                       std::int32_t below, Result& out);

// The same in wide arithmetic; also leaves u, v and D unrounded.
struct WideResults {
  Wide u, v, D;
};
WideResults finish_wide(const Context& ctx, const Point& p, Wide phi1, Wide phil, Wide phil1,
                        std::int32_t below, Result& out);

// A member above kRescaleAbove is scaled by kRescaleBy (the double nearest
// 1e-10), together with the member before it.
inline constexpr double kRescaleAbove = 1e10;
inline constexpr double kRescaleBy = 1e-10;

// F = l u / kMillionth - 1 (the double nearest 1e-6).
inline constexpr double kMillionth = 1e-6;

// Members below this size (or a Phi_1 that is not finite) mean that the
// double recurrence may have left the double range: it is redone with wide
// members (see fujl.cpp).
inline constexpr double kSmallMember = 1e-200;

class Evaluator {
 public:
  // Distance between the work tables A2JP1, AK2 and AK2M1 (see below).
  static constexpr int kStride = kTableCapacity + 1;

  Evaluator();

  Param param;
  Out out;
  Counters counters;

  // F and g at x for the context in `param`; rewrites `out`.  Closed
  // geometry with beta not above l writes the two guard lines and stops.
  // Guard, table build and evaluation at every call.
  void fujl(double x, double& F, double& g);

  // The same results, bit for bit, as fujl; the tables are rebuilt only
  // when `param` differs (bitwise) from the context they were built for.
  void fujl_cached(double x, double& F, double& g);

  // Guard and table build for the context in `param`; fujl_cached then
  // evaluates without rebuilding until `param` changes.
  void prepare();

  // The context the tables were last built for.
  const Context& context() const { return ctx_; }

  // Evaluates the context in `param` at x[k], k < count (at most kLanes,
  // see lanes.hpp), the recurrences advancing side by side; each result is
  // bit-identical to what fujl_cached(x[k], ...) gives.  `out` follows the
  // last point.
  void fujl_points(const double* x, Result* results, int count);

  // u, v = Phi_{l+1} and D of the last evaluation before rounding to double.
  Wide last_u() const { return last_u_; }
  Wide last_v() const { return last_v_; }
  Wide last_D() const { return last_D_; }

 private:
  bool tables_hold_param() const { return built_ && ctx_.holds(param); }
  void evaluate(double x, double& F, double& g);
  void unusable(double& F, double& g);
  void finish(const Point& p, double phi1, double phil, double phil1, std::int32_t below,
              bool small, Result& r);

  bool built_ = false;  // a prepare() has completed
  Context ctx_;
  Wide last_u_, last_v_, last_D_;

  // Work tables, indexed from 1 (entry 0 unused): 2j + 1, sqrt(beta^2 - K j^2)
  // and its reciprocal (written only where it is positive).  They share one
  // block at a fixed stride, so that a recurrence step reaches its three
  // entries through one pointer.  Entries 1 ... ready_ hold 2j + 1, 0 and 0
  // (or what a later build wrote); entries above are set up only when a
  // start index first reaches them, so that an evaluator touches no more
  // memory than its multipoles need (every first touch of a page costs).
  void extend_tables(std::int32_t top);
  std::int32_t ready_ = 0;
  double tables_[3 * kStride];
  double* A2JP1() { return tables_; }
  double* AK2() { return tables_ + kStride; }
  double* AK2M1() { return tables_ + 2 * kStride; }
  const double* A2JP1() const { return tables_; }
  const double* AK2() const { return tables_ + kStride; }
  const double* AK2M1() const { return tables_ + 2 * kStride; }
};

}  // namespace vantrel::bessel
