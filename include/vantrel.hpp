// libvantrel for C++: the C interface (vantrel.h) with exceptions, owned
// table handles and spans.  vantrel::phi, vantrel::phi_grid and
// vantrel::phi_grid_from give the function itself.  Header-only over the C
// library; compiles as C++17 and later (std::span from C++20 on, a small
// span of its own before).
//
//   #include <vantrel.hpp>
//   const vantrel::Cutoff c = vantrel::cutoff(137, 42.5, -1);   // eps = 1e-6
//   vantrel::Table t("cutoffs.dat");
//   const vantrel::Cutoff q = t.cutoff(137, 42.5, -1);
//
// Every failure of the library is thrown as vantrel::Error, carrying the
// status (VANTREL_E* of vantrel.h) and its text.
#ifndef VANTREL_HPP
#define VANTREL_HPP

#include <cstddef>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#if __cplusplus >= 202002L
#include <span>
#endif

#include "vantrel.h"

namespace vantrel {

// A cutoff point: x = ln(beta S_K(chi)), D = d(r Phi)/dchi there, and the
// estimated |error| of x.  Laid out as vantrel_cutoff_t, so that a batch
// is handed to the C library as it is.
struct Cutoff {
  double x;
  double D;
  double err;
};
static_assert(std::is_standard_layout<Cutoff>::value && sizeof(Cutoff) == sizeof(::vantrel_cutoff_t) &&
                  offsetof(Cutoff, x) == offsetof(::vantrel_cutoff_t, x) &&
                  offsetof(Cutoff, D) == offsetof(::vantrel_cutoff_t, D) &&
                  offsetof(Cutoff, err) == offsetof(::vantrel_cutoff_t, err),
              "vantrel::Cutoff is vantrel_cutoff_t");

// The threshold of the program's tables: l Phi = 1e-6.
constexpr double kTableEps = VANTREL_EPS_TABLE;

// A status other than VANTREL_OK.
class Error : public std::runtime_error {
 public:
  explicit Error(int status) : std::runtime_error(::vantrel_strerror(status)), status_(status) {}
  int status() const noexcept { return status_; }

 private:
  int status_;
};

#if __cplusplus >= 202002L
template <class T>
using Span = std::span<T>;
#else
// A view of n contiguous T: from a pointer and a size, or from any
// container with data() and size() (std::vector, std::array, ...).
template <class T>
class Span {
 public:
  constexpr Span() noexcept = default;
  constexpr Span(T* data, std::size_t size) noexcept : data_(data), size_(size) {}
  template <class C, class = decltype(static_cast<T*>(std::declval<C&>().data())),
            class = decltype(std::declval<C&>().size())>
  constexpr Span(C& c) noexcept : data_(c.data()), size_(c.size()) {}
  template <std::size_t N>
  constexpr Span(T (&a)[N]) noexcept : data_(a), size_(N) {}
  constexpr T* data() const noexcept { return data_; }
  constexpr std::size_t size() const noexcept { return size_; }
  constexpr bool empty() const noexcept { return size_ == 0; }
  constexpr T& operator[](std::size_t i) const noexcept { return data_[i]; }
  constexpr T* begin() const noexcept { return data_; }
  constexpr T* end() const noexcept { return data_ + size_; }

 private:
  T* data_ = nullptr;
  std::size_t size_ = 0;
};
#endif

namespace detail {

inline void check(int status) {
  if (status != VANTREL_OK) throw Error(status);
}

inline ::vantrel_cutoff_t* c_cutoffs(Cutoff* p) noexcept { return reinterpret_cast<::vantrel_cutoff_t*>(p); }

inline Cutoff from_c(const ::vantrel_cutoff_t& c) noexcept { return Cutoff{c.x, c.D, c.err}; }

inline void check_sizes(std::size_t l, std::size_t beta, std::size_t K, std::size_t out) {
  if (beta != l || K != l || out != l) throw std::invalid_argument("vantrel: batch arrays of different sizes");
}

}  // namespace detail

// The exact cutoff of (l, beta, K) at threshold eps.
inline Cutoff cutoff(int l, double beta, int K, double eps = kTableEps) {
  ::vantrel_cutoff_t c;
  detail::check(::vantrel_cutoff(l, beta, K, eps, &c));
  return detail::from_c(c);
}

// Exact cutoffs of n points on default_threads() threads, into out (every span of one
// size).  Throws Error with the status of the first point that failed;
// every other point is computed all the same.
inline void cutoffs(Span<const int> l, Span<const double> beta, Span<const int> K, Span<Cutoff> out,
                    double eps = kTableEps) {
  detail::check_sizes(l.size(), beta.size(), K.size(), out.size());
  detail::check(::vantrel_cutoffs(l.size(), l.data(), beta.data(), K.data(), eps, detail::c_cutoffs(out.data())));
}

// The same without throwing for points that fail: each point's status in
// status[i] (VANTREL_OK or why it has no cutoff, its out[i] then NaNs).
// Returns the first failing point's status.
inline int cutoffs(Span<const int> l, Span<const double> beta, Span<const int> K, Span<Cutoff> out,
                   Span<int> status, double eps = kTableEps) {
  detail::check_sizes(l.size(), beta.size(), K.size(), out.size());
  if (status.size() != l.size()) throw std::invalid_argument("vantrel: batch arrays of different sizes");
  return ::vantrel_cutoffs_status(l.size(), l.data(), beta.data(), K.data(), eps,
                                  detail::c_cutoffs(out.data()), status.data());
}

// Containers in, a vector out (throws as cutoffs above).
template <class Ls, class Betas, class Ks>
std::vector<Cutoff> cutoffs(const Ls& l, const Betas& beta, const Ks& K, double eps = kTableEps) {
  std::vector<Cutoff> out(l.size());
  cutoffs(Span<const int>(l.data(), l.size()), Span<const double>(beta.data(), beta.size()),
          Span<const int>(K.data(), K.size()), Span<Cutoff>(out.data(), out.size()), eps);
  return out;
}

// The threads a batch asked for 0 runs on (VANTREL_NUM_THREADS, else
// OMP_NUM_THREADS, else the CPU affinity mask).
inline unsigned default_threads() { return ::vantrel_default_threads(); }

// Phi_l^beta(chi), dPhi/dchi and the estimated bound on the error of Phi
// (vantrel_phi of vantrel.h for the domain).  Laid out as vantrel_phi_t.
struct Phi {
  double phi;
  double dphi;
  double err;
};
static_assert(std::is_standard_layout<Phi>::value && sizeof(Phi) == sizeof(::vantrel_phi_t) &&
                  offsetof(Phi, phi) == offsetof(::vantrel_phi_t, phi) &&
                  offsetof(Phi, dphi) == offsetof(::vantrel_phi_t, dphi) &&
                  offsetof(Phi, err) == offsetof(::vantrel_phi_t, err),
              "vantrel::Phi is vantrel_phi_t");

// One point; throws Error outside the domain.
inline Phi phi(int l, double beta, int K, double chi) {
  ::vantrel_phi_t v;
  detail::check(::vantrel_phi(l, beta, K, chi, &v));
  return Phi{v.phi, v.dphi, v.err};
}

// Where a multipole becomes negligible (vantrel_phi_grid), or where a
// cutoff lies (cutoff, cutoff_point, and their batches below).
enum class Threshold : int {
  none = VANTREL_THRESHOLD_NONE,
  lphi = VANTREL_THRESHOLD_LPHI,  // l |Phi| reaches the threshold (eps)
  phi = VANTREL_THRESHOLD_PHI,    // |Phi| reaches the threshold (phimin)
};

// The cutoff in chi as well: x, D, err, chi, chi_err, r, phi and dphi
// (vantrel_cutoff_point_t of vantrel.h).
using CutoffPoint = ::vantrel_cutoff_point_t;

// The exact cutoff of (l, beta, K) where the quantity of `kind` (lphi:
// l |Phi|, phi: |Phi|) reaches `threshold`.
inline Cutoff cutoff(int l, double beta, int K, Threshold kind, double threshold) {
  ::vantrel_cutoff_t c;
  detail::check(::vantrel_cutoff_threshold(l, beta, K, static_cast<int>(kind), threshold, &c));
  return detail::from_c(c);
}

inline CutoffPoint cutoff_point(int l, double beta, int K, Threshold kind = Threshold::lphi,
                                double threshold = kTableEps) {
  CutoffPoint p;
  detail::check(::vantrel_cutoff_point(l, beta, K, static_cast<int>(kind), threshold, &p));
  return p;
}

// Batches with a threshold per point (`thresholds` of the batch's size) or
// one for all (size 1), of one kind, on `threads` threads (0: the default,
// default_threads(); 1: the calling thread alone, for a call inside the
// caller's own parallel loop).  Every point's status in status[i]; returns
// the first failing point's status.
namespace detail {
inline std::size_t stride_of(std::size_t thresholds, std::size_t n) {
  if (thresholds == 1) return 0;
  if (thresholds != n) throw std::invalid_argument("vantrel: thresholds neither one nor one per point");
  return 1;
}
}  // namespace detail

inline int cutoffs(Span<const int> l, Span<const double> beta, Span<const int> K, Threshold kind,
                   Span<const double> thresholds, Span<Cutoff> out, Span<int> status, unsigned threads = 0) {
  detail::check_sizes(l.size(), beta.size(), K.size(), out.size());
  if (status.size() != l.size()) throw std::invalid_argument("vantrel: batch arrays of different sizes");
  const std::size_t stride = detail::stride_of(thresholds.size(), l.size());
  return ::vantrel_cutoffs_threshold(l.size(), l.data(), beta.data(), K.data(), static_cast<int>(kind),
                                     thresholds.data(), stride, threads, detail::c_cutoffs(out.data()),
                                     status.data());
}

inline int cutoff_points(Span<const int> l, Span<const double> beta, Span<const int> K, Threshold kind,
                         Span<const double> thresholds, Span<CutoffPoint> out, Span<int> status,
                         unsigned threads = 0) {
  if (beta.size() != l.size() || K.size() != l.size() || out.size() != l.size() || status.size() != l.size())
    throw std::invalid_argument("vantrel: batch arrays of different sizes");
  const std::size_t stride = detail::stride_of(thresholds.size(), l.size());
  return ::vantrel_cutoff_points(l.size(), l.data(), beta.data(), K.data(), static_cast<int>(kind),
                                 thresholds.data(), stride, threads, out.data(), status.data());
}


// Every multipole of ls on every chi of chis at one (beta, K), into rows:
// phi[i * chis.size() + j] = Phi_{ls[i]}(chis[j]), dphi the same (an empty
// span: Phi only), chi_cut one entry per multipole (or empty).  Returns
// the first failing status as vantrel_phi_grid does (rows and columns
// outside the domain hold NaNs, the others are computed); throws
// std::invalid_argument when the spans' sizes do not fit.
namespace detail {
inline void check_grid(std::size_t nl, std::size_t nchi, std::size_t phi, std::size_t dphi, std::size_t chi_cut) {
  const std::size_t n = nl * nchi;
  if (phi != n || (dphi != 0 && dphi != n) || (chi_cut != 0 && chi_cut != nl))
    throw std::invalid_argument("vantrel: phi_grid arrays of the wrong sizes");
}
}  // namespace detail

inline int phi_grid(double beta, int K, Span<const int> ls, Span<const double> chis, Span<double> phi,
                    Span<double> dphi = {}, Threshold kind = Threshold::none, double threshold = 0.0,
                    Span<double> chi_cut = {}, int threads = 0) {
  detail::check_grid(ls.size(), chis.size(), phi.size(), dphi.size(), chi_cut.size());
  return ::vantrel_phi_grid(beta, K, ls.size(), ls.data(), chis.size(), chis.data(), phi.data(),
                            dphi.empty() ? nullptr : dphi.data(), static_cast<int>(kind), threshold,
                            chi_cut.empty() ? nullptr : chi_cut.data(), threads);
}

// The same with row i wanted only from chi_from[i] on (one entry per
// multipole, or empty for every chi; vantrel_phi_grid_from, since 1.3): the
// values below it are 0 and not computed, the others phi_grid's within the
// accuracy.  (A function of its own, so that a program that never asks
// for it still runs on a 1.2 library.)
inline int phi_grid_from(double beta, int K, Span<const int> ls, Span<const double> chis,
                         Span<const double> chi_from, Span<double> phi, Span<double> dphi = {},
                         Threshold kind = Threshold::none, double threshold = 0.0, Span<double> chi_cut = {},
                         int threads = 0) {
  detail::check_grid(ls.size(), chis.size(), phi.size(), dphi.size(), chi_cut.size());
  if (!chi_from.empty() && chi_from.size() != ls.size())
    throw std::invalid_argument("vantrel: phi_grid_from's chi_from is not one entry per multipole");
  return ::vantrel_phi_grid_from(beta, K, ls.size(), ls.data(), chis.size(), chis.data(), phi.data(),
                                 dphi.empty() ? nullptr : dphi.data(), static_cast<int>(kind), threshold,
                                 chi_cut.empty() ? nullptr : chi_cut.data(), threads,
                                 chi_from.empty() ? nullptr : chi_from.data());
}

// The same into vectors it makes; throws Error on any failing status.
struct PhiGrid {
  std::size_t nl = 0, nchi = 0;
  std::vector<double> phi, dphi;  // nl rows of nchi
  std::vector<double> chi_cut;    // per multipole
  double value(std::size_t i, std::size_t j) const { return phi[i * nchi + j]; }
  double slope(std::size_t i, std::size_t j) const { return dphi[i * nchi + j]; }
};

namespace detail {
// A PhiGrid of nl rows of nchi, filled by fill(phi, dphi, chi_cut) (spans).
template <class Fill>
PhiGrid make_grid(std::size_t nl, std::size_t nchi, Fill fill) {
  PhiGrid g;
  g.nl = nl;
  g.nchi = nchi;
  g.phi.resize(nl * nchi);
  g.dphi.resize(nl * nchi);
  g.chi_cut.resize(nl);
  check(fill(Span<double>(g.phi.data(), g.phi.size()), Span<double>(g.dphi.data(), g.dphi.size()),
             Span<double>(g.chi_cut.data(), g.chi_cut.size())));
  return g;
}
}  // namespace detail

inline PhiGrid phi_grid(double beta, int K, const std::vector<int>& ls, const std::vector<double>& chis,
                        Threshold kind = Threshold::none, double threshold = 0.0, int threads = 0) {
  return detail::make_grid(ls.size(), chis.size(), [&](Span<double> phi, Span<double> dphi, Span<double> chi_cut) {
    return phi_grid(beta, K, Span<const int>(ls.data(), ls.size()), Span<const double>(chis.data(), chis.size()),
                    phi, dphi, kind, threshold, chi_cut, threads);
  });
}

inline PhiGrid phi_grid_from(double beta, int K, const std::vector<int>& ls, const std::vector<double>& chis,
                             const std::vector<double>& chi_from, Threshold kind = Threshold::none,
                             double threshold = 0.0, int threads = 0) {
  return detail::make_grid(ls.size(), chis.size(), [&](Span<double> phi, Span<double> dphi, Span<double> chi_cut) {
    return phi_grid_from(beta, K, Span<const int>(ls.data(), ls.size()),
                         Span<const double>(chis.data(), chis.size()),
                         Span<const double>(chi_from.data(), chi_from.size()), phi, dphi, kind, threshold, chi_cut,
                         threads);
  });
}

// Writes the program's table for lmax and ketamax to path (the file
// appears whole or not at all); returns the number of searches the
// program would have paused on.
inline long write_table(int lmax, int ketamax, const std::string& path) {
  long reports = 0;
  detail::check(::vantrel_write_table_report(lmax, ketamax, path.c_str(), &reports));
  return reports;
}

// The same, stopped once *cancel becomes non-zero (set from another
// thread or a signal handler): throws Error with VANTREL_ECANCELED, an
// older file at path left as it was.
inline long write_table(int lmax, int ketamax, const std::string& path, const volatile int* cancel) {
  long reports = 0;
  detail::check(::vantrel_write_table_cancellable(lmax, ketamax, path.c_str(), &reports, cancel));
  return reports;
}

// The library's version, "MAJOR.MINOR.PATCH".
inline std::string version() { return ::vantrel_version(); }

// A table's header.
using Header = ::vantrel_table_header_t;

// One multipole's stored series in one geometry: the betas in the table's
// order (open ascending, closed descending) and x and D at each.  The
// spans point into the table and live as long as it does.
struct Series {
  Span<const double> beta;
  Span<const double> x;
  Span<const double> D;
};

// A table file, open for queries; the handle is closed with the object.
// Move-only.  Queries may run on many threads at once.
class Table {
 public:
  explicit Table(const std::string& path) { detail::check(::vantrel_table_open(path.c_str(), &handle_)); }
  Table(Table&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Table& operator=(Table&& other) noexcept {
    if (this != &other) {
      if (handle_) ::vantrel_table_close(handle_);
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;
  ~Table() {
    if (handle_) ::vantrel_table_close(handle_);
  }

  // The cutoff at (l, beta, K) interpolated from the table.
  Cutoff cutoff(int l, double beta, int K) const {
    ::vantrel_cutoff_t c;
    detail::check(::vantrel_table_cutoff(handle_, l, beta, K, &c));
    return detail::from_c(c);
  }

  // n queries; throws Error with the first failing point's status.
  void cutoffs(Span<const int> l, Span<const double> beta, Span<const int> K, Span<Cutoff> out) const {
    detail::check_sizes(l.size(), beta.size(), K.size(), out.size());
    detail::check(::vantrel_table_cutoffs(handle_, l.size(), l.data(), beta.data(), K.data(),
                                          detail::c_cutoffs(out.data()), nullptr));
  }

  // n queries with every point's status; returns the first failing one's.
  int cutoffs(Span<const int> l, Span<const double> beta, Span<const int> K, Span<Cutoff> out,
              Span<int> status) const {
    detail::check_sizes(l.size(), beta.size(), K.size(), out.size());
    if (status.size() != l.size()) throw std::invalid_argument("vantrel: batch arrays of different sizes");
    return ::vantrel_table_cutoffs(handle_, l.size(), l.data(), beta.data(), K.data(),
                                   detail::c_cutoffs(out.data()), status.data());
  }

  template <class Ls, class Betas, class Ks>
  std::vector<Cutoff> cutoffs(const Ls& l, const Betas& beta, const Ks& K) const {
    std::vector<Cutoff> out(l.size());
    cutoffs(Span<const int>(l.data(), l.size()), Span<const double>(beta.data(), beta.size()),
            Span<const int>(K.data(), K.size()), Span<Cutoff>(out.data(), out.size()));
    return out;
  }

  Header header() const {
    Header h;
    detail::check(::vantrel_table_header(handle_, &h));
    return h;
  }

  // The table's multipoles, ascending.
  std::vector<int> multipoles() const {
    const int n = header().nl;
    std::vector<int> l(static_cast<std::size_t>(n > 0 ? n : 0));
    for (int i = 0; i < n; ++i) detail::check(::vantrel_table_multipole(handle_, i, &l[static_cast<std::size_t>(i)]));
    return l;
  }

  // The stored series of multipole l in geometry K.
  Series series(int l, int K) const {
    std::size_t n = 0;
    const double *beta = nullptr, *x = nullptr, *D = nullptr;
    detail::check(::vantrel_table_series(handle_, l, K, &n, &beta, &x, &D));
    return Series{Span<const double>(beta, n), Span<const double>(x, n), Span<const double>(D, n)};
  }

  // The C handle, for calls this class does not wrap.
  const ::vantrel_table* handle() const noexcept { return handle_; }

 private:
  ::vantrel_table* handle_ = nullptr;
};

}  // namespace vantrel

#endif  // VANTREL_HPP
