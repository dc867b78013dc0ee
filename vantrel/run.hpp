// One run of the program: the dialogue, the header, the sweep, the stop.
#pragma once

namespace vantrel::program {

[[noreturn]] void run();

}  // namespace vantrel::program
