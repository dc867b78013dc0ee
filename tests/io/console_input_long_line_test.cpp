// Lines of any length pass through the reads in fixed memory: a 10 MB line
// is read from a regular file with no allocation at all, and the next line
// is intact afterwards.
#include "io/input_source.hpp"
#include "io/list_directed.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

namespace {

// Counts the allocations made through operator new while armed.
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

}  // namespace

// The replacement pair works on malloc/free; GCC cannot see that operator
// new is replaced too and would flag every delete as mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace vantrel::io {
namespace {

constexpr std::size_t kLong = 10 * 1024 * 1024;

// An unlinked regular file: `head`, `filler` repeated to kLong bytes, `tail`.
struct LongFile {
  std::FILE* file = std::tmpfile();
  LongFile(const std::string& head, char filler, const std::string& tail) {
    if (file == nullptr) {
      ADD_FAILURE() << "tmpfile failed";
      return;
    }
    std::fwrite(head.data(), 1, head.size(), file);
    const std::string chunk(64 * 1024, filler);
    for (std::size_t n = 0; n < kLong; n += chunk.size()) std::fwrite(chunk.data(), 1, chunk.size(), file);
    std::fwrite(tail.data(), 1, tail.size(), file);
    std::fflush(file);
    ::lseek(fileno(file), 0, SEEK_SET);
  }
  ~LongFile() {
    if (file != nullptr) std::fclose(file);
  }
  int fd() const { return fileno(file); }
};

struct CountAllocations {
  CountAllocations() {
    g_allocations = 0;
    g_counting = true;
  }
  ~CountAllocations() { g_counting = false; }
};

std::string field_text(const NameField& f) { return std::string(f.data(), f.size()); }

TEST(InputLongLine, NameFieldTakesTheFirst80) {
  LongFile file("name:", 'n', "\nnext\n");
  InputSource in(file.fd());
  NameField first, second;
  ReadStatus s1, s2;
  {
    CountAllocations counting;
    s1 = read_name_line(in, first);
    s2 = read_name_line(in, second);
  }
  EXPECT_EQ(g_allocations, 0);
  ASSERT_EQ(s1, ReadStatus::ok);
  EXPECT_EQ(field_text(first), "name:" + std::string(75, 'n'));
  ASSERT_EQ(s2, ReadStatus::ok);
  EXPECT_EQ(field_text(second), "next" + std::string(76, ' '));
}

TEST(InputLongLine, RestOfAValueLineIsDiscarded) {
  LongFile file("12 34 ", 'w', "\r\nnext\n");
  InputSource in(file.fd());
  std::int32_t a = 0, b = 0;
  NameField next;
  ReadStatus s1, s2;
  {
    CountAllocations counting;
    s1 = parse_two_integers(in, a, b);
    s2 = read_name_line(in, next);
  }
  EXPECT_EQ(g_allocations, 0);
  ASSERT_EQ(s1, ReadStatus::ok);
  EXPECT_EQ(a, 12);
  EXPECT_EQ(b, 34);
  ASSERT_EQ(s2, ReadStatus::ok);
  EXPECT_EQ(field_text(next), "next" + std::string(76, ' '));
}

// Numbers 10 MB long: leading zeros of a whole number; a decimal number
// whose digits lie far from the point, scaled back by its exponent.
TEST(InputLongLine, LongNumbers) {
  struct Case {
    std::string head;
    char filler;
    std::string tail;
    std::int32_t first, second;
  };
  const std::string big_exp = std::to_string(kLong + 1);
  const Case cases[] = {
      {"-", '0', "7 8\n", -7, 8},
      // 0.000...05 * 10^(kLong + 1) = 5
      {"0.", '0', "5e" + big_exp + " 9\n", 5, 9},
      // 1000...0.5 * 10^-kLong = 1 + a tiny fraction
      {"1", '0', ".5e-" + std::to_string(kLong) + " 9\n", 1, 9},
      // 2.999...9 rounds to the double 3.0
      {"2.", '9', " -2.", 3, -2},
      // a truth value: everything after the letter up to the separator is ignored
      {"T", 'x', " F\n", -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head + "<" + c.filler + " x 10 MB>" + c.tail);
    LongFile file(c.head, c.filler, c.tail);
    InputSource in(file.fd());
    std::int32_t a = 0, b = 0;
    ReadStatus s;
    {
      CountAllocations counting;
      s = parse_two_integers(in, a, b);
    }
    EXPECT_EQ(g_allocations, 0);
    ASSERT_EQ(s, ReadStatus::ok);
    EXPECT_EQ(a, c.first);
    EXPECT_EQ(b, c.second);
  }
}

TEST(InputLongLine, PauseAnswerTakes79AtATime) {
  LongFile file("", 'p', "\n");
  InputSource in(file.fd());
  char answer[80];
  std::size_t length = 0;
  ASSERT_EQ(read_pause_answer(in, answer, length), ReadStatus::ok);
  EXPECT_EQ(std::string(answer, length), std::string(79, 'p'));
  // The rest of the line comes as further answers, then the end of input.
  std::size_t total = length, answers = 1;
  ReadStatus s;
  {
    CountAllocations counting;
    while ((s = read_pause_answer(in, answer, length)) == ReadStatus::ok) {
      total += length;
      ++answers;
    }
  }
  EXPECT_EQ(g_allocations, 0);
  EXPECT_EQ(s, ReadStatus::end_of_file);
  EXPECT_EQ(total, kLong);
  EXPECT_EQ(answers, (kLong + 78) / 79);
}

}  // namespace
}  // namespace vantrel::io
