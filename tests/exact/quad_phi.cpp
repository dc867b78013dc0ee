#include "tests/exact/quad_phi.hpp"

#include <algorithm>
#include <vector>

namespace vantrel::exact::test {

namespace {

// sin t - t cos t and chi C_K - S_K, by their series where they cancel.
quad sin_minus_t_cos(quad t) {
  if (fabsq(t) > 0.5Q) return sinq(t) - t * cosq(t);
  // sum_{k>=1} (-1)^(k+1) 2k t^(2k+1) / (2k+1)!
  quad term = t * t * t / 6, sum = 0;  // k = 1: t^3 / 3! times 2k = 2 -> t^3/3
  for (int k = 1; k < 40; ++k) {
    sum += 2 * k * term * ((k % 2) ? 1 : -1);
    term *= t * t / ((2 * k + 2) * (2 * k + 3));
  }
  return sum;
}

quad chi_c_minus_s(int K, quad chi) {
  if (K == 0) return 0;
  if (chi > 0.5Q) return K < 0 ? chi * coshq(chi) - sinhq(chi) : chi * cosq(chi) - sinq(chi);
  // open: t cosh t - sinh t = sum 2k t^(2k+1)/(2k+1)!; closed: minus the alternating one
  quad term = chi * chi * chi / 6, sum = 0;
  for (int k = 1; k < 40; ++k) {
    sum += 2 * k * term * ((K < 0 || k % 2) ? 1 : -1);
    term *= chi * chi / ((2 * k + 2) * (2 * k + 3));
  }
  return K < 0 ? sum : -sum;
}

struct Setting {
  int K;
  quad beta, r, c, cot, P0, P1;
  quad a(int j) const { return K == 0 ? beta : sqrtq(beta * beta - quad(K) * j * j); }
};

// Miller from N: Phi_l and Phi_{l+1} normalised by projection on (P0, P1).
void miller(const Setting& s, int l, int N, quad& phi, quad& phi1) {
  quad hi = 0, cur = 1, pl = 0, pl1 = 0;
  if (N == l) {
    pl = 1;
    pl1 = 0;
  }
  for (int j = N; j >= 1; --j) {
    // a_j Phi_{j-1} = (2j+1) cot Phi_j - a_{j+1} Phi_{j+1}
    const quad next = ((2 * j + 1) * s.cot * cur - s.a(j + 1) * hi) / s.a(j);
    hi = cur;
    cur = next;
    if (j - 1 == l) {
      pl = cur;
      pl1 = hi;
    }
    if (fabsq(cur) > 1e1000Q) {
      cur *= 1e-1000Q;
      hi *= 1e-1000Q;
      pl *= 1e-1000Q;
      pl1 *= 1e-1000Q;
    }
  }
  // cur = Phi_0, hi = Phi_1 (unnormalised)
  const quad scale = (s.P0 * cur + s.P1 * hi) / (cur * cur + hi * hi);
  phi = pl * scale;
  phi1 = pl1 * scale;
}

}  // namespace

QuadPhi quad_phi(int K, int l, double beta_d, double chi_d) {
  Setting s;
  s.K = K;
  s.beta = beta_d;
  const quad chi = chi_d;
  QuadPhi out;
  if (chi_d == 0.0) {
    out.phi = l == 0 ? 1 : 0;
    out.dphi = l == 1 ? s.a(1) / 3 : 0;
    return out;
  }
  if (K < 0) {
    s.r = sinhq(chi);
    s.c = coshq(chi);
  } else if (K > 0) {
    s.r = sinq(chi);
    s.c = cosq(chi);
  } else {
    s.r = chi;
    s.c = 1;
  }
  s.cot = s.c / s.r;
  const quad t = s.beta * chi;  // exact: 106 bits
  const quad st = sinq(t), ct = cosq(t);
  s.P0 = st / (s.beta * s.r);
  const quad a1 = s.a(1);
  const quad numerator = s.c * sin_minus_t_cos(t) + s.beta * ct * chi_c_minus_s(K, chi);
  s.P1 = a1 == 0 ? 0 : numerator / (s.beta * a1 * s.r * s.r);
  quad phi = 0, phi1 = 0;
  const quad turn = s.beta * s.r;
  if (l == 0) {
    phi = s.P0;
    phi1 = s.P1;
  } else if (quad(l) + 1 <= turn) {
    quad lo = s.P0, cur = s.P1;
    for (int j = 1; j <= l; ++j) {
      const quad a = s.a(j + 1);
      const quad next = a == 0 ? 0 : ((2 * j + 1) * s.cot * cur - s.a(j) * lo) / a;
      lo = cur;
      cur = next;
    }
    phi = lo;
    phi1 = cur;
  } else {
    const bool closed_start = K > 0 && beta_d - 1 <= l + 40000.0;
    if (closed_start) {
      miller(s, l, static_cast<int>(beta_d - 1), phi, phi1);
    } else {
      // Raise the start until Phi_l settles to 1e-26 (open geometry at
      // large chi, where cot is near 1, moves Phi_l by about 1e-29 with the
      // rounding of cot itself).  Where it does not within 100000 steps
      // (the solutions there part only algebraically), the upward
      // recurrence loses only as much as that algebraic ratio, far inside
      // quad's 113 bits.
      int N = std::max<int>(l, static_cast<int>(fminq(turn, 1e9Q))) + 40;
      quad prev = 0, prev1 = 0;
      miller(s, l, N, prev, prev1);
      bool settled = false;
      while (!settled && N < l + 100000) {
        N += std::max(40, N / 2);
        miller(s, l, N, phi, phi1);
        settled = fabsq(phi - prev) <= 1e-26Q * fabsq(phi) && fabsq(phi1 - prev1) <= 1e-26Q * fabsq(phi1);
        prev = phi;
        prev1 = phi1;
      }
      if (!settled) {
        quad lo = s.P0, cur = s.P1;
        for (int j = 1; j <= l; ++j) {
          const quad next = ((2 * j + 1) * s.cot * cur - s.a(j) * lo) / s.a(j + 1);
          lo = cur;
          cur = next;
        }
        phi = lo;
        phi1 = cur;
      }
    }
  }
  out.phi = phi;
  out.dphi = l * s.cot * phi - s.a(l + 1) * phi1;
  if (K > 0 && quad(l + 1) == s.beta) out.dphi = l * s.cot * phi;
  return out;
}

quad flat_closed_form(int l, double beta, double chi) {
  const quad t = quad(beta) * quad(chi);
  const quad s = sinq(t), c = cosq(t);
  if (l == 0) return s / t;
  if (l == 1) return s / (t * t) - c / t;
  return (3 / (t * t) - 1) * s / t - 3 * c / (t * t);
}

quad closed_lowest_mode(int l, double chi) {
  quad v = 1;
  for (int i = 1; i <= l; ++i) v *= sqrtq(quad(l + 1) * (l + 1) - quad(i) * i) / (2 * i + 1) * sinq(quad(chi));
  return v;
}

}  // namespace vantrel::exact::test
