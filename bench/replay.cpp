// Replays a Boltzmann code's own calls for Phi (bench/workloads/) on one
// thread and reports what they cost: CPU seconds, recurrence steps per
// second and values per second.
//
//   replay MODE FILE [--every K] [--check]      FILE: a workload, uncompressed ("-": stdin)
//
// MODE is
//   full       vantrel_phi_grid, every value of every call;
//   from       vantrel_phi_grid_from, row i wanted from the node below the
//              code's own chi_i on (chi_i minus one spacing of the call's
//              uniform grid): what the code reads;
//   reference  a straightforward fill written here: per point, one scalar
//              Miller descent from a start above the highest multipole,
//              normalised to the closed forms of Phi_0 and Phi_1, giving
//              Phi and dPhi of every wanted row.  It is also an independent
//              check of the library: after the timed replay every call is
//              compared with vantrel_phi_grid, and the largest deviation
//              relative to each row's peak is printed.
// --every K replays every K-th call only (a quick look); --check compares
// `from` with `full` (0 below each row's chi_from; at and above it the same
// values within the accuracy, the bits that differ counted).
//
// Only the public C interface (vantrel.h) is used, so that the same source
// builds against an earlier release of the library: `from` needs 1.3 and is
// compiled only where the header is at least that version.
//
// Counts, per call of nx points and highest multipole lmax:
//   steps  = nx (lmax + 1): the recurrence through every l up to the
//            highest, once per point, which is what such a call costs
//            whatever the method (a Miller descent starts a little above
//            lmax; the count is the same for every mode, so that steps per
//            second compare the modes on the same work asked);
//   values = nl nx, the grid's size (in `from` too: the call's answer is
//            the whole grid, zeros included).
// The time is the process's CPU time (CLOCK_PROCESS_CPUTIME_ID) over the
// calls alone: parsing, buffers and checks are outside it, and every call
// writes into the same buffers, touched before the clock starts.
#include <time.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "vantrel.h"

#if VANTREL_VERSION_MAJOR > 1 || (VANTREL_VERSION_MAJOR == 1 && VANTREL_VERSION_MINOR >= 3)
#define REPLAY_HAS_FROM 1
#else
#define REPLAY_HAS_FROM 0
#endif

namespace {

struct Call {
  int K = 0;
  double beta = 0.0;
  std::size_t nx = 0;
  double x_first = 0.0, x_last = 0.0;
  std::vector<int> ls;
  std::vector<double> chi_read;  // where the code estimates |Phi_l| reaches 1e-10
  // Derived: the uniform grid and each row's chi_from.
  std::vector<double> xs, chi_from;
  int lmax = 0;
};

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "replay: %s\n", what.c_str());
  std::exit(2);
}

std::vector<double> split_doubles(const std::string& field) {
  std::vector<double> out;
  std::size_t at = 0;
  while (at <= field.size()) {
    const std::size_t comma = std::min(field.find(',', at), field.size());
    out.push_back(std::strtod(field.substr(at, comma - at).c_str(), nullptr));
    at = comma + 1;
  }
  return out;
}

// One call a line: K beta nx x_first x_last nl l_1,...,l_nl chi_1,...,chi_nl
// (bench/workloads/README.md).
std::vector<Call> read_workload(std::istream& in, std::size_t every) {
  std::vector<Call> calls;
  std::string line;
  std::size_t number = 0;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (number++ % every != 0) continue;
    std::istringstream fields(line);
    Call c;
    std::size_t nl = 0;
    std::string ls, chis;
    if (!(fields >> c.K >> c.beta >> c.nx >> c.x_first >> c.x_last >> nl >> ls >> chis))
      die("a line that is not a call: " + line.substr(0, 80));
    for (const double l : split_doubles(ls)) c.ls.push_back(static_cast<int>(l));
    c.chi_read = split_doubles(chis);
    if (c.ls.size() != nl || c.chi_read.size() != nl || c.nx == 0)
      die("a call of the wrong sizes: " + line.substr(0, 80));
    // The points as the code makes them: x_j = x_first + j (x_last - x_first) / (nx - 1).
    const double span = c.x_last - c.x_first;
    for (std::size_t j = 0; j < c.nx; ++j)
      c.xs.push_back(c.nx == 1 ? c.x_first : c.x_first + static_cast<double>(j) * span / static_cast<double>(c.nx - 1));
    // The code reads row i from the node just below chi_i up.
    const double spacing = c.nx > 1 ? span / static_cast<double>(c.nx - 1) : 0.0;
    for (const double chi : c.chi_read) c.chi_from.push_back(chi - spacing);
    c.lmax = *std::max_element(c.ls.begin(), c.ls.end());
    calls.push_back(std::move(c));
  }
  return calls;
}

double cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The straightforward fill: Phi and dPhi of every row at every point, by
// one scalar Miller descent per point.  With y_j = r Phi_j the members obey
//     a_{j+1} Phi_{j+1} = (2j+1) cot Phi_j - a_j Phi_{j-1},  a_j = sqrt(beta^2 - K j^2),
// cot = C_K / S_K.  The descent starts from (Phi_{N+1}, Phi_N) = (0, 1) at
// N = M + sqrt(160 M) + 20, M the larger of the highest multipole and the
// turning index beta r (above which Phi is the minimal solution; below it
// both solutions oscillate and the descent neither gains nor loses), and in
// closed space at most beta - 1 (where Phi_beta = 0 exactly).  Members above
// 2^600 are brought down by 2^-600, counted.  At the bottom the pair
// (Phi_0, Phi_1) is projected on the closed forms
//     Phi_0 = sin(beta chi) / (beta S_K),
//     Phi_1 = (C_K sin(beta chi) - beta S_K cos(beta chi)) / (beta S_K^2 a_1),
// which never divides by a member near a zero of Phi_0, and
//     dPhi_l/dchi = l cot Phi_l - a_{l+1} Phi_{l+1}.
class Reference {
 public:
  void fill(const Call& c, double* phi, double* dphi) {
    const double beta = c.beta;
    const int K = c.K;
    // The deepest start of the call (its largest chi) sizes the tables.
    int top = 0;
    for (const double chi : c.xs) top = std::max(top, start(c, chi));
    a_.assign(static_cast<std::size_t>(top) + 2, 0.0);
    inv_a_.assign(a_.size(), 0.0);
    for (std::size_t j = 0; j < a_.size(); ++j) {
      const double jj = static_cast<double>(j);
      a_[j] = std::sqrt(std::max(0.0, beta * beta - K * jj * jj));
      inv_a_[j] = a_[j] > 0.0 ? 1.0 / a_[j] : 0.0;
    }
    // Each distinct wanted multipole, marked on the descent.
    mark_.assign(a_.size(), -1);
    for (std::size_t i = 0; i < c.ls.size(); ++i) mark_[static_cast<std::size_t>(c.ls[i])] = 0;
    distinct_.clear();
    for (std::size_t j = 0; j < mark_.size(); ++j)
      if (mark_[j] == 0) {
        mark_[j] = static_cast<int>(distinct_.size());
        distinct_.push_back(static_cast<int>(j));
      }
    kept_.resize(distinct_.size());
    const std::size_t nx = c.nx;
    for (std::size_t p = 0; p < nx; ++p) {
      const double chi = c.xs[p];
      double S, C;
      if (K < 0) {
        S = std::sinh(chi);
        C = std::cosh(chi);
      } else if (K > 0) {
        S = std::sin(chi);
        C = std::cos(chi);
      } else {
        S = chi;
        C = 1.0;
      }
      const double cot = C / S;
      const int N = start(c, chi);
      double hi = 0.0, cur = 1.0;  // Phi_{j+1}, Phi_j
      int scale = 0;
      for (int j = N; j >= 1; --j) {
        const int m = mark_[static_cast<std::size_t>(j)];
        if (m >= 0) kept_[static_cast<std::size_t>(m)] = {cur, hi, scale};
        const double lo = ((2.0 * j + 1.0) * cot * cur - a_[static_cast<std::size_t>(j) + 1] * hi) *
                          inv_a_[static_cast<std::size_t>(j)];
        hi = cur;
        cur = lo;
        if (std::fabs(cur) > 0x1p600) {
          cur *= 0x1p-600;
          hi *= 0x1p-600;
          ++scale;
        }
      }
      if (mark_[0] >= 0) kept_[static_cast<std::size_t>(mark_[0])] = {cur, hi, scale};
      const double t = beta * chi;
      const double p0 = std::sin(t) / (beta * S);
      const double p1 = (C * std::sin(t) - beta * S * std::cos(t)) / (beta * S * S * a_[1]);
      const double size = std::max(std::fabs(cur), std::fabs(hi));  // (squares of members would overflow)
      const double c0 = cur / size, c1 = hi / size;
      const double norm = (p0 * c0 + p1 * c1) / (c0 * c0 + c1 * c1) / size;
      for (std::size_t i = 0; i < c.ls.size(); ++i) {
        const int l = c.ls[i];
        const Kept& k = kept_[static_cast<std::size_t>(mark_[static_cast<std::size_t>(l)])];
        const int down = -600 * (scale - k.scale);
        const double phi_l = std::ldexp(k.phi * norm, down);
        const double phi_next = std::ldexp(k.next * norm, down);
        phi[i * nx + p] = phi_l;
        dphi[i * nx + p] = l * cot * phi_l - a_[static_cast<std::size_t>(l) + 1] * phi_next;
      }
    }
  }

 private:
  struct Kept {
    double phi, next;  // Phi_l, Phi_{l+1}, unnormalised
    int scale;
  };

  static int start(const Call& c, double chi) {
    const double S = c.K < 0 ? std::sinh(chi) : c.K > 0 ? std::sin(chi) : chi;
    const double turning = S * std::sqrt(c.beta * c.beta + 0.25 * c.K) - 0.5;
    const int M = std::max(c.lmax, static_cast<int>(std::ceil(std::max(0.0, turning))));
    int N = M + static_cast<int>(std::sqrt(160.0 * M)) + 20;
    if (c.K > 0) N = std::min(N, static_cast<int>(c.beta) - 1);
    return N;
  }

  std::vector<double> a_, inv_a_;
  std::vector<int> mark_, distinct_;
  std::vector<Kept> kept_;
};

std::uint64_t bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: replay full|from|reference FILE [--every K] [--check]\n");
    return 2;
  }
  const std::string mode = argv[1];
  std::size_t every = 1;
  bool check = false;
  for (int a = 3; a < argc; ++a) {
    if (std::strcmp(argv[a], "--every") == 0 && a + 1 < argc)
      every = static_cast<std::size_t>(std::max(1L, std::strtol(argv[++a], nullptr, 10)));
    else if (std::strcmp(argv[a], "--check") == 0)
      check = true;
    else
      die(std::string("unknown argument ") + argv[a]);
  }
  if (mode != "full" && mode != "from" && mode != "reference") die("unknown mode " + mode);
#if !REPLAY_HAS_FROM
  if (mode == "from") die("this library has no vantrel_phi_grid_from (it came with 1.3)");
#endif
  std::vector<Call> calls;
  if (std::strcmp(argv[2], "-") == 0) {
    calls = read_workload(std::cin, every);
  } else {
    std::ifstream f(argv[2]);
    if (!f) die(std::string("cannot open ") + argv[2]);
    calls = read_workload(f, every);
  }
  if (calls.empty()) die("no calls");

  double steps = 0.0, values = 0.0, wanted = 0.0;
  std::size_t largest = 0;
  for (const Call& c : calls) {
    steps += static_cast<double>(c.nx) * (c.lmax + 1);
    values += static_cast<double>(c.nx) * static_cast<double>(c.ls.size());
    for (const double from : c.chi_from)
      for (const double x : c.xs) wanted += !(x < from);
    largest = std::max(largest, c.nx * c.ls.size());
  }
  // Touched before the clock starts (resize writes every element).
  std::vector<double> phi(largest), dphi(largest);
  Reference reference;

  int failed = 0;
  const double t0 = cpu_seconds();
  for (const Call& c : calls) {
    int s = VANTREL_OK;
    if (mode == "full") {
      s = vantrel_phi_grid(c.beta, c.K, c.ls.size(), c.ls.data(), c.nx, c.xs.data(), phi.data(), dphi.data(),
                           VANTREL_THRESHOLD_NONE, 0.0, nullptr, 1);
#if REPLAY_HAS_FROM
    } else if (mode == "from") {
      s = vantrel_phi_grid_from(c.beta, c.K, c.ls.size(), c.ls.data(), c.nx, c.xs.data(), phi.data(),
                                dphi.data(), VANTREL_THRESHOLD_NONE, 0.0, nullptr, 1, c.chi_from.data());
#endif
    } else {
      reference.fill(c, phi.data(), dphi.data());
    }
    if (s != VANTREL_OK) ++failed;
  }
  const double cpu = cpu_seconds() - t0;

  std::printf("mode=%s calls=%zu cpu_s=%.4f steps=%.6g values=%.6g steps_per_s=%.4g values_per_s=%.4g "
              "wanted=%.4f failed=%d\n",
              mode.c_str(), calls.size(), cpu, steps, values, steps / cpu, values / cpu, wanted / values, failed);

  // The checks, after the clock: the reference against the library, or
  // `from` against `full`.  `from` must give exactly 0 below each row's
  // chi_from; at and above it a column's recurrence starts above the highest
  // multipole wanted there, not above the call's highest, so its values may
  // differ from the whole grid's in their last bits: counted, and the
  // largest deviation relative to the row's peak printed.
  if (mode == "reference" || (mode == "from" && check)) {
    std::vector<double> want(largest), dwant(largest);
    double worst[2] = {0.0, 0.0};
    std::size_t worst_call[2] = {0, 0};
    int worst_l[2] = {0, 0};
    double worst_chi[2] = {0.0, 0.0};
    std::size_t not_zero = 0, differ = 0, compared = 0;
    for (std::size_t n = 0; n < calls.size(); ++n) {
      const Call& c = calls[n];
      const std::size_t nx = c.nx;
      if (mode == "reference") reference.fill(c, phi.data(), dphi.data());
#if REPLAY_HAS_FROM
      else
        vantrel_phi_grid_from(c.beta, c.K, c.ls.size(), c.ls.data(), nx, c.xs.data(), phi.data(), dphi.data(),
                              VANTREL_THRESHOLD_NONE, 0.0, nullptr, 1, c.chi_from.data());
#endif
      vantrel_phi_grid(c.beta, c.K, c.ls.size(), c.ls.data(), nx, c.xs.data(), want.data(), dwant.data(),
                       VANTREL_THRESHOLD_NONE, 0.0, nullptr, 1);
      for (std::size_t i = 0; i < c.ls.size(); ++i) {
        const double* got[2] = {phi.data() + i * nx, dphi.data() + i * nx};
        const double* lib[2] = {want.data() + i * nx, dwant.data() + i * nx};
        const double from = mode == "from" ? c.chi_from[i] : -INFINITY;
        for (int k = 0; k < 2; ++k) {
          double peak = 0.0, dev = 0.0, chi = 0.0;
          for (std::size_t j = 0; j < nx; ++j) {
            peak = std::max(peak, std::fabs(lib[k][j]));
            if (c.xs[j] < from) {
              not_zero += bits(got[k][j]) != bits(0.0);
              continue;
            }
            ++compared;
            differ += bits(got[k][j]) != bits(lib[k][j]);
            const double d = std::fabs(got[k][j] - lib[k][j]);
            if (!(d <= dev)) {
              dev = std::isnan(d) ? INFINITY : d;
              chi = c.xs[j];
            }
          }
          // A row whose peak lies below the normal range (l far above beta r
          // all along) is measured against the smallest normal number.
          const double relative = dev / std::max(peak, DBL_MIN);
          if (!(relative <= worst[k])) {
            worst[k] = relative;
            worst_call[k] = n;
            worst_l[k] = c.ls[i];
            worst_chi[k] = chi;
          }
        }
      }
    }
    const char* what = mode == "from" ? "from - full" : "reference - vantrel";
    std::printf("check: largest |%s| / the row's peak: phi %.3g (call %zu, l = %d, chi = %.17g), "
                "dphi %.3g (call %zu, l = %d, chi = %.17g)\n",
                what, worst[0], worst_call[0] * every, worst_l[0], worst_chi[0], worst[1], worst_call[1] * every,
                worst_l[1], worst_chi[1]);
    if (mode == "from") {
      std::printf("check: %zu of %zu values at or above chi_from differ in their bits from the full grid's; "
                  "%zu values below chi_from are not 0\n",
                  differ, compared, not_zero);
      // Twice the accuracy of each (docs/accuracy.md: 1e-12 of the peak), with room.
      if (not_zero != 0 || !(std::max(worst[0], worst[1]) <= 1e-11)) return 1;
    }
  }
  return failed != 0;
}
