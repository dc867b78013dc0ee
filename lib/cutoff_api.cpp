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

vantrel_cutoff_t to_c(const exact::Cutoff& c) { return {c.x, c.D, c.err}; }

// Points are handed to the exact batch in slices of this many, so that the
// working copies stay small whatever n is; every slice runs on all cores.
constexpr std::size_t kSlice = std::size_t{1} << 16;

int cutoffs(std::size_t n, const int* l, const double* beta, const int* K, double eps,
            vantrel_cutoff_t* out, int* status) {
  const std::size_t slice = std::min(n, kSlice);
  std::vector<exact::Cutoff> results(slice);
  std::vector<exact::Status> statuses(slice);
  int first = VANTREL_OK;
  for (std::size_t begin = 0; begin < n; begin += slice) {
    const std::size_t m = std::min(slice, n - begin);
    exact::exact_cutoffs(m, l + begin, beta + begin, K + begin, eps, results.data(), statuses.data());
    for (std::size_t i = 0; i < m; ++i) {
      const int s = c_status(statuses[i]);
      out[begin + i] = s == VANTREL_OK ? to_c(results[i]) : kNoCutoff;
      if (status) status[begin + i] = s;
      if (first == VANTREL_OK) first = s;
    }
  }
  return first;
}

}  // namespace
}  // namespace vantrel::lib

using vantrel::lib::guarded;
using vantrel::lib::kNoCutoff;

extern "C" int vantrel_cutoff(int l, double beta, int K, double eps, vantrel_cutoff_t* out) {
  if (!out) return VANTREL_ENULL;
  // *out is written once, after the search: the cutoff, or NaNs for any
  // other status (an exception's included).
  vantrel::exact::Cutoff c;
  const int s = guarded([&] {
    return vantrel::lib::c_status(vantrel::exact::exact_cutoff(l, beta, K, eps, c));
  });
  *out = s == VANTREL_OK ? vantrel::lib::to_c(c) : kNoCutoff;
  return s;
}

extern "C" int vantrel_cutoffs_status(size_t n, const int* l, const double* beta, const int* K,
                                      double eps, vantrel_cutoff_t* out, int* status) {
  if (n == 0) return VANTREL_OK;
  // Every point fails alike: NaNs in out and the status in status, where
  // the caller gave them.
  const auto fail_all = [&](int s) {
    for (std::size_t i = 0; i < n; ++i) {
      if (out) out[i] = kNoCutoff;
      if (status) status[i] = s;
    }
    return s;
  };
  if (!l || !beta || !K || !out) return fail_all(VANTREL_ENULL);
  bool thrown = true;
  const int s = guarded([&] {
    const int first = vantrel::lib::cutoffs(n, l, beta, K, eps, out, status);
    thrown = false;
    return first;
  });
  // Which points were computed before an exception is not known, so none
  // is given.
  return thrown ? fail_all(s) : s;
}

extern "C" int vantrel_cutoffs(size_t n, const int* l, const double* beta, const int* K, double eps,
                               vantrel_cutoff_t* out) {
  return vantrel_cutoffs_status(n, l, beta, K, eps, out, nullptr);
}
