// A profile file and its connection: the file check, the first commit, the
// switch to WAL, the statements, and the check made again before each use.
//
// Why the file is checked by hand before SQLite opens it: SQLite would happily
// open another program's database, and would roll back a hot journal or
// rebuild a WAL index in it on the first read. A profile is recognised by its
// first 100 bytes (the SQLite header with our application id), which the
// first commit writes straight into the file: a new profile is initialised in
// rollback mode, so the header is in the main file before WAL mode is switched
// on, and no other process ever sees a half-made profile (it sees an empty
// file, or the whole first commit).
#include "platform/base/profile_connection.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/base/host_ids.h"
#include "vrnuser/platform/profile.h"

namespace os2::profile {
namespace {

// The format of the table below; a file of another format is refused.
constexpr int kFormatVersion = 1;
// How long a call waits for another process's write to finish.
constexpr int kBusyTimeoutMs = 10000;
// The SQLite header, which holds the application id.
constexpr size_t kHeaderBytes = 100;

constexpr char kSchema[] =
    "CREATE TABLE profile (app BLOB NOT NULL, key BLOB NOT NULL, value BLOB NOT NULL, "
    "UNIQUE (app, key))";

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

struct LastError {
  uint32_t code = 0;
  std::string reason;
};
thread_local LastError lastError;

// Why the first bytes of a non-empty file are not those of a profile; empty
// when they are.
std::string foreignReason(const unsigned char* head, ssize_t n) {
  static constexpr char kMagic[] = "SQLite format 3";  // 16 bytes with its NUL
  if (n < static_cast<ssize_t>(kHeaderBytes) || std::memcmp(head, kMagic, sizeof kMagic) != 0) {
    return "not an SQLite database";
  }
  uint32_t id = uint32_t{head[68]} << 24 | uint32_t{head[69]} << 16 | uint32_t{head[70]} << 8 |
                uint32_t{head[71]};
  if (id == static_cast<uint32_t>(kProfileApplicationId)) return {};
  if (id == 0) return "an SQLite database of another program (no application id)";
  char text[96];
  std::snprintf(text, sizeof text, "an SQLite database of another program (application id 0x%08x)",
                id);
  return text;
}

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
bool initialise(sqlite3* db, const std::string& path) {
  int rc = exec(db, "BEGIN IMMEDIATE");
  if (rc != SQLITE_OK) return failSqlite(db, rc, path, true);
  // Still empty? SQLite counts a page even in an empty file, so ask the file.
  int64_t id = 0;
  if (!pragmaValue(db, "PRAGMA application_id", &id, &rc)) {
    exec(db, "ROLLBACK");
    return failSqlite(db, rc, path, true);
  }
  struct stat st;
  bool empty = stat(path.c_str(), &st) == 0 && st.st_size == 0;
  if (empty) {
    const std::string mark = "PRAGMA application_id = " + std::to_string(kProfileApplicationId) +
                             "; PRAGMA user_version = " + std::to_string(kFormatVersion) + ";";
    rc = exec(db, mark.c_str());
    if (rc == SQLITE_OK) rc = exec(db, kSchema);
    if (rc == SQLITE_OK) rc = exec(db, "COMMIT");
    if (rc != SQLITE_OK) {
      failSqlite(db, rc, path, true);
      exec(db, "ROLLBACK");
      return false;
    }
    return true;
  }
  exec(db, "ROLLBACK");
  if (id != kProfileApplicationId) {
    return fail(PMERR_OPENING_INI_FILE,
                path + ": not a profile: an SQLite database of another program");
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

// The file's checks before SQLite sees it: a regular file, empty or with a
// profile's header. False with the failure recorded.
bool checkFile(const std::string& path, struct stat* st) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(PMERR_OPENING_INI_FILE, path + ": " + std::strerror(errno));
  if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    ::close(fd);
    return fail(PMERR_OPENING_INI_FILE, path + ": not a profile: not a regular file");
  }
  std::string why;
  if (st->st_size != 0) {
    unsigned char head[kHeaderBytes];
    ssize_t n;
    do {
      n = pread(fd, head, sizeof head, 0);
    } while (n < 0 && errno == EINTR);
    why = n < 0 ? std::string(std::strerror(errno)) : foreignReason(head, n);
  }
  // Closed before SQLite opens the file: closing any descriptor of a file
  // drops every POSIX lock the process holds on it, SQLite's included. (The
  // cache closes every other connection of this process to a file before it
  // opens the file again.)
  ::close(fd);
  if (!why.empty()) return fail(PMERR_OPENING_INI_FILE, path + ": not a profile: " + why);
  return true;
}

}  // namespace

bool fail(uint32_t code, std::string reason) {
  lastError.code = code;
  lastError.reason = std::move(reason);
  return false;
}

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

uint32_t lastFailure(std::string* reason) {
  if (reason != nullptr) *reason = lastError.reason;
  return lastError.code;
}

Connection::Connection(std::string path, const struct stat& st)
    : path_(std::move(path)),
      id_(FileId::of(st)),
      pid_(detail::currentPid()),
      size_(st.st_size),
      mtime_(st.st_mtim) {}

Connection::~Connection() {
  // A forked child never touches its parent's connection: closing it here
  // could checkpoint and remove the WAL under the parent's feet.
  if (!ours()) return;
  for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
  if (db_ != nullptr) sqlite3_close(db_);
}

bool Connection::ours() const { return pid_ == detail::currentPid(); }

ConnectionPtr Connection::open(const std::string& path) {
  struct stat st;
  if (!checkFile(path, &st)) return nullptr;
  bool fresh = st.st_size == 0;
  ConnectionPtr c(new Connection(path, st));
  // Nobody else sees the connection yet; the lock is for the analysis.
  util::MutexLock hold(c->lock);
  int rc =
      sqlite3_open_v2(path.c_str(), &c->db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    failSqlite(c->db_, rc, path, false);
    return nullptr;
  }
  // The file checked must be the file opened.
  struct stat now;
  if (stat(path.c_str(), &now) != 0 || FileId::of(now) != c->id_) {
    fail(PMERR_OPENING_INI_FILE, path + ": the file was replaced while it was being opened");
    return nullptr;
  }
  c->file_ = sqlite3_db_filename(c->db_, "main");
  sqlite3_extended_result_codes(c->db_, 1);
  sqlite3_busy_timeout(c->db_, kBusyTimeoutMs);
  if (!fresh) {
    // A creator killed in its first commit leaves the first pages written and
    // a hot journal whose rollback, at the first read, empties the file again:
    // then it is made a profile here, as a new file would be.
    int64_t id = 0;
    if (!pragmaValue(c->db_, "PRAGMA application_id", &id, &rc)) {
      failSqlite(c->db_, rc, path, false);
      return nullptr;
    }
    struct stat after;
    fresh = stat(path.c_str(), &after) == 0 && after.st_size == 0;
  }
  if (fresh && !initialise(c->db_, path)) return nullptr;
  if (!c->prepare()) return nullptr;
  // What the next check compares with: the file as it is now.
  if (stat(path.c_str(), &now) == 0 && FileId::of(now) == c->id_) {
    c->size_ = now.st_size;
    c->mtime_ = now.st_mtim;
  }
  return c;
}

// WAL, FULL sync, the marks of a profile of our format, the statements.
bool Connection::prepare() {
  // WAL: readers never wait for a writer and a killed writer leaves only an
  // uncommitted tail, which the next reader ignores. FULL: a call that
  // answered TRUE is on the disk.
  int rc;
  if (!switchToWal(db_, &rc)) return failSqlite(db_, rc, path_, false);
  rc = exec(db_, "PRAGMA synchronous = FULL");
  int64_t id = 0, version = 0;
  if (rc != SQLITE_OK || !pragmaValue(db_, "PRAGMA application_id", &id, &rc) ||
      !pragmaValue(db_, "PRAGMA user_version", &version, &rc)) {
    return failSqlite(db_, rc, path_, false);
  }
  if (id != kProfileApplicationId) {
    return fail(PMERR_OPENING_INI_FILE,
                path_ + ": not a profile: an SQLite database of another program");
  }
  if (version != kFormatVersion) {
    return fail(PMERR_INI_FILE_CORRUPT, path_ + ": a profile of format " + std::to_string(version) +
                                            ", not of format " + std::to_string(kFormatVersion));
  }
  for (int i = 0; i < kStatementCount; ++i) {
    rc = sqlite3_prepare_v3(db_, kStatementText[i], -1, SQLITE_PREPARE_PERSISTENT, &statements_[i],
                            nullptr);
    if (rc != SQLITE_OK) {
      return fail(PMERR_INI_FILE_CORRUPT, path_ + ": a damaged profile: " + sqlite3_errmsg(db_));
    }
  }
  return true;
}

bool Connection::serves(const struct stat& now) {
  if (db_ == nullptr || FileId::of(now) != id_) return false;
  if (now.st_size == size_ && now.st_mtim.tv_sec == mtime_.tv_sec &&
      now.st_mtim.tv_nsec == mtime_.tv_nsec) {
    return true;
  }
  // Changed since the last look: a checkpoint writes pages into the file
  // (and leaves its header as it was), someone who truncated it or wrote
  // over it did not.
  if (!headerIsOurs()) return false;
  size_ = now.st_size;
  mtime_ = now.st_mtim;
  return true;
}

// Read through SQLite's own descriptor of the file: opening another one and
// closing it would drop the locks SQLite holds on it.
bool Connection::headerIsOurs() {
  sqlite3_file* f = nullptr;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &f) != SQLITE_OK ||
      f == nullptr || f->pMethods == nullptr) {
    return false;
  }
  unsigned char head[kHeaderBytes];
  // A short read (a truncated file) answers SQLITE_IOERR_SHORT_READ.
  if (f->pMethods->xRead(f, head, sizeof head, 0) != SQLITE_OK) return false;
  return foreignReason(head, sizeof head).empty();
}

void Connection::close(Closing how) {
  if (db_ == nullptr) return;
  if (how == Closing::kMoved) {
    // A read shows whether anyone committed since this connection's last
    // transaction: the data version changes only for others' commits.
    unsigned before = 0, after = 0;
    sqlite3_file_control(db_, "main", SQLITE_FCNTL_DATA_VERSION, &before);
    int64_t version = 0;
    int rc = SQLITE_OK;
    const bool read = pragmaValue(db_, "PRAGMA data_version", &version, &rc);
    sqlite3_file_control(db_, "main", SQLITE_FCNTL_DATA_VERSION, &after);
    if (read && before == after) emptyWal();
  }
  if (how == Closing::kChangedInPlace) {
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  }
  for (sqlite3_stmt*& s : statements_) {
    sqlite3_finalize(s);
    s = nullptr;
  }
  sqlite3_close(db_);
  db_ = nullptr;
}

void Connection::settle() {
  if (db_ == nullptr || !wrote_) return;
  if (emptyWal()) wrote_ = false;
}

// Without waiting: a reader in another process keeps the pages it reads
// where they are, and the next settle tries again.
bool Connection::emptyWal() {
  sqlite3_busy_timeout(db_, 0);
  const int rc =
      sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  return rc == SQLITE_OK;
}

void Connection::abandonInChild() {
  if (ours() || !lock.tryLock()) return;
  close(Closing::kChangedInPlace);
  lock.unlock();
}

}  // namespace os2::profile
