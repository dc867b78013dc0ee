// Fuzz entry point: the console reads over any bytes (NUL, invalid UTF-8,
// carriage returns, lines of any length, input ending anywhere).
//
// 1. The program's read sequence (two integers, the name field, then pause
//    answers until the input ends) gives the same results whether the bytes
//    come from memory, from a regular file (block reads) or from a pipe (one
//    byte per read).  Over the pipe, a read that has finished its line has
//    taken exactly the bytes up to and including that line's line feed.
// 2. The name field is the next line's first 80 characters, blank padded;
//    every pause answer is at most 79 characters, without NUL or line end.
// 3. The same bytes mapped onto the characters of a number ("0-9 . e E d D
//    + -") and read as the first of two values give what an independent
//    reading gives: the exact integer for digits only, otherwise the nearest
//    double (strtod) truncated toward zero; syntax error 59 for a malformed
//    number, 64 outside the 32-bit range.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "io/input_source.hpp"
#include "io/list_directed.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

using vantrel::io::InputSource;
using vantrel::io::NameField;
using vantrel::io::ReadStatus;

// Pipes are read one byte per system call: only inputs up to this size go
// through one, to keep the fuzzer fast.
constexpr std::size_t kPipeLimit = 2048;
// Pause answers read per input at most (each takes at least one character
// or line end, so this only bounds pathological inputs).
constexpr int kMaxAnswers = 4096;

bool is_status(ReadStatus s) {
  switch (s) {
    case ReadStatus::ok:
    case ReadStatus::end_of_file:
    case ReadStatus::read_error:
    case ReadStatus::syntax_error:
    case ReadStatus::conversion_error:
      return true;
  }
  return false;
}

// Bytes the pipe still holds (its unread part), or -1 without a pipe.
long unread(int pipe_fd) {
  if (pipe_fd < 0) return -1;
  int n = 0;
  if (::ioctl(pipe_fd, FIONREAD, &n) != 0) return -1;
  return n;
}

// After a read that finished its line, the bytes taken end with a line feed
// or are the whole input.
void check_line_boundary(std::string_view bytes, int pipe_fd) {
  const long left = unread(pipe_fd);
  if (left < 0) return;
  const std::size_t taken = bytes.size() - static_cast<std::size_t>(left);
  FUZZ_CHECK(taken == bytes.size() || (taken > 0 && bytes[taken - 1] == '\n'), bytes);
}

// The next line of `bytes` from `pos`, as the line rules define it; `pos`
// moves past its line feed.  Returns false at the end of the input.
bool next_line(std::string_view bytes, std::size_t& pos, std::string& line) {
  if (pos >= bytes.size()) return false;
  const std::size_t lf = bytes.find('\n', pos);
  const std::size_t end = lf == std::string_view::npos ? bytes.size() : lf;
  line.assign(bytes.substr(pos, end - pos));
  if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.pop_back();
  pos = lf == std::string_view::npos ? bytes.size() : lf + 1;
  return true;
}

// Runs the program's sequence of reads and records everything they give.
std::string read_sequence(InputSource& in, std::string_view bytes, int pipe_fd) {
  std::string trace;
  auto note = [&](const char* what, ReadStatus s) {
    FUZZ_CHECK(is_status(s), bytes);
    trace += what;
    trace += std::to_string(static_cast<int>(s));
    trace += ';';
  };

  std::int32_t first = -7;
  std::int32_t second = -8;
  const ReadStatus two = vantrel::io::parse_two_integers(in, first, second);
  note("two", two);
  trace += std::to_string(first) + "," + std::to_string(second) + ";";
  FUZZ_CHECK(two != ReadStatus::read_error, bytes);
  if (two != ReadStatus::ok) return trace;
  FUZZ_CHECK(!in.mid_line(), bytes);
  check_line_boundary(bytes, pipe_fd);

  NameField field;
  field.fill('#');
  const ReadStatus name = vantrel::io::read_name_line(in, field);
  note("name", name);
  if (name != ReadStatus::ok) {
    FUZZ_CHECK(name == ReadStatus::end_of_file, bytes);
    return trace;
  }
  trace.append(field.data(), field.size());
  trace += ';';
  FUZZ_CHECK(!in.mid_line(), bytes);
  check_line_boundary(bytes, pipe_fd);

  for (int k = 0; k < kMaxAnswers; ++k) {
    char answer[80];
    std::memset(answer, '#', sizeof answer);
    std::size_t length = 99;
    const ReadStatus s = vantrel::io::read_pause_answer(in, answer, length);
    note("pause", s);
    if (s != ReadStatus::ok) {
      FUZZ_CHECK(s == ReadStatus::end_of_file, bytes);
      break;
    }
    FUZZ_CHECK(length <= 79 && answer[length] == '\0', bytes);
    FUZZ_CHECK(std::memchr(answer, '\0', length) == nullptr, bytes);
    FUZZ_CHECK(std::memchr(answer, '\n', length) == nullptr, bytes);
    trace.append(answer, length);
    trace += ';';
    if (!in.mid_line()) check_line_boundary(bytes, pipe_fd);
  }
  return trace;
}

// The name read on its own, from the start, against the line rules.
void check_name_field(std::string_view bytes) {
  InputSource in(bytes);
  NameField field;
  const ReadStatus s = vantrel::io::read_name_line(in, field);
  std::size_t pos = 0;
  std::string line;
  if (!next_line(bytes, pos, line)) {
    FUZZ_CHECK(s == ReadStatus::end_of_file, bytes);
    return;
  }
  FUZZ_CHECK(s == ReadStatus::ok, bytes);
  std::string expected = line.substr(0, 80);
  expected.resize(80, ' ');
  FUZZ_CHECK(std::string_view(field.data(), field.size()) == expected, bytes);
  // The next read starts on the following line.
  std::string following;
  const bool more = next_line(bytes, pos, following);
  char answer[80];
  std::size_t length = 0;
  const ReadStatus t = vantrel::io::read_pause_answer(in, answer, length);
  FUZZ_CHECK((t == ReadStatus::ok) == more, bytes);
  if (more) {
    std::string want = following.substr(0, 79);
    want = want.substr(0, want.find('\0'));
    FUZZ_CHECK(std::string_view(answer, length) == want, bytes);
  }
}

// --- An independent reading of one number -----------------------------------

constexpr char kNumberAlphabet[] = "0123456789.eEdD+-";

struct Expected {
  ReadStatus status;
  std::int32_t value;
};

Expected read_number(const std::string& s) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::string digits;  // integer digits
  bool mantissa_digit = false;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
    digits += s[i++];
    mantissa_digit = true;
  }
  bool point = false;
  if (i < s.size() && s[i] == '.') {
    point = true;
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
      ++i;
      mantissa_digit = true;
    }
  }
  if (!mantissa_digit) return {ReadStatus::syntax_error, 0};
  bool exponent = false;
  if (i < s.size() && std::strchr("eEdD", s[i]) != nullptr) {
    exponent = true;
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    bool exponent_digit = false;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
      ++i;
      exponent_digit = true;
    }
    if (!exponent_digit) return {ReadStatus::syntax_error, 0};
  }
  if (i != s.size()) return {ReadStatus::syntax_error, 0};

  if (!point && !exponent) {
    const std::size_t nz = digits.find_first_not_of('0');
    const std::string significant = nz == std::string::npos ? "0" : digits.substr(nz);
    if (significant.size() > 10) return {ReadStatus::conversion_error, 0};
    const long long v = std::stoll(significant) * (negative ? -1 : 1);
    if (v < INT32_MIN || v > INT32_MAX) return {ReadStatus::conversion_error, 0};
    return {ReadStatus::ok, static_cast<std::int32_t>(v)};
  }
  std::string c = s;
  for (char& ch : c)
    if (ch == 'd' || ch == 'D') ch = 'e';
  const double x = std::strtod(c.c_str(), nullptr);
  if (!(x > -2147483649.0 && x < 2147483648.0)) return {ReadStatus::conversion_error, 0};
  return {ReadStatus::ok, static_cast<std::int32_t>(std::trunc(x))};
}

void check_number(std::string_view bytes) {
  if (bytes.empty()) return;
  std::string token;
  token.reserve(bytes.size());
  for (unsigned char b : bytes) token += kNumberAlphabet[b % (sizeof kNumberAlphabet - 1)];
  const Expected want = read_number(token);
  const std::string line = token + " 7\n";
  InputSource in(line);
  std::int32_t first = -7;
  std::int32_t second = -8;
  const ReadStatus got = vantrel::io::parse_two_integers(in, first, second);
  FUZZ_CHECK(got == want.status, token);
  if (got == ReadStatus::ok) {
    FUZZ_CHECK(first == want.value, token);
    FUZZ_CHECK(second == 7, token);
  } else {
    FUZZ_CHECK(first == -7 && second == -8, token);
  }
}

// --- The same bytes over a regular file and over a pipe -----------------------

int memory_file(std::string_view bytes) {
  const int fd = ::memfd_create("fuzz-input", MFD_CLOEXEC);
  FUZZ_CHECK(fd >= 0, std::string_view(std::strerror(errno)));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    FUZZ_CHECK(n > 0, std::string_view(std::strerror(errno)));
    done += static_cast<std::size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

// A pipe holding the bytes, its writing end closed; -1 when it cannot hold them.
int filled_pipe(std::string_view bytes) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  if (bytes.size() > 65536) ::fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(bytes.size()));
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  const ssize_t n = bytes.empty() ? 0 : ::write(fds[1], bytes.data(), bytes.size());
  ::close(fds[1]);
  if (n != static_cast<ssize_t>(bytes.size())) {
    ::close(fds[0]);
    return -1;
  }
  return fds[0];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  InputSource memory(bytes);
  const std::string from_memory = read_sequence(memory, bytes, -1);

  const int file = memory_file(bytes);
  {
    InputSource in(file);
    FUZZ_CHECK(read_sequence(in, bytes, -1) == from_memory, bytes);
  }
  ::close(file);

  if (size <= kPipeLimit) {
    const int pipe = filled_pipe(bytes);
    if (pipe >= 0) {
      InputSource in(pipe);
      FUZZ_CHECK(read_sequence(in, bytes, pipe) == from_memory, bytes);
      ::close(pipe);
    }
  }

  check_name_field(bytes);
  check_number(bytes);
  return 0;
}
