#include "vantrel/run.hpp"

#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "io/console_line.hpp"
#include "io/console_reads.hpp"
#include "io/diagnostics.hpp"
#include "io/record_file.hpp"
#include "sweep/assemble_table.hpp"
#include "table/grid.hpp"
#include "table/header.hpp"
#include "table/multipoles.hpp"
#include "vantrel/table_hooks.hpp"

namespace vantrel::program {

namespace {

// The seven lines shown for a request above the multipole limit.  The top
// multipole is shown as the true sum lmax + 300, also for an lmax so large
// that the sum leaves the 32-bit range.
void refuse(std::int32_t lmax) {
  io::write_console_line("Sorry there is a maximum l of ", table::kTopMultipoleLimit);
  char line[64];
  std::snprintf(line, sizeof line, "The code needs to calculate upto%12" PRId64,
                table::top_multipole(lmax));
  io::write_console_line(line);
  io::write_console_line("300 more than what you asked.");
  io::write_console_line("Please increase l0max in ");
  io::write_console_line("morvask, vantrel,");
  io::write_console_line("pelquin,dastrove and fenwisk");
  io::write_console_line("in all places where it appears");
}

// The grid of the run, sized once.
table::Grid grid;

}  // namespace

void run() {
  io::write_console_line("Maximum value of l,keta: (1500,3000)");
  std::int32_t lmax = 0;
  std::int32_t ketamax = 0;
  io::read_two_integers(lmax, ketamax);

  // Compared in 64 bits: lmax + 300 must not overflow for lmax near the top
  // of the 32-bit range.
  if (table::top_multipole(lmax) > table::kTopMultipoleLimit) {
    refuse(lmax);
    io::stop_run();
  }

  const table::TableHeader header = table::run_header(lmax, ketamax);

  io::write_console_line("Enter output filename");
  io::NameField filename;
  io::read_name_field(filename);
  io::open_record_file(filename);
  io::rewind_record_file();

  sweep::assemble_table(header, grid, record_file_sink(), console_pause());
  io::stop_run();
}

}  // namespace vantrel::program
