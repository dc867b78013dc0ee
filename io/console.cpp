#include "io/console.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "io/list_directed.hpp"
#include "io/record_file.hpp"

namespace vantrel::io {

namespace {

// ---------------------------------------------------------------------------
// Unbuffered output.

// Hands `size` bytes to the descriptor, retrying after EINTR and continuing
// after a partial write.  Returns 0, the errno of the failing call, or -1
// when the system accepted nothing without giving a reason.
int write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return -1;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

// Text assembled in a fixed buffer and written in one call when it fits; a
// longer text is written in buffer-sized pieces.  The first failure is kept
// and later output dropped.
class Output {
 public:
  explicit Output(int fd) : fd_(fd) {}

  Output& operator<<(std::string_view s) {
    while (!s.empty()) {
      if (length_ == sizeof buffer_) flush();
      const std::size_t n = s.size() < sizeof buffer_ - length_ ? s.size() : sizeof buffer_ - length_;
      std::memcpy(buffer_ + length_, s.data(), n);
      length_ += n;
      s.remove_prefix(n);
    }
    return *this;
  }

  Output& operator<<(long long value) {
    char digits[24];
    std::size_t n = 0;
    unsigned long long magnitude =
        value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    do {
      digits[sizeof digits - 1 - n++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) digits[sizeof digits - 1 - n++] = '-';
    return *this << std::string_view(digits + sizeof digits - n, n);
  }

  // Writes what is buffered; returns 0 or the failure (see write_all).
  int flush() {
    if (error_ == 0 && length_ > 0) error_ = write_all(fd_, buffer_, length_);
    length_ = 0;
    return error_;
  }

 private:
  int fd_;
  int error_ = 0;
  std::size_t length_ = 0;
  char buffer_[4096];
};

// The file name shown in a console diagnostic: the terminal's device path,
// or the stream's own name when it is not a terminal.
struct ConsoleName {
  char text[256];
};

ConsoleName console_name(int fd) {
  ConsoleName name{};
  if (::isatty(fd) != 1 || ::ttyname_r(fd, name.text, sizeof name.text) != 0) {
    std::strcpy(name.text, fd == STDIN_FILENO ? "stdin" : "stdout");
  }
  return name;
}

[[noreturn]] void fail_console_write(int failure) {
  fail_io(38, kUnitConsoleOut, console_name(STDOUT_FILENO).text, failure > 0 ? failure : 0);
}

void write_stdout(Output& out) {
  if (const int failure = out.flush(); failure != 0) fail_console_write(failure);
}

// ---------------------------------------------------------------------------
// Diagnostics.

std::string_view diagnostic_message(int number) {
  switch (number) {
    case 9: return "permission to access file denied";
    case 20: return "REWIND error";
    case 24: return "end-of-file during read";
    case 29: return "file not found";
    case 30: return "open failure";
    case 38: return "error during write";
    case 39: return "error during read";
    case 41: return "insufficient virtual memory";
    case 42: return "no such device";
    case 43: return "file name specification error";
    case 47: return "write to READONLY file";
    case 59: return "list-directed I/O syntax error";
    case 64: return "input conversion error";
    default: return "input/output error";
  }
}

// The signal diagnostics, formed at compile time: the handlers may only
// write ready-made bytes.
template <std::size_t N>
struct FixedText {
  char text[N]{};
  std::size_t length = 0;
  constexpr void append(std::string_view s) {
    for (char c : s) text[length++] = c;
  }
  std::string_view view() const { return {text, length}; }
};

constexpr FixedText<96> signal_diagnostic(std::string_view number, std::string_view message) {
  FixedText<96> t;
  t.append(kDiagnosticLabel);
  t.append(": error (");
  t.append(number);
  t.append("): ");
  t.append(message);
  t.append("\n");
  return t;
}

constexpr FixedText<96> kInterruptText = signal_diagnostic("69", "process interrupted (SIGINT)");
constexpr FixedText<96> kKillText = signal_diagnostic("78", "process killed (SIGTERM)");

// The thread that installed the handlers (the main thread), which alone
// ends the run or resumes it: it writes the table, so an ending there comes
// between two system calls of its own (see close_record_files).
volatile pid_t g_signal_thread = 0;

// A signal that lands on another thread (sent to that thread with tgkill, or
// sent to the process while the main thread had it blocked) is passed on to
// the main thread, so that it acts as if sent to the process.  Returns true
// when it was passed on.
bool pass_to_signal_thread(int sig) {
  const pid_t target = g_signal_thread;
  if (target == 0 || ::gettid() == target) return false;
  const int saved = errno;
  ::tgkill(::getpid(), target, sig);
  errno = saved;
  return true;
}

extern "C" void interrupt_write(int) {}

// The signal diagnostic, if standard error takes it within a second: a
// standard error that nobody reads (a full pipe, a stopped terminal) must
// not hold the ending up for ever, so the line is then dropped.  poll finds
// out whether a write can start; an alarm ends a write that blocks all the
// same (another writer filled the pipe in between).
void write_signal_diagnostic(std::string_view text) {
  constexpr int kWaitMillis = 1000;
  pollfd err{STDERR_FILENO, POLLOUT, 0};
  int ready;
  do {
    ready = ::poll(&err, 1, kWaitMillis);
  } while (ready < 0 && errno == EINTR);
  if (ready != 1 || (err.revents & POLLOUT) == 0) return;
  struct sigaction wake {};
  wake.sa_handler = interrupt_write;
  sigemptyset(&wake.sa_mask);
  wake.sa_flags = 0;  // no restart: the write returns when the alarm comes
  ::sigaction(SIGALRM, &wake, nullptr);
  ::alarm(2);
  [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
}

extern "C" void end_run_on_signal(int sig) {
  if (pass_to_signal_thread(sig)) return;
  const FixedText<96>& t = sig == SIGINT ? kInterruptText : kKillText;
  write_signal_diagnostic(t.view());
  close_record_files();
  ::_exit(1);
}

// Set by SIGTERM while a background pause waits for it.
volatile std::sig_atomic_t g_resume_requested = 0;

extern "C" void request_resume(int sig) {
  g_resume_requested = 1;
  // The main thread waits in sigsuspend: it must be woken, not just told.
  pass_to_signal_thread(sig);
}

void set_handler(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // One diagnostic only: neither ending handler is interrupted by the other.
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  action.sa_flags = 0;
  ::sigaction(sig, &action, nullptr);
}

bool is_socket(int fd) {
  int type = 0;
  socklen_t length = sizeof type;
  return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0;
}

// Background pause: announce how to resume, then sleep until SIGTERM.
// SIGTERM is blocked before the resume handler goes in and is only let
// through inside sigsuspend, so a signal sent the moment the line appears
// is never lost and never ends the run.  Afterwards SIGTERM is ignored until
// the next background pause.
void wait_for_resume_signal() {
  sigset_t term;
  sigset_t previous;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &term, &previous);

  g_resume_requested = 0;
  set_handler(SIGTERM, request_resume);

  Output out(STDOUT_FILENO);
  out << "To continue from background, execute 'kill -" << 15LL << " "
      << static_cast<long long>(::getpid()) << "'\n";
  write_stdout(out);

  sigset_t waiting = previous;
  sigdelset(&waiting, SIGTERM);
  while (g_resume_requested == 0) ::sigsuspend(&waiting);

  set_handler(SIGTERM, SIG_IGN);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------

void install_signal_handlers() {
  g_signal_thread = ::gettid();
  struct sigaction current {};
  ::sigaction(SIGINT, nullptr, &current);
  if (current.sa_handler != SIG_IGN) set_handler(SIGINT, end_run_on_signal);
  set_handler(SIGTERM, end_run_on_signal);
  set_handler(SIGPIPE, SIG_IGN);
  set_handler(SIGXFSZ, SIG_IGN);

  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGTERM);
  ::pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
}

std::size_t format_console_line(std::string_view text, const std::int32_t* value, char* out,
                                std::size_t capacity) {
  const std::size_t length = console_line_length(text, value != nullptr);
  if (length > capacity) return 0;
  std::size_t n = 0;
  out[n++] = ' ';
  std::memcpy(out + n, text.data(), text.size());
  n += text.size();
  if (value != nullptr) {
    // 12 characters, right-justified, blank-filled; -2147483648 takes 11.
    char* field = out + n;
    std::memset(field, ' ', 12);
    const bool negative = *value < 0;
    std::uint32_t magnitude = negative ? 0U - static_cast<std::uint32_t>(*value) : static_cast<std::uint32_t>(*value);
    std::size_t pos = 12;
    do {
      field[--pos] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (negative) field[--pos] = '-';
    n += 12;
  }
  out[n++] = '\n';
  return n;
}

namespace {

void write_line(std::string_view text, const std::int32_t* value) {
  char line[512];
  const std::size_t n = format_console_line(text, value, line, sizeof line);
  if (n > 0) {
    if (const int failure = write_all(STDOUT_FILENO, line, n); failure != 0) fail_console_write(failure);
    return;
  }
  // Longer than any line of the program; still laid out the same way.
  Output out(STDOUT_FILENO);
  out << " " << text;
  if (value != nullptr) {
    char field[16];
    const std::size_t m = format_console_line("", value, field, sizeof field);
    out << std::string_view(field + 1, m - 2);
  }
  out << "\n";
  write_stdout(out);
}

}  // namespace

void write_console_line(std::string_view text) { write_line(text, nullptr); }

void write_console_line(std::string_view text, std::int32_t value) { write_line(text, &value); }

void read_two_integers(std::int32_t& first, std::int32_t& second) {
  InputSource& in = console_input();
  const ReadStatus status = parse_two_integers(in, first, second);
  if (status != ReadStatus::ok) {
    fail_io(static_cast<int>(status), kUnitConsoleIn, console_name(STDIN_FILENO).text,
            status == ReadStatus::read_error ? in.os_error() : 0);
  }
}

void read_name_field(NameField& field) {
  InputSource& in = console_input();
  const ReadStatus status = read_name_line(in, field);
  if (status != ReadStatus::ok) {
    fail_io(static_cast<int>(status), kUnitConsoleIn, console_name(STDIN_FILENO).text,
            status == ReadStatus::read_error ? in.os_error() : 0);
  }
}

bool pause_answer_resumes(std::string_view answer) {
  while (!answer.empty() && answer.front() == ' ') answer.remove_prefix(1);
  while (!answer.empty() && answer.back() == ' ') answer.remove_suffix(1);
  constexpr std::string_view kWord = "CONTINUE";
  if (answer.size() > kWord.size()) return false;
  for (std::size_t i = 0; i < answer.size(); ++i) {
    char c = answer[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kWord[i]) return false;
  }
  return true;
}

void operator_pause(std::string_view message) {
  {
    Output out(STDOUT_FILENO);
    out << message << "\n" << "PAUSE prompt> ";
    write_stdout(out);
  }

  if (::isatty(STDIN_FILENO) != 1 && !is_socket(STDIN_FILENO)) {
    wait_for_resume_signal();
    return;
  }

  InputSource& in = console_input();
  char answer[80];
  std::size_t length = 0;
  const ReadStatus status = read_pause_answer(in, answer, length);
  if (status == ReadStatus::end_of_file) stop_run();
  if (status != ReadStatus::ok) {
    fail_io(static_cast<int>(status), kUnitConsoleIn, console_name(STDIN_FILENO).text,
            status == ReadStatus::read_error ? in.os_error() : 0);
  }
  if (length > sizeof answer) length = sizeof answer;
  if (!pause_answer_resumes(std::string_view(answer, length))) stop_run();
}

// Both endings use _exit: the sweep may have worker threads running, and
// nothing of the program is left in a buffer (every line and every record
// has already been handed to the system).
void stop_run() {
  close_record_files();
  ::_exit(0);
}

void fail_out_of_memory() {
  Output line(STDERR_FILENO);
  line << kDiagnosticLabel << ": severe (" << static_cast<long long>(kOutOfMemory)
       << "): " << diagnostic_message(kOutOfMemory) << "\n";
  line.flush();
  close_record_files();
  ::_exit(kOutOfMemory);
}

void fail_io(int number, int channel, std::string_view file, int os_error) {
  if (os_error != 0) {
    Output line(STDERR_FILENO);
    line << kDiagnosticLabel << ": " << std::string_view(std::strerror(os_error)) << "\n";
    line.flush();
  }
  Output line(STDERR_FILENO);
  line << kDiagnosticLabel << ": severe (" << static_cast<long long>(number)
       << "): " << diagnostic_message(number) << ", unit " << static_cast<long long>(channel)
       << ", file " << file << "\n";
  line.flush();
  close_record_files();
  ::_exit(number);
}

}  // namespace vantrel::io
