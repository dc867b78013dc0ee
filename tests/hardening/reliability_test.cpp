// The run on a machine that is short of something, or shared: no thread to
// be had, no memory to be had, an older table in the file, a second run on
// the same file, a lease held on it, a standard error nobody reads, a
// signal sent to one thread, and the priority the run was started with.
// Each ends with the table's whole records and a diagnostic in the
// program's form, or with the whole table.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/hardening/hardening.hpp"

namespace vantrel::hardening {
namespace {

const std::string kInspect = VANTREL_INSPECT;

// The threads of a running process, the main thread first.
std::vector<pid_t> threads_of(pid_t pid) {
  std::vector<pid_t> tids{pid};
  DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (d == nullptr) return tids;
  while (const dirent* e = ::readdir(d)) {
    const pid_t tid = static_cast<pid_t>(std::atoi(e->d_name));
    if (tid > 0 && tid != pid) tids.push_back(tid);
  }
  ::closedir(d);
  return tids;
}

// --- 1. No thread to be had ---------------------------------------------------

// With RLIMIT_NPROC at 1 the system gives the process no thread at all (the
// account already has its one process).  Root is not held to the limit, so
// a root test runs the program as nobody.  The setup makes sure the limit
// bites: a fork must fail.
TEST(NoThreads, TheCallingThreadComputesTheWholeTable) {
  const std::string& table = reference_table(kLimits);
  ScratchDir dir;
  ::chmod(dir.path().c_str(), 0777);
  ProcessOptions o = program_in(dir);
  test::without_root(o);
  o.child_setup = [] {
    const rlimit one{1, 1};
    if (::setrlimit(RLIMIT_NPROC, &one) != 0) return false;
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    if (child < 0) return errno == EAGAIN;
    ::waitpid(child, nullptr, 0);
    errno = 0;
    return false;
  };
  o.setup_failure = "RLIMIT_NPROC does not keep this process from forking: ";
  const ProcessResult r = test::run_process(o, std::string(kLimits) + "\nt.dat\n", Millis{60000});
  if (test::setup_failed(r)) GTEST_SKIP() << "the machine does not enforce the process limit: " << r.err;
  EXPECT_EQ(r.out, kPrompts);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.exited) << "ended by signal " << r.signal;
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(test::read_file(dir / "t.dat") == table) << "not the table of an ordinary run";
}

// --- 2. No memory to be had ---------------------------------------------------

// Address space limits from 4 MB to 64 MB: below some the program cannot
// even be loaded; above them every run either writes the whole table or
// ends with diagnostic 41 and whole records, never with a signal.
TEST(OutOfMemory, EndsWithDiagnostic41AndWholeRecordsOrCompletes) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit tried here";
#endif
  const std::string& table = reference_table(kLimits);
  int completed = 0;
  int diagnosed = 0;
  for (rlim_t kb = 4096; kb <= 65536; kb += 2048) {
    SCOPED_TRACE("ulimit -v " + std::to_string(kb));
    ScratchDir dir;
    ProcessOptions o = program_in(dir);
    o.child_setup = [kb] {
      const rlimit l{kb * 1024, kb * 1024};
      return ::setrlimit(RLIMIT_AS, &l) == 0;
    };
    const ProcessResult r = test::run_process(o, std::string(kLimits) + "\nt.dat\n", Millis{60000});
    if (r.exited && r.exit_status == 127 && r.out.empty()) continue;  // the loader could not map the program
    ASSERT_TRUE(r.exited) << "ended by signal " << r.signal << ": " << r.err;
    const std::string file = test::read_file(dir / "t.dat");
    EXPECT_EQ(whole_record_prefix(file, table), "");
    if (r.exit_status == 0) {
      ++completed;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(file.size(), table.size());
    } else {
      ++diagnosed;
      EXPECT_EQ(r.exit_status, 41);
      EXPECT_EQ(r.err, "vantrel: severe (41): insufficient virtual memory\n");
    }
  }
  std::printf("%d limits completed the table, %d ended with diagnostic 41\n", completed, diagnosed);
  EXPECT_GT(completed, 0);
  EXPECT_GT(diagnosed, 0) << "no limit tried made the program run out of memory";
}

// --- 3. Old records after new ones -------------------------------------------

// Runs the program under ptrace, with standard input from `input`, and
// kills it (SIGKILL) as the `nth` call of `syscall` on a descriptor other
// than the standard streams returns.  Returns "" or why it could not.
std::string kill_after(const ScratchDir& dir, const std::string& input, long syscall, int nth) {
  test::write_file(dir / "input", input);
  const pid_t pid = ::fork();
  if (pid < 0) return std::strerror(errno);
  if (pid == 0) {
    const int in = ::open((dir / "input").c_str(), O_RDONLY);
    const int null = ::open("/dev/null", O_WRONLY);
    if (in < 0 || null < 0 || ::dup2(in, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0 ||
        ::chdir(dir.path().c_str()) != 0)
      ::_exit(126);
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(125);
    ::raise(SIGSTOP);
    ::execl(kProgram.c_str(), kProgram.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFSTOPPED(status)) return "the traced child did not stop (ptrace refused?), status " + std::to_string(status);
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  int seen = 0;
  long entered = -1;
  std::uint64_t descriptor = 0;
  int deliver = 0;
  for (;;) {
    if (::ptrace(PTRACE_SYSCALL, pid, nullptr, deliver) != 0) return std::strerror(errno);
    deliver = 0;
    if (::waitpid(pid, &status, 0) < 0) return std::strerror(errno);
    if (WIFEXITED(status) || WIFSIGNALED(status)) return "the run ended before the call";
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      if (WSTOPSIG(status) != SIGTRAP) deliver = WSTOPSIG(status);
      continue;
    }
    __ptrace_syscall_info info{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) return std::strerror(errno);
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
      entered = static_cast<long>(info.entry.nr);
      descriptor = info.entry.args[0];
    } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && entered == syscall && descriptor > 2 && ++seen == nth) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return "";
    }
  }
}

struct Moment {
  const char* label;
  long syscall;
  int nth;
  bool old_file_kept;  // ended before the first record: the older table untouched
};

void PrintTo(const Moment& m, std::ostream* os) { *os << m.label; }

class OlderTable : public testing::TestWithParam<Moment> {};

// The file holds an older table (-150,1: 22 multipoles) when a run of
// -151,1 (21 multipoles) starts on it and is killed at a moment around its
// first record.  Before that record is due the old table is as it was; from
// then on the file holds only the new run's whole records.
TEST_P(OlderTable, NeverShowsBehindTheNewRecords) {
  const std::string& older = reference_table("-150,1");
  const std::string& table = reference_table(kLimits);
  ScratchDir dir;
  test::write_file(dir / "t.dat", older);
  const std::string why = kill_after(dir, std::string(kLimits) + "\nt.dat\n", GetParam().syscall, GetParam().nth);
  if (!why.empty()) GTEST_SKIP() << "cannot trace the program here: " << why;
  const std::string file = test::read_file(dir / "t.dat");
  if (GetParam().old_file_kept) {
    EXPECT_TRUE(file == older) << "the older table was changed before the first record";
  } else {
    EXPECT_EQ(whole_record_prefix(file, table), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Killed, OlderTable,
                         testing::Values(Moment{"OnceTheFileIsLocked", SYS_flock, 1, true},
                                         Moment{"OnceTheFileIsCut", SYS_ftruncate, 1, false},
                                         Moment{"AfterTheFirstRecord", SYS_write, 1, false},
                                         Moment{"AfterTheSecondRecord", SYS_write, 2, false}),
                         [](const testing::TestParamInfo<Moment>& info) { return std::string(info.param.label); });

// vantrel-inspect check compares the multipole list with the one the top
// multipole gives, so a newer run's first record in front of an older
// table is caught, though every record is in order.
TEST(OlderTable, CheckFindsANewerHeaderInFrontOfAnOlderTable) {
  const std::string& older = reference_table("-150,1");  // ltop 150, 22 multipoles
  const std::string& newer = reference_table(kLimits);   // ltop 149, 21 multipoles
  ScratchDir dir;
  auto check = [&](const std::string& bytes) {
    test::write_file(dir / "t.dat", bytes);
    ProcessOptions o;
    o.argv = {kInspect, "check", dir / "t.dat"};
    return test::run_process(o);
  };
  for (const std::string* whole : {&older, &newer}) {
    const ProcessResult r = check(*whole);
    EXPECT_EQ(r.exit_status, 0) << r.err;
  }
  struct Fault {
    std::string bytes;
    std::string message;
  };
  auto with_int = [](std::string bytes, std::size_t record_offset, std::int32_t v) {
    std::memcpy(bytes.data() + record_offset + 4, &v, 4);
    return bytes;
  };
  const Fault faults[] = {
      {newer.substr(0, 12) + older.substr(12), "record 6: nlvalues 22 is not the 21 multipoles that ltop 149 gives"},
      {with_int(older, 0, 200), "record 6: nlvalues 22 is not the 23 multipoles that ltop 200 gives"},
      {with_int(older, 3 * 12 + 3 * 16 + 21 * 12, 151), "record 28: multipole 22 is 151, not the 150 that ltop 150 gives"},
      {with_int(older, 0, 3372), "record 1: ltop 3372 is above 3371, the largest top multipole"},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.message);
    const ProcessResult r = check(f.bytes);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vantrel-inspect: " + (dir / "t.dat") + ": " + f.message + "\n");
  }
}

// --- 4. Two runs on one file ----------------------------------------------------

TEST(LockedFile, ARunFindingTheFileLockedLeavesItAlone) {
  ScratchDir dir;
  const std::string path = dir / "t.dat";
  test::write_file(path, "another run's table");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  const ProcessResult r = test::run_process(program_in(dir), std::string(kLimits) + "\nt.dat\n");
  ::close(fd);
  EXPECT_EQ(r.out, kPrompts);
  EXPECT_EQ(r.err, console_diagnostic("Device or resource busy", 30, "open failure", 9, path));
  EXPECT_EQ(r.exit_status, 30);
  EXPECT_EQ(test::read_file(path), "another run's table");
}

// The run holds its lock from the open on, before any record is written.
TEST(LockedFile, TheRunHoldsTheLockFromTheOpenOn) {
  ScratchDir dir;
  const std::string path = dir / "t.dat";
  test::write_file(path, "older");
  for (const char* last : {"rewind", "int"}) {
    SCOPED_TRACE(std::string("after ") + last);
    ProcessOptions o;
    o.argv = {kDriver, "open", path, "rewind"};
    if (std::string(last) == "int") o.argv.insert(o.argv.end(), {"int", "7"});
    o.argv.push_back("wait");
    Process p(o);
    ASSERT_TRUE(p.wait_for_output("waiting"));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
    ::close(fd);
    p.send_signal(SIGTERM);
    EXPECT_EQ(p.wait().exit_status, 1);
  }
}

// --- 5. Priority -----------------------------------------------------------------

// Every thread of the run keeps the nice value the run was started with
// (workers once set an absolute 10, undoing `nice -n 19`).  Started at
// nice 5 and at 19, which any user may ask for.
TEST(Priority, EveryThreadKeepsTheNiceTheRunStartedWith) {
  for (const int nice : {5, 19}) {
    SCOPED_TRACE("nice " + std::to_string(nice));
    ScratchDir dir;
    ProcessOptions o = program_in(dir);
    o.child_setup = [nice] { return ::setpriority(PRIO_PROCESS, 0, nice) == 0; };
    Process p(o);
    p.write_input("3071,2147483647\nt.dat\n");
    std::vector<pid_t> tids;
    ASSERT_TRUE(p.wait_until([&] {
      tids = threads_of(p.pid());
      return tids.size() > 1 || p.finished();
    }));
    for (const pid_t tid : tids) {
      errno = 0;
      const int value = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
      if (errno == ESRCH) continue;
      EXPECT_EQ(value, nice) << "thread " << tid;
    }
    p.send_signal(SIGKILL);
    p.wait();
  }
}

// --- 6. A lease on the file --------------------------------------------------------

// Another holder has a read lease on the file.  The program's open waits
// for it to give the file up, as any ordinary open does, and then writes
// the table (it once failed at once with diagnostic 30).
TEST(Lease, TheOpenWaitsForTheHolder) {
  ScratchDir dir;
  const std::string path = dir / "t.dat";
  test::write_file(path, "older");
  struct sigaction ignore {};
  struct sigaction saved {};
  ignore.sa_handler = SIG_IGN;  // the break is announced with SIGIO
  ::sigaction(SIGIO, &ignore, &saved);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
    const int error = errno;
    ::close(fd);
    ::sigaction(SIGIO, &saved, nullptr);
    GTEST_SKIP() << "the file system or the machine refuses a lease: " << std::strerror(error);
  }
  Process p(program_in(dir));
  p.write_input("-151,0\nt.dat\n");
  // The program waits in its open until the lease is given up.
  const bool waits = p.wait_until([&] { return p.finished() || p.blocked_syscall() == SYS_openat; });
  const bool still_running = !p.finished();
  ::close(fd);
  ::sigaction(SIGIO, &saved, nullptr);
  const ProcessResult r = p.wait();
  EXPECT_TRUE(waits && still_running) << "the program did not wait for the lease: " << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(test::read_file(path) == reference_table("-151,0"));
}

// --- 7. A standard error that blocks ------------------------------------------------

struct Ending {
  const char* label;
  int sig;
};

void PrintTo(const Ending& e, std::ostream* os) { *os << e.label; }

const Ending kEndings[] = {{"INT", SIGINT}, {"TERM", SIGTERM}};

class FullStderr : public testing::TestWithParam<Ending> {};

// Standard error is a pipe that is full and that nobody reads.  The signal
// still ends the run, with status 1 and whole records; its diagnostic is
// dropped.
TEST_P(FullStderr, TheSignalStillEndsTheRun) {
  const std::string& table = reference_table(kLimits);
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK), 0);
  const std::string block(4096, 'e');
  while (::write(pipe_fds[1], block.data(), block.size()) > 0) {
  }
  ASSERT_EQ(errno, EAGAIN);
  ::fcntl(pipe_fds[1], F_SETFL, 0);  // the program's end blocks, as an ordinary pipe's does

  ScratchDir dir;
  ProcessOptions o = program_in(dir);
  const int err_end = pipe_fds[1];
  o.child_setup = [err_end] { return ::dup2(err_end, STDERR_FILENO) == STDERR_FILENO; };
  Process p(o);
  p.write_input(std::string(kLimits) + "\nt.dat\n");
  ASSERT_TRUE(p.wait_until([&] { return file_size(dir / "t.dat").value_or(0) > 1000 || p.finished(); }));
  p.send_signal(GetParam().sig);
  const ProcessResult r = p.wait(Millis{10000});
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  ASSERT_FALSE(r.timed_out) << "the run hangs on its standard error";
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(whole_record_prefix(test::read_file(dir / "t.dat"), table), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, FullStderr, testing::ValuesIn(kEndings),
                         [](const testing::TestParamInfo<Ending>& info) { return std::string(info.param.label); });

// --- 8. A signal sent to one thread ------------------------------------------------

class SignalToAWorker : public testing::TestWithParam<Ending> {};

// tgkill to a worker thread acts as if sent to the process: the run ends
// with the signal's diagnostic, status 1 and whole records (the signal once
// stayed pending on the worker and the run finished with status 0).
TEST_P(SignalToAWorker, ActsAsIfSentToTheProcess) {
  const std::string& table = reference_table(kLimits);
  ScratchDir dir;
  Process p(program_in(dir));
  p.write_input(std::string(kLimits) + "\nt.dat\n");
  std::vector<pid_t> tids;
  ASSERT_TRUE(p.wait_until([&] {
    tids = threads_of(p.pid());
    return tids.size() > 1 || p.finished();
  }));
  if (p.finished()) GTEST_SKIP() << "the run was over before a worker could be seen";
  ASSERT_EQ(::syscall(SYS_tgkill, p.pid(), tids[1], GetParam().sig), 0) << std::strerror(errno);
  const ProcessResult r = p.wait();
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, GetParam().sig == SIGINT ? kInterruptDiagnostic : kTerminateDiagnostic);
  const std::string file = test::read_file(dir / "t.dat");
  EXPECT_EQ(whole_record_prefix(file, table), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalToAWorker, testing::ValuesIn(kEndings),
                         [](const testing::TestParamInfo<Ending>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace vantrel::hardening
