/*
 * Binds the sweep's console hooks: the pause forwards the sweep's message to the operator's pause,
 * and an evaluator context refused for closed geometry prints the guard lines and stops.
 */
#include "vantrel/console_sweep.hpp"

#include "io/console_line.hpp"
#include "io/diagnostics.hpp"
#include "io/operator_pause.hpp"

namespace vantrel {

PauseHook console_pause() {
  // The hook needs no state, so its context pointer is null and the lambda ignores it.
  return {[](void*, std::string_view message) { io::operator_pause(message); }, nullptr};
}

void refuse_mode() {
  io::write_console_line("Illegal for closed Universes");
  io::write_console_line("must have beta> l");
  io::stop_run();
}

bessel::Context checked_context(const bessel::Mode& mode) {
  bessel::Context ctx;
  if (bessel::make_context(mode, ctx) == bessel::Status::closed_needs_beta_above_l) refuse_mode();
  return ctx;
}

}  // namespace vantrel
