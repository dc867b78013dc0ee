// Standard input taken as lines, and the three kinds of console read over it
// (two list-directed integers, one 80-character name field, the operator's
// answer at a pause).  These functions report failures as a status; the
// console layer (console.hpp) turns a failure into its diagnostic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "io/console.hpp"

namespace vantrel::io {

// 0 for success, otherwise the diagnostic number of the failure.
enum class ReadStatus : int {
  ok = 0,
  end_of_file = 24,
  read_error = 39,        // the system failed a read; see InputSource::os_error()
  syntax_error = 59,
  conversion_error = 64,
};

// One shared input position over a file descriptor (or, for tests and
// fuzzing, over bytes in memory).  Lines end at a line feed; one carriage
// return before it is dropped; a last line without a line feed still counts.
// When the descriptor is not a regular file, no byte beyond the current line
// is ever taken from it.
//
// The source hands out the current line one item at a time: a character
// (0..255), kEndOfLine once at the end of every line (also after a last line
// that has no line feed), then kEndOfInput for good.  kReadError reports a
// failed system read (os_error() holds its errno); it is not consumed, so a
// later peek() tries the read again.  Nothing is ever allocated: a line of
// any length passes through a fixed buffer.
class InputSource {
 public:
  static constexpr int kEndOfLine = -1;
  static constexpr int kEndOfInput = -2;
  static constexpr int kReadError = -3;

  // Reads `fd` one byte at a time unless it is a regular file, which is read
  // in blocks.  The descriptor stays open and owned by the caller.
  explicit InputSource(int fd);
  // Reads `bytes`, which must outlive the source.
  explicit InputSource(std::string_view bytes);

  InputSource(const InputSource&) = delete;
  InputSource& operator=(const InputSource&) = delete;

  // The next item, without consuming it.
  int peek();
  // Consumes the item peek() returned (a character or a line end; a no-op at
  // the end of input or after a read error).
  void take();
  // True when characters of the current line have been taken but not its end.
  bool mid_line() const { return mid_line_; }
  // Discards the rest of the current line and its end when a read stopped in
  // the middle of it; at the start of a line it does nothing.  Returns ok or
  // read_error.
  ReadStatus finish_line();

  int os_error() const { return os_error_; }

 private:
  static constexpr int kNone = -4;
  static constexpr std::size_t kBlockSize = 4096;

  int raw_get();  // next byte, kEndOfInput or kReadError
  int decode();   // next item, with CR LF folded and a final line end supplied

  int os_error_ = 0;
  int fd_ = -1;
  bool block_reads_ = false;           // regular file: read whole blocks
  const char* memory_ = nullptr;       // in-memory source: next byte
  const char* memory_end_ = nullptr;
  bool from_memory_ = false;
  unsigned char buffer_[kBlockSize];   // bytes read but not yet handed out
  std::size_t buffer_pos_ = 0;
  std::size_t buffer_len_ = 0;
  bool at_end_ = false;                // the descriptor reported end of input
  int raw_pending_ = kNone;            // the byte read after a lone CR
  int peeked_ = kNone;                 // item returned by peek(), not yet taken
  bool mid_line_ = false;
};

// The process-wide source over standard input.
InputSource& console_input();

// List-directed read of two integers; see console.hpp.  On a failure the
// integers hold whatever values had been assigned before it.
ReadStatus parse_two_integers(InputSource& in, std::int32_t& first, std::int32_t& second);

// The next whole line into the field: first 80 characters, blank padded.
ReadStatus read_name_line(InputSource& in, NameField& field);

// The operator's answer at a pause: characters up to a line feed or a NUL,
// at most 79 of them (the rest of a longer line stays for the next read).
// Returns end_of_file when input ends before any character or line end.
// On success answer[length] is a NUL.
ReadStatus read_pause_answer(InputSource& in, char (&answer)[80], std::size_t& length);

}  // namespace vantrel::io
