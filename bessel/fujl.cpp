#include "bessel/fujl.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "io/console_line.hpp"
#include "io/diagnostics.hpp"

namespace vantrel::bessel {

namespace {

using wide::from;
using wide::to_double;


// Double arithmetic that notes whether every result was a normal double.
// When it was, each operation rounded exactly as in the wide-exponent model
// (a 53-bit rounding that no exponent limit touched), so the wide
// computation, which costs several times more, can be skipped.
struct Checked {
  bool normal = true;
  double operator()(double v) {
    normal &= std::isnormal(v);
    return v;
  }
};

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
// The downward recurrence, written once for two kinds of member.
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

inline double step(double cot, double a2jp1, double ak2_up, double ak2m1, double p0, double p1) {
  return (cot * a2jp1 * p0 - ak2_up * p1) * ak2m1;
}
inline Wide step(double cot, double a2jp1, double ak2_up, double ak2m1, Wide p0, Wide p1) {
  using namespace wide;
  return mul(sub(mul(mul(from(cot), from(a2jp1)), p0), mul(from(ak2_up), p1)), from(ak2m1));
}

inline bool too_large(double p) { return std::fabs(p) > kRescaleAbove; }
inline bool too_large(Wide p) { return std::fabs(to_double(p)) > kRescaleAbove; }  // exact test
inline bool too_small(double p) { return std::fabs(p) < kSmallMember; }
inline bool too_small(Wide) { return false; }
inline double rescaled(double p) { return p * kRescaleBy; }
inline Wide rescaled(Wide p) { return wide::mul(p, from(kRescaleBy)); }
inline bool finite(double p) { return std::isfinite(p); }

template <class M>
struct Descent {
  M phi1;                // the recurrence's Phi_1, the last member formed
  M phil, phil1;         // Phi_l and Phi_{l+1} as set aside
  std::int32_t below;    // rescalings after the set-aside
  bool small;            // a member fell below 1e-200
};

template <class M>
Descent<M> descend(const double* A2JP1, const double* AK2, const double* AK2M1, double cot, int N,
                   int l) {
  M p1 = M{0.0};  // Phi_{j+1}
  M p0 = M{1.0};  // Phi_j
  bool small = false;
  int j = N;
  // One step from j to j - 1; returns whether its member needs rescaling.
  auto advance = [&] {
    const M m = step(cot, A2JP1[j], AK2[j + 1], AK2M1[j], p0, p1);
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
  Descent<M> d{p0, p0, p1, 0, false};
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

}  // namespace

bool Context::holds(const Param& p) const {
  return std::bit_cast<std::uint64_t>(beta) == std::bit_cast<std::uint64_t>(p.beta) && l == p.l &&
         K == p.K;
}

Context make_context(const Param& param) {
  const double beta = param.beta;
  const std::int32_t l = param.l;
  const std::int32_t K = param.K;

  // Guard: closed geometry needs beta > l (a NaN beta fails too).
  if (K == 1 && !(beta > static_cast<double>(l))) {
    io::write_console_line("Illegal for closed Universes");
    io::write_console_line("must have beta> l");
    io::stop_run();
  }

  Context c;
  c.beta = beta;
  c.l = l;
  c.K = K;
  c.open = (K == -1);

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
    c.rbeta = stored_quotient(1.0, beta);
    c.rroot = stored_quotient(1.0, root_of(beta, kd));
    c.root_l1 = root_of(beta, kd * (l1 * l1));
  }
  return c;
}

// Built for three instruction sets (square roots and divisions are
// correctly rounded in every one of them, so the tables are the same).
__attribute__((target_clones("avx512f", "avx2", "default"))) void fill_coefficients(
    const Context& c, double* const ak2, double* const ak2m1) {
  const double beta = c.beta;
  const double kd = static_cast<double>(c.K);
  // The loops are written so that the compiler can vectorise them: a search
  // evaluates with one set of coefficients, but every search needs a new one.
  const std::int32_t top = c.N + 1;
  if (std::fabs(beta) > 0x1p511) {
    // Every a_j is |beta| (see root_of), whose reciprocal can be subnormal.
    const double rhuge = stored_quotient(1.0, std::fabs(beta));
    for (std::int32_t j = 1; j <= top; ++j) {
      ak2[j] = std::fabs(beta);
      ak2m1[j] = rhuge;
    }
    return;
  }
  // Below 2^511, 1/a_j is a normal double.
  const double b2 = beta * beta;
  for (std::int32_t j = 1; j <= top; ++j) {
    const double jd = static_cast<double>(j);
    const double a = std::sqrt(b2 - kd * (jd * jd));
    ak2[j] = a;
    ak2m1[j] = (a > 0.0) ? 1.0 / a : ak2m1[j];  // kept where a_j is 0 or NaN
  }
}

Point make_point(const Context& ctx, double x) {
  using namespace wide;
  const double beta = ctx.beta;

  // The point: r = S_K(chi), c = C_K(chi).  Open geometry forms chi as
  // log(r + c), on purpose not as an inverse hyperbolic sine.  Above 2^500
  // the unstored 1 + r*r rounds to fl(r^2), whose square root is r exactly;
  // below it the double expression rounds the same way.
  Point p;
  p.r = stored_quotient(std::exp(x), beta);
  const double r = p.r;
  double chi;
  if (ctx.open) {
    p.c = (r > 0x1p500) ? r : std::sqrt(1.0 + r * r);
    chi = std::log(r + p.c);
  } else {
    chi = std::asin(r);
    p.c = std::sqrt(1.0 - r * r);
  }
  p.cot = stored_quotient(p.c, r);

  // Exact member l = 1:
  // U1 = (c sin(beta chi) - beta r cos(beta chi)) * (1/beta) * (1/sqrt(beta^2 - K)) / r^2.
  // Each value is formed in doubles first; where every result is a normal
  // double that is already the model's value (see Checked).
  Checked n;
  double theta = n(beta * chi);  // the argument of sin and cos
  if (!n.normal) theta = to_double(mul(from(beta), from(chi)));
  const double s = std::sin(theta);
  const double co = std::cos(theta);
  n = Checked{};
  const double bracket_d = n(n(p.c * s) - n(n(beta * r) * co));
  p.U1 = n(n(n(bracket_d * ctx.rbeta) * ctx.rroot) / n(r * r));
  if (!n.normal) {
    const Wide wr = from(r);
    const Wide bracket = sub(mul(from(p.c), from(s)), mul(mul(from(beta), wr), from(co)));
    p.U1 = to_double(div(mul(mul(bracket, from(ctx.rbeta)), from(ctx.rroot)), mul(wr, wr)));
  }
  return p;
}

bool finish_in_doubles(const Context& ctx, const Point& p, double phi1, double phil, double phil1,
                       std::int32_t below, Result& out) {
  const double l = static_cast<double>(ctx.l);
  Checked n;
  for (std::int32_t k = 0; k < below && n.normal; ++k) {
    phil = n(phil * kRescaleBy);
    phil1 = n(phil1 * kRescaleBy);
  }
  const double norm = n(p.U1 / phi1);
  const double u = n(phil * norm);
  const double v = n(phil1 * norm);
  const double D = n(n(n((l + 1.0) * p.c) * u) - n(n(ctx.root_l1 * p.r) * v));
  const double F = n(n(n(l * u) / kMillionth) - 1.0);
  const double g = n(n(n(D - n(p.c * u)) / u) / p.c);
  if (!n.normal) return false;
  out = {F, g, u, v, D};
  return true;
}

WideResults finish_wide(const Context& ctx, const Point& p, Wide phi1, Wide phil, Wide phil1,
                        std::int32_t below, Result& out) {
  using namespace wide;
  const Wide tenth10 = from(kRescaleBy);
  for (std::int32_t k = 0; k < below; ++k) {
    phil = mul(phil, tenth10);
    phil1 = mul(phil1, tenth10);
  }

  // Normalisation and results, in this order: u, D, F, g.
  const Wide wr = from(p.r);
  const Wide norm = div(from(p.U1), phi1);
  const Wide u = mul(phil, norm);
  const Wide v = mul(phil1, norm);
  out.u = to_double(u);
  out.v = to_double(v);
  const Wide wc = from(p.c);
  const Wide D = sub(mul(mul(from(static_cast<double>(ctx.l) + 1.0), wc), u),
                     mul(mul(from(ctx.root_l1), wr), v));
  out.D = to_double(D);
  out.F = to_double(sub(div(mul(from(static_cast<double>(ctx.l)), u), from(kMillionth)), from(1.0)));
  out.g = to_double(div(div(sub(D, mul(wc, u)), u), wc));
  return {u, v, D};
}

Evaluator::Evaluator() { tables_[0] = tables_[kStride] = tables_[2 * kStride] = 0.0; }

void Evaluator::extend_tables(std::int32_t top) {
  for (std::int32_t j = ready_ + 1; j <= top; ++j) {
    A2JP1()[j] = 2.0 * static_cast<double>(j) + 1.0;
    AK2()[j] = 0.0;
    AK2M1()[j] = 0.0;
  }
  ready_ = top;
}

void Evaluator::prepare() {
  ctx_ = make_context(param);
  ++counters.builds;
  built_ = true;
  if (!ctx_.usable) return;
  if (ctx_.N + 1 > ready_) extend_tables(ctx_.N + 1);
  fill_coefficients(ctx_, AK2(), AK2M1());
}

void Evaluator::fujl(double x, double& F, double& g) {
  prepare();
  evaluate(x, F, g);
}

void Evaluator::fujl_cached(double x, double& F, double& g) {
  if (!tables_hold_param()) prepare();
  evaluate(x, F, g);
}

void Evaluator::evaluate(double x, double& F, double& g) {
  ++counters.calls;
  if (!ctx_.usable) return unusable(F, g);
  const Point p = make_point(ctx_, x);
  const Descent<double> d = descend<double>(A2JP1(), AK2(), AK2M1(), p.cot, ctx_.N, ctx_.l);
  Result r;
  finish(p, d.phi1, d.phil, d.phil1, d.below, d.small, r);
  F = r.F;
  g = r.g;
}

void Evaluator::unusable(double& F, double& g) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  last_u_ = last_v_ = last_D_ = Wide{nan, 0};
  out.u = nan;
  out.D = nan;
  F = nan;
  g = nan;
}

// From the double recurrence's Phi_1 and set-aside pair to the results.  A
// recurrence that came near the edge of the double range (see descend()) is
// redone with wide members.
void Evaluator::finish(const Point& p, double phi1, double phil, double phil1, std::int32_t below,
                       bool small, Result& r) {
  counters.steps += static_cast<std::uint64_t>(ctx_.N);
  WideResults w;
  if (!small && finite(phi1)) {
    if (finish_in_doubles(ctx_, p, phi1, phil, phil1, below, r)) {
      out = {r.u, r.D};
      last_u_ = from(r.u);
      last_v_ = from(r.v);
      last_D_ = from(r.D);
      return;
    }
    w = finish_wide(ctx_, p, from(phi1), from(phil), from(phil1), below, r);
  } else {
    ++counters.wide_runs;
    const Descent<Wide> d = descend<Wide>(A2JP1(), AK2(), AK2M1(), p.cot, ctx_.N, ctx_.l);
    w = finish_wide(ctx_, p, d.phi1, d.phil, d.phil1, d.below, r);
  }
  out = {r.u, r.D};
  last_u_ = w.u;
  last_v_ = w.v;
  last_D_ = w.D;
}

}  // namespace vantrel::bessel
