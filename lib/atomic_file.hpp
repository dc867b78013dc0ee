// A file that appears whole or not at all: written to a temporary file in
// the destination's directory, flushed to the disk, then renamed over the
// destination.  Until commit() succeeds the destination is untouched; a
// file that is not committed (a failure, an exception) has its temporary
// removed when it is destroyed.
//
// The new file gets the permissions any new file gets (0666 less the
// umask); an existing destination is replaced, not rewritten in place (a
// symbolic link at the destination is replaced by the file itself).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vantrel::lib {

class AtomicFile {
 public:
  AtomicFile() = default;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  // Creates the temporary file beside `path`.  VANTREL_OK, or
  // VANTREL_EOPEN when it cannot be created (no such directory, no right
  // to write there, a destination that exists and is not a regular file:
  // a directory, a device, a FIFO; an empty name).
  int open(const char* path);

  // Appends bytes (buffered).  VANTREL_OK or VANTREL_EIO.
  int write(const void* bytes, std::size_t size);

  // Writes what is buffered, flushes the file to the disk and renames it
  // over the destination.  VANTREL_OK or VANTREL_EIO.
  int commit();

 private:
  int flush();
  void discard();

  std::string path_, temp_;
  int fd_ = -1;
  std::vector<unsigned char> buffer_;
};

}  // namespace vantrel::lib
