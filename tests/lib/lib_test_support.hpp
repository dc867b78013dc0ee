// What the library's tests share: files written by the program.
#pragma once

#include <string>

#include "vantrel.h"

namespace vantrel::test {

// The table the program writes for "lmax,ketamax" (run in `directory`).
std::string program_table(const std::string& directory, const std::string& limits);

}  // namespace vantrel::test
