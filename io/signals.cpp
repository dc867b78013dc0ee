#include "io/signals.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <string_view>

#include "io/diagnostics.hpp"

namespace vantrel::io {

namespace {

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

// A thread as a signal handler names it and signals it: on Linux the
// kernel's thread id and tgkill; elsewhere the POSIX thread and
// pthread_kill.
#if defined(__linux__)
using ThreadId = pid_t;
ThreadId this_thread() { return ::gettid(); }
bool same_thread(ThreadId a, ThreadId b) { return a == b; }
void send_to(ThreadId thread, int sig) { ::tgkill(::getpid(), thread, sig); }
#else
using ThreadId = pthread_t;
ThreadId this_thread() { return ::pthread_self(); }
bool same_thread(ThreadId a, ThreadId b) { return ::pthread_equal(a, b) != 0; }
void send_to(ThreadId thread, int sig) { ::pthread_kill(thread, sig); }
#endif

// The thread that installed the handlers (the main thread), which alone
// ends the run or resumes it: it writes the table, so an ending there comes
// between two system calls of its own (see close_record_files).
volatile ThreadId g_signal_thread{};
volatile sig_atomic_t g_signal_thread_known = 0;

// A signal that lands on another thread (sent to that thread with tgkill, or
// sent to the process while the main thread had it blocked) is passed on to
// the main thread, so that it acts as if sent to the process.  Returns true
// when it was passed on.
bool pass_to_signal_thread(int sig) {
  if (!g_signal_thread_known) return false;
  const ThreadId target = g_signal_thread;
  if (same_thread(this_thread(), target)) return false;
  const int saved = errno;
  send_to(target, sig);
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

// Calls only async-signal-safe functions: poll, sigaction, alarm, write,
// the registered close routine (close_record_files: lseek, ftruncate,
// close) and _exit.
extern "C" void end_run_on_signal(int sig) {
  if (pass_to_signal_thread(sig)) return;
  const FixedText<96>& t = sig == SIGINT ? kInterruptText : kKillText;
  write_signal_diagnostic(t.view());
  close_before_ending();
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

}  // namespace

void install_signal_handlers() {
  g_signal_thread = this_thread();
  g_signal_thread_known = 1;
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

void wait_for_resume_signal(void (*announce)()) {
  sigset_t term;
  sigset_t previous;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &term, &previous);

  g_resume_requested = 0;
  set_handler(SIGTERM, request_resume);

  announce();

  sigset_t waiting = previous;
  sigdelset(&waiting, SIGTERM);
  while (g_resume_requested == 0) ::sigsuspend(&waiting);

  set_handler(SIGTERM, SIG_IGN);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace vantrel::io
