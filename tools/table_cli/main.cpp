// vantrel-inspect: looks inside a cutoff table without writing a parser.
//
//   vantrel-inspect summary FILE
//   vantrel-inspect check FILE
//   vantrel-inspect csv FILE [--l L] [--open|--closed]
//   vantrel-inspect diff A B
//   vantrel-inspect cutoff L BETA K [--eps E]
//   vantrel-inspect query FILE L BETA K
//   vantrel-inspect phi L BETA K CHI
//   vantrel-inspect verify FILE [--samples N] [--seed S]
//   vantrel-inspect --version
//
// Exit status: 0 success; 1 a file that cannot be read or is not a
// well-formed table, a multipole that is not in the table, (diff) tables
// that cannot be compared or whose x differ by more than the accuracy, or
// (cutoff, query, phi) a status of the library; 2 a usage error.  Results go to
// standard output, errors to standard error.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/table_cli/commands.hpp"
#include "tools/table_cli/common.hpp"
#include "tools/table_cli/verify.hpp"
#include "vantrel.h"

namespace vantrel::tools {
namespace {

const char* const kMainHelp =
    "usage: vantrel-inspect COMMAND ARGS...\n"
    "\n"
    "Looks inside a cutoff table written by vantrel.\n"
    "\n"
    "commands:\n"
    "  summary FILE                        header, multipoles, counts, size, range of x\n"
    "  check FILE                          is FILE a well-formed table?\n"
    "  csv FILE [--l L] [--open|--closed]  every entry as a CSV row l,K,beta,x,D,r\n"
    "  diff A B                            compare two tables, x against the search accuracy\n"
    "  cutoff L BETA K [--eps E]           the exact cutoff at one point, as a CSV row\n"
    "  query FILE L BETA K                 the cutoff interpolated from a table, as a CSV row\n"
    "  phi L BETA K CHI                    Phi_l^beta(chi) and dPhi/dchi at one point, as a CSV row\n"
    "  verify FILE [--samples N] [--seed S] recompute entries: own arithmetic, true function\n"
    "\n"
    "'vantrel-inspect COMMAND --help' describes one command; 'vantrel-inspect --version'\n"
    "prints the version.\n"
    "Exit status: 0 success, 1 a malformed or unreadable table (or, for diff, tables\n"
    "that differ beyond the accuracy; for cutoff and query, a point without a cutoff;\n"
    "for phi, a point outside the function's domain), 2 a usage error.\n";

int run(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kMainHelp, stderr);
    return kUsage;
  }
  const std::string command = argv[1];
  if (is_help(command) || command == "help") {
    std::fputs(kMainHelp, stdout);
    return kOk;
  }
  if (command == "--version") {
    std::printf("vantrel-inspect %s\n", vantrel_version());
    return kOk;
  }
  if (is_point_command(command)) return run_point_command(command, argc, argv);
  if (command == "verify") return verify_main(argc - 2, argv + 2);
  if (table_command_help(command)) return run_table_command(command, argc, argv);
  return usage_error("unknown command '" + command + "'", nullptr);
}

}  // namespace
}  // namespace vantrel::tools

int main(int argc, char** argv) {
  static char outbuf[1 << 16];
  std::setvbuf(stdout, outbuf, _IOFBF, sizeof outbuf);
  const int status = vantrel::tools::run(argc, argv);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "vantrel-inspect: error writing standard output: %s\n", std::strerror(errno));
    return vantrel::tools::kFault;
  }
  return status;
}
