// The exact cutoff of the true function: for a multipole l, a wavenumber
// beta, a curvature sign K and a threshold eps, the smallest
// x = ln(beta S_K(chi)) at which l Phi_l^beta(chi) reaches eps, and
// D = d(r Phi_l)/dchi there.  Pure computation: no console, no files.
// In flat space (K = 0, S_K(chi) = chi) x = ln(beta chi) and D depend on l
// and eps only: the search runs at one beta (2^32) whatever beta is given.
//
// Domain (outside it a status, never a number; NaN or infinity anywhere
// gives the status of the argument that holds it):
//   l     2 ... 9506                                       else bad_l
//   K     -1 (open), 0 (flat) or +1 (closed)               else bad_K
//   beta  open: 1e-4 ... 1e10                              else bad_beta
//         closed: 1e-4 ... 1e10, and an integer >= l + 1   else bad_beta / no_mode
//   eps   1e-30 ... 1e-3                                   else bad_eps
// The checks run in the order l, K, beta, eps.
//
// Accuracy: |x - x_true| <= max(1e-8, 1e-4 / l) over the domain (measured
// against an independent __float128 computation: about 1e-12 and better
// in most of it); err is an estimate of |x - x_true| from the last Newton
// steps and the evaluation's rounding and start-index bounds, divided by
// the slope.  D is good to about 1e-10 relative (worst measured against the
// quad computation: 4e-11 over 430 points of the domain's corners and at
// random).
//
// no_crossing: l Phi stays below eps up to its first maximum.  internal: a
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
  bad_K = 4,         // K neither -1 nor +1
  bad_eps = 5,       // eps outside kMinEps ... kMaxEps
  no_mode = 6,       // closed geometry: beta not an integer above l
  no_crossing = 7,   // l Phi stays below eps up to its first maximum
  internal = 14,     // a search that cannot fail did
  bad_chi = 15,      // the function: chi outside the space
  bad_arg = 16,      // the function's grid: threshold kind or thread count
};

inline constexpr std::int32_t kMinL = 2;
inline constexpr std::int32_t kMaxL = 9506;
inline constexpr double kMinBeta = 1e-4;
inline constexpr double kMaxBeta = 1e10;
inline constexpr double kMinEps = 1e-30;
inline constexpr double kMaxEps = 1e-3;

struct Cutoff {
  double x = 0.0;
  double D = 0.0;
  double err = 0.0;  // estimated |x - x_true|
};

// One point; on a status other than ok, `out` holds NaNs.
Status exact_cutoff(std::int32_t l, double beta, std::int32_t K, double eps, Cutoff& out);

// n points, evaluated in vector lanes on `threads` threads (0: all cores);
// each result bit-identical to exact_cutoff at its point.  status may be
// null.  Returns the status of the first failing point (ok if none).
// Throws std::bad_alloc only when the working memory cannot be had.
Status exact_cutoffs(std::size_t n, const std::int32_t* l, const double* beta,
                     const std::int32_t* K, double eps, Cutoff* out, Status* status,
                     unsigned threads = 0);

// The same with a threshold per point, eps[i].
Status exact_cutoffs(std::size_t n, const std::int32_t* l, const double* beta,
                     const std::int32_t* K, const double* eps, Cutoff* out, Status* status,
                     unsigned threads = 0);

// The number of threads a batch runs on when asked for `requested`
// (0: the library's default, one per core).  Every batch of the library
// decides its thread count here.
unsigned thread_count(unsigned requested);

}  // namespace vantrel::exact
