// SharedMemQueue: one process's view of a named shared segment that carries a
// byte ring of length-prefixed records, guarded by a shared mutex and
// signalled through a shared event semaphore.
//
// The segment is the meeting point of the notifying applications and the
// guidance engine: the engine creates it (open with a ring size) and reads
// records; applications open the existing segment and write. Layout: the
// 28-byte SharedMemQueueHeader, the engine's user area, the ring.
//
// Ownership: the object owns its mapping and the semaphore handles it opened
// or created, and releases them in its destructor; each release that fails
// sounds one 200 Hz, 100 ms beep. Not copyable.
//
// A party that dies holding the mutex may have stored one of the header's
// positions and not yet the count. The next owner, told so by the mutex
// ("owner died"), mends the header before anything else: it finishes the
// dead party's step when the ring's bytes show which step it was, else it
// empties the ring, losing only the unread bytes.
//
// Trust: the header is written by other processes. Every size, position and
// count is checked against the mapped size before the ring is touched, and
// again under the mutex before each copy; a header that does not fit makes
// open fail and write or read answer -3. No byte outside the mapping is ever
// read or written.
//
// Thread safety: one object belongs to one thread at a time. Any number of
// objects in any processes may work on one segment; the segment's mutex
// serialises them.
#ifndef VRN_NOTIFY_SHARED_MEM_QUEUE_H_
#define VRN_NOTIFY_SHARED_MEM_QUEUE_H_

#include <cstddef>
#include <cstdint>

#include "vrnuser/export.h"
#include "vrnuser/platform/dos.h"

namespace vrn {

// The segment's first 28 bytes; all fields 32-bit little-endian.
struct SharedMemQueueHeader {
  uint32_t hev;       // shared event semaphore, posted after each record
  uint32_t hmtx;      // shared mutex guarding the positions, the count and the ring
  uint32_t readPos;   // ring offset of the next byte to read, below size
  uint32_t writePos;  // ring offset of the next byte to write, below size
  uint32_t used;      // unread bytes in the ring, at most size
  uint32_t size;      // ring size in bytes
  uint32_t userSize;  // size of the user area that follows the header
};
static_assert(sizeof(SharedMemQueueHeader) == 28);
static_assert(offsetof(SharedMemQueueHeader, hev) == 0);
static_assert(offsetof(SharedMemQueueHeader, hmtx) == 4);
static_assert(offsetof(SharedMemQueueHeader, readPos) == 8);
static_assert(offsetof(SharedMemQueueHeader, writePos) == 12);
static_assert(offsetof(SharedMemQueueHeader, used) == 16);
static_assert(offsetof(SharedMemQueueHeader, size) == 20);
static_assert(offsetof(SharedMemQueueHeader, userSize) == 24);

// The engine accepts notifications while bit 0x10 of the user area's second
// byte (segment offset 29) is set.
constexpr uint32_t kEnableByte = 1;
constexpr uint8_t kEnableMask = 0x10;
static_assert(sizeof(SharedMemQueueHeader) + kEnableByte == 29);

// Both sides wait this long for the segment's mutex.
constexpr uint32_t kQueueMutexTimeoutMs = 1000;

// Results of write and read besides a length.
constexpr int32_t kQueueNotOpen = -1;
constexpr int32_t kQueueBusy = -2;      // mutex not obtained in time
constexpr int32_t kQueueNothing = -3;   // read: nothing arrived; both: header does not fit
constexpr int32_t kQueueTooLarge = -4;  // write: no room; read: record longer than the buffer

class VRN_EXPORT SharedMemQueue {
 public:
  enum State : uint8_t { kNotOpen = 0, kCreated = 1, kOpened = 2 };

  SharedMemQueue() = default;
  ~SharedMemQueue();
  SharedMemQueue(const SharedMemQueue&) = delete;
  SharedMemQueue& operator=(const SharedMemQueue&) = delete;

  // Maps the named segment ("\SHAREMEM\" is put in front of a name that does
  // not start with a backslash) and opens its semaphores; when the segment
  // does not exist and ringSize is not 0, creates it with its semaphores.
  // Negative sizes count as 0. Returns 0 or the code of the first failing
  // call (ERROR_INVALID_PARAMETER for a header that does not fit the
  // segment); 0 at once when already open.
  uint32_t open(const char* name, int32_t ringSize, int32_t userSize);

  // Appends one record (a 4-byte length, then the bytes). Returns the length,
  // or kQueueNotOpen, kQueueBusy, kQueueNothing (header does not fit) or
  // kQueueTooLarge (fewer than length + 4 bytes free). Nothing is written
  // unless the result is the length.
  int32_t write(const void* data, uint32_t length);

  // Takes the oldest record into `buffer`, waiting up to timeoutMs for one
  // (0: do not wait; SEM_INDEFINITE_WAIT as a signed value: wait forever).
  // Returns its length, or kQueueNotOpen, kQueueBusy, kQueueNothing (nothing
  // arrived, or the header does not fit), or kQueueTooLarge: the record was
  // longer than the buffer, which holds its first bytes; the record is
  // consumed. A record whose length runs past the unread bytes (left by a
  // writer that died in mid-record) empties the ring and answers kQueueNothing.
  // A header that does not fit is waited out for timeoutMs like an empty
  // ring, so a reader in a loop never spins on it.
  int32_t read(void* buffer, int32_t bufferLength, int32_t timeoutMs);

  // The engine's bulk read: waits like read for the first record, then takes
  // every unread record that fits into `buffer` in one hold of the mutex, so
  // that many writers are not held up by one record per lock. The buffer
  // receives the records as the ring carries them (a 4-byte little-endian
  // length, then the bytes, for each). Returns the bytes taken, or the
  // results of read (kQueueTooLarge: the first record alone was longer than
  // the buffer and was consumed). Before it takes the mutex after records
  // arrived, it lets kGatherUs pass, so that a writer's burst is taken in one
  // hold instead of record by record (see kGatherUs).
  int32_t takeAll(void* buffer, uint32_t bufferLength, int32_t timeoutMs);

  State state() const { return state_; }
  // The mapped header, or null.
  SharedMemQueueHeader* header() const { return header_; }
  // The user area as it was sized when the view was opened.
  uint8_t* userArea() const;
  uint32_t userSize() const { return userSize_; }
  // The enable bit (read without the mutex); false when there is no view or
  // the user area is too small to carry the bit.
  bool enabled() const;
  // Sets or clears the enable bit: the engine's side only.
  void setEnabled(bool on);

 private:
  struct Ring {
    uint32_t readPos, writePos, used, size;
  };
  bool headerFits(const SharedMemQueueHeader& h) const;
  bool loadRing(Ring& r) const;
  void storeRing(const Ring& r);
  bool requestMutex();
  void releaseMutex();
  void repairRing();
  int32_t awaitRecords(Ring& r, int32_t timeoutMs, bool gather);
  bool takeLength(Ring& r, uint32_t* length);
  uint32_t lengthAt(uint32_t pos, uint32_t size) const;
  void waitOut(int32_t timeoutMs);
  void putBytes(Ring& r, const uint8_t* src, uint32_t n);
  void getBytes(Ring& r, uint8_t* dst, uint32_t n);

  State state_ = kNotOpen;
  SharedMemQueueHeader* header_ = nullptr;
  uint8_t* ring_ = nullptr;
  uint32_t mapped_ = 0;    // bytes mapped at header_
  uint32_t userSize_ = 0;  // the user area size ring_ was computed from
  os2::HEV hev_ = 0;       // the handles this view opened or created
  os2::HMTX hmtx_ = 0;
  bool haveEvent_ = false;
  bool haveMutex_ = false;
  // The last takeAll took records and found less than a quarter of the ring
  // unread: the next one lets a burst gather first.
  bool gatherNext_ = false;
};

}  // namespace vrn

#endif  // VRN_NOTIFY_SHARED_MEM_QUEUE_H_
