// Shared by the io tests that run the io driver (console_driver.cpp): the
// driver's command line, and records as the bytes the table file holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "table/record_format.hpp"
#include "tests/support/process.hpp"

namespace vantrel::test {

inline const std::string kDriver = VANTREL_IO_DRIVER;

// The driver with one operation per word.
inline ProcessOptions driver(std::vector<std::string> ops) {
  ProcessOptions o;
  o.argv = {kDriver};
  o.argv.insert(o.argv.end(), ops.begin(), ops.end());
  return o;
}

inline std::string int_record(std::int32_t v) {
  const auto r = table::frame_int_record(v);
  return std::string(reinterpret_cast<const char*>(r.data()), r.size());
}

inline std::string real_record(double v) {
  const auto r = table::frame_real_record(v);
  return std::string(reinterpret_cast<const char*>(r.data()), r.size());
}

}  // namespace vantrel::test
