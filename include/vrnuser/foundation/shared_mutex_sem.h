// SharedMutexSem: a shared mutex semaphore that unrelated processes find
// through a SharedMemDirectory, by an entry name or a 32-bit key.
//
// The entry (4 bytes, added on first use) holds the semaphore's handle. The
// constructor opens the mutex whose handle the entry holds or, when there is
// none or it no longer exists, creates one (unnamed, shared, unowned) and
// stores its handle there; both happen under the directory's mutex, so
// processes that arrive at once share one mutex. An entry smaller than
// 4 bytes, a read-only directory whose entry holds no live handle, and a
// directory without a segment give an object without a cell.
//
// Results: each operation returns the system's code (0 done, 105 the mutex
// is now the caller's but its previous owner ended while holding it,
// 288 not the owner, 640 time-out, ...), or -1 when the object holds no cell.
// The mutex belongs to a thread, which may request it again.
//
// Ownership: the object owns the handle it opened or created and closes
// exactly that one, whatever the entry holds by then; after construction it
// uses only that handle, so it may outlive its directory. Not copyable.
// Threads: the operations may be called from any thread of the process.
#ifndef VRNUSER_FOUNDATION_SHARED_MUTEX_SEM_H_
#define VRNUSER_FOUNDATION_SHARED_MUTEX_SEM_H_

#include <cstdint>

#include "vrnuser/export.h"
#include "vrnuser/foundation/shared_mem_directory.h"

namespace vrn {

class VRN_EXPORT SharedMutexSem {
 public:
  SharedMutexSem(SharedMemDirectory& directory, const char* name);
  SharedMutexSem(SharedMemDirectory& directory, uint32_t key);
  ~SharedMutexSem();
  SharedMutexSem(const SharedMutexSem&) = delete;
  SharedMutexSem& operator=(const SharedMutexSem&) = delete;

  bool hasCell() const { return cell != nullptr; }

  // The owner's request count (0 when unowned), or -1.
  int32_t queryCount();
  // `timeoutMs`: 0 returns at once, 0xFFFFFFFF waits without limit.
  int32_t request(uint32_t timeoutMs);
  int32_t release();

 private:
  unsigned char* cell;  // the entry data that holds the handle, or null
  uint32_t hmtx;        // the handle this object opened or created
};

}  // namespace vrn

#endif  // VRNUSER_FOUNDATION_SHARED_MUTEX_SEM_H_
