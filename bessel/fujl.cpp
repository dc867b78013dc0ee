#include "bessel/fujl.hpp"

#include <algorithm>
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
  Descent<M> d{p0, widen(p0), widen(p1), 0, false};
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

Evaluator::Evaluator() {
  for (int j = 1; j <= kTableCapacity; ++j) A2JP1()[j] = 2.0 * static_cast<double>(j) + 1.0;
}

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
    // Above 2^511 every a_j is |beta| (see root_of), whose reciprocal can be
    // subnormal; below, 1/a_j is a normal double.
    const bool huge = std::fabs(beta) > 0x1p511;
    const double rhuge = huge ? stored_quotient(1.0, std::fabs(beta)) : 0.0;
    // A2JP1 holds 2j + 1 from construction on.  The loops below are
    // written so that the compiler can vectorise them: a search evaluates
    // with one set of tables, but every search needs a new one.
    const std::int32_t top = p.N + 1;
    double* const ak2 = AK2();
    double* const ak2m1 = AK2M1();
    if (huge) {
      for (std::int32_t j = 1; j <= top; ++j) {
        ak2[j] = std::fabs(beta);
        ak2m1[j] = rhuge;
      }
    } else {
      const double b2 = beta * beta;
      for (std::int32_t j = 1; j <= top; ++j) {
        const double jd = static_cast<double>(j);
        const double a = std::sqrt(b2 - kd * (jd * jd));
        ak2[j] = a;
        ak2m1[j] = (a > 0.0) ? 1.0 / a : ak2m1[j];  // kept where a_j is 0 or NaN
      }
    }
    const double l1 = static_cast<double>(l) + 1.0;
    p.rbeta = stored_quotient(1.0, beta);
    p.rroot = stored_quotient(1.0, root_of(beta, kd));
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
  ++counters.calls;
  if (!prep_.usable) return unusable(F, g);
  const Point p = point(x);
  const Descent<double> d = descend<double>(A2JP1(), AK2(), AK2M1(), p.cot, prep_.N, prep_.l);
  finish(p, d.phi1, d.phil, d.phil1, d.below, d.small, F, g);
}

void Evaluator::unusable(double& F, double& g) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  last_u_ = last_v_ = last_D_ = Wide{nan, 0};
  out.u = nan;
  out.D = nan;
  F = nan;
  g = nan;
}

Evaluator::Point Evaluator::point(double x) const {
  using namespace wide;
  const double beta = prep_.beta;

  // The point: r = S_K(chi), c = C_K(chi).  Open geometry forms chi as
  // log(r + c), on purpose not as an inverse hyperbolic sine.  Above 2^500
  // the unstored 1 + r*r rounds to fl(r^2), whose square root is r exactly;
  // below it the double expression rounds the same way.
  Point p;
  p.r = stored_quotient(std::exp(x), beta);
  const double r = p.r;
  double chi;
  if (prep_.open) {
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
  p.U1 = n(n(n(bracket_d * prep_.rbeta) * prep_.rroot) / n(r * r));
  if (!n.normal) {
    const Wide wr = from(r);
    const Wide bracket = sub(mul(from(p.c), from(s)), mul(mul(from(beta), wr), from(co)));
    p.U1 = to_double(div(mul(mul(bracket, from(prep_.rbeta)), from(prep_.rroot)), mul(wr, wr)));
  }
  return p;
}

// finish() in doubles: it succeeds, with the very results of the wide
// computation, when every operation's result is a normal double.
bool Evaluator::finish_in_doubles(const Point& p, double phi1, double phil, double phil1,
                                  std::int32_t below, double& F, double& g) {
  const double l = static_cast<double>(prep_.l);
  Checked n;
  for (std::int32_t k = 0; k < below && n.normal; ++k) {
    phil = n(phil * kRescaleBy);
    phil1 = n(phil1 * kRescaleBy);
  }
  const double norm = n(p.U1 / phi1);
  const double u = n(phil * norm);
  const double v = n(phil1 * norm);
  const double D = n(n(n((l + 1.0) * p.c) * u) - n(n(prep_.root_l1 * p.r) * v));
  const double Fd = n(n(n(l * u) / kMillionth) - 1.0);
  const double gd = n(n(n(D - n(p.c * u)) / u) / p.c);
  if (!n.normal) return false;
  out.u = u;
  out.D = D;
  F = Fd;
  g = gd;
  last_u_ = wide::from(u);
  last_v_ = wide::from(v);
  last_D_ = wide::from(D);
  return true;
}

// From the recurrence's Phi_1 and set-aside pair to the results.  A double
// recurrence that came near the edge of the double range (see descend())
// is redone with wide members.
void Evaluator::finish(const Point& p, double phi1_d, Wide phil, Wide phil1, std::int32_t below,
                       bool small, double& F, double& g) {
  using namespace wide;
  const std::int32_t l = prep_.l;
  counters.steps += static_cast<std::uint64_t>(prep_.N);

  Wide phi1;
  if (!small && finite(phi1_d)) {
    if (finish_in_doubles(p, phi1_d, to_double(phil), to_double(phil1), below, F, g)) return;
    phi1 = from(phi1_d);
  } else {
    ++counters.wide_runs;
    const Descent<Wide> w = descend<Wide>(A2JP1(), AK2(), AK2M1(), p.cot, prep_.N, l);
    phi1 = w.phi1;
    phil = w.phil;
    phil1 = w.phil1;
    below = w.below;
  }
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
  const Wide wc = from(p.c);
  const Wide D = sub(mul(mul(from(static_cast<double>(l) + 1.0), wc), u),
                     mul(mul(from(prep_.root_l1), wr), v));
  out.D = to_double(D);
  F = to_double(sub(div(mul(from(static_cast<double>(l)), u), from(kMillionth)), from(1.0)));
  g = to_double(div(div(sub(D, mul(wc, u)), u), wc));
  last_u_ = u;
  last_v_ = v;
  last_D_ = D;
}

// ---------------------------------------------------------------------------
// Several evaluators side by side.
//
// One recurrence step depends on the one before through a multiplication, a
// subtraction and a multiplication, so a single recurrence runs at the
// latency of that chain and leaves most of the processor idle.  Here the
// double recurrences of up to kMaxLanes evaluators advance together in one
// loop, each with exactly the operations of descend<double>() in the same
// order, so every lane's results are bit-identical to its own evaluation.
//
// Each lane's descent is cut into runs of tested steps (above l + 1, and
// below l, where rescalings are counted) and the two untested steps around
// l, done one lane at a time; the runs of all lanes advance together, as
// many steps as the shortest of them has left.

namespace {

// The entries of step j through one pointer `at` = A2JP1 + j: 2j + 1 is
// at[0], AK2(j + 1) is at[kUp] and AK2M1(j) is at[kDown].
constexpr std::ptrdiff_t kUp = Evaluator::kStride + 1;
constexpr std::ptrdiff_t kDown = 2 * Evaluator::kStride;

struct Lane {
  const double* at;      // A2JP1 + j: the entries of the next step
  double cot;
  double p0, p1;         // Phi_j, Phi_{j+1}
  std::int32_t j;        // the next step yields Phi_{j-1}
  std::int32_t l;
  std::int32_t remaining;  // tested steps left in the current run
  bool below_l;          // the current run lies below l
  bool done;
  double smallest;       // the smallest member's size so far
  std::int32_t below;    // rescalings below l
  Wide phil, phil1;
};

inline void untested_step(Lane& s) {
  const double m = step(s.cot, s.at[0], s.at[kUp], s.at[kDown], s.p0, s.p1);
  s.p1 = s.p0;
  s.p0 = m;
  s.smallest = std::min(s.smallest, std::fabs(m));
  --s.at;
  --s.j;
}

// Moves a lane whose run is used up to its next run (or to its end).
void next_run(Lane& s) {
  while (s.remaining == 0 && !s.done) {
    if (s.below_l) {
      s.done = true;
      return;
    }
    // The steps j = l + 1 (yielding Phi_l) and j = l are not tested.
    if (s.j == s.l + 1) untested_step(s);
    s.phil = widen(s.p0);
    s.phil1 = widen(s.p1);
    if (s.j == s.l && s.j >= 2) untested_step(s);
    s.below_l = true;
    s.remaining = s.j >= 2 ? s.j - 1 : 0;
  }
}

template <int K>
void tested_run(Lane* const* lanes, std::int32_t n) {
  double p0[K], p1[K], cot[K], smallest[K];
  const double* at[K];
  std::int32_t below[K], counts[K];
  for (int k = 0; k < K; ++k) {
    const Lane& s = *lanes[k];
    p0[k] = s.p0;
    p1[k] = s.p1;
    cot[k] = s.cot;
    at[k] = s.at;
    smallest[k] = s.smallest;
    below[k] = s.below;
    counts[k] = s.below_l ? 1 : 0;
  }
  for (std::int32_t t = 0; t < n; ++t) {
#pragma GCC unroll 8
    for (int k = 0; k < K; ++k) {
      const double* e = at[k] - t;
      const double m = (cot[k] * e[0] * p0[k] - e[kUp] * p1[k]) * e[kDown];
      const double size = std::fabs(m);
      smallest[k] = std::min(smallest[k], size);
      // The rescaling as a multiplication by 1e-10 or by 1 (exact), with no
      // branch: with several lanes in flight a mispredicted branch would
      // stall all of them.
      const bool large = size > kRescaleAbove;
      const double scale = large ? kRescaleBy : 1.0;
      p1[k] = p0[k] * scale;
      p0[k] = m * scale;
      below[k] += large ? counts[k] : 0;
    }
  }
  for (int k = 0; k < K; ++k) {
    Lane& s = *lanes[k];
    s.p0 = p0[k];
    s.p1 = p1[k];
    s.at -= n;
    s.j -= n;
    s.remaining -= n;
    s.smallest = smallest[k];
    s.below = below[k];
  }
}

void tested_run(Lane* const* lanes, int count, std::int32_t n) {
  switch (count) {
    case 1: return tested_run<1>(lanes, n);
    case 2: return tested_run<2>(lanes, n);
    case 3: return tested_run<3>(lanes, n);
    default: return tested_run<4>(lanes, n);
  }
}

}  // namespace

void fujl_lanes(Evaluator* const* evaluators, const double* x, double* F, double* g, int count) {
  Lane lanes[kMaxLanes];
  Evaluator::Point points[kMaxLanes];
  int used = 0;
  int index[kMaxLanes];
  for (int k = 0; k < count; ++k) {
    Evaluator& ev = *evaluators[k];
    if (!ev.tables_hold_param()) ev.prepare();
    ++ev.counters.calls;
    if (!ev.prep_.usable) {
      ev.unusable(F[k], g[k]);
      continue;
    }
    points[k] = ev.point(x[k]);
    const std::int32_t N = ev.prep_.N;
    const std::int32_t l = ev.prep_.l;
    Lane& s = lanes[used];
    s.at = ev.A2JP1() + N;
    s.cot = points[k].cot;
    s.p0 = 1.0;
    s.p1 = 0.0;
    s.j = N;
    s.l = l;
    s.remaining = N >= l + 2 ? N - l - 1 : 0;  // steps j = N ... l + 2
    s.below_l = false;
    s.done = false;
    s.smallest = INFINITY;
    s.below = 0;
    next_run(s);
    index[used++] = k;
  }

  for (;;) {
    Lane* active[kMaxLanes];
    int n_active = 0;
    std::int32_t n = 0;
    for (int u = 0; u < used; ++u) {
      if (lanes[u].done) continue;
      if (n_active == 0 || lanes[u].remaining < n) n = lanes[u].remaining;
      active[n_active++] = &lanes[u];
    }
    if (n_active == 0) break;
    for (int first = 0; first < n_active; first += 4)
      tested_run(active + first, std::min(4, n_active - first), n);
    for (int k = 0; k < n_active; ++k) next_run(*active[k]);
  }

  for (int u = 0; u < used; ++u) {
    const int k = index[u];
    const Lane& s = lanes[u];
    evaluators[k]->finish(points[k], s.p0, s.phil, s.phil1, s.below, too_small(s.smallest), F[k],
                          g[k]);
  }
}

}  // namespace vantrel::bessel
