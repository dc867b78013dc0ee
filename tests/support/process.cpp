/*
 * Runs a program as a child process with its standard streams on pipes, on files or on a
 * pseudo-terminal, and gives tests helpers for scratch directories, files and permissions. The
 * constructor builds argv and envp and opens every descriptor before `fork`, then the child moves
 * them onto 0, 1 and 2, drops privileges and execs. In the parent, all transfer happens inside
 * `pump`: it drains output, writes queued input, reaps the child and polls in steps of at most 2
 * ms until a condition holds. `write_input` and `close_input` only queue work for `pump`, and
 * `wait` reaps the child, then collects the remaining output within a short grace period.
 */
#include "tests/support/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace vantrel::test {

namespace {

using Clock = std::chrono::steady_clock;

// Builds the message from `errno` at the moment it is called, so it must run before any other call
// that could change `errno`.
[[noreturn]] void throw_errno(const char* what) {
  throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// Keeps the existing status flags and adds `flag`; if `F_GETFL` fails, nothing is changed.
void set_flag(int fd, int flag) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags != -1) ::fcntl(fd, F_SETFL, flags | flag);
}

void set_cloexec(int fd) { ::fcntl(fd, F_SETFD, FD_CLOEXEC); }

// The disposition of SIGPIPE before this library set it to "ignore": the
// test process must survive writing to a child that has gone, but a child
// started with default_signals == false gets the original back.
struct sigaction g_original_sigpipe {};

// The function-local static runs the lambda once, so `g_original_sigpipe` records the disposition
// from before the first `Process` and is never overwritten with "ignore".
void ignore_sigpipe_once() {
  static const bool done = [] {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &g_original_sigpipe);
    return true;
  }();
  (void)done;
}

// --- In the child, between fork and exec: async-signal-safe calls only. ---

void child_write(const char* text) {
  if (text == nullptr) return;
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text, std::strlen(text));
}

// Formats `errno` in decimal by hand, using only `write` and `_exit`, because it runs between
// `fork` and `exec`: for example errno 13 is stored reversed as "31", then reversed back to "13".
[[noreturn]] void child_fail(const char* what) {
  const int error = errno;
  char digits[16];
  int n = 0;
  int e = error < 0 ? 0 : error;
  char reversed[16];
  do {
    reversed[n++] = static_cast<char>('0' + e % 10);
    e /= 10;
  } while (e != 0);
  for (int i = 0; i < n; ++i) digits[i] = reversed[n - 1 - i];
  digits[n] = '\0';
  child_write("test child setup failed: ");
  child_write(what);
  child_write(" (errno ");
  child_write(digits);
  child_write(")\n");
  ::_exit(kSetupFailed);
}

// Puts `fd` on `target`, leaving it open across exec.
void child_move(int fd, int target, const char* what) {
  // `dup2` onto itself does nothing and would leave `FD_CLOEXEC` set, so the flag is cleared
  // directly; otherwise the copy that `dup2` makes starts without it.
  if (fd == target) {
    if (::fcntl(fd, F_SETFD, 0) != 0) child_fail(what);
  } else if (::dup2(fd, target) < 0) {
    child_fail(what);
  }
}

}  // namespace

Process::Process(ProcessOptions options) {
  if (options.argv.empty()) throw std::invalid_argument("Process: empty argv");
  ignore_sigpipe_once();

  // Everything the child needs is built before fork.
  std::vector<char*> argv;
  // Pointers into `options.argv`'s strings stay valid because `options` lives until after
  // `execve`; the list ends with the null pointer that `execve` needs.
  for (auto& a : options.argv) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_strings;
  // Entries of the caller's environment whose key appears in `options.environment` are dropped,
  // and the set values are appended afterwards. For example, with PATH mapped to nullopt, PATH
  // disappears, and with it mapped to "/x", only "PATH=/x" remains.
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::string key = entry.substr(0, entry.find('='));
    if (options.environment.count(key) == 0) env_strings.push_back(entry);
  }
  for (const auto& [key, value] : options.environment) {
    if (value) env_strings.push_back(key + "=" + *value);
  }
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  terminal_ = options.terminal;
  int child_in = -1;
  int child_out = -1;
  int child_err = -1;
  int pipe_fds[2];

  if (terminal_) {
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw_errno("openpty");
    // Both terminal ends are close-on-exec, so the child keeps only the copies placed on 0 and 1,
    // and other children started later never inherit them.
    set_cloexec(master);
    set_cloexec(slave);
    char name[256];
    if (::ttyname_r(slave, name, sizeof name) == 0) terminal_path_ = name;
    struct termios t {};
    ::tcgetattr(slave, &t);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL);
    t.c_lflag |= ICANON | ISIG;
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    ::tcsetattr(slave, TCSANOW, &t);
    // Saved for `close_input`, which types this character to end input.
    eof_char_ = static_cast<char>(t.c_cc[VEOF]);
    input_fd_ = master;
    output_fd_ = master;
    child_in = slave;
    child_out = slave;
  } else {
    if (options.stdin_file.empty()) {
      // `O_CLOEXEC` keeps the parent's ends out of the child; the child's ends survive only
      // through `child_move`.
      if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw_errno("pipe2");
      child_in = pipe_fds[0];
      input_fd_ = pipe_fds[1];
    }
    if (options.stdout_file.empty() && !options.close_stdout) {
      if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw_errno("pipe2");
      output_fd_ = pipe_fds[0];
      child_out = pipe_fds[1];
    }
  }
  // Standard error is always a pipe, in terminal mode too, so setup failures reported by
  // `child_fail` reach `err_`.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw_errno("pipe2");
  error_fd_ = pipe_fds[0];
  child_err = pipe_fds[1];

  // Pointers are taken before `fork` so the child only reads memory that already exists.
  const char* cwd = options.working_directory.empty() ? nullptr : options.working_directory.c_str();
  const char* stdin_path = options.stdin_file.empty() ? nullptr : options.stdin_file.c_str();
  const char* stdout_path = options.stdout_file.empty() ? nullptr : options.stdout_file.c_str();

  pid_ = ::fork();
  if (pid_ < 0) throw_errno("fork");
  if (pid_ == 0) {
    // Signals left at "ignore" by the test runner would otherwise survive exec, since ignored
    // dispositions are inherited across it.
    if (options.default_signals) {
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      sigemptyset(&dfl.sa_mask);
      for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
      }
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
    } else {
      ::sigaction(SIGPIPE, &g_original_sigpipe, nullptr);
    }

    // Moved first, so any later `child_fail` writes into the captured pipe.
    child_move(child_err, STDERR_FILENO, "stderr");
    if (terminal_) {
      // A new session has no controlling terminal, which `TIOCSCTTY` needs in order to adopt the
      // slave as one.
      if (::setsid() < 0) child_fail("setsid");
      if (::ioctl(child_in, TIOCSCTTY, 0) != 0) child_fail("TIOCSCTTY");
      child_move(child_in, STDIN_FILENO, "stdin");
      child_move(child_out, STDOUT_FILENO, "stdout");
    } else {
      if (stdin_path != nullptr) {
        const int fd = ::open(stdin_path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) child_fail("open stdin_file");
        child_move(fd, STDIN_FILENO, "stdin");
      } else {
        child_move(child_in, STDIN_FILENO, "stdin");
      }
      if (stdout_path != nullptr) {
        const int fd = ::open(stdout_path, O_WRONLY | O_CLOEXEC);
        if (fd < 0) child_fail("open stdout_file");
        child_move(fd, STDOUT_FILENO, "stdout");
      } else if (options.close_stdout) {
        ::close(STDOUT_FILENO);
      } else {
        child_move(child_out, STDOUT_FILENO, "stdout");
      }
    }
    if (options.umask) ::umask(*options.umask);
    if (cwd != nullptr && ::chdir(cwd) != 0) child_fail("chdir");
    // The order matters: supplementary groups and the gid can be changed only while still root, so
    // `setuid` comes last.
    if (options.gid || options.uid) {
      if (::setgroups(0, nullptr) != 0) child_fail("setgroups");
    }
    if (options.gid && ::setgid(*options.gid) != 0) child_fail("setgid");
    if (options.uid && ::setuid(*options.uid) != 0) child_fail("setuid");
    // Runs after the privilege change and the working directory change, just before exec.
    if (options.child_setup && !options.child_setup()) {
      child_write(options.setup_failure);
      child_fail("child_setup");
    }
    ::execve(argv[0], argv.data(), envp.data());
    child_fail("execve");
  }

  // Parent: keep only our ends.
  if (terminal_) {
    ::close(child_in);
  } else {
    // The parent closes the child's ends, so that end of file on the output pipes marks the moment
    // the child and its descendants have closed them.
    if (child_in >= 0) ::close(child_in);
    if (child_out >= 0) ::close(child_out);
  }
  ::close(child_err);
  for (int fd : {input_fd_, output_fd_, error_fd_}) {
    // Non-blocking, so `drain` and the write in `pump` return `EAGAIN` instead of stalling.
    if (fd >= 0) set_flag(fd, O_NONBLOCK);
  }
  // On failure this is -1 and `pump` leaves it out of `poll`; the 2 ms poll limit still notices
  // the exit.
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

Process::~Process() {
  // Kills and reaps a child no wait function has reaped, so no zombie outlives the object.
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // In terminal mode the input and output descriptors are the same master, which is closed once,
  // through `output_fd_`.
  if (input_fd_ >= 0 && input_fd_ != output_fd_) ::close(input_fd_);
  if (output_fd_ >= 0) ::close(output_fd_);
  if (error_fd_ >= 0) ::close(error_fd_);
  if (pidfd_ >= 0) ::close(pidfd_);
}

void Process::write_input(std::string_view bytes) { pending_input_.append(bytes); }

void Process::close_input() {
  if (terminal_) {
    // At the start of a line in canonical mode this reads as end of input; after other text it
    // only ends that line's read.
    pending_input_.push_back(eof_char_);
  } else {
    close_input_requested_ = true;
  }
}

bool Process::wait_for_output(std::string_view needle, Millis timeout) {
  return wait_until([&] { return out_.find(needle) != std::string::npos; }, timeout);
}

bool Process::wait_for_error(std::string_view needle, Millis timeout) {
  return wait_until([&] { return err_.find(needle) != std::string::npos; }, timeout);
}

bool Process::wait_until(const std::function<bool()>& condition, Millis timeout) {
  return pump(condition, timeout);
}

void Process::send_signal(int sig) {
  if (!reaped_ && pid_ > 0) ::kill(pid_, sig);
}

namespace {

std::string proc_file(pid_t pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

char Process::state() const {
  if (reaped_) return 0;
  const std::string stat = proc_file(pid_, "stat");
  // The command name in parentheses may itself contain ')', so the last one is used: for "12 (a)
  // b) S 1", the state is at close + 2, 'S'.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return 0;
  return stat[close + 2];
}

bool Process::signal_pending(int sig) const {
  if (reaped_) return false;
  std::istringstream status(proc_file(pid_, "status"));
  std::string line;
  // For example, SIGINT (2) is bit 1, mask 0x2, in the hex masks after the seven-character
  // "SigPnd:" and "ShdPnd:" prefixes, so both thread and process pending sets are checked.
  const unsigned long long bit = 1ULL << (sig - 1);
  while (std::getline(status, line)) {
    if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
      if (std::strtoull(line.c_str() + 7, nullptr, 16) & bit) return true;
    }
  }
  return false;
}

std::optional<long> Process::blocked_syscall() const {
  if (reaped_) return std::nullopt;
  const std::string text = proc_file(pid_, "syscall");
  // The file starts with a number only while the child is blocked in a system call; anything else,
  // or an unreadable file, gives nullopt.
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  return std::strtol(text.c_str(), nullptr, 10);
}

void Process::reap(int status) {
  reaped_ = true;
  wait_status_ = status;
}

// Reads whatever the streams hold now; closes a stream at its end.
void Process::drain() {
  char buffer[4096];
  // Each stream is read until it would block; at end of stream it is closed and set to -1, so
  // later calls skip it.
  for (int* fd : {&output_fd_, &error_fd_}) {
    while (*fd >= 0) {
      const ssize_t n = ::read(*fd, buffer, sizeof buffer);
      if (n > 0) {
        (fd == &output_fd_ ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      // End of stream (0), or EIO from a terminal whose last user has gone.
      if (*fd == input_fd_) input_fd_ = -1;
      ::close(*fd);
      *fd = -1;
    }
  }
}

// Returns as soon as `condition` holds; otherwise it returns `condition()` once the deadline
// passes, or once the child is reaped and both streams have ended.
bool Process::pump(const std::function<bool()>& condition, Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    drain();
    if (condition()) return true;

    // Deliver queued input.
    if (input_fd_ >= 0 && !pending_input_.empty()) {
      const ssize_t n = ::write(input_fd_, pending_input_.data(), pending_input_.size());
      if (n > 0) {
        pending_input_.erase(0, static_cast<std::size_t>(n));
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        pending_input_.clear();  // the reader has gone
        if (!terminal_) {
          ::close(input_fd_);
          input_fd_ = -1;
        }
      }
    }
    // The pipe is closed only after the queue is empty, so a `close_input` after `write_input`
    // still delivers every byte.
    if (!terminal_ && input_fd_ >= 0 && pending_input_.empty() && close_input_requested_) {
      ::close(input_fd_);
      input_fd_ = -1;
    }

    if (!reaped_) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        reap(status);
        continue;  // collect the last output before judging
      }
    } else if (output_fd_ < 0 && error_fd_ < 0) {
      return condition();
    }

    const auto now = Clock::now();
    if (now >= deadline) return condition();
    // Adding 1 rounds up, so a remainder below a millisecond still polls instead of spinning.
    auto remaining = std::chrono::duration_cast<Millis>(deadline - now).count() + 1;

    pollfd fds[4];
    nfds_t count = 0;
    if (output_fd_ >= 0) fds[count++] = {output_fd_, POLLIN, 0};
    if (error_fd_ >= 0) fds[count++] = {error_fd_, POLLIN, 0};
    // A terminal master is already polled for input, so it is not added again for output.
    if (input_fd_ >= 0 && !pending_input_.empty() && input_fd_ != output_fd_) {
      fds[count++] = {input_fd_, POLLOUT, 0};
    }
    if (!reaped_ && pidfd_ >= 0) fds[count++] = {pidfd_, POLLIN, 0};
    // The condition may depend on more than the streams (a file's size, the
    // child's state in /proc): look again every couple of milliseconds.
    remaining = std::min<long long>(remaining, 2);
    ::poll(fds, count, static_cast<int>(remaining));
  }
}

ProcessResult Process::wait(Millis timeout) {
  // On timeout the child is killed and reaped with a blocking wait, so `wait_status_` reflects
  // SIGKILL.
  if (!pump([this] { return reaped_; }, timeout)) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reap(status);
    timed_out_ = true;
  }
  // The streams close with the child, unless something it started still
  // holds them: then what has arrived within a short grace is what is kept.
  pump([this] { return output_fd_ < 0 && error_fd_ < 0; }, Millis(500));
  ProcessResult r;
  r.out = out_;
  r.err = err_;
  r.timed_out = timed_out_;
  if (WIFEXITED(wait_status_)) {
    r.exited = true;
    r.exit_status = WEXITSTATUS(wait_status_);
  } else if (WIFSIGNALED(wait_status_)) {
    r.signal = WTERMSIG(wait_status_);
  }
  return r;
}

// All three checks are needed: status 125 alone could come from the program itself.
bool setup_failed(const ProcessResult& r) {
  return r.exited && r.exit_status == kSetupFailed && r.err.find("test child setup failed") != std::string::npos;
}

ProcessResult run_process(ProcessOptions options, std::string_view input, Millis timeout) {
  // Read before `options` is moved into the `Process`.
  const bool from_file = !options.stdin_file.empty();
  Process p(std::move(options));
  if (!from_file) {
    p.write_input(input);
    p.close_input();
  }
  return p.wait(timeout);
}

// ---------------------------------------------------------------------------

ScratchDir::ScratchDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vantrel-test-XXXXXX";
  // `mkdtemp` replaces the X's in place and creates the directory owner-only, so it is opened to
  // 0755 afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw_errno("mkdtemp");
  ::chmod(pattern.c_str(), 0755);
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Directories a test made unwritable must be opened up before removal.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  // Errors are collected in `ec`, so the destructor never throws; a failure stops the walk, but
  // `remove_all` is still tried.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Symlinks are not followed, so only directories inside the tree get their permissions
    // changed.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(path_, ec);
}

std::string ScratchDir::operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

// Only root can switch users, so for anyone else the options are left unchanged.
bool without_root(ProcessOptions& options) {
  if (::geteuid() != 0) return false;
  options.uid = 65534;
  options.gid = 65534;
  return true;
}

std::function<bool()> read_only_mount(std::string directory) {
  // The path is captured by value and only `c_str` is read in the child, so nothing is allocated
  // after `fork`.
  return [directory = std::move(directory)] {
    const char* dir = directory.c_str();
    // Making / recursively private first keeps the bind mount and the read-only remount from
    // spreading back to the caller's namespace; `&&` stops at the first failure and reports it as
    // false.
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount(dir, dir, nullptr, MS_BIND, nullptr) == 0 &&
           ::mount(nullptr, dir, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  };
}

// Returns a sorted set, which is empty when the directory cannot be opened.
std::set<std::string> directory_entries(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (std::string n = e->d_name; n != "." && n != "..") names.insert(n);
    ::closedir(d);
  }
  return names;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, std::string_view bytes) {
  // Truncates an existing file or creates a new one, and throws if opening or writing failed.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace vantrel::test
