#include "lib/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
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

// Symbolic links followed from the path to the file, at most: the
// system's own limit for one path (past it, a loop).
constexpr int kMaxLinks = 40;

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

// The temporary's name for one attempt: `.NAME.<16 hex digits>.tmp`.
std::string temporary_name(const std::string& name, unsigned attempt) {
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".%016llx", static_cast<unsigned long long>(name_seed(attempt)));
  std::string temp(1, '.');
  temp.append(name, 0, kNameKept).append(suffix).append(".tmp");
  return temp;
}

// How a directory is opened to be named by the *at() calls: O_PATH (Linux)
// opens no data and needs no read permission; elsewhere it is opened for
// reading.
#if defined(O_PATH)
constexpr int kDirectoryHandle = O_PATH;
#else
constexpr int kDirectoryHandle = O_RDONLY;
#endif

// Opens (kDirectoryHandle) the directory part of `path`, relative to the directory
// `at` for a relative path, and sets `name` to its last part (empty for a
// path that ends in '/').  -1 when the directory cannot be opened.
int open_directory_of(int at, const std::string& path, std::string& name) {
  const std::size_t slash = path.rfind('/');
  name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd;
  do {
    fd = ::openat(at, dir.c_str(), kDirectoryHandle | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

#if defined(O_TMPFILE)
// "/proc/self/fd/N": the name through which an unnamed file is linked.
std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Whether the unnamed file `fd` can be given a name: its /proc/self/fd
// entry leads to it (no /proc mounted: it cannot).
bool can_link(int fd) {
  struct stat a {}, b {};
  return ::fstat(fd, &a) == 0 && ::stat(descriptor_path(fd).c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}
#endif

}  // namespace

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlinkat(dir_, temp_.c_str(), 0);
  temp_.clear();
  if (dir_ >= 0) ::close(dir_);
  dir_ = -1;
  exists_ = false;
}

// Finds the destination: the directory and name of the file the path
// names, with the symbolic links at its end followed (those inside the
// directory part the system follows itself).
int AtomicFile::resolve(const char* path) {
  const std::size_t length = std::strlen(path);
  if (length == 0 || length >= PATH_MAX) return VANTREL_EOPEN;
  dir_ = open_directory_of(AT_FDCWD, path, name_);
  if (dir_ < 0) return VANTREL_EOPEN;
  for (int links = 0;; ++links) {
    if (name_.empty()) return VANTREL_EOPEN;
    struct stat st {};
    if (::fstatat(dir_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return VANTREL_EOPEN;
      exists_ = false;  // created by commit(), as opening the path would create it
      return VANTREL_OK;
    }
    if (!S_ISLNK(st.st_mode)) {
      // Renamed over, a directory, a device or a FIFO would be replaced by
      // a regular file.
      if (!S_ISREG(st.st_mode)) return VANTREL_EOPEN;
      exists_ = true;
      old_ = st;
      return VANTREL_OK;
    }
    if (links == kMaxLinks) return VANTREL_EOPEN;
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(dir_, name_.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return VANTREL_EOPEN;
    target.resize(static_cast<std::size_t>(n));
    // A relative target is read from the link's own directory.
    const int next = open_directory_of(dir_, target, name_);
    ::close(dir_);
    dir_ = next;
    if (dir_ < 0) return VANTREL_EOPEN;
  }
}

int AtomicFile::create_temporary() {
#if defined(O_TMPFILE)
  if (temporary_ == Temporary::unnamed_if_possible) {
    int fd;
    do {
      fd = ::openat(dir_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 && can_link(fd)) {
      fd_ = fd;
      return VANTREL_OK;
    }
    // No unnamed files in this file system (or no way to name one): the
    // named temporary below.
    if (fd >= 0) ::close(fd);
  }
#endif
  // (Unnamed files are Linux's: elsewhere every temporary has a name.)
  for (unsigned attempt = 0; attempt < 64; ++attempt) {
    std::string temp = temporary_name(name_, attempt);
    int fd;
    do {
      fd = ::openat(dir_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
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

// The replaced file's owner, group and permission bits, as far as the
// caller may give them (an owner or a group it may not give stays the
// caller's).  Set-user-ID and set-group-ID bits are not carried over.
void AtomicFile::keep_attributes() {
  if (!exists_) return;
  struct stat now {};
  if (::fstat(fd_, &now) == 0 && (now.st_uid != old_.st_uid || now.st_gid != old_.st_gid)) {
    const bool owner_given = ::fchown(fd_, old_.st_uid, old_.st_gid) == 0;
    if (!owner_given && now.st_gid != old_.st_gid) {
      const int group_given = ::fchown(fd_, static_cast<uid_t>(-1), old_.st_gid);
      static_cast<void>(group_given);  // if not, the group stays the caller's too
    }
  }
  // The caller's own new file: fchmod does not fail on it.
  const int mode_given = ::fchmod(fd_, old_.st_mode & 0777);
  static_cast<void>(mode_given);
}

int AtomicFile::open(const char* path) {
  discard();
  if (const int s = resolve(path); s != VANTREL_OK) {
    discard();
    return s;
  }
  if (const int s = create_temporary(); s != VANTREL_OK) {
    discard();
    return s;
  }
  keep_attributes();
  buffer_.reserve(kBufferSize);
  return VANTREL_OK;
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

// The unnamed temporary gets its name beside the destination (linkat
// cannot replace a file, so the rename that follows does).
int AtomicFile::link_unnamed() {
#if !defined(O_TMPFILE)
  return VANTREL_EIO;  // never reached: every temporary has a name
#else
  const std::string proc = descriptor_path(fd_);
  for (unsigned attempt = 0; attempt < 64; ++attempt) {
    std::string temp = temporary_name(name_, attempt);
    int r = ::linkat(AT_FDCWD, proc.c_str(), dir_, temp.c_str(), AT_SYMLINK_FOLLOW);
    if (r != 0 && errno != EEXIST) r = ::linkat(fd_, "", dir_, temp.c_str(), AT_EMPTY_PATH);
    if (r == 0) {
      temp_ = std::move(temp);
      return VANTREL_OK;
    }
    if (errno != EEXIST) return VANTREL_EIO;
  }
  return VANTREL_EIO;
#endif
}

int AtomicFile::commit() {
  if (fd_ < 0) return VANTREL_EIO;
  if (flush() != VANTREL_OK || ::fsync(fd_) != 0) return VANTREL_EIO;
  if (temp_.empty() && link_unnamed() != VANTREL_OK) return VANTREL_EIO;
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) return VANTREL_EIO;
  if (::renameat(dir_, temp_.c_str(), dir_, name_.c_str()) != 0) return VANTREL_EIO;
  temp_.clear();  // it is the destination now
  // The rename itself reaches the disk with the directory.
  const int dfd = ::openat(dir_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return VANTREL_OK;
}

}  // namespace vantrel::lib
