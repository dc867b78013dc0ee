// A placeholder for the exact cutoff, so that the library links before the
// real one is there: every point answers Status::internal with NaNs.
#include <cmath>
#include <limits>

#include "exact/exact_cutoff.hpp"

namespace vantrel::exact {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

Status exact_cutoff(std::int32_t, double, std::int32_t, double, Cutoff& out) {
  out = {kNaN, kNaN, kNaN};
  return Status::internal;
}

Status exact_cutoffs(std::size_t n, const std::int32_t*, const double*, const std::int32_t*, double,
                     Cutoff* out, Status* status, unsigned) {
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = {kNaN, kNaN, kNaN};
    if (status) status[i] = Status::internal;
  }
  return n ? Status::internal : Status::ok;
}

}  // namespace vantrel::exact
