// The console and table-file conventions through the program itself, fed
// and watched as an operator would: typed input, the lines it shows, the
// diagnostics, the exit status and the file it leaves.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "table/record_format.hpp"
#include "tests/support/process.hpp"
#include "tests/support/program.hpp"

namespace {

using vantrel::test::Process;
using vantrel::test::ProcessOptions;
using vantrel::test::ProcessResult;
using vantrel::test::ScratchDir;
using vantrel::test::read_file;
using vantrel::test::run_process;
using vantrel::test::write_file;
using vantrel::test::kFirstPrompt;
using vantrel::test::kNamePrompt;

// Path of the program under test, taken from the VANTREL_PROGRAM macro.
const std::string kProgram = VANTREL_PROGRAM;
// A request that needs no sweep: below -150 the list has only its fixed
// entries, and keta 0 leaves the grid empty.
const std::string kQuickLimits = "-200 0\n";

// The scratch directory becomes the working directory, so relative table names land inside it.
ProcessOptions program(const ScratchDir& dir) {
  ProcessOptions o;
  o.argv = {kProgram};
  o.working_directory = dir.path();
  return o;
}

// The first record's integer of a table file; nullopt when the file is not
// a sequence of whole records or holds none.
std::optional<std::int32_t> first_int(const std::string& bytes) {
  // nullopt from split_records means the bytes are not a sequence of whole records.
  const auto records = vantrel::table::split_records(bytes);
  // An integer record carries a 4-byte payload; any other first record gives nullopt.
  if (!records || records->empty() || records->front().length != 4) return std::nullopt;
  std::int32_t v = 0;
  // memcpy moves the payload bytes into an aligned int32, read in host byte order.
  std::memcpy(&v, bytes.data() + records->front().payload(), 4);
  return v;
}

// --- Console reads that fail -------------------------------------------------

struct ReadFailure {
  // Also used as the test name.
  const char* label;
  std::string input;
  std::string shown;  // output before the diagnostic
  // Diagnostic number and expected exit status.
  int number;
  std::string message;
};

void PrintTo(const ReadFailure& c, std::ostream* os) { *os << c.label; }

class ProgramReadFailure : public testing::TestWithParam<ReadFailure> {};

TEST_P(ProgramReadFailure, EndsTheRunWithTheConsoleDiagnostic) {
  ScratchDir dir;
  // The input is fed on standard input, which then reaches end of input.
  const ProcessResult r = run_process(program(dir), GetParam().input);
  EXPECT_EQ(r.out, GetParam().shown);
  EXPECT_EQ(r.err, "vantrel: severe (" + std::to_string(GetParam().number) + "): " + GetParam().message +
                       ", unit -4, file stdin\n");
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, GetParam().number);
}

// The first read wants two values, so one value then end of input still gives 24. A comma also
// separates values, so "1500,3000" reaches the name prompt. A word gives 59, and 99999999999,
// beyond int32, gives 64.
INSTANTIATE_TEST_SUITE_P(
    Inputs, ProgramReadFailure,
    testing::Values(ReadFailure{"NoInput", "", kFirstPrompt, 24, "end-of-file during read"},
                    ReadFailure{"OneValueThenEnd", "12\n", kFirstPrompt, 24, "end-of-file during read"},
                    ReadFailure{"NoNameLine", "1500,3000\n", kFirstPrompt + kNamePrompt, 24,
                                "end-of-file during read"},
                    ReadFailure{"Word", "abc 1\n", kFirstPrompt, 59, "list-directed I/O syntax error"},
                    ReadFailure{"OutOfRange", "99999999999 1\n", kFirstPrompt, 64, "input conversion error"}),
    [](const testing::TestParamInfo<ReadFailure>& info) { return std::string(info.param.label); });

// At a terminal the diagnostic names the terminal's device.
TEST(Program, EndOfInputAtATerminalNamesTheTerminal) {
  ScratchDir dir;
  ProcessOptions o = program(dir);
  o.terminal = true;
  Process p(o);
  ASSERT_TRUE(p.wait_for_output(kFirstPrompt));
  // Without a device path the expected diagnostic would end in ", file ".
  ASSERT_FALSE(p.terminal_path().empty());
  // Closing the terminal's input gives end of file at the first prompt.
  p.close_input();
  const ProcessResult r = p.wait();
  EXPECT_EQ(r.err, "vantrel: severe (24): end-of-file during read, unit -4, file " + p.terminal_path() + "\n");
  EXPECT_EQ(r.exit_status, 24);
}

// --- The table file ------------------------------------------------------------

TEST(Program, ShortRunReplacesAnOlderFileWithWholeRecords) {
  ScratchDir dir;
  // Any of these bytes left after the new records would make split_records fail, and first_int
  // would then return nullopt.
  write_file(dir / "t.dat", std::string(5000, 'x'));
  ProcessOptions o = program(dir);
  o.umask = 022;
  // Blanks around the typed name are dropped, so "   t.dat   " opens t.dat.
  const ProcessResult r = run_process(o, kQuickLimits + "   t.dat   \n");
  EXPECT_EQ(r.out, kFirstPrompt + kNamePrompt);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(first_int(read_file(dir / "t.dat")), 100)  // the top multipole, -200 + 300
      << "not a sequence of whole records";
}

TEST(Program, NewFileGetsMode0644UnderTheCommonMask) {
  ScratchDir dir;
  ProcessOptions o = program(dir);
  o.umask = 022;
  ASSERT_EQ(run_process(o, kQuickLimits + "new.dat\n").exit_status, 0);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "new.dat").c_str(), &st), 0);
  // 07777 keeps the permission, set-id and sticky bits and drops the file-type bits; for example
  // 0666 under umask 022 gives 0644.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(Program, TildeNameOpensUnderHome) {
  ScratchDir dir;
  ProcessOptions o = program(dir);
  // HOME points into the scratch directory, so "~/t.dat" must become home/t.dat inside it.
  o.environment["HOME"] = dir / "home";
  ASSERT_EQ(::mkdir((dir / "home").c_str(), 0755), 0);
  const ProcessResult r = run_process(o, kQuickLimits + "~/t.dat\n");
  EXPECT_EQ(r.exit_status, 0) << r.err;
  // The file must exist there and hold whole records.
  EXPECT_TRUE(vantrel::table::split_records(read_file(dir / "home/t.dat")).has_value());
}

TEST(Program, NullDeviceTakesTheWholeRun) {
  ScratchDir dir;
  // The run's output to /dev/null, rewind included, must end with no diagnostic and status 0.
  const ProcessResult r = run_process(program(dir), kQuickLimits + "/dev/null\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_status, 0);
}

struct FileFailure {
  const char* label;
  std::string name;                        // typed; "@" stands for the scratch directory
  std::string shown;                       // in the diagnostic; "@" likewise
  // Prepares the scratch directory first; nullptr for nothing.
  void (*setup)(const ScratchDir&);
  int number;
  std::string text;                        // the diagnostic up to ", unit 9"
};

void PrintTo(const FileFailure& c, std::ostream* os) { *os << c.label; }

class ProgramFileFailure : public testing::TestWithParam<FileFailure> {};

// Replaces each '@' with the directory path; the next search starts past the inserted path, so an
// '@' inside the path is not replaced again. "@/fifo" with "/tmp/d" gives "/tmp/d/fifo".
std::string at(const ScratchDir& dir, std::string s) {
  for (std::size_t k = s.find('@'); k != std::string::npos; k = s.find('@', k + dir.path().size())) {
    s.replace(k, 1, dir.path());
  }
  return s;
}

TEST_P(ProgramFileFailure, EndsTheRunWithTheFileDiagnostic) {
  ScratchDir dir;
  if (GetParam().setup != nullptr) GetParam().setup(dir);
  ProcessOptions o = program(dir);
  // Case 47 needs its read-only file to be refused on writing, so that case runs without root
  // privileges.
  if (GetParam().number == 47) vantrel::test::without_root(o);
  const ProcessResult r = run_process(o, kQuickLimits + at(dir, GetParam().name) + "\n");
  // When the harness reports a setup it could not perform, the case is skipped, not failed.
  if (vantrel::test::setup_failed(r)) GTEST_SKIP() << "this machine does not allow the setup: " << r.err;
  EXPECT_EQ(r.out, kFirstPrompt + kNamePrompt);
  EXPECT_EQ(r.err, GetParam().text + ", unit 9, file " + at(dir, GetParam().shown) + "\n");
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, GetParam().number);
}

// An empty name is shown as the working directory with a trailing slash and fails as a directory.
// A named pipe fails with Illegal seek (20). Format characters in a name are shown as typed.
INSTANTIATE_TEST_SUITE_P(
    Names, ProgramFileFailure,
    testing::Values(
        FileFailure{"MissingDirectory", "missing/%s%n.dat", "@/missing/%s%n.dat", nullptr, 29,
                    "vantrel: No such file or directory\nvantrel: severe (29): file not found"},
        FileFailure{"EmptyName", "", "@/", nullptr, 30, "vantrel: Is a directory\nvantrel: severe (30): open failure"},
        FileFailure{"Directory", "@", "@", nullptr, 30, "vantrel: Is a directory\nvantrel: severe (30): open failure"},
        FileFailure{"NamedPipe", "fifo", "@/fifo", [](const ScratchDir& d) { ::mkfifo((d / "fifo").c_str(), 0644); },
                    20, "vantrel: Illegal seek\nvantrel: severe (20): REWIND error"},
        FileFailure{"FullDevice", "/dev/full", "/dev/full", nullptr, 38,
                    "vantrel: No space left on device\nvantrel: severe (38): error during write"},
        FileFailure{"ReadOnlyFile", "r.dat", "@/r.dat",
                    [](const ScratchDir& d) {
                      // Gives the file some content, then makes it 0444 so it allows only reading.
                      write_file(d / "r.dat", "older");
                      ::chmod((d / "r.dat").c_str(), 0444);
                    },
                    47, "vantrel: severe (47): write to READONLY file"}),
    [](const testing::TestParamInfo<FileFailure>& info) { return std::string(info.param.label); });

// A name holding a NUL character is refused rather than cut short at it.
TEST(Program, NameWithANulCharacterIsRefused) {
  ScratchDir dir;
  // The length 6 keeps the NUL inside the string: "ab", NUL, "cd", newline.
  const ProcessResult r = run_process(program(dir), kQuickLimits + std::string("ab\0cd\n", 6));
  // The diagnostic shows the NUL as '?' in the file name.
  EXPECT_EQ(r.err, "vantrel: severe (43): file name specification error, unit 9, file " + (dir / "ab?cd") + "\n");
  EXPECT_EQ(r.exit_status, 43);
  // No file named "ab" exists, so the name was not cut at the NUL.
  EXPECT_EQ(::access((dir / "ab").c_str(), F_OK), -1);
}

}  // namespace
