// Where the program's table goes and how it shows a solver message: the
// hooks of sweep::assemble_table at the table file and at the console.
#pragma once

#include "sweep/assemble_table.hpp"
#include "sweep/multipole_sweep.hpp"

namespace vantrel::program {

// The records to the table file (io/record_file.hpp), each written as it
// comes.
sweep::RecordSink record_file_sink();

// The solver's message shown to the operator, who resumes the run or ends
// it (io/operator_pause.hpp).
sweep::PauseHook console_pause();

}  // namespace vantrel::program
