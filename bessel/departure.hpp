// How far the table program's own function departs from the true
// Phi_l^beta at a point x = ln(beta r), as a relative error of u: the two
// ways its arithmetic loses digits that no search accuracy accounts for.
// Pure functions of the point; the table's checks (vantrel-inspect
// verify) and the table queries' error estimate take them from here.
#pragma once

#include <cstdint>

namespace vantrel::bessel {

// The recurrence's start.  The program starts Miller's recurrence at
// open_start_index(l) (closed: int(beta - 1) where that is lower, where
// Phi_beta = 0 makes the start exact).  The unwanted solution it starts
// with decays against the wanted one by t+/t- per step down, the local
// characteristic roots of a_{j+1} t^2 - (2j+1) cot t + a_j = 0, so the
// relative error it leaves in Phi_l is about exp(-gain), gain =
// sum_{j=l+1}^{N-1} 2 acosh(z_j), z_j = (2j+1) cot / (2 sqrt(a_j a_{j+1})),
// here from the lower bound z_j >= (j + 1/2) cot / sqrt(beta^2 - K j(j+1)
// + (1 - K)/4), taken in blocks at each block's first j (so the error is
// overestimated).  Where the start is
// insufficient (open geometry, large l, small beta: cot near 1) this is the
// table's departure from the true function.  0 where the start is exact.
double start_error(std::int32_t l, double beta, std::int32_t K, double x);

// The exact member Phi_1.  The program forms chi from r = e^x / beta (open:
// ln(r + sqrt(1 + r^2)), whose absolute error is about one unit of 1, so
// chi loses relative precision as r becomes small; closed: asin r) and
// Phi_1 from B = c sin(theta) - beta r cos(theta), theta = beta chi, while
// the recurrence uses cot = c / r.  An error dchi in chi moves theta by
// beta dchi, and u by dB / B relative, to first order.
double chi_error(std::int32_t K, double beta, double x);

}  // namespace vantrel::bessel
