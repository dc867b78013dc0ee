/*
 * Runs the program in the given directory, feeding it the limits and the output name on standard
 * input, expects a zero exit, then reads the written table's bytes, deletes the file and returns
 * the bytes.
 */
#include "tests/lib/lib_test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/process.hpp"

namespace vantrel::test {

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
