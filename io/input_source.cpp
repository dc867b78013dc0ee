// Standard input as lines: block or byte reads from a descriptor, or bytes
// from memory, with CR LF folded into the line end.
#include "io/input_source.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vantrel::io {

InputSource::InputSource(int fd) : fd_(fd) {
  // A regular file's offset belongs to this process alone, so it may be read
  // ahead in blocks.  Anything else (terminal, pipe, socket, or a descriptor
  // fstat cannot describe) is read one byte at a time, so that no byte past
  // the current line ever leaves it.
  struct stat st;
  block_reads_ = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

InputSource::InputSource(std::string_view bytes)
    : memory_(bytes.data()), memory_end_(bytes.data() + bytes.size()), from_memory_(true) {}

int InputSource::raw_get() {
  if (raw_pending_ != kNone) {
    const int b = raw_pending_;
    raw_pending_ = kNone;
    return b;
  }
  if (at_end_) return kEndOfInput;
  if (from_memory_) {
    if (memory_ == memory_end_) {
      at_end_ = true;
      return kEndOfInput;
    }
    return static_cast<unsigned char>(*memory_++);
  }
  if (buffer_pos_ < buffer_len_) return buffer_[buffer_pos_++];
  const std::size_t want = block_reads_ ? kBlockSize : 1;
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_, want);
    if (n > 0) {
      buffer_len_ = static_cast<std::size_t>(n);
      buffer_pos_ = 1;
      return buffer_[0];
    }
    if (n == 0) {
      at_end_ = true;
      return kEndOfInput;
    }
    if (errno == EINTR) continue;
    os_error_ = errno;
    return kReadError;
  }
}

int InputSource::decode() {
  const int b = raw_get();
  if (b == '\n') return kEndOfLine;
  if (b == '\r') {
    // Only a CR directly followed by LF is part of the line end.  The byte
    // after it still belongs to this line (or is the end of input), so
    // looking at it never reaches into the next line.
    const int next = raw_get();
    if (next == '\n') return kEndOfLine;
    raw_pending_ = next;
    return '\r';
  }
  // A last line without a line feed still ends like every other line.
  if (b == kEndOfInput && mid_line_) return kEndOfLine;
  return b;
}

int InputSource::peek() {
  if (peeked_ == kNone) {
    const int item = decode();
    if (item == kReadError) return item;  // not kept: the next peek retries
    peeked_ = item;
  }
  return peeked_;
}

void InputSource::take() {
  if (peeked_ == kNone) peek();
  if (peeked_ == kEndOfLine) {
    mid_line_ = false;
  } else if (peeked_ >= 0) {
    mid_line_ = true;
  } else {
    return;  // the end of input stays where it is
  }
  peeked_ = kNone;
}

bool InputSource::finish_line() {
  while (mid_line_) {
    const int c = peek();
    if (c == kReadError) return false;
    if (c == kEndOfInput) break;
    take();
  }
  return true;
}

InputSource& console_input() {
  static InputSource source(STDIN_FILENO);
  return source;
}

}  // namespace vantrel::io
