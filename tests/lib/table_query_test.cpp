// Table queries through the C interface, on tables the program wrote:
// stored points come back bit for bit, off-grid points agree with the
// program's own arithmetic at the query point (its evaluator and solver), err
// covers the difference, out-of-range queries give their status and NaNs, and
// one handle serves many threads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "vantrel.h"
#include "table/format.hpp"
#include "tests/lib/program_cutoff.hpp"

namespace {

// The tables the test fixture wrote.
std::string run_path(const char* name) { return std::string(VANTREL_QUERY_DIR) + "/" + name; }

struct TableCloser {
  void operator()(vantrel_table* t) const { vantrel_table_close(t); }
};
using TablePtr = std::unique_ptr<vantrel_table, TableCloser>;

TablePtr open_or_fail(const std::string& path) {
  vantrel_table* t = nullptr;
  const int s = vantrel_table_open(path.c_str(), &t);
  EXPECT_EQ(s, VANTREL_OK) << path << ": " << s;
  return TablePtr(t);
}

// Every stored point of a table: the stored x and D, bit for bit, and err
// at least the search's accuracy.
void expect_stored_points_returned(const vantrel_table* t) {
  vantrel_table_header_t h;
  ASSERT_EQ(vantrel_table_header(t, &h), VANTREL_OK);
  for (int j = 0; j < h.nl; ++j) {
    int l = 0;
    ASSERT_EQ(vantrel_table_multipole(t, j, &l), VANTREL_OK);
    for (const int K : {-1, +1}) {
      size_t n = 0;
      const double *beta, *x, *D;
      ASSERT_EQ(vantrel_table_series(t, l, K, &n, &beta, &x, &D), VANTREL_OK);
      for (size_t i = 0; i < n; ++i) {
        vantrel_cutoff_t c;
        ASSERT_EQ(vantrel_table_cutoff(t, l, beta[i], K, &c), VANTREL_OK)
            << "l=" << l << " K=" << K << " beta=" << beta[i];
        ASSERT_EQ(std::memcmp(&c.x, &x[i], sizeof(double)), 0)
            << "l=" << l << " K=" << K << " beta=" << beta[i];
        ASSERT_EQ(std::memcmp(&c.D, &D[i], sizeof(double)), 0)
            << "l=" << l << " K=" << K << " beta=" << beta[i];
        // The search's accuracy, and in open geometry the point's own
        // departure from the true function on top (closed: none).
        if (K > 0) {
          ASSERT_EQ(c.err, vantrel::table::multipole_accuracy(l));
        } else {
          ASSERT_GE(c.err, vantrel::table::multipole_accuracy(l));
          ASSERT_LE(c.err, vantrel::table::multipole_accuracy(l) + 1.0);
        }
      }
    }
  }
}

TEST(TableQueryStored, EveryStoredPointOfTheSmallRun) {
  TablePtr t = open_or_fail(std::string(VANTREL_SMALL_RUN));
  ASSERT_TRUE(t);
  expect_stored_points_returned(t.get());
}

class Run1500 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vantrel_table* t = nullptr;
    ASSERT_EQ(vantrel_table_open(run_path("t1500.dat").c_str(), &t), VANTREL_OK);
    table_ = t;
  }
  static void TearDownTestSuite() {
    vantrel_table_close(table_);
    table_ = nullptr;
  }
  static vantrel_table* table_;
};
vantrel_table* Run1500::table_ = nullptr;

TEST_F(Run1500, EveryStoredPoint) { expect_stored_points_returned(table_); }

TEST_F(Run1500, HeaderMultipolesAndSeries) {
  vantrel_table_header_t h;
  ASSERT_EQ(vantrel_table_header(table_, &h), VANTREL_OK);
  EXPECT_EQ(h.ltop, 1800);
  EXPECT_EQ(h.betamax, 3.0e7);
  EXPECT_EQ(h.betamin, 1e-4);
  EXPECT_EQ(h.nperfold, 20.0);
  EXPECT_EQ(h.nintbeta, 500);
  EXPECT_EQ(h.nl, 55);
  EXPECT_EQ(h.nbeta, 528);
  int l = 0;
  EXPECT_EQ(vantrel_table_multipole(table_, 54, &l), VANTREL_OK);
  EXPECT_EQ(l, 1800);
  EXPECT_EQ(vantrel_table_multipole(table_, 55, &l), VANTREL_ERANGE);
  EXPECT_EQ(vantrel_table_multipole(table_, -1, &l), VANTREL_ERANGE);

  // Open betas ascending, closed descending, as stored; the closed set of
  // l = 2 ends with the integer run 502 ... 3.
  size_t n = 0;
  const double *beta, *x, *D;
  ASSERT_EQ(vantrel_table_series(table_, 2, -1, &n, &beta, &x, &D), VANTREL_OK);
  ASSERT_EQ(n, 528u);
  EXPECT_EQ(beta[0], 1e-4);
  EXPECT_LT(beta[1], beta[2]);
  ASSERT_EQ(vantrel_table_series(table_, 2, +1, &n, &beta, &x, &D), VANTREL_OK);
  ASSERT_EQ(n, 719u);
  EXPECT_EQ(beta[0], 27775353.0);
  EXPECT_EQ(beta[218], 512.0);
  EXPECT_EQ(beta[219], 502.0);
  EXPECT_EQ(beta[718], 3.0);
  EXPECT_EQ(vantrel_table_series(table_, 137, -1, &n, &beta, &x, &D), VANTREL_ERANGE);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(vantrel_table_series(table_, 2, 0, &n, &beta, &x, &D), VANTREL_EK);
}

// Out of range, no mode, bad K or beta: a status, and NaNs in the result.
TEST_F(Run1500, StatusesOutsideTheRange) {
  const double nan = std::nan("");
  const double top_open = 1e-4 * std::exp(527.0 / 20.0);
  struct Case {
    int l;
    double beta;
    int K;
    int status;
  } cases[] = {
      {1, 10.0, -1, VANTREL_ERANGE},          // below the first multipole
      {1801, 10.0, -1, VANTREL_ERANGE},       // above the last
      {-5, 10.0, +1, VANTREL_ERANGE},
      {100, 0.99e-4, -1, VANTREL_ERANGE},     // below betamin
      {100, top_open * 1.0000001, -1, VANTREL_ERANGE},  // above the last grid beta
      {2, 27775354.0, +1, VANTREL_ERANGE},    // above the top closed beta
      {137, 3e7, +1, VANTREL_ERANGE},
      {100, 10.0, 0, VANTREL_EK},
      {100, 10.0, 2, VANTREL_EK},
      {100, nan, -1, VANTREL_EBETA},
      {100, -1.0, -1, VANTREL_EBETA},
      {100, 0.0, +1, VANTREL_EBETA},
      {100, INFINITY, -1, VANTREL_EBETA},
      {100, 100.0, +1, VANTREL_ENOMODE},      // closed beta must be >= l + 1
      {100, 100.999, +1, VANTREL_ENOMODE},
      {2, 2.5, +1, VANTREL_ENOMODE},
      {137, 137.5, +1, VANTREL_ENOMODE},      // between multipoles as well
      {137, 50.0, +1, VANTREL_ENOMODE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "l=" << c.l << " beta=" << c.beta << " K=" << c.K);
    vantrel_cutoff_t out{1.0, 1.0, 1.0};
    EXPECT_EQ(vantrel_table_cutoff(table_, c.l, c.beta, c.K, &out), c.status);
    EXPECT_TRUE(std::isnan(out.x) && std::isnan(out.D) && std::isnan(out.err));
  }
  // The edges themselves are inside.
  vantrel_cutoff_t out;
  EXPECT_EQ(vantrel_table_cutoff(table_, 100, 1e-4, -1, &out), VANTREL_OK);
  EXPECT_EQ(vantrel_table_cutoff(table_, 1800, top_open, -1, &out), VANTREL_OK);
  EXPECT_EQ(vantrel_table_cutoff(table_, 137, 138.0, +1, &out), VANTREL_OK);
  EXPECT_EQ(vantrel_table_cutoff(table_, 137, 138.25, +1, &out), VANTREL_OK);  // not a mode: interpolated
  EXPECT_TRUE(std::isfinite(out.x));
}

// The null pointers and the batch's per-point statuses.
TEST_F(Run1500, NullPointersAndBatch) {
  vantrel_cutoff_t out;
  EXPECT_EQ(vantrel_table_cutoff(nullptr, 100, 10.0, -1, &out), VANTREL_ENULL);
  EXPECT_TRUE(std::isnan(out.x));
  EXPECT_EQ(vantrel_table_cutoff(table_, 100, 10.0, -1, nullptr), VANTREL_ENULL);
  EXPECT_EQ(vantrel_table_header(table_, nullptr), VANTREL_ENULL);
  EXPECT_EQ(vantrel_table_multipole(table_, 0, nullptr), VANTREL_ENULL);
  EXPECT_EQ(vantrel_table_series(table_, 2, -1, nullptr, nullptr, nullptr, nullptr), VANTREL_ENULL);
  vantrel_table_close(nullptr);

  const int l[] = {137, 1, 137, 2000, 10};
  const double beta[] = {42.5, 10.0, 137.5, 10.0, 11.0};
  const int K[] = {-1, -1, +1, +1, +1};
  vantrel_cutoff_t res[5];
  int status[5];
  EXPECT_EQ(vantrel_table_cutoffs(table_, 5, l, beta, K, res, status), VANTREL_ERANGE);
  const int expected[] = {VANTREL_OK, VANTREL_ERANGE, VANTREL_ENOMODE, VANTREL_ERANGE, VANTREL_OK};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(status[i], expected[i]) << i;
    vantrel_cutoff_t one;
    EXPECT_EQ(vantrel_table_cutoff(table_, l[i], beta[i], K[i], &one), expected[i]);
    if (expected[i] == VANTREL_OK) {
      EXPECT_EQ(res[i].x, one.x);
      EXPECT_EQ(res[i].D, one.D);
      EXPECT_EQ(res[i].err, one.err);
    } else {
      EXPECT_TRUE(std::isnan(res[i].x));
    }
  }
  EXPECT_EQ(vantrel_table_cutoffs(table_, 5, l, beta, K, nullptr, status), VANTREL_ENULL);
  EXPECT_EQ(vantrel_table_cutoffs(table_, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
            VANTREL_OK);
}

// Random in-range points of both geometries, against the program's own
// arithmetic at the query point: the interpolated x within 1e-4 of it, D
// within 1e-3 relative, and err at least the difference.  Left out of the
// err check where the program's arithmetic is itself not smooth in l (its
// start index is too low in open geometry from l ~ 250 at beta below ~ 20,
// so its x at one l departs from its neighbours' by more than their
// interpolation does), and of both checks open l = 2, 3 above beta 1e4,
// where the program's x is rounding noise.
TEST_F(Run1500, OffGridAgainstTheProgramsArithmetic) {
  vantrel::bessel::Evaluator ev;
  std::mt19937_64 rng(20240611);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const double top_open = 1e-4 * std::exp(527.0 / 20.0);
  const double top_closed = 27775353.0;
  for (const int K : {-1, +1}) {
    double worst = 0.0, worst_l = 0, worst_beta = 0;
    int tested = 0;
    for (int p = 0; p < 12000; ++p) {
      const int l = 2 + static_cast<int>(u(rng) * 1799.0);
      double beta;
      if (K == -1) {
        beta = 1e-4 * std::exp(u(rng) * std::log(top_open / 1e-4));
      } else if (u(rng) < 0.5) {
        beta = l + 1.0 + std::floor(u(rng) * 500.0);  // the integer run
      } else {
        beta = std::floor((l + 1.0) * std::exp(u(rng) * std::log(top_closed / (l + 1.0))));
      }
      vantrel_cutoff_t c;
      const int s = vantrel_table_cutoff(table_, l, beta, K, &c);
      if (K == +1 && beta > 27000000.0 && s == VANTREL_ERANGE) continue;  // beyond a neighbour's top
      ASSERT_EQ(s, VANTREL_OK) << "l=" << l << " beta=" << beta << " K=" << K;
      if (K == -1 && l <= 3 && beta > 1e4) continue;
      const vantrel::test::ProgramCutoff r = vantrel::test::program_cutoff(ev, l, beta, K, c.x);
      const double dx = std::fabs(c.x - r.x);
      SCOPED_TRACE(testing::Message() << "l=" << l << " beta=" << beta << " K=" << K << " x="
                                      << c.x << " program x=" << r.x << " err=" << c.err);
      ++tested;
      EXPECT_LE(dx, 1e-4);
      EXPECT_LE(std::fabs(c.D - r.D), 1e-3 * std::fabs(r.D));
      const bool program_rough = K == -1 && l >= 250 && beta < 20.0;
      if (!program_rough) {
        EXPECT_GE(c.err, dx);
      }
      if (dx > worst) {
        worst = dx;
        worst_l = l;
        worst_beta = beta;
      }
    }
    EXPECT_GT(tested, 10000);
    std::printf("K = %+d: worst |x - program x| %.3g at l = %g, beta = %.9g\n", K, worst, worst_l,
                worst_beta);
  }
}

// The case that linear interpolation in l got wrong by 2.7e-3.
TEST_F(Run1500, BetweenMultipolesNearTheTurn) {
  vantrel::bessel::Evaluator ev;
  vantrel_cutoff_t c;
  ASSERT_EQ(vantrel_table_cutoff(table_, 137, 42.5, -1, &c), VANTREL_OK);
  const vantrel::test::ProgramCutoff r = vantrel::test::program_cutoff(ev, 137, 42.5, -1, c.x);
  EXPECT_NEAR(c.x, r.x, 1e-5);
  EXPECT_GE(c.err, std::fabs(c.x - r.x));
}

// One handle, several threads at once: each sees what one thread sees.
TEST_F(Run1500, ManyThreadsShareOneHandle) {
  std::vector<int> l(4000), K(4000);
  std::vector<double> beta(4000);
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (std::size_t i = 0; i < l.size(); ++i) {
    l[i] = 2 + static_cast<int>(u(rng) * 1799.0);
    K[i] = (i % 2) ? -1 : +1;
    beta[i] = K[i] == -1 ? 1e-4 * std::exp(u(rng) * 26.0) : l[i] + 1.0 + std::floor(u(rng) * 3000.0);
  }
  std::vector<vantrel_cutoff_t> expected(l.size());
  vantrel_table_cutoffs(table_, l.size(), l.data(), beta.data(), K.data(), expected.data(), nullptr);
  std::vector<std::vector<vantrel_cutoff_t>> got(4, std::vector<vantrel_cutoff_t>(l.size()));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int rep = 0; rep < 3; ++rep)
        for (std::size_t i = 0; i < l.size(); ++i)
          vantrel_table_cutoff(table_, l[i], beta[i], K[i], &got[t][i]);
    });
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < 4; ++t)
    for (std::size_t i = 0; i < l.size(); ++i) {
      ASSERT_EQ(std::memcmp(&got[t][i], &expected[i], sizeof(vantrel_cutoff_t)), 0) << t << " " << i;
    }
}

// Files that are not tables: a status, never a handle.
TEST(TableQueryOpen, FilesThatAreNotTables) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vantrel_query_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string good = std::string(VANTREL_SMALL_RUN);
  std::string bytes;
  {
    std::ifstream in(good, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_GT(bytes.size(), 1000u);
  auto write = [&](const char* name, const std::string& content) {
    std::ofstream(dir / name, std::ios::binary) << content;
    return (dir / name).string();
  };
  struct Case {
    std::string path;
    int status;
  } cases[] = {
      {(dir / "missing.dat").string(), VANTREL_EOPEN},
      {dir.string(), VANTREL_EOPEN},  // not a regular file: refused unread
      {"/proc/self/mem", VANTREL_EIO},  // a regular file whose read fails
      {write("empty.dat", ""), VANTREL_EFORMAT},
      {write("cut.dat", bytes.substr(0, bytes.size() - 5)), VANTREL_EFORMAT},
      {write("short.dat", bytes.substr(0, bytes.size() - 16)), VANTREL_EFORMAT},
      {write("long.dat", bytes + bytes.substr(bytes.size() - 16)), VANTREL_EFORMAT},
      {write("text.dat", "Maximum value of l,keta: (1500,3000)\n"), VANTREL_EFORMAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    vantrel_table* t = reinterpret_cast<vantrel_table*>(&bytes);
    EXPECT_EQ(vantrel_table_open(c.path.c_str(), &t), c.status);
    EXPECT_EQ(t, nullptr);
  }
  vantrel_table* t = nullptr;
  EXPECT_EQ(vantrel_table_open(nullptr, &t), VANTREL_ENULL);
  EXPECT_EQ(vantrel_table_open(good.c_str(), nullptr), VANTREL_ENULL);
  std::filesystem::remove_all(dir);
}

}  // namespace
