#include "lib/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

#include "vantrel.h"

namespace vantrel::lib {

namespace {

constexpr std::size_t kBufferSize = std::size_t{1} << 16;

// The longest part of the destination's name kept in the temporary's name,
// so that the temporary's name stays within the system's limit when the
// destination's does.
constexpr std::size_t kNameKept = 200;

// 64 bits that differ between calls: the process, the thread, the time and
// the attempt, mixed (splitmix64).  A name that exists already is simply
// tried again with the next attempt.
std::uint64_t mix(std::uint64_t z) {
  z += 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::uint64_t name_seed(unsigned attempt) {
  std::uint64_t z = static_cast<std::uint64_t>(::getpid());
  z = mix(z ^ std::hash<std::thread::id>{}(std::this_thread::get_id()));
  z = mix(z ^ static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  return mix(z ^ attempt);
}

}  // namespace

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

int AtomicFile::open(const char* path) {
  discard();
  path_ = path;
  if (path_.empty() || path_.back() == '/') return VANTREL_EOPEN;
  // An existing destination must be a regular file (a symbolic link to one
  // is fine): renamed over, a directory, a device or a FIFO would be
  // replaced by a regular file.
  struct stat st {};
  if (::stat(path, &st) == 0 && !S_ISREG(st.st_mode)) return VANTREL_EOPEN;

  const std::size_t slash = path_.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : path_.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  if (base.size() > kNameKept) base.resize(kNameKept);

  buffer_.reserve(kBufferSize);
  for (unsigned attempt = 0; attempt < 64; ++attempt) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%016llx",
                  static_cast<unsigned long long>(name_seed(attempt)));
    std::string temp = dir + "." + base + suffix + ".tmp";
    int fd;
    do {
      fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      fd_ = fd;
      temp_ = std::move(temp);
      return VANTREL_OK;
    }
    if (errno != EEXIST) return VANTREL_EOPEN;
  }
  return VANTREL_EOPEN;
}

int AtomicFile::flush() {
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      return VANTREL_EIO;
    }
  }
  buffer_.clear();
  return VANTREL_OK;
}

int AtomicFile::write(const void* bytes, std::size_t size) {
  if (fd_ < 0) return VANTREL_EIO;
  const auto* p = static_cast<const unsigned char*>(bytes);
  while (size > 0) {
    const std::size_t room = kBufferSize - buffer_.size();
    const std::size_t take = size < room ? size : room;
    buffer_.insert(buffer_.end(), p, p + take);
    p += take;
    size -= take;
    if (buffer_.size() == kBufferSize && flush() != VANTREL_OK) return VANTREL_EIO;
  }
  return VANTREL_OK;
}

int AtomicFile::commit() {
  if (fd_ < 0) return VANTREL_EIO;
  if (flush() != VANTREL_OK || ::fsync(fd_) != 0) return VANTREL_EIO;
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) return VANTREL_EIO;
  if (::rename(temp_.c_str(), path_.c_str()) != 0) return VANTREL_EIO;
  temp_.clear();  // it is the destination now
  // The rename itself reaches the disk with the directory.
  const std::size_t slash = path_.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return VANTREL_OK;
}

}  // namespace vantrel::lib
