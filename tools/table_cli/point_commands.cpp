// vantrel-inspect cutoff, query and phi: the library at one point (the
// exact cutoff, a table's interpolated cutoff, the function itself), as a
// CSV row.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/table_cli/commands.hpp"
#include "tools/table_cli/common.hpp"
#include "vantrel.h"

namespace vantrel::tools {
namespace {

constexpr const char* kCutoffHelp =
    "usage: vantrel-inspect cutoff L BETA K [--eps E]\n"
    "\n"
    "The exact cutoff of multipole L at wavenumber BETA in geometry K (-1 open,\n"
    "0 flat, +1 closed): the smallest x = ln(beta S_K(chi)) at which l Phi reaches E\n"
    "(default 1e-6, the tables' threshold), computed for the true function.\n"
    "Prints the header line 'l,K,beta,x,D,r,err' and one row: D = d(r Phi)/dchi\n"
    "at the cutoff, r = e^x / beta, err the estimated |error| of x; numbers carry\n"
    "17 significant digits.  Exit status 1 and the reason on standard error when\n"
    "the point has no cutoff (outside the domain, no closed mode, ...).\n";

constexpr const char* kQueryHelp =
    "usage: vantrel-inspect query FILE L BETA K\n"
    "\n"
    "The cutoff at multipole L, wavenumber BETA, geometry K (-1 open, +1 closed)\n"
    "interpolated from the table FILE (threshold l Phi = 1e-6); at a stored point,\n"
    "the stored x and D.  Prints 'l,K,beta,x,D,r,err' and one row as cutoff does.\n"
    "Exit status 1 and the reason on standard error when FILE cannot be read as a\n"
    "table or the point is outside it.\n";

constexpr const char* kPhiHelp =
    "usage: vantrel-inspect phi L BETA K CHI\n"
    "\n"
    "The hyperspherical Bessel function Phi_l^beta(chi) of multipole L at wavenumber\n"
    "BETA in geometry K (-1 open, 0 flat, +1 closed; closed BETA an integer above L,\n"
    "0 <= CHI <= pi) at the radial distance CHI, in curvature radii, and its\n"
    "derivative dPhi/dchi.  Prints the header line 'l,K,beta,chi,phi,dphi,err' and\n"
    "one row: err is the estimated |error| of phi; numbers carry 17 significant\n"
    "digits.  Exit status 1 and the reason on standard error when the point is\n"
    "outside the function's domain.\n";

void print_cutoff_row(int l, int K, double beta, const vantrel_cutoff_t& c) {
  // The header line is printed every time, so each run writes a complete two-line CSV.
  std::printf("l,K,beta,x,D,r,err\n");
  // r is computed here from beta and the returned x, not read from the library's result.
  std::printf("%d,%d,%s,%s,%s,%s,%s\n", l, K, format_double(beta).c_str(), format_double(c.x).c_str(),
              format_double(c.D).c_str(), format_double(cutoff_radius(beta, c.x)).c_str(),
              format_double(c.err).c_str());
}

// A non-OK status from the library becomes its message on standard error and exit status 1.
int library_fault(int status) {
  std::fprintf(stderr, "vantrel-inspect: %s\n", vantrel_strerror(status));
  return kFault;
}

void print_phi_row(int l, int K, double beta, double chi, const vantrel_phi_t& p) {
  std::printf("l,K,beta,chi,phi,dphi,err\n");
  std::printf("%d,%d,%s,%s,%s,%s,%s\n", l, K, format_double(beta).c_str(), format_double(chi).c_str(),
              format_double(p.phi).c_str(), format_double(p.dphi).c_str(), format_double(p.err).c_str());
}

// The commands that take one point: cutoff L BETA K [--eps E], query FILE
// L BETA K and phi L BETA K CHI.
struct PointCommand {
  const char* name;
  const char* operands;  // as the usage line names them
  const char* help;
  bool file;             // FILE comes before L
  bool chi;              // CHI comes after K
  bool eps;              // takes --eps
  const char* geometries;  // the values of K it takes
};

// There is one row per command. run_point takes the operand count, the accepted options and the
// order of the operands from the row's flags.
constexpr PointCommand kPointCommands[] = {
    {"cutoff", "L BETA K [--eps E]", kCutoffHelp, false, false, true, "-1, 0 or +1"},
    {"query", "FILE L BETA K", kQueryHelp, true, false, false, "-1 or +1"},
    {"phi", "L BETA K CHI", kPhiHelp, false, true, false, "-1, 0 or +1"},
};

const PointCommand* point_command(std::string_view name) {
  for (const auto& c : kPointCommands)
    if (name == c.name) return &c;
  return nullptr;
}

// Their numbers may be negative (K = -1), so only the named options and
// --help are options here.
int run_point(const PointCommand& pc, int argc, char** argv) {
  const std::string command = pc.name;
  // This local usage_error hides the common one. It prints the command's usage line instead of a
  // pointer to --help. It takes an unused second parameter so the calls below keep the same form.
  const auto usage_error = [&pc](const std::string& msg, const char*) {
    std::fprintf(stderr, "vantrel-inspect: %s\nusage: vantrel-inspect %s %s\n", msg.c_str(), pc.name,
                 pc.operands);
    return kUsage;
  };
  const char* cmd = pc.name;
  std::vector<std::string> args;
  std::optional<std::string> eps_text;
  bool options_done = false;
  // Scanning starts at 2 because argv[1] is the command's name.
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    // Anything not starting with "--" is an operand, so "-1" for K and a lone "-" both pass
    // through as operands. "-h" is still taken as help unless it comes after "--".
    if (options_done || a.size() < 2 || a[0] != '-' || a[1] != '-') {
      if (!options_done && is_help(a)) {
        std::fputs(pc.help, stdout);
        return kOk;
      }
      args.push_back(a);
    } else if (a == "--") {
      // After "--", every argument, including "--help", is an operand.
      options_done = true;
    } else if (is_help(a)) {
      std::fputs(pc.help, stdout);
      return kOk;
    } else if (pc.eps && a == "--eps") {
      // A missing value is a usage error. The next argument is taken as the value as it stands,
      // even when it starts with "--".
      if (i + 1 >= argc) return usage_error("option --eps needs a threshold", cmd);
      eps_text = argv[++i];
    } else if (pc.eps && a.starts_with("--eps=")) {
      // substr(6) skips "--eps=", so "--eps=1e-8" yields "1e-8". A bare "--eps=" yields an empty
      // string, which parse_double refuses later.
      eps_text = a.substr(6);
    } else {
      // --eps given to query or phi also lands here, because pc.eps is false for those commands.
      return usage_error("unknown option '" + a + "' for " + command, cmd);
    }
  }
  // The bools add as 0 or 1, so cutoff wants 3 operands, query 4 and phi 4.
  const std::size_t want = 3 + pc.file + pc.chi;
  if (args.size() != want) {
    std::string operands = pc.operands;
    // This drops the optional part, so "L BETA K [--eps E]" becomes "L BETA K". Where there is no
    // " [", find returns npos and substr keeps the whole string.
    operands = operands.substr(0, operands.find(" ["));
    return usage_error(command + " takes " + operands + ", " + std::to_string(args.size()) +
                           " arguments given",
                       cmd);
  }
  // For query, FILE is args[0], so the numeric operands start one place later.
  const std::size_t first = pc.file ? 1 : 0;
  const std::optional<std::int32_t> l = parse_int(args[first]);
  if (!l) return usage_error("L must be an integer, not '" + args[first] + "'", cmd);
  const std::optional<double> beta = parse_double(args[first + 1]);
  if (!beta) return usage_error("BETA must be a number, not '" + args[first + 1] + "'", cmd);
  // K is parsed only as an integer here; which values it may take is left to the library.
  const std::optional<std::int32_t> K = parse_int(args[first + 2]);
  if (!K)
    return usage_error(
        std::string("K must be an integer (") + pc.geometries + "), not '" + args[first + 2] + "'", cmd);
  // phi returns from inside this branch, so it never reaches the --eps handling below, which is
  // used only by cutoff.
  if (pc.chi) {
    const std::optional<double> chi = parse_double(args[first + 3]);
    if (!chi) return usage_error("CHI must be a number, not '" + args[first + 3] + "'", cmd);
    vantrel_phi_t p;
    if (const int s = vantrel_phi(*l, *beta, *K, *chi, &p); s != VANTREL_OK) return library_fault(s);
    print_phi_row(*l, *K, *beta, *chi, p);
    return kOk;
  }
  // This default threshold stays in place unless --eps was given.
  double eps = VANTREL_EPS_TABLE;
  if (eps_text) {
    const std::optional<double> e = parse_double(*eps_text);
    if (!e) return usage_error("--eps must be a number, not '" + *eps_text + "'", cmd);
    eps = *e;
  }

  vantrel_cutoff_t c;
  if (pc.file) {
    vantrel_table* table = nullptr;
    if (const int s = vantrel_table_open(args[0].c_str(), &table); s != VANTREL_OK) {
      // Unlike library_fault, a failure to open names the file it concerns.
      std::fprintf(stderr, "vantrel-inspect: %s: %s\n", args[0].c_str(), vantrel_strerror(s));
      return kFault;
    }
    const int s = vantrel_table_cutoff(table, *l, *beta, *K, &c);
    // The table is closed straight after its single query and before the status is checked, so it
    // is closed on failure too.
    vantrel_table_close(table);
    if (s != VANTREL_OK) return library_fault(s);
  } else if (const int s = vantrel_cutoff(*l, *beta, *K, eps, &c); s != VANTREL_OK) {
    return library_fault(s);
  }
  print_cutoff_row(*l, *K, *beta, c);
  return kOk;
}

}  // namespace

bool is_point_command(std::string_view name) { return point_command(name) != nullptr; }

int run_point_command(std::string_view name, int argc, char** argv) {
  // point_command's result is dereferenced without a check, so name must be one that
  // is_point_command accepts, as run checks before calling this.
  return run_point(*point_command(name), argc, argv);
}

}  // namespace vantrel::tools
