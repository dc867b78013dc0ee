#include "tools/table_cli/verify.hpp"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <limits>
#include <system_error>
#include <string_view>
#include <thread>

#include "bessel/departure.hpp"
#include "table/format.hpp"
#include "tools/table_cli/common.hpp"
#include "vantrel.h"

namespace vantrel::tools {

std::vector<Entry> table_entries(const table::CutoffTable& table) {
  std::vector<Entry> entries;
  std::uint64_t record = table::kHeaderRecords + table.blocks.size();  // the last header record
  for (const table::MultipoleBlock& block : table.blocks) {
    for (const std::int32_t K : {-1, 1}) {
      const table::CutoffSeries& s = K < 0 ? block.open : block.closed;
      for (std::size_t i = 0; i < s.size(); ++i) {
        entries.push_back({record + 1, block.l, K, s.beta[i], s.x[i], s.D[i]});
        record += 2;
      }
    }
  }
  return entries;
}

namespace {

// splitmix64: a small, well-mixed generator whose sequence is fixed by its
// seed on every platform.
std::uint64_t next_random(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

}  // namespace

std::vector<std::size_t> sample_indices(std::size_t total, std::optional<std::size_t> samples,
                                        std::uint64_t seed) {
  std::vector<std::size_t> indices;
  if (!samples || *samples >= total) {
    indices.resize(total);
    for (std::size_t i = 0; i < total; ++i) indices[i] = i;
    return indices;
  }
  std::uint64_t state = seed;
  const std::size_t n = *samples;
  indices.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    // Stratum k is [k total / n, (k + 1) total / n): never empty, as n < total.
    const std::size_t lo = static_cast<std::size_t>((static_cast<unsigned __int128>(k) * total) / n);
    const std::size_t hi = static_cast<std::size_t>((static_cast<unsigned __int128>(k + 1) * total) / n);
    indices.push_back(lo + static_cast<std::size_t>(next_random(state) % (hi - lo)));
  }
  return indices;
}

// The table's own function at an entry: its relative noise from the way
// the evaluator forms chi (bessel/departure.hpp).
double own_noise(const Entry& e) { return bessel::chi_error(e.K, e.beta, e.x); }

namespace {

// The first-order estimate above is widened by this factor (the rounding
// of r, c and the recurrence's own, and the step from relative error of u
// to F), measured to cover every entry of the advised and the largest tables.
constexpr double kNoiseSafety = 16.0;

// Beyond this noise allowance in x the table's own function no longer
// determines its root: the entry is not checkable.
constexpr double kNoiseLimit = 0.05;

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// The nearest sign change of F to x0, searched outward up to one unit of x
// and then bisected; NaN when there is none.
double nearest_root(const bessel::Context& ctx, bessel::Evaluator& ev, double x0, double step) {
  const double f0 = ev.evaluate(ctx, x0).F;
  if (f0 == 0.0) return x0;
  for (double h = step; h <= 1.0; h *= 2.0) {
    for (const double side : {-1.0, 1.0}) {
      const double x1 = x0 + side * h;
      const double f1 = ev.evaluate(ctx, x1).F;
      if (std::signbit(f1) != std::signbit(f0) || f1 == 0.0) {
        double a = std::min(x0, x1), b = std::max(x0, x1);
        double fa = ev.evaluate(ctx, a).F;
        for (int i = 0; i < 200 && b - a > 0x1p-52 * std::fabs(a); ++i) {
          const double m = 0.5 * (a + b);
          const double fm = ev.evaluate(ctx, m).F;
          if (std::signbit(fm) == std::signbit(fa) && fm != 0.0) {
            a = m;
            fa = fm;
          } else {
            b = m;
          }
        }
        return 0.5 * (a + b);
      }
    }
  }
  return std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

OwnCheck own_check(const Entry& e, bessel::Evaluator& ev) {
  OwnCheck check;
  const bessel::Context ctx = bessel::make_context({e.beta, e.l, e.K});
  const double accuracy = table::multipole_accuracy(e.l);
  const bessel::Result at = ev.evaluate(ctx, e.x);
  // The noise allowance: the largest estimate over the window it spans (a
  // zero of Phi_1 inside it makes the whole window noise).
  const double slope = std::fabs(at.g);
  double noise = kNoiseSafety * own_noise(e) / slope;
  const double reach = accuracy + noise;
  for (const double k : {-1.0, -0.5, 0.5, 1.0}) {
    Entry moved = e;
    moved.x = e.x + k * reach;
    noise = std::max(noise, kNoiseSafety * own_noise(moved) / slope);
  }
  // And as measured: F at nine points across the window against its
  // straight line, whose scatter is the noise the estimate may miss where
  // F is a staircase of rounded chi.
  double fitted_root = std::numeric_limits<double>::quiet_NaN();
  {
    const double w = accuracy + noise;
    double sx = 0, sf = 0, sxx = 0, sxf = 0, xs[9], fs[9];
    for (int k = 0; k < 9; ++k) {
      xs[k] = (k - 4) * w / 4;
      fs[k] = ev.evaluate(ctx, e.x + xs[k]).F;
      sx += xs[k];
      sf += fs[k];
      sxx += xs[k] * xs[k];
      sxf += xs[k] * fs[k];
    }
    const double b = (9 * sxf - sx * sf) / (9 * sxx - sx * sx);
    const double a = (sf - b * sx) / 9;
    double scatter = 0;
    for (int k = 0; k < 9; ++k) scatter = std::max(scatter, std::fabs(fs[k] - (a + b * xs[k])));
    noise = b > 0 ? std::max(noise, 2 * scatter / b) : std::numeric_limits<double>::infinity();
    fitted_root = -a / b;
  }
  if (!(noise <= kNoiseLimit)) {
    // x cannot be judged here, but D still must be the evaluator's.
    check.verdict = same_bits(at.D, e.D) ? OwnVerdict::noise_bound : OwnVerdict::D_differs;
    check.tolerance = check.verdict == OwnVerdict::noise_bound ? noise : 0.0;
    check.recomputed = at.D;
    return check;
  }
  check.tolerance = accuracy + noise;
  const double below = ev.evaluate(ctx, e.x - check.tolerance).F;
  const double above = ev.evaluate(ctx, e.x + check.tolerance).F;
  if (!(below <= 0.0 && above >= 0.0) && !(std::fabs(fitted_root) <= check.tolerance)) {
    check.verdict = OwnVerdict::x_off;
    check.recomputed = nearest_root(ctx, ev, e.x, check.tolerance);
    return check;
  }
  // x is a root: the stored D is the evaluator's at x, bit for bit.
  if (!same_bits(at.D, e.D)) {
    check.verdict = OwnVerdict::D_differs;
    check.tolerance = 0.0;
    check.recomputed = at.D;
  }
  return check;
}

namespace {

// The regimes of the comparison with the true function.
struct Regime {
  const char* geometry;
  std::int32_t K;
  std::int32_t lmin, lmax;
  double bmin, bmax;  // bmin <= beta < bmax
  const char* departs;  // why the table departs from the true function here, or nullptr
};

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int32_t kLTop = std::numeric_limits<std::int32_t>::max();

// The table departs from the true function by construction in two places:
// its start index of the recurrence is too low for large l at small beta in
// open geometry (u comes out low), and its chi = ln(r + sqrt(1 + r^2))
// loses relative precision at small r, which at l = 2, 3 and large beta
// makes the stored x rounding noise.
const Regime kRegimes[] = {
    {"open", -1, 2, 3, 0, 10, nullptr},
    {"open", -1, 2, 3, 10, 1e4, nullptr},
    {"open", -1, 2, 3, 1e4, kInf, "chi formed as ln(r + sqrt(1 + r^2)) loses precision at small r"},
    {"open", -1, 4, 249, 0, 10, nullptr},
    {"open", -1, 4, 249, 10, 1e4, nullptr},
    {"open", -1, 4, 249, 1e4, kInf, nullptr},
    {"open", -1, 250, 999, 0, 10, "start index of the recurrence too low at small beta"},
    {"open", -1, 250, 999, 10, 1e4, nullptr},
    {"open", -1, 250, 999, 1e4, kInf, nullptr},
    {"open", -1, 1000, kLTop, 0, 10, "start index of the recurrence too low at small beta"},
    {"open", -1, 1000, kLTop, 10, 1e4, nullptr},
    {"open", -1, 1000, kLTop, 1e4, kInf, nullptr},
    {"closed", 1, 2, 249, 0, 1e4, nullptr},
    {"closed", 1, 2, 249, 1e4, kInf, nullptr},
    {"closed", 1, 250, kLTop, 0, 1e4, nullptr},
    {"closed", 1, 250, kLTop, 1e4, kInf, nullptr},
};
constexpr std::size_t kRegimeCount = sizeof kRegimes / sizeof kRegimes[0];

std::size_t regime_of(const Entry& e) {
  for (std::size_t i = 0; i < kRegimeCount; ++i) {
    const Regime& g = kRegimes[i];
    if (g.K == e.K && e.l >= g.lmin && e.l <= g.lmax && e.beta >= g.bmin && e.beta < g.bmax) return i;
  }
  return kRegimeCount;  // cannot happen for a well-formed table
}

struct Worst {
  std::size_t entries = 0;
  double dx = 0.0;
  double dD = 0.0;
  const Entry* at = nullptr;  // where dx is worst
};

std::string l_range(const Regime& g) {
  if (g.lmax == kLTop) return "l >= " + std::to_string(g.lmin);
  return "l " + std::to_string(g.lmin) + "-" + std::to_string(g.lmax);
}

std::string beta_range(const Regime& g) {
  char text[64];
  if (g.bmin == 0) std::snprintf(text, sizeof text, "beta < %g", g.bmax);
  else if (g.bmax == kInf) std::snprintf(text, sizeof text, "beta >= %g", g.bmin);
  else std::snprintf(text, sizeof text, "%g <= beta < %g", g.bmin, g.bmax);
  return text;
}

const char* verdict_text(OwnVerdict v) {
  switch (v) {
    case OwnVerdict::ok: return "ok";
    case OwnVerdict::x_off: return "x is not within the accuracy of a root of the table's cutoff function";
    case OwnVerdict::D_differs: return "D is not the evaluator's D at the stored x";
    case OwnVerdict::noise_bound: return "not checkable";
  }
  return "?";
}

}  // namespace

int verify_table(const std::string& path, const VerifyOptions& options) {
  table::CutoffTable table;
  try {
    table = table::read_table(path);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vantrel-inspect: %s: %s\n", path.c_str(), e.what());
    return 1;
  }
  const std::vector<Entry> all = table_entries(table);
  const std::vector<std::size_t> chosen = sample_indices(all.size(), options.samples, options.seed);
  std::vector<Entry> entries;
  entries.reserve(chosen.size());
  for (const std::size_t i : chosen) entries.push_back(all[i]);
  std::printf("%s: %zu entries, %zu checked", path.c_str(), all.size(), entries.size());
  if (options.samples && *options.samples < all.size())
    std::printf(" (seed %llu)", static_cast<unsigned long long>(options.seed));
  std::printf("\n");

  // 1. The table's own arithmetic, on every core.
  std::vector<OwnCheck> checks(entries.size());
  {
    // As many threads as the library's batches take (VANTREL_NUM_THREADS,
    // the affinity mask); a thread's failure (out of memory) is reported
    // here instead of ending the process.
    const unsigned threads = std::max(1u, vantrel_default_threads());
    std::vector<std::exception_ptr> failures(threads);
    auto share = [&](unsigned t) {
      try {
        bessel::Evaluator ev;
        for (std::size_t i = t; i < entries.size(); i += threads) checks[i] = own_check(entries[i], ev);
      } catch (...) {
        failures[t] = std::current_exception();
      }
    };
    std::vector<std::thread> workers;
    for (unsigned t = 1; t < threads; ++t) {
      try {
        workers.emplace_back(share, t);
      } catch (const std::system_error&) {
        for (unsigned u = t; u < threads; ++u) share(u);  // no more threads: this one takes their shares
        break;
      }
    }
    share(0);
    for (std::thread& w : workers) w.join();
    for (const std::exception_ptr& f : failures) {
      if (!f) continue;
      try {
        std::rethrow_exception(f);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "vantrel-inspect: %s: %s\n", path.c_str(),
                     dynamic_cast<const std::bad_alloc*>(&e) ? "not enough memory" : e.what());
      }
      return 1;
    }
  }
  std::size_t faults = 0, noise_bound = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const OwnCheck& c = checks[i];
    if (c.verdict == OwnVerdict::noise_bound) {
      ++noise_bound;
      continue;
    }
    if (c.verdict == OwnVerdict::ok) continue;
    if (++faults <= 20) {
      const Entry& e = entries[i];
      std::fprintf(stderr,
                   "vantrel-inspect: %s: record %llu: l %d, K %d, beta %s: %s: stored %s %s, recomputed %s"
                   " (tolerance %s)\n",
                   path.c_str(), static_cast<unsigned long long>(c.verdict == OwnVerdict::D_differs ? e.record + 1 : e.record),
                   e.l, e.K, format_double(e.beta).c_str(), verdict_text(c.verdict),
                   c.verdict == OwnVerdict::D_differs ? "D" : "x",
                   format_double(c.verdict == OwnVerdict::D_differs ? e.D : e.x).c_str(),
                   format_double(c.recomputed).c_str(), format_double(c.tolerance).c_str());
    }
  }
  std::printf("table's own arithmetic: %zu of %zu entries agree (x within the search accuracy of a root,"
              " D bit for bit)",
              entries.size() - faults - noise_bound, entries.size());
  if (noise_bound)
    std::printf("; %zu not checkable (open geometry at large beta, where the table's own function is"
                " rounding noise)",
                noise_bound);
  std::printf("\n");
  if (faults) std::printf("FAULTS: %zu entries disagree with the table's own arithmetic\n", faults);

  // 2. The true function.
  std::vector<int> ls(entries.size()), Ks(entries.size()), status(entries.size());
  std::vector<double> betas(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    ls[i] = entries[i].l;
    Ks[i] = entries[i].K;
    betas[i] = entries[i].beta;
  }
  std::vector<vantrel_cutoff_t> exact(entries.size());
  vantrel_cutoffs_status(entries.size(), ls.data(), betas.data(), Ks.data(), VANTREL_EPS_TABLE, exact.data(),
                         status.data());
  Worst worst[kRegimeCount];
  std::size_t outside = 0, failed = 0;
  int failure = VANTREL_OK;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (status[i] == VANTREL_EBETA) {
      ++outside;
      continue;
    }
    if (status[i] != VANTREL_OK) {
      if (failed++ == 0) failure = status[i];
      continue;
    }
    const Entry& e = entries[i];
    const std::size_t g = regime_of(e);
    if (g == kRegimeCount) continue;
    Worst& w = worst[g];
    ++w.entries;
    const double dx = std::fabs(e.x - exact[i].x);
    const double dD = std::fabs(e.D - exact[i].D) / std::fabs(exact[i].D);
    if (!(dx <= w.dx)) {
      w.dx = dx;
      w.at = &e;
    }
    w.dD = std::max(w.dD, dD);
  }
  std::printf("against the true function (exact cutoffs at l Phi = 1e-6):\n");
  std::printf("  %-6s  %-12s  %-22s  %8s  %10s  %10s  %s\n", "K", "multipoles", "wavenumbers", "entries",
              "worst |dx|", "worst dD/D", "worst at (l, beta); note");
  for (std::size_t g = 0; g < kRegimeCount; ++g) {
    const Worst& w = worst[g];
    if (w.entries == 0) continue;
    const Regime& r = kRegimes[g];
    std::printf("  %-6s  %-12s  %-22s  %8zu  %10.2e  %10.2e  (%d, %s)", r.geometry, l_range(r).c_str(),
                beta_range(r).c_str(), w.entries, w.dx, w.dD, w.at ? w.at->l : 0,
                w.at ? format_double(w.at->beta).c_str() : "-");
    if (r.departs) std::printf("; by construction: %s", r.departs);
    std::printf("\n");
  }
  if (outside)
    std::printf("  %zu entries lie outside the exact cutoff's domain (beta above %g) and are not compared\n",
                outside, VANTREL_BETA_MAX);
  if (failed)
    std::printf("  %zu entries have no exact cutoff (the first: %s)\n", failed, vantrel_strerror(failure));
  return faults ? 1 : 0;
}

namespace {

const char* const kVerifyHelp =
    "usage: vantrel-inspect verify FILE [--samples N] [--seed S]\n"
    "\n"
    "Recomputes the table's entries (every one, or N spread over the whole table,\n"
    "the same N for the same seed S) two ways:\n"
    "  - with the table's own arithmetic: every D must be what the program's\n"
    "    evaluator gives at the stored x, bit for bit, and every x must lie within\n"
    "    its multipole's search accuracy of a root of the cutoff function (widened\n"
    "    by that function's own rounding noise where it is larger; entries where\n"
    "    the noise alone exceeds 0.05 in x are counted as not checkable);\n"
    "  - against the true function (the exact cutoff): worst |dx| and relative dD\n"
    "    per regime, with the regimes where the table departs from the true\n"
    "    function by construction marked.\n"
    "Exit status 0 when every checked entry agrees with the table's own\n"
    "arithmetic; 1 when one does not (each named on standard error: record, l, K,\n"
    "beta, stored and recomputed value) or FILE is not a readable table; 2 a usage\n"
    "error.\n";

// Digits only: strtoull would skip leading white space and take a minus
// sign, so " -1" would be 2^64 - 1.
bool parse_count(std::string_view text, std::uint64_t& value) {
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  const std::string s(text);
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  value = v;
  return true;
}

int usage(const std::string& message) {
  std::fprintf(stderr, "vantrel-inspect: verify: %s\n%s", message.c_str(), kVerifyHelp);
  return 2;
}

}  // namespace

int verify_main(int argc, char** argv) {
  VerifyOptions options;
  std::vector<std::string> files;
  for (int i = 0; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kVerifyHelp, stdout);
      return 0;
    }
    if (a == "--samples" || a == "--seed") {
      if (i + 1 >= argc) return usage(std::string(a) + " needs a value");
      std::uint64_t value = 0;
      if (!parse_count(argv[++i], value))
        return usage(std::string(a) + " needs a non-negative integer, not '" + argv[i] + "'");
      if (a == "--samples") {
        if (value == 0) return usage("--samples needs at least 1");
        options.samples = static_cast<std::size_t>(value);
      } else {
        options.seed = value;
      }
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      return usage("unknown option '" + std::string(a) + "'");
    } else {
      files.emplace_back(a);
    }
  }
  if (files.size() != 1) return usage("takes one file, " + std::to_string(files.size()) + " given");
  return verify_table(files[0], options);
}

}  // namespace vantrel::tools
