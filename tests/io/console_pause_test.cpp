// The operator pause: answered at a real (pseudo-)terminal or over a
// socket, or, with standard input from a file or a pipe, resumed by SIGTERM.
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/operator_pause.hpp"
#include "tests/io/io_driver.hpp"
#include "tests/support/process.hpp"

namespace {

using vantrel::test::Process;
using vantrel::test::ProcessOptions;
using vantrel::test::ProcessResult;
using vantrel::test::ScratchDir;

using vantrel::test::driver;
// What a pause shows first: the message as a line of its own, then the prompt with no newline, so
// the answer is typed on the same line.
const std::string kPrompt = "Root not bracketed\nPAUSE prompt> ";


// --- The rule for an answer ------------------------------------------------

struct AnswerCase {
  // The answer text as read, before any trimming.
  std::string answer;
  bool resumes;
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << testing::PrintToString(c.answer); }

class PauseAnswer : public testing::TestWithParam<AnswerCase> {};

// Case-insensitive. Blanks around the answer are dropped, then it must be empty or a leading part
// of CONTINUE: "CONT" and "  CONTINUE  " resume, "CONTINUEX" and "co ntinue" do not.
TEST_P(PauseAnswer, ResumesOnlyOnNothingOrALeadingPartOfContinue) {
  EXPECT_EQ(vantrel::io::pause_answer_resumes(GetParam().answer), GetParam().resumes)
      << "answer [" << GetParam().answer << "]";
}

// Only blanks are trimmed. A tab or a carriage return counts as part of the answer, so "\tc" and
// "C\r" do not resume.
INSTANTIATE_TEST_SUITE_P(Answers, PauseAnswer,
                         testing::Values(AnswerCase{"", true}, AnswerCase{"    ", true}, AnswerCase{"c", true},
                                         AnswerCase{" c ", true}, AnswerCase{"CONT", true},
                                         AnswerCase{"Continue", true}, AnswerCase{"  CONTINUE  ", true},
                                         AnswerCase{"CONTINUEX", false}, AnswerCase{"CONTINUE X", false},
                                         AnswerCase{"no", false}, AnswerCase{"co ntinue", false},
                                         AnswerCase{"x", false}, AnswerCase{"\tc", false},
                                         AnswerCase{"C\r", false}));

// --- At a terminal ---------------------------------------------------------

struct TerminalCase {
  const char* name;
  std::string typed;  // empty: end of input (the end-of-file key)
  // Whether " resumed" follows the prompt.
  bool resumes;
};

void PrintTo(const TerminalCase& c, std::ostream* os) { *os << c.name; }

class TerminalPause : public testing::TestWithParam<TerminalCase> {};

TEST_P(TerminalPause, ShowsMessageAndPromptThenActsOnTheAnswer) {
  ProcessOptions o = driver({"pause", "Root not bracketed", "line", "resumed"});
  o.terminal = true;
  Process p(o);
  // The prompt ends without a newline, so the wait matches the prompt text itself.
  ASSERT_TRUE(p.wait_for_output("PAUSE prompt> "));
  EXPECT_EQ(p.output(), kPrompt);
  if (GetParam().typed.empty()) {
    // Closing the terminal's input is end of input, which the expected output treats as a refusal.
    p.close_input();
  } else {
    p.write_input(GetParam().typed);
  }
  const ProcessResult r = p.wait();
  // A refused pause shows nothing more, yet the run still exits with status 0 and an empty
  // standard error.
  EXPECT_EQ(r.out, GetParam().resumes ? kPrompt + " resumed\n" : kPrompt);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, 0);
}

INSTANTIATE_TEST_SUITE_P(Answers, TerminalPause,
                         testing::Values(TerminalCase{"Empty", "\n", true}, TerminalCase{"C", " c \n", true},
                                         TerminalCase{"Cont", "CONT\n", true},
                                         TerminalCase{"Continue", "continue\n", true},
                                         TerminalCase{"ContinueX", "CONTINUEX\n", false},
                                         TerminalCase{"No", "no\n", false},
                                         TerminalCase{"EndOfInput", "", false}),
                         [](const testing::TestParamInfo<TerminalCase>& info) { return std::string(info.param.name); });

// The answer is at most 79 characters; the rest of a longer line answers the
// next pause.
TEST(TerminalPause, LongAnswerLeavesItsRestForTheNextPause) {
  ProcessOptions o = driver({"pause", "first", "line", "one", "pause", "second", "line", "two"});
  o.terminal = true;
  Process p(o);
  ASSERT_TRUE(p.wait_for_output("PAUSE prompt> "));
  // The first 79 characters ("c" and 78 blanks) answer the first pause and resume it. "no" is left
  // for the second pause, which stops the run before " two".
  p.write_input("c" + std::string(78, ' ') + "no\n");
  const ProcessResult r = p.wait();
  // Each console line begins with a blank, so " one" follows the first prompt directly.
  EXPECT_EQ(r.out, "first\nPAUSE prompt>  one\nsecond\nPAUSE prompt> ");
  EXPECT_EQ(r.exit_status, 0);
}

// A socket on standard input is answered like a terminal.
TEST(SocketPause, ReadsTheAnswerFromTheSocket) {
  int sv[2];
  // SOCK_CLOEXEC keeps the test's own descriptors out of the program. The dup2 copy on standard
  // input has no close-on-exec flag, so it survives exec.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  ProcessOptions o = driver({"pause", "Root not bracketed", "line", "resumed"});
  const int child_end = sv[1];
  // Captures the descriptor number by value; this runs in the child before the program starts.
  o.child_setup = [child_end] { return ::dup2(child_end, STDIN_FILENO) == STDIN_FILENO; };
  Process p(o);
  ::close(sv[1]);
  ASSERT_TRUE(p.wait_for_output("PAUSE prompt> "));
  // Five bytes, "cont" and a newline; "cont" is a leading part of CONTINUE.
  ASSERT_EQ(::write(sv[0], "cont\n", 5), 5);
  const ProcessResult r = p.wait();
  ::close(sv[0]);
  EXPECT_EQ(r.out, kPrompt + " resumed\n");
  EXPECT_EQ(r.exit_status, 0);
}

// --- In the background -----------------------------------------------------

enum class Input { pipe, null_device, file };

// Name and kind of standard input for one background case.
struct BackgroundCase {
  const char* name;
  Input input;
};

void PrintTo(const BackgroundCase& c, std::ostream* os) { *os << c.name; }

class BackgroundPause : public testing::TestWithParam<BackgroundCase> {
 protected:
  // Standard input that is neither a terminal nor a socket; a pipe stays
  // open and silent.
  ProcessOptions options(std::vector<std::string> ops) {
    ProcessOptions o = driver(std::move(ops));
    // /dev/null gives end of input at once.
    if (GetParam().input == Input::null_device) o.stdin_file = "/dev/null";
    if (GetParam().input == Input::file) {
      // These lines would refuse a pause if read as answers. The expected output shows the pauses
      // resumed by SIGTERM instead.
      o.stdin_file = dir_ / "answers";
      vantrel::test::write_file(o.stdin_file, "no\nno\n");
    }
    // For Input::pipe nothing is changed, which leaves the driver's own standard input.
    return o;
  }

  // Sleeping in sigsuspend, not spinning.
  static bool waits_for_a_signal(const Process& p) { return p.blocked_syscall() == SYS_rt_sigsuspend; }

  // The line printed after the prompt. It carries the child's own pid, so it differs on each run.
  static std::string kill_line(const Process& p) {
    return "To continue from background, execute 'kill -15 " + std::to_string(p.pid()) + "'\n";
  }

  // Holds the answers file for the Input::file case.
  ScratchDir dir_;
};

TEST_P(BackgroundPause, WaitsForSigtermWhichThenNoLongerEndsTheRun) {
  Process p(options({"pause", "Root not bracketed", "line", "resumed", "wait"}));
  // The kill line ends in a quote and a newline, the last bytes shown before the pause waits.
  ASSERT_TRUE(p.wait_for_output("'\n"));
  EXPECT_EQ(p.output(), kPrompt + kill_line(p));
  // Signalling only once the child sleeps in sigsuspend ensures SIGTERM arrives during the pause's
  // wait, not before it.
  ASSERT_TRUE(p.wait_until([&] { return waits_for_a_signal(p); }));

  p.send_signal(SIGTERM);
  ASSERT_TRUE(p.wait_for_output(" waiting\n"));
  // " waiting" after " resumed" shows the run went on past the pause.
  EXPECT_EQ(p.output(), kPrompt + kill_line(p) + " resumed\n waiting\n");

  // A later SIGTERM is dropped: once it is no longer pending the run is
  // still there, and only the interrupt ends it.
  p.send_signal(SIGTERM);
  // Waiting until SIGTERM is no longer pending shows it was delivered and dropped, not merely
  // queued.
  ASSERT_TRUE(p.wait_until([&] { return !p.signal_pending(SIGTERM); }));
  p.send_signal(SIGINT);
  const ProcessResult r = p.wait();
  EXPECT_EQ(r.err, "vantrel: error (69): process interrupted (SIGINT)\n");
  EXPECT_EQ(r.exit_status, 1);
}

TEST_P(BackgroundPause, EveryLaterPauseWaitsAgain) {
  // Two pauses, each waiting for its own SIGTERM.
  Process p(options({"pause", "first", "line", "one", "pause", "second", "line", "two"}));
  ASSERT_TRUE(p.wait_for_output("'\n"));
  ASSERT_TRUE(p.wait_until([&] { return waits_for_a_signal(p); }));
  p.send_signal(SIGTERM);
  // After the first SIGTERM come " one", then the second pause's message, its prompt and a fresh
  // kill line.
  const std::string both = "first\nPAUSE prompt> " + kill_line(p) + " one\nsecond\nPAUSE prompt> " + kill_line(p);
  // Requiring both the full output and the sigsuspend sleep ensures the second SIGTERM reaches the
  // second wait.
  ASSERT_TRUE(p.wait_until([&] { return p.output() == both && waits_for_a_signal(p); })) << p.output();
  p.send_signal(SIGTERM);
  const ProcessResult r = p.wait();
  // Both pauses resumed, so " two" ends the output and the run exits with 0.
  EXPECT_EQ(r.out, "first\nPAUSE prompt> " + kill_line(p) + " one\nsecond\nPAUSE prompt> " + kill_line(p) + " two\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_status, 0);
}

// The three inputs give the tests their names: Pipe, NullDevice and File.
INSTANTIATE_TEST_SUITE_P(Inputs, BackgroundPause,
                         testing::Values(BackgroundCase{"Pipe", Input::pipe},
                                         BackgroundCase{"NullDevice", Input::null_device},
                                         BackgroundCase{"File", Input::file}),
                         [](const testing::TestParamInfo<BackgroundCase>& info) { return std::string(info.param.name); });

}  // namespace
