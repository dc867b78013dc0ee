// vantrel-inspect summary, check and csv: one table file, read whole and
// described; and the argument parsing these share with diff (files and the
// csv's options).
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "table/multipoles.hpp"
#include "table/table_reader.hpp"
#include "tools/table_cli/commands.hpp"
#include "tools/table_cli/common.hpp"

namespace vantrel::tools {
namespace {

using table::CutoffSeries;
using table::MultipoleBlock;

const char* const kSummaryHelp =
    "usage: vantrel-inspect summary FILE\n"
    "\n"
    "Prints the header (ltop, betamax, betamin, nperfold, nintbeta), the multipoles,\n"
    "the file's size and record count, the grid, and per multipole the number of\n"
    "open (K = -1) and closed (K = +1) pairs and the range of the cutoff point x on\n"
    "each side.  Exit status 1 when FILE is not a well-formed table.\n";

const char* const kCheckHelp =
    "usage: vantrel-inspect check FILE\n"
    "\n"
    "Reads FILE record by record: every length word, the header, and the exact\n"
    "number of records the header implies; then compares the multipole list with\n"
    "the one the header's top multipole ltop gives (a run writes no other, so a\n"
    "newer header in front of an older table's records shows there).  Exit status\n"
    "0 and one line on standard output for a well-formed table; 1 and the first\n"
    "fault on standard error (the record number, counted from 1, and what was\n"
    "wrong) otherwise.\n";

const char* const kCsvHelp =
    "usage: vantrel-inspect csv FILE [--l L] [--open|--closed]\n"
    "\n"
    "Writes the table as CSV: a header line 'l,K,beta,x,D,r', then one row per\n"
    "entry in file order, multipole by multipole, each multipole's open entries\n"
    "(K = -1, ascending beta) before its closed ones (K = +1, descending beta).\n"
    "r = e^x / beta is the cutoff radius.  Values carry 17 significant digits, so\n"
    "reading them back gives the stored doubles exactly.\n"
    "\n"
    "  --l L      only multipole L (exit status 1 when the table has no such multipole)\n"
    "  --open     only the open entries\n"
    "  --closed   only the closed entries\n";

// Range of the finite values of a series' x, as text.
std::string x_range(const std::vector<double>& x) {
  // lo starts at +infinity and hi at -infinity, so if no value is finite they stay crossed and the
  // next line returns "-". For example, x = {NaN, 1.5, inf} leaves lo = hi = 1.5.
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (const double v : x)
    if (std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
  if (lo > hi) return "-";
  return short_num(lo) + " ... " + short_num(hi);
}

// Returns kFault as soon as load gives no table. Otherwise it prints the header fields and then
// one row per multipole block, and both come from the same loaded table.
int cmd_summary(const std::string& path) {
  const auto t = load(path);
  if (!t) return kFault;
  const auto& h = t->header;
  const auto& lay = t->layout;
  std::printf("file        %s\n", path.c_str());
  std::printf("size        %" PRIu64 " bytes, %" PRIu64 " records\n", lay.byte_size, lay.record_count);
  std::printf("ltop        %" PRId32 "\n", h.ltop);
  std::printf("betamax     %s\n", format_double(h.betamax).c_str());
  std::printf("betamin     %s\n", format_double(h.betamin).c_str());
  std::printf("nperfold    %s\n", format_double(h.nperfold).c_str());
  std::printf("nintbeta    %" PRId32 "\n", h.nintbeta);
  // front() and back() of the open grid are read only when nbeta is positive. A zero grid prints a
  // fixed line instead.
  if (lay.nbeta > 0)
    std::printf("nbeta       %" PRId32 " (beta %s ... %s)\n", lay.nbeta,
                short_num(lay.open_betas.front()).c_str(), short_num(lay.open_betas.back()).c_str());
  else
    std::printf("nbeta       0 (empty grid: no pairs)\n");
  std::printf("multipoles  %zu:", h.lvalues.size());
  for (const auto l : h.lvalues) std::printf(" %" PRId32, l);
  std::printf("\n");
  // These totals add up the open and closed series of every block. With no blocks, both are zero.
  std::size_t open = 0, closed = 0;
  for (const auto& b : t->blocks) {
    open += b.open.size();
    closed += b.closed.size();
  }
  std::printf("pairs       %zu open, %zu closed\n", open, closed);
  // With no blocks, the per-multipole table and its heading line are both left out.
  if (t->blocks.empty()) return kOk;
  std::printf("\n%6s %6s %6s  %-35s  %s\n", "l", "open", "closed", "x open (K = -1)", "x closed (K = +1)");
  for (const auto& b : t->blocks)
    std::printf("%6" PRId32 " %6zu %6zu  %-35s  %s\n", b.l, b.open.size(), b.closed.size(),
                x_range(b.open.x).c_str(), x_range(b.closed.x).c_str());
  return kOk;
}

// A run's multipole list is fixed by its top multipole ltop = lmax + 300.
// A file whose list is not the one its ltop gives is not one run's table
// (a newer run's first records in front of an older table's, say), even
// when every record is in order.  Returns the fault, or empty.
std::string list_fault(const table::TableHeader& h) {
  const std::string ltop = std::to_string(h.ltop);
  // The upper bound is tested first, so an oversized ltop is reported before any multipole list is
  // built from it.
  if (h.ltop > table::kTopMultipoleLimit)
    return "record 1: ltop " + ltop + " is above " + std::to_string(table::kTopMultipoleLimit) +
           ", the largest top multipole";
  // This guard keeps h.ltop - 300 below from overflowing int32. For example, ltop = INT32_MIN +
  // 299 would wrap around.
  if (h.ltop < std::numeric_limits<std::int32_t>::min() + 300)
    return "record 1: ltop " + ltop + " is not lmax + 300 for any 32-bit lmax";
  // lmax is recovered as ltop - 300. For example, ltop 2300 gives multipole_list(2000), the list
  // that run would have written.
  const std::vector<std::int32_t> expected = table::multipole_list(h.ltop - 300);
  const std::size_t n = expected.size();
  // The count sits in record 6 and the multipoles follow from record 7. So the 0-based list index
  // j is record 7 + j: a first mismatch at j = 2 is reported as record 9, multipole 3.
  if (h.lvalues.size() != n)
    return "record 6: nlvalues " + std::to_string(h.lvalues.size()) + " is not the " + std::to_string(n) +
           " multipoles that ltop " + ltop + " gives";
  for (std::size_t j = 0; j < n; ++j)
    if (h.lvalues[j] != expected[j])
      return "record " + std::to_string(7 + j) + ": multipole " + std::to_string(j + 1) + " is " +
             std::to_string(h.lvalues[j]) + ", not the " + std::to_string(expected[j]) + " that ltop " +
             ltop + " gives";
  return {};
}

// The record-by-record reading is load's. This command adds only the multipole-list comparison,
// and it prints the success line only when both pass.
int cmd_check(const std::string& path) {
  const auto t = load(path);
  if (!t) return kFault;
  if (const std::string fault = list_fault(t->header); !fault.empty()) {
    std::fprintf(stderr, "vantrel-inspect: %s: %s\n", path.c_str(), fault.c_str());
    return kFault;
  }
  std::printf("%s: well-formed table, %" PRIu64 " records, %zu multipoles, nbeta %" PRId32 "\n",
              path.c_str(), t->layout.record_count, t->blocks.size(), t->layout.nbeta);
  return kOk;
}

// Writes one CSV line per entry of series s, with K given by the caller. The r column is
// cutoff_radius of that entry's beta and x.
void csv_rows(const MultipoleBlock& b, const CutoffSeries& s, int K) {
  for (std::size_t i = 0; i < s.size(); ++i)
    std::printf("%" PRId32 ",%d,%s,%s,%s,%s\n", b.l, K, format_double(s.beta[i]).c_str(),
                format_double(s.x[i]).c_str(), format_double(s.D[i]).c_str(),
                format_double(cutoff_radius(s.beta[i], s.x[i])).c_str());
}

// open and closed say which series to write. Both are true unless one flag was given. The --l test
// runs before the header line, so an unknown multipole leaves standard output empty.
int cmd_csv(const std::string& path, std::optional<std::int32_t> only_l, bool open, bool closed) {
  const auto t = load(path);
  if (!t) return kFault;
  if (only_l && !t->find(*only_l)) {
    std::fprintf(stderr, "vantrel-inspect: %s: multipole %" PRId32 " is not in the table\n",
                 path.c_str(), *only_l);
    return kFault;
  }
  std::printf("l,K,beta,x,D,r\n");
  for (const auto& b : t->blocks) {
    // With --l, every other block is skipped. Within a block, the open rows always come before the
    // closed ones.
    if (only_l && b.l != *only_l) continue;
    if (open) csv_rows(b, b.open, -1);
    if (closed) csv_rows(b, b.closed, +1);
  }
  return kOk;
}

}  // namespace

// Returns nullptr for any name other than the four commands listed.
const char* table_command_help(std::string_view name) {
  return name == "summary" ? kSummaryHelp
         : name == "check" ? kCheckHelp
         : name == "csv"   ? kCsvHelp
         : name == "diff"  ? kDiffHelp
                           : nullptr;
}

int run_table_command(const std::string& command, int argc, char** argv) {
  const char* help = table_command_help(command);
  const char* cmd = command.c_str();

  std::vector<std::string> files;
  std::optional<std::int32_t> only_l;
  bool open = false, closed = false, options_done = false;
  // Parsing starts at argv[2], because argv[0] and argv[1] hold the program and the command. Any
  // argument after "--", any empty argument, "-", and any argument not starting with '-' is taken
  // as a file.
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (options_done || a.empty() || a[0] != '-' || a == "-") {
      files.push_back(a);
    } else if (a == "--") {
      options_done = true;
    } else if (is_help(a)) {
      std::fputs(help, stdout);
      return kOk;
    } else if (command == "csv" && (a == "--l" || a.starts_with("--l="))) {
      std::string value;
      if (a == "--l") {
        if (i + 1 >= argc) return usage_error("option --l needs a multipole", cmd);
        value = argv[++i];
      } else {
        value = a.substr(4);
      }
      // A later --l replaces an earlier one. A value parse_int rejects, such as "2x", ends with a
      // usage error naming it.
      only_l = parse_int(value);
      if (!only_l) return usage_error("option --l needs an integer multipole, not '" + value + "'", cmd);
    } else if (command == "csv" && a == "--open") {
      open = true;
    } else if (command == "csv" && a == "--closed") {
      closed = true;
    } else {
      return usage_error("unknown option '" + a + "' for " + command, cmd);
    }
  }
  // This test comes after the whole loop, so the order of the two flags doesn't matter.
  if (open && closed) return usage_error("--open and --closed exclude each other", cmd);
  // Only diff takes two files. Every other command takes exactly one, and a wrong count names how
  // many were given.
  const std::size_t want = command == "diff" ? 2 : 1;
  if (files.size() != want)
    return usage_error(command + " takes " + (want == 2 ? "two files" : "one file") + ", " +
                           std::to_string(files.size()) + " given",
                       cmd);

  if (command == "summary") return cmd_summary(files[0]);
  if (command == "check") return cmd_check(files[0]);
  // The flags are turned into the sets to write. With no flag, both series are written. With
  // --open, open is true and closed is false, and --closed gives the reverse.
  if (command == "csv") return cmd_csv(files[0], only_l, !closed, !open);
  return diff_tables(files[0], files[1]);
}

}  // namespace vantrel::tools
