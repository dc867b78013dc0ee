// Every multipole of a list on a grid of chi.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

#include "exact/exact_cutoff.hpp"
#include "exact/phi.hpp"
#include "exact/phi_kernel.hpp"

namespace vantrel::exact {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// chi at x = ln(beta S_K(chi)) (flat: beta chi).
double chi_of_x(double x, double beta, std::int32_t K) {
  const double r = std::exp(x) / beta;
  if (K < 0) return std::asinh(r);
  if (K > 0) return std::asin(std::min(r, 1.0));
  return r;
}

}  // namespace

Status phi_grid(double beta, std::int32_t K, std::size_t nl, const std::int32_t* ls, std::size_t nchi,
                const double* chis, double* phi, double* dphi, Threshold kind, double threshold,
                double* chi_cut, unsigned threads) {
  auto fail_all = [&](Status s) {
    for (std::size_t i = 0; i < nl * nchi; ++i) {
      phi[i] = kNaN;
      if (dphi) dphi[i] = kNaN;
    }
    if (chi_cut)
      for (std::size_t i = 0; i < nl; ++i) chi_cut[i] = kNaN;
    return s;
  };
  Status s = phi_check_geometry(K, beta);
  if (s != Status::ok) return fail_all(s);
  if (kind != Threshold::none && kind != Threshold::lphi && kind != Threshold::phi) return fail_all(Status::bad_arg);
  if (kind != Threshold::none && !(threshold >= kMinEps && threshold <= kMaxEps)) return fail_all(Status::bad_eps);

  // Rows and columns outside the domain.
  Status first = Status::ok;
  std::vector<Status> row(nl), column(nchi);
  for (std::size_t i = 0; i < nl; ++i) {
    row[i] = phi_check_l(ls[i], beta, K);
    if (first == Status::ok) first = row[i];
  }
  for (std::size_t j = 0; j < nchi; ++j) {
    column[j] = phi_check_chi(beta, K, chis[j]);
    if (first == Status::ok) first = column[j];
  }

  // Cutoffs.
  std::vector<double> cut(nl, kNaN);
  if (kind != Threshold::none) {
    std::vector<std::int32_t> cl, ck;
    std::vector<double> cb, ce;
    std::vector<std::size_t> which;
    for (std::size_t i = 0; i < nl; ++i) {
      if (row[i] != Status::ok || ls[i] < kMinL || ls[i] > kMaxL) continue;
      const double eps = kind == Threshold::lphi ? threshold : threshold * ls[i];
      if (!(eps >= kMinEps && eps <= kMaxEps)) continue;
      cl.push_back(ls[i]);
      ck.push_back(K);
      cb.push_back(beta);
      ce.push_back(eps);
      which.push_back(i);
    }
    std::vector<Cutoff> out(cl.size());
    std::vector<Status> st(cl.size());
    exact_cutoffs(cl.size(), cl.data(), cb.data(), ck.data(), ce.data(), out.data(), st.data(), threads);
    for (std::size_t k = 0; k < which.size(); ++k)
      if (st[k] == Status::ok) cut[which[k]] = chi_of_x(out[k].x, beta, K);
  }

  for (std::size_t i = 0; i < nl; ++i) {
    if (chi_cut) chi_cut[i] = cut[i];
    for (std::size_t j = 0; j < nchi; ++j) {
      PhiValue v;
      if (row[i] != Status::ok || column[j] != Status::ok) {
        v = PhiValue{kNaN, kNaN, kNaN};
      } else if (chis[j] < cut[i]) {
        v = PhiValue{};
      } else {
        (void)exact::phi(ls[i], beta, K, chis[j], v);
      }
      phi[i * nchi + j] = v.phi;
      if (dphi) dphi[i * nchi + j] = v.dphi;
    }
  }
  return first;
}

}  // namespace vantrel::exact
