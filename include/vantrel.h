/* libvantrel: the hyperspherical Bessel functions Phi_l^beta(chi) of curved
 * universes (open, K = -1; closed, K = +1) and of flat space (K = 0, where
 * Phi_l^beta(chi) = j_l(beta chi)), and their cutoff points.
 *
 * The cutoff of (l, beta, K) at a threshold eps is the smallest
 * x = ln(beta S_K(chi)) at which l Phi_l^beta reaches eps: below it l Phi
 * stays under eps.  D = d(r Phi)/dchi there, r = S_K(chi) (sinh chi open,
 * sin chi closed), chi in units of the curvature radius.  The *_threshold
 * and *_point functions also take the threshold on Phi itself (|Phi|
 * reaches phimin), a threshold per point, and a number of threads; the
 * *_point ones give the cutoff in chi as well (vantrel_cutoff_point_t).
 *
 * Two sources:
 *  - vantrel_cutoff / vantrel_cutoffs: the exact cutoff of the true
 *    function, computed from scratch at any point of the domain below;
 *  - vantrel_table_*: a table file written by the program `vantrel` (or by
 *    vantrel_write_table), queried by interpolation.
 *
 * Every function returns a status: VANTREL_OK (0) or one of the codes
 * below, whose text vantrel_strerror gives.  Nothing here prints, exits or
 * keeps global state: every function may be called from many threads at
 * once (a table handle too, for queries; closing it must wait for them).
 * C99; every type is iso_c_binding friendly. */
#ifndef VANTREL_H
#define VANTREL_H

#include <stddef.h>

/* The interface's version (vantrel_version() gives the library's, which a
 * program may check at run time): a minor version adds functions. */
#define VANTREL_VERSION_MAJOR 1
#define VANTREL_VERSION_MINOR 3

#ifdef __cplusplus
extern "C" {
#endif

/* Statuses. */
enum {
  VANTREL_OK = 0,
  VANTREL_ENULL = 1,          /* a required pointer is null */
  VANTREL_EL = 2,             /* l outside VANTREL_L_MIN ... VANTREL_L_MAX (l = 0: VANTREL_ENOCUTOFF) */
  VANTREL_EBETA = 3,          /* beta not a number, or outside the domain */
  VANTREL_EK = 4,             /* K is none of -1, 0, +1 (table queries: neither -1 nor +1) */
  VANTREL_EEPS = 5,           /* eps (or phimin) outside VANTREL_EPS_MIN ... VANTREL_EPS_MAX */
  VANTREL_ENOMODE = 6,        /* closed geometry: beta is not an integer above l (the nearest
                                 mode: nearbyint(beta), at least l + 1) */
  VANTREL_ENOCROSSING = 7,    /* l Phi (or Phi) does not reach the threshold below its first maximum */
  VANTREL_ERANGE = 8,         /* table query outside the table's multipoles or betas (vantrel_table_multipole,
                                 vantrel_table_series give them) */
  VANTREL_EOPEN = 9,          /* the file cannot be opened or created */
  VANTREL_EIO = 10,           /* reading or writing the file failed */
  VANTREL_EFORMAT = 11,       /* not a table file: foreign, truncated or inconsistent */
  VANTREL_ENOMEM = 12,        /* not enough memory */
  VANTREL_EREFUSED = 13,      /* write_table: lmax + 300 above 3371, the program refuses it */
  VANTREL_EINTERNAL = 14,     /* a computation that should not fail did (a bug: please report) */
  VANTREL_ECHI = 15,          /* chi not a number, negative, or beyond the space (closed: above pi) */
  VANTREL_EARG = 16,          /* threshold kind or thread count outside its range */
  VANTREL_ECANCELED = 17,     /* write_table: stopped at the caller's request, nothing written */
  VANTREL_ENOCUTOFF = 18      /* l = 0: Phi_0 is 1 at chi = 0, it has no cutoff (since 1.2) */
};

/* The exact cutoff's domain (l = 1 since 1.2).  The threshold's value,
 * eps or phimin, lies in VANTREL_EPS_MIN ... VANTREL_EPS_MAX.  A closed
 * beta within VANTREL_MODE_TOLERANCE (relative) of an integer is that
 * integer. */
#define VANTREL_L_MIN 1
#define VANTREL_L_MAX 9506
#define VANTREL_BETA_MIN 1e-4
#define VANTREL_BETA_MAX 1e10
#define VANTREL_EPS_MIN 1e-30
#define VANTREL_EPS_MAX 1e-3
#define VANTREL_MODE_TOLERANCE 1e-9
/* The program's threshold: l Phi = 1e-6. */
#define VANTREL_EPS_TABLE 1e-6
/* The function's domain (vantrel_phi, vantrel_phi_grid): l from 0. */
#define VANTREL_PHI_L_MAX 10000

typedef struct {
  double x;   /* cutoff point, x = ln(beta S_K(chi)) */
  double D;   /* d(r Phi)/dchi at the cutoff */
  double err; /* estimated |error| of x */
} vantrel_cutoff_t;

/* The exact cutoff of (l, beta, K) at threshold eps.  On a status other
 * than VANTREL_OK, *out (if out is not null) holds NaNs.  K = 0 (flat
 * space) is accepted: there x = ln(beta chi), and x and D depend on l and
 * eps only. */
int vantrel_cutoff(int l, double beta, int K, double eps, vantrel_cutoff_t *out);

/* n exact cutoffs on vantrel_default_threads() threads, each identical to vantrel_cutoff at its
 * point.  Returns VANTREL_OK when every point succeeded, else the status of
 * the first point that failed (lowest index); failed points hold NaNs and
 * every other point is computed.  A null l, beta or K is VANTREL_ENULL for
 * every point: out (if not null) holds NaNs throughout. */
int vantrel_cutoffs(size_t n, const int *l, const double *beta, const int *K, double eps,
                    vantrel_cutoff_t *out);

/* The same, with every point's status in status[i] (status may be null;
 * on VANTREL_ENULL every status[i] is VANTREL_ENULL). */
int vantrel_cutoffs_status(size_t n, const int *l, const double *beta, const int *K, double eps,
                           vantrel_cutoff_t *out, int *status);

/* Since 1.2: thresholds of either kind, per point, and threads. */

/* The exact cutoff of (l, beta, K) where the quantity of `kind`
 * (VANTREL_THRESHOLD_LPHI: l |Phi|, VANTREL_THRESHOLD_PHI: |Phi|) reaches
 * `threshold`.  With VANTREL_THRESHOLD_LPHI it is vantrel_cutoff. */
int vantrel_cutoff_threshold(int l, double beta, int K, int kind, double threshold,
                             vantrel_cutoff_t *out);

/* n exact cutoffs, point i at threshold[i * threshold_stride] (stride 0:
 * one threshold for all) of one kind, on `threads` threads (0: the
 * default, vantrel_default_threads()), each identical to
 * vantrel_cutoff_threshold at its point.  status may be null; returns the
 * first failing point's status, as vantrel_cutoffs_status.  With
 * threads = 1 it runs on the calling thread alone (still in vector lanes):
 * the form for a call inside the caller's own parallel loop. */
int vantrel_cutoffs_threshold(size_t n, const int *l, const double *beta, const int *K, int kind,
                              const double *threshold, size_t threshold_stride, unsigned threads,
                              vantrel_cutoff_t *out, int *status);

/* The cutoff in the variables of a code that integrates in chi. */
typedef struct {
  double x;       /* as vantrel_cutoff_t: x = ln(beta S_K(chi)) */
  double D;       /* d(r Phi)/dchi */
  double err;     /* estimated |error| of x */
  double chi;     /* chi at the cutoff, in curvature radii */
  double chi_err; /* estimated |error| of chi */
  double r;       /* S_K(chi) = e^x / beta */
  double phi;     /* Phi_l^beta(chi) there: eps / l, or phimin */
  double dphi;    /* dPhi/dchi there, (D - C_K(chi) Phi) / r */
} vantrel_cutoff_point_t;

int vantrel_cutoff_point(int l, double beta, int K, int kind, double threshold,
                         vantrel_cutoff_point_t *out);
int vantrel_cutoff_points(size_t n, const int *l, const double *beta, const int *K, int kind,
                          const double *threshold, size_t threshold_stride, unsigned threads,
                          vantrel_cutoff_point_t *out, int *status);

/* The threads a batch takes when asked for 0 (and vantrel_write_table
 * always): VANTREL_NUM_THREADS if set to a positive whole number (a value
 * such as "4abc" or "1e3" is passed over, as if unset), else
 * OMP_NUM_THREADS (its first number, likewise), else the
 * processors the calling thread may run on (its CPU affinity mask).  Read
 * at every call. */
unsigned vantrel_default_threads(void);

/* Tables. */
typedef struct vantrel_table vantrel_table;

/* Reads and checks a whole table file: VANTREL_EOPEN when it cannot be
 * opened or is not a regular file (a FIFO or a device is refused without
 * being waited on or read), VANTREL_EIO when reading it fails,
 * VANTREL_EFORMAT when it is not a table a run can write (the record at
 * fault is named by vantrel-inspect check).  *table is the handle, to be
 * closed with vantrel_table_close (closing NULL does nothing).  A handle
 * must not be used once closed, nor closed while another thread still uses
 * it: the behaviour is undefined (the library cannot tell a freed handle
 * from a live one). */
int vantrel_table_open(const char *path, vantrel_table **table);
void vantrel_table_close(vantrel_table *table);

/* The cutoff at (l, beta, K) interpolated from the table (its threshold is
 * VANTREL_EPS_TABLE).  At a stored point it is the stored x and D, bit for
 * bit; err is the estimated |error| of x. */
int vantrel_table_cutoff(const vantrel_table *table, int l, double beta, int K,
                         vantrel_cutoff_t *out);

/* n queries (status as for vantrel_cutoffs). */
int vantrel_table_cutoffs(const vantrel_table *table, size_t n, const int *l, const double *beta,
                          const int *K, vantrel_cutoff_t *out, int *status);

/* The header of a table. */
typedef struct {
  int ltop;          /* record 1: top multipole of the run */
  double betamax;    /* record 2: ketamax * 10000 */
  double betamin;    /* record 3 */
  double nperfold;   /* record 4: grid points per unit of ln beta */
  int nintbeta;      /* record 5: integer betas ending every closed set */
  int nl;            /* record 6: number of multipoles */
  int nbeta;         /* open betas per multipole (derived) */
} vantrel_table_header_t;

int vantrel_table_header(const vantrel_table *table, vantrel_table_header_t *header);

/* The index-th multipole of the table, 0 <= index < nl. */
int vantrel_table_multipole(const vantrel_table *table, int index, int *l);

/* The stored series of multipole l in geometry K: *n pairs, with the betas
 * in the table's order (open ascending, closed descending).  The arrays
 * belong to the table and live until it is closed.  n is required; beta, x
 * and D may each be null when the caller does not want that array. */
int vantrel_table_series(const vantrel_table *table, int l, int K, size_t *n,
                         const double **beta, const double **x, const double **D);

/* Writes exactly the table the program writes for lmax and ketamax, with
 * no console: searches the program would pause on go on as they do after
 * the operator's answer.  The file appears whole or not at all: it is
 * written to a temporary file in the destination's directory and renamed
 * over the destination once complete and flushed to the disk.
 *
 * The destination is the file path names, symbolic links followed, as the
 * program opens it: a link stays a link and the file it names gets the
 * table (a dangling link's target is created).  An existing destination is
 * replaced, not rewritten in place: it must be a regular file
 * (VANTREL_EOPEN for a directory, a device or a FIFO), it keeps its
 * permission bits (not set-user-ID or set-group-ID) and, where the caller
 * may give them, its owner and group; other hard links to it keep the old
 * contents.  Since the temporary lives beside the destination, a writable
 * file in a directory the caller cannot write is VANTREL_EOPEN (the program
 * rewrites such a file in place).  A path of PATH_MAX (4096) characters or
 * more is VANTREL_EOPEN, as the system refuses it to the program.
 *
 * A failure leaves an existing file as it was and removes the temporary.
 * The temporary has no name (O_TMPFILE) where the file system allows it,
 * so a process killed during the call (any signal, SIGKILL included)
 * leaves nothing behind, except when killed in the instant between the
 * temporary's naming and its rename.  Elsewhere it is `.NAME.<16 hex
 * digits>.tmp` beside the destination throughout, and a kill leaves it. */
int vantrel_write_table(int lmax, int ketamax, const char *path);

/* The same, also giving the number of searches the program would have
 * paused on (solver_reports may be null; it is 0 on any failure, a null
 * path included). */
int vantrel_write_table_report(int lmax, int ketamax, const char *path, long *solver_reports);

/* The same, stopped when *cancel becomes non-zero (cancel may be null:
 * never stopped).  The caller may set it from another thread or from a
 * signal handler; the library only reads it (atomically), at least after
 * every multipole written.  Stopped, the call returns VANTREL_ECANCELED,
 * removes the temporary and leaves an existing file as it was.  A request
 * that comes once the table is complete is not seen: the call completes
 * and returns VANTREL_OK, the new file in place.  Since 1.2. */
int vantrel_write_table_cancellable(int lmax, int ketamax, const char *path, long *solver_reports,
                                    const volatile int *cancel);

/* The function itself.
 *
 * Phi_l^beta(chi) and dPhi/dchi.  With r = S_K(chi) (sinh chi, chi, sin chi)
 * and C_K = dr/dchi: Phi_0 = sin(beta chi) / (beta r),
 * Phi_1 = (C_K sin(beta chi) - beta r cos(beta chi)) / (beta sqrt(beta^2 - K) r^2),
 * sqrt(beta^2 - K (j+1)^2) Phi_{j+1} = (2j+1) (C_K / r) Phi_j - sqrt(beta^2 - K j^2) Phi_{j-1};
 * dPhi/dchi = l (C_K / r) Phi_l - sqrt(beta^2 - K (l+1)^2) Phi_{l+1}.
 * Flat space: Phi_l^beta(chi) = j_l(beta chi).
 *
 * Domain:
 *   l     0 ... VANTREL_PHI_L_MAX                            else VANTREL_EL
 *   K     -1, 0, +1                                          else VANTREL_EK
 *   beta  open and flat: VANTREL_BETA_MIN ... VANTREL_BETA_MAX;
 *         closed: an integer above l, at most VANTREL_BETA_MAX (a beta
 *         within VANTREL_MODE_TOLERANCE, relative, of an integer is that
 *         integer, as for the cutoff)  else VANTREL_EBETA / VANTREL_ENOMODE
 *   chi   open: 0 <= chi, finite (where beta chi is beyond the double
 *         range, Phi and dPhi are far below the smallest double: 0);
 *         flat: 0 <= chi with beta chi finite;
 *         closed: 0 <= chi <= pi                             else VANTREL_ECHI
 * (checked in the order l, K, beta, chi).  At chi = 0 the value is the
 * limit: Phi_0 = 1, Phi_l = 0 for l >= 1; dPhi_1 = sqrt(beta^2 - K) / 3,
 * every other dPhi = 0.  Values below the double range come out as the
 * correctly signed subnormal or zero; nothing is ever infinite or NaN
 * inside the domain. */
typedef struct {
  double phi;  /* Phi_l^beta(chi) */
  double dphi; /* dPhi/dchi */
  double err;  /* estimated bound on |phi - Phi_true| (rounding of the
                  recurrence and of its start, relative to the local
                  amplitude max(|Phi_l|, |Phi_{l+1}|)) */
} vantrel_phi_t;

/* One point.  Outside the domain *out (if out is not null) holds NaNs. */
int vantrel_phi(int l, double beta, int K, double chi, vantrel_phi_t *out);

/* Threshold kinds: where a multipole becomes negligible (vantrel_phi_grid), or
 * where a cutoff lies (vantrel_cutoff_threshold and the other *_threshold and
 * *_point functions, which refuse VANTREL_THRESHOLD_NONE with VANTREL_EARG). */
enum {
  VANTREL_THRESHOLD_NONE = 0, /* no threshold: every value computed */
  VANTREL_THRESHOLD_LPHI = 1, /* l |Phi| reaches threshold (the table's kind, eps) */
  VANTREL_THRESHOLD_PHI = 2   /* |Phi| reaches threshold (phimin) */
};

/* Every multipole of a list on a grid of chi, one (beta, K): what a
 * line-of-sight integration needs at one wavenumber.
 *
 *   ls[0 .. nl)     multipoles, any order, repeats allowed;
 *   chis[0 .. nchi) points, any order, not necessarily uniform;
 *                   (ls, chis and phi may be NULL only where they have no
 *                   element: nl = 0, nchi = 0, nl * nchi = 0)
 *   phi, dphi       nl * nchi values each, one row per multipole:
 *                   phi[i * nchi + j] = Phi_{ls[i]}(chis[j]),
 *                   dphi[i * nchi + j] = dPhi_{ls[i]}/dchi(chis[j]);
 *                   dphi may be NULL (Phi only).
 *   threshold_kind  VANTREL_THRESHOLD_*; threshold its eps or phimin, in
 *                   VANTREL_EPS_MIN ... VANTREL_EPS_MAX (ignored for NONE).
 *                   With a threshold, a multipole's values at every chi
 *                   below its cutoff chi (the first chi at which the
 *                   threshold is reached, the exact cutoff of
 *                   vantrel_cutoff with eps, or with l * phimin for
 *                   VANTREL_THRESHOLD_PHI) are exactly 0 (phi and dphi).
 *                   A threshold needs the exact cutoff's multipoles: with
 *                   one, a row above VANTREL_L_MAX fails (VANTREL_EL,
 *                   NaNs), as a row outside the function's domain does.
 *   chi_cut         NULL or nl entries: each multipole's cutoff chi.  NaN
 *                   where a multipole has no cutoff and nothing is set to
 *                   zero: l = 0 (Phi_0 is never cut), a
 *                   multipole whose threshold never crosses below its first
 *                   maximum (VANTREL_ENOCROSSING of the exact cutoff), and
 *                   a threshold outside the exact cutoff's domain
 *                   (l * phimin outside the eps range); also NaN for a
 *                   failed row and with VANTREL_THRESHOLD_NONE.
 *   threads         0: the library's default; n >= 1: exactly n threads.
 *                   The values are the same bits on any number of threads
 *                   and any instruction set.
 *
 * A row whose multipole is outside the domain (l < 0, l above
 * VANTREL_PHI_L_MAX, closed l >= beta) and a column whose chi is outside
 * it hold NaNs; every other value is computed.  The return is the first
 * failing status: the arguments (VANTREL_ENULL, VANTREL_EK, VANTREL_EBETA,
 * VANTREL_EARG, VANTREL_EEPS: then every value and chi_cut entry that has
 * an array is NaN), else the lowest failing row's, else the lowest failing
 * column's, else VANTREL_OK.  An empty grid (nl = 0 or nchi = 0) is
 * checked all the same: its arguments, then its rows (and chi_cut is
 * given). */
int vantrel_phi_grid(double beta, int K, size_t nl, const int *ls, size_t nchi, const double *chis,
                     double *phi, double *dphi, int threshold_kind, double threshold,
                     double *chi_cut, int threads);

/* Since 1.3: the same grid, of rows each wanted only from a chi on, as a
 * code that interpolates a row between nodes reads it from the node just
 * below where the multipole becomes non-negligible.  The arguments are
 * vantrel_phi_grid's, then
 *
 *   chi_from        NULL or nl entries: row i's values at every chi below
 *                   chi_from[i] are not wanted; they come back as exactly 0
 *                   (phi and dphi), and the work for them is skipped (a
 *                   point's recurrence serves only the multipoles wanted
 *                   there).  A NaN entry wants every chi of its row;
 *                   NULL wants every value, as vantrel_phi_grid.  With a
 *                   threshold, a value is 0 below the larger of its row's
 *                   cutoff chi and chi_from[i]; chi_cut is the cutoff as
 *                   before, whatever chi_from.
 *
 * Every value at or above chi_from[i] is vantrel_phi_grid's within the
 * accuracy; its last bits may differ (a point's recurrence starts above the
 * highest multipole wanted there, not above the list's highest).  They are
 * the same bits on any number of threads, in any order of chi and on any
 * instruction set, and with no row that starts late (NULL, or every entry
 * NaN) the call is vantrel_phi_grid bit for bit.  Failing rows and columns
 * hold NaNs, and the status is vantrel_phi_grid's. */
int vantrel_phi_grid_from(double beta, int K, size_t nl, const int *ls, size_t nchi, const double *chis,
                          double *phi, double *dphi, int threshold_kind, double threshold,
                          double *chi_cut, int threads, const double *chi_from);

const char *vantrel_strerror(int status);
const char *vantrel_version(void);

/* The domain and threshold above as the library was built with them, for
 * bindings that cannot read this header's macros. */
typedef struct {
  int l_min;         /* VANTREL_L_MIN */
  int l_max;         /* VANTREL_L_MAX */
  double beta_min;   /* VANTREL_BETA_MIN */
  double beta_max;   /* VANTREL_BETA_MAX */
  double eps_min;    /* VANTREL_EPS_MIN */
  double eps_max;    /* VANTREL_EPS_MAX */
  double eps_table;  /* VANTREL_EPS_TABLE */
} vantrel_domain_t;

int vantrel_domain(vantrel_domain_t *domain);

#ifdef __cplusplus
}
#endif

#endif /* VANTREL_H */
