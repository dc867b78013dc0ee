// The wide-exponent arithmetic: each operation must round exactly as one
// 53-bit operation with an unbounded exponent.
//
// 1. Where the result fits a double, against the processor's own double
//    operations (including results in the subnormal range, rounded once).
// 2. On x86, against the x87 unit with its precision control set to 53 bits,
//    which is that arithmetic in hardware (15-bit exponent): the primitive
//    operations over the whole range, and a literal long double rendering of
//    the evaluator's steps (rescalings of the set-aside members made inside
//    the loop, no double members) against the evaluator, bit for bit.  Test
//    code only; the evaluator itself uses no long double and no x87.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bessel/evaluator.hpp"

namespace vantrel::bessel {
namespace {

std::uint64_t bits(double d) { return std::bit_cast<std::uint64_t>(d); }

bool same(double a, double b) { return bits(a) == bits(b) || (std::isnan(a) && std::isnan(b)); }

// Doubles over the whole range, with both signs, zeros, subnormals and
// values next to powers of two.
double random_double(std::mt19937_64& rng) {
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_real_distribution<double> mant(1.0, 2.0);
  std::uniform_int_distribution<int> expo(-1074, 1023);
  const double sign = (rng() & 1) ? -1.0 : 1.0;
  switch (kind(rng)) {
    case 0:
      return sign * std::ldexp(1.0, expo(rng));  // a power of two
    case 1:
      return sign * std::nextafter(std::ldexp(1.0, expo(rng)), 0.0);  // just below one
    case 2:
      return sign * std::ldexp(mant(rng), -1074 + static_cast<int>(rng() % 52));  // subnormal
    case 3:
      return sign * 0.0;
    default:
      return sign * std::ldexp(mant(rng), expo(rng));
  }
}

// A result in the subnormal range is rounded twice by the model (to 53 bits,
// then when stored), once by a double operation; those are left to the x87
// comparison below.
bool comparable(double r) { return !(std::fabs(r) < DBL_MIN) || r == 0.0; }

TEST(WideArithmetic, AgreesWithDoubleOperationsWithinTheDoubleRange) {
  using namespace wide;
  std::mt19937_64 rng(20261213);
  for (int i = 0; i < 200000; ++i) {
    const double a = random_double(rng);
    double b = random_double(rng);
    if (i % 4 == 0) b = a * std::ldexp(1.0, static_cast<int>(rng() % 140) - 70);  // close exponents
    const Wide wa = from(a), wb = from(b);
    ASSERT_TRUE(same(to_double(wa), a)) << a;
    if (comparable(a * b)) {
      ASSERT_TRUE(same(to_double(mul(wa, wb)), a * b)) << a << " * " << b;
    }
    if (comparable(a / b)) {
      ASSERT_TRUE(same(to_double(div(wa, wb)), a / b)) << a << " / " << b;
    }
    ASSERT_TRUE(same(to_double(add(wa, wb)), a + b)) << a << " + " << b;  // exact when subnormal
    ASSERT_TRUE(same(to_double(sub(wa, wb)), a - b)) << a << " - " << b;
  }
}

TEST(WideArithmetic, SumsAcrossManyOrdersOfMagnitude) {
  using namespace wide;
  // A power of two less half its lower gap is a tie: it stays (even).  Less
  // a little more, it goes down; less anything at least 64 orders smaller,
  // it stays, whatever the exponents.
  for (int e : {-5000, -1, 0, 3000}) {
    const Wide one{1.0, e};
    EXPECT_EQ(bits(sub(one, Wide{1.0, e - 54}).m), bits(1.0));
    const Wide below = sub(one, Wide{1.5, e - 54});
    EXPECT_EQ(below.e, e - 1);
    EXPECT_EQ(bits(below.m), bits(2.0 - 0x1p-52));
    for (int d = 55; d < 80; ++d) {
      EXPECT_EQ(bits(sub(one, Wide{1.999, e - d}).m), bits(1.0)) << d;
      EXPECT_EQ(bits(add(one, Wide{1.999, e - d}).m), bits(1.0)) << d;
    }
  }
  // Exact cancellation gives +0, as in double.
  const Wide z = sub(Wide{1.25, -4000}, Wide{1.25, -4000});
  EXPECT_EQ(bits(z.m), bits(0.0));
  // Conversion: overflow to infinity, the tie at half the smallest
  // subnormal goes to zero, just above it to the smallest subnormal.
  EXPECT_EQ(to_double(Wide{1.0, 1024}), INFINITY);
  EXPECT_EQ(to_double(Wide{-1.5, 5000}), -INFINITY);
  EXPECT_EQ(to_double(Wide{1.0, -1075}), 0.0);
  EXPECT_EQ(to_double(Wide{1.0 + 0x1p-52, -1075}), 0x1p-1074);
  EXPECT_EQ(to_double(Wide{1.5, -1074}), 0x1p-1073);  // tie to even
  EXPECT_EQ(to_double(Wide{1.75, -3000}), 0.0);
  EXPECT_EQ(to_double(Wide{2.0 - 0x1p-52, 1023}), DBL_MAX);
}

#if (defined(__x86_64__) || defined(__i386__)) && LDBL_MANT_DIG == 64
#define VANTREL_HAVE_X87 1
#endif

#ifdef VANTREL_HAVE_X87

// x87 precision control at 53 bits for the lifetime of the object, which
// spans a whole test: the double operations and the library functions run on
// SSE and do not see it.
class X87Double {
 public:
  X87Double() {
    asm volatile("fnstcw %0" : "=m"(saved_) : : "memory");
    const unsigned short cw = static_cast<unsigned short>((saved_ & ~0x0300) | 0x0200);
    asm volatile("fldcw %0" : : "m"(cw) : "memory");
  }
  ~X87Double() { asm volatile("fldcw %0" : : "m"(saved_) : "memory"); }
  X87Double(const X87Double&) = delete;
  X87Double& operator=(const X87Double&) = delete;

 private:
  unsigned short saved_ = 0;
};

using ext = long double;

// Exact conversion between Wide and the x87 value (53-bit significands).
ext to_ext(Wide w) { return std::scalbn(static_cast<ext>(w.m), w.e); }

bool same_value(Wide w, ext x) {
  if (std::isnan(x)) return std::isnan(w.m);
  return to_ext(w) == x && std::signbit(w.m) == std::signbit(x);
}

Wide random_wide(std::mt19937_64& rng) {
  const double d = random_double(rng);
  Wide w = wide::from(d);
  // Results of one operation then stay inside the x87 range (2^+-16383).
  if (wide::regular(w)) w.e = static_cast<std::int32_t>(rng() % 16000) - 8000;
  return w;
}

// Every operation rounded to 53 bits with the 15-bit exponent: the same
// results as Wide over a range far beyond the double's.
TEST(WideArithmeticX87, PrimitivesMatchExtendedRangeHardware) {
  using namespace wide;
  X87Double pc;
  std::mt19937_64 rng(7);
  // What the operands reached, so that a generator that stops producing
  // the hard cases shows: products far outside the double range (where the
  // wide exponent is at work), products stored as subnormals (rounded to 53
  // bits, then once more to the subnormal's precision), and differences of
  // operands within 64 binary orders, where alignment and cancellation are
  // at work.
  int beyond_double = 0, subnormal_stores = 0, close_differences = 0;
  for (int i = 0; i < 200000; ++i) {
    const Wide a = random_wide(rng);
    Wide b = random_wide(rng);
    if (i % 3 == 0 && regular(a) && regular(b)) b.e = a.e - static_cast<std::int32_t>(rng() % 140) + 70;
    // volatile keeps each operation a separate rounded x87 instruction
    volatile ext va = to_ext(a), vb = to_ext(b);
    const ext m = va * vb;
    const ext q = va / vb;
    const ext s = va + vb;
    const ext t = va - vb;
    ASSERT_TRUE(same_value(mul(a, b), m)) << i;
    if (regular(b)) {
      ASSERT_TRUE(same_value(div(a, b), q))
          << i << ": " << a.m << " 2^" << a.e << " / " << b.m << " 2^" << b.e << " = " << static_cast<double>(q);
    }
    ASSERT_TRUE(same_value(add(a, b), s)) << i;
    ASSERT_TRUE(same_value(sub(a, b), t)) << i;
    // Storing to double: one correctly rounded conversion, also into the
    // subnormal range.
    volatile double stored = static_cast<double>(m);
    ASSERT_TRUE(same(to_double(mul(a, b)), stored)) << i;
    beyond_double += m != 0 && std::isfinite(m) && (std::fabs(m) > DBL_MAX || std::fabs(m) < DBL_MIN);
    subnormal_stores += std::fpclassify(stored) == FP_SUBNORMAL;
    close_differences += regular(a) && regular(b) && std::abs(a.e - b.e) <= 64;
  }
  std::printf("x87 primitives: %d products beyond the double range, %d stored as subnormals, %d operand pairs "
              "within 64 binary orders\n", beyond_double, subnormal_stores, close_differences);
  EXPECT_GT(beyond_double, 100000);
  EXPECT_GT(subnormal_stores, 100);
  EXPECT_GT(close_differences, 20000);
}

// The evaluator's steps written literally in long double; the caller holds
// the 53-bit precision control.  The library functions (exp, log, asin, sin, cos) take
// and give doubles, as in the evaluator; r, c, chi, cot, the tables, the two
// reciprocals and U1 are stored doubles; everything else stays in x87
// registers or long double variables (exact, 15-bit exponent).
struct ModelResult {
  double F = 0, g = 0, u = 0, D = 0;
  ext u_ext = 0, D_ext = 0;
};

ModelResult x87_model(const Mode& param, double x) {
  const double beta = param.beta;
  const int l = param.l;
  const int K = param.K;
  const bool open = K == -1;
  const int n_open = l + static_cast<int>(std::sqrt(40.0 * l)) + 10;
  int N = n_open;
  if (!open && beta - 1.0 < n_open) N = static_cast<int>(beta - 1.0);

  static double two_j1[kMaxStartIndex + 2], a[kMaxStartIndex + 2], inverse_a[kMaxStartIndex + 2];
  const double ex = std::exp(x);
  ModelResult res;
  double r, c, chi, cot, U1, inverse_beta, inverse_a1, s, co;
  ext a_l1;
  {
    const ext bb = static_cast<ext>(beta) * beta;
    for (int j = 1; j <= N + 1; ++j) {
      two_j1[j] = 2.0 * j + 1.0;
      a[j] = static_cast<double>(__builtin_sqrtl(bb - static_cast<ext>(K) * (static_cast<ext>(j) * j)));
      if (a[j] > 0.0) inverse_a[j] = static_cast<double>(1.0L / static_cast<ext>(a[j]));
    }
    inverse_beta = static_cast<double>(1.0L / static_cast<ext>(beta));
    inverse_a1 = static_cast<double>(1.0L / __builtin_sqrtl(bb - K));
    a_l1 = __builtin_sqrtl(bb - static_cast<ext>(K) * (static_cast<ext>(l + 1) * (l + 1)));
    r = static_cast<double>(static_cast<ext>(ex) / beta);
  }
  if (open) {
    c = static_cast<double>(__builtin_sqrtl(1.0L + static_cast<ext>(r) * r));
    chi = std::log(r + c);  // the sum is an argument: a stored double
  } else {
    chi = std::asin(r);
    c = static_cast<double>(__builtin_sqrtl(1.0L - static_cast<ext>(r) * r));
  }
  const double theta = beta * chi;
  s = std::sin(theta);
  co = std::cos(theta);
  {
    cot = static_cast<double>(static_cast<ext>(c) / r);
    const ext bracket = static_cast<ext>(c) * s - static_cast<ext>(beta) * r * co;
    U1 = static_cast<double>(bracket * inverse_beta * inverse_a1 / (static_cast<ext>(r) * r));

    ext up = 0, cur = 1, phil = 0, phil1 = 0;
    if (N == l) {
      phil = cur;
      phil1 = up;
    }
    for (int j = N; j >= 2; --j) {
      const ext down = (static_cast<ext>(cot) * two_j1[j] * cur - static_cast<ext>(a[j + 1]) * up) * inverse_a[j];
      up = cur;
      cur = down;
      if (j == l + 1) {
        phil = cur;
        phil1 = up;
      }
      if (j != l + 1 && j != l && (cur > 1e10L || cur < -1e10L)) {
        const ext t = static_cast<ext>(1e-10);
        cur = cur * t;
        up = up * t;
        if (j < l) {
          phil = phil * t;
          phil1 = phil1 * t;
        }
      }
    }
    const ext norm = static_cast<ext>(U1) / cur;
    const ext u = phil * norm;
    const ext v = phil1 * norm;
    res.u_ext = u;
    res.u = static_cast<double>(u);
    const ext D = static_cast<ext>(l + 1) * c * u - a_l1 * r * v;
    res.D_ext = D;
    res.D = static_cast<double>(D);
    res.F = static_cast<double>(static_cast<ext>(l) * u / static_cast<ext>(1e-6) - 1.0L);
    res.g = static_cast<double>(((D - static_cast<ext>(c) * u) / u) / c);
  }
  return res;
}

struct Point {
  Mode p;
  double x;
};

std::vector<Point> model_points() {
  std::vector<Point> pts;
  // The shared reference file's points, when it is there.
  std::ifstream in(VANTREL_REFERENCE_DATA);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::stringstream ss(line);
    int K = 0, l = 0;
    double beta = 0, x = 0;
    ss >> K >> l >> beta >> x;
    pts.push_back({{beta, l, K}, x});
  }
  // Strong growth, u below the double range, l = 1, N = l, the largest
  // multipole, points where the wide members take over (r far below the
  // program's range), and betas at the ends of the double range.
  const Point fixed[] = {
      {{1e4, 1000, -1}, std::log(500.0)}, {{3352.0, 3350, 1}, std::log(335.0)}, {{1e4, 3350, 1}, 5.8},
      {{3e7, 3350, -1}, 5.8},             {{2.0, 1, 1}, -1.0},                  {{1.0, 1, -1}, -3.0},
      {{101.0, 100, 1}, 2.0},             {{1e5, kMaxMultipole, -1}, 8.0},      {{1.0, 2, -1}, -92.0},
      {{1e4, 3, -1}, -80.0},              {{40.0, 2, 1}, -90.0},                {{1e200, 10, -1}, 460.0},
      {{1e-300, 3, -1}, -690.0},          {{3e7, 2, -1}, -5.9003038116354354},  {{1e-4, 2, -1}, 700.0},
      {{1e308, 2, -1}, 709.0},            {{1e308, 40, -1}, 708.0},             {{5e307, 3, -1}, 705.0},
  };
  pts.insert(pts.end(), std::begin(fixed), std::end(fixed));
  // A random sweep over the program's ranges: l up to 3350, beta from 1e-4
  // to 3e7 (closed: integers above l), beta r from l/20 to 2 l (further
  // down, u leaves even the extended range at large l).
  std::mt19937_64 rng(99);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < 1500; ++i) {
    const int K = (i % 2) ? 1 : -1;
    const int l = std::max(1, static_cast<int>(std::exp(unit(rng) * std::log(3350.0))));
    double beta = 1e-4 * std::exp(unit(rng) * std::log(3e11));
    if (K == 1) beta = std::floor(std::max(beta, l + 1.0 + unit(rng) * 3 * l));
    double br = l * std::exp(std::log(0.05) + unit(rng) * std::log(40.0));
    if (K == 1) br = std::min(br, beta * unit(rng));
    pts.push_back({{beta, l, K}, std::log(br)});
  }
  return pts;
}

TEST(WideArithmeticX87, EvaluatorMatchesTheExtendedFormatModelBitForBit) {
  X87Double pc;
  Evaluator ev;
  int n = 0, identical = 0, below_range = 0;
  for (const Point& pt : model_points()) {
    SCOPED_TRACE(::testing::Message() << "K=" << pt.p.K << " l=" << pt.p.l << " beta=" << pt.p.beta
                                      << " x=" << pt.x);
    Unrounded w;
    const Result r = ev.evaluate(make_context(pt.p), pt.x, w);
    const ModelResult m = x87_model(pt.p, pt.x);
    EXPECT_TRUE(same(r.u, m.u)) << r.u << " vs " << m.u;
    EXPECT_TRUE(same(r.D, m.D)) << r.D << " vs " << m.D;
    EXPECT_TRUE(same(r.F, m.F)) << r.F << " vs " << m.F;
    EXPECT_TRUE(same(r.g, m.g)) << r.g << " vs " << m.g;
    EXPECT_TRUE(same_value(w.u, m.u_ext));
    EXPECT_TRUE(same_value(w.D, m.D_ext));
    identical += same(r.u, m.u) && same(r.D, m.D) && same(r.F, m.F) && same(r.g, m.g) &&
                 same_value(w.u, m.u_ext) && same_value(w.D, m.D_ext);
    below_range += (m.u_ext != 0 && std::fabs(m.u_ext) < DBL_MIN);
    ++n;
  }
  std::printf("x87 model: %d of %d points bit-identical (F, g, u, D, wide u and D), %d with u below "
              "the double range, %llu evaluated with wide members\n",
              identical, n, below_range, static_cast<unsigned long long>(ev.counters().wide_runs));
  EXPECT_GT(below_range, 100);
  EXPECT_GE(ev.counters().wide_runs, 3u);
}

#else

TEST(WideArithmeticX87, PrimitivesMatchExtendedRangeHardware) { GTEST_SKIP() << "no x87 unit"; }

#endif

}  // namespace
}  // namespace vantrel::bessel
