// The writer's file handling on its own: both kinds of temporary give the
// destination the bytes written, a failure removes the temporary, and a
// process that dies before the commit leaves an unnamed temporary nowhere
// but a named one beside the destination (the fallback where the file
// system has no unnamed files).
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "lib/atomic_file.hpp"
#include "tests/support/process.hpp"
#include "vantrel.h"

namespace vantrel::lib {
namespace {

using test::ScratchDir;

struct Kind {
  const char* label;
  AtomicFile::Temporary temporary;
  bool left_by_a_death;  // whether a process that dies before commit() leaves it
};

class Temporaries : public testing::TestWithParam<Kind> {};

void PrintTo(const Kind& k, std::ostream* os) { *os << k.label; }

TEST_P(Temporaries, CommitGivesTheBytesAndLeavesNothingElse) {
  ScratchDir dir;
  const std::string path = dir / "t.dat";
  test::write_file(path, "an older table");
  const std::string bytes(200000, 'b');  // more than one buffer
  AtomicFile file(GetParam().temporary);
  ASSERT_EQ(file.open(path.c_str()), VANTREL_OK);
  ASSERT_EQ(file.write(bytes.data(), bytes.size()), VANTREL_OK);
  EXPECT_EQ(test::read_file(path), "an older table");  // untouched until the commit
  ASSERT_EQ(file.commit(), VANTREL_OK);
  EXPECT_TRUE(test::read_file(path) == bytes);
  EXPECT_EQ(test::directory_entries(dir.path()), std::set<std::string>{"t.dat"});
}

TEST_P(Temporaries, AFileNotCommittedIsRemoved) {
  ScratchDir dir;
  const std::string path = dir / "t.dat";
  test::write_file(path, "an older table");
  {
    AtomicFile file(GetParam().temporary);
    ASSERT_EQ(file.open(path.c_str()), VANTREL_OK);
    ASSERT_EQ(file.write("new", 3), VANTREL_OK);
  }
  EXPECT_EQ(test::directory_entries(dir.path()), std::set<std::string>{"t.dat"});
  EXPECT_EQ(test::read_file(path), "an older table");
}

// The process ends (_exit: no destructor runs, as under a signal) with the
// temporary open and written.
TEST_P(Temporaries, WhatADeathBeforeTheCommitLeaves) {
  ScratchDir dir;
  if (!GetParam().left_by_a_death && !test::has_unnamed_files(dir.path()))
    GTEST_SKIP() << "the file system of " << dir.path() << " has no unnamed files: the named temporary is used";
  const std::string path = dir / "t.dat";
  test::write_file(path, "an older table");
  const pid_t pid = ::fork();
  if (pid == 0) {
    AtomicFile file(GetParam().temporary);
    if (file.open(path.c_str()) != VANTREL_OK || file.write(std::string(100000, 'b').data(), 100000) != VANTREL_OK)
      ::_exit(1);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(test::read_file(path), "an older table");
  std::set<std::string> names = test::directory_entries(dir.path());
  ASSERT_EQ(names.count("t.dat"), 1u);
  names.erase("t.dat");
  if (!GetParam().left_by_a_death) {
    EXPECT_TRUE(names.empty());
  } else {
    ASSERT_EQ(names.size(), 1u);
    // .t.dat.<16 hex digits>.tmp
    const std::string& left = *names.begin();
    const std::string prefix = ".t.dat.", suffix = ".tmp";
    const bool named = left.size() == prefix.size() + 16 + suffix.size() && left.rfind(prefix, 0) == 0 &&
                       left.compare(left.size() - suffix.size(), suffix.size(), suffix) == 0 &&
                       left.find_first_not_of("0123456789abcdef", prefix.size()) == prefix.size() + 16;
    EXPECT_TRUE(named) << left;
  }
}

INSTANTIATE_TEST_SUITE_P(
    AtomicFile, Temporaries,
    testing::Values(Kind{"Unnamed", AtomicFile::Temporary::unnamed_if_possible, false},
                    Kind{"Named", AtomicFile::Temporary::named, true}),
    [](const testing::TestParamInfo<Kind>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace vantrel::lib
