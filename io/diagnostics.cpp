/*
 * Every ending here runs the registered close routine and then calls _exit. All but stop_run first
 * write a severe diagnostic line to standard error through DescriptorOutput and exit with that
 * diagnostic's number. fail_console_read and fail_console_write supply the unit and a file name
 * taken from the console descriptor before calling fail_io. The close routine sits in an atomic
 * pointer that register_ending_close stores and close_before_ending loads.
 */
#include "io/diagnostics.hpp"

#include <unistd.h>

#include <atomic>
#include <cstring>

#include "io/descriptor_output.hpp"

namespace vantrel::io {

namespace {

// Read by the signal handlers, hence lock-free.
std::atomic<EndingClose> g_ending_close{nullptr};
static_assert(std::atomic<EndingClose>::is_always_lock_free, "read in signal handlers");

// 24, 39, 59 and 64 are ReadStatus's read failures, and any unlisted number reads as a generic
// input/output error.
std::string_view diagnostic_message(int number) {
  switch (number) {
    case kAccessDenied: return "permission to access file denied";
    case kRewindError: return "REWIND error";
    case 24: return "end-of-file during read";
    case kFileNotFound: return "file not found";
    case kOpenFailure: return "open failure";
    case kWriteError: return "error during write";
    case 39: return "error during read";
    case kOutOfMemory: return "insufficient virtual memory";
    case kNoSuchDevice: return "no such device";
    case kFileNameError: return "file name specification error";
    case kWriteReadOnly: return "write to READONLY file";
    case 59: return "list-directed I/O syntax error";
    case 64: return "input conversion error";
    default: return "input/output error";
  }
}

// The file name shown in a console diagnostic: the terminal's device path,
// or the stream's own name when it is not a terminal.
struct ConsoleName {
  char text[256];
};

ConsoleName console_name(int fd) {
  ConsoleName name{};
  // When ttyname_r fails, for instance because the path does not fit the 256-byte buffer, the
  // stream's name is shown instead.
  if (::isatty(fd) != 1 || ::ttyname_r(fd, name.text, sizeof name.text) != 0) {
    std::strcpy(name.text, fd == STDIN_FILENO ? "stdin" : "stdout");
  }
  return name;
}

}  // namespace

void register_ending_close(EndingClose close) noexcept { g_ending_close = close; }

void close_before_ending() noexcept {
  // The pointer is loaded once, so a registration in between cannot make the check and the call
  // see different routines.
  if (const EndingClose close = g_ending_close; close != nullptr) close();
}

void stop_run() {
  close_before_ending();
  ::_exit(0);
}

void fail_out_of_memory() {
  DescriptorOutput line(STDERR_FILENO);
  line << kDiagnosticLabel << ": severe (" << static_cast<long long>(kOutOfMemory)
       << "): " << diagnostic_message(kOutOfMemory) << "\n";
  line.flush();
  close_before_ending();
  ::_exit(kOutOfMemory);
}

void fail_io(int number, int channel, std::string_view file, int os_error) {
  if (os_error != 0) {
    DescriptorOutput line(STDERR_FILENO);
    line << kDiagnosticLabel << ": " << std::string_view(std::strerror(os_error)) << "\n";
    line.flush();
  }
  DescriptorOutput line(STDERR_FILENO);
  line << kDiagnosticLabel << ": severe (" << static_cast<long long>(number)
       << "): " << diagnostic_message(number) << ", unit " << static_cast<long long>(channel)
       << ", file " << file << "\n";
  line.flush();
  close_before_ending();
  ::_exit(number);
}

void fail_console_read(int number, int os_error) {
  fail_io(number, kUnitConsoleIn, console_name(STDIN_FILENO).text, os_error);
}

void fail_console_write(int failure) {
  // -1 (a write that took nothing) has no errno, so no system text line is written before the
  // diagnostic.
  fail_io(kWriteError, kUnitConsoleOut, console_name(STDOUT_FILENO).text, failure > 0 ? failure : 0);
}

}  // namespace vantrel::io
