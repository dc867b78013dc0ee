/* The C library's functions that the numerics call, at many arguments over
 * the ranges they are called with, each result printed as its bit pattern:
 * run natively and on another platform (aarch64 under qemu), the outputs
 * show where the platforms' libm differ (docs/platforms.md has what was
 * found).  Arguments are made without libm, so they are the same bits
 * everywhere.
 *
 *   vantrel_libm_bits [N]   N arguments per function (default 200000) */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static uint64_t state = 0x9e3779b97f4a7c15ULL;

static uint64_t next(void) {
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  return state * 0x2545f4914f6cdd1dULL;
}

static double uniform(double lo, double hi) { return lo + (hi - lo) * ((double)(next() >> 11) / 9007199254740992.0); }

/* log-uniform in [2^lo, 2^hi) */
static double spread(int lo, int hi) {
  const double m = uniform(1.0, 2.0);  /* one draw after the other: the order is fixed */
  return ldexp(m, lo + (int)(next() % (uint64_t)(hi - lo)));
}

static unsigned long long bits(double d) {
  uint64_t u;
  memcpy(&u, &d, sizeof u);
  return (unsigned long long)u;
}

static double pow_two_thirds(double x) { return pow(x, -2.0 / 3.0); }
static double atan2_one(double y) { return atan2(1.0, y); }

struct Case {
  const char* name;
  double (*f)(double);
  int kind;  /* 0: uniform in [lo, hi); 1: log-uniform in [2^lo, 2^hi) */
  double lo, hi;
};

int main(int argc, char** argv) {
  const long n = argc > 1 ? atol(argv[1]) : 200000;
  static const struct Case cases[] = {
      {"exp", exp, 0, -745.0, 709.0},      {"exp_mid", exp, 0, -40.0, 40.0},
      {"log", log, 1, -1000, 1000},        {"log_near1", log, 0, 0.5, 2.0},
      {"log1p", log1p, 0, -0.999, 4.0},    {"expm1", expm1, 0, -40.0, 40.0},
      {"sin", sin, 0, -10.0, 10.0},        {"sin_wide", sin, 1, -20, 40},
      {"cos", cos, 0, -10.0, 10.0},        {"cos_wide", cos, 1, -20, 40},
      {"asin", asin, 0, -1.0, 1.0},        {"asinh", asinh, 1, -40, 40},
      {"acosh", acosh, 0, 1.0, 1e4},       {"atan", atan, 1, -40, 40},
      {"atan2_1", atan2_one, 0, -1e3, 1e3}, {"sinh", sinh, 0, 0.0, 50.0},
      {"cosh", cosh, 0, 0.0, 50.0},        {"tanh", tanh, 0, 0.0, 20.0},
      {"pow_m2_3", pow_two_thirds, 0, 1.0, 2e4}, {"cbrt", cbrt, 1, -60, 60},
  };
  size_t c;
  for (c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
    long i;
    for (i = 0; i < n; ++i) {
      const double x = cases[c].kind == 0 ? uniform(cases[c].lo, cases[c].hi)
                                          : spread((int)cases[c].lo, (int)cases[c].hi);
      printf("%s %016llx %016llx\n", cases[c].name, bits(x), bits(cases[c].f(x)));
    }
  }
  return 0;
}
