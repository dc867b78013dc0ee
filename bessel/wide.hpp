// Wide numbers: a double significand with a separate binary exponent, for
// the working values of an evaluation whose exponent range reaches far
// beyond that of a double.  Each operation rounds exactly once, as a 53-bit
// operation with an unbounded exponent would; to_double is one correctly
// rounded conversion.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace vantrel::bessel {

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

// The operators of the arithmetic the evaluation templates are written in.
inline Wide operator+(Wide a, Wide b) { return wide::add(a, b); }
inline Wide operator-(Wide a, Wide b) { return wide::sub(a, b); }
inline Wide operator*(Wide a, Wide b) { return wide::mul(a, b); }
inline Wide operator/(Wide a, Wide b) { return wide::div(a, b); }

}  // namespace vantrel::bessel
