// One open profile file: its SQLite connection and prepared statements, how a
// file becomes one (the check of its first bytes, the first commit, WAL), and
// how it is checked again before each use; with the calling thread's last
// failure, which every profile file records through fail and failSqlite.
//
// Thread safety: a Connection is shared by the handles and the cache of the
// process that opened it; its `lock` guards the database and the state of the
// last check, and is held for the whole of each call on it. What identifies
// the file (path, full name, device and inode, the opening process) never
// changes. A forked child never locks, uses or closes its parent's
// connections (their lock may have been held by a thread the child does not
// have): only `abandonInChild` touches them.
#ifndef VRN_PLATFORM_BASE_PROFILE_CONNECTION_H_
#define VRN_PLATFORM_BASE_PROFILE_CONNECTION_H_

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <compare>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/util/mutex.h"

namespace os2::profile {

// The calling thread's last failure: always false, for `return fail(...)`.
bool fail(uint32_t code, std::string reason);
// The one place where SQLite's results become the profile calls' codes.
bool failSqlite(sqlite3* db, int rc, const std::string& path, bool writing);
uint32_t lastFailure(std::string* reason);

enum Statement { kRead, kApps, kKeys, kUpsert, kDeleteKey, kDeleteApp, kStatementCount };

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  static FileId of(const struct stat& st) { return {st.st_dev, st.st_ino}; }
  auto operator<=>(const FileId&) const = default;
};

class Connection {
 public:
  // Opens `path` as a profile (creating an empty file, making a new one a
  // profile, refusing any other file untouched); null with the failure
  // recorded.
  static std::shared_ptr<Connection> open(const std::string& path);

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Closes the database, unless it was closed or belongs to another process.
  ~Connection();

  // The name it was opened by, for messages.
  const std::string& path() const { return path_; }
  // SQLite's full name of the file: its journal and WAL are named after it.
  const std::string& file() const { return file_; }
  FileId id() const { return id_; }
  // Made by this process (not inherited through a fork).
  bool ours() const;

  // Whether this is still the profile of the file that `now` (a stat of a
  // name of it) describes: open, the same device and inode, and, when its
  // size or time changed since the last check (a checkpoint, or someone
  // writing over it), still a profile by its first bytes.
  bool serves(const struct stat& now) VRN_REQUIRES(lock);
  bool isOpen() const VRN_REQUIRES(lock) { return db_ != nullptr; }
  // How a connection is closed, by what became of its file.
  enum class Closing {
    // As SQLite closes: the last closer copies the WAL into the file and
    // removes it.
    kAsUsual,
    // Its name leads to another file now, or to none. SQLite does not copy
    // the WAL of a file that moved, and the file that takes the name would
    // take its pages too: the WAL is copied here and emptied, unless another
    // connection wrote into it since this one last looked (then the pages
    // may be the new file's, opened by another process through the same
    // names).
    kMoved,
    // Truncated or written over in place: nothing is copied into what is
    // there now.
    kChangedInPlace,
  };
  void close(Closing how) VRN_REQUIRES(lock);
  // A write was committed through this connection.
  void wrote() VRN_REQUIRES(lock) { wrote_ = true; }
  // When no handle holds it any more: its writes are copied from the WAL
  // into the file and the WAL emptied (without waiting for a reader), as
  // closing it would, so that an idle connection leaves no pages of its own
  // in a WAL that a file renamed over this one would find beside it.
  void settle() VRN_REQUIRES(lock);
  // In a forked child: lets go of the parent's connection without a
  // checkpoint, so that SQLite forgets the locks it believes this process
  // holds on the file (they were the parent's) and a connection of the
  // child's own takes real ones. Left alone, leaked, when a thread of the
  // parent held it at the fork.
  void abandonInChild();

  sqlite3* db() const VRN_REQUIRES(lock) { return db_; }
  sqlite3_stmt* statement(Statement which) const VRN_REQUIRES(lock) { return statements_[which]; }

  // One call at a time: a call is several steps on the connection.
  util::Mutex lock;

 private:
  Connection(std::string path, const struct stat& st);
  bool prepare() VRN_REQUIRES(lock);
  bool headerIsOurs() VRN_REQUIRES(lock);
  bool emptyWal() VRN_REQUIRES(lock);

  const std::string path_;
  std::string file_;  // set once while it is being opened, before it is shared
  const FileId id_;
  const uint32_t pid_;
  sqlite3* db_ VRN_GUARDED_BY(lock) = nullptr;
  std::array<sqlite3_stmt*, kStatementCount> statements_ VRN_GUARDED_BY(lock){};
  // The file as the last check saw it.
  off_t size_ VRN_GUARDED_BY(lock) = 0;
  struct timespec mtime_ VRN_GUARDED_BY(lock) {};
  bool wrote_ VRN_GUARDED_BY(lock) = false;  // since the WAL was last emptied
};

using ConnectionPtr = std::shared_ptr<Connection>;

}  // namespace os2::profile

#endif  // VRN_PLATFORM_BASE_PROFILE_CONNECTION_H_
