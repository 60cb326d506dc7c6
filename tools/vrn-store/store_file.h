// A store file as one vrn-store command uses it.
//
// The dependency keeps no lock on its files, trusts what it reads, and writes
// a file in place without a journal: a write that fails part way (a full
// disk) leaves a file it can no longer read. So the tool puts four things
// between a file and the dependency:
//
// - a file lock for the command (flock): shared to read, exclusive to write,
//   so commands of several processes on one file take turns;
// - its own check of the file's head, then the dependency's verifier, so a
//   file that is not a sound store file is refused in one line before the
//   dependency has seen it;
// - for reading, a private sealed copy taken under the lock: the dependency
//   reads the copy and cannot write to it, so a read never changes the file;
// - for writing, a working copy beside the file: the dependency writes the
//   copy, and commit() puts it in the file's place (fsync of the copy, rename
//   over the file, fsync of the directory) while the lock is still held. A
//   command that fails, or never commits, leaves the file byte for byte as
//   it was and nothing beside it.
//
// The lock across a replace. A writer replaces the file it locked, so a
// command that opened the old file and waited for its lock finds, once it
// has the lock, that the name stands for another file now; it then opens the
// name again and waits for the new file's lock, until the file it holds
// locked is the one the name stands for. A reader that holds the lock reads
// the file it opened to the end, replaced or not. A writer holds the new
// file's lock from before it takes the name, so nobody uses the new file
// before the writer is done with it. A missing file that a writer creates is
// first put in place empty and already locked, so that no other command sees
// it unlocked.
//
// What a replace keeps: the name (a symbolic link stays a link and the file
// it leads to is replaced), the permission bits, and the owner and group
// where the system lets the tool set them. Other hard links to the file keep
// the old content. The directory must be writable.
//
// Only regular files are opened; a FIFO or a device is refused without being
// read (the file is opened without waiting for a writer).
//
// Ownership: a StoreFile owns its descriptors and its working copy; the
// locks go, and an uncommitted copy is removed, when it is destroyed. Not
// copyable. Single-threaded.
#ifndef VRNUSER_TOOLS_VRN_STORE_STORE_FILE_H_
#define VRNUSER_TOOLS_VRN_STORE_STORE_FILE_H_

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "working_copy.h"

namespace vrnstore {

class StoreFile {
 public:
  enum class Access {
    kRead,    // a private copy of an existing store file
    kUpdate,  // a working copy of the existing file, locked for writing
    kCreate,  // as kUpdate; a missing or empty file gets a new database
              // (a missing one is made with mode 0600)
  };

  StoreFile() = default;
  ~StoreFile();
  StoreFile(const StoreFile&) = delete;
  StoreFile& operator=(const StoreFile&) = delete;

  // Opens `path` for one command. A new database (for a missing or empty
  // file opened with kCreate) gets pages of `newPageSize` bytes (0: the
  // dependency's default). false, with the reason in one line (the system's
  // words, or what the file is instead), when it cannot be used; the file was
  // not written to then.
  bool open(const std::string& path, Access access, std::string& reason, uint32_t newPageSize = 0);

  // Whether `path` names the file this command opened (the same file through
  // another name or link included). false when it names none.
  bool isFile(const std::string& path) const;

  // For kUpdate and kCreate, once the dependency has closed the database:
  // puts the working copy in the file's place. false with the reason when
  // that failed; the file is then as it was.
  bool commit(std::string& reason);

  // The name under which the dependency opens the file: the private copy or
  // the working copy (not the path, which may be replaced meanwhile).
  const std::string& databasePath() const { return databasePath_; }
  // The file was missing or empty and the copy holds a new database.
  bool isNew() const { return isNew_; }
  // The database's page size (0 for a new file).
  uint32_t pageSize() const { return pageSize_; }

 private:
  bool openForReading(const std::string& path, std::string& reason);
  bool openForWriting(const std::string& path, Access access, std::string& reason);

  int fd_ = -1;       // the file, locked (writes), or its sealed copy (reads)
  dev_t device_ = 0;  // the file opened
  ino_t inode_ = 0;
  std::string target_;            // where a write puts its copy (links resolved)
  bool madePlaceholder_ = false;  // the file was missing and is ours, empty
  WorkingCopy copy_;
  std::string databasePath_;
  bool isNew_ = false;
  uint32_t pageSize_ = 0;
};

}  // namespace vrnstore

#endif  // VRNUSER_TOOLS_VRN_STORE_STORE_FILE_H_
