// A disk that fills during the run, and names that designate odd files:
// a named pipe, a directory, dangling and looping symbolic links, paths of
// 4095 and 4096 characters, "~" of an account that does not exist, and
// names holding tabs and control characters.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "tests/hardening/hardening.hpp"

namespace vantrel::hardening {
namespace {

// --- A full disk ----------------------------------------------------------------

// A child_setup: a mount namespace of its own in which `directory` is a
// fresh tmpfs of `size` bytes; it goes away with the child.
std::function<bool()> small_tmpfs(std::string directory, std::string size) {
  return [directory = std::move(directory), options = "size=" + std::move(size)] {
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("tmpfs", directory.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  };
}

struct FullDiskCase {
  const char* label;
  const char* limits;
};

void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.label; }

class FullDisk : public testing::TestWithParam<FullDiskCase> {};

// The disk holds 64 KiB.  With -151,1 the records fall on page boundaries;
// with -150,1 (one more multipole, a 12-byte record more in the header) the
// record that meets the end of the disk straddles the last page, so the
// system takes only part of it.
TEST_P(FullDisk, EndsWithDiagnostic38AfterTheSystemTextAndKeepsTheRecordsBefore) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root; the tests run as uid " << ::geteuid();
  constexpr std::size_t kDisk = 64 * 1024;
  const std::string& table = reference_table(GetParam().limits);
  ASSERT_GT(table.size(), kDisk);

  ScratchDir dir;
  ASSERT_EQ(::mkdir((dir / "disk").c_str(), 0755), 0);
  // The tmpfs lives only as long as the shell in its namespace: the shell
  // runs the program, then copies what the program left out of the tmpfs.
  ProcessOptions o;
  o.argv = {"/bin/sh", "-c", "\"$0\"; status=$?; cat disk/t.dat > left.dat; exit $status", kProgram};
  o.working_directory = dir.path();
  o.child_setup = small_tmpfs(dir / "disk", std::to_string(kDisk));
  o.setup_failure = "mounting a tmpfs: ";
  const ProcessResult r = test::run_process(o, std::string(GetParam().limits) + "\ndisk/t.dat\n", test::Millis{60000});
  if (test::setup_failed(r)) GTEST_SKIP() << "this machine does not allow the mount: " << r.err;

  EXPECT_EQ(r.out, kPrompts);
  EXPECT_EQ(r.err, console_diagnostic("No space left on device", 38, "error during write", 9, dir / "disk/t.dat"));
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, 38);
  const std::string left = test::read_file(dir / "left.dat");
  EXPECT_EQ(whole_record_prefix(left, table), "");
  // Every record that fitted is there: less than one record's room is lost.
  EXPECT_GT(left.size() + 16, kDisk);
}

INSTANTIATE_TEST_SUITE_P(Runs, FullDisk,
                         testing::Values(FullDiskCase{"RecordsOnPageBoundaries", "-151,1"},
                                         FullDiskCase{"RecordAcrossTheLastPage", "-150,1"}),
                         [](const testing::TestParamInfo<FullDiskCase>& info) { return std::string(info.param.label); });

// A file size limit (ulimit -f) that a record meets part way: the system
// takes the part below the limit and refuses the rest.  The program reports
// that as a failed write (rather than dying of SIGXFSZ), with no piece of
// the record left behind.
TEST(FileSizeLimit, EndsWithDiagnostic38AndOnlyWholeRecords) {
  const std::string& table = reference_table("-151,1");
  for (const rlim_t limit : {rlim_t{65532}, rlim_t{65536}, rlim_t{100001}}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    ScratchDir dir;
    ProcessOptions o = program_in(dir);
    o.child_setup = [limit] {
      const rlimit l{limit, limit};
      return ::setrlimit(RLIMIT_FSIZE, &l) == 0;
    };
    const ProcessResult r = test::run_process(o, "-151,1\nt.dat\n", test::Millis{60000});
    EXPECT_EQ(r.out, kPrompts);
    EXPECT_EQ(r.err, console_diagnostic("File too large", 38, "error during write", 9, dir / "t.dat"));
    EXPECT_TRUE(r.exited) << "ended by signal " << r.signal;
    EXPECT_EQ(r.exit_status, 38);
    const std::string left = test::read_file(dir / "t.dat");
    EXPECT_EQ(whole_record_prefix(left, table), "");
    EXPECT_GT(left.size() + 16, limit);
  }
}

// --- Odd files and names -----------------------------------------------------------

// A quick run: the header and the multipole list only (no grid).
const char* const kQuick = "-151,0";

struct OddName {
  const char* label;
  // Prepares the scratch directory; returns the working directory of the
  // run (empty: the scratch directory) and sets the typed name.
  std::function<std::string(const ScratchDir&, std::string& typed)> setup;
  int status;
  // Expected standard error ("" for a run that succeeds); "@" stands for
  // the working directory.
  std::string err;
  // Where the table must be afterwards, relative to the working directory
  // (for a run that succeeds).
  std::string table_at;
};

void PrintTo(const OddName& c, std::ostream* os) { *os << c.label; }

class OddFile : public testing::TestWithParam<OddName> {};

std::string replace_at(std::string s, const std::string& dir) {
  for (std::size_t k = s.find('@'); k != std::string::npos; k = s.find('@', k + dir.size())) s.replace(k, 1, dir);
  return s;
}

TEST_P(OddFile, OpensTheNamedFileOrFailsWithItsDiagnostic) {
  const OddName& c = GetParam();
  ScratchDir dir;
  std::string typed;
  std::string cwd = c.setup(dir, typed);
  if (cwd.empty()) cwd = dir.path();
  ASSERT_LT(typed.size(), 81u);
  ProcessOptions o;
  o.argv = {kProgram};
  o.working_directory = cwd;
  const ProcessResult r = test::run_process(o, std::string(kQuick) + "\n" + typed + "\n");
  EXPECT_EQ(r.out, kPrompts);
  EXPECT_EQ(r.err, replace_at(c.err, cwd));
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, c.status);
  if (!c.table_at.empty()) {
    // Opened relative to the working directory, so that a path longer than
    // the test's own limits is still reachable.
    const int at = ::open(cwd.c_str(), O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(at, 0) << std::strerror(errno);
    const int fd = ::openat(at, c.table_at.c_str(), O_RDONLY | O_CLOEXEC);
    ::close(at);
    ASSERT_GE(fd, 0) << "no table at " << testing::PrintToString(c.table_at) << ": " << std::strerror(errno);
    std::string bytes(100000, '\0');
    const ssize_t n = ::read(fd, bytes.data(), bytes.size());
    ::close(fd);
    bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    EXPECT_EQ(bytes, reference_table(kQuick));
  }
}

std::string diag(const char* system_text, int number, const char* message, const std::string& file) {
  return console_diagnostic(system_text, number, message, 9, file);
}

// The scratch directory's path has this many characters up to the name
// "/..."; a 60-character name then makes a full path of `total`.
std::string long_path_setup(const ScratchDir& dir, std::string& typed, std::size_t total) {
  typed = std::string(60, 'n');
  return test::directory_of_length(dir.path(), total - 61);
}

INSTANTIATE_TEST_SUITE_P(
    Names, OddFile,
    testing::Values(
        OddName{"NamedPipe",
                [](const ScratchDir& d, std::string& typed) {
                  ::mkfifo((d / "fifo").c_str(), 0644);
                  typed = "fifo";
                  return std::string();
                },
                20, diag("Illegal seek", 20, "REWIND error", "@/fifo"), ""},
        OddName{"Directory",
                [](const ScratchDir& d, std::string& typed) {
                  ::mkdir((d / "sub").c_str(), 0755);
                  typed = "sub";
                  return std::string();
                },
                30, diag("Is a directory", 30, "open failure", "@/sub"), ""},
        // Opening a dangling link creates the file it points to.
        OddName{"DanglingLink",
                [](const ScratchDir& d, std::string& typed) {
                  [[maybe_unused]] const int rc = ::symlink("target.dat", (d / "link.dat").c_str());
                  typed = "link.dat";
                  return std::string();
                },
                0, "", "target.dat"},
        OddName{"DanglingLinkIntoAMissingDirectory",
                [](const ScratchDir& d, std::string& typed) {
                  [[maybe_unused]] const int rc = ::symlink("nodir/target.dat", (d / "link.dat").c_str());
                  typed = "link.dat";
                  return std::string();
                },
                29, diag("No such file or directory", 29, "file not found", "@/link.dat"), ""},
        OddName{"LinkLoop",
                [](const ScratchDir& d, std::string& typed) {
                  [[maybe_unused]] const int rc = ::symlink("loop", (d / "loop").c_str());
                  typed = "loop";
                  return std::string();
                },
                30, diag("Too many levels of symbolic links", 30, "open failure", "@/loop"), ""},
        OddName{"Path4095Characters",
                [](const ScratchDir& d, std::string& typed) { return long_path_setup(d, typed, 4095); }, 0, "",
                std::string(60, 'n')},
        OddName{"TildeOfAnUnknownAccount",
                [](const ScratchDir&, std::string& typed) {
                  typed = "~nosuchaccount/x";
                  return std::string();
                },
                29, diag("No such file or directory", 29, "file not found", "@/~nosuchaccount/x"), ""},
        OddName{"TabsAndControlCharacters",
                [](const ScratchDir&, std::string& typed) {
                  typed = "  a\tb\x01" "c\x1b[7m d\re.dat\t";
                  return std::string();
                },
                0, "", "a\tb\x01" "c\x1b[7m d\re.dat\t"}),
    [](const testing::TestParamInfo<OddName>& info) { return std::string(info.param.label); });

// One character over the limit: refused before any system call; the name
// shown is the formed path cut, marked with "...".
TEST(OddFileLongPath, OneCharacterOverTheLimitShowsTheCutPath) {
  ScratchDir dir;
  std::string typed;
  const std::string cwd = long_path_setup(dir, typed, 4096);
  ASSERT_EQ(cwd.size(), 4096u - 61);
  ProcessOptions o;
  o.argv = {kProgram};
  o.working_directory = cwd;
  const ProcessResult r = test::run_process(o, std::string(kQuick) + "\n" + typed + "\n");
  const std::string full = cwd + "/" + typed;
  ASSERT_EQ(full.size(), 4096u);
  EXPECT_EQ(r.err, diag("", 43, "file name specification error", full.substr(0, 4092) + "..."));
  EXPECT_EQ(r.exit_status, 43);
}

}  // namespace
}  // namespace vantrel::hardening
