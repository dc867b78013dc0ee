// The function itself through the C interface: null pointers and the
// thread count the C way, then the evaluator, which checks the domain.
// vantrel_phi_grid and vantrel_phi_grid_from are one call (grid below), the
// first wanting every chi of every row.
#include <cstddef>
#include <limits>

#include "exact/phi.hpp"
#include "lib/c_boundary.hpp"
#include "vantrel.h"

using vantrel::lib::c_status;
using vantrel::lib::guarded;
using vantrel::lib::kNaN;

extern "C" int vantrel_phi(int l, double beta, int K, double chi, vantrel_phi_t* out) {
  if (!out) return VANTREL_ENULL;
  const int s = guarded([&] {
    vantrel::exact::PhiValue v;
    const int status = c_status(vantrel::exact::phi(l, beta, K, chi, v));
    *out = {v.phi, v.dphi, v.err};
    return status;
  });
  if (s != VANTREL_OK) *out = {kNaN, kNaN, kNaN};
  return s;
}

namespace {

// Both grid entry points: chi_from null or nl entries (vantrel.h).
int grid(double beta, int K, size_t nl, const int* ls, size_t nchi, const double* chis, double* phi, double* dphi,
         int threshold_kind, double threshold, double* chi_cut, int threads, const double* chi_from) {
  // nl * nchi values (none can be written when that is beyond size_t).
  const bool too_many = nchi != 0 && nl > std::numeric_limits<std::size_t>::max() / nchi;
  const std::size_t n = too_many ? 0 : nl * nchi;
  auto fill_nan = [&] {
    for (std::size_t i = 0; i < n; ++i) {
      if (phi) phi[i] = kNaN;
      if (dphi) dphi[i] = kNaN;
    }
    if (chi_cut)
      for (std::size_t i = 0; i < nl; ++i) chi_cut[i] = kNaN;
  };
  // A pointer is required where its array is not empty; the arguments are
  // checked in the documented order (a null pointer, K, beta, the threshold
  // kind and the thread count, the threshold) even when the grid is empty.
  if ((nl != 0 && !ls) || (nchi != 0 && !chis) || ((n != 0 || too_many) && !phi)) {
    fill_nan();
    return VANTREL_ENULL;
  }
  if (too_many) {
    fill_nan();
    return VANTREL_ENOMEM;
  }
  if (threads < 0) {
    fill_nan();
    const int s = c_status(vantrel::exact::phi_check_geometry(K, beta));
    return s != VANTREL_OK ? s : VANTREL_EARG;
  }
  bool thrown = true;
  const int s = guarded([&] {
    const auto status = vantrel::exact::phi_grid(beta, K, nl, ls, nchi, chis, phi, dphi,
                                                 static_cast<vantrel::exact::Threshold>(threshold_kind),
                                                 threshold, chi_cut, static_cast<unsigned>(threads), chi_from);
    thrown = false;
    return c_status(status);
  });
  // After an exception which values were computed is not known: none is given.
  if (thrown) fill_nan();
  return s;
}

}  // namespace

extern "C" int vantrel_phi_grid(double beta, int K, size_t nl, const int* ls, size_t nchi, const double* chis,
                                double* phi, double* dphi, int threshold_kind, double threshold,
                                double* chi_cut, int threads) {
  return grid(beta, K, nl, ls, nchi, chis, phi, dphi, threshold_kind, threshold, chi_cut, threads, nullptr);
}

extern "C" int vantrel_phi_grid_from(double beta, int K, size_t nl, const int* ls, size_t nchi,
                                     const double* chis, double* phi, double* dphi, int threshold_kind,
                                     double threshold, double* chi_cut, int threads, const double* chi_from) {
  return grid(beta, K, nl, ls, nchi, chis, phi, dphi, threshold_kind, threshold, chi_cut, threads, chi_from);
}
