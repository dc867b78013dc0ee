#include "tests/lib/lib_test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/process.hpp"

namespace vantrel::test {

bool table_queries_available(const std::string& scratch_table) {
  if (vantrel_write_table(-151, 1, scratch_table.c_str()) != VANTREL_OK) return false;
  vantrel_table* t = nullptr;
  const int s = vantrel_table_open(scratch_table.c_str(), &t);
  if (s == VANTREL_OK) vantrel_table_close(t);
  return s != VANTREL_EINTERNAL;
}

std::string program_table(const std::string& directory, const std::string& limits) {
  ProcessOptions options;
  options.argv = {VANTREL_PROGRAM};
  options.working_directory = directory;
  const ProcessResult r = run_process(options, limits + "\nprogram.dat\n", Millis{600000});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  const std::string bytes = read_file(directory + "/program.dat");
  std::remove((directory + "/program.dat").c_str());
  return bytes;
}

}  // namespace vantrel::test
