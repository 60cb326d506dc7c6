// The guarded handle: every call into the database under the handle's mutex.
#include <cerrno>

#include "platform/base/open_flags.h"
#include "vrnuser/store.h"

namespace vrn {

namespace {

using os2::host::kOpenCreate;
using os2::host::kOpenExclusive;
using os2::host::kOpenReadWrite;

// An anonymous database is always one the caller may write and that is new.
// (Functions, not constants: the host's values are only known at run time,
// and a handle may be opened before this file's statics are initialised.)
int anonymousFlags() { return kOpenReadWrite | kOpenCreate | kOpenExclusive; }

// A copy's target: created when missing, never truncated, owner only.
int copyFlags() { return kOpenCreate | kOpenReadWrite; }
constexpr int kCopyMode = 0600;

// Holds a handle's mutex for one scope. `held` is false when the mutex can
// never be obtained; the caller then answers without the database.
class Guard {
 public:
  Guard(bool obtained, MutexSem& sem) : held(obtained), sem_(sem) {}
  ~Guard() {
    if (held) sem_.release();
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

  const bool held;

 private:
  MutexSem& sem_;
};

// The answer of a handle whose mutex can never be obtained.
int noLock(int answer) {
  errno = ENOLCK;
  return answer;
}

}  // namespace

GuardedDatabase::GuardedDatabase() : db(nullptr) {}

GuardedDatabase::~GuardedDatabase() {
  if (db == nullptr) return;
  // Closed even when the mutex is gone: the database must not outlive the
  // handle. The dependency releases it whatever close answers.
  Guard guard(obtain(), *this);
  db->close(db);
  db = nullptr;
}

int GuardedDatabase::open(const char* file, int flags, int mode, const HASHINFO* info) {
  // Taking a new database must not leak the one held now: it is closed as
  // the destructor closes it.
  if (db != nullptr) {
    Guard guard(obtain(), *this);
    db->close(db);
    db = nullptr;
  }
  // A handle without a mutex could never guard what it opened.
  if (hmtx == 0) return noLock(1);
  if (file == nullptr) flags |= anonymousFlags();
  db = dbopen(file, flags, mode, DB_HASH, info);
  return db != nullptr ? 0 : 1;
}

int GuardedDatabase::close() {
  if (db == nullptr) return -1;
  Guard guard(obtain(), *this);
  if (!guard.held) return noLock(-1);
  int rc = db->close(db);
  db = nullptr;
  return rc;
}

int GuardedDatabase::get(const Dbt* key, Dbt* data, unsigned flags) {
  if (db == nullptr) return -1;
  Guard guard(obtain(), *this);
  if (!guard.held) return noLock(-1);
  // The dependency overwrites its output without regard for what the Dbt
  // owns: it writes into a DBT of its own, and only a hit replaces the data.
  DBT found{};
  int rc = db->get(db, key->dbt(), &found, flags);
  if (rc == 0) data->borrow(found.data, found.size);
  return rc;
}

int GuardedDatabase::put(const Dbt* key, const Dbt* data, unsigned flags) {
  if (db == nullptr) return -1;
  Guard guard(obtain(), *this);
  if (!guard.held) return noLock(-1);
  // The hash method reads the key of a put; only record numbers are written.
  return db->put(db, const_cast<DBT*>(key->dbt()), data->dbt(), flags);
}

int GuardedDatabase::del(const Dbt* key, unsigned flags) {
  if (db == nullptr) return -1;
  Guard guard(obtain(), *this);
  if (!guard.held) return noLock(-1);
  return db->del(db, key->dbt(), flags);
}

int GuardedDatabase::seq(Dbt* key, Dbt* data, unsigned flags) {
  if (db == nullptr) return -1;
  Guard guard(obtain(), *this);
  if (!guard.held) return noLock(-1);
  // As get, for both outputs; the key goes in as well (R_CURSOR).
  DBT foundKey{key->data, key->size};
  DBT found{};
  int rc = db->seq(db, &foundKey, &found, flags);
  if (rc == 0) {
    key->borrow(foundKey.data, foundKey.size);
    data->borrow(found.data, found.size);
  }
  return rc;
}

int GuardedDatabase::sync(unsigned flags) {
  if (db == nullptr) return -1;
  Guard guard(obtain(), *this);
  if (!guard.held) return noLock(-1);
  return db->sync(db, flags);
}

int GuardedDatabase::fd() {
  if (db == nullptr) return -1;
  Guard guard(obtain(), *this);
  if (!guard.held) return noLock(-1);
  return db->fd(db);
}

int GuardedDatabase::copyTo(int /*reserved*/, const char* file) {
  if (db == nullptr) return 0;
  Guard guard(obtain(), *this);
  if (!guard.held) return noLock(0);
  DB* target = dbopen(file, copyFlags(), kCopyMode, DB_HASH, nullptr);
  if (target == nullptr) return 0;
  DBT key{};
  DBT data{};
  int rc = db->seq(db, &key, &data, R_FIRST);
  while (rc == 0) {
    // A key the target holds already takes this database's value.
    if (target->put(target, &key, &data, 0) != 0) break;
    rc = db->seq(db, &key, &data, R_NEXT);
  }
  return target->close(target) == 0 ? 1 : 0;
}

}  // namespace vrn
