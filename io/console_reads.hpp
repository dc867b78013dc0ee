// The two console reads of the run's dialogue, from standard input.  They
// share one input position with the operator pause (console_input(),
// input_source.hpp); the grammar is list_directed.hpp's, and a failure ends
// the run with its diagnostic on unit -4.
#pragma once

#include <cstdint>

#include "io/name_field.hpp"

namespace vantrel::io {

// List-directed read of two integers from the next input line(s).  Values
// the input leaves empty keep what the integers held.  Never returns on
// failure (24, 39, 59, 64 on unit -4).
void read_two_integers(std::int32_t& first, std::int32_t& second);

// Fills the field from the next input line: first 80 characters, blank
// padded.  Never returns on failure (24, 39).
void read_name_field(NameField& field);

}  // namespace vantrel::io
