// The three console reads over a line source: two list-directed integers,
// one 80-character name field, the operator's answer at a pause.  They
// interpret the characters of the lines; where the characters come from is
// the input source's business (input_source.hpp).  Failures come back as a
// status; the console reads (console_reads.hpp) and the operator pause
// (operator_pause.hpp) turn a failure into its diagnostic.
#pragma once

#include <cstddef>
#include <cstdint>

#include "io/input_source.hpp"
#include "io/name_field.hpp"

namespace vantrel::io {

// 0 for success, otherwise the diagnostic number of the failure.
enum class ReadStatus : int {
  ok = 0,
  end_of_file = 24,
  read_error = 39,        // the system failed a read; see InputSource::os_error()
  syntax_error = 59,
  conversion_error = 64,
};

// List-directed read of two integers; see console_reads.hpp.  On a failure the
// integers hold whatever values had been assigned before it.
ReadStatus parse_two_integers(InputSource& in, std::int32_t& first, std::int32_t& second);

// The next whole line into the field: first 80 characters, blank padded.
ReadStatus read_name_line(InputSource& in, NameField& field);

// The operator's answer at a pause: characters up to a line feed or a NUL,
// at most 79 of them (the rest of a longer line stays for the next read).
// Returns end_of_file when input ends before any character or line end.
// On success answer[length] is a NUL.
ReadStatus read_pause_answer(InputSource& in, char (&answer)[80], std::size_t& length);

}  // namespace vantrel::io
