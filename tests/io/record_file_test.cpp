// The table file as the operator meets it: which file a typed name opens,
// what opening, rewinding and writing do to it, and the diagnostic and exit
// status of every way it can fail.
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "table/record_format.hpp"
#include "tests/io/io_driver.hpp"
#include "tests/support/process.hpp"

namespace {

using vantrel::test::Process;
using vantrel::test::ProcessOptions;
using vantrel::test::ProcessResult;
using vantrel::test::ScratchDir;
using vantrel::test::read_file;
using vantrel::test::run_process;
using vantrel::test::write_file;

using vantrel::test::driver;


using vantrel::test::int_record;
using vantrel::test::real_record;

// Uses lstat, so the name counts as present even when it is a symbolic link whose target is
// missing.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Builds the exact standard error expected. When the system text is given, a line with it comes
// first, then the severe line. For example, (29, "/d/t.dat", "No such file or directory") gives
// "vantrel: No such file or directory\nvantrel: severe (29): file not found, unit 9, file
// /d/t.dat\n". messages.at() throws for a number outside the table, so the case fails instead of
// comparing against an empty message.
std::string diagnostic(int number, const std::string& path, const std::string& system_text) {
  static const std::map<int, std::string> messages = {
      {9, "permission to access file denied"}, {20, "REWIND error"},
      {29, "file not found"},                  {30, "open failure"},
      {38, "error during write"},              {42, "no such device"},
      {43, "file name specification error"},   {47, "write to READONLY file"}};
  return (system_text.empty() ? "" : "vantrel: " + system_text + "\n") + "vantrel: severe (" +
         std::to_string(number) + "): " + messages.at(number) + ", unit 9, file " + path + "\n";
}

// --- Failures ----------------------------------------------------------------

// What a case types and expects, filled in by its setup in a fresh scratch
// directory.
struct Scene {
  // The text passed after the driver's "open" word.
  std::string name;                      // as typed
  // The path as the diagnostic prints it: absolute for a relative name, and cut with "..." when
  // the name is too long.
  std::string shown;                     // full path in the diagnostic
  // Starts as the default set in the test body; a setup replaces it when its failure needs other
  // operations.
  std::vector<std::string> then;         // operations after the open
  // Runs after the output checks to verify what the failure left on disk; empty means nothing to
  // check.
  std::function<void()> check;           // what must hold afterwards
  // Non-empty means the case is skipped with this text before the driver runs.
  std::string skip;                      // reason this case cannot run here
};

// number is both the diagnostic's number and the exit status expected. system_text is the system's
// error string for the failing call.
struct FailureCase {
  const char* label;
  std::function<void(const ScratchDir&, ProcessOptions&, Scene&)> setup;
  int number;
  std::string system_text;  // empty: no system error line
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

class RecordFileFailure : public testing::TestWithParam<FailureCase> {};

// Each case opens its name and then rewinds and writes an int and a real, so failures at open, at
// rewind and at the first write are all reached. The driver must print only the diagnostic,
// nothing on standard output, and exit normally with the number as its status.
TEST_P(RecordFileFailure, ReportsItsDiagnosticOnUnit9) {
  const FailureCase& c = GetParam();
  ScratchDir dir;
  ProcessOptions o = driver({});
  Scene scene;
  scene.then = {"rewind", "int", "1800", "real", "3.0e7"};
  c.setup(dir, o, scene);
  // Checked after setup, because only the setup knows whether this machine can run the case
  // (root_only).
  if (!scene.skip.empty()) GTEST_SKIP() << scene.skip;
  o.argv.push_back("open");
  o.argv.push_back(scene.name);
  o.argv.insert(o.argv.end(), scene.then.begin(), scene.then.end());

  const ProcessResult r = run_process(o);
  // A child_setup such as a read-only mount or a file size limit can be refused by the machine;
  // that is a skip, not a failure.
  if (vantrel::test::setup_failed(r)) GTEST_SKIP() << "this machine does not allow the setup: " << r.err;
  EXPECT_EQ(r.err, diagnostic(c.number, scene.shown, c.system_text));
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, c.number);
  if (scene.check) scene.check();
}

// Binding a Unix stream socket creates a socket file at path. The sun_path length is asserted
// before strcpy copies into the fixed array.
void make_socket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  ::close(fd);  // the socket file stays
}

// The read-only mounts need root, so the case runs only under an effective user id of 0; otherwise
// the text given is the reason to skip.
std::string root_only(const char* what) {
  return ::geteuid() == 0 ? "" : std::string("a read-only mount needs root: ") + what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordFileFailure,
    testing::Values(
        FailureCase{"MissingDirectory",
                    [](const ScratchDir& d, ProcessOptions&, Scene& s) { s.name = s.shown = d / "missing/t.dat"; },
                    29, "No such file or directory"},
        FailureCase{"RelativeNameShownAbsolute",
                    [](const ScratchDir& d, ProcessOptions& o, Scene& s) {
                      // The name is relative to the driver's working directory, and the diagnostic
                      // must show it joined to that directory.
                      o.working_directory = d.path();
                      s.name = "missing/t.dat";
                      s.shown = d / "missing/t.dat";
                    },
                    29, "No such file or directory"},
        FailureCase{"Directory", [](const ScratchDir& d, ProcessOptions&, Scene& s) { s.name = s.shown = d.path(); },
                    30, "Is a directory"},
        FailureCase{"EmptyName",
                    [](const ScratchDir& d, ProcessOptions& o, Scene& s) {
                      // An empty name forms the working directory with a trailing slash, which
                      // opens as a directory and gives 30, not a missing file.
                      o.working_directory = d.path();
                      s.name = "";
                      s.shown = d.path() + "/";
                    },
                    30, "Is a directory"},
        FailureCase{"ComponentIsAFile",
                    [](const ScratchDir& d, ProcessOptions&, Scene& s) {
                      // A regular file used as a directory in the path gives ENOTDIR, reported as
                      // a name error (43).
                      write_file(d / "f", "");
                      s.name = s.shown = d / "f/t.dat";
                    },
                    43, "Not a directory"},
        FailureCase{"ComponentTooLong",
                    [](const ScratchDir& d, ProcessOptions& o, Scene& s) {
                      // A 300-character component is longer than the file system allows for one
                      // name. It is reached through HOME so the typed field stays short.
                      const std::string home = d / std::string(300, 'a');
                      o.environment["HOME"] = home;
                      s.name = "~/t.dat";
                      s.shown = home + "/t.dat";
                    },
                    43, "File name too long"},
        FailureCase{"PathOver4095Characters",
                    [](const ScratchDir&, ProcessOptions& o, Scene& s) {
                      // The formed path is longer than a path may be, so nothing is opened and no
                      // system line appears. The shown name is its first 4092 characters plus
                      // "...", 4095 in all.
                      const std::string home = "/" + std::string(4100, 'h');
                      o.environment["HOME"] = home;
                      s.name = "~/t.dat";
                      s.shown = (home + "/t.dat").substr(0, 4092) + "...";
                    },
                    43, ""},
        FailureCase{"Socket",
                    [](const ScratchDir& d, ProcessOptions&, Scene& s) {
                      // Opening a socket file gives ENXIO, reported as 42.
                      s.name = s.shown = d / "sock";
                      make_socket(s.name);
                    },
                    42, "No such device or address"},
        FailureCase{"NamedPipe",
                    [](const ScratchDir& d, ProcessOptions&, Scene& s) {
                      // Opening the FIFO succeeds, and the rewind fails because a pipe cannot
                      // seek, so the number is the rewind's (20) with ESPIPE's text.
                      s.name = s.shown = d / "fifo";
                      ASSERT_EQ(::mkfifo(s.name.c_str(), 0644), 0);
                    },
                    20, "Illegal seek"},
        FailureCase{"FullDevice", [](const ScratchDir&, ProcessOptions&, Scene& s) { s.name = s.shown = "/dev/full"; },
                    38, "No space left on device"},
        FailureCase{"UnwritableDirectory",
                    [](const ScratchDir& d, ProcessOptions& o, Scene& s) {
                      // Permission bits do not stop root, so the driver runs as another user.
                      // chmod follows mkdir because mkdir's mode is reduced by the umask.
                      vantrel::test::without_root(o);
                      ASSERT_EQ(::mkdir((d / "ro").c_str(), 0555), 0);
                      ::chmod((d / "ro").c_str(), 0555);
                      // The check requires that the failed open created nothing.
                      s.name = s.shown = d / "ro/t.dat";
                      s.check = [path = s.name] { EXPECT_FALSE(exists(path)); };
                    },
                    9, "Permission denied"},
        FailureCase{"ReadOnlyFile",
                    [](const ScratchDir& d, ProcessOptions& o, Scene& s) {
                      // A 0444 file gives 47 with no system line, and its old contents must
                      // survive, so the open does not cut the file.
                      vantrel::test::without_root(o);
                      s.name = s.shown = d / "r.dat";
                      write_file(s.name, "older contents");
                      ::chmod(s.name.c_str(), 0444);
                      s.check = [path = s.name] { EXPECT_EQ(read_file(path), "older contents"); };
                    },
                    47, ""},
        FailureCase{"ReadOnlyFileSystemExistingFile",
                    [](const ScratchDir& d, ProcessOptions& o, Scene& s) {
                      // Under a read-only mount an existing file is reported like a read-only file
                      // (47) and keeps its contents.
                      s.skip = root_only("existing file");
                      ASSERT_EQ(::mkdir((d / "m").c_str(), 0755), 0);
                      s.name = s.shown = d / "m/r.dat";
                      write_file(s.name, "older contents");
                      o.child_setup = vantrel::test::read_only_mount(d / "m");
                      s.check = [path = s.name] { EXPECT_EQ(read_file(path), "older contents"); };
                    },
                    47, ""},
        FailureCase{"ReadOnlyFileSystemNewFile",
                    [](const ScratchDir& d, ProcessOptions& o, Scene& s) {
                      // A new file on a read-only mount cannot be created: 9, with EROFS's text.
                      s.skip = root_only("new file");
                      ASSERT_EQ(::mkdir((d / "m").c_str(), 0755), 0);
                      s.name = s.shown = d / "m/t.dat";
                      o.child_setup = vantrel::test::read_only_mount(d / "m");
                      s.check = [path = s.name] { EXPECT_FALSE(exists(path)); };
                    },
                    9, "Read-only file system"},
        // A record the system takes only in part (here at the file size
        // limit) is a failed write, reported with the system's reason for
        // refusing the rest; the piece is taken back off, so the file keeps
        // exactly the whole records before it.
        FailureCase{"ShortWrite",
                    [](const ScratchDir& d, ProcessOptions& o, Scene& s) {
                      // Records are 12 bytes each (see
                      // RecordsAreFramedLittleEndianWithLengthWords). Under a 20-byte limit the
                      // first record fits, and the second would end at 24, so only 8 of its bytes
                      // go in. The check expects int_record(1) alone, 12 bytes.
                      s.name = s.shown = d / "t.dat";
                      s.then = {"rewind", "ints", "3"};
                      // SIGXFSZ is ignored so that passing the limit makes write fail with EFBIG
                      // instead of killing the driver. A false return marks the setup as failed.
                      o.child_setup = [] {
                        const rlimit limit{20, 20};
                        return ::signal(SIGXFSZ, SIG_IGN) != SIG_ERR && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
                      };
                      s.check = [path = s.name] { EXPECT_EQ(read_file(path), int_record(1)); };
                    },
                    38, "File too large"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.label); });

// --- Opening, rewinding, cutting ---------------------------------------------

class RecordFile : public testing::Test {
 protected:
  // Runs in the scratch directory, so relative names land there.
  ProcessResult run(std::vector<std::string> ops) {
    ProcessOptions o = driver(std::move(ops));
    o.working_directory = dir_.path();
    return run_process(o);
  }
  std::string path(const char* name) const { return dir_ / name; }

  ScratchDir dir_;
};

// Without a record nothing is cut: the 100 bytes are untouched after open and rewind.
TEST_F(RecordFile, OpenAndRewindAloneLeaveAnExistingFileUnchanged) {
  write_file(path("t.dat"), std::string(100, 'x'));
  const ProcessResult r = run({"open", "t.dat", "rewind"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(path("t.dat")), std::string(100, 'x'));
}

// The 1000-byte file ends exactly after the three records, so no old bytes remain past them.
TEST_F(RecordFile, FirstRecordCutsAnOlderLongerFileBehindItself) {
  write_file(path("t.dat"), std::string(1000, 'x'));
  const ProcessResult r = run({"open", "t.dat", "rewind", "int", "1800", "real", "3.0e7", "int", "-1"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(read_file(path("t.dat")), int_record(1800) + real_record(3.0e7) + int_record(-1));
}

// The cut is made with the first record, not at the end of the run.
TEST_F(RecordFile, TheCutIsThereWhileTheRunGoesOn) {
  // The driver prints " waiting\n" and blocks. The file must already be cut to one record before
  // that, and stay so when SIGTERM ends the run with status 1.
  write_file(path("t.dat"), std::string(1000, 'x'));
  ProcessOptions o = driver({"open", "t.dat", "rewind", "int", "500", "wait"});
  o.working_directory = dir_.path();
  Process p(o);
  ASSERT_TRUE(p.wait_for_output(" waiting\n"));
  EXPECT_EQ(read_file(path("t.dat")), int_record(500));
  p.send_signal(SIGTERM);
  EXPECT_EQ(p.wait().exit_status, 1);
  EXPECT_EQ(read_file(path("t.dat")), int_record(500));
}

// Each record is a 4-byte little-endian length, the value, then the length again. 500 is 0x1F4 (F4
// 01 00 00). 20.0 as an IEEE double is 0x4034000000000000, stored low byte first. That makes 12 +
// 16 = 28 bytes.
TEST_F(RecordFile, RecordsAreFramedLittleEndianWithLengthWords) {
  const ProcessResult r = run({"open", "t.dat", "rewind", "int", "500", "real", "20.0"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(read_file(path("t.dat")), std::string("\x04\0\0\0\xF4\x01\0\0\x04\0\0\0"
                                                  "\x08\0\0\0\0\0\0\0\0\0\x34\x40\x08\0\0\0",
                                                  28));
}

// Blanks on both sides are trimmed, so the file is named exactly "t.dat".
TEST_F(RecordFile, BlanksAroundTheNameAreNotPartOfIt) {
  const ProcessResult r = run({"open", "   t.dat     ", "rewind", "int", "1"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(read_file(path("t.dat")), int_record(1));
}

// The null device accepts the rewind and every write without error.
TEST_F(RecordFile, NullDeviceTakesEveryRecord) {
  const ProcessResult r = run({"open", "/dev/null", "rewind", "ints", "200", "real", "1.5"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_status, 0);
}

// "~/" takes HOME, here a directory in the scratch area made before the run.
TEST_F(RecordFile, TildeSlashIsTheHomeDirectory) {
  ASSERT_EQ(::mkdir(path("home").c_str(), 0755), 0);
  ProcessOptions o = driver({"open", "~/t.dat", "rewind", "int", "1"});
  o.working_directory = dir_.path();
  o.environment["HOME"] = path("home");
  EXPECT_EQ(run_process(o).exit_status, 0);
  EXPECT_EQ(read_file(path("home/t.dat")), int_record(1));
}

// "~name/" for an account that does not exist is an ordinary relative name.
TEST_F(RecordFile, TildeOfAnUnknownAccountIsKeptAsTyped) {
  // A directory literally named with the tilde is made in the working directory, so the relative
  // name has somewhere to go.
  ASSERT_EQ(::mkdir(path("~no-such-account-vantrel").c_str(), 0755), 0);
  const ProcessResult r = run({"open", "~no-such-account-vantrel/t.dat", "rewind", "int", "1"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(read_file(path("~no-such-account-vantrel/t.dat")), int_record(1));
}

// --- Permission bits of a new file -----------------------------------------

class NewFileMode : public testing::TestWithParam<std::pair<mode_t, mode_t>> {};

// The mode is 0666 with the umask bits cleared: 022 gives 0644 and 077 gives 0600. 07777 keeps the
// permission and special bits and drops the file type.
TEST_P(NewFileMode, Is0666LessTheCreationMask) {
  ScratchDir dir;
  ProcessOptions o = driver({"open", dir / "t.dat", "rewind", "int", "1"});
  o.umask = GetParam().first;
  EXPECT_EQ(run_process(o).exit_status, 0);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "t.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(Masks, NewFileMode,
                         testing::Values(std::pair<mode_t, mode_t>{022, 0644}, std::pair<mode_t, mode_t>{077, 0600},
                                         std::pair<mode_t, mode_t>{0, 0666}));

}  // namespace
