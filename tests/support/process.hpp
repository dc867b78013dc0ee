// Running a program the way its user does: bytes on standard input (a pipe,
// a file, or a pseudo-terminal), standard output and standard error
// captured, the exit status or terminating signal, a timeout, and signals
// sent while it runs.
//
// Typical use:
//
//   using namespace vantrel::test;
//   ProcessResult r = run_process({.argv = {program}}, "1500,3000\nout.dat\n");
//   EXPECT_EQ(r.exit_status, 0);
//
//   Process p({.argv = {program}, .terminal = true});
//   ASSERT_TRUE(p.wait_for_output("PAUSE prompt> "));
//   p.write_input("c\n");
//   ProcessResult r = p.wait();
//
// Waiting never sleeps a fixed time: every wait polls the child's output
// and its exit until the condition holds or the timeout passes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::test {

using Millis = std::chrono::milliseconds;

// Generous: a timeout only ends a test that has already failed.
inline constexpr Millis kDefaultTimeout{10000};

struct ProcessOptions {
  // argv[0] is the path of the program (no PATH search).
  std::vector<std::string> argv;
  // Working directory of the child; empty: the caller's.
  std::string working_directory;
  // Changes to the caller's environment: a value sets, nullopt removes.
  std::map<std::string, std::optional<std::string>> environment;
  // Standard input and standard output on a new pseudo-terminal that is the
  // child's controlling terminal (the child leads a new session).  The
  // terminal is in canonical mode with ISIG, without echo and without output
  // processing, so the captured output holds exactly the bytes written.
  // Standard error stays a pipe.
  bool terminal = false;
  // Standard input read from this file instead of a pipe (not with terminal).
  std::string stdin_file;
  // Standard output written to this file instead of a pipe (opened for
  // writing, not created; not with terminal), e.g. "/dev/full".
  std::string stdout_file;
  // Standard output not open at all (not with terminal or stdout_file).
  bool close_stdout = false;
  // File-creation mask of the child; nullopt: inherited.
  std::optional<mode_t> umask;
  // Run as this user and group (needs root): supplementary groups dropped.
  std::optional<uid_t> uid;
  std::optional<gid_t> gid;
  // Every signal disposition set back to the default and the signal mask
  // emptied before exec, whatever the test runner inherited (a shell's
  // background job has SIGINT ignored, for instance).
  bool default_signals = true;
  // Runs in the child just before exec, after everything above.  Only
  // async-signal-safe calls.  Returning false ends the child with status
  // kSetupFailed after writing `setup_failure` (if any) and errno's number
  // to standard error.
  std::function<bool()> child_setup;
  const char* setup_failure = nullptr;
};

// Exit status of a child whose setup or exec failed.
inline constexpr int kSetupFailed = 125;

struct ProcessResult {
  std::string out;        // standard output (or what the terminal showed)
  std::string err;        // standard error
  bool exited = false;    // ended through exit()/_exit()
  int exit_status = -1;   // valid when exited
  int signal = 0;         // the signal that ended it, when not exited
  bool timed_out = false; // killed with SIGKILL after the timeout
};

// A running child.  Input written to it and output read from it move only
// while one of the wait functions runs.  The destructor kills (SIGKILL) and
// reaps a child that is still running.
class Process {
 public:
  // Starts the program; throws std::runtime_error when it cannot.
  explicit Process(ProcessOptions options);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // The device path of the child's terminal (with terminal), else empty.
  const std::string& terminal_path() const { return terminal_path_; }

  // Queues bytes for standard input (the pipe, or typed at the terminal).
  void write_input(std::string_view bytes);
  // End of input: the pipe is closed once the queued bytes are delivered;
  // at a terminal the end-of-file character is typed (at the start of a line
  // it reads as end of input).
  void close_input();

  // Wait until standard output / standard error contains `needle`.
  bool wait_for_output(std::string_view needle, Millis timeout = kDefaultTimeout);
  bool wait_for_error(std::string_view needle, Millis timeout = kDefaultTimeout);
  // Wait until `condition` holds, moving input and output meanwhile.
  bool wait_until(const std::function<bool()>& condition, Millis timeout = kDefaultTimeout);

  const std::string& output() const { return out_; }
  const std::string& error() const { return err_; }

  // Sends a signal to the child (and only to it).
  void send_signal(int sig);

  // Scheduler state letter from /proc ('R', 'S', 'D', 'T', 'Z', ...), or 0
  // when the child has been reaped or cannot be seen.
  char state() const;
  // True when `sig` is pending for the child (sent, not yet delivered).
  bool signal_pending(int sig) const;
  // The system call the child is blocked in (number from /proc/PID/syscall),
  // nullopt while it runs or cannot be seen.
  std::optional<long> blocked_syscall() const;
  // True once the child has ended (reaped by a wait function).
  bool finished() const { return reaped_; }

  // Waits for the end, collecting the rest of the output; SIGKILL after the
  // timeout (then timed_out is set).  May be called once the child ended.
  ProcessResult wait(Millis timeout = kDefaultTimeout);

 private:
  bool pump(const std::function<bool()>& condition, Millis timeout);
  void reap(int status);
  void drain();

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int input_fd_ = -1;   // pipe write end or terminal master
  int output_fd_ = -1;  // pipe read end or terminal master (same as input)
  int error_fd_ = -1;
  bool terminal_ = false;
  std::string terminal_path_;
  char eof_char_ = 4;
  std::string pending_input_;
  bool close_input_requested_ = false;
  std::string out_;
  std::string err_;
  bool reaped_ = false;
  int wait_status_ = 0;
  bool timed_out_ = false;
};

// True when the child never became the program: its setup or exec failed
// (a mount refused, a program another user may not run, ...).  Tests that
// depend on such a setup skip with r.err as the reason.
bool setup_failed(const ProcessResult& r);

// Starts the program, writes `input` to its standard input followed by end
// of input (see Process::close_input; nothing is written when standard
// input is a file), and waits for the end.
ProcessResult run_process(ProcessOptions options, std::string_view input = {},
                          Millis timeout = kDefaultTimeout);

// A fresh directory under TMPDIR (or /tmp), removed with its contents when
// the object goes away.  Mode 0755, so a child run as another user can reach
// what is inside.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string operator/(std::string_view name) const;

 private:
  std::string path_;
};

// Makes the child subject to file permissions even when the tests run as
// root: it then runs as the user and group "nobody" (65534).  Returns false
// when nothing had to change (the caller is not root).
bool without_root(ProcessOptions& options);

// A child_setup that gives the child a mount namespace of its own in which
// `directory` is mounted read-only (a bind mount onto itself).  Needs root;
// the setup fails (exit status kSetupFailed) where mounts are not allowed.
std::function<bool()> read_only_mount(std::string directory);

// The names in a directory, "." and ".." left out (empty when it cannot be
// read).
std::set<std::string> directory_entries(const std::string& dir);

// Whole contents of a file (empty when it cannot be read), and writing one.
std::string read_file(const std::string& path);
void write_file(const std::string& path, std::string_view bytes);

}  // namespace vantrel::test
