// The C++ interface, built as C++17 (the oldest standard it promises):
// statuses become vantrel::Error with the C text, batches check their
// sizes, a Table owns its handle, spans work without std::span.
#include "vantrel.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

// A directory of its own for the files of one test.
struct Scratch {
  // The directory that mkdtemp created; the destructor removes it with everything in it.
  std::string path;
  Scratch() {
    char name[] = "/tmp/vantrel-cpp-XXXXXX";
    // mkdtemp replaces the six X's of the writable array in place and creates the directory,
    // returning that same buffer.
    path = ::mkdtemp(name);
  }
  // The path is wrapped in single quotes so the shell takes it as one word.
  ~Scratch() { std::system(("rm -rf '" + path + "'").c_str()); }
  // Gives a file path inside the scratch directory, e.g. dir / "t.dat" is path + "/t.dat".
  std::string operator/(const char* name) const { return path + "/" + name; }
};

// Runs the call and returns the status of any vantrel::Error it throws, or VANTREL_OK if it
// returns normally; each caught error is also checked to carry the C text for its status, and
// other exceptions pass through.
int status_of(void (*call)()) {
  try {
    call();
  } catch (const vantrel::Error& e) {
    EXPECT_STREQ(e.what(), vantrel_strerror(e.status()));
    return e.status();
  }
  return VANTREL_OK;
}

TEST(CppInterface, StatusesAreErrorsWithTheirText) {
  struct Case { const char* call; void (*run)(); int status; };
  // The lambdas capture nothing, so each converts to the plain function pointer that status_of
  // takes.
  const Case cases[] = {
      {"l = -1", [] { vantrel::cutoff(-1, 42.5, -1); }, VANTREL_EL},
      {"l = 0", [] { vantrel::cutoff(0, 42.5, -1); }, VANTREL_ENOCUTOFF},
      {"K = 2", [] { vantrel::cutoff(137, 42.5, 2); }, VANTREL_EK},
      {"beta NaN", [] { vantrel::cutoff(137, std::nan(""), -1); }, VANTREL_EBETA},
      {"eps 1", [] { vantrel::cutoff(137, 42.5, -1, 1.0); }, VANTREL_EEPS},
      {"closed beta = l", [] { vantrel::cutoff(137, 137.0, 1); }, VANTREL_ENOMODE},
      {"refused table", [] { vantrel::write_table(3072, 1, "/nonexistent/t.dat"); }, VANTREL_EREFUSED},
      {"unwritable table", [] { vantrel::write_table(0, 0, "/nonexistent/t.dat"); }, VANTREL_EOPEN},
      {"cancelled table", [] {
         // Static, because a lambda with no captures can still take the address of a static; with
         // the flag set, the call must report VANTREL_ECANCELED even though the path could not be
         // opened.
         static const int cancel = 1;
         vantrel::write_table(0, 0, "/nonexistent/t.dat", &cancel);
       }, VANTREL_ECANCELED},
  };
  for (const Case& c : cases) {
    const int s = status_of(c.run);
    // The case's label is streamed so a failure names the call.
    EXPECT_EQ(s, c.status) << c.call;
  }
  // Only a non-OK status is required when the file does not exist.
  EXPECT_NE(status_of([] { vantrel::Table t("/nonexistent/t.dat"); }), VANTREL_OK);
}

TEST(CppInterface, PhiPointAndGrid) {
  const vantrel::Phi p = vantrel::phi(17, 300.0, -1, 0.7);
  EXPECT_TRUE(std::isfinite(p.phi) && std::isfinite(p.dphi) && p.err > 0.0);
  try {
    vantrel::phi(17, 300.0, -1, -1.0);
    FAIL() << "chi < 0 accepted";
  } catch (const vantrel::Error& e) {
    EXPECT_EQ(e.status(), VANTREL_ECHI);
  }
  const std::vector<int> ls = {17, 2};
  const std::vector<double> chis = {0.3, 0.7};
  // Row i is ls[i] and column j is chis[j], so value(0, 1) is l = 17 at chi = 0.7, the same point
  // as p, and must agree within twice p's error.
  const vantrel::PhiGrid g = vantrel::phi_grid(300.0, -1, ls, chis, vantrel::Threshold::lphi, 1e-6);
  EXPECT_LE(std::fabs(g.value(0, 1) - p.phi), 2 * p.err);
  EXPECT_EQ(g.chi_cut.size(), 2u);
  // Closed geometry at beta = 11 has no mode for l = 11, so the whole grid call throws.
  EXPECT_THROW(vantrel::phi_grid(11.0, 1, std::vector<int>{5, 11}, chis), vantrel::Error);  // l = 11: no mode
  std::vector<double> small(3);
  // A 2 x 2 grid needs 4 outputs; the 3-element span is refused with std::invalid_argument instead
  // of a status.
  EXPECT_THROW(vantrel::phi_grid(300.0, -1, vantrel::Span<const int>(ls.data(), ls.size()),
                                 vantrel::Span<const double>(chis.data(), chis.size()),
                                 vantrel::Span<double>(small.data(), small.size())),
               std::invalid_argument);
  // Rows from a chi on: the whole grid's values from there (within the
  // accuracy), 0 below, and chi_from of one entry per multipole or none.
  const double none = std::numeric_limits<double>::quiet_NaN();
  // Row 0 (l = 17) is wanted from chi 0.5 on, so its chi = 0.3 column is 0; the NaN entry wants
  // row 1 (l = 2) whole.
  const vantrel::PhiGrid from = vantrel::phi_grid_from(300.0, -1, ls, chis, {0.5, none}, vantrel::Threshold::lphi, 1e-6);
  EXPECT_EQ(from.value(0, 0), 0.0);
  EXPECT_EQ(from.slope(0, 0), 0.0);
  for (const auto& [got, want] : {std::pair{from.value(0, 1), g.value(0, 1)},
                                  std::pair{from.slope(1, 0), g.slope(1, 0)}})
    EXPECT_NEAR(got, want, 4e-12 * std::fabs(want));
  EXPECT_EQ(from.chi_cut, g.chi_cut);
  // One chi_from entry for two multipoles is refused; the list must be empty or one per multipole.
  EXPECT_THROW(vantrel::phi_grid_from(300.0, -1, ls, chis, {0.5}), std::invalid_argument);
  // An empty chi_from gives the whole grid bit for bit, hence exact equality.
  const vantrel::PhiGrid all = vantrel::phi_grid_from(300.0, -1, ls, chis, {}, vantrel::Threshold::lphi, 1e-6);
  EXPECT_EQ(all.phi, g.phi);
}

TEST(CppInterface, BatchArraysMustAgreeInSize) {
  std::vector<int> l{137, 138}, K{-1, -1};
  std::vector<double> beta{42.5};
  std::vector<vantrel::Cutoff> out(2);
  std::vector<int> status(1);
  // l and K have two entries but beta only one.
  EXPECT_THROW(vantrel::cutoffs(l, beta, K), std::invalid_argument);
  beta.push_back(43.0);
  // Inputs now agree, but status has one slot for two entries.
  EXPECT_THROW(vantrel::cutoffs(l, beta, K, out, status), std::invalid_argument);
  // out now has three slots for two entries, which is refused just the same.
  out.resize(3);
  EXPECT_THROW(vantrel::cutoffs(vantrel::Span<const int>(l), vantrel::Span<const double>(beta),
                                vantrel::Span<const int>(K), vantrel::Span<vantrel::Cutoff>(out)),
               std::invalid_argument);
}

TEST(CppInterface, BatchMatchesOneAtATime) {
  const std::vector<int> l{2, 137, 1000, 137, 0};
  const std::vector<double> beta{1.0, 42.5, 5.0, 140.0, 42.5};
  const std::vector<int> K{-1, -1, -1, 1, -1};
  std::vector<vantrel::Cutoff> out(l.size());
  std::vector<int> status(l.size());
  // The last entry, l = 0, has no cutoff, so at least one entry fails.
  const int first = vantrel::cutoffs(l, beta, K, out, status);
  EXPECT_EQ(status.back(), VANTREL_ENOCUTOFF);
  for (std::size_t i = 0; i < l.size(); ++i) {
    // The returned status is only required to equal an entry's status at index 0, and only when
    // the batch returned OK or that entry failed.
    if (first == VANTREL_OK || status[i] != VANTREL_OK) {
      EXPECT_TRUE(first == status[i] || i > 0) << i;
    }
    vantrel_cutoff_t one;
    // The batch must match the C call at VANTREL_EPS_TABLE, entry by entry, in status and in
    // bytes.
    EXPECT_EQ(vantrel_cutoff(l[i], beta[i], K[i], VANTREL_EPS_TABLE, &one), status[i]) << i;
    if (status[i] == VANTREL_OK) {
      EXPECT_EQ(std::memcmp(&one, &out[i], sizeof one), 0) << i;
      const vantrel::Cutoff thrown = vantrel::cutoff(l[i], beta[i], K[i]);
      EXPECT_EQ(std::memcmp(&thrown, &out[i], sizeof thrown), 0) << i;
    }
  }
  // A failing entry's cutoff is NaN.
  EXPECT_TRUE(std::isnan(out.back().x));
}

// Thresholds of both kinds, one or one per point, and the point form:
// the bits of the C calls; a thresholds span of another size is refused.
TEST(CppInterface, ThresholdsAndThePointForm) {
  const std::vector<int> l{1, 137, 1000};
  const std::vector<double> beta{3.0, 42.5, 1001.0};
  const std::vector<int> K{-1, -1, 1};
  const std::vector<double> phimin{1e-10, 1e-12, 1e-20};
  std::vector<vantrel::Cutoff> out(3);
  std::vector<vantrel::CutoffPoint> points(3);
  std::vector<int> status(3);
  // One threshold per point, here of the phi kind.
  EXPECT_EQ(vantrel::cutoffs(l, beta, K, vantrel::Threshold::phi, phimin, out, status, 1), VANTREL_OK);
  EXPECT_EQ(vantrel::cutoff_points(l, beta, K, vantrel::Threshold::phi, phimin, points, status), VANTREL_OK);
  for (std::size_t i = 0; i < 3; ++i) {
    const vantrel::Cutoff one = vantrel::cutoff(l[i], beta[i], K[i], vantrel::Threshold::phi, phimin[i]);
    EXPECT_EQ(std::memcmp(&one, &out[i], sizeof one), 0) << i;
    const vantrel::CutoffPoint p = vantrel::cutoff_point(l[i], beta[i], K[i], vantrel::Threshold::phi, phimin[i]);
    EXPECT_EQ(std::memcmp(&p, &points[i], sizeof p), 0) << i;
    // The point form gives the same x as the cutoff, and its phi is the threshold itself.
    EXPECT_EQ(p.x, one.x);
    EXPECT_EQ(p.phi, phimin[i]);
  }
  const std::vector<double> one_eps{1e-6};
  // A single threshold applies to every point; at lphi 1e-6 entry 1 equals the default batch bit
  // for bit.
  EXPECT_EQ(vantrel::cutoffs(l, beta, K, vantrel::Threshold::lphi, one_eps, out, status), VANTREL_OK);
  EXPECT_EQ(std::memcmp(&out[1], &vantrel::cutoffs(l, beta, K)[1], sizeof out[1]), 0);
  const std::vector<double> two{1e-6, 1e-6};
  // A threshold span must have one entry or one per point; two for three points is refused.
  EXPECT_THROW(vantrel::cutoffs(l, beta, K, vantrel::Threshold::lphi, two, out, status), std::invalid_argument);
  try {
    vantrel::cutoff(0, 42.5, -1, vantrel::Threshold::lphi, 1e-6);
    ADD_FAILURE() << "l = 0 has no cutoff";
  } catch (const vantrel::Error& e) {
    EXPECT_EQ(e.status(), VANTREL_ENOCUTOFF);
  }
  EXPECT_GE(vantrel::default_threads(), 1u);
}

// Move-only, and a moved-from table owns nothing.
TEST(CppInterface, TableOwnsItsHandle) {
  static_assert(!std::is_copy_constructible<vantrel::Table>::value, "a handle has one owner");
  static_assert(!std::is_copy_assignable<vantrel::Table>::value, "a handle has one owner");
  static_assert(std::is_nothrow_move_constructible<vantrel::Table>::value, "");
  static_assert(std::is_nothrow_move_assignable<vantrel::Table>::value, "");
  Scratch dir;
  const std::string path = dir / "t.dat";
  EXPECT_EQ(vantrel::write_table(-151, 1, path), 0);
  // The table is first opened through the C interface and closed before the assertion, so a failed
  // assertion leaves no open handle behind.
  vantrel_table* probe = nullptr;
  const int s = vantrel_table_open(path.c_str(), &probe);
  if (s == VANTREL_OK) vantrel_table_close(probe);
  ASSERT_EQ(s, VANTREL_OK);

  vantrel::Table a(path);
  const std::vector<int> ls = a.multipoles();
  ASSERT_FALSE(ls.empty());
  EXPECT_EQ(ls.front(), 2);
  // The multipoles listed are exactly the header's count, starting at 2.
  EXPECT_EQ(static_cast<int>(ls.size()), a.header().nl);
  const vantrel::Series open = a.series(2, -1);
  ASSERT_EQ(open.beta.size(), static_cast<std::size_t>(a.header().nbeta));
  // At a stored point the query gives the stored x and D.
  const vantrel::Cutoff q = a.cutoff(2, open.beta[10], -1);
  EXPECT_EQ(q.x, open.x[10]);
  EXPECT_EQ(q.D, open.D[10]);

  // Moving leaves the source with a null handle while the target answers as the source did.
  vantrel::Table b(std::move(a));
  EXPECT_EQ(a.handle(), nullptr);
  EXPECT_EQ(b.cutoff(2, open.beta[10], -1).x, q.x);
  vantrel::Table c(path);
  // c owns a handle before the assignment; afterwards it answers as b did and b owns nothing.
  c = std::move(b);
  EXPECT_EQ(b.handle(), nullptr);
  EXPECT_EQ(c.cutoffs(std::vector<int>{2}, std::vector<double>{open.beta[10]}, std::vector<int>{-1})[0].x, q.x);
}

TEST(CppInterface, SpanViewsContainers) {
  std::vector<int> v{1, 2, 3};
  std::array<double, 2> a{{4.0, 5.0}};
  int c[4] = {6, 7, 8, 9};
  // A Span is built straight from a std::vector, a std::array or a C array, taking its size from
  // the container.
  const vantrel::Span<const int> sv(v);
  const vantrel::Span<double> sa(a);
  const vantrel::Span<int> sc(c);
  EXPECT_EQ(sv.size(), 3u);
  EXPECT_EQ(sv.data(), v.data());
  EXPECT_EQ(sa[1], 5.0);
  EXPECT_EQ(sc.size(), 4u);
  int sum = 0;
  for (const int x : sc) sum += x;
  // The C array's span iterates all four elements: 6 + 7 + 8 + 9 = 30.
  EXPECT_EQ(sum, 30);
  // The pointer-and-count form views only the first two elements.
  EXPECT_EQ(vantrel::Span<const int>(v.data(), 2).size(), 2u);
}

TEST(CppInterface, WriteTableAndVersion) {
  Scratch dir;
  EXPECT_EQ(vantrel::write_table(0, 0, dir / "t.dat"), 0);
  // write_table returns 0 and leaves a readable file at the path.
  EXPECT_EQ(::access((dir / "t.dat").c_str(), R_OK), 0);
  EXPECT_EQ(vantrel::version(), VANTREL_TEST_VERSION);
  // The table accuracy is exactly 1e-6.
  EXPECT_EQ(vantrel::kTableEps, 1e-6);
}

}  // namespace
