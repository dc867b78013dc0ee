#include "bessel/departure.hpp"

#include <algorithm>
#include <cmath>

#include "bessel/evaluator.hpp"

namespace vantrel::bessel {

double start_error(std::int32_t l, double beta, std::int32_t K, double x) {
  std::int32_t N = open_start_index(l);
  if (K > 0 && beta - 1.0 <= N) return 0.0;  // the start at beta - 1 is exact
  const double r = std::exp(x) / beta;
  const double cot = K < 0 ? std::sqrt(1.0 + r * r) / r : std::sqrt((1.0 - r) * (1.0 + r)) / r;
  if (!(cot > 0.0)) return 0.0;
  const double b2 = beta * beta;
  // exp(-gain) below 1e-20 is far under every other error of the table.
  constexpr double kEnough = 46.0;
  // z_j grows with j, so a block of steps counted at its first j is a
  // lower bound of the block's gain: blocks of a quarter of the distance
  // covered (at least four steps) keep the evaluations few.
  double gain = 0.0;
  for (std::int32_t j = l + 1; j < N && gain < kEnough;) {
    const std::int32_t width = std::min(std::max<std::int32_t>(4, (j - l) / 4), N - j);
    const double dj = j;
    const double z = (dj + 0.5) * cot / std::sqrt(b2 - K * (dj * (dj + 1.0)) + 0.25 * (1.0 - K));
    if (z > 1.0) gain += width * 2.0 * std::acosh(z);
    j += width;
  }
  return std::exp(-gain);
}

double chi_error(std::int32_t K, double beta, double x) {
  const double r = std::exp(x) / beta;
  double c, chi, dchi;
  if (K < 0) {
    c = std::sqrt(1.0 + r * r);
    chi = std::asinh(r);
    dchi = 0x1p-52 * (1.0 + chi);
  } else {
    c = std::sqrt((1.0 - r) * (1.0 + r));
    chi = std::asin(r);
    dchi = 0x1p-52 * (chi + r / c);
  }
  const double theta = beta * chi;
  const double B = c * std::sin(theta) - beta * r * std::cos(theta);
  const double dB = std::fabs(c * std::cos(theta) + beta * r * std::sin(theta)) * beta * dchi;
  return dB / std::fabs(B);
}

}  // namespace vantrel::bessel
