// Status texts, the library's version and its domain.
#include "exact/exact_cutoff.hpp"
#include "vantrel.h"

#ifndef VANTREL_VERSION_TEXT
#error "the build gives the project's version as VANTREL_VERSION_TEXT"
#endif

// The C header's domain is the exact cutoff's: the macros are what C,
// Fortran (by vantrel_domain) and Python callers see, the constants are what
// the search checks.
static_assert(VANTREL_L_MIN == vantrel::exact::kMinL && VANTREL_L_MAX == vantrel::exact::kMaxL);
// Each pair must be equal at compile time, so moving one end of the domain in the header without
// the search's constant, or the other way round, stops the build instead of showing callers a
// domain the search does not check.
static_assert(VANTREL_BETA_MIN == vantrel::exact::kMinBeta && VANTREL_BETA_MAX == vantrel::exact::kMaxBeta);
static_assert(VANTREL_EPS_MIN == vantrel::exact::kMinEps && VANTREL_EPS_MAX == vantrel::exact::kMaxEps);
// The mode tolerance is tied the same way; the VANTREL_ENOMODE text below quotes it.
static_assert(VANTREL_MODE_TOLERANCE == vantrel::exact::kModeTolerance);

// The texts name the domain's ends as the header spells them.
#define VANTREL_TEXT_(x) #x
// Two levels so that the argument macro is expanded before # turns it into text: with
// VANTREL_TEXT_ alone the text would hold the macro's name, not its value.
#define VANTREL_TEXT(x) VANTREL_TEXT_(x)

// Every status maps to a string literal, so the pointer lives as long as the program and is never
// freed by the caller; no status gives null.
extern "C" const char* vantrel_strerror(int status) {
  switch (status) {
    case VANTREL_OK: return "success";
    case VANTREL_ENULL: return "a required pointer is null";
    case VANTREL_EL:
      // Adjacent literals are joined at compile time into one string, so the text follows the
      // header's values whenever they change.
      return "multipole l outside the domain (cutoffs: " VANTREL_TEXT(VANTREL_L_MIN) " ... " VANTREL_TEXT(
          VANTREL_L_MAX) "; the function: 0 ... " VANTREL_TEXT(VANTREL_PHI_L_MAX) ")";
    case VANTREL_EBETA:
      return "beta is not a number or outside the domain (" VANTREL_TEXT(VANTREL_BETA_MIN) " ... " VANTREL_TEXT(
          VANTREL_BETA_MAX) ")";
    case VANTREL_EK: return "curvature K is none of -1 (open), 0 (flat), +1 (closed); a table has no flat part";
    case VANTREL_EEPS:
      return "threshold (eps or phimin) outside the domain (" VANTREL_TEXT(VANTREL_EPS_MIN) " ... " VANTREL_TEXT(
          VANTREL_EPS_MAX) ")";
    case VANTREL_ENOMODE:
      return "closed geometry has no mode here: beta must be an integer above l (within " VANTREL_TEXT(
          VANTREL_MODE_TOLERANCE) " relative); the nearest mode is nearbyint(beta), at least l + 1";
    case VANTREL_ENOCROSSING: return "the function (l Phi, or Phi) does not reach the threshold below its first maximum";
    case VANTREL_ERANGE:
      return "outside the table's range: a multipole or wavenumber it does not cover (its multipoles: "
             "vantrel_table_multipole; its betas: vantrel_table_series)";
    case VANTREL_EOPEN: return "the file cannot be opened or created";
    case VANTREL_EIO: return "reading or writing the file failed";
    case VANTREL_EFORMAT: return "not a table file: foreign, truncated or inconsistent";
    case VANTREL_ENOMEM: return "not enough memory";
    case VANTREL_EREFUSED: return "lmax + 300 is above 3371: the program refuses this table";
    case VANTREL_ENOCUTOFF: return "l = 0 has no cutoff: Phi_0 is 1 at chi = 0, above any threshold";
    case VANTREL_EINTERNAL: return "internal error: a computation that should not fail did (please report)";
    case VANTREL_ECHI: return "chi is not a number, negative, or beyond the space (closed: above pi)";
    case VANTREL_EARG: return "threshold kind or thread count outside its range";
    case VANTREL_ECANCELED: return "cancelled at the caller's request: nothing was written";
    // Any other int, including a status the header adds without a case here, gets this text.
    default: return "unknown status";
  }
}

// The build must define VANTREL_VERSION_TEXT (the #error above stops it otherwise); the literal
// lives for the whole program.
extern "C" const char* vantrel_version(void) { return VANTREL_VERSION_TEXT; }

// Fills all seven fields from the header's macros, which the asserts above tie to the search's
// constants; on a null pointer nothing is written.
extern "C" int vantrel_domain(vantrel_domain_t* domain) {
  if (!domain) return VANTREL_ENULL;
  *domain = {VANTREL_L_MIN,   VANTREL_L_MAX,   VANTREL_BETA_MIN,  VANTREL_BETA_MAX,
             VANTREL_EPS_MIN, VANTREL_EPS_MAX, VANTREL_EPS_TABLE};
  return VANTREL_OK;
}
