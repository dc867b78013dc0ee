// The C interface's table functions over query::TableQuery.  Nothing here
// throws across the boundary: every failure is a status.
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <new>

#include "vantrel.h"
#include "query/table_query.hpp"

// Owns the query through the handle; vantrel_table_close deletes the handle and with it the query
// and its table.
struct vantrel_table {
  std::unique_ptr<vantrel::query::TableQuery> query;
};

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void set_nan(vantrel_cutoff_t* out) {
  // A null out is skipped, so callers may pass null for results they do not want.
  if (out) *out = {kNaN, kNaN, kNaN};
}

}  // namespace

extern "C" {

int vantrel_table_open(const char* path, vantrel_table** table) {
  // The handle is cleared before any check so that a caller sees null after every failure.
  if (table) *table = nullptr;
  if (!path || !table) return VANTREL_ENULL;
  std::unique_ptr<vantrel::query::TableQuery> query;
  int status;
  try {
    // The name is copied into a std::string on the way in: that copy may
    // throw, and nothing may leave a C function as an exception.
    status = vantrel::query::TableQuery::open(path, query);
  } catch (const std::bad_alloc&) {
    return VANTREL_ENOMEM;
  } catch (...) {
    return VANTREL_EINTERNAL;
  }
  if (status != VANTREL_OK) return status;
  // The nothrow form turns a failed allocation into a status instead of an exception; the query
  // still held in the local unique_ptr is freed on that return.
  vantrel_table* t = new (std::nothrow) vantrel_table;
  if (!t) return VANTREL_ENOMEM;
  t->query = std::move(query);
  *table = t;
  return VANTREL_OK;
}

void vantrel_table_close(vantrel_table* table) { delete table; }

int vantrel_table_cutoff(const vantrel_table* table, int l, double beta, int K,
                         vantrel_cutoff_t* out) {
  if (!table || !out) {
    set_nan(out);
    return VANTREL_ENULL;
  }
  // TableQuery::cutoff fills c with NaNs on every failing status, so out is written in all cases.
  vantrel::query::QueryCutoff c;
  const int status = table->query->cutoff(l, beta, K, c);
  *out = {c.x, c.D, c.err};
  return status;
}

int vantrel_table_cutoffs(const vantrel_table* table, size_t n, const int* l, const double* beta,
                          const int* K, vantrel_cutoff_t* out, int* status) {
  // A zero count succeeds before the pointer checks, so null arrays are accepted when n is 0.
  if (n == 0) return VANTREL_OK;
  if (!table || !l || !beta || !K || !out) {
    for (size_t i = 0; i < n; ++i) {
      set_nan(out ? out + i : nullptr);
      if (status) status[i] = VANTREL_ENULL;
    }
    return VANTREL_ENULL;
  }
  // Holds the first failing status in input order while later entries are still computed: statuses
  // OK, ERANGE, EBETA give ERANGE.
  int first = VANTREL_OK;
  for (size_t i = 0; i < n; ++i) {
    vantrel::query::QueryCutoff c;
    const int s = table->query->cutoff(l[i], beta[i], K[i], c);
    out[i] = {c.x, c.D, c.err};
    if (status) status[i] = s;
    if (s != VANTREL_OK && first == VANTREL_OK) first = s;
  }
  return first;
}

int vantrel_table_header(const vantrel_table* table, vantrel_table_header_t* header) {
  if (!table || !header) return VANTREL_ENULL;
  const vantrel::table::CutoffTable& t = table->query->table();
  header->ltop = t.header.ltop;
  header->betamax = t.header.betamax;
  header->betamin = t.header.betamin;
  header->nperfold = t.header.nperfold;
  header->nintbeta = t.header.nintbeta;
  header->nl = static_cast<int>(t.header.lvalues.size());
  header->nbeta = t.layout.nbeta;
  return VANTREL_OK;
}

int vantrel_table_multipole(const vantrel_table* table, int index, int* l) {
  if (!table || !l) return VANTREL_ENULL;
  const auto& lvalues = table->query->table().header.lvalues;
  // The negative test comes before the cast, which would otherwise wrap a negative index into a
  // huge one.
  if (index < 0 || static_cast<std::size_t>(index) >= lvalues.size()) return VANTREL_ERANGE;
  *l = lvalues[static_cast<std::size_t>(index)];
  return VANTREL_OK;
}

int vantrel_table_series(const vantrel_table* table, int l, int K, size_t* n, const double** beta,
                         const double** x, const double** D) {
  // Every output is reset first, so a failure leaves a zero count and null pointers.
  if (n) *n = 0;
  if (beta) *beta = nullptr;
  if (x) *x = nullptr;
  if (D) *D = nullptr;
  if (!table || !n) return VANTREL_ENULL;
  if (K != -1 && K != 1) return VANTREL_EK;
  const std::int32_t index = table->query->index_of(l);
  // A negative index means l has no stored block, including a multipole that lies between stored
  // ones.
  if (index < 0) return VANTREL_ERANGE;
  const vantrel::table::MultipoleBlock& b =
      table->query->table().blocks[static_cast<std::size_t>(index)];
  const vantrel::table::CutoffSeries& s = (K == -1) ? b.open : b.closed;
  *n = s.size();
  // The pointers refer to the table's own arrays and stay valid only until the handle is closed.
  if (beta) *beta = s.beta.data();
  if (x) *x = s.x.data();
  if (D) *D = s.D.data();
  return VANTREL_OK;
}

}  // extern "C"
