// vantrel: writes the table of cutoff points of the hyperspherical Bessel
// functions for open and closed geometry.  Arguments are ignored; the run is
// driven by two integers and a file name typed at the console.
#include <new>

#include "io/diagnostics.hpp"
#include "io/signals.hpp"
#include "vantrel/run.hpp"

int main() {
  vantrel::io::install_signal_handlers();
  try {
    vantrel::program::run();
  } catch (const std::bad_alloc&) {
    // Diagnostic 41 and its exit status, never an abort; the table holds
    // the records written so far, each whole.
    vantrel::io::fail_out_of_memory();
  }
}
