// The true function itself: Phi_l^beta(chi) and dPhi/dchi at any point of
// the domain, one point at a time or every multipole of a list on a grid
// of chi (phi_grid.cpp).  Pure computation: no console, no files.
//
// How a value is formed.  Everything the recurrence knows of the point is
// cot = C_K / r; with y_j = r Phi_j (which takes 1/r out of every member,
// so that nothing overflows where r does),
//     a_{j+1} y_{j+1} = (2j+1) cot y_j - a_j y_{j-1},   a_j = sqrt(beta^2 - K j^2).
// Below the turning index j_t = r sqrt(beta^2 + K/4) - 1/2 (about beta r)
// the solutions oscillate and the upward recurrence from the closed forms
// y_0, y_1 is stable: it runs to l + 1 when l lies there (l steps).  Above
// j_t, Phi_l is the minimal solution: the downward (Miller) recurrence from
// a start index N far enough above l (start_index, the accumulated-gain
// rule of the exact cutoff; closed geometry starts exactly at beta - 1,
// Phi_beta = 0) runs down to m = floor(j_t), and its members are
// normalised by projecting the upward pair (y_m, y_{m+1}) on them, which
// never divides by a member near a zero.  (Where no start reaches the gain
// within the exact cutoff's limit, open geometry below beta = 1/2 at large
// chi, the solutions part only algebraically and the upward recurrence
// runs all the way.)  A grid runs this once per chi up to the highest
// multipole wanted there and takes every multipole of its list on the way
// (phi_kernel.hpp: column); the start, found for that multipole, is where
// a grid's values may differ from the one-point call's by rounding.  The downward members carry lambda^j (lambda, a power of two at
// or above cot) and a counted power-of-two scale, so they neither overflow
// nor underflow; the result is formed from mantissa and exponent in one
// last rounding, which gives the correctly signed subnormal or zero where
// the value is below the double range.
//
// The argument beta chi is formed exactly (a double-double), and sin and
// cos are taken of it; Phi_1's numerator C_K sin t - beta r cos t is formed
// from the series of sin t - t cos t and chi C_K - S_K where it cancels.
// Closed geometry above chi = pi/2 uses the reflection
//     Phi_l^beta(pi - chi) = (-1)^(beta - l - 1) Phi_l^beta(chi),
// pi - chi a double-double (exact beside pi's own rounding).  Flat space
// is the function of t = beta chi alone (beta = 1 at argument t).
// Open geometry at large chi, where cot is near 1 and the two solutions
// part only slowly, runs the same recurrences on the differences of
// neighbouring members (phi_kernel.hpp: kDifferencesBelow), so that the
// parting is formed without cancellation; so does an open column whose
// upward steps, far above beta, would amplify the plain recurrence's
// rounding past kPlainSensitivityMax (high l at moderate chi).
// Accuracy: docs/accuracy.md, comparison 5 (1e-12 of the peak in every
// regime, 1.5e-12 at l near 10000 with large beta); err
// bounds |phi - Phi_true|.
// At r below 2^-200 the leading term of the power series is exact in
// double precision (the next term is below 1e-100 relative).
#pragma once

#include <cstddef>
#include <cstdint>

#include "exact/exact_cutoff.hpp"

namespace vantrel::exact {

inline constexpr std::int32_t kPhiMaxL = 10000;

struct PhiValue {
  double phi = 0.0;
  double dphi = 0.0;
  double err = 0.0;  // estimated bound on |phi - Phi_true|
};

// The checks of the function's domain (a point is checked in the order
// l, K, beta, chi).  phi_check_l takes a closed beta as closed_beta
// (exact_cutoff.hpp) gives it: a beta next to an integer is that mode.
Status phi_check_geometry(std::int32_t K, double beta);  // bad_K, bad_beta
Status phi_check_l(std::int32_t l, double beta, std::int32_t K);  // bad_l, no_mode
Status phi_check_chi(double beta, std::int32_t K, double chi);  // bad_chi

// One point; on a status other than ok, `out` holds NaNs.
Status phi(std::int32_t l, double beta, std::int32_t K, double chi, PhiValue& out);

// Every multipole of ls on every chi of chis (see vantrel_phi_grid in
// include/vantrel.h for the layout and the threshold).  Rows and columns
// outside the domain hold NaNs; returns the first failing status.
// (Threshold: exact_cutoff.hpp; none computes every value.)  chi_from,
// where not null, holds nl entries: row i's values at chi below
// chi_from[i] are not wanted and come back as 0 (a NaN entry wants every
// chi of its row).
Status phi_grid(double beta, std::int32_t K, std::size_t nl, const std::int32_t* ls, std::size_t nchi,
                const double* chis, double* phi, double* dphi, Threshold kind, double threshold,
                double* chi_cut, unsigned threads, const double* chi_from = nullptr);

}  // namespace vantrel::exact
