// Table queries: placeholder entry points, so that the library links and
// its callers can be built; every call answers VANTREL_EINTERNAL (after the
// same null-pointer checks as the real ones).
#include "lib/c_boundary.hpp"
#include "vantrel.h"

struct vantrel_table {};

extern "C" int vantrel_table_open(const char* path, vantrel_table** table) {
  if (!path || !table) return VANTREL_ENULL;
  *table = nullptr;
  return VANTREL_EINTERNAL;
}

extern "C" void vantrel_table_close(vantrel_table*) {}

extern "C" int vantrel_table_cutoff(const vantrel_table* table, int, double, int, vantrel_cutoff_t* out) {
  if (!table || !out) return VANTREL_ENULL;
  *out = vantrel::lib::kNoCutoff;
  return VANTREL_EINTERNAL;
}

extern "C" int vantrel_table_cutoffs(const vantrel_table* table, size_t n, const int* l, const double* beta,
                                     const int* K, vantrel_cutoff_t* out, int* status) {
  if (n == 0) return VANTREL_OK;
  if (!table || !l || !beta || !K || !out) return VANTREL_ENULL;
  for (size_t i = 0; i < n; ++i) {
    out[i] = vantrel::lib::kNoCutoff;
    if (status) status[i] = VANTREL_EINTERNAL;
  }
  return VANTREL_EINTERNAL;
}

extern "C" int vantrel_table_header(const vantrel_table* table, vantrel_table_header_t* header) {
  if (!table || !header) return VANTREL_ENULL;
  return VANTREL_EINTERNAL;
}

extern "C" int vantrel_table_multipole(const vantrel_table* table, int, int* l) {
  if (!table || !l) return VANTREL_ENULL;
  return VANTREL_EINTERNAL;
}

extern "C" int vantrel_table_series(const vantrel_table* table, int, int, size_t* n, const double** beta,
                                    const double** x, const double** D) {
  if (!table || !n || !beta || !x || !D) return VANTREL_ENULL;
  return VANTREL_EINTERNAL;
}
