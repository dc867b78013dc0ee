// The C interface as a C caller meets it: every bad argument is a status
// (never a crash, never a number), statuses have texts, and the table
// writer gives the program's bytes with a file that appears whole or not
// at all.
#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "tests/lib/lib_test_support.hpp"
#include "tests/support/process.hpp"
#include "tests/support/sha256.hpp"
#include "tests/tools/table_fixture.hpp"
#include "vantrel.h"

namespace vantrel {
namespace {

using test::ScratchDir;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

bool all_nan(const vantrel_cutoff_t& c) { return std::isnan(c.x) && std::isnan(c.D) && std::isnan(c.err); }

// ---------------------------------------------------------------------------
// Arguments.

TEST(CInterface, NullPointersAreStatuses) {
  const int l = 137, K = -1;
  const double beta = 42.5, eps = 1e-6;
  vantrel_cutoff_t out;
  vantrel_cutoff_point_t point;
  int status;
  vantrel_table* table = nullptr;
  vantrel_table_header_t header;
  size_t n;
  const double *b, *x, *D;
  int ml;
  long reports;
  struct Case { const char* call; std::function<int()> run; };
  const Case cases[] = {
      {"cutoff out", [&] { return vantrel_cutoff(137, 42.5, -1, 1e-6, nullptr); }},
      {"cutoffs l", [&] { return vantrel_cutoffs(1, nullptr, &beta, &K, 1e-6, &out); }},
      {"cutoffs beta", [&] { return vantrel_cutoffs(1, &l, nullptr, &K, 1e-6, &out); }},
      {"cutoffs K", [&] { return vantrel_cutoffs(1, &l, &beta, nullptr, 1e-6, &out); }},
      {"cutoffs out", [&] { return vantrel_cutoffs(1, &l, &beta, &K, 1e-6, nullptr); }},
      {"cutoffs_status l", [&] { return vantrel_cutoffs_status(1, nullptr, &beta, &K, 1e-6, &out, &status); }},
      {"cutoffs_status beta", [&] { return vantrel_cutoffs_status(1, &l, nullptr, &K, 1e-6, &out, &status); }},
      {"cutoffs_status K", [&] { return vantrel_cutoffs_status(1, &l, &beta, nullptr, 1e-6, &out, &status); }},
      {"cutoffs_status out", [&] { return vantrel_cutoffs_status(1, &l, &beta, &K, 1e-6, nullptr, &status); }},
      {"cutoff_threshold out", [&] { return vantrel_cutoff_threshold(137, 42.5, -1, 1, 1e-6, nullptr); }},
      {"cutoff_point out", [&] { return vantrel_cutoff_point(137, 42.5, -1, 1, 1e-6, nullptr); }},
      {"cutoffs_threshold l", [&] { return vantrel_cutoffs_threshold(1, nullptr, &beta, &K, 1, &eps, 0, 0, &out, &status); }},
      {"cutoffs_threshold beta", [&] { return vantrel_cutoffs_threshold(1, &l, nullptr, &K, 1, &eps, 0, 0, &out, &status); }},
      {"cutoffs_threshold K", [&] { return vantrel_cutoffs_threshold(1, &l, &beta, nullptr, 1, &eps, 0, 0, &out, &status); }},
      {"cutoffs_threshold threshold", [&] { return vantrel_cutoffs_threshold(1, &l, &beta, &K, 1, nullptr, 0, 0, &out, &status); }},
      {"cutoffs_threshold out", [&] { return vantrel_cutoffs_threshold(1, &l, &beta, &K, 1, &eps, 0, 0, nullptr, &status); }},
      {"cutoff_points threshold", [&] { return vantrel_cutoff_points(1, &l, &beta, &K, 2, nullptr, 0, 0, &point, &status); }},
      {"cutoff_points out", [&] { return vantrel_cutoff_points(1, &l, &beta, &K, 2, &eps, 0, 0, nullptr, &status); }},
      {"table_open path", [&] { return vantrel_table_open(nullptr, &table); }},
      {"table_open table", [&] { return vantrel_table_open("t.dat", nullptr); }},
      {"table_cutoff table", [&] { return vantrel_table_cutoff(nullptr, 137, 42.5, -1, &out); }},
      {"table_cutoffs table", [&] { return vantrel_table_cutoffs(nullptr, 1, &l, &beta, &K, &out, &status); }},
      {"table_header table", [&] { return vantrel_table_header(nullptr, &header); }},
      {"table_multipole table", [&] { return vantrel_table_multipole(nullptr, 0, &ml); }},
      {"table_series table", [&] { return vantrel_table_series(nullptr, 2, -1, &n, &b, &x, &D); }},
      {"write_table path", [&] { return vantrel_write_table(0, 0, nullptr); }},
      {"write_table_report path", [&] { return vantrel_write_table_report(0, 0, nullptr, &reports); }},
      {"domain", [&] { return vantrel_domain(nullptr); }},
  };
  for (const Case& c : cases) EXPECT_EQ(c.run(), VANTREL_ENULL) << c.call;
  vantrel_table_close(nullptr);  // closing nothing is allowed
}

// The threads of this process now (/proc/self/task).
std::size_t threads_now() {
  std::size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (const dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// The most threads this process had at once while `body` ran (sampled,
// the sampler itself not counted).
template <class Body>
std::size_t most_threads_during(Body body) {
  std::atomic<bool> done{false};
  std::atomic<std::size_t> most{0};
  std::thread sampler([&] {
    do {
      most.store(std::max(most.load(), threads_now() - 1));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    } while (!done.load());
  });
  body();
  done.store(true);
  sampler.join();
  return most.load();
}

// The table's writing takes the thread count every batch of the library
// takes: VANTREL_NUM_THREADS, else the CPU affinity mask (not the
// machine's processors).
TEST(CInterface, WriteTableTakesTheLibrarysThreadCount) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one processor: nothing to narrow";
  ScratchDir dir;
  const std::string path = dir / "t.dat";
  auto write = [&] { ASSERT_EQ(vantrel_write_table(-151, 1, path.c_str()), VANTREL_OK); };
  const std::size_t alone = threads_now();  // this test's own threads
  struct Kept {  // the variables as they were, put back at the end
    std::optional<std::string> value[2];
    const char* name[2] = {"VANTREL_NUM_THREADS", "OMP_NUM_THREADS"};
    Kept() {
      for (int i = 0; i < 2; ++i)
        if (const char* v = std::getenv(name[i])) value[i] = v;
    }
    ~Kept() {
      for (int i = 0; i < 2; ++i) value[i] ? setenv(name[i], value[i]->c_str(), 1) : unsetenv(name[i]);
    }
  } kept;
  unsetenv("OMP_NUM_THREADS");
  setenv("VANTREL_NUM_THREADS", "1", 1);
  EXPECT_LE(most_threads_during(write), alone + 1) << "VANTREL_NUM_THREADS=1: one worker";
  unsetenv("VANTREL_NUM_THREADS");
  cpu_set_t old, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof old, &old), 0);
  int first = 0;
  while (!CPU_ISSET(first, &old)) ++first;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const std::size_t narrowed = most_threads_during(write);
  ASSERT_EQ(sched_setaffinity(0, sizeof old, &old), 0);
  EXPECT_LE(narrowed, alone + 1) << "one processor in the affinity mask: one worker";
}

// With a real handle, every other pointer argument of the table functions.
TEST(CInterface, NullPointersBesideATable) {
  ScratchDir dir;
  ASSERT_EQ(vantrel_write_table(-151, 1, (dir / "t.dat").c_str()), VANTREL_OK);
  vantrel_table* t = nullptr;
  ASSERT_EQ(vantrel_table_open((dir / "t.dat").c_str(), &t), VANTREL_OK);
  const int l = 2, K = -1;
  const double beta = 1.0;
  vantrel_cutoff_t out;
  size_t n;
  const double *b, *x, *D;
  struct Case { const char* call; std::function<int()> run; };
  const Case cases[] = {
      {"table_cutoff out", [&] { return vantrel_table_cutoff(t, 2, 1.0, -1, nullptr); }},
      {"table_cutoffs l", [&] { return vantrel_table_cutoffs(t, 1, nullptr, &beta, &K, &out, nullptr); }},
      {"table_cutoffs beta", [&] { return vantrel_table_cutoffs(t, 1, &l, nullptr, &K, &out, nullptr); }},
      {"table_cutoffs K", [&] { return vantrel_table_cutoffs(t, 1, &l, &beta, nullptr, &out, nullptr); }},
      {"table_cutoffs out", [&] { return vantrel_table_cutoffs(t, 1, &l, &beta, &K, nullptr, nullptr); }},
      {"table_header header", [&] { return vantrel_table_header(t, nullptr); }},
      {"table_multipole l", [&] { return vantrel_table_multipole(t, 0, nullptr); }},
      {"table_series n", [&] { return vantrel_table_series(t, 2, -1, nullptr, &b, &x, &D); }},
  };
  for (const Case& c : cases) EXPECT_EQ(c.run(), VANTREL_ENULL) << c.call;
  // The series' arrays are optional outputs: a caller asks only for those it reads.
  EXPECT_EQ(vantrel_table_series(t, 2, -1, &n, nullptr, nullptr, nullptr), VANTREL_OK);
  EXPECT_GT(n, 0u);
  EXPECT_EQ(vantrel_table_cutoffs(t, 0, nullptr, nullptr, nullptr, nullptr, nullptr), VANTREL_OK);
  vantrel_table_close(t);
}

// A null argument fails every point as the header promises: NaNs in out
// and ENULL in status wherever the caller gave them, and no solver report
// left unset.
TEST(CInterface, NullArgumentsStillFillTheOutputs) {
  const int l[2] = {137, 137}, K[2] = {-1, -1};
  const double beta[2] = {42.5, 42.5};
  struct Case { const char* call; const int* l; const double* beta; const int* K; };
  const Case cases[] = {{"l", nullptr, beta, K}, {"beta", l, nullptr, K}, {"K", l, beta, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    vantrel_cutoff_t out[2] = {{1, 2, 3}, {1, 2, 3}};
    int status[2] = {-7, -7};
    EXPECT_EQ(vantrel_cutoffs_status(2, c.l, c.beta, c.K, 1e-6, out, status), VANTREL_ENULL);
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(all_nan(out[i])) << i;
      EXPECT_EQ(status[i], VANTREL_ENULL) << i;
    }
  }
  int status[2] = {-7, -7};
  EXPECT_EQ(vantrel_cutoffs_status(2, l, beta, K, 1e-6, nullptr, status), VANTREL_ENULL);
  EXPECT_EQ(status[0], VANTREL_ENULL);
  EXPECT_EQ(status[1], VANTREL_ENULL);
  long reports = -1;
  EXPECT_EQ(vantrel_write_table_report(0, 0, nullptr, &reports), VANTREL_ENULL);
  EXPECT_EQ(reports, 0);
  int never = 0;
  reports = -1;
  EXPECT_EQ(vantrel_write_table_cancellable(0, 0, nullptr, &reports, &never), VANTREL_ENULL);
  EXPECT_EQ(reports, 0);
}

TEST(CInterface, EmptyBatchReadsNoPointer) {
  EXPECT_EQ(vantrel_cutoffs(0, nullptr, nullptr, nullptr, 1e-6, nullptr), VANTREL_OK);
  EXPECT_EQ(vantrel_cutoffs_status(0, nullptr, nullptr, nullptr, 1e-6, nullptr, nullptr), VANTREL_OK);
  EXPECT_EQ(vantrel_cutoffs_threshold(0, nullptr, nullptr, nullptr, 1, nullptr, 0, 0, nullptr, nullptr), VANTREL_OK);
  EXPECT_EQ(vantrel_cutoff_points(0, nullptr, nullptr, nullptr, 2, nullptr, 1, 1, nullptr, nullptr), VANTREL_OK);
}

// Points outside the domain, one at a time and in one batch: a status and
// NaNs, and the batch gives each point the status it gets alone.
TEST(CInterface, BadPointsAreStatuses) {
  struct Case { int l; double beta; int K; double eps; int status; };
  const Case cases[] = {
      {137, kNaN, -1, 1e-6, VANTREL_EBETA},
      {137, -42.5, -1, 1e-6, VANTREL_EBETA},
      {137, 0.0, -1, 1e-6, VANTREL_EBETA},
      {137, kInf, -1, 1e-6, VANTREL_EBETA},
      {137, 1e-5, -1, 1e-6, VANTREL_EBETA},
      {137, 1e11, -1, 1e-6, VANTREL_EBETA},
      {0, 42.5, -1, 1e-6, VANTREL_ENOCUTOFF},
      {0, 43.0, +1, 1e-6, VANTREL_ENOCUTOFF},
      {-137, 42.5, -1, 1e-6, VANTREL_EL},
      {9507, 1e5, -1, 1e-6, VANTREL_EL},
      {INT_MAX, 42.5, -1, 1e-6, VANTREL_EL},
      {INT_MIN, 42.5, -1, 1e-6, VANTREL_EL},
      {137, 42.5, 2, 1e-6, VANTREL_EK},
      {137, 42.5, -2, 1e-6, VANTREL_EK},
      {137, 42.5, INT_MIN, 1e-6, VANTREL_EK},
      {137, 42.5, -1, kNaN, VANTREL_EEPS},
      {137, 42.5, -1, 0.0, VANTREL_EEPS},
      {137, 42.5, -1, -1e-6, VANTREL_EEPS},
      {137, 42.5, -1, 1.0, VANTREL_EEPS},
      {137, 42.5, -1, 1e-31, VANTREL_EEPS},
      {137, 137.0, +1, 1e-6, VANTREL_ENOMODE},
      {137, 42.5, +1, 1e-6, VANTREL_ENOMODE},
      {137, 200.5, +1, 1e-6, VANTREL_ENOMODE},
      {137, 200.000001, +1, 1e-6, VANTREL_ENOMODE},
  };
  std::vector<int> l, K;
  std::vector<double> beta;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "l=" << c.l << " beta=" << c.beta << " K=" << c.K << " eps=" << c.eps);
    vantrel_cutoff_t out{1, 2, 3};
    const int s = vantrel_cutoff(c.l, c.beta, c.K, c.eps, &out);
    EXPECT_EQ(s, c.status) << vantrel_strerror(s);
    EXPECT_TRUE(all_nan(out));
    if (c.eps == 1e-6) {
      l.push_back(c.l);
      beta.push_back(c.beta);
      K.push_back(c.K);
    }
  }
  // A good point among them is computed all the same.
  l.push_back(137);
  beta.push_back(42.5);
  K.push_back(-1);
  std::vector<vantrel_cutoff_t> out(l.size());
  std::vector<int> status(l.size(), -1);
  const int first = vantrel_cutoffs_status(l.size(), l.data(), beta.data(), K.data(), 1e-6, out.data(), status.data());
  EXPECT_EQ(first, status[0]);
  for (std::size_t i = 0; i < l.size(); ++i) {
    vantrel_cutoff_t one;
    EXPECT_EQ(status[i], vantrel_cutoff(l[i], beta[i], K[i], 1e-6, &one)) << i;
    if (status[i] != VANTREL_OK) {
      EXPECT_TRUE(all_nan(out[i])) << i;
    }
  }
  EXPECT_EQ(status.back(), VANTREL_OK);
  EXPECT_TRUE(std::isfinite(out.back().x));
  EXPECT_EQ(vantrel_cutoffs(l.size(), l.data(), beta.data(), K.data(), 1e-6, out.data()), first);
}

// The threshold functions: vantrel_cutoff is the LPHI kind; a batch with
// a threshold per point (stride 1), one for all (stride 0) or every
// second one (stride 2), of either kind, on one or two threads, gives each
// point the bits and status of the one-point call; the point form carries
// the same x, D and err; an unknown kind is EARG.
TEST(CInterface, ThresholdKindsPerPointAndThePointForm) {
  const std::vector<int> l{1, 2, 137, 137, 1000, 0, 40, 9506, 12, 3000};
  const std::vector<double> beta{0.5, 1e9, 42.5, 300.0, 1e-4, 5.0, 41.000000000002, 1e4, 13.0, 1e8};
  const std::vector<int> K{-1, -1, -1, 1, -1, -1, 1, -1, 1, 1};
  std::vector<double> value;
  for (std::size_t i = 0; i < 2 * l.size(); ++i) value.push_back(std::pow(10.0, -3.0 - 2.7 * (i % 11)));
  const std::size_t n = l.size();
  vantrel_cutoff_t lphi;
  ASSERT_EQ(vantrel_cutoff_threshold(137, 42.5, -1, VANTREL_THRESHOLD_LPHI, 1e-6, &lphi), VANTREL_OK);
  vantrel_cutoff_t plain;
  ASSERT_EQ(vantrel_cutoff(137, 42.5, -1, 1e-6, &plain), VANTREL_OK);
  EXPECT_EQ(std::memcmp(&lphi, &plain, sizeof plain), 0);
  for (const int kind : {static_cast<int>(VANTREL_THRESHOLD_LPHI), static_cast<int>(VANTREL_THRESHOLD_PHI)}) {
    for (const std::size_t stride : {0u, 1u, 2u}) {
      for (const unsigned threads : {1u, 2u}) {
        SCOPED_TRACE(::testing::Message() << "kind " << kind << " stride " << stride << " threads " << threads);
        std::vector<vantrel_cutoff_t> out(n);
        std::vector<vantrel_cutoff_point_t> points(n);
        std::vector<int> status(n, -1), point_status(n, -1);
        const int first = vantrel_cutoffs_threshold(n, l.data(), beta.data(), K.data(), kind, value.data(), stride,
                                                    threads, out.data(), status.data());
        EXPECT_EQ(vantrel_cutoff_points(n, l.data(), beta.data(), K.data(), kind, value.data(), stride, threads,
                                        points.data(), point_status.data()),
                  first);
        int ok = 0;
        for (std::size_t i = 0; i < n; ++i) {
          vantrel_cutoff_t one;
          vantrel_cutoff_point_t point;
          const double t = value[i * stride];
          EXPECT_EQ(status[i], vantrel_cutoff_threshold(l[i], beta[i], K[i], kind, t, &one)) << i;
          EXPECT_EQ(point_status[i], vantrel_cutoff_point(l[i], beta[i], K[i], kind, t, &point)) << i;
          EXPECT_EQ(std::memcmp(&one, &out[i], sizeof one), 0) << i;
          EXPECT_EQ(std::memcmp(&point, &points[i], sizeof point), 0) << i;
          if (status[i] == VANTREL_OK) {
            ++ok;
            EXPECT_EQ(point.x, one.x);
            EXPECT_EQ(point.D, one.D);
            EXPECT_EQ(point.err, one.err);
            EXPECT_EQ(point.phi, kind == VANTREL_THRESHOLD_PHI ? t : t / l[i]);
          } else {
            EXPECT_TRUE(all_nan(one)) << i;
            EXPECT_TRUE(std::isnan(point.chi) && std::isnan(point.dphi) && std::isnan(point.phi)) << i;
          }
        }
        EXPECT_EQ(status[5], VANTREL_ENOCUTOFF);
        EXPECT_GE(ok, 5);
      }
    }
  }
  vantrel_cutoff_t bad{1, 2, 3};
  for (const int kind : {static_cast<int>(VANTREL_THRESHOLD_NONE), 3, -1}) {
    EXPECT_EQ(vantrel_cutoff_threshold(137, 42.5, -1, kind, 1e-6, &bad), VANTREL_EARG) << kind;
    EXPECT_TRUE(all_nan(bad));
  }
  EXPECT_GE(vantrel_default_threads(), 1u);
}

TEST(CInterface, EveryStatusHasItsOwnText) {
  std::set<std::string> texts;
  for (int s = VANTREL_OK; s <= VANTREL_ENOCUTOFF; ++s) {
    const char* text = vantrel_strerror(s);
    ASSERT_NE(text, nullptr) << s;
    EXPECT_GT(std::string(text).size(), 5u) << s;
    texts.insert(text);
  }
  EXPECT_EQ(texts.size(), static_cast<std::size_t>(VANTREL_ENOCUTOFF + 1));
  for (const int s : {-1, VANTREL_ENOCUTOFF + 1, 1000, INT_MIN, INT_MAX}) {
    const char* text = vantrel_strerror(s);
    ASSERT_NE(text, nullptr) << s;
    EXPECT_EQ(texts.count(text), 0u) << s << ": an unknown code must not pass for a known one";
  }
}

TEST(CInterface, VersionIsTheProjects) {
  EXPECT_STREQ(vantrel_version(), VANTREL_TEST_VERSION);
  // The header's version is the library's major and minor.
  const std::string header = std::to_string(VANTREL_VERSION_MAJOR) + "." + std::to_string(VANTREL_VERSION_MINOR) + ".";
  EXPECT_EQ(std::string(VANTREL_TEST_VERSION).rfind(header, 0), 0u) << header;
}

// The domain the library gives bindings is the header's, and its ends are
// where the exact cutoff starts and stops refusing points.
TEST(CInterface, DomainIsTheHeadersAndTheSearchs) {
  vantrel_domain_t d;
  ASSERT_EQ(vantrel_domain(&d), VANTREL_OK);
  EXPECT_EQ(d.l_min, VANTREL_L_MIN);
  EXPECT_EQ(d.l_max, VANTREL_L_MAX);
  EXPECT_EQ(d.beta_min, VANTREL_BETA_MIN);
  EXPECT_EQ(d.beta_max, VANTREL_BETA_MAX);
  EXPECT_EQ(d.eps_min, VANTREL_EPS_MIN);
  EXPECT_EQ(d.eps_max, VANTREL_EPS_MAX);
  EXPECT_EQ(d.eps_table, VANTREL_EPS_TABLE);
  vantrel_cutoff_t out;
  struct Case { int l; double beta; double eps; int status; };
  const Case cases[] = {
      {d.l_min, 10.0, d.eps_table, VANTREL_OK},
      {d.l_min - 1, 10.0, d.eps_table, VANTREL_ENOCUTOFF},  // l = 0: no cutoff at all
      {d.l_min - 2, 10.0, d.eps_table, VANTREL_EL},
      {d.l_max + 1, 10.0, d.eps_table, VANTREL_EL},
      {2, d.beta_min, d.eps_table, VANTREL_OK},
      {2, std::nextafter(d.beta_min, 0.0), d.eps_table, VANTREL_EBETA},
      {2, std::nextafter(d.beta_max, INFINITY), d.eps_table, VANTREL_EBETA},
      {2, 10.0, d.eps_min, VANTREL_OK},
      {2, 10.0, d.eps_max, VANTREL_OK},
      {2, 10.0, std::nextafter(d.eps_min, 0.0), VANTREL_EEPS},
      {2, 10.0, std::nextafter(d.eps_max, 1.0), VANTREL_EEPS},
  };
  for (const Case& c : cases)
    EXPECT_EQ(vantrel_cutoff(c.l, c.beta, -1, c.eps, &out), c.status)
        << "l=" << c.l << " beta=" << c.beta << " eps=" << c.eps;
}

// ---------------------------------------------------------------------------
// Tables for the table functions: files that are not tables.

TEST(TableOpen, FilesThatAreNotTablesAreStatuses) {
  ScratchDir dir;
  ASSERT_EQ(vantrel_write_table(-151, 1, (dir / "good.dat").c_str()), VANTREL_OK);
  const std::string good = test::read_file(dir / "good.dat");
  ASSERT_FALSE(good.empty());
  struct Case { const char* name; std::string bytes; int status; };
  const Case cases[] = {
      {"empty", "", VANTREL_EFORMAT},
      {"text", "lmax,ketamax\n1500,3000\n", VANTREL_EFORMAT},
      {"header only, cut", good.substr(0, 40), VANTREL_EFORMAT},
      {"cut inside a record", good.substr(0, good.size() - 3), VANTREL_EFORMAT},
      {"cut between blocks", good.substr(0, good.size() - 16), VANTREL_EFORMAT},
      {"a record too many", good + good.substr(good.size() - 16), VANTREL_EFORMAT},
      {"a length word changed", std::string("\x05", 1) + good.substr(1), VANTREL_EFORMAT},
      {"zeros", std::string(4096, '\0'), VANTREL_EFORMAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(dir / "bad.dat", c.bytes);
    vantrel_table* t = nullptr;
    const int s = vantrel_table_open((dir / "bad.dat").c_str(), &t);
    EXPECT_EQ(s, c.status) << vantrel_strerror(s);
    if (s == VANTREL_OK) vantrel_table_close(t);
  }
  // A program, a directory, nothing at all.
  for (const std::string& path : {std::string("/proc/self/exe"), dir.path(), dir / "missing.dat"}) {
    vantrel_table* t = nullptr;
    const int s = vantrel_table_open(path.c_str(), &t);
    EXPECT_NE(s, VANTREL_OK) << path;
    if (path == dir / "missing.dat") {
      EXPECT_EQ(s, VANTREL_EOPEN);
    }
    if (s == VANTREL_OK) vantrel_table_close(t);
  }
}

// Files crafted against the reader and the queries: each is refused as a
// format status at open, where it once crashed a query, took gigabytes, or
// opened into NaNs and garbage.
TEST(TableOpen, HostileTablesAreFormatStatuses) {
  ScratchDir dir;
  namespace fx = vantrel::fixture;
  const auto bytes = [](const std::vector<unsigned char>& b) { return std::string(b.begin(), b.end()); };
  const auto with = [&](auto edit) {
    table::TableHeader h = table::run_header(-151, 1);
    edit(h);
    return bytes(fx::make_table(h));
  };
  std::string nan_x = bytes(fx::make_table(-151, 1));
  const double nan = kNaN;
  std::memcpy(nan_x.data() + fx::record_offset(fx::make_table(-151, 1), 28 + 2 * 400) + 4, &nan, 8);
  struct Case { const char* name; std::string bytes; };
  const Case cases[] = {
      // A grid of three points under the program's list for ltop 450.
      {"grid of 3 points", with([](table::TableHeader& h) {
         h = table::run_header(150, 1);
         h.betamax = 10.0 * std::exp(3.5);
         h.betamin = 10.0;
         h.nperfold = 1.0;
         h.nintbeta = 5;
       })},
      {"multipole ten million", with([](table::TableHeader& h) { h.betamax = 0.0; h.lvalues = {2, 3, 4, 10000000}; })},
      {"multipoles 1 and 2^31 - 1", with([](table::TableHeader& h) { h.betamax = 0.0; h.lvalues = {1, 2147483647}; })},
      {"a NaN x", nan_x},
      {"nintbeta 0", with([](table::TableHeader& h) { h.nintbeta = 0; })},
      {"nperfold 0.5", with([](table::TableHeader& h) { h.nperfold = 0.5; })},
      {"betamax -1", with([](table::TableHeader& h) { h.betamax = -1.0; })},
      {"repeated closed betas", with([](table::TableHeader& h) {
         h.betamax = 100.0 * std::exp(0.5001);
         h.betamin = 100.0;
         h.nperfold = 1000.0;
         h.nintbeta = 4;
         h.lvalues = {95, 100, 105, 110};
       })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(dir / "bad.dat", c.bytes);
    vantrel_table* t = nullptr;
    const int s = vantrel_table_open((dir / "bad.dat").c_str(), &t);
    EXPECT_EQ(s, VANTREL_EFORMAT) << vantrel_strerror(s);
    if (s == VANTREL_OK) vantrel_table_close(t);
  }
}

// What is not a regular file cannot be opened as a table, and is refused at
// once: a FIFO without a writer does not block, a device is not read.
TEST(TableOpen, SpecialFilesAreRefusedAtOnce) {
  ScratchDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  for (const std::string& path : {dir / "fifo", dir.path(), std::string("/dev/urandom"), std::string("/dev/null")}) {
    vantrel_table* t = nullptr;
    EXPECT_EQ(vantrel_table_open(path.c_str(), &t), VANTREL_EOPEN) << path;
    EXPECT_EQ(t, nullptr);
  }
}

// ---------------------------------------------------------------------------
// The table writer.

// The program's bytes for every input it accepts, small ones here (the
// empty grid, the shortest list, the lowest lmax, the top multipole with no
// betas), over an older, longer file at the destination.
TEST(WriteTable, SameBytesAsTheProgram) {
  struct Case { int lmax, ketamax; const char* limits; };
  const Case cases[] = {
      {-151, 1, "-151,1"}, {0, 0, "0,0"}, {-151, -5, "-151,-5"},
      {INT_MIN, 0, "-2147483648,0"}, {3071, 0, "3071,0"}, {10, 1, "10,1"},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limits);
    const std::string expected = test::program_table(dir.path(), c.limits);
    ASSERT_FALSE(expected.empty());
    const std::string path = dir / "library.dat";
    test::write_file(path, std::string(expected.size() + 100, 'x'));
    long reports = -1;
    ASSERT_EQ(vantrel_write_table_report(c.lmax, c.ketamax, path.c_str(), &reports), VANTREL_OK);
    EXPECT_EQ(reports, 0);  // the program showed no solver message for these
    EXPECT_TRUE(test::read_file(path) == expected);
    EXPECT_EQ(test::directory_entries(dir.path()), std::set<std::string>{"library.dat"});
  }
}

TEST(WriteTable, DigestOfTheAdvisedTable) {
  ScratchDir dir;
  ASSERT_EQ(vantrel_write_table(1500, 3000, (dir / "t.dat").c_str()), VANTREL_OK);
  const std::string bytes = test::read_file(dir / "t.dat");
  EXPECT_EQ(bytes.size(), 2172296u);
  EXPECT_EQ(test::sha256_hex(bytes), "e8af0ff30af8c1ff84679566649f6e919451f0199dc40dbffe0aef8fce2ba203");
}

// Refused as the program refuses, with lmax + 300 formed without overflow,
// and before any file is touched.
TEST(WriteTable, RefusedAboveTheMultipoleLimit) {
  ScratchDir dir;
  for (const int lmax : {3072, 10000, INT_MAX - 299, INT_MAX}) {
    long reports = -1;
    EXPECT_EQ(vantrel_write_table_report(lmax, 3000, (dir / "t.dat").c_str(), &reports), VANTREL_EREFUSED) << lmax;
    EXPECT_EQ(reports, 0);
  }
  EXPECT_TRUE(test::directory_entries(dir.path()).empty());
}

// Paths that cannot be created: a status, and nothing left in the
// directory (an existing file there untouched).  A destination that is
// not a regular file (a FIFO here; a device such as /dev/null alike) is
// refused too: renamed over, it would be replaced by a regular file.
TEST(WriteTable, UnwritablePathsLeaveNothingBehind) {
  ScratchDir dir;
  test::write_file(dir / "file", "keep");
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("fifo", (dir / "to-fifo").c_str()), 0);
  ASSERT_EQ(::symlink("loop", (dir / "loop").c_str()), 0);
  ASSERT_EQ(::symlink("missing/t.dat", (dir / "to-missing").c_str()), 0);
  ASSERT_EQ(::symlink("sub", (dir / "to-sub").c_str()), 0);
  for (const std::string& path : {dir / "missing/t.dat", dir / "file/t.dat", dir / "sub", dir / "sub/",
                                  dir.path(), std::string(), dir / "fifo", dir / "to-fifo", dir / "loop",
                                  dir / "to-missing", dir / "to-sub"}) {
    EXPECT_EQ(vantrel_write_table(-151, 1, path.c_str()), VANTREL_EOPEN) << "'" << path << "'";
  }
  EXPECT_EQ(test::directory_entries(dir.path()),
            (std::set<std::string>{"file", "sub", "fifo", "to-fifo", "loop", "to-missing", "to-sub"}));
  struct stat st {};
  EXPECT_TRUE(::stat((dir / "fifo").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
  EXPECT_TRUE(::lstat((dir / "to-fifo").c_str(), &st) == 0 && S_ISLNK(st.st_mode));
  EXPECT_TRUE(test::directory_entries(dir / "sub").empty());
  EXPECT_EQ(test::read_file(dir / "file"), "keep");
}

// Runs `body` in a child process and returns its exit status.
int in_child(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// A directory without the right to write: EOPEN (as a user other than root
// where the tests run as root), for a new file and for a file there that
// the caller may write (the temporary cannot be made beside it; the
// program, which rewrites in place, writes that one).
TEST(WriteTable, DirectoryWithoutWriteRight) {
  ScratchDir dir;
  ASSERT_EQ(::mkdir((dir / "ro").c_str(), 0755), 0);
  test::write_file(dir / "ro/old.dat", "an older table");
  ASSERT_EQ(::chmod((dir / "ro/old.dat").c_str(), 0666), 0);
  ASSERT_EQ(::chmod((dir / "ro").c_str(), 0555), 0);
  for (const char* name : {"t.dat", "old.dat"}) {
    const std::string path = dir / "ro" + "/" + name;
    const int s = in_child([&] {
      if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 100;
      return vantrel_write_table(-151, 1, path.c_str());
    });
    EXPECT_EQ(s, VANTREL_EOPEN) << name;
  }
  EXPECT_EQ(test::directory_entries(dir / "ro"), std::set<std::string>{"old.dat"});
  EXPECT_EQ(test::read_file(dir / "ro/old.dat"), "an older table");
}

// The library's bytes for -151,1 (the program's: SameBytesAsTheProgram).
const std::string& small_table() {
  static const std::string bytes = [] {
    ScratchDir dir;
    EXPECT_EQ(vantrel_write_table(-151, 1, (dir / "t.dat").c_str()), VANTREL_OK);
    return test::read_file(dir / "t.dat");
  }();
  return bytes;
}

// The destination is the file the path names, as the program opens it: a
// symbolic link stays a link and the file it names gets the table (created
// when the link dangles), however the link is written and however many
// links lead there.  "@" in a link stands for the scratch directory.
TEST(WriteTable, WritesTheFileASymbolicLinkNames) {
  struct Link { const char* name; const char* target; };
  struct Case {
    const char* label;
    std::vector<Link> links;
    bool target_exists;
    const char* path;
    const char* written;
  };
  const Case cases[] = {
      {"link to a file", {{"link.bin", "target.bin"}}, true, "link.bin", "target.bin"},
      {"dangling link", {{"link.bin", "target.bin"}}, false, "link.bin", "target.bin"},
      {"absolute link", {{"link.bin", "@/sub/target.bin"}}, true, "link.bin", "sub/target.bin"},
      {"relative link out of its directory", {{"sub/link.bin", "../target.bin"}}, false, "sub/link.bin",
       "target.bin"},
      {"chain of links", {{"a", "b"}, {"b", "sub/c"}, {"sub/c", "target.bin"}}, true, "a", "sub/target.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
    std::set<std::string> top{"sub"}, sub;
    const auto note = [&](const std::string& name) {
      if (name.rfind("sub/", 0) == 0) sub.insert(name.substr(4)); else top.insert(name);
    };
    for (const Link& l : c.links) {
      std::string target = l.target;
      if (target[0] == '@') target = dir.path() + target.substr(1);
      ASSERT_EQ(::symlink(target.c_str(), (dir / l.name).c_str()), 0);
      note(l.name);
    }
    if (c.target_exists) test::write_file(dir / c.written, "an older table");
    note(c.written);
    ASSERT_EQ(vantrel_write_table(-151, 1, (dir / c.path).c_str()), VANTREL_OK);
    EXPECT_TRUE(test::read_file(dir / c.written) == small_table());
    for (const Link& l : c.links) {
      struct stat st {};
      EXPECT_TRUE(::lstat((dir / l.name).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) << l.name;
    }
    EXPECT_EQ(test::directory_entries(dir.path()), top);
    EXPECT_EQ(test::directory_entries(dir / "sub"), sub);
  }
}

// A replaced file keeps its permission bits whatever the umask (set-user-ID
// and set-group-ID dropped), also through a link; a new file gets 0666 less
// the umask.
TEST(WriteTable, KeepsTheReplacedFilesMode) {
  struct Case { mode_t before, after; };
  const Case cases[] = {{0600, 0600}, {0640, 0640}, {0755, 0755}, {0444, 0444}, {0666, 0666},
                        {04755, 0755}, {02770, 0770}};
  ScratchDir dir;
  const mode_t umask_before = ::umask(077);
  const std::string path = dir / "t.dat";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.before));
    test::write_file(path, "an older table");
    ASSERT_EQ(::chmod(path.c_str(), c.before), 0);
    ASSERT_EQ(vantrel_write_table(-151, 1, path.c_str()), VANTREL_OK);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.after);
    EXPECT_TRUE(test::read_file(path) == small_table());
  }
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_EQ(::symlink("t.dat", (dir / "link").c_str()), 0);
  ASSERT_EQ(vantrel_write_table(-151, 1, (dir / "link").c_str()), VANTREL_OK);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_EQ(vantrel_write_table(-151, 1, (dir / "new.dat").c_str()), VANTREL_OK);
  ASSERT_EQ(::stat((dir / "new.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ::umask(umask_before);
  EXPECT_EQ(test::directory_entries(dir.path()), (std::set<std::string>{"t.dat", "link", "new.dat"}));
}

// Written by root, a file of another user stays that user's.
TEST(WriteTable, KeepsTheReplacedFilesOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root; the tests run as uid " << ::geteuid();
  ScratchDir dir;
  const std::string path = dir / "t.dat";
  test::write_file(path, "an older table");
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  ASSERT_EQ(vantrel_write_table(-151, 1, path.c_str()), VANTREL_OK);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
}

// A full path of 4095 characters is written, as the program opens it (the
// temporary's longer name is made relative to the directory); one of 4096
// is refused, as the system refuses it, with nothing created.
TEST(WriteTable, PathsUpToTheSystemsLimit) {
  ScratchDir dir;
  const std::string sub = test::directory_of_length(dir.path(), 4095 - 61);
  ASSERT_EQ(sub.size(), 4095u - 61);
  const std::string path = sub + "/" + std::string(60, 'n');
  ASSERT_EQ(path.size(), 4095u);
  for (int round = 0; round < 2; ++round) {  // a new file, then over it
    EXPECT_EQ(vantrel_write_table(-151, 1, path.c_str()), VANTREL_OK) << round;
    EXPECT_TRUE(test::read_file(path) == small_table()) << round;
  }
  EXPECT_EQ(vantrel_write_table(-151, 1, (path + "n").c_str()), VANTREL_EOPEN);
  EXPECT_EQ(test::directory_entries(sub), std::set<std::string>{std::string(60, 'n')});
}

// Waits (at most 60 s) until process `pid` has a file open in directory
// `dir` (the writer's temporary, which may have no name); false if it never
// does.
bool has_file_open_in(pid_t pid, const std::string& dir) {
  char* real = ::realpath(dir.c_str(), nullptr);
  const std::string prefix = std::string(real ? real : dir.c_str()) + "/";
  std::free(real);
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (int tries = 0; tries < 60000; ++tries) {
    for (const std::string& fd : test::directory_entries(fds)) {
      char target[PATH_MAX];
      const ssize_t n = ::readlink((fds + "/" + fd).c_str(), target, sizeof target - 1);
      if (n > 0 && std::string(target, static_cast<std::size_t>(n)).rfind(prefix, 0) == 0) return true;
    }
    ::usleep(1000);
  }
  return false;
}

// A process killed while the library writes (SIGKILL, SIGTERM and SIGINT
// at their default actions, or SIGXFSZ at a file size limit) leaves no
// temporary behind: it has no name until the table is complete.  The older
// file is as it was.
TEST(WriteTable, KilledWriterLeavesNothingBehind) {
  for (const int sig : {SIGKILL, SIGTERM, SIGINT, SIGXFSZ}) {
    SCOPED_TRACE(strsignal(sig));
    ScratchDir dir;
    if (!test::has_unnamed_files(dir.path()))
      GTEST_SKIP() << "the file system of " << dir.path() << " has no unnamed files: a kill leaves the named temporary";
    const std::string path = dir / "t.dat";
    test::write_file(path, "an older table");
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (sig == SIGXFSZ) {
        const rlimit limit{100000, 100000};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(100);
      }
      ::_exit(vantrel_write_table(3071, 3000, path.c_str()));
    }
    ASSERT_GT(pid, 0);
    if (sig != SIGXFSZ) {
      EXPECT_TRUE(has_file_open_in(pid, dir.path()));
      ::usleep(50000);  // some of the table written
      ::kill(pid, sig);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "wait status " << status;
    EXPECT_EQ(test::directory_entries(dir.path()), std::set<std::string>{"t.dat"});
    EXPECT_EQ(test::read_file(path), "an older table");
  }
}

volatile sig_atomic_t g_cancel_by_signal = 0;
static_assert(std::is_same_v<sig_atomic_t, int>, "a sig_atomic_t flag is the int the library reads");

// Cancelled, the writing stops with ECANCELED, removes its temporary and
// leaves the older file as it was, whether the flag is set before the call,
// by another thread while the table is written, or by a signal handler.
TEST(WriteTable, CancelledWriteKeepsTheOldFile) {
  struct sigaction action {}, before {};
  action.sa_handler = [](int) { g_cancel_by_signal = 1; };
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &before), 0);
  enum class How { before_the_call, by_a_thread, by_a_signal };
  for (const How how : {How::before_the_call, How::by_a_thread, How::by_a_signal}) {
    SCOPED_TRACE(static_cast<int>(how));
    ScratchDir dir;
    const std::string path = dir / "t.dat";
    test::write_file(path, "an older table");
    int flag = how == How::before_the_call ? 1 : 0;
    g_cancel_by_signal = 0;
    const volatile int* cancel = how == How::by_a_signal ? &g_cancel_by_signal : &flag;
    std::thread canceller([&] {
      if (how == How::before_the_call || !has_file_open_in(::getpid(), dir.path())) return;
      if (how == How::by_a_thread) __atomic_store_n(&flag, 1, __ATOMIC_RELAXED);
      else ::kill(::getpid(), SIGUSR1);
    });
    long reports = -1;
    EXPECT_EQ(vantrel_write_table_cancellable(3071, 3000, path.c_str(), &reports, cancel), VANTREL_ECANCELED);
    canceller.join();
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(test::directory_entries(dir.path()), std::set<std::string>{"t.dat"});
    EXPECT_EQ(test::read_file(path), "an older table");
  }
  ::sigaction(SIGUSR1, &before, nullptr);
  // Never set, the flag changes nothing.
  ScratchDir dir;
  const int never = 0;
  long reports = -1;
  ASSERT_EQ(vantrel_write_table_cancellable(-151, 1, (dir / "t.dat").c_str(), &reports, &never), VANTREL_OK);
  EXPECT_EQ(reports, 0);
  EXPECT_TRUE(test::read_file(dir / "t.dat") == small_table());
}

// A write that fails half-way (a file size limit) gives EIO, removes the
// temporary and leaves the file at the destination as it was.
TEST(WriteTable, FailedWriteKeepsTheOldFile) {
  ScratchDir dir;
  const std::string path = dir / "t.dat";
  test::write_file(path, "an older table");
  const int s = in_child([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{100000, 100000};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 100;
    return vantrel_write_table(-151, 1, path.c_str());
  });
  EXPECT_EQ(s, VANTREL_EIO);
  EXPECT_EQ(test::directory_entries(dir.path()), std::set<std::string>{"t.dat"});
  EXPECT_EQ(test::read_file(path), "an older table");
}

// No memory to be had: every call returns a status, none lets an exception
// out.  Each call runs in a child whose address space can grow by only a
// few MB, with a file name far longer than that (made before the limit):
// the reader runs out of memory copying it, the writer refuses it before
// allocating anything (as the system would refuse it); the writer with a
// short name runs out of memory once the child has taken every byte it
// may.  The child's exit status is the call's status, or 99 for an
// exception.
TEST(CInterface, NoMemoryIsAStatusNeverAnException) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer does not throw std::bad_alloc when memory runs out";
#endif
  ScratchDir dir;
  const std::string table = dir / "t.dat";
  ASSERT_EQ(vantrel_write_table(-151, 1, table.c_str()), VANTREL_OK);
  const std::string long_name = dir / std::string(std::size_t{1} << 26, 'n');
  const std::string short_name = dir / "w.dat";
  const auto take_all_memory = [] {
    for (std::size_t size = std::size_t{1} << 20; size >= 16; size /= 2) {
      void* volatile taken = nullptr;
      do taken = std::malloc(size);
      while (taken != nullptr);
    }
  };
  struct Case { const char* call; std::function<int()> run; int status; };
  const Case cases[] = {
      {"table_open", [&] {
         vantrel_table* t = nullptr;
         return vantrel_table_open(long_name.c_str(), &t);
       }, VANTREL_ENOMEM},
      {"write_table, long name", [&] { return vantrel_write_table(-151, 1, long_name.c_str()); }, VANTREL_EOPEN},
      {"write_table, no memory left", [&] {
         take_all_memory();
         return vantrel_write_table(-151, 1, short_name.c_str());
       }, VANTREL_ENOMEM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    const int s = in_child([&] {
      long pages = 0;
      if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
      }
      if (pages <= 0) return 100;
      const rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t{8} << 20);
      const rlimit limit{room, room};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) return 100;
      try {
        return c.run();
      } catch (...) {
        return 99;
      }
    });
    EXPECT_EQ(s, c.status);
  }
  EXPECT_EQ(test::directory_entries(dir.path()), std::set<std::string>{"t.dat"});
}

// Calls on several threads at once share nothing: each file is its own
// table, byte for byte.
TEST(WriteTable, ConcurrentCallsGiveCorrectFiles) {
  ScratchDir dir;
  struct Case { int lmax, ketamax; std::string path; std::size_t bytes; const char* sha256; int status = -1; };
  Case cases[] = {
      {1500, 3000, dir / "a.dat", 2172296, "e8af0ff30af8c1ff84679566649f6e919451f0199dc40dbffe0aef8fce2ba203"},
      {-151, 1, dir / "b.dat", 622384, "ab89ebeccfb4c6bcd815f59b3084a41dac8fd4e27b7f449b2cdffcd165093034"},
      {-151, 1, dir / "c.dat", 622384, "ab89ebeccfb4c6bcd815f59b3084a41dac8fd4e27b7f449b2cdffcd165093034"},
  };
  std::vector<std::thread> threads;
  for (Case& c : cases)
    threads.emplace_back([&c] { c.status = vantrel_write_table(c.lmax, c.ketamax, c.path.c_str()); });
  for (std::thread& t : threads) t.join();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.status, VANTREL_OK);
    const std::string bytes = test::read_file(c.path);
    EXPECT_EQ(bytes.size(), c.bytes);
    EXPECT_EQ(test::sha256_hex(bytes), c.sha256);
  }
  EXPECT_EQ(test::directory_entries(dir.path()), (std::set<std::string>{"a.dat", "b.dat", "c.dat"}));
}

}  // namespace
}  // namespace vantrel
