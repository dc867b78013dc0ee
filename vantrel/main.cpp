// vantrel: writes the table of cutoff points of the hyperspherical Bessel
// functions for open and closed geometry.  Arguments are ignored; the run is
// driven by two integers and a file name typed at the console.
#include "io/console.hpp"
#include "vantrel/run.hpp"

int main() {
  vantrel::io::install_signal_handlers();
  vantrel::run();
}
