#include "bessel/fujl.hpp"

#include <cmath>
#include <limits>

#include "io/console.hpp"

namespace vantrel::bessel {

namespace {

using wide::from;
using wide::to_double;

constexpr double kRescaleAbove = 1e10;
constexpr double kRescaleBy = 1e-10;  // the double nearest 1e-10
constexpr double kMillionth = 1e-6;   // the double nearest 1e-6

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
// double members: the program's path.  The rescaling keeps the larger of the
// two members in use between 1 and 1e10 at every tested step, and one step
// multiplies that size by at most
//   open:   cot (2j+1)/a_j + a_{j+1}/a_j <= 3 (1 + 1/r) + 2
//           (a_j = sqrt(beta^2 + j^2) >= j, coth chi = c/r <= 1 + 1/r),
//   closed: cot (2j+1)/a_j + 1 <= sqrt(2N + 1)/r + 1 <= 143/r + 1
//           (beta >= j + 1 gives a_j^2 >= 2j + 1, a_{j+1} <= a_j, cot <= 1/r).
// Between two tests lie at most three steps (the two untested ones around l),
// so a member stays below 1e10 * G^3, far inside the double range for every
// r above 1e-90; the program's searches stay at r > 1e-20 (the smallest
// cutoff point has beta r about 3e-3 and beta at most about 3e7).  Downwards
// the members grow below the turning point and oscillate with slowly varying
// amplitude above it; they fall far below 1 only through cancellation.
//
// So that the double path equals the wide-exponent model without any
// assumption on the arguments, each member is also checked against 1e-200:
// if every member is at least that large and Phi_1 is finite, no operation
// of the loop left the double range (coefficients: cot >= 1 open, cot >= 1e-8
// or exactly 0 closed, 2j+1 >= 3, a_j >= 1, and a product that overflows
// stays infinite or NaN to the end), and each one rounded as in the model.
// Otherwise the recurrence is redone with Wide members, which is rare and
// never met by the program's own searches.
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
inline bool too_small(double p) { return std::fabs(p) < 1e-200; }
inline bool too_small(Wide) { return false; }
inline double rescaled(double p) { return p * kRescaleBy; }
inline Wide rescaled(Wide p) { return wide::mul(p, from(kRescaleBy)); }
inline Wide widen(double p) { return from(p); }
inline Wide widen(Wide p) { return p; }
inline bool finite(double p) { return std::isfinite(p); }

template <class M>
struct Descent {
  M phi1;                // the recurrence's Phi_1, the last member formed
  Wide phil, phil1;      // Phi_l and Phi_{l+1} as set aside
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
  // Above l + 1: every step is tested.
  for (; j >= l + 2; --j) {
    const M m = step(cot, A2JP1[j], AK2[j + 1], AK2M1[j], p0, p1);
    p1 = p0;
    p0 = m;
    small |= too_small(m);
    if (too_large(m)) {
      p0 = rescaled(p0);
      p1 = rescaled(p1);
    }
  }
  // The steps j = l + 1 (yielding Phi_l) and j = l are not tested.  With
  // N = l the seeds are Phi_{l+1} = 0 and Phi_l = 1 themselves.
  if (j == l + 1) {
    const M m = step(cot, A2JP1[j], AK2[j + 1], AK2M1[j], p0, p1);
    p1 = p0;
    p0 = m;
    small |= too_small(m);
    --j;
  }
  Descent<M> d{p0, widen(p0), widen(p1), 0, false};
  if (j == l && j >= 2) {
    const M m = step(cot, A2JP1[j], AK2[j + 1], AK2M1[j], p0, p1);
    p1 = p0;
    p0 = m;
    small |= too_small(m);
    --j;
  }
  // Below l: tested again; a rescaling also scales the set-aside pair.
  std::int32_t below = 0;
  for (; j >= 2; --j) {
    const M m = step(cot, A2JP1[j], AK2[j + 1], AK2M1[j], p0, p1);
    p1 = p0;
    p0 = m;
    small |= too_small(m);
    if (too_large(m)) {
      p0 = rescaled(p0);
      p1 = rescaled(p1);
      ++below;
    }
  }
  d.phi1 = p0;
  d.below = below;
  d.small = small;
  return d;
}

}  // namespace

bool Evaluator::tables_hold_param() const {
  return prep_.built && std::bit_cast<std::uint64_t>(prep_.beta) == std::bit_cast<std::uint64_t>(param.beta) &&
         prep_.l == param.l && prep_.K == param.K;
}

void Evaluator::prepare() {
  const double beta = param.beta;
  const std::int32_t l = param.l;
  const std::int32_t K = param.K;

  // Guard: closed geometry needs beta > l (a NaN beta fails too).
  if (K == 1 && !(beta > static_cast<double>(l))) {
    io::write_console_line("Illegal for closed Universes");
    io::write_console_line("must have beta> l");
    io::stop_run();
  }

  ++counters.builds;
  Prepared p;
  p.built = true;
  p.beta = beta;
  p.l = l;
  p.K = K;
  p.open = (K == -1);

  // Start index.  Multipoles outside 1 ... kMaxMultipole would run past the
  // tables, and a start index below l (closed geometry with a non-integer
  // beta between l and l + 1, or an unused curvature) sets nothing aside;
  // both are answered with NaN results instead of touching memory.
  p.usable = (l >= 1 && l <= kMaxMultipole);
  if (p.usable) {
    const std::int32_t n_open = l + static_cast<std::int32_t>(std::sqrt(40.0 * l)) + 10;
    if (p.open) {
      p.N = n_open;
    } else {
      // The smaller of int(beta - 1) and n_open, without converting a
      // beta - 1 that an int cannot hold.
      const double b1 = beta - 1.0;
      if (b1 >= static_cast<double>(n_open)) {
        p.N = n_open;
      } else if (b1 > -1.0) {
        p.N = static_cast<std::int32_t>(b1);
      } else {
        p.usable = false;  // NaN or negative beta (unused curvatures only)
      }
    }
    if (p.usable && p.N < l) p.usable = false;
  }

  if (p.usable) {
    const double kd = static_cast<double>(K);
    for (std::int32_t j = 1; j <= p.N + 1; ++j) {
      const double jd = static_cast<double>(j);
      A2JP1[j] = 2.0 * jd + 1.0;
      const double a = root_of(beta, kd * (jd * jd));
      AK2[j] = a;
      if (a > 0.0) AK2M1[j] = 1.0 / a;
    }
    const double l1 = static_cast<double>(l) + 1.0;
    p.rbeta = 1.0 / beta;
    p.rroot = 1.0 / root_of(beta, kd);
    p.root_l1 = root_of(beta, kd * (l1 * l1));
  }
  prep_ = p;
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
  using namespace wide;
  ++counters.calls;
  if (!prep_.usable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    last_u_ = last_v_ = last_D_ = Wide{nan, 0};
    out.u = nan;
    out.D = nan;
    F = nan;
    g = nan;
    return;
  }
  const double beta = prep_.beta;
  const std::int32_t l = prep_.l;
  const std::int32_t N = prep_.N;
  counters.steps += static_cast<std::uint64_t>(N);

  // The point: r = S_K(chi), c = C_K(chi).  Open geometry forms chi as
  // log(r + c), on purpose not as an inverse hyperbolic sine.  Above 2^500
  // the unstored 1 + r*r rounds to fl(r^2), whose square root is r exactly;
  // below it the double expression rounds the same way.
  const double r = std::exp(x) / beta;
  double c;
  double chi;
  if (prep_.open) {
    c = (r > 0x1p500) ? r : std::sqrt(1.0 + r * r);
    chi = std::log(r + c);
  } else {
    chi = std::asin(r);
    c = std::sqrt(1.0 - r * r);
  }
  const double cot = c / r;

  // Exact member l = 1:
  // U1 = (c sin(beta chi) - beta r cos(beta chi)) * (1/beta) * (1/sqrt(beta^2 - K)) / r^2.
  const double theta = beta * chi;
  const double s = std::sin(theta);
  const double co = std::cos(theta);
  const Wide wr = from(r);
  const Wide bracket = sub(mul(from(c), from(s)), mul(mul(from(beta), wr), from(co)));
  const double U1 = to_double(div(mul(mul(bracket, from(prep_.rbeta)), from(prep_.rroot)), mul(wr, wr)));

  // Downward recurrence (see descend() for why double members suffice).
  Wide phi1;
  Wide phil;
  Wide phil1;
  std::int32_t below;
  {
    const Descent<double> d = descend<double>(A2JP1, AK2, AK2M1, cot, N, l);
    if (!d.small && finite(d.phi1)) {
      phi1 = from(d.phi1);
      phil = d.phil;
      phil1 = d.phil1;
      below = d.below;
    } else {
      ++counters.wide_runs;
      const Descent<Wide> w = descend<Wide>(A2JP1, AK2, AK2M1, cot, N, l);
      phi1 = w.phi1;
      phil = w.phil;
      phil1 = w.phil1;
      below = w.below;
    }
  }
  const Wide tenth10 = from(kRescaleBy);
  for (std::int32_t k = 0; k < below; ++k) {
    phil = mul(phil, tenth10);
    phil1 = mul(phil1, tenth10);
  }

  // Normalisation and results, in this order: u, D, F, g.
  const Wide norm = div(from(U1), phi1);
  const Wide u = mul(phil, norm);
  const Wide v = mul(phil1, norm);
  out.u = to_double(u);
  const Wide wc = from(c);
  const Wide D = sub(mul(mul(from(static_cast<double>(l) + 1.0), wc), u),
                     mul(mul(from(prep_.root_l1), wr), v));
  out.D = to_double(D);
  F = to_double(sub(div(mul(from(static_cast<double>(l)), u), from(kMillionth)), from(1.0)));
  g = to_double(div(div(sub(D, mul(wc, u)), u), wc));
  last_u_ = u;
  last_v_ = v;
  last_D_ = D;
}

}  // namespace vantrel::bessel
