// A store file as one vrn-store command uses it.
//
// The dependency keeps no lock on its files and trusts what it reads, so the
// tool puts three things between a file and the dependency:
//
// - a file lock for the command (flock): shared to read, exclusive to write,
//   so commands of several processes on one file take turns;
// - its own check of the file's head, then the dependency's verifier, so a
//   file that is not a sound store file is refused in one line before the
//   dependency has seen it;
// - for reading, a private sealed copy taken under the lock: the dependency
//   reads the copy and cannot write to it, so a read never changes the file,
//   whatever the dependency makes of it.
//
// Only regular files are opened; a FIFO or a device is refused without being
// read (the file is opened without waiting for a writer).
//
// Ownership: a StoreFile owns its descriptors; the lock and the copy go when
// it is destroyed. Not copyable. Single-threaded.
#ifndef VRNUSER_TOOLS_VRN_STORE_STORE_FILE_H_
#define VRNUSER_TOOLS_VRN_STORE_STORE_FILE_H_

#include <cstdint>
#include <string>

namespace vrnstore {

class StoreFile {
 public:
  enum class Access {
    kRead,    // a private copy of an existing store file
    kUpdate,  // the existing file itself, locked for writing
    kCreate,  // as kUpdate; a missing or empty file gets a new database
              // (a missing one is created with mode 0600)
  };

  StoreFile() = default;
  ~StoreFile();
  StoreFile(const StoreFile&) = delete;
  StoreFile& operator=(const StoreFile&) = delete;

  // Opens `path` for one command. An empty file opened with kCreate gets an
  // empty database first, with pages of `newPageSize` bytes (0: the
  // dependency's default). false, with the reason in one line (the system's
  // words, or what the file is instead), when it cannot be used; an existing
  // file was not written to then.
  bool open(const std::string& path, Access access, std::string& reason, uint32_t newPageSize = 0);

  // The name under which the dependency opens the file: the private copy,
  // or the locked file itself (not the path, which may have been replaced).
  const std::string& databasePath() const { return databasePath_; }
  // The file was empty and holds a new database now.
  bool isNew() const { return isNew_; }
  // The database's page size (0 for a new file).
  uint32_t pageSize() const { return pageSize_; }

 private:
  int fd_ = -1;
  std::string databasePath_;
  bool isNew_ = false;
  uint32_t pageSize_ = 0;
};

}  // namespace vrnstore

#endif  // VRNUSER_TOOLS_VRN_STORE_STORE_FILE_H_
