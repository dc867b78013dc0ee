// The endings of a run: the stop, the diagnostics of a failed console or
// file operation, and the step every ending takes before the process exits
// (closing the table file).
//
// Every ending uses _exit: worker threads may be running, and nothing of the
// program is left in a buffer (every line and every record has already been
// handed to the system), so no static destructor and no stdio flush is
// wanted.
//
// This unit knows nothing of the table file: the record file registers its
// close routine here when it opens a file (register_ending_close), so that
// the endings need not depend on the file they close.
#pragma once

#include <string_view>

namespace vantrel::io {

// Channel numbers shown in diagnostics.
inline constexpr int kUnitConsoleOut = -1;
inline constexpr int kUnitConsoleIn = -4;
inline constexpr int kUnitTable = 9;

// The numbers of the file and console diagnostics, each also the exit
// status of the run it ends (the messages are diagnostics.cpp's; the read
// failures' numbers are ReadStatus's, list_directed.hpp).
inline constexpr int kAccessDenied = 9;
inline constexpr int kRewindError = 20;
inline constexpr int kFileNotFound = 29;
inline constexpr int kOpenFailure = 30;
inline constexpr int kWriteError = 38;
inline constexpr int kNoSuchDevice = 42;
inline constexpr int kFileNameError = 43;
inline constexpr int kWriteReadOnly = 47;

// The label that starts every diagnostic line.
inline constexpr std::string_view kDiagnosticLabel = "vantrel";

// The routine every ending runs before the process exits.  One routine; a
// later registration replaces the earlier one.  It must be
// async-signal-safe: the signal handlers run it too.
using EndingClose = void (*)() noexcept;
void register_ending_close(EndingClose close) noexcept;

// Runs the registered routine, if any.  Async-signal-safe.
void close_before_ending() noexcept;

// Ends the run: writes nothing, closes the table file, exit status 0.
[[noreturn]] void stop_run();

// The run could not have the memory it needs: writes "severe (41):
// insufficient virtual memory", closes the table file (whole records only)
// and exits with status 41.
inline constexpr int kOutOfMemory = 41;
[[noreturn]] void fail_out_of_memory();

// Writes the diagnostic (preceded by the system's error text when os_error
// is non-zero), closes the table file and exits with `number` as status.
[[noreturn]] void fail_io(int number, int channel, std::string_view file, int os_error = 0);

// fail_io for standard input (unit -4), naming the terminal's device path,
// or "stdin" when standard input is not a terminal.
[[noreturn]] void fail_console_read(int number, int os_error);

// Diagnostic 38 (kWriteError) for a failed write to standard output (unit -1), naming the
// terminal's device path or "stdout".  `failure` is the result of
// write_all (descriptor_output.hpp): an errno, or -1 for a write that took
// nothing without a reason.
[[noreturn]] void fail_console_write(int failure);

}  // namespace vantrel::io
