// The program's table, written by the library through the program's own
// assembly (sweep::assemble_table, the sweep on all cores), into a file that
// appears whole or not at all, with no console.  A search the program
// would pause on for the operator goes on at once, as it does after the
// operator's answer, and is counted instead.  A caller may stop the
// writing through a flag it sets from another thread or a signal handler:
// it is read with every record and before the file takes the
// destination's place.
#include <cstdint>
#include <memory>
#include <string_view>

#include "lib/atomic_file.hpp"
#include "lib/c_boundary.hpp"
#include "sweep/assemble_table.hpp"
#include "table/grid.hpp"
#include "table/header.hpp"
#include "table/multipoles.hpp"
#include "table/record_format.hpp"
#include "vantrel.h"

namespace vantrel::lib {
namespace {

// A write that failed inside the table's record sink: it ends the table.
struct WriteFailed {};
// The caller asked the writing to stop: it ends the table too.
struct Cancelled {};

// Everything one call writes with: nothing is shared between calls.
struct TableWrite {
  AtomicFile file;
  long pauses = 0;
  const volatile int* cancel = nullptr;

  bool cancelled() const { return cancel && __atomic_load_n(cancel, __ATOMIC_RELAXED) != 0; }
  void stop_if_cancelled() const {
    if (cancelled()) throw Cancelled{};
  }

  template <class Record>
  void put(const Record& r) {
    if (file.write(r.data(), r.size()) != VANTREL_OK) throw WriteFailed{};
  }
};

int write_table(std::int32_t lmax, std::int32_t ketamax, const char* path, long* solver_reports,
                const volatile int* cancel) {
  if (table::top_multipole(lmax) > table::kTopMultipoleLimit) return VANTREL_EREFUSED;
  const table::TableHeader header = table::run_header(lmax, ketamax);
  auto grid = std::make_unique<table::Grid>();

  TableWrite w;
  w.cancel = cancel;
  if (w.cancelled()) return VANTREL_ECANCELED;
  if (const int s = w.file.open(path); s != VANTREL_OK) return s;
  try {
    const sweep::RecordSink records{
        [](void* c, std::int32_t v) { static_cast<TableWrite*>(c)->put(table::frame_int_record(v)); },
        [](void* c, double v) {
          auto& tw = *static_cast<TableWrite*>(c);
          tw.put(table::frame_real_record(v));
          tw.stop_if_cancelled();
        },
        &w};
    const sweep::PauseHook count{[](void* c, std::string_view) {
                                   auto& tw = *static_cast<TableWrite*>(c);
                                   ++tw.pauses;
                                   tw.stop_if_cancelled();
                                 },
                                 &w};
    sweep::SweepOptions options;
    options.threads = exact::default_threads();  // the count every batch of the library takes
    sweep::assemble_table(header, *grid, records, count, options);
    w.stop_if_cancelled();
  } catch (const WriteFailed&) {
    return VANTREL_EIO;
  } catch (const Cancelled&) {
    return VANTREL_ECANCELED;
  }
  if (const int s = w.file.commit(); s != VANTREL_OK) return s;
  if (solver_reports) *solver_reports = w.pauses;
  return VANTREL_OK;
}

}  // namespace
}  // namespace vantrel::lib

extern "C" int vantrel_write_table_cancellable(int lmax, int ketamax, const char* path, long* solver_reports,
                                               const volatile int* cancel) {
  if (solver_reports) *solver_reports = 0;
  if (!path) return VANTREL_ENULL;
  return vantrel::lib::guarded(
      [&] { return vantrel::lib::write_table(lmax, ketamax, path, solver_reports, cancel); });
}

extern "C" int vantrel_write_table_report(int lmax, int ketamax, const char* path, long* solver_reports) {
  return vantrel_write_table_cancellable(lmax, ketamax, path, solver_reports, nullptr);
}

extern "C" int vantrel_write_table(int lmax, int ketamax, const char* path) {
  return vantrel_write_table_report(lmax, ketamax, path, nullptr);
}
