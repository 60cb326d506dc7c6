// The keyed record store: a mutex-guarded handle on one hash database file.
//
// GuardedDatabase opens a hash database (always DB_HASH) through Berkeley DB's
// historic dbopen interface and serialises every operation on it through the
// mutex semaphore it is built on (MutexSem). Dbt is the record buffer that
// carries keys and values; its first two fields are those of the dependency's
// DBT, so a Dbt is handed to the database wherever a DBT is expected.
//
// This header includes <db_185.h>: callers need its HASHINFO and its flags
// (R_FIRST, R_NEXT, R_NOOVERWRITE, ...) anyway, and the open flags and modes
// are the runtime's (<fcntl.h>).
//
// Results. Every database operation returns the dependency's result unchanged:
// 0 success, 1 key not found or no records left, -1 error with errno set by
// the dependency. A handle that holds no database answers -1 (copyTo: 0) at
// once, without touching its mutex. A handle whose mutex could not be created,
// or is gone, answers -1 with errno ENOLCK (copyTo: 0) instead of waiting for
// a lock it can never get. Nothing throws.
//
// Ownership. A Dbt either owns its data (bit 0 of `owned`, allocated with the
// global operator new and released with the global operator delete, so any
// side may free it) or merely points at someone else's bytes. A Dbt filled by
// get or seq points into the database's own memory and owns nothing: those
// bytes stay valid only until the next operation on the same handle. Any Dbt
// may be such an output: on 0 it first releases what it owned, on 1 or -1 it
// is left as it was. To use the bytes safely while other threads share the
// handle, hold the handle's mutex across the call and the use:
//
//   db.request();                    // the mutex belongs to this thread now
//   if (db.get(&key, &value, 0) == 0) copy = value;   // Dbt assignment copies
//   db.release();
//
// The mutex belongs to a thread and may be requested again by its owner, so
// the operations called in between take it again without waiting.
//
// Threads. Every operation except open holds the handle's mutex for its call
// into the database (copyTo for the whole copy), so one handle may be shared
// by threads of one process. open takes no lock: no other thread may use the
// handle while it is being opened. While another thread holds the mutex, a
// waiting thread retries every 1000 ms and sounds a 400 Hz beep of 100 ms
// between attempts.
//
// Processes. The mutex serialises the threads of one process only: the
// handle object lives in one process, and the dependency keeps no lock on the
// file. Processes that share a database file must lock the file themselves
// around each use (flock: exclusive to write, shared to read), as vrn-store
// does; without that, concurrent writers lose records and can leave a file
// the database no longer reads. vrn-store replaces the file on each write
// (below), so a program that shares files with it checks, once it has the
// lock, that the file's name still stands for the file it locked (stat of
// the name against fstat of the locked descriptor), and otherwise closes,
// opens the name again and locks anew.
//
// Failures part way. The handle writes the file in place, as the dependency
// does, and the hash file has no journal: a put, del, sync, close or copyTo
// that fails part way (a full disk, a file size limit, an I/O error) can
// leave the file half written, with every record in it unreadable. The
// library does nothing about that. A program that must not lose a store that
// way does what vrn-store does for each writing command: under the file's
// exclusive lock it copies the file to a new file in the same directory,
// opens the copy with this handle, makes its changes there, closes the handle
// (which writes the copy) and checks every result, fsyncs the copy, gives it
// the file's permission bits (and owner), renames it over the file and
// fsyncs the directory; it keeps the lock until then, and holds the copy's
// own lock before the rename, so that nobody uses the new file early. On any
// failure before the rename it removes the copy, and the file is as it was.
#ifndef VRNUSER_STORE_H_
#define VRNUSER_STORE_H_

#include <db_185.h>

#include <cstddef>
#include <cstdint>
#include <iosfwd>

#include "vrnuser/export.h"

namespace vrn {

// An unnamed mutex semaphore with the shared attribute, created unowned.
// Not copyable: it owns its semaphore handle.
class VRN_EXPORT MutexSem {
 public:
  MutexSem();
  ~MutexSem();
  MutexSem(const MutexSem&) = delete;
  MutexSem& operator=(const MutexSem&) = delete;

  // Obtains the mutex, waiting as long as it takes: every 1000 ms without it
  // a 400 Hz beep of 100 ms, then another attempt. The mutex of an owner that
  // ended while holding it passes to the caller. Returns without counting a
  // request only when none can ever be counted: the mutex was not created or
  // is closed (release then answers 6), or this thread already holds it as
  // often as the system counts.
  void request();

  // Gives up one request of the calling thread. 0 when released, otherwise
  // the system's code (288: the caller does not own it).
  unsigned long release();

 protected:
  // request's wait; true when the caller owns the mutex afterwards.
  bool obtain();

  // The semaphore; 0 when it could not be created.
  uint32_t hmtx;
};

// A record buffer: `size` bytes at `data`, owned or borrowed. `data` and
// `size` have the types of DBT's fields (size_t), so the layout is DBT's on
// every platform; dbt() hands the same buffer over as a DBT.
//
// Copying (construction or assignment from a Dbt or a text) makes an owned
// copy. A Dbt that owns its data releases it when it is destroyed or assigned.
// Assigning a null text leaves an empty Dbt: data null, size 0, owning nothing.
struct VRN_EXPORT Dbt {
  void* data = nullptr;
  size_t size = 0;
  unsigned char owned = 0;  // bit 0: `data` belongs to this Dbt

  // Empty: no data, owns nothing.
  Dbt() = default;
  // Borrows `size` bytes at `bytes`; the caller keeps them alive.
  Dbt(const void* bytes, size_t length) : data(const_cast<void*>(bytes)), size(length) {}
  // An owned copy of `s` with its terminating zero (as assignment).
  explicit Dbt(const char* s);
  // An owned copy of `other`'s bytes (as assignment).
  Dbt(const Dbt& other);
  ~Dbt() {
    if ((owned & 1) != 0) drop();
  }

  // Releases owned data, then holds an owned copy of `s` and its terminating
  // zero: size is strlen(s) + 1. A null `s` leaves the Dbt empty.
  Dbt& operator=(const char* s);
  // Releases owned data, then holds an owned copy of other's `size` bytes.
  // Assigning a Dbt to itself changes nothing; a Dbt with null data gives
  // null data of the same size, owning nothing.
  Dbt& operator=(const Dbt& other);

  // The same buffer as the dependency's record type.
  DBT* dbt() { return reinterpret_cast<DBT*>(this); }
  const DBT* dbt() const { return reinterpret_cast<const DBT*>(this); }

 private:
  friend class GuardedDatabase;
  void take(const void* bytes, size_t length);
  // Releases owned data, then points at `length` bytes it does not own.
  void borrow(const void* bytes, size_t length);
  void drop();
};

// The printed form: Dbt("<the first size - 1 bytes>", <size>). The bytes are
// written unformatted (zero bytes included) and only while the stream is
// good; nothing between the quotes when data is null or size is 0. The size
// goes through the stream's unsigned inserter, so base and width apply.
VRN_EXPORT std::ostream& operator<<(std::ostream& os, const Dbt& d);

// A mutex-guarded handle on one hash database. Empty (no database) or open.
// Not copyable: it owns its database and its mutex.
class VRN_EXPORT GuardedDatabase : public MutexSem {
 public:
  // An empty handle with a new mutex.
  GuardedDatabase();
  // Closes an open database under the mutex (its result is ignored).
  ~GuardedDatabase();
  GuardedDatabase(const GuardedDatabase&) = delete;
  GuardedDatabase& operator=(const GuardedDatabase&) = delete;

  // Opens `file` as a hash database: dbopen(file, flags, mode, DB_HASH, info)
  // with the runtime's open flags and permission bits; creating a missing
  // file needs O_CREAT. A null `file` gives an anonymous database that lasts
  // until it is closed; O_RDWR | O_CREAT | O_EXCL are added to `flags` for it.
  // A null `info` selects the dependency's defaults. A database the handle
  // already holds is closed first (under the mutex), so none is leaked.
  // Returns 0 when a database was opened, 1 when not (errno says why); the
  // handle is then empty. Takes no lock for the new database.
  int open(const char* file, int flags, int mode, const HASHINFO* info);

  // Closes the database; the handle is empty afterwards, whatever the result.
  int close();
  // The dependency's get: on 0, `data` releases what it owned and points into
  // the database's memory, valid until the next operation on this handle; on
  // 1 or -1 it is unchanged.
  int get(const Dbt* key, Dbt* data, unsigned flags);
  // The dependency's put: flags 0 replaces, R_NOOVERWRITE answers 1 for a key
  // already present.
  int put(const Dbt* key, const Dbt* data, unsigned flags);
  int del(const Dbt* key, unsigned flags);
  // The dependency's seq with its cursor flags (R_FIRST, R_NEXT, ...); `key`
  // and `data` point into the database's memory as after get, and are
  // unchanged on 1 or -1. `key` is read as well for R_CURSOR.
  int seq(Dbt* key, Dbt* data, unsigned flags);
  int sync(unsigned flags);
  // The file descriptor of the underlying file (an anonymous database has a
  // temporary one).
  int fd();

  // Copies every record into the hash database file `file`, created with
  // mode 0600 when missing; an existing file keeps the records whose keys this
  // one lacks, and shared keys take this one's values. Holds the mutex for the
  // whole copy. 1 when the target was written and closed cleanly, 0 otherwise
  // (also for an empty handle). `reserved` is ignored.
  int copyTo(int reserved, const char* file);

 protected:
  DB* db;  // the open database, or null
};

}  // namespace vrn

#endif  // VRNUSER_STORE_H_
