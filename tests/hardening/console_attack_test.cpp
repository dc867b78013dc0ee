// Hostile console: lines of 100 MB, input that ends in the middle of a
// value, NUL bytes, a closed standard input, a standard output that is
// closed, full or a pipe nobody reads, and a closed standard error while
// the table is being written.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "tests/hardening/hardening.hpp"

namespace vantrel::hardening {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// --- Lines of any length ----------------------------------------------------------

// Writes head, `length` bytes of `filler`, tail into a file.
void write_long_file(const std::string& path, const std::string& head, std::size_t length, char filler,
                     const std::string& tail) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(head.data(), 1, head.size(), f);
  const std::string chunk(kMiB, filler);
  for (std::size_t n = 0; n < length; n += chunk.size())
    std::fwrite(chunk.data(), 1, std::min(chunk.size(), length - n), f);
  std::fwrite(tail.data(), 1, tail.size(), f);
  ASSERT_EQ(std::fclose(f), 0);
}

struct LongLine {
  const char* label;
  std::string head;
  char filler;
  std::string tail;
  std::string table;  // the file that must hold the header-only table
};

void PrintTo(const LongLine& c, std::ostream* os) { *os << c.label; }

const LongLine kLongLines[] = {
    // The rest of the value line is discarded, however long.
    {"AfterTheValues", "-151 0 ", 'x', "\nt.dat\n", "t.dat"},
    // Blanks before the values are skipped, however many.
    {"BeforeTheValues", "", ' ', "-151 0\nt.dat\n", "t.dat"},
    // The name field takes the first 80 characters of its line.
    {"NameLine", "-151 0\nt", 'n', "\n", "t" + std::string(79, 'n')},
};

class HugeLine : public testing::TestWithParam<LongLine> {};

void check_long_line_run(const ScratchDir& dir, const ProcessResult& r, const LongLine& c) {
  EXPECT_EQ(r.out, kPrompts);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(test::read_file(dir / c.table), reference_table("-151,0"));
}

// 100 MB from a regular file, which the program reads in blocks.
TEST_P(HugeLine, HundredMegabytesFromAFile) {
  const LongLine& c = GetParam();
  ScratchDir dir;
  write_long_file(dir / "input", c.head, 100 * kMiB, c.filler, c.tail);
  ProcessOptions o = program_in(dir);
  o.stdin_file = dir / "input";
  const ProcessResult r = test::run_process(o, {}, Millis{60000});
  check_long_line_run(dir, r, c);
}

// Through a pipe the program takes one byte per read, so that nothing
// beyond the current line leaves the pipe: about 1.3 s per megabyte, so
// 100 MB would take over two minutes.  1 MB is far beyond any buffer.
TEST_P(HugeLine, OneMegabyteThroughAPipe) {
  const LongLine& c = GetParam();
  ScratchDir dir;
  const std::string input = c.head + std::string(kMiB, c.filler) + c.tail;
  const ProcessResult r = test::run_process(program_in(dir), input, Millis{60000});
  check_long_line_run(dir, r, c);
}

INSTANTIATE_TEST_SUITE_P(Lines, HugeLine, testing::ValuesIn(kLongLines),
                         [](const testing::TestParamInfo<LongLine>& info) { return std::string(info.param.label); });

// --- Input cut short, NUL bytes ---------------------------------------------------

struct Hostile {
  const char* label;
  std::string input;
  int status;
  std::string shown;  // standard output
  std::string err;    // standard error ("" for none)
  std::string table;  // file that must hold the header-only table ("" for none)
};

void PrintTo(const Hostile& c, std::ostream* os) { *os << c.label; }

std::string read_failure(int number, const std::string& message) {
  return console_diagnostic("", number, message, -4, "stdin");
}

const Hostile kHostile[] = {
    {"EndsInTheFirstValue", "-15", 24, kFirstPrompt, read_failure(24, "end-of-file during read"), ""},
    {"EndsInTheSecondValue", "-151 0", 24, kPrompts, read_failure(24, "end-of-file during read"), ""},
    {"EndsInAnExponent", "1.5E", 59, kFirstPrompt, read_failure(59, "list-directed I/O syntax error"), ""},
    {"EndsAfterARepeatCount", "2*", 24, kPrompts, read_failure(24, "end-of-file during read"), ""},
    {"EndsInTheName", "-151 0\nt.d", 0, kPrompts, "", "t.d"},
    // A carriage return is part of the line unless a line feed follows it.
    {"EndsAfterACarriageReturn", "-151 0\r", 59, kFirstPrompt, read_failure(59, "list-directed I/O syntax error"),
     ""},
    {"NulAsAValue", std::string("\0\n-151 0\n", 9), 59, kFirstPrompt,
     read_failure(59, "list-directed I/O syntax error"), ""},
    {"NulInsideANumber", std::string("-151 0\0\nt.dat\n", 14), 59, kFirstPrompt,
     read_failure(59, "list-directed I/O syntax error"), ""},
    {"NulInTheDiscardedRest", std::string("-151 0 \0\xff\xfe\n t.dat\n", 17), 0, kPrompts, "", "t.dat"},
    {"InvalidUtf8InTheName", "-151 0\n\xc3\x28\xff.dat\n", 0, kPrompts, "", "\xc3\x28\xff.dat"},
    {"OnlyBlankLines", "\n \n\t\n\r\n", 24, kFirstPrompt, read_failure(24, "end-of-file during read"), ""},
};

class HostileInput : public testing::TestWithParam<Hostile> {};

void check_hostile(const ScratchDir& dir, const ProcessResult& r, const Hostile& c) {
  EXPECT_EQ(r.out, c.shown);
  EXPECT_EQ(r.err, c.err);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, c.status);
  if (!c.table.empty()) {
    EXPECT_EQ(test::read_file(dir / c.table), reference_table("-151,0"));
  }
}

TEST_P(HostileInput, ThroughAPipe) {
  ScratchDir dir;
  check_hostile(dir, test::run_process(program_in(dir), GetParam().input), GetParam());
}

TEST_P(HostileInput, FromAFile) {
  ScratchDir dir;
  test::write_file(dir / "input", GetParam().input);
  ProcessOptions o = program_in(dir);
  o.stdin_file = dir / "input";
  check_hostile(dir, test::run_process(o), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Inputs, HostileInput, testing::ValuesIn(kHostile),
                         [](const testing::TestParamInfo<Hostile>& info) { return std::string(info.param.label); });

// --- Broken standard streams ----------------------------------------------------------

struct Streams {
  const char* label;
  void (*setup)(ProcessOptions&, const ScratchDir&);
  int status;
  std::string shown;
  std::string err;
};

void PrintTo(const Streams& c, std::ostream* os) { *os << c.label; }

class BrokenStream : public testing::TestWithParam<Streams> {};

TEST_P(BrokenStream, EndsWithTheConsoleDiagnostic) {
  const Streams& c = GetParam();
  ScratchDir dir;
  ProcessOptions o = program_in(dir);
  c.setup(o, dir);
  const ProcessResult r = test::run_process(o, "-151 0\nt.dat\n");
  ASSERT_FALSE(test::setup_failed(r)) << r.err;
  EXPECT_EQ(r.out, c.shown);
  EXPECT_EQ(r.err, c.err);
  EXPECT_TRUE(r.exited) << "ended by signal " << r.signal;
  EXPECT_EQ(r.exit_status, c.status);
  EXPECT_FALSE(file_size(dir / "t.dat").has_value()) << "the table file was opened";
}

INSTANTIATE_TEST_SUITE_P(
    Streams, BrokenStream,
    testing::Values(
        Streams{"StdinClosed",
                [](ProcessOptions& o, const ScratchDir&) {
                  o.child_setup = [] { return ::close(STDIN_FILENO) == 0; };
                },
                39, kFirstPrompt,
                console_diagnostic("Bad file descriptor", 39, "error during read", -4, "stdin")},
        Streams{"StdinADirectory",
                [](ProcessOptions& o, const ScratchDir& d) { o.stdin_file = d.path(); }, 39, kFirstPrompt,
                console_diagnostic("Is a directory", 39, "error during read", -4, "stdin")},
        Streams{"StdoutClosed", [](ProcessOptions& o, const ScratchDir&) { o.close_stdout = true; }, 38, "",
                console_diagnostic("Bad file descriptor", 38, "error during write", -1, "stdout")},
        Streams{"StdoutFull", [](ProcessOptions& o, const ScratchDir&) { o.stdout_file = "/dev/full"; }, 38, "",
                console_diagnostic("No space left on device", 38, "error during write", -1, "stdout")},
        // A pipe whose reader has gone: the program ignores SIGPIPE, so the
        // failed write is reported rather than the process vanishing.
        Streams{"StdoutPipeWithoutReader",
                [](ProcessOptions& o, const ScratchDir&) {
                  o.close_stdout = true;
                  o.child_setup = [] {
                    // Both ends away from the standard slots first (slot 1
                    // is free), then the write end onto standard output.
                    int fds[2];
                    if (::pipe(fds) != 0) return false;
                    const int r = ::fcntl(fds[0], F_DUPFD, 10);
                    const int w = ::fcntl(fds[1], F_DUPFD, 10);
                    ::close(fds[0]);
                    ::close(fds[1]);
                    if (r < 0 || w < 0 || ::dup2(w, STDOUT_FILENO) < 0) return false;
                    ::close(w);
                    ::close(r);
                    return true;
                  };
                },
                38, "", console_diagnostic("Broken pipe", 38, "error during write", -1, "stdout")}),
    [](const testing::TestParamInfo<Streams>& info) { return std::string(info.param.label); });

// With standard error closed, nothing the program reports may land in the
// table file: interrupted mid-run, the file is still whole records of the
// table and nothing else.
TEST(ClosedStderr, DiagnosticsNeverReachTheTableFile) {
  const std::string& table = reference_table("-151,1");
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sigabbrev_np(sig));
    ScratchDir dir;
    ProcessOptions o = program_in(dir);
    o.child_setup = [] { return ::close(STDERR_FILENO) == 0; };
    Process p(o);
    p.write_input("-151,1\nt.dat\n");
    ASSERT_TRUE(p.wait_until([&] { return file_size(dir / "t.dat").value_or(0) > 100000 || p.finished(); }));
    p.send_signal(sig);
    const ProcessResult r = p.wait();
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(whole_record_prefix(test::read_file(dir / "t.dat"), table), "");
  }
}

}  // namespace
}  // namespace vantrel::hardening
