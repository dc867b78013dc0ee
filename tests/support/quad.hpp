// Quadruple precision (IEEE binary128, a 113-bit significand) for the
// tests' independent reference computations, under the names of GCC's
// libquadmath: `quad`, fabsq, sqrtq, expq, ..., strtoflt128, and literals
// with the suffix Q.  On x86-64 that is __float128 and libquadmath; where
// long double is binary128 already (aarch64 Linux), long double and the C
// library's long double functions, which give the same results to the
// precision the references need.
#pragma once

#include <cfloat>

#if defined(__x86_64__) || defined(__i386__)

#if defined(__clang__)
// clang does not search GCC's own include directory, where quadmath.h is:
// the functions the tests use, as libquadmath exports them.
extern "C" {
__float128 fabsq(__float128);
__float128 sqrtq(__float128);
__float128 expq(__float128);
__float128 logq(__float128);
__float128 log10q(__float128);
__float128 sinq(__float128);
__float128 cosq(__float128);
__float128 sinhq(__float128);
__float128 coshq(__float128);
__float128 asinq(__float128);
__float128 asinhq(__float128);
__float128 fmaxq(__float128, __float128);
__float128 fminq(__float128, __float128);
__float128 scalbnq(__float128, int);
__float128 strtoflt128(const char*, char**);
}
#else
#include <quadmath.h>
#endif

namespace vantrel {
using quad = __float128;
}  // namespace vantrel

#elif LDBL_MANT_DIG == 113

#include <cmath>
#include <cstdlib>

namespace vantrel {
using quad = long double;
}  // namespace vantrel

inline long double fabsq(long double x) { return std::fabs(x); }
inline long double sqrtq(long double x) { return std::sqrt(x); }
inline long double expq(long double x) { return std::exp(x); }
inline long double logq(long double x) { return std::log(x); }
inline long double log10q(long double x) { return std::log10(x); }
inline long double sinq(long double x) { return std::sin(x); }
inline long double cosq(long double x) { return std::cos(x); }
inline long double sinhq(long double x) { return std::sinh(x); }
inline long double coshq(long double x) { return std::cosh(x); }
inline long double asinq(long double x) { return std::asin(x); }
inline long double asinhq(long double x) { return std::asinh(x); }
inline long double fmaxq(long double x, long double y) { return std::fmax(x, y); }
inline long double fminq(long double x, long double y) { return std::fmin(x, y); }
inline long double scalbnq(long double x, int n) { return std::scalbn(x, n); }
inline long double strtoflt128(const char* s, char** end) { return std::strtold(s, end); }

#else
#error "the tests' reference computations need a binary128 type: __float128 or a 113-bit long double"
#endif
