#include "bessel/evaluator.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "simd/instruction_set.hpp"

namespace vantrel::bessel {

namespace {

using wide::from;
using wide::to_double;

// Doubles: stored and working values alike, checked.
struct ScalarOps {
  using S = double;
  using T = double;
  using Mask = bool;
  using Count = std::int32_t;
  static double widen(double s) { return s; }
  static double store(double t) { return t; }
  static double constant(double d) { return d; }
  static double stored(double d) { return d; }
  static bool normal(double v) { return std::isnormal(v); }
  static bool all() { return true; }
  static bool both(bool a, bool b) { return a & b; }
  static bool either(bool a, bool b) { return a | b; }
  static bool negate(bool a) { return !a; }
  static double root(double v) { return std::sqrt(v); }
  template <class F>
  static double each(double v, bool open, bool, F&& f) { return f(v, open); }
  static void sin_and_cos(double theta, bool, double& s, double& c) {
    s = std::sin(theta);
    c = std::cos(theta);
  }
  static std::int32_t most(std::int32_t below) { return below; }
  static bool counted(std::int64_t t, std::int32_t below) { return t < below; }
};

// Stored doubles, wide working values: the model itself, with no check.
struct WideOps : ScalarOps {
  using T = Wide;
  static Wide widen(double s) { return from(s); }
  static double store(Wide t) { return to_double(t); }
  static Wide constant(double d) { return from(d); }
  static bool normal(Wide) { return true; }
};

#include "bessel/arithmetic.inc"

// Reciprocals and quotients that are stored as doubles are formed as one
// 53-bit division and one conversion, like every stored result; that differs
// from a double division only where the result is subnormal, so the double
// quotient is taken whenever it is normal.
double stored_quotient(double a, double b) {
  const double q = a / b;
  return std::isnormal(q) ? q : to_double(wide::div(from(a), from(b)));
}

// sqrt(beta^2 - kj2) with beta^2 an unstored product.  Up to 2^511 the
// double square cannot overflow and gives the same rounding; above it the
// square exceeds 2^1022, whose ulp (2^970) dwarfs any kj2 that occurs, so
// the difference rounds to fl(beta^2), whose correctly rounded square root
// is |beta| itself.  A beta^2 that underflows only meets |kj2| >= 1 (or
// kj2 = 0, an unused curvature), where it vanishes in the sum all the same.
double root_of(double beta, double kj2) {
  if (std::fabs(beta) > 0x1p511) return std::fabs(beta);
  return std::sqrt(beta * beta - kj2);
}

// ---------------------------------------------------------------------------
// The downward recurrence, for two kinds of member (its step is written
// once, in arithmetic.inc).
//
// double members: the program's path.  One step multiplies the larger of
// the two members in use by at most
//   G = cot (2j+1)/a_j + a_{j+1}/a_j,   a_j = sqrt(beta^2 - K j^2),
// and with cot = c/r <= 1/r + 1 (open) or <= 1/r (closed):
//   open:   a_j >= max(j, beta), so G <= min(3, (2N+1)/beta) (1/r + 1) + 2;
//   closed: beta >= j + 1 gives a_j^2 >= 2j + 1 and a_{j+1} <= a_j, so
//           G <= sqrt(2N + 1)/r + 1.
// While G <= 1e10, every member stays below 1e10 G after each tested step
// (a new member is at most 1e10 G^2; above 1e10 it is scaled down to at most
// G^2 <= 1e10 G), and below 1e10 G^3 through the two untested steps around l:
// below 1e40, far inside the double range.  At the program's cutoff points G
// is at most about 1e4: r >= 2e-3 there when beta <= 1 (l = 2 is the
// smallest), beta r >= 2.7e-3 at every beta, and N <= 3748.  Downwards the
// members grow below the turning point and oscillate with slowly varying
// amplitude above it; they fall far below 1 only through cancellation.
//
// So that the double path equals the wide-exponent model without any
// assumption on the arguments, each member is also checked against 1e-200:
// if every member is at least that large and Phi_1 is finite, no operation
// of the loop left the double range (coefficients: cot >= 1 open, cot >= 1e-8
// or exactly 0 closed, 2j+1 >= 3, a_j >= 1, and a product that overflows
// stays infinite or NaN to the end), and each one rounded as in the model.
// Otherwise (G beyond 1e10, which needs r below about 1e-10 and beta r
// below about 1e-6, or NaN arguments) the recurrence is redone with Wide
// members.  This is rare and never met by the program's own searches.
//
// The set-aside Phi_l and Phi_{l+1} are only ever multiplied by 1e-10 (once
// per rescaling below l), so the loop just counts those rescalings and the
// multiplications are applied afterwards, in the same order and with the
// same roundings.

inline bool too_large(double p) { return std::fabs(p) > kRescaleAbove; }
inline bool too_large(Wide p) { return std::fabs(to_double(p)) > kRescaleAbove; }  // exact test
inline bool too_small(double p) { return std::fabs(p) < kSmallMember; }
inline bool too_small(Wide) { return false; }
inline double rescaled(double p) { return p * kRescaleBy; }
inline Wide rescaled(Wide p) { return p * from(kRescaleBy); }

// 2j + 1 for every j a recurrence reaches: one table for every evaluator, in
// read-only memory (loaded, it keeps the step's few instructions off the
// integer-to-double conversion).
constexpr std::array<double, kMaxStartIndex + 2> kTwoJPlusOne = [] {
  std::array<double, kMaxStartIndex + 2> t{};
  for (std::size_t j = 0; j < t.size(); ++j) t[j] = 2.0 * static_cast<double>(j) + 1.0;
  return t;
}();

template <class Ops>
struct Descent {
  using M = typename Ops::T;
  M phi1;                // the recurrence's Phi_1, the last member formed
  M phil, phil1;         // Phi_l and Phi_{l+1} as set aside
  std::int32_t below;    // rescalings after the set-aside
  bool small;            // a member fell below 1e-200
};

template <class Ops>
Descent<Ops> descend(const Coefficients& coefficients, double cot, int N, int l) {
  using M = typename Ops::T;
  const double* const a = coefficients.a();
  const double* const inverse_a = coefficients.inverse_a();
  M p1 = Ops::constant(0.0);  // Phi_{j+1}
  M p0 = Ops::constant(1.0);  // Phi_j
  bool small = false;
  int j = N;
  // One step from j to j - 1; returns whether its member needs rescaling.
  auto advance = [&] {
    const M m = recurrence_step<Ops>(cot, kTwoJPlusOne[j], a[j + 1], inverse_a[j], p0, p1);
    p1 = p0;
    p0 = m;
    small |= too_small(m);
    --j;
    return too_large(m);
  };
  auto rescale = [&] {
    p0 = rescaled(p0);
    p1 = rescaled(p1);
  };
  // Above l + 1: every step is tested.
  while (j >= l + 2)
    if (advance()) rescale();
  // The steps j = l + 1 (yielding Phi_l) and j = l are not tested.  With
  // N = l the seeds are Phi_{l+1} = 0 and Phi_l = 1 themselves.
  if (j == l + 1) advance();
  Descent<Ops> d{p0, p0, p1, 0, false};
  if (j == l && j >= 2) advance();
  // Below l: tested again; a rescaling also scales the set-aside pair.
  std::int32_t below = 0;
  while (j >= 2) {
    if (advance()) {
      rescale();
      ++below;
    }
  }
  d.phi1 = p0;
  d.below = below;
  d.small = small;
  return d;
}

template <class Ops>
ContextValues<Ops> values_of(const Context& c) {
  return {c.beta, c.inverse_beta, c.inverse_a1, c.a_l1, static_cast<double>(c.l), c.open, true};
}

PointValues<ScalarOps> as_values(const Point& p) { return {p.r, p.c, p.cot, p.U1}; }

Result nan_result() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  return {nan, nan, nan, nan, nan};
}

// The stored results; `unrounded`, when given, receives u, v and D before
// their rounding.
Result result_of(const ClosingValues<ScalarOps>& v, Unrounded* unrounded) {
  if (unrounded) *unrounded = {from(v.u), from(v.v), from(v.D)};
  return {v.F, v.g, v.u, v.v, v.D};
}
Result result_of(const ClosingValues<WideOps>& v, Unrounded* unrounded) {
  if (unrounded) *unrounded = {v.u_working, v.v_working, v.D_working};
  return {v.F, v.g, v.u, v.v, v.D};
}

// The closing formulas after a double recurrence: in doubles, or, where
// some result is not a normal double, in wide arithmetic.
Result close_after_doubles(const Context& ctx, const Point& p, double phi1, double phil, double phil1,
                           std::int32_t below, Unrounded* unrounded) {
  Checked<ScalarOps> check;
  const ClosingValues<ScalarOps> d =
      close<ScalarOps>(values_of<ScalarOps>(ctx), as_values(p), phi1, phil, phil1, below, check);
  if (check.normal()) return result_of(d, unrounded);
  Checked<WideOps> exact;
  const PointValues<WideOps> at{p.r, p.c, p.cot, p.U1};
  return result_of(
      close<WideOps>(values_of<WideOps>(ctx), at, from(phi1), from(phil), from(phil1), below, exact), unrounded);
}

// One evaluation.  A recurrence that came near the edge of the double range
// (see descend()) is redone with wide members, which `wide_run` notes.
Result evaluate_any(const Context& ctx, const Coefficients& coefficients, double x, Unrounded* unrounded,
                    bool& wide_run) {
  wide_run = false;
  if (!ctx.usable) {
    const Result r = nan_result();
    if (unrounded) *unrounded = {from(r.u), from(r.v), from(r.D)};
    return r;
  }
  const Point p = make_point(ctx, x);
  const Descent<ScalarOps> d = descend<ScalarOps>(coefficients, p.cot, ctx.N, ctx.l);
  wide_run = d.small || !std::isfinite(d.phi1);
  if (!wide_run) return close_after_doubles(ctx, p, d.phi1, d.phil, d.phil1, d.below, unrounded);
  const Descent<WideOps> w = descend<WideOps>(coefficients, p.cot, ctx.N, ctx.l);
  Checked<WideOps> exact;
  const PointValues<WideOps> at{p.r, p.c, p.cot, p.U1};
  return result_of(close<WideOps>(values_of<WideOps>(ctx), at, w.phi1, w.phil, w.phil1, w.below, exact), unrounded);
}

}  // namespace

bool Context::is_for(const Mode& m) const {
  return std::bit_cast<std::uint64_t>(beta) == std::bit_cast<std::uint64_t>(m.beta) && l == m.l && K == m.K;
}

Status make_context(const Mode& mode, Context& c) {
  const double beta = mode.beta;
  const std::int32_t l = mode.l;
  const std::int32_t K = mode.K;

  c = Context{};
  c.beta = beta;
  c.l = l;
  c.K = K;
  c.open = (K == -1);

  // Closed geometry needs beta > l (a NaN beta fails too).
  if (K == 1 && !(beta > static_cast<double>(l))) return Status::closed_needs_beta_above_l;

  // Start index.  Multipoles outside 1 ... kMaxMultipole would run past the
  // tables, and a start index below l (closed geometry with a non-integer
  // beta between l and l + 1, or an unused curvature) sets nothing aside;
  // both are answered with NaN results instead of touching memory.
  c.usable = (l >= 1 && l <= kMaxMultipole);
  if (c.usable) {
    const std::int32_t n_open = open_start_index(l);
    if (c.open) {
      c.N = n_open;
    } else {
      // The smaller of int(beta - 1) and n_open, without converting a
      // beta - 1 that an int cannot hold.
      const double b1 = beta - 1.0;
      if (b1 >= static_cast<double>(n_open)) {
        c.N = n_open;
      } else if (b1 > -1.0) {
        c.N = static_cast<std::int32_t>(b1);
      } else {
        c.usable = false;  // NaN or negative beta (unused curvatures only)
      }
    }
    if (c.usable && c.N < l) c.usable = false;
  }

  if (c.usable) {
    const double kd = static_cast<double>(K);
    const double l1 = static_cast<double>(l) + 1.0;
    c.inverse_beta = stored_quotient(1.0, beta);
    c.inverse_a1 = stored_quotient(1.0, root_of(beta, kd));
    c.a_l1 = root_of(beta, kd * (l1 * l1));
  }
  return Status::ok;
}

Context make_context(const Mode& mode) {
  Context c;
  make_context(mode, c);
  return c;
}

// Built for each instruction set (VANTREL_SIMD_CLONES: square roots and
// divisions are correctly rounded in every one of them, so the tables are
// the same).
VANTREL_SIMD_CLONES void fill_coefficients(
    const Context& c, double* const a, double* const inverse_a) {
  const double beta = c.beta;
  const double kd = static_cast<double>(c.K);
  // The loops are written so that the compiler can vectorise them: a search
  // evaluates with one set of coefficients, but every search needs a new one.
  const std::int32_t top = c.N + 1;
  if (std::fabs(beta) > 0x1p511) {
    // Every a_j is |beta| (see root_of), whose reciprocal can be subnormal.
    const double rhuge = stored_quotient(1.0, std::fabs(beta));
    for (std::int32_t j = 0; j <= top; ++j) {
      a[j] = std::fabs(beta);
      inverse_a[j] = rhuge;
    }
    return;
  }
  // Below 2^511, 1/a_j is a normal double.
  const double b2 = beta * beta;
  for (std::int32_t j = 0; j <= top; ++j) {
    const double jd = static_cast<double>(j);
    const double aj = std::sqrt(b2 - kd * (jd * jd));
    a[j] = aj;
    inverse_a[j] = (aj > 0.0) ? 1.0 / aj : 0.0;
  }
}

Coefficients::Coefficients() : storage_(new double[2 * static_cast<std::size_t>(kRoom)]) {}

Point make_point(const Context& ctx, double x) {
  const double e = std::exp(x);
  Checked<ScalarOps> check;
  const PointValues<ScalarOps> p = point<ScalarOps>(values_of<ScalarOps>(ctx), e, check);
  if (check.normal()) return {p.r, p.c, p.cot, p.U1};
  Checked<WideOps> exact;
  const PointValues<WideOps> w = point<WideOps>(values_of<WideOps>(ctx), e, exact);
  return {w.r, w.c, w.cot, w.U1};
}

Result finish(const Context& ctx, const Point& p, double phi1, double phil, double phil1, std::int32_t below) {
  return close_after_doubles(ctx, p, phi1, phil, phil1, below, nullptr);
}

Result evaluate(const Context& ctx, const Coefficients& coefficients, double x) {
  bool wide_run;
  return evaluate_any(ctx, coefficients, x, nullptr, wide_run);
}

Result evaluate(const Context& ctx, const Coefficients& coefficients, double x, Unrounded& unrounded) {
  bool wide_run;
  return evaluate_any(ctx, coefficients, x, &unrounded, wide_run);
}

const Coefficients& Evaluator::prepare(const Context& ctx) {
  if (!filled_ || !ctx.is_for(filled_for_)) {
    ++counters_.builds;
    if (ctx.usable) coefficients_.fill(ctx);
    filled_ = true;
    filled_for_ = {ctx.beta, ctx.l, ctx.K};
  }
  return coefficients_;
}

Result Evaluator::evaluate(const Context& ctx, double x) {
  ++counters_.calls;
  if (ctx.usable) counters_.steps += static_cast<std::uint64_t>(ctx.N);
  bool wide_run;
  const Result r = evaluate_any(ctx, prepare(ctx), x, nullptr, wide_run);
  counters_.wide_runs += wide_run;
  return r;
}

Result Evaluator::evaluate(const Context& ctx, double x, Unrounded& unrounded) {
  ++counters_.calls;
  if (ctx.usable) counters_.steps += static_cast<std::uint64_t>(ctx.N);
  bool wide_run;
  const Result r = evaluate_any(ctx, prepare(ctx), x, &unrounded, wide_run);
  counters_.wide_runs += wide_run;
  return r;
}

}  // namespace vantrel::bessel
