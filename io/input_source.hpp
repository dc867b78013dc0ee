// Standard input (or bytes in memory) taken as lines, one item at a time.
// This is the operating-system side of console input: how bytes are taken
// from a descriptor, how line ends are recognised, what a failed read
// looks like.  It knows nothing of what the lines mean; the reads that
// interpret them are in list_directed.hpp.
#pragma once

#include <cstddef>
#include <string_view>

namespace vantrel::io {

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
  // the middle of it; at the start of a line it does nothing.  Returns false
  // when a system read failed (see os_error()), true otherwise.
  bool finish_line();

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

}  // namespace vantrel::io
