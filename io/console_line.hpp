// Console lines: the layout of a prompt or message line and its unbuffered
// output.  Every line goes to the operating system in one write the moment
// it is complete, so whatever ends the process loses no output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vantrel::io {

// Writes " " + text [+ 12-character right-justified number] + "\n" to
// standard output in one write.  A failed write ends the run (38, unit -1).
void write_console_line(std::string_view text);
void write_console_line(std::string_view text, std::int32_t value);

// Number of characters the line layout gives a line, line feed included:
// text.size() + 2, or text.size() + 14 with a number.
inline constexpr std::size_t console_line_length(std::string_view text, bool with_value) {
  return text.size() + (with_value ? 14 : 2);
}

// Lays out one console line into `out` (no terminating NUL); returns its
// length, or 0 when it does not fit in `capacity`.  Pure; used by
// write_console_line.
std::size_t format_console_line(std::string_view text, const std::int32_t* value, char* out,
                                std::size_t capacity);

}  // namespace vantrel::io
