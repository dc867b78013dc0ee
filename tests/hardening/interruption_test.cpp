// Interruptions at many moments of a small run (-151,1: 21 multipoles, a
// 622 kB table): SIGINT, SIGTERM and SIGKILL, each sent at the first prompt,
// at the name prompt, and once the table file has reached sizes spread over
// the whole run.  Whatever the moment, the file is byte for byte a prefix of
// the uninterrupted run's table that ends where a record ends; SIGINT and
// SIGTERM end the run with their diagnostic and exit status 1.  Over an
// older, longer file the same holds: its bytes are gone before the first
// record is written.
//
// Then the operator pause in the background, through the io driver (the
// program reaches it only when the solver cannot settle a search): SIGTERM
// during the pause resumes the run, and after it SIGTERM no longer ends it.
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "table/record_format.hpp"
#include "tests/hardening/hardening.hpp"

namespace vantrel::hardening {
namespace {

// Moments per signal: the two prompts, then file sizes from 0 up to 95% of
// the table in equal steps.
constexpr int kMoments = 40;

struct Tally {
  int interrupted = 0;  // ended by the signal
  int finished = 0;     // the run was over before the signal arrived
};

class Interruption : public testing::TestWithParam<int> {};

TEST_P(Interruption, LeavesAWholeRecordPrefixOfTheTable) {
  const int sig = GetParam();
  const std::string& table = reference_table(kLimits);
  Tally tally;

  for (int k = 0; k < kMoments; ++k) {
    ScratchDir dir;
    const std::string path = dir / "t.dat";
    Process p(program_in(dir));
    std::string moment;
    ASSERT_TRUE(p.wait_for_output(kFirstPrompt));
    if (k == 0) {
      moment = "at the first prompt";
    } else {
      p.write_input(std::string(kLimits) + "\n");
      ASSERT_TRUE(p.wait_for_output(kPrompts));
      if (k == 1) {
        moment = "at the name prompt";
      } else {
        const off_t target = static_cast<off_t>(static_cast<double>(table.size()) * 0.95 * (k - 2) / (kMoments - 3));
        moment = "once the file holds " + std::to_string(target) + " bytes";
        p.write_input("t.dat\n");
        ASSERT_TRUE(p.wait_until([&] { return file_size(path).value_or(-1) >= target || p.finished(); }));
      }
    }
    SCOPED_TRACE(std::string(sigabbrev_np(sig)) + " " + moment);
    p.send_signal(sig);
    const ProcessResult r = p.wait();
    ASSERT_FALSE(r.timed_out);

    const std::string file = test::read_file(path);
    EXPECT_EQ(whole_record_prefix(file, table), "");
    EXPECT_EQ(r.out, kPrompts.substr(0, r.out.size())) << "console lines other than the prompts";

    if (r.exited && r.exit_status == 0) {
      // The run was over before the signal: all of it is there.
      ++tally.finished;
      EXPECT_EQ(file.size(), table.size());
      EXPECT_EQ(r.err, "");
      continue;
    }
    ++tally.interrupted;
    if (sig == SIGKILL) {
      EXPECT_EQ(r.signal, SIGKILL);
    } else {
      EXPECT_TRUE(r.exited);
      EXPECT_EQ(r.exit_status, 1);
      EXPECT_EQ(r.err, sig == SIGINT ? kInterruptDiagnostic : kTerminateDiagnostic);
    }
  }
  std::printf("%s: %d runs cut short, %d over before the signal\n", sigabbrev_np(sig), tally.interrupted,
              tally.finished);
  RecordProperty("interrupted", tally.interrupted);
  // The moments are chosen inside the run; a test whose runs mostly end
  // before the signal no longer tests interruption.
  EXPECT_GE(tally.interrupted, kMoments - 5);
}

// The name typed is an older file longer than the whole table.  The signal
// comes once the file has shrunk (the run has cut it) and grown again to a
// third of the table: what is left is a prefix of the table and nothing of
// the older bytes.
TEST_P(Interruption, LeavesNothingOfAnOlderFile) {
  const int sig = GetParam();
  const std::string& table = reference_table(kLimits);
  ScratchDir dir;
  const std::string path = dir / "t.dat";
  const off_t older = static_cast<off_t>(table.size()) + 4096;
  test::write_file(path, std::string(static_cast<std::size_t>(older), 'x'));
  Process p(program_in(dir));
  p.write_input(std::string(kLimits) + "\nt.dat\n");
  ASSERT_TRUE(p.wait_until([&] {
    const off_t size = file_size(path).value_or(-1);
    return (size >= static_cast<off_t>(table.size() / 3) && size < older) || p.finished();
  }));
  p.send_signal(sig);
  const ProcessResult r = p.wait();
  ASSERT_FALSE(r.timed_out);
  const std::string file = test::read_file(path);
  EXPECT_EQ(whole_record_prefix(file, table), "");
  std::printf("%s: the file holds %zu of the table's %zu bytes\n", sigabbrev_np(sig), file.size(), table.size());
  if (r.exited && r.exit_status == 0) {
    EXPECT_EQ(file.size(), table.size()) << "the run was over before the signal";
  } else if (sig == SIGKILL) {
    EXPECT_EQ(r.signal, SIGKILL);
  } else {
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, sig == SIGINT ? kInterruptDiagnostic : kTerminateDiagnostic);
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, Interruption, testing::Values(SIGINT, SIGTERM, SIGKILL),
                         [](const testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

// --- The background pause ------------------------------------------------------

std::string int_records(int from, int to) {
  std::string out;
  for (int v = from; v <= to; ++v) {
    const auto r = table::frame_int_record(v);
    out.append(reinterpret_cast<const char*>(r.data()), r.size());
  }
  return out;
}

// 100 records, a pause with standard input on a pipe, 100 more; then the
// extra operations.
ProcessOptions paused_run(const ScratchDir& dir, std::initializer_list<std::string> after) {
  ProcessOptions o;
  o.argv = {kDriver, "open", dir / "t.dat", "rewind", "ints", "100", "pause", "Root not settled", "ints", "100"};
  o.argv.insert(o.argv.end(), after);
  return o;
}

std::string pause_lines(pid_t pid) {
  return "Root not settled\nPAUSE prompt> To continue from background, execute 'kill -15 " + std::to_string(pid) +
         "'\n";
}

TEST(BackgroundPause, SigtermDuringThePauseResumesTheRun) {
  ScratchDir dir;
  Process p(paused_run(dir, {}));
  ASSERT_TRUE(p.wait_for_output("execute 'kill -15"));
  p.send_signal(SIGTERM);
  const ProcessResult r = p.wait();
  EXPECT_EQ(r.out, pause_lines(p.pid()));
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, 0);
  const std::string first = int_records(1, 100);
  EXPECT_EQ(test::read_file(dir / "t.dat"), first + first);
}

TEST(BackgroundPause, AfterThePauseSigtermNoLongerEndsTheRun) {
  ScratchDir dir;
  Process p(paused_run(dir, {"wait"}));
  ASSERT_TRUE(p.wait_for_output("execute 'kill -15"));
  p.send_signal(SIGTERM);
  ASSERT_TRUE(p.wait_for_output("waiting"));
  // Several termination requests while the run goes on: each is delivered
  // and has no effect.
  for (int k = 0; k < 3; ++k) {
    p.send_signal(SIGTERM);
    EXPECT_TRUE(p.wait_until([&] { return !p.signal_pending(SIGTERM); }));
    EXPECT_FALSE(p.wait_until([&] { return p.finished(); }, Millis{100})) << "SIGTERM ended the run";
  }
  // An interrupt still ends it, with every record whole.
  p.send_signal(SIGINT);
  const ProcessResult r = p.wait();
  EXPECT_EQ(r.out, pause_lines(p.pid()) + " waiting\n");
  EXPECT_EQ(r.err, kInterruptDiagnostic);
  EXPECT_EQ(r.exit_status, 1);
  const std::string first = int_records(1, 100);
  EXPECT_EQ(test::read_file(dir / "t.dat"), first + first);
}

TEST(BackgroundPause, SigtermBeforeThePauseEndsTheRun) {
  ScratchDir dir;
  ProcessOptions o;
  o.argv = {kDriver, "open", dir / "t.dat", "rewind", "ints", "10", "wait", "pause", "never shown"};
  Process p(o);
  ASSERT_TRUE(p.wait_for_output("waiting"));
  p.send_signal(SIGTERM);
  const ProcessResult r = p.wait();
  EXPECT_EQ(r.out, " waiting\n");
  EXPECT_EQ(r.err, kTerminateDiagnostic);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(test::read_file(dir / "t.dat"), int_records(1, 10));
}

}  // namespace
}  // namespace vantrel::hardening
