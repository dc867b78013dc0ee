#include "io/record_file.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io/diagnostics.hpp"
#include "table/record_format.hpp"

namespace vantrel::io {

// ---------------------------------------------------------------------------
// Path forming.

namespace {

class PathBuilder {
 public:
  explicit PathBuilder(RecordPath& out) : out_(out) { out_.length = 0; }

  // Appends `s`; a NUL in it is stored as '?' (the text is then only shown,
  // never opened).
  void append(std::string_view s) {
    const std::size_t room = kMaxPathLength - out_.length;
    if (s.size() > room) {
      too_long_ = true;
      s = s.substr(0, room);
    }
    for (char c : s) out_.text[out_.length++] = c == '\0' ? '?' : c;
    out_.text[out_.length] = '\0';
  }

  bool too_long() const { return too_long_; }

 private:
  RecordPath& out_;
  bool too_long_ = false;
};

}  // namespace

PathForm form_record_path(std::string_view field, const PathContext& context, RecordPath& out) {
  PathBuilder path(out);

  std::size_t begin = 0;
  std::size_t end = field.size();
  while (begin < end && field[begin] == ' ') ++begin;
  while (end > begin && (field[end - 1] == ' ' || field[end - 1] == '\0')) --end;
  const std::string_view name = field.substr(begin, end - begin);

  // No file has a NUL in its name; such a name is formed only to be shown.
  const bool has_nul = name.find('\0') != std::string_view::npos;

  // "~/rest" or "~account/rest": the home directory replaces "~" or
  // "~account"; any other form is kept as typed.
  std::optional<std::string_view> home;
  std::string_view rest = name;
  if (!has_nul && name.size() >= 2 && name[0] == '~') {
    const std::size_t slash = name.find('/');
    if (slash == 1) {
      home = context.home;
      if (!home && context.account_home != nullptr) home = context.account_home("", context.context);
    } else if (slash != std::string_view::npos && context.account_home != nullptr) {
      home = context.account_home(name.substr(1, slash - 1), context.context);
    }
    if (home) rest = name.substr(slash);
  }

  const char first = home && !home->empty() ? home->front() : (rest.empty() ? '\0' : rest.front());
  if (first != '/') {
    if (!context.cwd) {
      if (home) path.append(*home);
      path.append(rest);
      return has_nul ? PathForm::embedded_nul : PathForm::needs_cwd;
    }
    path.append(*context.cwd);
    path.append("/");
  }
  if (home) path.append(*home);
  path.append(rest);
  if (has_nul) return PathForm::embedded_nul;
  return path.too_long() ? PathForm::too_long : PathForm::ok;
}

// ---------------------------------------------------------------------------
// The open table file.

namespace {

// Read by the signal handlers, hence a sig_atomic_t.
volatile std::sig_atomic_t g_fd = -1;
bool g_read_only = false;
bool g_truncate_pending = false;
// Where the last whole record ends (-1 before the file is open), and the
// size of the record being handed to the system (0 between records).  Read
// by close_record_files, which the signal handlers call.
std::atomic<off_t> g_records_end{-1};
std::atomic<off_t> g_record_in_flight{0};
static_assert(std::atomic<off_t>::is_always_lock_free, "read in signal handlers");
RecordPath g_path;

std::string_view table_name() { return g_path.view(); }

[[noreturn]] void fail_table(int number, int os_error) {
  fail_io(number, kUnitTable, table_name(), os_error);
}

// Account database lookups for "~" names, in a buffer of fixed size.
char g_account_buffer[16384];

std::optional<std::string_view> system_account_home(std::string_view account, void*) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (account.empty()) {
    ::getpwuid_r(::getuid(), &entry, g_account_buffer, sizeof g_account_buffer, &found);
  } else {
    char name[sizeof(NameField) + 1];
    if (account.size() >= sizeof name) return std::nullopt;
    std::memcpy(name, account.data(), account.size());
    name[account.size()] = '\0';
    ::getpwnam_r(name, &entry, g_account_buffer, sizeof g_account_buffer, &found);
  }
  if (found == nullptr || found->pw_dir == nullptr) return std::nullopt;
  return std::string_view(found->pw_dir);
}

int diagnostic_for_open(int error) {
  switch (error) {
    case ENOENT: return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG: return kFileNameError;
    case EACCES:
    case EPERM:
    case EROFS: return kAccessDenied;
    case ENXIO:
    case ENODEV: return kNoSuchDevice;
    default: return kOpenFailure;
  }
}

// The table never takes the slot of a standard stream: when the process was
// started with standard error (or input, or output) closed, open() would
// hand out that slot, and every diagnostic would then be written into the
// table file.
int off_standard_streams(int fd) {
  if (fd >= 0 && fd <= STDERR_FILENO) {
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int error = errno;
    ::close(fd);
    fd = moved;
    errno = error;
  }
  return fd;
}

int open_retrying(const char* path, int flags) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens the table file, never as the controlling terminal.
//
// A regular file gets an ordinary blocking open: a lease or delegation that
// another holder has on it (an NFSv4 delegation, an SMB oplock) is then
// waited for, as any program's open waits.  Anything else (a FIFO opened for
// reading, a device waiting for carrier) is opened with O_NONBLOCK, so that
// the open never waits for a peer; the descriptor is put back into blocking
// mode once it is open.
//
// The kind is read from the object the name designates at that moment,
// through an O_PATH descriptor (which opens no data, waits for nothing and
// breaks no lease), and a regular file is then opened through that
// descriptor, so that a name replaced in between cannot swap a FIFO in.
// Where /proc is missing the name is opened again instead.  A name that
// designates nothing yet is created by a non-blocking open: a new file has
// no lease to wait for.
int open_path(const char* path, int flags) {
  int fd = -1;
  const int probe = open_retrying(path, O_PATH);
  struct stat st {};
  if (probe >= 0 && ::fstat(probe, &st) == 0 && S_ISREG(st.st_mode)) {
    char again[32];
    std::snprintf(again, sizeof again, "/proc/self/fd/%d", probe);
    fd = open_retrying(again, flags & ~O_CREAT);
    if (fd < 0 && errno == ENOENT) fd = open_retrying(path, flags);
  } else {
    fd = open_retrying(path, flags | O_NONBLOCK);
    if (fd >= 0) {
      const int status = ::fcntl(fd, F_GETFL);
      if (status != -1) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    }
  }
  if (probe >= 0) {
    const int error = errno;
    ::close(probe);
    errno = error;
  }
  return off_standard_streams(fd);
}

// A diagnostic name for a path that could not be formed whole: what was
// formed, marked as cut.
void mark_cut(RecordPath& path) {
  constexpr std::string_view kMark = "...";
  if (path.length > kMaxPathLength - kMark.size()) path.length = kMaxPathLength - kMark.size();
  std::memcpy(path.text.data() + path.length, kMark.data(), kMark.size());
  path.length += kMark.size();
  path.text[path.length] = '\0';
}

void write_record(const unsigned char* bytes, std::size_t size) {
  if (g_read_only) fail_table(kWriteReadOnly, 0);
  const int fd = g_fd;

  // The file is cut to nothing directly before the first record after a
  // rewind: until then an existing file is as it was, and from then on it
  // holds only this run's records, so that an ending at any moment never
  // leaves an older table's records behind new ones.  A file of a kind that
  // cannot be cut (the system calls the request invalid, as for the null
  // device) is written as it is.
  if (g_truncate_pending) {
    if (::ftruncate(fd, 0) != 0 && errno != EINVAL) fail_table(kWriteError, errno);
    g_truncate_pending = false;
  }

  // One write hands the record over.  When the system takes only part of it
  // (the disk fills, or a file size limit falls inside the record) the rest
  // is written after it, so that a refusal comes with the system's reason;
  // the piece already in the file is taken off again when the file is
  // closed, whatever ends the process (see close_record_files).
  g_record_in_flight = static_cast<off_t>(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      fail_table(kWriteError, n < 0 ? errno : 0);
    }
  }
  g_records_end += static_cast<off_t>(size);
  g_record_in_flight = 0;
}

}  // namespace

void open_record_file(const NameField& name) {
  // From here on every ending closes the file (whole records only).
  register_ending_close(close_record_files);
  close_record_files();
  g_read_only = false;
  g_truncate_pending = false;

  char cwd_buffer[kMaxPathLength + 1];
  const char* cwd = ::getcwd(cwd_buffer, sizeof cwd_buffer);
  const int cwd_error = cwd != nullptr ? 0 : errno;
  const char* home = std::getenv("HOME");

  PathContext context;
  if (home != nullptr) context.home = home;
  if (cwd != nullptr) context.cwd = cwd;
  context.account_home = system_account_home;

  switch (form_record_path(std::string_view(name.data(), name.size()), context, g_path)) {
    case PathForm::ok: break;
    case PathForm::too_long: mark_cut(g_path); fail_table(kFileNameError, 0);
    case PathForm::embedded_nul: fail_table(kFileNameError, 0);
    case PathForm::needs_cwd:
      // A working directory deeper than the longest path gives ERANGE.
      if (cwd_error == ERANGE) fail_table(kFileNameError, 0);
      fail_table(diagnostic_for_open(cwd_error), cwd_error);
  }

  const char* path = g_path.text.data();
  int fd = open_path(path, O_RDWR | O_CREAT);
  if (fd < 0) {
    const int error = errno;
    if (error != EACCES && error != EPERM && error != EROFS) fail_table(diagnostic_for_open(error), error);
    // Writing refused: open for reading only; the first record reports it.
    // When that fails too (a file that does not exist yet, say), the refusal
    // of writing is the reason shown.
    fd = open_path(path, O_RDONLY);
    if (fd < 0) fail_table(kAccessDenied, error);
    g_read_only = true;
  }
  // One run per table file: a regular file is locked (an exclusive advisory
  // lock, released when the process ends) before anything is written, and a
  // file that another run holds is left alone.  The lock is taken without
  // waiting; the system reports a held lock as EWOULDBLOCK, whose text
  // ("Resource temporarily unavailable") does not say what is wrong, so the
  // diagnostic shows EBUSY's.  A file system that cannot lock at all is
  // written without the lock.  Devices and pipes are not locked: two runs
  // may well both write to the null device.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    int locked;
    do {
      locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0 && errno == EWOULDBLOCK) {
      ::close(fd);
      fail_table(kOpenFailure, EBUSY);
    }
  }
  g_records_end = 0;  // an opened file's position is its start
  g_record_in_flight = 0;
  g_fd = fd;
}

void rewind_record_file() {
  if (::lseek(g_fd, 0, SEEK_SET) < 0) fail_table(kRewindError, errno);
  g_truncate_pending = true;
  g_records_end = 0;
  g_record_in_flight = 0;
}

void write_int_record(std::int32_t value) {
  const auto record = table::frame_int_record(value);
  write_record(record.data(), record.size());
}

void write_real_record(double value) {
  const auto record = table::frame_real_record(value);
  write_record(record.data(), record.size());
}

void close_record_files() noexcept {
  const int fd = g_fd;
  g_fd = -1;
  if (fd < 0) return;
  // A record that reached the file only in part (a failed write, or a
  // signal between the pieces of one) is taken off, so that the file ends
  // with a whole record.  A record written whole stays, even when the
  // ending comes before its bookkeeping is done.
  const off_t end = g_records_end;
  const off_t in_flight = g_record_in_flight;
  if (end >= 0 && in_flight > 0) {
    const off_t position = ::lseek(fd, 0, SEEK_CUR);
    if (position > end && position < end + in_flight) {
      [[maybe_unused]] const int ignored = ::ftruncate(fd, end);
    }
  }
  ::close(fd);
}

}  // namespace vantrel::io
