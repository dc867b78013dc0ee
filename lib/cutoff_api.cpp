// The exact cutoff through the C interface: argument checks the C way (null
// pointers), then the exact cutoff itself, which checks the domain.
#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "exact/exact_cutoff.hpp"
#include "lib/c_boundary.hpp"
#include "vantrel.h"

namespace vantrel::lib {
namespace {

static_assert(std::is_same_v<int, std::int32_t>, "l and K pass through as 32-bit integers");
static_assert(static_cast<int>(exact::Threshold::lphi) == VANTREL_THRESHOLD_LPHI);
static_assert(static_cast<int>(exact::Threshold::phi) == VANTREL_THRESHOLD_PHI);

vantrel_cutoff_t to_c(const exact::Cutoff& c, std::int32_t, double, std::int32_t, exact::Threshold,
                      double) {
  return {c.x, c.D, c.err};
}

vantrel_cutoff_point_t to_c_point(const exact::Cutoff& c, std::int32_t l, double beta, std::int32_t K,
                                  exact::Threshold kind, double value) {
  const exact::CutoffPoint p = exact::cutoff_point(l, beta, K, kind, value, c);
  return {p.x, p.D, p.err, p.chi, p.chi_err, p.r, p.phi, p.dphi};
}

template <class Out>
constexpr Out kNone;
template <>
constexpr vantrel_cutoff_t kNone<vantrel_cutoff_t> = kNoCutoff;
template <>
constexpr vantrel_cutoff_point_t kNone<vantrel_cutoff_point_t> = {kNaN, kNaN, kNaN, kNaN,
                                                                  kNaN, kNaN, kNaN, kNaN};

// An unknown kind is carried into the exact cutoff as it is, which gives
// it bad_eps.
exact::Threshold threshold_kind(int kind) { return static_cast<exact::Threshold>(kind); }

// One point: the result as `convert` gives it, NaNs on a failure.
template <class Out, class Convert>
int one(int l, double beta, int K, int kind, double value, Out* out, Convert convert) {
  if (!out) return VANTREL_ENULL;
  // *out is written once, after the search: the cutoff, or NaNs for any
  // other status (an exception's included).
  exact::Cutoff c;
  Out result = kNone<Out>;
  const int s = guarded([&] {
    const exact::Threshold k = threshold_kind(kind);
    const int status = c_status(exact::exact_cutoff(l, beta, K, k, value, c));
    if (status == VANTREL_OK) result = convert(c, l, beta, K, k, value);
    return status;
  });
  *out = s == VANTREL_OK ? result : kNone<Out>;
  return s;
}

// Points are handed to the exact batch in slices of this many, so that the
// working copies stay small whatever n is; every slice runs on all the
// batch's threads.
constexpr std::size_t kSlice = std::size_t{1} << 16;

template <class Out, class Convert>
int many(std::size_t n, const int* l, const double* beta, const int* K, int kind, const double* value,
         std::size_t stride, unsigned threads, Out* out, int* status, Convert convert) {
  if (n == 0) return VANTREL_OK;
  // Every point fails alike: NaNs in out and the status in status, where
  // the caller gave them.
  const auto fail_all = [&](int s) {
    for (std::size_t i = 0; i < n; ++i) {
      if (out) out[i] = kNone<Out>;
      if (status) status[i] = s;
    }
    return s;
  };
  if (!l || !beta || !K || !value || !out) return fail_all(VANTREL_ENULL);
  bool thrown = true;
  const int s = guarded([&] {
    const std::size_t slice = std::min(n, kSlice);
    std::vector<exact::Cutoff> results(slice);
    std::vector<exact::Status> statuses(slice);
    const exact::Threshold k = threshold_kind(kind);
    int first = VANTREL_OK;
    for (std::size_t begin = 0; begin < n; begin += slice) {
      const std::size_t m = std::min(slice, n - begin);
      const exact::Thresholds t{k, value + begin * stride, stride};
      exact::exact_cutoffs(m, l + begin, beta + begin, K + begin, t, results.data(), statuses.data(), threads);
      for (std::size_t i = 0; i < m; ++i) {
        const std::size_t j = begin + i;
        const int si = c_status(statuses[i]);
        out[j] = si == VANTREL_OK ? convert(results[i], l[j], beta[j], K[j], k, t.at(i)) : kNone<Out>;
        if (status) status[j] = si;
        if (first == VANTREL_OK) first = si;
      }
    }
    thrown = false;
    return first;
  });
  // Which points were computed before an exception is not known, so none
  // is given.
  return thrown ? fail_all(s) : s;
}

}  // namespace
}  // namespace vantrel::lib

using vantrel::lib::many;
using vantrel::lib::one;
using vantrel::lib::to_c;
using vantrel::lib::to_c_point;

extern "C" int vantrel_cutoff(int l, double beta, int K, double eps, vantrel_cutoff_t* out) {
  return one(l, beta, K, VANTREL_THRESHOLD_LPHI, eps, out, to_c);
}

extern "C" int vantrel_cutoff_threshold(int l, double beta, int K, int kind, double threshold,
                                        vantrel_cutoff_t* out) {
  return one(l, beta, K, kind, threshold, out, to_c);
}

extern "C" int vantrel_cutoff_point(int l, double beta, int K, int kind, double threshold,
                                    vantrel_cutoff_point_t* out) {
  return one(l, beta, K, kind, threshold, out, to_c_point);
}

extern "C" int vantrel_cutoffs_status(size_t n, const int* l, const double* beta, const int* K,
                                      double eps, vantrel_cutoff_t* out, int* status) {
  return many(n, l, beta, K, VANTREL_THRESHOLD_LPHI, &eps, 0, 0, out, status, to_c);
}

extern "C" int vantrel_cutoffs(size_t n, const int* l, const double* beta, const int* K, double eps,
                               vantrel_cutoff_t* out) {
  return vantrel_cutoffs_status(n, l, beta, K, eps, out, nullptr);
}

extern "C" int vantrel_cutoffs_threshold(size_t n, const int* l, const double* beta, const int* K,
                                         int kind, const double* threshold, size_t threshold_stride,
                                         unsigned threads, vantrel_cutoff_t* out, int* status) {
  return many(n, l, beta, K, kind, threshold, threshold_stride, threads, out, status, to_c);
}

extern "C" int vantrel_cutoff_points(size_t n, const int* l, const double* beta, const int* K, int kind,
                                     const double* threshold, size_t threshold_stride, unsigned threads,
                                     vantrel_cutoff_point_t* out, int* status) {
  return many(n, l, beta, K, kind, threshold, threshold_stride, threads, out, status, to_c_point);
}

extern "C" unsigned vantrel_default_threads(void) {
  return vantrel::exact::default_threads();  // throws nothing
}
