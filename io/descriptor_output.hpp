// Text handed to a file descriptor without any buffering in the program:
// the building block of console lines, the pause's texts and diagnostics.
// Whatever ends the process, nothing written through it is left behind in a
// buffer.
#pragma once

#include <cstddef>
#include <string_view>

namespace vantrel::io {

// Hands `size` bytes to the descriptor, retrying after EINTR and continuing
// after a partial write.  Returns 0, the errno of the failing call, or -1
// when the system accepted nothing without giving a reason.
int write_all(int fd, const char* data, std::size_t size);

// Text assembled in a fixed buffer and written in one call when it fits; a
// longer text is written in buffer-sized pieces.  The first failure is kept
// and later output dropped.  Allocates nothing.
class DescriptorOutput {
 public:
  explicit DescriptorOutput(int fd) : fd_(fd) {}

  DescriptorOutput(const DescriptorOutput&) = delete;
  DescriptorOutput& operator=(const DescriptorOutput&) = delete;

  DescriptorOutput& operator<<(std::string_view s);
  DescriptorOutput& operator<<(long long value);

  // Writes what is buffered; returns 0 or the failure (see write_all).
  int flush();

 private:
  int fd_;
  int error_ = 0;
  std::size_t length_ = 0;
  char buffer_[4096];
};

}  // namespace vantrel::io
