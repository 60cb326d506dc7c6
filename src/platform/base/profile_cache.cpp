// The process's open profile files (see profile_cache.h).
//
// Locks, in the order they are taken: `opening` (one thread at a time opens,
// sweeps or closes connections; a connection's own lock is taken under it),
// a connection's lock, then the table lock `mu`, which is held only to read
// or change the table and is never held while a file is opened or checked.
#include "platform/base/profile_cache.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

#include "platform/base/host_ids.h"

namespace os2::profile {
namespace {

// Connections that no handle holds, kept for the next handle on their file.
constexpr size_t kKeptIdle = 16;

class Cache {
 public:
  Cache();

  // The kept connection of a file, or null.
  ConnectionPtr find(FileId id) VRN_EXCLUDES(mu);
  void insert(ConnectionPtr c) VRN_REQUIRES(opening) VRN_EXCLUDES(mu);
  // Closes and forgets every kept connection that no longer serves the file
  // its own name leads to.
  void sweep() VRN_REQUIRES(opening) VRN_EXCLUDES(mu);
  // Every kept connection of this process, taken out of the table: at exit.
  std::vector<ConnectionPtr> takeAll() VRN_REQUIRES(opening) VRN_EXCLUDES(mu);

  util::Mutex opening;
  util::Mutex mu VRN_ACQUIRED_AFTER(opening);

 private:
  struct Entry {
    ConnectionPtr connection;
    uint64_t lastUse = 0;
  };
  // In a forked child, first lets go of the parent's connections.
  void adopt() VRN_REQUIRES(mu);
  void remove(const ConnectionPtr& c) VRN_EXCLUDES(mu);

  std::map<FileId, Entry> files_ VRN_GUARDED_BY(mu);
  uint32_t pid_ VRN_GUARDED_BY(mu) = 0;  // the process the entries belong to
  uint64_t clock_ VRN_GUARDED_BY(mu) = 0;
};

// Never destroyed: the exit handler and objects destroyed after it still
// reach it.
Cache& cache() {
  static Cache* const k = new Cache;
  return *k;
}

// A child forked while another thread opened a file or read the table must
// not inherit a held lock.
void lockForFork() VRN_NO_THREAD_SAFETY_ANALYSIS {
  cache().opening.lock();
  cache().mu.lock();
}
void unlockAfterFork() VRN_NO_THREAD_SAFETY_ANALYSIS {
  cache().mu.unlock();
  cache().opening.unlock();
}

// Closes this process's connections, so that their WAL is copied into the
// files and removed, as a process that closed every handle leaves them. A
// use after this (from a later exit handler or a static destructor) opens
// the file again.
void closeAtExit() {
  Cache& k = cache();
  util::MutexLock opening(k.opening);
  for (const ConnectionPtr& c : k.takeAll()) {
    util::MutexLock hold(c->lock);
    c->close(Connection::Closing::kAsUsual);
  }
}

Cache::Cache() {
  pthread_atfork(lockForFork, unlockAfterFork, unlockAfterFork);
  std::atexit(closeAtExit);
}

void Cache::adopt() {
  const uint32_t pid = detail::currentPid();
  if (pid_ == pid) return;
  for (auto& [id, entry] : files_) entry.connection->abandonInChild();
  files_.clear();
  pid_ = pid;
}

ConnectionPtr Cache::find(FileId id) {
  util::MutexLock hold(mu);
  adopt();
  auto it = files_.find(id);
  if (it == files_.end()) return nullptr;
  it->second.lastUse = ++clock_;
  return it->second.connection;
}

void Cache::insert(ConnectionPtr c) {
  std::vector<ConnectionPtr> evicted;  // closed after the table lock is let go
  util::MutexLock hold(mu);
  adopt();
  const FileId id = c->id();
  files_[id] = Entry{std::move(c), ++clock_};
  // Only the table holds an idle connection, and nothing can take a new
  // reference to it without the table lock.
  for (;;) {
    size_t idle = 0;
    auto oldest = files_.end();
    for (auto it = files_.begin(); it != files_.end(); ++it) {
      if (it->second.connection.use_count() != 1) continue;
      ++idle;
      if (oldest == files_.end() || it->second.lastUse < oldest->second.lastUse) oldest = it;
    }
    if (idle <= kKeptIdle) break;
    evicted.push_back(std::move(oldest->second.connection));
    files_.erase(oldest);
  }
}

void Cache::remove(const ConnectionPtr& c) {
  util::MutexLock hold(mu);
  auto it = files_.find(c->id());
  if (it != files_.end() && it->second.connection == c) files_.erase(it);
}

void Cache::sweep() {
  std::vector<ConnectionPtr> all;
  {
    util::MutexLock hold(mu);
    adopt();
    for (const auto& [id, entry] : files_) all.push_back(entry.connection);
  }
  for (const ConnectionPtr& c : all) {
    util::MutexLock hold(c->lock);
    struct stat now;
    const bool here = stat(c->file().c_str(), &now) == 0 && FileId::of(now) == c->id();
    if (here && c->serves(now)) continue;
    // Before a file of the same name is opened: its WAL and index are named
    // after the file that is there now.
    c->close(here ? Connection::Closing::kChangedInPlace : Connection::Closing::kMoved);
    hold.unlock();
    remove(c);
  }
}

std::vector<ConnectionPtr> Cache::takeAll() {
  std::vector<ConnectionPtr> all;
  util::MutexLock hold(mu);
  if (pid_ != detail::currentPid()) return all;  // the parent's, in a child: not ours to close
  for (auto& [id, entry] : files_) all.push_back(std::move(entry.connection));
  files_.clear();
  return all;
}

// The kept connection of the file `st` describes, when it still serves it.
ConnectionPtr servingConnection(Cache& k, const struct stat& st) {
  ConnectionPtr c = k.find(FileId::of(st));
  if (c == nullptr) return nullptr;
  util::MutexLock hold(c->lock);
  return c->serves(st) ? c : nullptr;
}

}  // namespace

ConnectionPtr connect(const std::string& path) {
  Cache& k = cache();
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (ConnectionPtr c = servingConnection(k, st)) return c;
  }
  util::MutexLock opening(k.opening);
  k.sweep();
  // Another thread may have opened the file while this one waited.
  if (stat(path.c_str(), &st) == 0) {
    if (ConnectionPtr c = servingConnection(k, st)) return c;
  }
  ConnectionPtr c = Connection::open(path);
  if (c != nullptr) k.insert(c);
  return c;
}

std::string absolutePath(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  std::vector<char> dir(4096);
  while (getcwd(dir.data(), dir.size()) == nullptr) {
    if (errno != ERANGE) return path;  // no working directory to name: as given
    dir.resize(dir.size() * 2);
  }
  return std::string(dir.data()) + "/" + path;
}

}  // namespace os2::profile
