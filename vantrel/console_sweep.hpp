// The sweep's hooks at the console: the operator's pause, and the
// evaluator's guard as the program shows it.
#pragma once

#include "bessel/evaluator.hpp"
#include "sweep/sweep.hpp"

namespace vantrel {

// The pause at the console (the program's hook).
PauseHook console_pause();

// The evaluator's context of `mode`.  A mode the evaluator refuses (closed
// geometry with beta not above l; the sweep never asks for one) writes the
// two guard lines and stops the run.
bessel::Context checked_context(const bessel::Mode& mode);

// The same two lines and the stop, for a RefusedMode that reached the run.
[[noreturn]] void refuse_mode();

}  // namespace vantrel
