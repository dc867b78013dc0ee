// What the library's tests share: whether the exact cutoff and the table
// queries are the real ones in this build (a placeholder answers
// VANTREL_EINTERNAL everywhere, and then only "a status, never a crash"
// can be checked, not which status), and files written by the program.
#pragma once

#include <string>

#include "vantrel.h"

namespace vantrel::test {

// True when vantrel_cutoff answers a point inside the domain.
inline bool exact_available() {
  vantrel_cutoff_t c;
  return vantrel_cutoff(137, 42.5, -1, VANTREL_EPS_TABLE, &c) != VANTREL_EINTERNAL;
}

// True when a table written by the library opens.
bool table_queries_available(const std::string& scratch_table);

// The table the program writes for "lmax,ketamax" (run in `directory`).
std::string program_table(const std::string& directory, const std::string& limits);

}  // namespace vantrel::test
