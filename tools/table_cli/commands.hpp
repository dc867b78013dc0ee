// The command groups of vantrel-inspect, each in its own file; main.cpp
// dispatches on the command's name.  argv is the whole command line
// (argv[1] the command) unless said otherwise.
#pragma once

#include <string>
#include <string_view>

namespace vantrel::tools {

// summary, check, csv, diff (table_commands.cpp): the help of the command
// on table files called name, or null when name is none of them.
const char* table_command_help(std::string_view name);
int run_table_command(const std::string& name, int argc, char** argv);

// diff (diff.cpp): two tables compared entry by entry.
extern const char* const kDiffHelp;
int diff_tables(const std::string& a, const std::string& b);

// cutoff, query, phi (point_commands.cpp): the library at one point.
bool is_point_command(std::string_view name);
int run_point_command(std::string_view name, int argc, char** argv);

// verify (verify.hpp) takes the arguments after its name.

}  // namespace vantrel::tools
