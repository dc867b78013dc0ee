#include "tests/exact/quad_cutoff.hpp"

#include <cmath>

namespace vantrel::exact::test {

namespace bt = vantrel::bessel::test;

namespace {

QuadValue at_start(int K, int l, double beta, quad x, int N) {
  const quad r = expq(x) / quad(beta);
  const quad chi = K == -1 ? asinhq(r) : asinq(r);
  const bt::QuadPoint p = bt::quad_point(K, chi);
  // Phi_0 = sin(beta chi)/(beta r) has no cancellation; Phi_1's closed form
  // has, at small beta chi.  Use Phi_1 only near a zero of Phi_0 away from 0.
  const quad theta = quad(beta) * chi;
  const bool use_phi0 = theta < 1 || fabsq(sinq(theta)) > 1e-3Q;
  const bt::QuadResult q = bt::quad_phi(K, l, beta, p, N, use_phi0 ? bt::Normalise::kPhi0 : bt::Normalise::kPhi1);
  QuadValue v;
  v.u = q.u;
  v.D = q.D;
  v.g = q.g;
  v.N = N;
  return v;
}

}  // namespace

QuadValue quad_value(int K, int l, double beta, quad x) {
  // Raise the start until u agrees to 1e-26 between starts N and 1.5 N.
  int N = l + static_cast<int>(20.0 * std::sqrt(40.0 * l)) + 100;
  // Closed: Phi_beta = 0, a start at beta - 1 is exact (when within reach).
  const int exact = K == 1 && beta - 1 < 1e6 ? static_cast<int>(beta - 1) : 0;
  if (exact > 0 && N >= exact) return at_start(K, l, beta, x, exact);
  QuadValue v = at_start(K, l, beta, x, N);
  for (int round = 0; round < 8; ++round) {
    int N2 = N + N / 2;
    if (exact > 0 && N2 >= exact) return at_start(K, l, beta, x, exact);
    const QuadValue w = at_start(K, l, beta, x, N2);
    if (fabsq(w.u / v.u - 1) < 1e-26Q) return w;
    v = w;
    N = N2;
  }
  v.N = -1;  // not converged
  return v;
}

QuadCutoff quad_cutoff(int K, int l, double beta, double eps, double start) {
  return quad_cutoff_at(K, l, beta, quad(eps) / quad(l), start);
}

QuadCutoff quad_cutoff_at(int K, int l, double beta, quad u_target, double start) {
  QuadCutoff c;
  quad x = start;
  const quad target = logq(u_target);
  quad last = 1;
  for (int i = 0; i < 30; ++i) {
    const QuadValue v = quad_value(K, l, beta, x);
    if (v.N < 0 || !(v.u > 0)) return c;
    const quad h = logq(v.u) - target;
    const quad step = -h / v.g;
    x += step;
    // Converged: a step below 1e-28, or below 1e-24 and no longer halving
    // (the rounding of a recurrence tens of thousands of steps long, a few
    // 1e-27 in ln u, then sets the size of the steps).
    if (fabsq(step) < 1e-28Q || (fabsq(step) < 1e-24Q && fabsq(step) > 0.5Q * fabsq(last))) {
      c.x = x;
      c.D = v.D * expq(-h);  // D at the root: u there is u_target
      c.converged = true;
      return c;
    }
    last = step;
  }
  return c;
}

}  // namespace vantrel::exact::test
