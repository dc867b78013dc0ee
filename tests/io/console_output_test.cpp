// Console lines, diagnostics and the signals that end a run, seen from
// outside: the driver runs each operation as the program would.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/console_line.hpp"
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

using vantrel::test::driver;


using vantrel::test::int_record;

// --- Line layout -----------------------------------------------------------

struct LineCase {
  // Driver words in run order: each operation name is followed by its arguments, as in {"linev",
  // "n", "-5"}.
  std::vector<std::string> ops;
  // Exact bytes expected on standard output. Each line starts with one blank, and a linev value
  // sits right-aligned in a 12-character field, so "n" with 0 gives " n", eleven blanks, then "0".
  std::string expected;
};

// Names a failing case by its operation list, since LineCase has no name of its own.
void PrintTo(const LineCase& c, std::ostream* os) { *os << testing::PrintToString(c.ops); }

class ConsoleLine : public testing::TestWithParam<LineCase> {};

// Every layout must also leave standard error empty and end with a normal exit of status 0.
TEST_P(ConsoleLine, IsLaidOutExactly) {
  const ProcessResult r = run_process(driver(GetParam().ops));
  EXPECT_EQ(r.out, GetParam().expected);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, 0);
}

// -2147483648 is the widest int32 value at 11 characters, so a single blank pads it to the
// 12-character field.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ConsoleLine,
    testing::Values(
        LineCase{{"linev", "n", "0"}, " n           0\n"},
        LineCase{{"linev", "n", "-5"}, " n          -5\n"},
        LineCase{{"linev", "n", "-2147483648"}, " n -2147483648\n"},
        LineCase{{"linev", "n", "2147483647"}, " n  2147483647\n"},
        // 30 characters ending in a blank, then the 12-character field: 43 + LF.
        LineCase{{"linev", "Sorry there is a maximum l of ", "3371"}, " Sorry there is a maximum l of         3371\n"},
        LineCase{{"line", "Please increase l0max in "}, " Please increase l0max in \n"},
        LineCase{{"line", ""}, " \n"},
        // Text from outside is never a format.
        LineCase{{"line", "%s%n%d %%"}, " %s%n%d %%\n"},
        // Lines come out whole and in the program's order.
        LineCase{{"line", "a", "linev", "b", "1", "line", "c"}, " a\n b           1\n c\n"}));

// Calls the formatter directly. It returns the number of bytes it wrote, or 0 when the whole line
// would not fit; no terminating NUL is counted.
TEST(ConsoleLineFormat, LengthFollowsTheTextAndFitsOnlyWhenThereIsRoom) {
  char buffer[64];
  const std::int32_t value = 3371;
  // 1 leading blank + 30 text characters + 12-character field + 1 LF = 44.
  EXPECT_EQ(vantrel::io::format_console_line("Sorry there is a maximum l of ", &value, buffer, sizeof buffer), 44u);
  EXPECT_EQ(std::string(buffer, 44), " Sorry there is a maximum l of         3371\n");
  // Without a value the line is blank, text, LF: " abc\n" is exactly 5 bytes, so a 5-byte buffer
  // is just enough.
  EXPECT_EQ(vantrel::io::format_console_line("abc", nullptr, buffer, 5), 5u);
  // One byte short of those 5, so 0 comes back.
  EXPECT_EQ(vantrel::io::format_console_line("abc", nullptr, buffer, 4), 0u);
  // With the value the line needs 1 + 3 + 12 + 1 = 17 bytes, one more than the 16 given.
  EXPECT_EQ(vantrel::io::format_console_line("abc", &value, buffer, 16), 0u);
}

TEST(ConsoleLine, LongerThanAnyProgramLineIsStillOneWholeLine) {
  const std::string text(5000, 'x');
  const ProcessResult r = run_process(driver({"linev", text, "7"}));
  // The line is neither wrapped nor truncated: a blank, all 5000 x's, then 7 in its 12-character
  // field and a single LF.
  EXPECT_EQ(r.out, " " + text + "           7\n");
  EXPECT_EQ(r.exit_status, 0);
}

// --- Diagnostics -----------------------------------------------------------

struct FailCase {
  // Diagnostic number, which is also the expected exit status.
  int number;
  // Unit shown in the diagnostic; these cases use -4 with stdin, -1 with stdout and 9 with a table
  // file.
  int unit;
  std::string file;
  // errno handed to the failure. With 0 there is no system line; otherwise the system's text comes
  // first on standard error, as EIO gives "Input/output error".
  int os_error;
  std::string expected_err;
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.number << " " << c.file; }

class FailIo : public testing::TestWithParam<FailCase> {};

// The line before the failure is printed and the one after never is, so the failure ends the run
// at once.
TEST_P(FailIo, WritesTheDiagnosticAndExitsWithItsNumber) {
  const FailCase& c = GetParam();
  const ProcessResult r = run_process(
      driver({"line", "before", "fail", std::to_string(c.number), std::to_string(c.unit), c.file,
              std::to_string(c.os_error), "line", "after"}));
  EXPECT_EQ(r.out, " before\n");
  EXPECT_EQ(r.err, c.expected_err);
  EXPECT_TRUE(r.exited);
  // The diagnostic numbers used here all fit the 0 to 255 range of an exit status.
  EXPECT_EQ(r.exit_status, c.number);
}

INSTANTIATE_TEST_SUITE_P(
    Diagnostics, FailIo,
    testing::Values(
        FailCase{24, -4, "stdin", 0, "vantrel: severe (24): end-of-file during read, unit -4, file stdin\n"},
        FailCase{59, -4, "/dev/pts/3", 0,
                 "vantrel: severe (59): list-directed I/O syntax error, unit -4, file /dev/pts/3\n"},
        FailCase{64, -4, "stdin", 0, "vantrel: severe (64): input conversion error, unit -4, file stdin\n"},
        FailCase{39, -4, "stdin", EIO,
                 "vantrel: Input/output error\nvantrel: severe (39): error during read, unit -4, file stdin\n"},
        FailCase{38, -1, "stdout", ENOSPC,
                 "vantrel: No space left on device\n"
                 "vantrel: severe (38): error during write, unit -1, file stdout\n"},
        FailCase{29, 9, "/x/y", ENOENT,
                 "vantrel: No such file or directory\nvantrel: severe (29): file not found, unit 9, file /x/y\n"},
        FailCase{9, 9, "/t", EACCES,
                 "vantrel: Permission denied\n"
                 "vantrel: severe (9): permission to access file denied, unit 9, file /t\n"},
        FailCase{20, 9, "/t", ESPIPE, "vantrel: Illegal seek\nvantrel: severe (20): REWIND error, unit 9, file /t\n"},
        FailCase{30, 9, "/t", EISDIR, "vantrel: Is a directory\nvantrel: severe (30): open failure, unit 9, file /t\n"},
        FailCase{42, 9, "/t", ENXIO,
                 "vantrel: No such device or address\nvantrel: severe (42): no such device, unit 9, file /t\n"},
        FailCase{43, 9, "/t", 0, "vantrel: severe (43): file name specification error, unit 9, file /t\n"},
        FailCase{47, 9, "/t", 0, "vantrel: severe (47): write to READONLY file, unit 9, file /t\n"},
        // A file name is shown as it is, whatever it holds.
        FailCase{30, 9, "/a %s %n b", 0, "vantrel: severe (30): open failure, unit 9, file /a %s %n b\n"}));

// A console line that the system refuses: 38 on unit -1, the system's text
// first, nothing after it.
struct WriteFailCase {
  // Also used as the generated test name.
  const char* name;
  // Changes the child's standard output before the run starts.
  void (*setup)(ProcessOptions&);
  // System error text expected ahead of the diagnostic 38 line.
  std::string system_text;
};

void PrintTo(const WriteFailCase& c, std::ostream* os) { *os << c.name; }

class ConsoleWriteFailure : public testing::TestWithParam<WriteFailCase> {};

TEST_P(ConsoleWriteFailure, EndsTheRunWithDiagnostic38) {
  // The very first line's write fails, so "never" cannot appear.
  ProcessOptions o = driver({"line", "hello", "line", "never"});
  GetParam().setup(o);
  const ProcessResult r = run_process(o);
  EXPECT_EQ(r.err, "vantrel: " + GetParam().system_text +
                       "\nvantrel: severe (38): error during write, unit -1, file stdout\n");
  EXPECT_TRUE(r.exited);
  // A normal exit with the diagnostic number, not a death by signal.
  EXPECT_EQ(r.exit_status, 38);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ConsoleWriteFailure,
    testing::Values(
        WriteFailCase{"FullDevice", [](ProcessOptions& o) { o.stdout_file = "/dev/full"; },
                      "No space left on device"},
        WriteFailCase{"Closed", [](ProcessOptions& o) { o.close_stdout = true; }, "Bad file descriptor"},
        // A pipe nobody reads any more: reported, not a silent death by SIGPIPE.
        WriteFailCase{"BrokenPipe",
                      [](ProcessOptions& o) {
                        // Runs in the child before the program starts; returning false reports the
                        // setup as failed.
                        o.child_setup = [] {
                          int fds[2];
                          // A pipe whose read end is closed at once has no reader, so a write to
                          // it fails with EPIPE, or raises SIGPIPE where that signal is neither
                          // ignored nor handled.
                          if (::pipe(fds) != 0) return false;
                          ::close(fds[0]);
                          // Puts the pipe's write end on standard output; fds[1] stays open as
                          // well, which does not give the pipe a reader.
                          return ::dup2(fds[1], STDOUT_FILENO) == STDOUT_FILENO;
                        };
                      },
                      "Broken pipe"}),
    [](const testing::TestParamInfo<WriteFailCase>& info) { return std::string(info.param.name); });

// --- Signals that end the run ----------------------------------------------

struct SignalCase {
  // Signal sent to the driver while it waits or writes.
  int sig;
  // Expected standard error in full. The number in it (69 or 78) is not the exit status, which is
  // 1 for both.
  std::string diagnostic;
};

// sigabbrev_np gives the signal's name without its SIG prefix, e.g. "INT".
void PrintTo(const SignalCase& c, std::ostream* os) { *os << sigabbrev_np(c.sig); }

class EndingSignal : public testing::TestWithParam<SignalCase> {};

// The records written before the signal stay, whole; the file is closed.
TEST_P(EndingSignal, WritesItsDiagnosticAndExitsWithStatus1) {
  ScratchDir dir;
  const std::string table = dir / "t.dat";
  // Opens the table, rewinds it, writes integer records 1 to 3, then prints " waiting" and stays.
  Process p(driver({"open", table, "rewind", "ints", "3", "wait"}));
  // Sending only after " waiting" appears ensures all three records are written before the signal
  // arrives.
  ASSERT_TRUE(p.wait_for_output(" waiting\n"));
  p.send_signal(GetParam().sig);
  const ProcessResult r = p.wait();
  EXPECT_EQ(r.err, GetParam().diagnostic);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, 1);
  // The file holds exactly the three records, with nothing before or after them.
  EXPECT_EQ(read_file(table), int_record(1) + int_record(2) + int_record(3));
}

// Killed in the middle of a stream of records: whatever was written is a
// sequence of whole records, in order.
TEST_P(EndingSignal, LeavesOnlyWholeRecordsWhenItArrivesDuringWrites) {
  ScratchDir dir;
  const std::string table = dir / "t.dat";
  // A million bytes, far more than gets written before the signal; any of them left over would
  // fail the size or content checks below.
  vantrel::test::write_file(table, std::string(1000000, 'x'));  // an older, longer file
  // "forever" writes records 1, 2, 3 and onward until a signal ends the run.
  Process p(driver({"open", table, "rewind", "forever"}));
  // Under way: the first record is in, and a hundred more.
  ASSERT_TRUE(p.wait_until([&] {
    struct stat st {};
    // The size test alone would pass on the old million-byte file. The first 12 bytes matching
    // record 1 show the rewrite has begun.
    return ::stat(table.c_str(), &st) == 0 && st.st_size > 1200 && read_file(table).substr(0, 12) == int_record(1);
  }));
  p.send_signal(GetParam().sig);
  const ProcessResult r = p.wait();
  EXPECT_EQ(r.err, GetParam().diagnostic);
  EXPECT_EQ(r.exit_status, 1);
  const std::string bytes = read_file(table);
  // A record cut short by the signal would leave a remainder here.
  ASSERT_EQ(bytes.size() % vantrel::table::kIntRecordSize, 0u);
  for (std::size_t k = 0; k < bytes.size() / vantrel::table::kIntRecordSize; ++k) {
    // Slice k must hold record k + 1, so records are in order with no gaps; each int_record is
    // compared as a 12-byte slice.
    ASSERT_EQ(bytes.substr(k * 12, 12), int_record(static_cast<std::int32_t>(k + 1))) << "record " << k + 1;
  }
}

// Test names become the abbreviations "INT" and "TERM".
INSTANTIATE_TEST_SUITE_P(
    Signals, EndingSignal,
    testing::Values(SignalCase{SIGINT, "vantrel: error (69): process interrupted (SIGINT)\n"},
                    SignalCase{SIGTERM, "vantrel: error (78): process killed (SIGTERM)\n"}),
    [](const testing::TestParamInfo<SignalCase>& info) { return std::string(sigabbrev_np(info.param.sig)); });

// SIGINT ignored by whoever started the program (a background job, nohup)
// stays ignored; SIGTERM still ends the run.
TEST(EndingSignal, InterruptIgnoredAtStartStaysIgnored) {
  ProcessOptions o = driver({"wait"});
  // Sets SIG_IGN in the child before the program runs. An ignored disposition survives exec, so
  // the program starts with SIGINT already ignored.
  o.child_setup = [] { return ::signal(SIGINT, SIG_IGN) != SIG_ERR; };
  Process p(o);
  ASSERT_TRUE(p.wait_for_output(" waiting\n"));
  p.send_signal(SIGINT);
  // An ignored signal is dropped when sent; a handled one stays pending
  // until the handler runs.
  ASSERT_TRUE(p.wait_until([&] { return !p.signal_pending(SIGINT); }));
  // The child must not be a zombie ('Z'), which shows the dropped SIGINT did not end the run.
  EXPECT_NE(p.state(), 'Z');
  p.send_signal(SIGTERM);
  const ProcessResult r = p.wait();
  EXPECT_EQ(r.err, "vantrel: error (78): process killed (SIGTERM)\n");
  EXPECT_EQ(r.exit_status, 1);
}

// The operator's interrupt key at the terminal.
TEST(EndingSignal, InterruptKeyAtTheTerminal) {
  // Runs the driver on a pseudo-terminal, so typed bytes pass through the terminal's line
  // discipline.
  ProcessOptions o = driver({"wait"});
  o.terminal = true;
  Process p(o);
  ASSERT_TRUE(p.wait_for_output(" waiting\n"));
  // Ctrl-C, the default interrupt character. The terminal turns it into SIGINT for the foreground
  // process group instead of passing it on as input.
  p.write_input("\x03");
  const ProcessResult r = p.wait();
  EXPECT_EQ(r.err, "vantrel: error (69): process interrupted (SIGINT)\n");
  EXPECT_EQ(r.exit_status, 1);
}

}  // namespace
