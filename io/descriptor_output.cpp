/*
 * Writes to a descriptor without stdio: write_all loops until every byte is accepted, and
 * DescriptorOutput gathers text in a 4096-byte buffer that flush hands to write_all.
 */
#include "io/descriptor_output.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vantrel::io {

int write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write that accepts nothing would otherwise loop forever, so it is reported as -1.
    if (n == 0) return -1;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

DescriptorOutput& DescriptorOutput::operator<<(std::string_view s) {
  while (!s.empty()) {
    if (length_ == sizeof buffer_) flush();
    const std::size_t n = s.size() < sizeof buffer_ - length_ ? s.size() : sizeof buffer_ - length_;
    std::memcpy(buffer_ + length_, s.data(), n);
    length_ += n;
    s.remove_prefix(n);
  }
  return *this;
}

DescriptorOutput& DescriptorOutput::operator<<(long long value) {
  char digits[24];
  std::size_t n = 0;
  unsigned long long magnitude =
      value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  do {
    // Digits fill the array from its end, so -305 leaves "-305" in its last four bytes; 0ULL -
    // value also handles the lowest long long.
    digits[sizeof digits - 1 - n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits[sizeof digits - 1 - n++] = '-';
  return *this << std::string_view(digits + sizeof digits - n, n);
}

int DescriptorOutput::flush() {
  // Once error_ is set, buffered text is discarded rather than written, and the first failure
  // keeps being returned.
  if (error_ == 0 && length_ > 0) error_ = write_all(fd_, buffer_, length_);
  length_ = 0;
  return error_;
}

}  // namespace vantrel::io
