// vantrel-inspect diff: two tables compared entry by entry, x against the
// accuracy of each multipole's root search.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "table/format.hpp"
#include "table/table_reader.hpp"
#include "tools/table_cli/commands.hpp"
#include "tools/table_cli/common.hpp"

namespace vantrel::tools {

const char* const kDiffHelp =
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

namespace {

using table::CutoffSeries;
using table::CutoffTable;

// This compares bit patterns, unlike ==, so 0.0 and -0.0 count as different and two NaNs with
// identical bits count as equal.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Where is the position of one entry. K is -1 for the open series and +1 for the closed one, and
// text() prints only the sign.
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
  // value starts at -1 so the first offer is taken even when it is a zero difference.
  double value = -1.0;
  Where at;
  void offer(double v, const Where& w) {
    // A NaN difference, where one side is NaN, becomes infinity. Otherwise "NaN > value" would be
    // false and the NaN would never be recorded; this way it outranks every finite difference.
    if (std::isnan(v)) v = std::numeric_limits<double>::infinity();
    // The strict > keeps the first position met when two differences tie.
    if (v > value) value = v, at = w;
  }
};

struct ColumnDiff {
  std::size_t differ = 0;
  Largest abs, rel;
};

double rel_diff(double a, double b) {
  const double scale = std::max(std::fabs(a), std::fabs(b));
  // The difference is taken relative to the larger magnitude; for example, 1 and 1.5 give 0.5 /
  // 1.5 ≈ 0.333. When both values are zero the result is 0 rather than 0/0.
  return scale == 0.0 ? 0.0 : std::fabs(a - b) / scale;
}

// Why two layouts cannot be compared entry by entry, or "" when they can.
std::string layout_mismatch(const CutoffTable& a, const CutoffTable& b) {
  // The reasons are tested in this order and only the first one found is returned.
  if (a.header.lvalues != b.header.lvalues) return "the multipole lists differ";
  if (a.layout.nbeta != b.layout.nbeta)
    return "nbeta differs: " + std::to_string(a.layout.nbeta) + " and " + std::to_string(b.layout.nbeta);
  for (std::size_t j = 0; j < a.blocks.size(); ++j) {
    const auto& x = a.blocks[j];
    const auto& y = b.blocks[j];
    if (x.closed.size() != y.closed.size())
      return "l = " + std::to_string(x.l) + " has " + std::to_string(x.closed.size()) + " and " +
             std::to_string(y.closed.size()) + " closed pairs";
    // Betas are compared exactly, so a difference in the last bit is enough to make the layouts
    // incomparable.
    if (x.open.beta != y.open.beta || x.closed.beta != y.closed.beta)
      return "the betas of l = " + std::to_string(x.l) + " differ";
  }
  return "";
}

// One line per header value that differs.
std::vector<std::string> header_diff(const CutoffTable& a, const CutoffTable& b) {
  std::vector<std::string> lines;
  // Header values are compared as text. Doubles go through format_double, so any bit-level
  // difference shows up, but two NaNs both print "nan" and count as equal.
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

}  // namespace

int diff_tables(const std::string& pa, const std::string& pb) {
  const auto a = load(pa);
  // Both files are loaded before either result is checked, so a fault in each file is reported.
  const auto b = load(pb);
  if (!a || !b) return kFault;
  // The header lines are computed once. They are printed by print_intro on both the mismatch path
  // and the differing path, and they also decide whether the tables are "identical".
  const std::vector<std::string> header_lines = header_diff(*a, *b);
  auto print_intro = [&] {
    std::printf("A           %s\nB           %s\n", pa.c_str(), pb.c_str());
    for (const auto& line : header_lines) std::printf("%s\n", line.c_str());
  };
  const std::string mismatch = layout_mismatch(*a, *b);
  if (!mismatch.empty()) {
    print_intro();
    std::printf("layout      differs: %s; the entries cannot be compared\n", mismatch.c_str());
    return kFault;
  }

  ColumnDiff x, D, r;
  Largest x_ratio;
  std::size_t entries = 0, beyond = 0;
  for (std::size_t j = 0; j < a->blocks.size(); ++j) {
    const auto& ba = a->blocks[j];
    const auto& bb = b->blocks[j];
    // Per the help text, the accuracy is max(1e-8, 1e-4/l). For example, l = 100 gives 1e-6, and l
    // = 20000 reaches the floor of 1e-8.
    const double acc = table::multipole_accuracy(ba.l);
    for (const int K : {-1, +1}) {
      const CutoffSeries& sa = K < 0 ? ba.open : ba.closed;
      const CutoffSeries& sb = K < 0 ? bb.open : bb.closed;
      for (std::size_t i = 0; i < sa.size(); ++i) {
        ++entries;
        // The beta is taken from A; once the layout check has passed, B's betas are the same.
        const Where w{ba.l, K, sa.beta[i]};
        if (!same_bits(sa.x[i], sb.x[i])) {
          ++x.differ;
          const double dx = std::fabs(sa.x[i] - sb.x[i]);
          x.abs.offer(dx, w);
          x_ratio.offer(dx / acc, w);
          // Writing !(dx <= acc) counts a NaN dx as beyond the accuracy, which "dx > acc" would
          // not.
          if (!(dx <= acc)) ++beyond;
          // Because beta is the same in both tables, r changes only when x changes. That is why r
          // is compared only inside this branch, and why r.differ always equals x.differ.
          const double ra = cutoff_radius(sa.beta[i], sa.x[i]);
          const double rb = cutoff_radius(sb.beta[i], sb.x[i]);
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

  // "identical" needs no header line and no bit-level difference in x or D. r needs no separate
  // check because it follows from x.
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
    // The largest ratio can sit somewhere other than the largest |dx|. For example, dx = 2e-6 at l
    // = 10 (accuracy 1e-5) gives a ratio of 0.2, while dx = 5e-7 at l = 1000 (accuracy 1e-7) gives
    // 5.
    std::printf("            largest |dx| / accuracy %s at %s (accuracy %s)\n",
                short_num(x_ratio.value).c_str(), x_ratio.at.text().c_str(),
                short_num(table::multipole_accuracy(x_ratio.at.l)).c_str());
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
  // Only an x beyond its accuracy makes the exit status 1. Differences in D or in the header alone
  // are reported, but the status is still kOk.
  if (beyond > 0) {
    std::printf("result      %zu values of x differ by more than the accuracy max(1e-8, 1e-4/l)\n", beyond);
    return kFault;
  }
  std::printf("result      every x within the accuracy max(1e-8, 1e-4/l)\n");
  return kOk;
}

}  // namespace vantrel::tools
