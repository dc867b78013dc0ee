// Status texts and the library's version.
#include "vantrel.h"

#ifndef VANTREL_VERSION_TEXT
#error "the build gives the project's version as VANTREL_VERSION_TEXT"
#endif

extern "C" const char* vantrel_strerror(int status) {
  switch (status) {
    case VANTREL_OK: return "success";
    case VANTREL_ENULL: return "a required pointer is null";
    case VANTREL_EL: return "multipole l outside the domain (1 ... 9506)";
    case VANTREL_EBETA: return "beta is not a number or outside the domain (1e-4 ... 1e10)";
    case VANTREL_EK: return "curvature K is neither -1 (open) nor +1 (closed)";
    case VANTREL_EEPS: return "threshold (eps or phimin) outside the domain (1e-30 ... 1e-3), or an unknown threshold kind";
    case VANTREL_ENOMODE: return "closed geometry has no mode here: beta must be an integer above l (within 1e-9 relative); the nearest mode is nearbyint(beta), at least l + 1";
    case VANTREL_ENOCROSSING: return "the function (l Phi, or Phi) does not reach the threshold below its first maximum";
    case VANTREL_ERANGE: return "outside the table's range: a multipole or wavenumber it does not cover (its multipoles: vantrel_table_multipole; its betas: vantrel_table_series)";
    case VANTREL_EOPEN: return "the file cannot be opened or created";
    case VANTREL_EIO: return "reading or writing the file failed";
    case VANTREL_EFORMAT: return "not a table file: foreign, truncated or inconsistent";
    case VANTREL_ENOMEM: return "not enough memory";
    case VANTREL_EREFUSED: return "lmax + 300 is above 3371: the program refuses this table";
    case VANTREL_ENOCUTOFF: return "l = 0 has no cutoff: Phi_0 is 1 at chi = 0, above any threshold";
    case VANTREL_EINTERNAL: return "internal error: a computation that should not fail did (please report)";
    default: return "unknown status";
  }
}

extern "C" const char* vantrel_version(void) { return VANTREL_VERSION_TEXT; }
