// The evaluator against the shared high-precision reference values: the
// same point (r, c, chi rounded to double from x), then everything carried
// to about 60 digits, against our 53-bit working arithmetic.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bessel/evaluator.hpp"
#include "error_budget.hpp"

namespace vantrel::bessel::test {
namespace {

struct Row {
  int K = 0;
  int l = 0;
  double beta = 0;
  double x = 0;
  quad u = 0, v = 0, D = 0, g = 0, F = 0, u_conv = 0;
  bool converged = false;
};

struct CutRow {
  int K = 0;
  int l = 0;
  double beta = 0;
  double x_cut = 0;
  quad D_cut = 0;
};

struct ReferenceFile {
  bool present = false;
  std::vector<Row> rows;
  std::vector<CutRow> cuts;
};

quad parse_quad(const std::string& s) { return strtoflt128(s.c_str(), nullptr); }

const ReferenceFile& reference() {
  static const ReferenceFile file = [] {
    ReferenceFile f;
    std::ifstream in(VANTREL_REFERENCE_DATA);
    if (!in) return f;
    f.present = true;
    bool cut_section = false;
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("# cutoff points", 0) == 0) cut_section = true;
      if (line.empty() || line[0] == '#') continue;
      std::vector<std::string> col;
      std::stringstream ss(line);
      for (std::string c; std::getline(ss, c, '\t');) col.push_back(c);
      if (!cut_section && col.size() == 11) {
        Row r;
        r.K = std::stoi(col[0]);
        r.l = std::stoi(col[1]);
        r.beta = std::strtod(col[2].c_str(), nullptr);
        r.x = std::strtod(col[3].c_str(), nullptr);
        r.u = parse_quad(col[4]);
        r.v = parse_quad(col[5]);
        r.D = parse_quad(col[6]);
        r.g = parse_quad(col[7]);
        r.F = parse_quad(col[8]);
        r.u_conv = parse_quad(col[9]);
        r.converged = col[10] == "converged";
        f.rows.push_back(r);
      } else if (cut_section && col.size() == 5) {
        CutRow r;
        r.K = std::stoi(col[0]);
        r.l = std::stoi(col[1]);
        r.beta = std::strtod(col[2].c_str(), nullptr);
        r.x_cut = std::strtod(col[3].c_str(), nullptr);
        r.D_cut = parse_quad(col[4]);
        f.cuts.push_back(r);
      }
    }
    return f;
  }();
  return file;
}

// The results at x, and u, v and D before their rounding.
struct Evaluated {
  Result r;
  Unrounded w;
};
Evaluated evaluate_at(int K, int l, double beta, double x) {
  Evaluator ev;
  Evaluated e;
  e.r = ev.evaluate(make_context({beta, l, K}), x, e.w);
  return e;
}

class ReferenceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!reference().present) GTEST_SKIP() << "reference file absent: " << VANTREL_REFERENCE_DATA;
  }
};

TEST_F(ReferenceFileTest, FileHoldsBothSections) {
  EXPECT_EQ(reference().rows.size(), 62u);
  EXPECT_EQ(reference().cuts.size(), 17u);
}

// Each value against the reference within its error budget (error_budget.hpp).
TEST_F(ReferenceFileTest, ValuesAtEveryPointAgree) {
  double worst_u = 0, worst_v = 0, worst_D = 0, worst_g = 0, worst_F = 0;
  for (const Row& row : reference().rows) {
    SCOPED_TRACE(::testing::Message() << "K=" << row.K << " l=" << row.l << " beta=" << row.beta
                                      << " x=" << row.x);
    const Evaluated e = evaluate_at(row.K, row.l, row.beta, row.x);
    const double F = e.r.F, g = e.r.g;
    const ErrorBudget b = error_budget(row.K, row.l, row.beta, row.x);

    const double du = to_double(relative_difference(widened(e.w.u), row.u));
    const double dD = to_double(relative_difference(widened(e.w.D), row.D));
    const double dg = to_double(relative_difference(g, row.g));
    // F + 1 = l u / 1e-6: F is compared relative to that size, so near the
    // cutoff point (F about 0) the comparison is absolute.
    const double dF = to_double(fabsq(F - row.F) / fmaxq(1, fabsq(row.F + 1)));
    EXPECT_LE(du, b.u);
    EXPECT_LE(dD, b.D);
    EXPECT_LE(dg, b.g);
    EXPECT_LE(dF, b.u);
    if (row.v == 0) {
      EXPECT_EQ(e.w.v.m, 0.0);
    } else {
      const double dv = to_double(relative_difference(widened(e.w.v), row.v));
      EXPECT_LE(dv, b.u);
      worst_v = std::max(worst_v, dv);
    }
    // The stored doubles.
    if (row.u >= DBL_MIN) {
      EXPECT_LE(to_double(relative_difference(e.r.u, row.u)), b.u);
      EXPECT_LE(to_double(relative_difference(e.r.D, row.D)), b.D);
    } else {
      // Far below the double range: the stored u is 0 or subnormal, F is
      // -1, and g is finite, positive and correct.
      EXPECT_TRUE(e.r.u == 0.0 || std::fpclassify(e.r.u) == FP_SUBNORMAL);
      EXPECT_EQ(F, -1.0);
      EXPECT_TRUE(std::isfinite(g));
      EXPECT_GT(g, 0.0);
    }
    std::printf("  K=%2d l=%4d beta=%-10g x=%-9.4g log10(u)=%-9.2f du=%.1e dD=%.1e dg=%.1e dF=%.1e kappa=%.1e S=%.1e budget=%.1e%s\n",
                row.K, row.l, row.beta, row.x, to_double(log10q(row.u)), du, dD, dg, dF,
                b.kappa, b.S, b.u, row.converged ? "" : " start-index");
    worst_u = std::max(worst_u, du);
    worst_D = std::max(worst_D, dD);
    worst_g = std::max(worst_g, dg);
    worst_F = std::max(worst_F, dF);
  }
  std::printf("reference rows: max relative difference u %.2e v %.2e D %.2e g %.2e; F %.2e\n", worst_u,
              worst_v, worst_D, worst_g, worst_F);
}

// Section 2: F changes sign between x_cut and the next double up.  Our F
// differs from the reference's by our rounding (the budget above, F + 1
// being 1 there), so our sign change can move by up to budget / (g ulp(x))
// doubles; beyond that, the file notes exact sign changes spread over up to
// 15 doubles.  The sign change must lie inside that window, and D agree.
TEST_F(ReferenceFileTest, CutoffPointsChangeSignWithinTheErrorBudget) {
  int exact = 0;
  double worst_D = 0;
  for (const CutRow& row : reference().cuts) {
    SCOPED_TRACE(::testing::Message() << "K=" << row.K << " l=" << row.l << " beta=" << row.beta);
    const ErrorBudget b = error_budget(row.K, row.l, row.beta, row.x_cut);
    const double F_hi = evaluate_at(row.K, row.l, row.beta, std::nextafter(row.x_cut, INFINITY)).r.F;
    const Evaluated at_cut = evaluate_at(row.K, row.l, row.beta, row.x_cut);
    const double F_lo = at_cut.r.F, g = at_cut.r.g;
    const double dD = to_double(relative_difference(widened(at_cut.w.D), row.D_cut));
    EXPECT_LE(dD, b.D);
    worst_D = std::max(worst_D, dD);
    const bool at_x_cut = F_lo < 0.0 && F_hi >= 0.0;
    exact += at_x_cut;

    const double ulp = std::nextafter(row.x_cut, INFINITY) - row.x_cut;
    const double window = std::ceil(b.u / (g * ulp)) + 16;
    const double lo = row.x_cut - window * ulp;
    const double hi = row.x_cut + (window + 1) * ulp;
    EXPECT_LT(evaluate_at(row.K, row.l, row.beta, lo).r.F, 0.0) << "window " << window << " doubles";
    EXPECT_GE(evaluate_at(row.K, row.l, row.beta, hi).r.F, 0.0) << "window " << window << " doubles";
    std::printf("  K=%2d l=%4d beta=%-10g x_cut=%.17g F(x_cut)=%.2e F(next)=%.2e %s window=%g dD=%.1e\n",
                row.K, row.l, row.beta, row.x_cut, F_lo, F_hi, at_x_cut ? "exact " : "nearby", window, dD);
  }
  std::printf("cutoff rows: %d of %zu change sign exactly at x_cut; max relative difference D %.2e\n",
              exact, reference().cuts.size(), worst_D);
}

}  // namespace
}  // namespace vantrel::bessel::test
