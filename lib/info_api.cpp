// Status texts and the library's version.
#include "vantrel.h"

#ifndef VANTREL_VERSION_TEXT
#error "the build gives the project's version as VANTREL_VERSION_TEXT"
#endif

extern "C" const char* vantrel_strerror(int status) {
  switch (status) {
    case VANTREL_OK: return "success";
    case VANTREL_ENULL: return "a required pointer is null";
    case VANTREL_EL: return "multipole l outside the domain (cutoffs: 2 ... 9506; the function: 0 ... 10000)";
    case VANTREL_EBETA: return "beta is not a number or outside the domain (1e-4 ... 1e10)";
    case VANTREL_EK: return "curvature K is none of -1 (open), 0 (flat), +1 (closed); a table has no flat part";
    case VANTREL_EEPS: return "threshold eps outside the domain (1e-30 ... 1e-3)";
    case VANTREL_ENOMODE: return "closed geometry has no mode here: beta must be an integer above l";
    case VANTREL_ENOCROSSING: return "l Phi does not reach the threshold below its first maximum";
    case VANTREL_ERANGE: return "query outside the table's multipoles or wavenumbers";
    case VANTREL_EOPEN: return "the file cannot be opened or created";
    case VANTREL_EIO: return "reading or writing the file failed";
    case VANTREL_EFORMAT: return "not a table file: foreign, truncated or inconsistent";
    case VANTREL_ENOMEM: return "not enough memory";
    case VANTREL_EREFUSED: return "lmax + 300 is above 3371: the program refuses this table";
    case VANTREL_EINTERNAL: return "internal error: a computation that should not fail did (please report)";
    case VANTREL_ECHI: return "chi is not a number, negative, or beyond the space (closed: above pi)";
    case VANTREL_EARG: return "threshold kind or thread count outside its range";
    default: return "unknown status";
  }
}

extern "C" const char* vantrel_version(void) { return VANTREL_VERSION_TEXT; }
