// The exact cutoff of the true function: for a multipole l, a wavenumber
// beta, a curvature sign K and a threshold, the smallest
// x = ln(beta S_K(chi)) at which the function reaches the threshold, and
// D = d(r Phi_l)/dchi there.  Two kinds of threshold: l Phi_l^beta(chi)
// reaches eps (Threshold::lphi, the table program's kind), or
// Phi_l^beta(chi) itself reaches phimin (Threshold::phi).  Pure
// computation: no console, no files.  In flat space (K = 0,
// S_K(chi) = chi) x = ln(beta chi) and D depend on l and the threshold
// only: the search runs at one beta (2^32) whatever beta is given.
//
// Domain (outside it a status, never a number; NaN or infinity anywhere
// gives the status of the argument that holds it):
//   l     0: no_cutoff (Phi_0 starts at 1); 1 ... 9506       else bad_l
//   K     -1 (open), 0 (flat) or +1 (closed)               else bad_K
//   beta  open: 1e-4 ... 1e10                              else bad_beta
//         closed: 1e-4 ... 1e10, and an integer >= l + 1   else bad_beta / no_mode
//         (a closed beta within kModeTolerance, relative, of an integer
//         is that integer: wavenumbers computed from a wavenumber k carry
//         rounding)
//   eps / phimin  1e-30 ... 1e-3                            else bad_eps
//   threshold kind  lphi or phi                            else bad_arg
// The checks run in the order l, K, beta, threshold.
//
// Accuracy: the target is |x - x_true| <= max(1e-8, 1e-4 / l) over the
// domain; the figures of x and D measured against an independent
// __float128 computation, per regime, are in docs/accuracy.md (comparison
// 4).  err is an estimate of |x - x_true| from the last Newton steps and
// the evaluation's rounding and start-index bounds, divided by the slope.
//
// no_crossing: the function stays below the threshold up to its first
// maximum.  no_cutoff: l = 0.  internal: a
// point whose recurrence would need a start index more than 60000 above l,
// or a search that did not converge (neither is known to happen inside the
// domain).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantrel::exact {

// Why a point has no cutoff (the values match the C interface's statuses).
enum class Status : int {
  ok = 0,
  bad_l = 2,         // l outside kMinL ... kMaxL
  bad_beta = 3,      // beta not a number, or outside kMinBeta ... kMaxBeta
  bad_K = 4,         // K not -1, 0 or +1
  bad_eps = 5,       // eps outside kMinEps ... kMaxEps
  no_mode = 6,       // closed geometry: beta not an integer above l
  no_crossing = 7,   // the function stays below the threshold up to its first maximum
  internal = 14,     // a search that cannot fail did
  bad_chi = 15,      // the function: chi outside the space
  bad_arg = 16,      // the function's grid: threshold kind or thread count
  no_cutoff = 18,    // l = 0: Phi_0 is 1 at chi = 0, there is nothing below a threshold
};

// What reaches the threshold (the values match the C interface's
// VANTREL_THRESHOLD_*).
enum class Threshold : int {
  none = 0,  // no threshold (the function's grid only; a cutoff needs one)
  lphi = 1,  // l |Phi| reaches eps
  phi = 2,   // |Phi| reaches phimin
};

inline constexpr std::int32_t kMinL = 1;
inline constexpr std::int32_t kMaxL = 9506;
inline constexpr double kMinBeta = 1e-4;
inline constexpr double kMaxBeta = 1e10;
inline constexpr double kMinEps = 1e-30;
inline constexpr double kMaxEps = 1e-3;
// A closed beta this close to an integer n (|beta - n| <= kModeTolerance n)
// is taken as n.
inline constexpr double kModeTolerance = 1e-9;

// The closed mode nearest to beta for multipole l: the nearest integer, at
// least l + 1 (what a no_mode status points to).
double nearest_mode(std::int32_t l, double beta);

// The beta a closed geometry computes with: the integer n when
// |beta - n| <= kModeTolerance n, else beta itself (which is then no mode
// unless it is an integer).  Every entry point takes a closed beta
// through here: the cutoff, the function at a point and on a grid.
double closed_beta(double beta);

struct Cutoff {
  double x = 0.0;
  double D = 0.0;
  double err = 0.0;  // estimated |x - x_true|
};

// The cutoff in the variables of a code that integrates in chi: x, D and
// err as in Cutoff, and chi with its estimated error, r = S_K(chi),
// Phi there (the threshold's value of Phi: eps / l or phimin) and
// dPhi/dchi = (D - C_K(chi) Phi) / r.
struct CutoffPoint {
  double x = 0.0;
  double D = 0.0;
  double err = 0.0;
  double chi = 0.0;
  double chi_err = 0.0;  // estimated |chi - chi_true|
  double r = 0.0;
  double phi = 0.0;
  double dphi = 0.0;
};

// One point; on a status other than ok, `out` holds NaNs.
Status exact_cutoff(std::int32_t l, double beta, std::int32_t K, double eps, Cutoff& out);
Status exact_cutoff(std::int32_t l, double beta, std::int32_t K, Threshold kind, double value,
                    Cutoff& out);

// chi of r = S_K(chi) (flat: chi = r); a closed r above 1 by a rounding
// is 1 (chi = pi/2).
double chi_of_r(double r, std::int32_t K);

// The point form of a cutoff of (l, beta, K) at the threshold (kind,
// value): NaNs where c is NaN.  beta as the cutoff took it (a closed beta
// next to an integer is that integer).
CutoffPoint cutoff_point(std::int32_t l, double beta, std::int32_t K, Threshold kind, double value,
                         const Cutoff& c);

// A threshold per point: value[i * stride] is point i's (stride 0: one for
// every point).
struct Thresholds {
  Threshold kind = Threshold::lphi;
  const double* value = nullptr;
  std::size_t stride = 0;
  double at(std::size_t i) const { return value[i * stride]; }
};

// The number of threads a batch runs on when its caller says 0: the
// variable VANTREL_NUM_THREADS, else OMP_NUM_THREADS (its first number),
// else the processors this thread may run on (its CPU affinity mask);
// at least 1.  A variable that is not a positive whole number is passed
// over ("4abc", "1e3", "2.5", "0", "-2": as if unset).  Every batch of the
// library (the table's writing too) takes its default from here.
unsigned default_threads();

// A thread count as written in such a variable: a positive whole number
// between blanks (with `list`, also the first of a comma-separated list,
// OMP_NUM_THREADS's "4,2"), at most 1024; 0 for anything else.
unsigned threads_from_text(const char* text, bool list);

// The threads a batch of n points runs on for a request of `threads`
// (thread_count(threads)): a small batch runs on the calling thread alone.
unsigned batch_threads(std::size_t n, unsigned threads);

// n points, evaluated in vector lanes on batch_threads(n, threads)
// threads; each result bit-identical to exact_cutoff at its point.  status
// may be null.  Returns the status of the first failing point (ok if
// none).  Throws std::bad_alloc only when the working memory cannot be had.
Status exact_cutoffs(std::size_t n, const std::int32_t* l, const double* beta,
                     const std::int32_t* K, const Thresholds& thresholds, Cutoff* out,
                     Status* status, unsigned threads = 0);
// One eps (l Phi) for every point.
Status exact_cutoffs(std::size_t n, const std::int32_t* l, const double* beta,
                     const std::int32_t* K, double eps, Cutoff* out, Status* status,
                     unsigned threads = 0);

// The same with a threshold per point, eps[i].
Status exact_cutoffs(std::size_t n, const std::int32_t* l, const double* beta,
                     const std::int32_t* K, const double* eps, Cutoff* out, Status* status,
                     unsigned threads = 0);

// The number of threads a batch runs on when asked for `requested`
// (0: default_threads()).  Every batch of the library decides its thread
// count here.
unsigned thread_count(unsigned requested);

}  // namespace vantrel::exact
