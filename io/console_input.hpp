// Standard input taken as lines, and the three kinds of console read over it
// (two list-directed integers, one 80-character name field, the operator's
// answer at a pause).  These functions report failures as a status; the
// console layer (console.hpp) turns a failure into its diagnostic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "io/console.hpp"

namespace vantrel::io {

// 0 for success, otherwise the diagnostic number of the failure.
enum class ReadStatus : int {
  ok = 0,
  end_of_file = 24,
  read_error = 39,        // the system failed a read; see InputSource::os_error()
  syntax_error = 59,
  conversion_error = 64,
};

// One shared input position over a file descriptor (or, for tests and
// fuzzing, over bytes in memory).  Lines end at a line feed; one carriage
// return before it is dropped; a last line without a line feed still counts.
// When the descriptor is not a regular file, no byte beyond the current line
// is ever taken from it.
class InputSource {
 public:
  explicit InputSource(int fd);
  explicit InputSource(std::string_view bytes);

  // ... (implementation-defined members)

  int os_error() const { return os_error_; }

 private:
  int os_error_ = 0;
  // ... (implementation-defined members)
};

// The process-wide source over standard input.
InputSource& console_input();

// List-directed read of two integers; see console.hpp.  On a failure the
// integers hold whatever values had been assigned before it.
ReadStatus parse_two_integers(InputSource& in, std::int32_t& first, std::int32_t& second);

// The next whole line into the field: first 80 characters, blank padded.
ReadStatus read_name_line(InputSource& in, NameField& field);

// The operator's answer at a pause: characters up to a line feed or a NUL,
// at most 79 of them (the rest of a longer line stays for the next read).
// Returns end_of_file when input ends before any character or line end.
ReadStatus read_pause_answer(InputSource& in, char (&answer)[80], std::size_t& length);

}  // namespace vantrel::io
