// Profiles on SQLite: the file check, the connection and its statements, the
// handle table, and the calls themselves.
//
// Why the file is checked by hand before SQLite opens it: SQLite would happily
// open another program's database, and would roll back a hot journal or
// rebuild a WAL index in it on the first read. A profile is recognised by its
// first 100 bytes (the SQLite header with our application id), which the
// first commit writes straight into the file: a new profile is initialised in
// rollback mode, so the header is in the main file before WAL mode is switched
// on, and no other process ever sees a half-made profile (it sees an empty
// file, or the whole first commit).
#include "vrnuser/platform/profile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace os2 {
namespace {

// The format of the table below; a file of another format is refused.
constexpr int kFormatVersion = 1;
// How long a call waits for another process's write to finish.
constexpr int kBusyTimeoutMs = 10000;
// Handles: generation in the high 16 bits (1..0x7FFF, so a handle is never
// 0 or one of the system's predefined negative handles), slot + 1 below.
constexpr size_t kMaxHandles = 4096;

constexpr char kSchema[] =
    "CREATE TABLE profile (app BLOB NOT NULL, key BLOB NOT NULL, value BLOB NOT NULL, "
    "UNIQUE (app, key))";

enum Statement { kRead, kApps, kKeys, kUpsert, kDeleteKey, kDeleteApp, kStatementCount };
// Names and values are always bound as BLOBs, never spliced into the text.
constexpr std::array<const char*, kStatementCount> kStatementText = {
    "SELECT value FROM profile WHERE app = ?1 AND key = ?2",
    "SELECT app FROM profile GROUP BY app ORDER BY min(rowid)",
    "SELECT key FROM profile WHERE app = ?1 ORDER BY rowid",
    "INSERT INTO profile (app, key, value) VALUES (?1, ?2, ?3) "
    "ON CONFLICT (app, key) DO UPDATE SET value = excluded.value",
    "DELETE FROM profile WHERE app = ?1 AND key = ?2",
    "DELETE FROM profile WHERE app = ?1",
};
static_assert(kStatementText.size() == kStatementCount);

// --- The calling thread's last failure -----------------------------------------

struct LastError {
  uint32_t code = 0;
  std::string reason;
};
thread_local LastError lastError;

bool fail(uint32_t code, std::string reason) {
  lastError.code = code;
  lastError.reason = std::move(reason);
  return false;
}

// The one place where SQLite's results become the profile calls' codes.
bool failSqlite(sqlite3* db, int rc, const std::string& path, bool writing) {
  uint32_t code;
  switch (rc & 0xFF) {
    case SQLITE_NOMEM:
      code = PMERR_MEMORY_ALLOC;
      break;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
    case SQLITE_SCHEMA:
      code = PMERR_INI_FILE_CORRUPT;
      break;
    case SQLITE_TOOBIG:
      code = PMERR_INVALID_PARM;
      break;
    default:
      code = writing ? PMERR_INI_WRITE_FAIL : PMERR_OPENING_INI_FILE;
  }
  const char* what = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  if ((rc & 0xFF) == SQLITE_BUSY) what = "busy: another process kept the profile locked";
  return fail(code, path + ": " + what);
}

// --- Recognising a profile file ---------------------------------------------------

// Why the first bytes of a non-empty file are not those of a profile; empty
// when they are.
std::string foreignReason(const unsigned char* head, ssize_t n) {
  static constexpr char kMagic[] = "SQLite format 3";  // 16 bytes with its NUL
  if (n < 100 || std::memcmp(head, kMagic, sizeof kMagic) != 0) return "not an SQLite database";
  uint32_t id = uint32_t{head[68]} << 24 | uint32_t{head[69]} << 16 | uint32_t{head[70]} << 8 |
                uint32_t{head[71]};
  if (id == static_cast<uint32_t>(kProfileApplicationId)) return {};
  if (id == 0) return "an SQLite database of another program (no application id)";
  char text[96];
  std::snprintf(text, sizeof text, "an SQLite database of another program (application id 0x%08x)",
                id);
  return text;
}

// --- Connections ------------------------------------------------------------------

struct Connection {
  sqlite3* db = nullptr;
  std::array<sqlite3_stmt*, kStatementCount> statements{};
  std::mutex lock;  // one call at a time: a call is several steps on the connection
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
  pid_t pid = 0;

  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    // A forked child never touches its parent's connection: closing it here
    // could checkpoint and remove the WAL under the parent's feet.
    if (pid != getpid()) return;
    for (sqlite3_stmt* s : statements) sqlite3_finalize(s);
    if (db != nullptr) sqlite3_close(db);
  }
};

using ConnectionPtr = std::shared_ptr<Connection>;

int exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// The integer answer of a pragma; false when it has none.
bool pragmaValue(sqlite3* db, const char* sql, int64_t* value, int* rc) {
  sqlite3_stmt* s = nullptr;
  *rc = sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
  if (*rc != SQLITE_OK) return false;
  *rc = sqlite3_step(s);
  bool got = *rc == SQLITE_ROW;
  if (got) {
    *value = sqlite3_column_int64(s, 0);
    *rc = SQLITE_OK;
  }
  sqlite3_finalize(s);
  return got;
}

// Makes an empty file a profile, unless another process did so first. Runs in
// rollback mode (see the top of the file) under BEGIN IMMEDIATE, so that two
// processes opening one new file make it once.
bool initialise(Connection& c) {
  int rc = exec(c.db, "BEGIN IMMEDIATE");
  if (rc != SQLITE_OK) return failSqlite(c.db, rc, c.path, true);
  // Still empty? SQLite counts a page even in an empty file, so ask the file.
  int64_t id = 0;
  if (!pragmaValue(c.db, "PRAGMA application_id", &id, &rc)) {
    exec(c.db, "ROLLBACK");
    return failSqlite(c.db, rc, c.path, true);
  }
  struct stat st;
  bool empty = stat(c.path.c_str(), &st) == 0 && st.st_size == 0;
  if (empty) {
    const std::string mark = "PRAGMA application_id = " + std::to_string(kProfileApplicationId) +
                             "; PRAGMA user_version = " + std::to_string(kFormatVersion) + ";";
    rc = exec(c.db, mark.c_str());
    if (rc == SQLITE_OK) rc = exec(c.db, kSchema);
    if (rc == SQLITE_OK) rc = exec(c.db, "COMMIT");
    if (rc != SQLITE_OK) {
      failSqlite(c.db, rc, c.path, true);
      exec(c.db, "ROLLBACK");
      return false;
    }
    return true;
  }
  exec(c.db, "ROLLBACK");
  if (id != kProfileApplicationId) {
    return fail(PMERR_OPENING_INI_FILE,
                c.path + ": not a profile: an SQLite database of another program");
  }
  return true;  // made by someone else in the meantime
}

// Puts the file in WAL mode (a no-op once it is). The switch reads the file,
// then upgrades to the write lock, and SQLite does not wait for that upgrade
// while another process holds the write lock (the two could wait for each
// other), so a process that meets another one making or switching the same
// file tries again here, within the same bound as every other wait.
bool switchToWal(sqlite3* db, int* rc) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    sqlite3_stmt* s = nullptr;
    *rc = sqlite3_prepare_v2(db, "PRAGMA journal_mode = WAL", -1, &s, nullptr);
    if (*rc == SQLITE_OK) *rc = sqlite3_step(s);
    bool wal = *rc == SQLITE_ROW &&
               std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "wal") == 0;
    sqlite3_finalize(s);
    if (wal) return true;
    if ((*rc & 0xFF) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) {
      if (*rc == SQLITE_ROW) *rc = SQLITE_CANTOPEN;
      return false;
    }
    // Each process waits a little differently, so two of them do not meet again.
    usleep(static_cast<useconds_t>(1000 + getpid() % 7 * 150));
  }
}

// Opens `path` as a profile; null with the failure recorded.
ConnectionPtr openConnection(const std::string& path) {
  int fd;
  do {
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    fail(PMERR_OPENING_INI_FILE, path + ": " + std::strerror(errno));
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    fail(PMERR_OPENING_INI_FILE, path + ": not a profile: not a regular file");
    return nullptr;
  }
  bool fresh = st.st_size == 0;
  if (!fresh) {
    unsigned char head[100];
    ssize_t n;
    do {
      n = pread(fd, head, sizeof head, 0);
    } while (n < 0 && errno == EINTR);
    std::string why = n < 0 ? std::string(std::strerror(errno)) : foreignReason(head, n);
    if (!why.empty()) {
      close(fd);
      fail(PMERR_OPENING_INI_FILE, path + ": not a profile: " + why);
      return nullptr;
    }
  }
  // Closed before SQLite opens the file: closing any descriptor of a file
  // drops every POSIX lock the process holds on it, SQLite's included.
  close(fd);

  auto c = std::make_shared<Connection>();
  c->path = path;
  c->pid = getpid();
  c->dev = st.st_dev;
  c->ino = st.st_ino;
  int rc =
      sqlite3_open_v2(path.c_str(), &c->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    failSqlite(c->db, rc, path, false);
    return nullptr;
  }
  // The file checked must be the file opened.
  struct stat now;
  if (stat(path.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
    fail(PMERR_OPENING_INI_FILE, path + ": the file was replaced while it was being opened");
    return nullptr;
  }
  sqlite3_extended_result_codes(c->db, 1);
  sqlite3_busy_timeout(c->db, kBusyTimeoutMs);
  if (!fresh) {
    // A creator killed in its first commit leaves the first pages written and
    // a hot journal whose rollback, at the first read, empties the file again:
    // then it is made a profile here, as a new file would be.
    int64_t id = 0;
    if (!pragmaValue(c->db, "PRAGMA application_id", &id, &rc)) {
      failSqlite(c->db, rc, path, false);
      return nullptr;
    }
    struct stat after;
    fresh = stat(path.c_str(), &after) == 0 && after.st_size == 0;
  }
  if (fresh && !initialise(*c)) return nullptr;

  // WAL: readers never wait for a writer and a killed writer leaves only an
  // uncommitted tail, which the next reader ignores. FULL: a call that
  // answered TRUE is on the disk.
  if (!switchToWal(c->db, &rc)) {
    failSqlite(c->db, rc, path, false);
    return nullptr;
  }
  rc = exec(c->db, "PRAGMA synchronous = FULL");
  int64_t id = 0, version = 0;
  if (rc != SQLITE_OK || !pragmaValue(c->db, "PRAGMA application_id", &id, &rc) ||
      !pragmaValue(c->db, "PRAGMA user_version", &version, &rc)) {
    failSqlite(c->db, rc, path, false);
    return nullptr;
  }
  if (id != kProfileApplicationId) {
    fail(PMERR_OPENING_INI_FILE, path + ": not a profile: an SQLite database of another program");
    return nullptr;
  }
  if (version != kFormatVersion) {
    fail(PMERR_INI_FILE_CORRUPT, path + ": a profile of format " + std::to_string(version) +
                                     ", not of format " + std::to_string(kFormatVersion));
    return nullptr;
  }
  for (int i = 0; i < kStatementCount; ++i) {
    rc = sqlite3_prepare_v3(c->db, kStatementText[i], -1, SQLITE_PREPARE_PERSISTENT,
                            &c->statements[i], nullptr);
    if (rc != SQLITE_OK) {
      fail(PMERR_INI_FILE_CORRUPT, path + ": a damaged profile: " + sqlite3_errmsg(c->db));
      return nullptr;
    }
  }
  return c;
}

// --- Handles ----------------------------------------------------------------------

struct Slot {
  uint16_t generation = 0;
  ConnectionPtr connection;
};

struct Table {
  std::mutex lock;
  std::vector<Slot> slots;
  // Open files of this process by device and inode, so that one file opened
  // twice is one connection.
  std::map<std::pair<dev_t, ino_t>, std::weak_ptr<Connection>> files;
  ConnectionPtr user;  // the user profile, once used
};

Table& table() {
  static Table t;
  return t;
}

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

// A connection of this process for `path`: a shared one when the file is open
// already, else a new one registered for sharing. Called with the table lock.
ConnectionPtr connectionFor(Table& t, const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    auto found = t.files.find({st.st_dev, st.st_ino});
    if (found != t.files.end()) {
      ConnectionPtr c = found->second.lock();
      if (c != nullptr && c->pid == getpid()) return c;
      t.files.erase(found);
    }
  }
  ConnectionPtr c = openConnection(path);
  if (c != nullptr) t.files[{c->dev, c->ino}] = c;
  return c;
}

// The connection behind a handle, opened again in a forked child; null with
// the failure recorded.
ConnectionPtr resolve(HINI hini) {
  Table& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  if (hini == HINI_USERPROFILE) {
    if (t.user != nullptr && t.user->pid == getpid()) return t.user;
    std::string path = userProfilePath();
    if (path.empty()) {
      fail(PMERR_OPENING_INI_FILE, "the user profile: no home directory is known");
      return nullptr;
    }
    if (!makeDirectories(path)) return nullptr;
    if (t.user != nullptr) std::exchange(t.user, nullptr).reset();
    t.user = connectionFor(t, path);
    return t.user;
  }
  size_t index = (hini & 0xFFFF) - 1;
  uint16_t generation = static_cast<uint16_t>(hini >> 16);
  if (hini == 0 || index >= t.slots.size() || t.slots[index].generation != generation ||
      t.slots[index].connection == nullptr) {
    fail(PMERR_INVALID_INI_FILE_HANDLE, "not an open profile handle");
    return nullptr;
  }
  Slot& slot = t.slots[index];
  if (slot.connection->pid != getpid()) {
    ConnectionPtr fresh = connectionFor(t, slot.connection->path);
    if (fresh == nullptr) return nullptr;
    slot.connection = fresh;
  }
  return slot.connection;
}

// --- Statements -------------------------------------------------------------------

// A statement bound for one use and reset when the call is done, so that no
// read transaction outlives the call.
class Bound {
 public:
  Bound(Connection& c, Statement which) : s_(c.statements[which]) {}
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

bool write(Connection& c, const char* app, const char* key, const void* data, uint32_t size) {
  if (!validName(app) || (key != nullptr && *key == 0)) {
    return fail(PMERR_INVALID_PARM, "an application or key name that is null or empty");
  }
  Statement which = key == nullptr ? kDeleteApp : data == nullptr ? kDeleteKey : kUpsert;
  Bound s(c, which);
  s.name(1, app);
  if (key != nullptr) s.name(2, key);
  if (which == kUpsert) s.value(3, data, size);
  int rc = s.step();
  if (rc != SQLITE_DONE) return failSqlite(c.db, rc, c.path, true);
  if (which != kUpsert && sqlite3_changes(c.db) == 0) {
    return fail(PMERR_NOT_IN_IDX, c.path + ": nothing to delete");
  }
  return true;
}

// A list of names (null `app`: the applications; else the keys of `app`),
// each with its NUL, then one more NUL; empty for an empty profile.
bool list(Connection& c, const char* app, std::string* out) {
  Bound s(c, app == nullptr ? kApps : kKeys);
  if (app != nullptr) s.name(1, app);
  out->clear();
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    out->append(static_cast<const char*>(s.blob()), s.bytes());
    out->push_back('\0');
  }
  if (rc != SQLITE_DONE) return failSqlite(c.db, rc, c.path, false);
  if (out->empty()) {
    if (app != nullptr) return fail(PMERR_NOT_IN_IDX, c.path + ": no application of that name");
    return true;
  }
  out->push_back('\0');
  return true;
}

// Calls `body(bound statement)` with the value of app/key; `body` must not
// keep the pointer.
template <typename Body>
bool withValue(Connection& c, const char* app, const char* key, Body body) {
  Bound s(c, kRead);
  s.name(1, app);
  s.name(2, key);
  int rc = s.step();
  if (rc == SQLITE_DONE) return fail(PMERR_NOT_IN_IDX, c.path + ": no such key");
  if (rc != SQLITE_ROW) return failSqlite(c.db, rc, c.path, false);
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
  ConnectionPtr c = resolve(hini);
  if (c == nullptr) return false;
  std::lock_guard<std::mutex> hold(c->lock);
  auto deliver = [&](const void* bytes, uint64_t length) {
    if (sizeOnly) {
      *size = static_cast<uint32_t>(length);
      return true;
    }
    if (length > room) return fail(PMERR_INVALID_PARM, c->path + ": the buffer is too small");
    if (length != 0) std::memcpy(buffer, bytes, length);
    *size = static_cast<uint32_t>(length);
    return true;
  };
  if (key == nullptr) {
    std::string names;
    if (!list(*c, app, &names)) return false;
    if (names.size() > UINT32_MAX) return fail(PMERR_MEMORY_ALLOC, c->path + ": list too long");
    return deliver(names.data(), names.size());
  }
  return withValue(*c, app, key, [&](Bound& s) { return deliver(s.blob(), s.bytes()); });
}

}  // namespace

// --- The calls --------------------------------------------------------------------

HINI PrfOpenProfile(HAB, const char* fileName) {
  if (!validName(fileName)) {
    fail(PMERR_INVALID_PARM, "no profile file name");
    return 0;
  }
  Table& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  size_t index = 0;
  while (index < t.slots.size() && t.slots[index].connection != nullptr) ++index;
  if (index == kMaxHandles) {
    fail(PMERR_MEMORY_ALLOC, std::string(fileName) + ": too many open profiles");
    return 0;
  }
  ConnectionPtr c = connectionFor(t, fileName);
  if (c == nullptr) return 0;
  if (index == t.slots.size()) t.slots.emplace_back();
  Slot& slot = t.slots[index];
  slot.generation = static_cast<uint16_t>(slot.generation % 0x7FFF + 1);
  slot.connection = std::move(c);
  return static_cast<HINI>(slot.generation) << 16 | static_cast<HINI>(index + 1);
}

bool PrfCloseProfile(HINI hini) {
  if (hini == HINI_USERPROFILE) {
    return fail(PMERR_INI_FILE_IS_SYS_OR_USER, "the user profile cannot be closed");
  }
  ConnectionPtr last;  // closed after the table lock is given up
  Table& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  size_t index = (hini & 0xFFFF) - 1;
  if (hini == 0 || index >= t.slots.size() || t.slots[index].generation != (hini >> 16) ||
      t.slots[index].connection == nullptr) {
    return fail(PMERR_INVALID_INI_FILE_HANDLE, "not an open profile handle");
  }
  last = std::move(t.slots[index].connection);
  if (last.use_count() == 1) t.files.erase({last->dev, last->ino});
  return true;
}

bool PrfWriteProfileData(HINI hini, const char* app, const char* key, const void* data,
                         uint32_t size) {
  ConnectionPtr c = resolve(hini);
  if (c == nullptr) return false;
  std::lock_guard<std::mutex> hold(c->lock);
  return write(*c, app, key, data, size);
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

uint32_t profileLastError(std::string* reason) {
  if (reason != nullptr) *reason = lastError.reason;
  return lastError.code;
}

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
