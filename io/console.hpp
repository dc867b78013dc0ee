// Console conventions: line layout, the two console reads, the operator
// pause, the stop, and the diagnostics that end a run after a failed
// console or file operation.
//
// Every line goes to the operating system in one write() the moment it is
// complete; nothing is buffered in the program, so whatever ends the process
// (a stop, a diagnostic, a signal) loses no output.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vantrel::io {

// Channel numbers shown in diagnostics.
inline constexpr int kUnitConsoleOut = -1;
inline constexpr int kUnitConsoleIn = -4;
inline constexpr int kUnitTable = 9;

// The label that starts every diagnostic line.
inline constexpr std::string_view kDiagnosticLabel = "vantrel";

// One 80-character, blank-padded text field as typed by the operator.
using NameField = std::array<char, 80>;

// Installs the SIGINT/SIGTERM handlers that end the run (diagnostics 69 and
// 78, exit status 1, table file closed).  Called first thing in main, on the
// thread that will write the table: the handlers act on that thread only,
// and pass a signal that lands on any other thread on to it.  The diagnostic
// is dropped when standard error cannot take it within a second.
// SIGINT keeps an "ignore" disposition inherited from the parent; both
// signals are unblocked.  SIGPIPE is ignored so that writing to a closed
// pipe is reported as a failed write (diagnostic 38) instead of killing the
// process without a word; SIGXFSZ likewise, so that a table file meeting
// the file size limit (ulimit -f) is a failed write, not a silent death.
void install_signal_handlers();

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

// List-directed read of two integers from the next input line(s).  Values
// the input leaves empty keep what the integers held.  Never returns on
// failure (24, 39, 59, 64 on unit -4).
void read_two_integers(std::int32_t& first, std::int32_t& second);

// Fills the field from the next input line: first 80 characters, blank
// padded.  Never returns on failure (24, 39).
void read_name_field(NameField& field);

// Shows the message and waits for the operator (terminal answer, or SIGTERM
// when standard input is neither a terminal nor a socket).  Returns when
// the run resumes; ends the process with status 0 otherwise (an answer that
// is not a leading part of CONTINUE, or end of input).  A failed read of the
// answer ends the run with diagnostic 39 on unit -4.
void operator_pause(std::string_view message);

// True when the operator's answer at a pause resumes the run: after
// upper-casing a-z and removing leading and trailing blanks it is empty or a
// leading part of "CONTINUE".  Pure.
bool pause_answer_resumes(std::string_view answer);

// Ends the run: writes nothing, closes the table file, exit status 0.
// Ends the process at once (_exit): no static destructors, no stdio flush;
// the program's output all goes through the unbuffered functions above.
[[noreturn]] void stop_run();

// The run could not have the memory it needs: writes "severe (41):
// insufficient virtual memory", closes the table file (whole records only)
// and exits with status 41 (_exit, as stop_run).
inline constexpr int kOutOfMemory = 41;
[[noreturn]] void fail_out_of_memory();

// Writes the diagnostic (preceded by the system's error text when os_error
// is non-zero), closes the table file and exits with `number` as status
// (_exit, as stop_run).
[[noreturn]] void fail_io(int number, int channel, std::string_view file, int os_error = 0);

}  // namespace vantrel::io
