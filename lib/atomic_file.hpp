// A file that appears whole or not at all: written to a temporary file in
// the destination's directory, flushed to the disk, then renamed over the
// destination.  Until commit() succeeds the destination is untouched.
//
// The temporary has no name where the file system allows it (O_TMPFILE):
// a process killed while writing, by any signal, leaves nothing behind,
// since an unnamed file goes away with its last descriptor.  It gets a name
// beside the destination only in commit(), for the moment between the link
// and the rename.  Elsewhere the temporary is `.NAME.<16 hex digits>.tmp`
// from the start; a failure or an exception removes it, a kill leaves it.
//
// The destination is the file a path names, symbolic links followed: a
// link at the path stays a link and the file it names (created, when the
// link dangles) gets the new contents, as opening the path would write
// them.  A file that exists keeps its permission bits and, where the
// caller may give them, its owner and group; a new file gets the
// permissions any new file gets (0666 less the umask).
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <vector>

namespace vantrel::lib {

class AtomicFile {
 public:
  // Where the temporary lives: unnamed where the file system allows it,
  // or always named (the fallback, chosen directly by the tests).
  enum class Temporary { unnamed_if_possible, named };

  AtomicFile() = default;
  explicit AtomicFile(Temporary temporary) : temporary_(temporary) {}
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  // Creates the temporary file beside the file `path` names.  VANTREL_OK,
  // or VANTREL_EOPEN when it cannot be created (no such directory, no
  // right to write there, a destination that exists and is not a regular
  // file: a directory, a device, a FIFO; a link loop; an empty name; a path
  // of PATH_MAX characters or more, which the system would not open).
  int open(const char* path);

  // Appends bytes (buffered).  VANTREL_OK or VANTREL_EIO.
  int write(const void* bytes, std::size_t size);

  // Writes what is buffered, flushes the file to the disk and puts it in
  // the destination's place.  VANTREL_OK or VANTREL_EIO.
  int commit();

 private:
  int flush();
  void discard();
  int resolve(const char* path);
  int create_temporary();
  void keep_attributes();
  int link_unnamed();

  Temporary temporary_ = Temporary::unnamed_if_possible;
  int dir_ = -1;         // the destination's directory (O_PATH)
  std::string name_;     // the destination's name in it, links followed
  bool exists_ = false;  // whether the destination existed at open()
  struct stat old_ {};   // its attributes, when it did
  std::string temp_;     // the temporary's name in dir_ (empty: unnamed)
  int fd_ = -1;
  std::vector<unsigned char> buffer_;
};

}  // namespace vantrel::lib
