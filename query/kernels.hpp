// The interpolation kernels of the table queries: Lagrange weights, the
// cubic on four equally spaced nodes with its cubic-minus-quadratic
// difference, the two coordinates of the interpolation between multipoles,
// and ln(beta + delta) from ln beta.  Pure arithmetic on doubles, inline so
// that every query path compiles them into its own loop.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantrel::query::kernels {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The two coordinates in which y = x - ln(l + 1/2) is interpolated between
// multipoles: (l + 1/2)^(-1/2) where the cutoff hardly depends on beta
// (beta / (l + 1/2) well below 1), and (l + 1/2)^(-2/3), the turning
// point's own scale, where it lies in the oscillating function's shadow
// (beta / (l + 1/2) well above 1).
inline double l_coordinate_low(double l) { return 1.0 / std::sqrt(l + 0.5); }
inline double l_coordinate_high(double l) { return std::pow(l + 0.5, -2.0 / 3.0); }

// Lagrange weights of the nodes z[0..n-1] at z.
template <int n>
void lagrange(const double* z, double at, double* w) {
  for (int i = 0; i < n; ++i) {
    double num = 1.0, den = 1.0;
    for (int j = 0; j < n; ++j) {
      if (j == i) continue;
      num *= at - z[j];
      den *= z[i] - z[j];
    }
    w[i] = num / den;
  }
}

// Cubic Lagrange weights of four equally spaced nodes (node i at q = i) at
// position q.  x and D share them; the value is w0 v0 + w1 v1 - w2 v2 + w3 v3.
struct Uniform {
  double w0, w1, w2, w3;
  double a, b, c, d;  // q - i
};

inline constexpr double kSixth = 1.0 / 6.0;

inline Uniform uniform_weights(double q) {
  const double a = q, b = q - 1.0, c = q - 2.0, d = q - 3.0;
  return {-b * c * d * kSixth, a * c * d * 0.5, a * b * d * 0.5, a * b * c * kSixth, a, b, c, d};
}

inline double uniform_value(const Uniform& u, double v0, double v1, double v2, double v3) {
  return u.w0 * v0 + u.w1 * v1 - u.w2 * v2 + u.w3 * v3;
}

// The cubic minus the quadratic on three of its nodes is the third
// difference times the product over those three, over 6; the larger of the
// two quadratics' differences is kept.
inline double uniform_diff(const Uniform& u, double v0, double v1, double v2, double v3) {
  const double third = (v3 - 3.0 * v2 + 3.0 * v1 - v0) * kSixth;
  return std::max(std::fabs(third * u.a * u.b * u.c), std::fabs(third * u.b * u.c * u.d));
}

// ln(beta + delta) from ln beta, for |delta| small against beta:
// ln(1 + delta / beta) = 2 atanh(t), t = delta / (2 beta + delta), whose odd
// series converges fast for small t; a logarithm of its own otherwise.
inline double log_shifted(double log_beta, double beta, double delta, double shifted) {
  const double t = delta / (2.0 * beta + delta);
  if (!(std::fabs(t) <= 0.07)) return std::log(shifted);
  // |t| <= 0.07: the terms after t^17 / 17 lie below 1e-21 t.
  const double t2 = t * t;
  double p = 1.0 / 17.0;
  p = 1.0 / 15.0 + t2 * p;
  p = 1.0 / 13.0 + t2 * p;
  p = 1.0 / 11.0 + t2 * p;
  p = 1.0 / 9.0 + t2 * p;
  p = 1.0 / 7.0 + t2 * p;
  p = 1.0 / 5.0 + t2 * p;
  p = 1.0 / 3.0 + t2 * p;
  p = 1.0 + t2 * p;
  return log_beta + 2.0 * t * p;
}

}  // namespace vantrel::query::kernels
