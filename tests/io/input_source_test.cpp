// The line source alone: the items it hands out for given bytes, the same
// from memory, from a regular file and from a pipe.
#include "io/input_source.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::io {
namespace {

constexpr int kEol = InputSource::kEndOfLine;
constexpr int kEof = InputSource::kEndOfInput;

// Every item up to the end of input, and mid_line() after each one taken.
std::vector<int> items(InputSource& in, std::string& mid_line_after) {
  std::vector<int> out;
  for (;;) {
    const int item = in.peek();
    out.push_back(item);
    if (item < 0 && item != kEol) return out;  // end of input or a failed read
    in.take();
    mid_line_after += in.mid_line() ? 'm' : '.';
  }
}

TEST(InputLines, ItemsOfTheBytes) {
  struct Case {
    std::string_view bytes;
    std::vector<int> items;
  };
  const Case cases[] = {
      {"", {kEof}},
      {"\n", {kEol, kEof}},
      {"ab", {'a', 'b', kEol, kEof}},                 // a last line without a line feed
      {"a\r\nb\n", {'a', kEol, 'b', kEol, kEof}},     // CR LF is one line end
      {"\r", {'\r', kEol, kEof}},                     // a CR at the end is a character
      {"a\r\r\n", {'a', '\r', kEol, kEof}},           // only the CR before the LF goes
      {"\rb\n", {'\r', 'b', kEol, kEof}},
      {"\n\r\n", {kEol, kEol, kEof}},
      {std::string_view("\0\xff\n", 3), {0, 0xff, kEol, kEof}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    // mid_line() holds after a character and clears after a line end.
    std::string expected_mid;
    for (int item : c.items) {
      if (item >= 0) expected_mid += 'm';
      if (item == kEol) expected_mid += '.';
    }

    InputSource memory(c.bytes);
    std::string mid;
    EXPECT_EQ(items(memory, mid), c.items);
    EXPECT_EQ(mid, expected_mid);
    EXPECT_EQ(memory.peek(), kEof);  // the end of input stays

    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::fwrite(c.bytes.data(), 1, c.bytes.size(), file);
    std::fflush(file);
    ::lseek(fileno(file), 0, SEEK_SET);
    InputSource from_file(fileno(file));
    mid.clear();
    EXPECT_EQ(items(from_file, mid), c.items);
    std::fclose(file);

    int fd[2];
    ASSERT_EQ(::pipe(fd), 0);
    ASSERT_EQ(::write(fd[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    ::close(fd[1]);
    InputSource from_pipe(fd[0]);
    mid.clear();
    EXPECT_EQ(items(from_pipe, mid), c.items);
    ::close(fd[0]);
  }
}

// finish_line() drops the rest of a line only when some of it was taken.
TEST(InputLines, FinishLineDropsOnlyAStartedLine) {
  InputSource in(std::string_view("ab\ncd\n"));
  ASSERT_TRUE(in.finish_line());
  EXPECT_EQ(in.peek(), 'a');  // at the start of a line: nothing dropped
  in.take();
  ASSERT_TRUE(in.finish_line());
  EXPECT_FALSE(in.mid_line());
  EXPECT_EQ(in.peek(), 'c');
}

}  // namespace
}  // namespace vantrel::io
