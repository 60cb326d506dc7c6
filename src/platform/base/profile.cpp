// Profiles on SQLite: the handle table and the calls themselves. The files
// and their connections are profile_connection.cpp's; which connection serves
// a file now is profile_cache.cpp's.
#include "vrnuser/platform/profile.h"

#include <pthread.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/host_ids.h"
#include "platform/base/profile_cache.h"
#include "platform/base/profile_connection.h"

namespace os2 {
namespace {

using profile::Connection;
using profile::ConnectionPtr;
using profile::fail;
using profile::failSqlite;
using profile::Statement;

// Handles: generation in the high 16 bits (1..0x7FFF, so a handle is never
// 0 or one of the system's predefined negative handles), slot + 1 below.
constexpr size_t kMaxHandles = 4096;

// --- Handles ----------------------------------------------------------------------

// A handle names the file it was opened on, by its absolute name; the
// connection it used last is kept to spare the cache's table on the next use.
struct Slot {
  uint16_t generation = 0;
  bool open = false;
  std::string file;
  ConnectionPtr connection;
};

struct Table {
  util::Mutex mu;
  std::vector<Slot> slots VRN_GUARDED_BY(mu);
  // The user profile: its file is chosen at the first use in each process.
  Slot user VRN_GUARDED_BY(mu);
  uint32_t userPid VRN_GUARDED_BY(mu) = 0;
};

// Never destroyed: static destructors that close handles still reach it.
Table& table() {
  static Table* const t = new Table;
  return *t;
}

// A child forked while another thread held the table must not inherit a
// held lock.
void lockTableForFork() VRN_NO_THREAD_SAFETY_ANALYSIS { table().mu.lock(); }
void unlockTableAfterFork() VRN_NO_THREAD_SAFETY_ANALYSIS { table().mu.unlock(); }
[[maybe_unused]] const int g_atfork =
    pthread_atfork(lockTableForFork, unlockTableAfterFork, unlockTableAfterFork);

// Makes the directories of the user profile: missing ones 0700, existing ones
// as they are.
bool makeDirectories(const std::string& file) {
  for (size_t at = file.find('/', 1); at != std::string::npos; at = file.find('/', at + 1)) {
    std::string dir = file.substr(0, at);
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      return fail(PMERR_OPENING_INI_FILE, dir + ": " + std::strerror(errno));
    }
  }
  return true;
}

// The open slot of `hini`, or null. Called with the table lock.
Slot* slotOf(Table& t, HINI hini) VRN_REQUIRES(t.mu) {
  if (hini == HINI_USERPROFILE) return &t.user;
  size_t index = (hini & 0xFFFF) - 1;
  if (hini == 0 || index >= t.slots.size() || t.slots[index].generation != (hini >> 16) ||
      !t.slots[index].open) {
    return nullptr;
  }
  return &t.slots[index];
}

// The file of a handle and the connection it used last; false with the
// failure recorded.
bool lookup(HINI hini, std::string* file, ConnectionPtr* last) {
  Table& t = table();
  util::MutexLock hold(t.mu);
  if (hini == HINI_USERPROFILE && t.userPid != detail::currentPid()) {
    std::string path = userProfilePath();
    if (path.empty())
      return fail(PMERR_OPENING_INI_FILE, "the user profile: no home directory is known");
    if (!makeDirectories(path)) return false;
    t.user.file = std::move(path);
    t.user.connection = nullptr;
    t.user.open = true;
    t.userPid = detail::currentPid();
  }
  Slot* slot = slotOf(t, hini);
  if (slot == nullptr) return fail(PMERR_INVALID_INI_FILE_HANDLE, "not an open profile handle");
  *file = slot->file;
  *last = slot->connection;
  return true;
}

// Keeps `c` as the connection of `hini`, unless the handle was closed since.
void remember(HINI hini, const ConnectionPtr& c) {
  ConnectionPtr replaced;  // let go after the table lock
  Table& t = table();
  util::MutexLock hold(t.mu);
  Slot* slot = slotOf(t, hini);
  if (slot != nullptr) replaced = std::exchange(slot->connection, c);
}

// Runs `body(connection)` with the connection of the file the handle names
// now, locked for the whole call. The connection the handle used last serves
// when the file at its name is still the file it has open (see
// Connection::serves); else the cache gives the one that serves it now.
template <typename Body>
bool withConnection(HINI hini, Body body) {
  std::string file;
  ConnectionPtr c;
  if (!lookup(hini, &file, &c)) return false;
  // A forked child never locks its parent's connection: a thread of the
  // parent may have held it at the fork.
  if (c != nullptr && c->ours()) {
    util::MutexLock hold(c->lock);
    struct stat st;
    if (stat(file.c_str(), &st) == 0 && c->serves(st)) return body(*c);
  }
  // A connection handed out can be closed before it is locked, when its file
  // is replaced in that moment: then once more.
  for (int attempt = 0; attempt < 2; ++attempt) {
    c = profile::connect(file);
    if (c == nullptr) return false;
    remember(hini, c);
    util::MutexLock hold(c->lock);
    if (c->isOpen()) return body(*c);
  }
  return fail(PMERR_OPENING_INI_FILE, file + ": the file was replaced while it was being used");
}

// --- Statements -------------------------------------------------------------------

// A statement bound for one use and reset when the call is done, so that no
// read transaction outlives the call.
class Bound {
 public:
  Bound(Connection& c, Statement which) VRN_REQUIRES(c.lock) : s_(c.statement(which)) {}
  ~Bound() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  Bound(const Bound&) = delete;
  Bound& operator=(const Bound&) = delete;

  void name(int at, const char* text) {
    sqlite3_bind_blob(s_, at, text, static_cast<int>(std::strlen(text)), SQLITE_STATIC);
  }
  void value(int at, const void* data, uint32_t size) {
    if (size == 0) {
      sqlite3_bind_zeroblob(s_, at, 0);  // an empty value, not an SQL NULL
    } else {
      sqlite3_bind_blob64(s_, at, data, size, SQLITE_STATIC);
    }
  }
  int step() { return sqlite3_step(s_); }
  const void* blob() { return sqlite3_column_blob(s_, 0); }
  uint32_t bytes() { return static_cast<uint32_t>(sqlite3_column_bytes(s_, 0)); }

 private:
  sqlite3_stmt* s_;
};

bool validName(const char* name) { return name != nullptr && *name != 0; }

bool write(Connection& c, const char* app, const char* key, const void* data, uint32_t size)
    VRN_REQUIRES(c.lock) {
  if (!validName(app) || (key != nullptr && *key == 0)) {
    return fail(PMERR_INVALID_PARM, "an application or key name that is null or empty");
  }
  Statement which = key == nullptr    ? profile::kDeleteApp
                    : data == nullptr ? profile::kDeleteKey
                                      : profile::kUpsert;
  Bound s(c, which);
  s.name(1, app);
  if (key != nullptr) s.name(2, key);
  if (which == profile::kUpsert) s.value(3, data, size);
  int rc = s.step();
  if (rc != SQLITE_DONE) return failSqlite(c.db(), rc, c.path(), true);
  c.wrote();
  if (which != profile::kUpsert && sqlite3_changes(c.db()) == 0) {
    return fail(PMERR_NOT_IN_IDX, c.path() + ": nothing to delete");
  }
  return true;
}

// A list of names (null `app`: the applications; else the keys of `app`),
// each with its NUL, then one more NUL; empty for an empty profile.
bool list(Connection& c, const char* app, std::string* out) VRN_REQUIRES(c.lock) {
  Bound s(c, app == nullptr ? profile::kApps : profile::kKeys);
  if (app != nullptr) s.name(1, app);
  out->clear();
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    out->append(static_cast<const char*>(s.blob()), s.bytes());
    out->push_back('\0');
  }
  if (rc != SQLITE_DONE) return failSqlite(c.db(), rc, c.path(), false);
  if (out->empty()) {
    if (app != nullptr) return fail(PMERR_NOT_IN_IDX, c.path() + ": no application of that name");
    return true;
  }
  out->push_back('\0');
  return true;
}

// Calls `body(bound statement)` with the value of app/key; `body` must not
// keep the pointer.
template <typename Body>
bool withValue(Connection& c, const char* app, const char* key, Body body) VRN_REQUIRES(c.lock) {
  Bound s(c, profile::kRead);
  s.name(1, app);
  s.name(2, key);
  int rc = s.step();
  if (rc == SQLITE_DONE) return fail(PMERR_NOT_IN_IDX, c.path() + ": no such key");
  if (rc != SQLITE_ROW) return failSqlite(c.db(), rc, c.path(), false);
  return body(s);
}

bool query(HINI hini, const char* app, const char* key, void* buffer, uint32_t* size,
           bool sizeOnly) {
  if (app == nullptr) key = nullptr;  // the application list, whatever the key
  if (size == nullptr || (app != nullptr && *app == 0) || (key != nullptr && *key == 0)) {
    return fail(PMERR_INVALID_PARM, "a size, application or key that is null or empty");
  }
  uint32_t room = *size;
  if (!sizeOnly) *size = 0;
  if (!sizeOnly && buffer == nullptr && room != 0) {
    return fail(PMERR_INVALID_PARM, "no buffer for the data");
  }
  return withConnection(hini, [&](Connection& c) {
    c.lock.assertHeld();
    auto deliver = [&](const void* bytes, uint64_t length) {
      if (sizeOnly) {
        *size = static_cast<uint32_t>(length);
        return true;
      }
      if (length > room) return fail(PMERR_INVALID_PARM, c.path() + ": the buffer is too small");
      if (length != 0) std::memcpy(buffer, bytes, length);
      *size = static_cast<uint32_t>(length);
      return true;
    };
    if (key == nullptr) {
      std::string names;
      if (!list(c, app, &names)) return false;
      if (names.size() > UINT32_MAX) return fail(PMERR_MEMORY_ALLOC, c.path() + ": list too long");
      return deliver(names.data(), names.size());
    }
    return withValue(c, app, key, [&](Bound& s) { return deliver(s.blob(), s.bytes()); });
  });
}

}  // namespace

// --- The calls --------------------------------------------------------------------

HINI PrfOpenProfile(HAB, const char* fileName) {
  if (!validName(fileName)) {
    fail(PMERR_INVALID_PARM, "no profile file name");
    return 0;
  }
  ConnectionPtr c = profile::connect(fileName);
  if (c == nullptr) return 0;
  Table& t = table();
  util::MutexLock hold(t.mu);
  size_t index = 0;
  while (index < t.slots.size() && t.slots[index].open) ++index;
  if (index == kMaxHandles) {
    fail(PMERR_MEMORY_ALLOC, std::string(fileName) + ": too many open profiles");
    return 0;
  }
  if (index == t.slots.size()) t.slots.emplace_back();
  Slot& slot = t.slots[index];
  slot.generation = static_cast<uint16_t>(slot.generation % 0x7FFF + 1);
  slot.open = true;
  slot.file = profile::absolutePath(fileName);
  slot.connection = std::move(c);
  return static_cast<HINI>(slot.generation) << 16 | static_cast<HINI>(index + 1);
}

bool PrfCloseProfile(HINI hini) {
  if (hini == HINI_USERPROFILE) {
    return fail(PMERR_INI_FILE_IS_SYS_OR_USER, "the user profile cannot be closed");
  }
  ConnectionPtr last;  // let go after the table lock; the cache may keep it open
  {
    Table& t = table();
    util::MutexLock hold(t.mu);
    Slot* slot = slotOf(t, hini);
    if (slot == nullptr) return fail(PMERR_INVALID_INI_FILE_HANDLE, "not an open profile handle");
    slot->open = false;
    slot->file.clear();
    last = std::move(slot->connection);
  }
  // Held by nothing but the cache and this call now: it goes idle.
  if (last != nullptr && last->ours() && last.use_count() <= 2) {
    util::MutexLock hold(last->lock);
    last->settle();
  }
  return true;
}

bool PrfWriteProfileData(HINI hini, const char* app, const char* key, const void* data,
                         uint32_t size) {
  return withConnection(hini, [&](Connection& c) {
    c.lock.assertHeld();
    return write(c, app, key, data, size);
  });
}

bool PrfWriteProfileString(HINI hini, const char* app, const char* key, const char* value) {
  if (value != nullptr && std::strlen(value) >= UINT32_MAX) {
    return fail(PMERR_INVALID_PARM, "a value too long for a profile");
  }
  uint32_t size = value != nullptr ? static_cast<uint32_t>(std::strlen(value) + 1) : 0;
  return PrfWriteProfileData(hini, app, key, value, size);
}

bool PrfQueryProfileSize(HINI hini, const char* app, const char* key, uint32_t* size) {
  return query(hini, app, key, nullptr, size, true);
}

bool PrfQueryProfileData(HINI hini, const char* app, const char* key, void* buffer,
                         uint32_t* size) {
  return query(hini, app, key, buffer, size, false);
}

uint32_t profileLastError(std::string* reason) { return profile::lastFailure(reason); }

std::string userProfilePath() {
  std::string base;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  if (config != nullptr && config[0] == '/') {  // a relative setting is to be ignored
    base = config;
  } else if (home != nullptr && home[0] == '/') {
    base = std::string(home) + "/.config";
  } else {
    struct passwd entry, *found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
      base = std::string(found->pw_dir) + "/.config";
    }
  }
  if (base.empty()) return base;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/vrnuser/profile.db";
}

}  // namespace os2
