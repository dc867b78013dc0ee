// The console input layer: lines, the list-directed read of two integers,
// the name field and the pause answer, over memory, pipes and files.
#include "io/input_source.hpp"
#include "io/list_directed.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vantrel::io {
namespace {

using namespace std::string_view_literals;

// Turns line feed, carriage return, tab and NUL into visible two-character escapes so that
// SCOPED_TRACE shows each input exactly; for example "12\r\n" is printed as the six characters
// 12\r\n.
std::string printable(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default: out += c;
    }
  }
  return out;
}

// Copies all 80 bytes of the field, padding included, so a comparison also checks the trailing
// blanks and any byte the read left untouched.
std::string field_text(const NameField& f) { return std::string(f.data(), f.size()); }

// Builds the expected field: the text blank-filled to 80 bytes, or cut to 80 if longer; "next"
// becomes next followed by 76 blanks.
std::string padded(std::string_view s) {
  std::string out(s);
  out.resize(80, ' ');
  return out;
}

// The read end of a pipe holding `bytes`, with the write end closed.
struct PipeWithBytes {
  // Both ends start at -1, so if pipe() fails the later write and close act on an invalid
  // descriptor and fail with EBADF instead of touching another open file.
  int fd[2] = {-1, -1};
  // Every byte is written before any reader exists, so the content must fit in the pipe's buffer
  // or this blocking write would never return. Closing the write end afterwards lets the reader
  // see end of input after the last byte instead of waiting for more.
  explicit PipeWithBytes(std::string_view bytes) {
    if (::pipe(fd) != 0) ADD_FAILURE() << "pipe: " << std::strerror(errno);
    if (::write(fd[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      ADD_FAILURE() << "short write into the pipe";
    ::close(fd[1]);
  }
  // Only the read end remains open here; the constructor already closed the write end.
  ~PipeWithBytes() { ::close(fd[0]); }
  int read_end() const { return fd[0]; }
  // Reads until read() returns 0, which happens once the buffered bytes are used up because no
  // writer is left, so the result is exactly what the InputSource did not take.
  std::string remaining() const {
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
};

// An unlinked regular file holding `bytes`, positioned at its start.
struct FileWithBytes {
  // tmpfile() creates a file that has no name and is removed when it is closed.
  std::FILE* file = std::tmpfile();
  // fflush moves the bytes from the stdio buffer into the file, and lseek on the descriptor
  // rewinds it, because the InputSource reads the raw descriptor and never sees the stdio buffer
  // or its position.
  explicit FileWithBytes(std::string_view bytes) {
    if (file == nullptr) {
      ADD_FAILURE() << "tmpfile: " << std::strerror(errno);
      return;
    }
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fflush(file);
    ::lseek(fileno(file), 0, SEEK_SET);
  }
  ~FileWithBytes() {
    if (file != nullptr) std::fclose(file);
  }
  // The descriptor the InputSource reads; it stays open until the destructor calls fclose.
  int fd() const { return fileno(file); }
};

// ---------------------------------------------------------------------------
// Two integers

constexpr auto ok = ReadStatus::ok;
// Short names keep each table row to one line.
constexpr auto eof = ReadStatus::end_of_file;
constexpr auto syntax = ReadStatus::syntax_error;
constexpr auto conversion = ReadStatus::conversion_error;
// An empty optional in a row means the integer must still hold the value it had before the read.
constexpr std::optional<std::int32_t> keep = std::nullopt;  // the integer keeps its value

// One row of the two-integer table; first and second are checked whatever the status, so a failing
// read is also shown to leave earlier values written and later ones alone.
struct IntCase {
  std::string_view input;
  ReadStatus status;
  std::optional<std::int32_t> first, second;  // expected, also after a failure
  // Compared only after an ok read, to show where the read left the input.
  const char* next;  // the following line as the name read sees it; nullptr: end of input
};

// The first 11 rows give the same pair in different layouts, so they differ only in separators,
// blank lines and line ends.
const IntCase kIntCases[] = {
    // Layouts of the same pair.
    {"12 34\n", ok, 12, 34, nullptr},
    {"12,34\n", ok, 12, 34, nullptr},
    {"12 , 34\n", ok, 12, 34, nullptr},
    {"12\n34\n", ok, 12, 34, nullptr},
    {"\n  \n12\n\n\t\n34\n", ok, 12, 34, nullptr},
    {"\t 12\t\t34  \n", ok, 12, 34, nullptr},
    {"12\n, 34\n", ok, 12, 34, nullptr},
    {"12,\n\n34\n", ok, 12, 34, nullptr},   // a line end never makes an empty value
    {"12 34\r\n", ok, 12, 34, nullptr},
    {"12\r\n34\r\nname\r\n", ok, 12, 34, "name"},
    {"12 34", ok, 12, 34, nullptr},         // last line without a line feed
    // The read ends with its line; the next read gets the following line.
    {"12 34 word\nname\n", ok, 12, 34, "name"},
    {"12 34\nname\n", ok, 12, 34, "name"},
    {"12\n34 56 junk\nname\n", ok, 12, 34, "name"},
    {"12 34,\nname\n", ok, 12, 34, "name"},
    // Slash.
    {"12/\nname\n", ok, 12, keep, "name"},
    {"12 / 34\nname\n", ok, 12, keep, "name"},
    {"/\nname\n", ok, keep, keep, "name"},
    {"/ 12 34\n56 78\n", ok, keep, keep, "56 78"},
    {"T/\n", ok, -1, keep, nullptr},
    // Empty values from commas.
    {",34\n", ok, keep, 34, nullptr},
    {" , 34\n", ok, keep, 34, nullptr},
    {"12,,\nname\n", ok, 12, keep, "name"},
    {"12 ,\n, 34\nname\n", ok, 12, keep, "name"},
    {",,\n", ok, keep, keep, nullptr},
    {", ,5\n", ok, keep, keep, nullptr},
    {",\n\n,\n", ok, keep, keep, nullptr},
    // Repeat counts.
    {"2*12\n", ok, 12, 12, nullptr},
    {"3*7\nname\n", ok, 7, 7, "name"},
    {"1*5 7\n", ok, 5, 7, nullptr},
    {"1*5,7\n", ok, 5, 7, nullptr},
    {"2*\nname\n", ok, keep, keep, "name"},
    {"2*", ok, keep, keep, nullptr},
    {"1* 5\n", ok, keep, 5, nullptr},
    {"1*,5\n", ok, keep, 5, nullptr},
    {"1*\n5\n", ok, keep, 5, nullptr},
    {"12 1*\n", ok, 12, keep, nullptr},
    {"2*/\n", ok, keep, keep, nullptr},
    {"2*-5\n", ok, -5, -5, nullptr},
    {"2*1.5e1\n", ok, 15, 15, nullptr},
    {"2*.T.\n", ok, -1, -1, nullptr},
    {"02*9\n", ok, 9, 9, nullptr},
    {"99999999999*5\n", conversion, keep, keep, nullptr},
    {"0*5 1\n", syntax, keep, keep, nullptr},
    {"*5\n", syntax, keep, keep, nullptr},
    {"2**5\n", syntax, keep, keep, nullptr},
    {"2*3*4\n", syntax, keep, keep, nullptr},
    {"+2*5\n", syntax, keep, keep, nullptr},
    {"2.*5\n", syntax, keep, keep, nullptr},
    {"2 *5\n", syntax, 2, keep, nullptr},
    // Whole numbers, taken exactly.
    {"+5 -0\n", ok, 5, 0, nullptr},
    {"-2147483648 2147483647\n", ok, -2147483648, 2147483647, nullptr},
    {"000000000000000000000012 -0000000000000000000\n", ok, 12, 0, nullptr},
    {"2147483648\n", conversion, keep, keep, nullptr},
    {"-2147483649\n", conversion, keep, keep, nullptr},
    {"1 99999999999\n", conversion, 1, keep, nullptr},
    {"99999999999999999999999999999999\n", conversion, keep, keep, nullptr},
    // Numbers with a point or an exponent: nearest double, truncated.
    {"2.7 -2.5\n", ok, 2, -2, nullptr},
    {"1.5E3 1.5d3\n", ok, 1500, 1500, nullptr},
    {"1.5e+3 15D-1\n", ok, 1500, 1, nullptr},
    {".5 5.\n", ok, 0, 5, nullptr},
    {"-.9 -0.0\n", ok, 0, 0, nullptr},
    {"1e3 -1E-1\n", ok, 1000, 0, nullptr},
    {"2147483647.9 -2147483648.9\n", ok, 2147483647, -2147483648, nullptr},
    {"0.99999999999999999999 214748364.79e1\n", ok, 1, 2147483647, nullptr},
    {"2147483647.9999999999\n", conversion, keep, keep, nullptr},  // rounds to 2^31
    {"2147483647999999999999999999e-18\n", conversion, keep, keep, nullptr},  // likewise
    {"2147483647999999e-6 0\n", ok, 2147483647, 0, nullptr},
    {"2147483648.0\n", conversion, keep, keep, nullptr},
    {"1e10\n", conversion, keep, keep, nullptr},
    {"-1e10\n", conversion, keep, keep, nullptr},
    {"1e999999999999999999999\n", conversion, keep, keep, nullptr},
    {"1e-999999999999999999999 0e999999999999\n", ok, 0, 0, nullptr},
    {"5.e1 -.5D+1\n", ok, 50, -5, nullptr},  // a point with digits on one side only
    // Not numbers.
    {"5. 1e\n", syntax, 5, keep, nullptr},
    {"1e+\n", syntax, keep, keep, nullptr},
    {"-\n", syntax, keep, keep, nullptr},
    {"- 1\n", syntax, keep, keep, nullptr},
    {".\n", syntax, keep, keep, nullptr},
    {"+.e5\n", syntax, keep, keep, nullptr},
    {"12a 3\n", syntax, keep, keep, nullptr},
    {"1.5.3\n", syntax, keep, keep, nullptr},
    {"1e5e3\n", syntax, keep, keep, nullptr},
    {"1e5.3\n", syntax, keep, keep, nullptr},
    {"1e+-1\n", syntax, keep, keep, nullptr},
    {"1e1-\n", syntax, keep, keep, nullptr},
    {"+-1\n", syntax, keep, keep, nullptr},
    {"1e2*3\n", syntax, keep, keep, nullptr},
    {"1+5\n", syntax, keep, keep, nullptr},
    {"5-\n", syntax, keep, keep, nullptr},
    {"1q3\n", syntax, keep, keep, nullptr},
    {"12;34\n", syntax, keep, keep, nullptr},
    {"12\r34\n", syntax, keep, keep, nullptr},  // a CR not before a LF is a character
    {"1\0 2\n"sv, syntax, keep, keep, nullptr},
    {"abc\n", syntax, keep, keep, nullptr},
    {"12 abc\n", syntax, 12, keep, nullptr},
    {"x1\n", syntax, keep, keep, nullptr},
    {"'12'\n", syntax, keep, keep, nullptr},
    {"\"12\"\n", syntax, keep, keep, nullptr},
    {"(1,2)\n", syntax, keep, keep, nullptr},
    {"nan inf\n", syntax, keep, keep, nullptr},
    {"..T\n", syntax, keep, keep, nullptr},
    {"-T\n", syntax, keep, keep, nullptr},
    // Truth values.
    {"t f\n", ok, -1, 0, nullptr},
    {"TRUE .false.\n", ok, -1, 0, nullptr},
    {"T1 Fx'(*\n", ok, -1, 0, nullptr},
    {".t,.F\n", ok, -1, 0, nullptr},
    // End of input before both integers are dealt with.
    {"", eof, keep, keep, nullptr},
    {"\n\n \t\n", eof, keep, keep, nullptr},
    {"12\n", eof, 12, keep, nullptr},
    {"12", eof, 12, keep, nullptr},
    {"12,\n", eof, 12, keep, nullptr},
    {"12 ,", eof, 12, keep, nullptr},
    {"1*\n", eof, keep, keep, nullptr},
};

TEST(InputTwoIntegers, TableOfInputs) {
  // Each row runs from two starting pairs: a read that writes 0 looks the same as keep when
  // starting from {0, 0}, but not when starting from the second pair.
  const std::int32_t starts[][2] = {{0, 0}, {1234567, -7654321}};
  for (const IntCase& c : kIntCases) {
    for (const auto& start : starts) {
      SCOPED_TRACE("input \"" + printable(c.input) + "\" from " + std::to_string(start[0]) + "," +
                   std::to_string(start[1]));
      // This source reads from memory, so no descriptor is involved.
      InputSource in(c.input);
      std::int32_t first = start[0], second = start[1];
      EXPECT_EQ(parse_two_integers(in, first, second), c.status);
      // value_or turns keep into the starting value, so a single check covers both a written and a
      // kept integer.
      EXPECT_EQ(first, c.first.value_or(start[0]));
      EXPECT_EQ(second, c.second.value_or(start[1]));
      // The table gives the following line only for successful reads, so the position after a
      // failure is not checked.
      if (c.status != ok) continue;
      // A name read that returns the expected next line shows that the integer read took the rest
      // of its own line and nothing beyond it.
      NameField next;
      if (c.next == nullptr) {
        EXPECT_EQ(read_name_line(in, next), eof);
      } else {
        ASSERT_EQ(read_name_line(in, next), ok);
        EXPECT_EQ(field_text(next), padded(c.next));
      }
    }
  }
}

// A read that begins after another read stopped in the middle of a line
// never looks at what that line still holds.
TEST(InputTwoIntegers, StartsOnAFreshLine) {
  // 85 characters are more than one pause answer of 79 holds, so 6 x's stay on the line when the
  // integer read starts.
  const std::string input = std::string(85, 'x') + "\n5 6\n";
  InputSource in(input);
  char answer[80];
  std::size_t length = 0;
  ASSERT_EQ(read_pause_answer(in, answer, length), ok);
  EXPECT_EQ(length, 79u);
  std::int32_t a = 0, b = 0;
  // Reading 5 and 6 here, not a syntax error, shows that the 6 leftover x's were skipped.
  EXPECT_EQ(parse_two_integers(in, a, b), ok);
  EXPECT_EQ(a, 5);
  EXPECT_EQ(b, 6);
}

// The dialogue as the program holds it: limits, file name, pause answers.
TEST(InputDialogue, DialogueSequence) {
  // The leading CRLF is a blank line that the integer read skips; "ignored" is discarded together
  // with the rest of its line; the empty line between "c" and "continue" gives an empty answer.
  InputSource in("\r\n1500, 3000 ignored\r\n  table.dat \r\nc\n\ncontinue\n"sv);
  std::int32_t lmax = 0, ketamax = 0;
  ASSERT_EQ(parse_two_integers(in, lmax, ketamax), ok);
  EXPECT_EQ(lmax, 1500);
  EXPECT_EQ(ketamax, 3000);
  NameField name;
  ASSERT_EQ(read_name_line(in, name), ok);
  // The name read keeps leading and trailing blanks and removes only the CRLF that ends the line.
  EXPECT_EQ(field_text(name), padded("  table.dat "));
  char answer[80];
  std::size_t length = 0;
  const char* const answers[] = {"c", "", "continue"};
  for (const char* want : answers) {
    ASSERT_EQ(read_pause_answer(in, answer, length), ok);
    EXPECT_EQ(std::string(answer, length), want);
  }
  EXPECT_EQ(read_pause_answer(in, answer, length), eof);
  // Once at the end, further reads keep returning end of file instead of failing some other way.
  EXPECT_EQ(read_pause_answer(in, answer, length), eof);  // stays at the end
}

// ---------------------------------------------------------------------------
// Name field

TEST(InputNameField, TableOfLines) {
  // Digits 0 to 9 repeat, so the point where the line is cut shows in the field's last characters:
  // the first 80 end with 9.
  const std::string hundred = [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += static_cast<char>('0' + i % 10);
    return s;
  }();
  struct Case {
    std::string input;
    ReadStatus status;
    std::string field;  // before padding
    const char* next;   // the following line; nullptr: end of input
  };
  // Each row gives the line, the expected status, the field before padding, and the line the next
  // read should see.
  const Case cases[] = {
      {hundred + "\nnext\n", ok, hundred.substr(0, 80), "next"},
      {std::string(80, 'a') + "\nnext\n", ok, std::string(80, 'a'), "next"},
      {std::string(81, 'a') + "b\nnext\n", ok, std::string(80, 'a'), "next"},
      {"\nnext\n", ok, "", "next"},
      {"name.dat", ok, "name.dat", nullptr},
      {"name.dat\r\n", ok, "name.dat", nullptr},
      {"name.dat\r", ok, "name.dat\r", nullptr},       // no line feed after the CR
      {"a\rb\r\r\nnext\n", ok, "a\rb\r", "next"},     // only the CR before the LF goes
      {std::string(" a,\tb \0c  \n", 11), ok, std::string(" a,\tb \0c  ", 10), nullptr},
      {"", eof, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("input \"" + printable(c.input) + "\"");
    InputSource in(c.input);
    NameField field;
    // The field is filled with '#' first, so any byte the read does not write, padding included,
    // shows up in the comparison.
    field.fill('#');
    ASSERT_EQ(read_name_line(in, field), c.status);
    // After end of file the table says nothing about the field's contents.
    if (c.status != ok) continue;
    EXPECT_EQ(field_text(field), padded(c.field));
    if (c.next == nullptr) {
      EXPECT_EQ(read_name_line(in, field), eof);
    } else {
      ASSERT_EQ(read_name_line(in, field), ok);
      EXPECT_EQ(field_text(field), padded(c.next));
    }
  }
}

// After a pause answer takes 79 of the 85 x's, the name read must skip the other 6 and return the
// next line.
TEST(InputNameField, AfterAPauseThatStoppedMidLine) {
  const std::string input = std::string(85, 'x') + "\nname\n";
  InputSource in(input);
  char answer[80];
  std::size_t length = 0;
  ASSERT_EQ(read_pause_answer(in, answer, length), ok);
  NameField field;
  ASSERT_EQ(read_name_line(in, field), ok);
  EXPECT_EQ(field_text(field), padded("name"));
}

// ---------------------------------------------------------------------------
// Pause answer

TEST(InputPauseAnswer, TableOfInputs) {
  // 79 characters is the longest answer one read returns, because the 80-byte buffer also holds
  // the terminating NUL.
  const std::string a79(79, 'a');
  struct Case {
    std::string input;
    std::vector<std::string> answers;  // read in turn, then end of input
  };
  const Case cases[] = {
      {"c\n", {"c"}},
      {"\n", {""}},
      {"", {}},
      {"abc", {"abc"}},
      {" CONT \r\n", {" CONT "}},
      {"a\rb\n", {"a\rb"}},
      {"\tc\t\n", {"\tc\t"}},
      {a79 + "\nb\n", {a79, "b"}},             // a line of exactly 79 is taken whole
      {a79 + "\r\nb\n", {a79, "b"}},
      {a79 + "x\n", {a79, "x"}},                // the rest stays for the next answer
      {a79 + "\r\r\n", {a79, "\r"}},
      {std::string(200, 'z') + "\n", {std::string(79, 'z'), std::string(79, 'z'), std::string(42, 'z')}},
      {std::string("ab\0cd\nnext\n", 11), {"ab", "next"}},
      {std::string("\0xyz\n", 5), {""}},
      // NUL ends the answer; the rest of the 79 characters goes with it,
      // characters beyond them stay for the next answer.
      {std::string(78, 'a') + std::string(1, '\0') + "zz\n", {std::string(78, 'a'), "zz"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("input \"" + printable(c.input) + "\"");
    InputSource in(c.input);
    char answer[80];
    // Starts outside the allowed range, so every successful read must set the length itself for
    // the check against 79 to pass.
    std::size_t length = 99;
    for (const std::string& want : c.answers) {
      ASSERT_EQ(read_pause_answer(in, answer, length), ok);
      ASSERT_LE(length, 79u);
      EXPECT_EQ(std::string(answer, length), want);
      // Each answer is NUL-terminated at its length, which is why 79 characters plus the
      // terminator fill the 80-byte buffer.
      EXPECT_EQ(answer[length], '\0');
    }
    EXPECT_EQ(read_pause_answer(in, answer, length), eof);
  }
}

// ---------------------------------------------------------------------------
// Pipes: nothing beyond the line a read consumes leaves the pipe.

TEST(InputPipe, NoByteBeyondTheCurrentLineIsTaken) {
  enum class Read { integers, name, pause };
  struct Case {
    std::string input;
    Read read;
    std::string rest;  // what the pipe still holds afterwards
  };
  // 100 characters are more than the 80-byte name field, so the name read has to consume the rest
  // of the line past the field.
  const std::string long_line = std::string(100, 'x') + "\n";
  const Case cases[] = {
      {"12 34 extra\nsecond line\n", Read::integers, "second line\n"},
      {"12 34\nsecond line\n", Read::integers, "second line\n"},
      {"12 34\r\nsecond\r\n", Read::integers, "second\r\n"},
      {"\n12\n34\nthird\n", Read::integers, "third\n"},
      {"12/ 7\nnext\n", Read::integers, "next\n"},
      {"first\nsecond\n", Read::name, "second\n"},
      {"first\r\nsecond\n", Read::name, "second\n"},
      {long_line + "second\n", Read::name, "second\n"},
      {"c\nrest\n", Read::pause, "rest\n"},
      {"c\r\nrest\n", Read::pause, "rest\n"},
      {std::string(79, 'c') + "\nrest\n", Read::pause, "rest\n"},
  };
  // A pipe cannot be rewound, so any byte the source read past the current line would be missing
  // from remaining().
  for (const Case& c : cases) {
    SCOPED_TRACE("input \"" + printable(c.input) + "\"");
    PipeWithBytes pipe(c.input);
    InputSource in(pipe.read_end());
    switch (c.read) {
      case Read::integers: {
        std::int32_t a = 0, b = 0;
        EXPECT_EQ(parse_two_integers(in, a, b), ok);
        break;
      }
      case Read::name: {
        NameField field;
        EXPECT_EQ(read_name_line(in, field), ok);
        break;
      }
      case Read::pause: {
        char answer[80];
        std::size_t length = 0;
        EXPECT_EQ(read_pause_answer(in, answer, length), ok);
        break;
      }
    }
    // remaining() reads the same pipe the source read, so it returns exactly the bytes the source
    // left.
    EXPECT_EQ(pipe.remaining(), c.rest);
  }
}

// The same source keeps the position for the next read over a pipe.
TEST(InputPipe, ReadsInTurn) {
  // 90 y's give two pause answers, 79 and then the remaining 11, before the integer line and the
  // name line.
  PipeWithBytes pipe(std::string(90, 'y') + "\n7 8\nout.dat\n");
  InputSource in(pipe.read_end());
  char answer[80];
  std::size_t length = 0;
  ASSERT_EQ(read_pause_answer(in, answer, length), ok);
  ASSERT_EQ(read_pause_answer(in, answer, length), ok);
  EXPECT_EQ(std::string(answer, length), std::string(11, 'y'));
  std::int32_t a = 0, b = 0;
  ASSERT_EQ(parse_two_integers(in, a, b), ok);
  EXPECT_EQ(a, 7);
  EXPECT_EQ(b, 8);
  NameField field;
  ASSERT_EQ(read_name_line(in, field), ok);
  EXPECT_EQ(field_text(field), padded("out.dat"));
  // The name line was the last one, so the next read finds end of input.
  EXPECT_EQ(read_name_line(in, field), eof);
}

// ---------------------------------------------------------------------------
// Regular files are read in blocks; the lines still come out in order.

TEST(InputRegularFile, FollowingReadsSeeTheirLines) {
  // The first value line crosses the first block boundary.
  const std::string input = std::string(5000, ' ') + "12\n34 junk " + std::string(5000, 'j') +
                            "\r\nfile name\nc\n";
  // 5000 leading blanks put "12" past the first 4096 bytes, so the integer read needs more than
  // one block to reach its value.
  FileWithBytes file(input);
  InputSource in(file.fd());
  std::int32_t a = 0, b = 0;
  ASSERT_EQ(parse_two_integers(in, a, b), ok);
  EXPECT_EQ(a, 12);
  EXPECT_EQ(b, 34);
  NameField field;
  ASSERT_EQ(read_name_line(in, field), ok);
  EXPECT_EQ(field_text(field), padded("file name"));
  char answer[80];
  std::size_t length = 0;
  ASSERT_EQ(read_pause_answer(in, answer, length), ok);
  EXPECT_EQ(std::string(answer, length), "c");
  EXPECT_EQ(read_pause_answer(in, answer, length), eof);
}

// The second name read returns "next", which shows the CR at the end of one block and the LF at
// the start of the next were taken as a single line end, with no empty line between them.
TEST(InputRegularFile, CrAndLfSplitAcrossBlocks) {
  // 4095 characters, then CR as the last byte of the first 4096-byte block
  // and LF as the first byte of the next.
  const std::string input = std::string(4095, 'n') + "\r\nnext\n";
  FileWithBytes file(input);
  InputSource in(file.fd());
  NameField field;
  ASSERT_EQ(read_name_line(in, field), ok);
  ASSERT_EQ(read_name_line(in, field), ok);
  EXPECT_EQ(field_text(field), padded("next"));
}

// ---------------------------------------------------------------------------
// Failing reads

TEST(InputReadError, ReportedWithTheSystemError) {
  // On Linux, read() on a directory descriptor fails with EISDIR, which gives a read error that
  // every call can reproduce.
  const int dir = ::open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  {
    InputSource in(dir);
    std::int32_t a = 3, b = 4;
    EXPECT_EQ(parse_two_integers(in, a, b), ReadStatus::read_error);
    EXPECT_EQ(in.os_error(), EISDIR);
    // A failed read leaves both integers at their starting values 3 and 4.
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 4);
  }
  {
    // A new source on the same directory shows that the name read and the pause read also return
    // read_error and record errno.
    InputSource in(dir);
    NameField field;
    EXPECT_EQ(read_name_line(in, field), ReadStatus::read_error);
    char answer[80];
    std::size_t length = 0;
    EXPECT_EQ(read_pause_answer(in, answer, length), ReadStatus::read_error);
    EXPECT_EQ(in.os_error(), EISDIR);
  }
  ::close(dir);

  // A descriptor that is not open.
  int unused = ::dup(0);
  ASSERT_GE(unused, 0);
  ::close(unused);
  // The descriptor number was duplicated and then closed, so it is not open and reading it fails
  // with EBADF.
  InputSource closed(unused);
  NameField field;
  EXPECT_EQ(read_name_line(closed, field), ReadStatus::read_error);
  EXPECT_EQ(closed.os_error(), EBADF);
}

// The handler does nothing; it exists so that SIGUSR1 interrupts the read instead of ending the
// process through the default action.
extern "C" void note_signal(int) {}

// A signal that interrupts a waiting read does not fail it.
TEST(InputReadError, InterruptedReadIsRetried) {
  // The value-initialized sigaction starts with every field zero, and the handler, mask and flags
  // are then set explicitly.
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = note_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the read returns EINTR
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

  int fd[2];
  ASSERT_EQ(::pipe(fd), 0);
  // The id of the thread that will block in the read, so pthread_kill delivers SIGUSR1 to that
  // thread and not to some other one.
  const pthread_t reader = ::pthread_self();
  // The first 50 ms give the main thread time to block in the read on the empty pipe; the second
  // 50 ms pass between the interrupting signal and the data arriving.
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::pthread_kill(reader, SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const char line[] = "7 8\n";
    (void)!::write(fd[1], line, sizeof line - 1);
    ::close(fd[1]);
  });
  InputSource in(fd[0]);
  std::int32_t a = 0, b = 0;
  // Blocks until the writer sends its line; an EINTR on the way must lead to another read, not a
  // failed status.
  const ReadStatus status = parse_two_integers(in, a, b);
  // The writer is joined before closing the read end, so it has finished writing and closing its
  // own end.
  writer.join();
  ::close(fd[0]);
  ::sigaction(SIGUSR1, &previous, nullptr);
  // If the read failed, the message shows the errno the source recorded.
  EXPECT_EQ(status, ok) << "errno " << in.os_error();
  EXPECT_EQ(a, 7);
  EXPECT_EQ(b, 8);
}

// ---------------------------------------------------------------------------
// The process-wide source reads descriptor 0.

TEST(InputConsoleSource, ReadsStandardInput) {
  // Keeps a copy of standard input so it can be put back after the test replaces descriptor 0.
  const int saved = ::dup(0);
  ASSERT_GE(saved, 0);
  PipeWithBytes pipe("5 6 x\nrest\n");
  // Descriptor 0 now refers to the pipe, which is what console_input() reads.
  ASSERT_EQ(::dup2(pipe.read_end(), 0), 0);
  std::int32_t a = 0, b = 0;
  const ReadStatus status = parse_two_integers(console_input(), a, b);
  // Read through the pipe's own descriptor; it shares the pipe with descriptor 0, so it shows what
  // the console read left.
  const std::string rest = pipe.remaining();
  ::dup2(saved, 0);
  ::close(saved);
  EXPECT_EQ(status, ok);
  EXPECT_EQ(a, 5);
  EXPECT_EQ(b, 6);
  EXPECT_EQ(rest, "rest\n");
  // console_input() returns the same object on every call, so its position carries over from one
  // read to the next.
  EXPECT_EQ(&console_input(), &console_input());
}

}  // namespace
}  // namespace vantrel::io
