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
#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "table/multipoles.hpp"
#include "table/table_reader.hpp"
#include "tools/verify.hpp"
#include "vantrel.h"

namespace {

using vantrel::table::CutoffSeries;
using vantrel::table::CutoffTable;
using vantrel::table::format_double;
using vantrel::table::MultipoleBlock;

constexpr int kOk = 0;
constexpr int kFault = 1;
constexpr int kUsage = 2;

// Printed to standard output for "--help", "-h" or "help", and to standard error when no command
// is given at all; in that case the exit status is kUsage.
constexpr const char* kMainHelp =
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

// The per-command help texts are shown when "--help" or "-h" appears among a command's arguments
// before any "--". The command is then not run and the exit status is kOk.
constexpr const char* kSummaryHelp =
    "usage: vantrel-inspect summary FILE\n"
    "\n"
    "Prints the header (ltop, betamax, betamin, nperfold, nintbeta), the multipoles,\n"
    "the file's size and record count, the grid, and per multipole the number of\n"
    "open (K = -1) and closed (K = +1) pairs and the range of the cutoff point x on\n"
    "each side.  Exit status 1 when FILE is not a well-formed table.\n";

constexpr const char* kCheckHelp =
    "usage: vantrel-inspect check FILE\n"
    "\n"
    "Reads FILE record by record: every length word, the header, and the exact\n"
    "number of records the header implies; then compares the multipole list with\n"
    "the one the header's top multipole ltop gives (a run writes no other, so a\n"
    "newer header in front of an older table's records shows there).  Exit status\n"
    "0 and one line on standard output for a well-formed table; 1 and the first\n"
    "fault on standard error (the record number, counted from 1, and what was\n"
    "wrong) otherwise.\n";

constexpr const char* kCsvHelp =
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

constexpr const char* kDiffHelp =
    "usage: vantrel-inspect diff A B\n"
    "\n"
    "Compares two tables entry by entry.  Prints 'identical' when every header\n"
    "value and every stored double agree to the bit.  Otherwise prints the header\n"
    "values that differ and, per column (x, D, r), how many entries differ and the\n"
    "largest difference with its multipole, curvature and beta.  The yardstick for\n"
    "x is the accuracy of the multipole's root search, max(1e-8, 1e-4/l).\n"
    "\n"
    "Exit status 0 when no x differs by more than its accuracy; 1 when one does,\n"
    "when the tables have different layouts (multipoles or betas) and cannot be\n"
    "compared, or when either file is not a well-formed table.\n";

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

// Returns kUsage so that callers can write "return usage_error(...)". A null command gives the
// general hint instead of a per-command one. run_point shadows this function with its own lambda,
// which prints the usage line instead of the hint.
int usage_error(const std::string& msg, const char* command) {
  std::fprintf(stderr, "vantrel-inspect: %s\n", msg.c_str());
  if (command)
    std::fprintf(stderr, "Try 'vantrel-inspect %s --help'.\n", command);
  else
    std::fprintf(stderr, "Try 'vantrel-inspect --help'.\n");
  return kUsage;
}

// Both spellings are accepted everywhere help is checked, including for point commands. There "-h"
// must be tested separately because it does not start with "--".
bool is_help(std::string_view a) { return a == "--help" || a == "-h"; }

// Reads a table, or reports why it cannot on standard error.
std::optional<CutoffTable> load(const std::string& path) {
  // Only the two table exceptions are caught; any other exception leaves this function. An empty
  // result means the reason has already been printed, so callers just return kFault.
  try {
    return vantrel::table::read_table(path);
  } catch (const vantrel::table::TableFormatError& e) {
    // A format error gets the path as a prefix. A read error's message is printed as it stands.
    std::fprintf(stderr, "vantrel-inspect: %s: %s\n", path.c_str(), e.what());
  } catch (const vantrel::table::TableReadError& e) {
    std::fprintf(stderr, "vantrel-inspect: %s\n", e.what());
  }
  return std::nullopt;
}

// Splits a command's arguments into positional ones and options; options
// after "--" are positional.
struct Args {
  std::vector<std::string> positional;
  std::vector<std::string> options;  // as given, "--l" followed by its value
  bool help = false;
};

std::string short_num(double v) {
  if (std::isnan(v)) return "nan";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

// Range of the finite values of a series' x, as text.
std::string x_range(const std::vector<double>& x) {
  // lo starts at +inf and hi at -inf, so a series with no finite x (empty, or all NaN or inf)
  // leaves lo > hi and gives "-". For example, x = {nan, 2, -1} gives "-1 ... 2".
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (const double v : x)
    if (std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
  if (lo > hi) return "-";
  return short_num(lo) + " ... " + short_num(hi);
}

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
  // front() and back() of an empty beta vector would be undefined, so an empty grid is reported in
  // words instead.
  if (lay.nbeta > 0)
    std::printf("nbeta       %" PRId32 " (beta %s ... %s)\n", lay.nbeta,
                short_num(lay.open_betas.front()).c_str(), short_num(lay.open_betas.back()).c_str());
  else
    std::printf("nbeta       0 (empty grid: no pairs)\n");
  std::printf("multipoles  %zu:", h.lvalues.size());
  for (const auto l : h.lvalues) std::printf(" %" PRId32, l);
  std::printf("\n");
  // These are totals summed over every block, so they count pairs across all multipoles.
  std::size_t open = 0, closed = 0;
  for (const auto& b : t->blocks) {
    open += b.open.size();
    closed += b.closed.size();
  }
  std::printf("pairs       %zu open, %zu closed\n", open, closed);
  // With no blocks, the per-multipole table and its heading line are left out.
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
std::string list_fault(const vantrel::table::TableHeader& h) {
  const std::string ltop = std::to_string(h.ltop);
  // The limit is tested first, so a too-large ltop is reported as such rather than as a list
  // mismatch.
  if (h.ltop > vantrel::table::kTopMultipoleLimit)
    return "record 1: ltop " + ltop + " is above " + std::to_string(vantrel::table::kTopMultipoleLimit) +
           ", the largest top multipole";
  // Computing ltop - 300 below would overflow int32 for ltop under INT32_MIN + 300. Such values
  // are rejected before the subtraction.
  if (h.ltop < std::numeric_limits<std::int32_t>::min() + 300)
    return "record 1: ltop " + ltop + " is not lmax + 300 for any 32-bit lmax";
  const std::vector<std::int32_t> expected = vantrel::table::multipole_list(h.ltop - 300);
  const std::size_t n = expected.size();
  // Record 6 holds the count of multipoles and records 7 onward hold the multipoles themselves.
  // That is why the numbers in these messages are 6 and 7 + j.
  if (h.lvalues.size() != n)
    return "record 6: nlvalues " + std::to_string(h.lvalues.size()) + " is not the " + std::to_string(n) +
           " multipoles that ltop " + ltop + " gives";
  // Multipole j (0-based) is reported as record 7 + j and as multipole j + 1. For example, a wrong
  // first entry reads "record 7: multipole 1 is ...".
  for (std::size_t j = 0; j < n; ++j)
    if (h.lvalues[j] != expected[j])
      return "record " + std::to_string(7 + j) + ": multipole " + std::to_string(j + 1) + " is " +
             std::to_string(h.lvalues[j]) + ", not the " + std::to_string(expected[j]) + " that ltop " +
             ltop + " gives";
  return {};
}

int cmd_check(const std::string& path) {
  const auto t = load(path);
  if (!t) return kFault;
  // load has already checked every record and the record count. This adds the check that the list
  // matches ltop, which a file can fail even when its records are well formed.
  if (const std::string fault = list_fault(t->header); !fault.empty()) {
    std::fprintf(stderr, "vantrel-inspect: %s: %s\n", path.c_str(), fault.c_str());
    return kFault;
  }
  std::printf("%s: well-formed table, %" PRIu64 " records, %zu multipoles, nbeta %" PRId32 "\n",
              path.c_str(), t->layout.record_count, t->blocks.size(), t->layout.nbeta);
  return kOk;
}

// A series does not carry its own geometry, so the caller passes K. The radius is recomputed from
// the stored beta and x, not read from the file.
void csv_rows(const MultipoleBlock& b, const CutoffSeries& s, int K) {
  for (std::size_t i = 0; i < s.size(); ++i)
    std::printf("%" PRId32 ",%d,%s,%s,%s,%s\n", b.l, K, format_double(s.beta[i]).c_str(),
                format_double(s.x[i]).c_str(), format_double(s.D[i]).c_str(),
                format_double(vantrel::table::cutoff_radius(s.beta[i], s.x[i])).c_str());
}

int cmd_csv(const std::string& path, std::optional<std::int32_t> only_l, bool open, bool closed) {
  const auto t = load(path);
  if (!t) return kFault;
  // A missing multipole is reported before the header line, so a failing run writes nothing to
  // standard output.
  if (only_l && !t->find(*only_l)) {
    std::fprintf(stderr, "vantrel-inspect: %s: multipole %" PRId32 " is not in the table\n",
                 path.c_str(), *only_l);
    return kFault;
  }
  std::printf("l,K,beta,x,D,r\n");
  // open and closed are include flags. run passes !closed and !open, so with neither option both
  // sides are written, and --open drops the closed rows.
  for (const auto& b : t->blocks) {
    if (only_l && b.l != *only_l) continue;
    if (open) csv_rows(b, b.open, -1);
    if (closed) csv_rows(b, b.closed, +1);
  }
  return kOk;
}

// --- diff

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Identifies an entry for the "largest difference" lines. K prints as -1 or +1 only, the two sides
// a table stores.
struct Where {
  std::int32_t l = 0;
  int K = 0;
  double beta = 0.0;
  std::string text() const {
    return "l = " + std::to_string(l) + ", K = " + (K < 0 ? "-1" : "+1") + ", beta = " +
           format_double(beta);
  }
};

// The largest value of some difference and where it occurs.
struct Largest {
  // The value starts at -1, so the first offer of any non-negative difference, zero included, is
  // recorded. Ties keep the earlier entry.
  double value = -1.0;
  Where at;
  void offer(double v, const Where& w) {
    // A NaN would fail every ">" comparison and never be recorded. As infinity it wins, so a NaN
    // difference shows up as the largest.
    if (std::isnan(v)) v = std::numeric_limits<double>::infinity();
    if (v > value) value = v, at = w;
  }
};

struct ColumnDiff {
  // Counts entries whose doubles differ in their bits; abs and rel track where the largest
  // absolute and relative differences lie.
  std::size_t differ = 0;
  Largest abs, rel;
};

double rel_diff(double a, double b) {
  // The scale is the larger magnitude, and two zeros give 0 instead of 0/0. For example, a = 2 and
  // b = 1 give 1 / 2 = 0.5.
  const double scale = std::max(std::fabs(a), std::fabs(b));
  return scale == 0.0 ? 0.0 : std::fabs(a - b) / scale;
}

// Why two layouts cannot be compared entry by entry, or "" when they can.
std::string layout_mismatch(const CutoffTable& a, const CutoffTable& b) {
  // The multipole lists are compared here, which is why header_diff leaves them out.
  if (a.header.lvalues != b.header.lvalues) return "the multipole lists differ";
  if (a.layout.nbeta != b.layout.nbeta)
    return "nbeta differs: " + std::to_string(a.layout.nbeta) + " and " + std::to_string(b.layout.nbeta);
  for (std::size_t j = 0; j < a.blocks.size(); ++j) {
    const auto& x = a.blocks[j];
    const auto& y = b.blocks[j];
    if (x.closed.size() != y.closed.size())
      return "l = " + std::to_string(x.l) + " has " + std::to_string(x.closed.size()) + " and " +
             std::to_string(y.closed.size()) + " closed pairs";
    // Comparing whole vectors also catches open series of different lengths. Only the closed
    // counts need a separate message.
    if (x.open.beta != y.open.beta || x.closed.beta != y.closed.beta)
      return "the betas of l = " + std::to_string(x.l) + " differ";
  }
  return "";
}

// One line per header value that differs.
std::vector<std::string> header_diff(const CutoffTable& a, const CutoffTable& b) {
  std::vector<std::string> lines;
  // Values are compared as formatted text, and only the ones that differ produce a line.
  auto line = [&](const char* name, const std::string& u, const std::string& v) {
    if (u != v) lines.push_back(std::string("header      ") + name + ": " + u + " and " + v);
  };
  line("ltop", std::to_string(a.header.ltop), std::to_string(b.header.ltop));
  line("betamax", format_double(a.header.betamax), format_double(b.header.betamax));
  line("betamin", format_double(a.header.betamin), format_double(b.header.betamin));
  line("nperfold", format_double(a.header.nperfold), format_double(b.header.nperfold));
  line("nintbeta", std::to_string(a.header.nintbeta), std::to_string(b.header.nintbeta));
  return lines;
}

int cmd_diff(const std::string& pa, const std::string& pb) {
  // Both files are loaded before either result is checked, so a fault in each is reported, not
  // just the first.
  const auto a = load(pa);
  const auto b = load(pb);
  if (!a || !b) return kFault;
  const std::vector<std::string> header_lines = header_diff(*a, *b);
  // The A/B lines and the header differences are deferred. This way an identical pair prints only
  // the single "identical" line.
  auto print_intro = [&] {
    std::printf("A           %s\nB           %s\n", pa.c_str(), pb.c_str());
    for (const auto& line : header_lines) std::printf("%s\n", line.c_str());
  };
  const std::string mismatch = layout_mismatch(*a, *b);
  if (!mismatch.empty()) {
    print_intro();
    // A layout mismatch ends the comparison with kFault, even when the header lines alone would be
    // harmless.
    std::printf("layout      differs: %s; the entries cannot be compared\n", mismatch.c_str());
    return kFault;
  }

  ColumnDiff x, D, r;
  Largest x_ratio;
  std::size_t entries = 0, beyond = 0;
  for (std::size_t j = 0; j < a->blocks.size(); ++j) {
    const auto& ba = a->blocks[j];
    const auto& bb = b->blocks[j];
    // The yardstick depends on l only, so it is computed once per block and shared by both sides.
    const double acc = vantrel::table::multipole_accuracy(ba.l);
    for (const int K : {-1, +1}) {
      const CutoffSeries& sa = K < 0 ? ba.open : ba.closed;
      const CutoffSeries& sb = K < 0 ? bb.open : bb.closed;
      for (std::size_t i = 0; i < sa.size(); ++i) {
        ++entries;
        const Where w{ba.l, K, sa.beta[i]};
        // Bit comparison counts +0 and -0 as different, and two NaNs with the same bits as equal.
        // A plain "!=" would do the reverse.
        if (!same_bits(sa.x[i], sb.x[i])) {
          ++x.differ;
          const double dx = std::fabs(sa.x[i] - sb.x[i]);
          x.abs.offer(dx, w);
          x_ratio.offer(dx / acc, w);
          // Written as !(dx <= acc) so that a NaN dx, from one NaN x or two infinities, counts as
          // beyond the accuracy.
          if (!(dx <= acc)) ++beyond;
          // r depends only on beta, which the layout check made equal, and on x. So r is
          // recomputed only when x differs, and its count always equals x's.
          const double ra = vantrel::table::cutoff_radius(sa.beta[i], sa.x[i]);
          const double rb = vantrel::table::cutoff_radius(sb.beta[i], sb.x[i]);
          ++r.differ;
          r.rel.offer(rel_diff(ra, rb), w);
        }
        if (!same_bits(sa.D[i], sb.D[i])) {
          ++D.differ;
          D.abs.offer(std::fabs(sa.D[i] - sb.D[i]), w);
          D.rel.offer(rel_diff(sa.D[i], sb.D[i]), w);
        }
      }
    }
  }

  // Header lines alone, with every entry equal, still skip this branch. They print the full report
  // and yet end with kOk.
  if (header_lines.empty() && x.differ == 0 && D.differ == 0) {
    std::printf("identical: same header and the same %zu entries, bit for bit\n", entries);
    return kOk;
  }
  print_intro();
  std::printf("entries     %zu\n", entries);
  if (x.differ == 0) {
    std::printf("x           all equal\n");
  } else {
    std::printf("x           %zu differ; largest |dx| %s at %s\n", x.differ,
                short_num(x.abs.value).c_str(), x.abs.at.text().c_str());
    // The accuracy is recomputed for the multipole where the largest ratio occurred, which need
    // not be where the largest |dx| occurred.
    std::printf("            largest |dx| / accuracy %s at %s (accuracy %s)\n",
                short_num(x_ratio.value).c_str(), x_ratio.at.text().c_str(),
                short_num(vantrel::table::multipole_accuracy(x_ratio.at.l)).c_str());
  }
  if (D.differ == 0) {
    std::printf("D           all equal\n");
  } else {
    std::printf("D           %zu differ; largest |dD| %s at %s\n", D.differ,
                short_num(D.abs.value).c_str(), D.abs.at.text().c_str());
    std::printf("            largest relative difference %s at %s\n", short_num(D.rel.value).c_str(),
                D.rel.at.text().c_str());
  }
  if (r.differ == 0)
    std::printf("r           all equal\n");
  else
    std::printf("r           largest relative difference %s at %s\n", short_num(r.rel.value).c_str(),
                r.rel.at.text().c_str());
  // Only x beyond the accuracy makes diff fail. Differences in D, r or the header are reported but
  // still give kOk.
  if (beyond > 0) {
    std::printf("result      %zu values of x differ by more than the accuracy max(1e-8, 1e-4/l)\n", beyond);
    return kFault;
  }
  std::printf("result      every x within the accuracy max(1e-8, 1e-4/l)\n");
  return kOk;
}

// A decimal 32-bit integer, the whole string (strtoll would skip leading
// white space).
std::optional<std::int32_t> parse_int(const std::string& s) {
  // Leading white space is rejected explicitly. errno is cleared so that an out-of-range ERANGE
  // from strtoll can be told apart. For example, "3000000000", "12x" and " 5" are rejected, while
  // "-1" and "+5" are accepted.
  if (s.empty() || std::isspace(static_cast<unsigned char>(s[0]))) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < std::numeric_limits<std::int32_t>::min() ||
      v > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(v);
}

// A decimal number, the whole string ("nan" and "inf" included: the
// library, not the parser, says what is outside the domain).
std::optional<double> parse_double(const std::string& s) {
  // errno is not checked, so "1e999" parses as infinity. strtod also takes "nan", "inf" and
  // hexadecimal forms, and the library decides whether such values are in its domain.
  if (s.empty() || std::isspace(static_cast<unsigned char>(s[0]))) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (*end != '\0') return std::nullopt;
  return v;
}

// A header line is written each time, since every point command prints exactly one row. r comes
// from the given beta and the computed x.
void print_cutoff_row(int l, int K, double beta, const vantrel_cutoff_t& c) {
  std::printf("l,K,beta,x,D,r,err\n");
  std::printf("%d,%d,%s,%s,%s,%s,%s\n", l, K, format_double(beta).c_str(), format_double(c.x).c_str(),
              format_double(c.D).c_str(), format_double(vantrel::table::cutoff_radius(beta, c.x)).c_str(),
              format_double(c.err).c_str());
}

// Turns a library status into its text on standard error and maps every such status to kFault.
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
  // Also used in error messages. The part before " [" gives the required operands when the count
  // is wrong.
  const char* operands;  // as the usage line names them
  const char* help;
  bool file;             // FILE comes before L
  bool chi;              // CHI comes after K
  bool eps;              // takes --eps
  const char* geometries;  // the values of K it takes
};

// Looked up by point_command. A name found here never reaches the generic file-command parsing in
// run.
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
  // Shadows the file-level usage_error. It prints the command's usage line rather than a "--help"
  // hint, and ignores its second argument.
  const auto usage_error = [&pc](const std::string& msg, const char*) {
    std::fprintf(stderr, "vantrel-inspect: %s\nusage: vantrel-inspect %s %s\n", msg.c_str(), pc.name,
                 pc.operands);
    return kUsage;
  };
  const char* cmd = pc.name;
  std::vector<std::string> args;
  std::optional<std::string> eps_text;
  bool options_done = false;
  // argv[0] is the program and argv[1] the command name, so operands start at index 2.
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    // Anything not starting with "--" is an operand, so negative numbers such as K = -1 pass
    // through. "-h" is therefore tested here, and after "--" even "--help" becomes an operand.
    if (options_done || a.size() < 2 || a[0] != '-' || a[1] != '-') {
      if (!options_done && is_help(a)) {
        std::fputs(pc.help, stdout);
        return kOk;
      }
      args.push_back(a);
    } else if (a == "--") {
      options_done = true;
    } else if (is_help(a)) {
      std::fputs(pc.help, stdout);
      return kOk;
    } else if (pc.eps && a == "--eps") {
      // The next argument is taken as the threshold whatever it looks like, so "--eps -1" consumes
      // "-1". Only cutoff accepts --eps; for query and phi it falls to the unknown-option branch.
      if (i + 1 >= argc) return usage_error("option --eps needs a threshold", cmd);
      eps_text = argv[++i];
    } else if (pc.eps && a.starts_with("--eps=")) {
      eps_text = a.substr(6);
    } else {
      return usage_error("unknown option '" + a + "' for " + command, cmd);
    }
  }
  // The operand count is 3 for cutoff (L BETA K) and 4 for query (FILE first) and phi (CHI last);
  // the bools add 0 or 1.
  const std::size_t want = 3 + pc.file + pc.chi;
  if (args.size() != want) {
    std::string operands = pc.operands;
    // Drops the optional part, so "L BETA K [--eps E]" reads "L BETA K" in the message.
    operands = operands.substr(0, operands.find(" ["));
    return usage_error(command + " takes " + operands + ", " + std::to_string(args.size()) +
                           " arguments given",
                       cmd);
  }
  // query's FILE occupies args[0], which shifts L, BETA and K by one.
  const std::size_t first = pc.file ? 1 : 0;
  const std::optional<std::int32_t> l = parse_int(args[first]);
  if (!l) return usage_error("L must be an integer, not '" + args[first] + "'", cmd);
  const std::optional<double> beta = parse_double(args[first + 1]);
  if (!beta) return usage_error("BETA must be a number, not '" + args[first + 1] + "'", cmd);
  const std::optional<std::int32_t> K = parse_int(args[first + 2]);
  if (!K)
    return usage_error(
        std::string("K must be an integer (") + pc.geometries + "), not '" + args[first + 2] + "'", cmd);
  // phi returns here, before --eps is looked at, which is harmless since only cutoff accepts it.
  if (pc.chi) {
    const std::optional<double> chi = parse_double(args[first + 3]);
    if (!chi) return usage_error("CHI must be a number, not '" + args[first + 3] + "'", cmd);
    vantrel_phi_t p;
    if (const int s = vantrel_phi(*l, *beta, *K, *chi, &p); s != VANTREL_OK) return library_fault(s);
    print_phi_row(*l, *K, *beta, *chi, p);
    return kOk;
  }
  double eps = VANTREL_EPS_TABLE;
  // The threshold is parsed only after every operand, so a bad operand is reported before a bad
  // --eps.
  if (eps_text) {
    const std::optional<double> e = parse_double(*eps_text);
    if (!e) return usage_error("--eps must be a number, not '" + *eps_text + "'", cmd);
    eps = *e;
  }

  vantrel_cutoff_t c;
  if (pc.file) {
    vantrel_table* table = nullptr;
    if (const int s = vantrel_table_open(args[0].c_str(), &table); s != VANTREL_OK) {
      std::fprintf(stderr, "vantrel-inspect: %s: %s\n", args[0].c_str(), vantrel_strerror(s));
      return kFault;
    }
    const int s = vantrel_table_cutoff(table, *l, *beta, *K, &c);
    // The table is closed before its status is checked, so it is released on both the success and
    // the failure path.
    vantrel_table_close(table);
    if (s != VANTREL_OK) return library_fault(s);
  } else if (const int s = vantrel_cutoff(*l, *beta, *K, eps, &c); s != VANTREL_OK) {
    return library_fault(s);
  }
  print_cutoff_row(*l, *K, *beta, c);
  return kOk;
}

int run(int argc, char** argv) {
  // Without a command the main help goes to standard error, since this is a usage error.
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
  // Point commands are dispatched first because they parse their own arguments, where a leading
  // "-" can be a number.
  if (const PointCommand* pc = point_command(command)) return run_point(*pc, argc, argv);
  // verify gets its arguments with the program and command name already stripped off.
  if (command == "verify") return vantrel::tools::verify_main(argc - 2, argv + 2);
  // A command with no help text here is unknown, so this lookup also validates the command name.
  const char* help = command == "summary" ? kSummaryHelp
                     : command == "check" ? kCheckHelp
                     : command == "csv"   ? kCsvHelp
                     : command == "diff"  ? kDiffHelp
                                          : nullptr;
  if (!help) return usage_error("unknown command '" + command + "'", nullptr);
  const char* cmd = command.c_str();

  std::vector<std::string> files;
  std::optional<std::int32_t> only_l;
  bool open = false, closed = false, options_done = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    // A lone "-" and an empty argument are taken as file names, not options.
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
  if (open && closed) return usage_error("--open and --closed exclude each other", cmd);
  const std::size_t want = command == "diff" ? 2 : 1;
  if (files.size() != want)
    return usage_error(command + " takes " + (want == 2 ? "two files" : "one file") + ", " +
                           std::to_string(files.size()) + " given",
                       cmd);

  if (command == "summary") return cmd_summary(files[0]);
  if (command == "check") return cmd_check(files[0]);
  if (command == "csv") return cmd_csv(files[0], only_l, !closed, !open);
  return cmd_diff(files[0], files[1]);
}

}  // namespace

int main(int argc, char** argv) {
  // The buffer is static because stdout keeps using it until the stream is flushed at exit, after
  // run has returned. Full buffering batches the many small printf calls of csv.
  static char outbuf[1 << 16];
  std::setvbuf(stdout, outbuf, _IOFBF, sizeof outbuf);
  const int status = run(argc, argv);
  // printf results are never checked. A write failure, such as a full disk, is caught here instead
  // and overrides the command's own status with kFault.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "vantrel-inspect: error writing standard output: %s\n", std::strerror(errno));
    return kFault;
  }
  return status;
}
