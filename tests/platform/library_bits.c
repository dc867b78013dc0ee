/* The library's values at a fixed set of points, each printed as its bit
 * pattern: two builds whose outputs are the same file give the same bits
 * (another compiler, another processor).  Run by the CI on x86-64 with GCC
 * and with clang and on aarch64 under qemu, and the outputs compared
 * (.ci/run).  With a table file as argument, interpolated cutoffs from it
 * too.
 *
 * The points are made without libm (integer arithmetic, exact scalings and
 * correctly rounded divisions), so that they are the same bits everywhere:
 * only the library's own results may differ. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <vantrel.h>

static uint64_t state = 0x2545f4914f6cdd1dULL;

/* xorshift64*: the same sequence on every platform */
static uint64_t next(void) {
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  return state * 0x2545f4914f6cdd1dULL;
}

/* uniform in [0, 1), 53 bits */
static double uniform(void) { return (double)(next() >> 11) / 9007199254740992.0; }

/* 10^k for k = -4 ... 10, exactly as the compiler reads the literals */
static const double kPowers[] = {1e-4, 1e-3, 1e-2, 1e-1, 1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10};

/* a beta in [10^lo, 10^hi), spread over the decades */
static double some_beta(int lo, int hi) {
  const int k = lo + (int)(next() % (uint64_t)(hi - lo));
  return kPowers[k + 4] * (1.0 + 9.0 * uniform());
}

static unsigned long long bits(double d) {
  uint64_t u;
  memcpy(&u, &d, sizeof u);
  return (unsigned long long)u;
}

static void print_cutoff(const char* what, int i, int status, const vantrel_cutoff_t* c) {
  printf("%s %d %d %016llx %016llx %016llx\n", what, i, status, bits(c->x), bits(c->D), bits(c->err));
}

int main(int argc, char** argv) {
  enum { kBatch = 400, kPoints = 60, kPhi = 300, kGridL = 24, kGridChi = 120, kQueries = 600 };
  static int l[kBatch], K[kBatch], status[kBatch];
  static double beta[kBatch], threshold[kBatch];
  static vantrel_cutoff_t cut[kBatch];
  int i, k;

  /* exact cutoffs in a batch on the default threads: both geometries and
   * flat space, thresholds of both kinds over their range */
  for (i = 0; i < kBatch; ++i) {
    l[i] = 1 + (int)(next() % 3000);
    K[i] = (int)(next() % 3) - 1;
    beta[i] = some_beta(-2, 6);
    if (K[i] > 0) beta[i] = (double)(l[i] + 1 + (int)(next() % 5000));
    threshold[i] = kPowers[(int)(next() % 5)] * 1e-26; /* 1e-30 ... 1e-25 */
    threshold[i] *= 1.0 + 9.0 * uniform();
    if (i % 2) threshold[i] = VANTREL_EPS_TABLE;
  }
  vantrel_cutoffs_threshold(kBatch, l, beta, K, VANTREL_THRESHOLD_LPHI, threshold, 1, 0, cut, status);
  for (i = 0; i < kBatch; ++i) print_cutoff("cutoff", i, status[i], &cut[i]);
  vantrel_cutoffs_threshold(kBatch, l, beta, K, VANTREL_THRESHOLD_PHI, threshold, 1, 1, cut, status);
  for (i = 0; i < kBatch; ++i) print_cutoff("cutoff_phi", i, status[i], &cut[i]);

  /* the cutoff in chi */
  for (i = 0; i < kPoints; ++i) {
    vantrel_cutoff_point_t p;
    const int s = vantrel_cutoff_point(l[i], beta[i], K[i], VANTREL_THRESHOLD_LPHI, VANTREL_EPS_TABLE, &p);
    printf("point %d %d %016llx %016llx %016llx %016llx %016llx %016llx\n", i, s, bits(p.x), bits(p.D),
           bits(p.chi), bits(p.r), bits(p.phi), bits(p.dphi));
  }

  /* the function at single points */
  for (i = 0; i < kPhi; ++i) {
    vantrel_phi_t f;
    const int kk = (int)(next() % 3) - 1;
    const int ll = (int)(next() % 2000);
    double b = some_beta(-1, 4), chi;
    if (kk > 0) b = (double)(ll + 1 + (int)(next() % 3000));
    chi = kk > 0 ? 3.14159 * uniform() : (kk < 0 ? 8.0 : 2000.0 / b) * uniform();
    const int s = vantrel_phi(ll, b, kk, chi, &f);
    printf("phi %d %d %016llx %016llx %016llx\n", i, s, bits(f.phi), bits(f.dphi), bits(f.err));
  }

  /* every multipole of a list on a chi grid, with and without a threshold */
  for (k = -1; k <= 1; ++k) {
    static int ls[kGridL];
    static double chis[kGridChi], phi[kGridL * kGridChi], dphi[kGridL * kGridChi], chi_cut[kGridL];
    const double b = k > 0 ? 1200.0 : 731.25;
    int kind, j;
    for (i = 0; i < kGridL; ++i) ls[i] = 2 + 45 * i;
    for (j = 0; j < kGridChi; ++j) chis[j] = (k > 0 ? 3.14 : 4.0) * (j + 0.5) / kGridChi;
    for (kind = VANTREL_THRESHOLD_NONE; kind <= VANTREL_THRESHOLD_PHI; ++kind) {
      const int s = vantrel_phi_grid(b, k, kGridL, ls, kGridChi, chis, phi, dphi, kind, 1e-8, chi_cut, 0);
      printf("grid %d %d %d\n", k, kind, s);
      for (i = 0; i < kGridL * kGridChi; ++i) printf("%016llx %016llx\n", bits(phi[i]), bits(dphi[i]));
      for (i = 0; i < kGridL; ++i) printf("chi_cut %016llx\n", bits(chi_cut[i]));
    }
  }

  /* interpolated cutoffs from a table */
  if (argc > 1) {
    vantrel_table* table = NULL;
    vantrel_table_header_t h;
    const int s = vantrel_table_open(argv[1], &table);
    printf("table %d\n", s);
    if (s != VANTREL_OK) return 1;
    vantrel_table_header(table, &h);
    for (i = 0; i < kQueries; ++i) {
      vantrel_cutoff_t c;
      const int kk = i % 2 ? -1 : 1;
      const int ll = 2 + (int)(next() % (uint64_t)h.ltop);
      double b = some_beta(-3, 6);
      if (kk > 0) b = (double)(ll + 1 + (int)(next() % 20000));
      print_cutoff("table", i, vantrel_table_cutoff(table, ll, b, kk, &c), &c);
    }
    vantrel_table_close(table);
  }
  return 0;
}
