/*
 * Lays out a console line (a blank, the text, an optional 12-character number, a line feed) and
 * writes it to standard output. write_line formats into a 512-byte stack buffer and sends it with
 * a single write_all. Only a longer line is streamed through DescriptorOutput instead. A failed
 * write ends the run.
 */
#include "io/console_line.hpp"

#include <unistd.h>

#include <cstring>

#include "io/descriptor_output.hpp"
#include "io/diagnostics.hpp"

namespace vantrel::io {

std::size_t format_console_line(std::string_view text, const std::int32_t* value, char* out,
                                std::size_t capacity) {
  const std::size_t length = console_line_length(text, value != nullptr);
  // Nothing is written to out unless the whole line fits, and 0 tells the caller to fall back.
  if (length > capacity) return 0;
  std::size_t n = 0;
  out[n++] = ' ';
  std::memcpy(out + n, text.data(), text.size());
  n += text.size();
  if (value != nullptr) {
    // 12 characters, right-justified, blank-filled; -2147483648 takes 11.
    char* field = out + n;
    std::memset(field, ' ', 12);
    const bool negative = *value < 0;
    // Negating in unsigned arithmetic gives 2147483648 for the lowest int32 without overflow.
    std::uint32_t magnitude = negative ? 0U - static_cast<std::uint32_t>(*value) : static_cast<std::uint32_t>(*value);
    std::size_t pos = 12;
    do {
      field[--pos] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (negative) field[--pos] = '-';
    n += 12;
  }
  out[n++] = '\n';
  return n;
}

namespace {

void write_line(std::string_view text, const std::int32_t* value) {
  char line[512];
  const std::size_t n = format_console_line(text, value, line, sizeof line);
  if (n > 0) {
    if (const int failure = write_all(STDOUT_FILENO, line, n); failure != 0) fail_console_write(failure);
    return;
  }
  // Longer than any line of the program; still laid out the same way.
  DescriptorOutput out(STDOUT_FILENO);
  out << " " << text;
  if (value != nullptr) {
    char field[16];
    // An empty text gives a 14-character line (blank, field, line feed), so dropping its first and
    // last characters leaves just the 12-character field.
    const std::size_t m = format_console_line("", value, field, sizeof field);
    out << std::string_view(field + 1, m - 2);
  }
  out << "\n";
  if (const int failure = out.flush(); failure != 0) fail_console_write(failure);
}

}  // namespace

void write_console_line(std::string_view text) { write_line(text, nullptr); }

void write_console_line(std::string_view text, std::int32_t value) { write_line(text, &value); }

}  // namespace vantrel::io
