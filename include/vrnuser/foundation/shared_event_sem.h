// SharedEventSem: a shared event semaphore that unrelated processes find
// through a SharedMemDirectory, by an entry name or a 32-bit key.
//
// The entry (4 bytes, added on first use) holds the semaphore's handle. The
// constructor opens the semaphore whose handle the entry holds or, when there
// is none or it no longer exists, creates one (unnamed, shared, reset) and
// stores its handle there; both happen under the directory's mutex, so
// processes that arrive at once share one semaphore. An entry smaller than
// 4 bytes, a read-only directory whose entry holds no live handle, and a
// directory without a segment give an object without a cell.
//
// Results: each operation returns the system's code (0 done, 299 already
// posted, 300 already reset, 640 time-out, ...), or -1 when the object holds
// no cell. Failures of the constructor beep as the directory does (1600 Hz: the
// semaphore could not be created); a directory without a segment gives no beep.
//
// Ownership: the object owns the handle it opened or created and closes
// exactly that one, whatever the entry holds by then; after construction it
// uses only that handle, so it may outlive its directory. Not copyable.
// Threads: the operations may be called from any thread of the process.
#ifndef VRNUSER_FOUNDATION_SHARED_EVENT_SEM_H_
#define VRNUSER_FOUNDATION_SHARED_EVENT_SEM_H_

#include <cstdint>

#include "vrnuser/export.h"
#include "vrnuser/foundation/shared_mem_directory.h"

namespace vrn {

class VRN_EXPORT SharedEventSem {
 public:
  SharedEventSem(SharedMemDirectory& directory, const char* name);
  SharedEventSem(SharedMemDirectory& directory, uint32_t key);
  ~SharedEventSem();
  SharedEventSem(const SharedEventSem&) = delete;
  SharedEventSem& operator=(const SharedEventSem&) = delete;

  bool hasCell() const { return cell != nullptr; }

  // The posts since the last reset, or -1.
  int32_t queryPostCount();
  // `postCount`, when given, is set to 0 first and receives the posts the
  // reset cleared.
  int32_t reset(uint32_t* postCount = nullptr);
  int32_t post();
  // `timeoutMs`: 0 returns at once, 0xFFFFFFFF waits without limit.
  int32_t wait(uint32_t timeoutMs);

 private:
  unsigned char* cell;  // the entry data that holds the handle, or null
  uint32_t hev;         // the handle this object opened or created
};

}  // namespace vrn

#endif  // VRNUSER_FOUNDATION_SHARED_EVENT_SEM_H_
