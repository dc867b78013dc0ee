// What every C entry point does at the boundary: no exception crosses it.
// A function body runs inside `guarded`, which turns std::bad_alloc into
// VANTREL_ENOMEM and anything else into VANTREL_EINTERNAL, and the internal
// statuses are checked to be the C statuses.
#pragma once

#include <limits>
#include <new>

#include "exact/exact_cutoff.hpp"
#include "vantrel.h"

namespace vantrel::lib {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr vantrel_cutoff_t kNoCutoff{kNaN, kNaN, kNaN};

// Runs body() (which returns a status); on an exception returns the status
// that stands for it.
template <class Body>
int guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return VANTREL_ENOMEM;
  } catch (...) {
    return VANTREL_EINTERNAL;
  }
}

// The exact cutoff's statuses carry the C values.
static_assert(static_cast<int>(exact::Status::ok) == VANTREL_OK);
static_assert(static_cast<int>(exact::Status::bad_l) == VANTREL_EL);
static_assert(static_cast<int>(exact::Status::bad_beta) == VANTREL_EBETA);
static_assert(static_cast<int>(exact::Status::bad_K) == VANTREL_EK);
static_assert(static_cast<int>(exact::Status::bad_eps) == VANTREL_EEPS);
static_assert(static_cast<int>(exact::Status::no_mode) == VANTREL_ENOMODE);
static_assert(static_cast<int>(exact::Status::no_crossing) == VANTREL_ENOCROSSING);
static_assert(static_cast<int>(exact::Status::internal) == VANTREL_EINTERNAL);
static_assert(static_cast<int>(exact::Status::bad_chi) == VANTREL_ECHI);
static_assert(static_cast<int>(exact::Status::bad_arg) == VANTREL_EARG);
static_assert(static_cast<int>(exact::Status::no_cutoff) == VANTREL_ENOCUTOFF);

// An internal status as a C status; a value that is none of them is an
// internal fault.
inline int c_status(exact::Status s) {
  switch (s) {
    case exact::Status::ok:
    case exact::Status::bad_l:
    case exact::Status::bad_beta:
    case exact::Status::bad_K:
    case exact::Status::bad_eps:
    case exact::Status::no_mode:
    case exact::Status::no_crossing:
    case exact::Status::internal:
    case exact::Status::bad_chi:
    case exact::Status::bad_arg:
    case exact::Status::no_cutoff:
      return static_cast<int>(s);
  }
  return VANTREL_EINTERNAL;
}

}  // namespace vantrel::lib
