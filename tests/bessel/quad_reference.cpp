#include "quad_reference.hpp"

#include <cmath>

namespace vantrel::bessel::test {

Point double_point(int K, double beta, double x) {
  Point p;
  p.r = std::exp(x) / beta;
  if (K == -1) {
    p.c = std::sqrt(1.0 + p.r * p.r);
    p.chi = std::log(p.r + p.c);
  } else {
    p.chi = std::asin(p.r);
    p.c = std::sqrt(1.0 - p.r * p.r);
  }
  return p;
}

QuadPoint quad_point(int K, quad chi) {
  QuadPoint p;
  p.chi = chi;
  p.r = K == -1 ? sinhq(chi) : sinq(chi);
  p.c = K == -1 ? coshq(chi) : cosq(chi);
  return p;
}

QuadPoint widen(Point p) { return {p.r, p.c, p.chi}; }

int start_index(int K, int l, double beta) {
  const int n_open = l + static_cast<int>(std::sqrt(40.0 * l)) + 10;
  if (K == -1) return n_open;
  const double b1 = beta - 1.0;
  return b1 >= n_open ? n_open : static_cast<int>(b1);
}

int converged_start_index(int K, int l, double beta) {
  // Far above l: twice the evaluator's distance, plus a generous margin
  // that covers the slowly converging open geometry at small beta.
  const int n = 2 * start_index(-1, l, beta) + 400;
  if (K == -1) return n;
  const double b1 = beta - 1.0;
  return b1 >= n ? n : static_cast<int>(b1);
}

QuadResult quad_phi(int K, int l, double beta_d, const QuadPoint& p, int N, Normalise how) {
  const quad beta = beta_d;
  const quad b2 = beta * beta;
  auto a = [&](int j) { return sqrtq(b2 - quad(K) * quad(j) * quad(j)); };
  const quad cot = p.c / p.r;

  // Members are rescaled by 2^-256 when they grow past 2^256; `shift`
  // counts the rescalings since Phi_l and Phi_{l+1} were set aside.
  quad up = 0;    // Phi_{j+1}
  quad cur = 1;   // Phi_j
  quad phil = 0, phil1 = 0;
  // d/d(ln cot) of the members, carried alongside (same scale).
  quad dup = 0, dcur = 0, dphil = 0;
  bool aside = false;
  int shift = 0;
  if (N == l) {
    phil = cur;
    phil1 = up;
    dphil = dcur;
    aside = true;
  }
  quad a_up = a(N + 1);
  for (int j = N; j >= 1; --j) {
    const quad aj = a(j);
    const quad inv = 1 / aj;
    const quad t = quad(2 * j + 1) * cot;
    const quad down = (t * cur - a_up * up) * inv;
    const quad ddown = (t * (cur + dcur) - a_up * dup) * inv;
    up = cur;
    cur = down;
    dup = dcur;
    dcur = ddown;
    a_up = aj;
    if (j - 1 == l) {  // cur is Phi_l, up is Phi_{l+1}
      phil = cur;
      phil1 = up;
      dphil = dcur;
      aside = true;
    }
    if (fabsq(cur) > 0x1p256Q) {
      cur = scalbnq(cur, -256);
      up = scalbnq(up, -256);
      dcur = scalbnq(dcur, -256);
      dup = scalbnq(dup, -256);
      if (aside) ++shift;
    }
  }
  // Now cur = Phi_0, up = Phi_1 (on the scale after `shift` rescalings).
  QuadResult res;
  res.phi0_over_phi1 = cur / up;
  const quad theta = beta * p.chi;
  const quad t1 = p.c * sinq(theta);
  const quad t2 = beta * p.r * cosq(theta);
  res.U1 = (t1 - t2) / (beta * sqrtq(b2 - quad(K)) * p.r * p.r);
  res.kappa = (fabsq(t1) + fabsq(t2)) / fabsq(t1 - t2);
  quad norm;
  if (how == Normalise::kPhi1) {
    norm = res.U1 / up;
  } else {
    norm = (sinq(theta) / (beta * p.r)) / cur;
  }
  // U1 does not depend on cot: d ln u / d ln cot = Phi_l'/Phi_l - Phi_1'/Phi_1.
  res.cot_sensitivity = fabsq(dphil / phil - dup / up);
  res.u = scalbnq(phil * norm, -256 * shift);
  res.v = scalbnq(phil1 * norm, -256 * shift);
  const quad l1 = l + 1;
  res.D = l1 * p.c * res.u - sqrtq(b2 - quad(K) * l1 * l1) * p.r * res.v;
  res.g = ((res.D - p.c * res.u) / res.u) / p.c;
  res.F = quad(l) * res.u / quad(1e-6) - 1;
  return res;
}

double to_double(quad q) { return static_cast<double>(q); }

quad relative_difference(quad a, quad b) { return fabsq(a / b - 1); }

}  // namespace vantrel::bessel::test
