// The per-namespace semaphore table: one shared object ("s") that every
// process of the namespace maps for the rest of its life once it uses a shared
// semaphore or the shared data lock.
//
// Layout: a header page with the table's own lock and the shared data lock,
// then kSlots slots of 128 bytes. A shared semaphore is a slot; its handle is
// 0x80000000 | generation << 16 | index, so a handle of a slot that was closed
// and used again answers ERROR_INVALID_HANDLE instead of reaching the new one.
//
// Liveness: a process that has slot i open holds an open-file-description read
// lock on byte i of the table object; the kernel drops it when the process
// ends, the way LMDB tracks its readers. A slot whose byte nobody holds is
// dead, whatever its bookkeeping says, and is taken back on the next open or
// create. Creates and opens test and take a slot's byte under the table lock,
// a robust mutex; a close only lets go of its byte, and the semaphore
// operations themselves take no table lock.
#ifndef VRN_PLATFORM_BASE_SEM_TABLE_H_
#define VRN_PLATFORM_BASE_SEM_TABLE_H_

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace os2::detail {

constexpr uint32_t kSlots = 4096;
constexpr uint32_t kTableMagic = 0x54534D56;  // "VMST"
constexpr uint32_t kTableVersion = 2;         // 2: events keep their count in the futex word

// A mutex in a fixed 64-byte cell, so layouts do not move with the C library.
union alignas(64) MutexCell {
  pthread_mutex_t m;
  unsigned char raw[64];
};
static_assert(sizeof(pthread_mutex_t) <= 64);
static_assert(sizeof(MutexCell) == 64);

enum SlotKind : uint32_t { kFree = 0, kMutex = 1, kEvent = 2 };

// One semaphore. The same layout serves private semaphores in process memory.
struct SemSlot {
  std::atomic<uint32_t> gen;       // generation of the current (or last) use
  std::atomic<uint32_t> kind;      // SlotKind; written last when a slot is made
  std::atomic<uint32_t> ownerPid;  // mutex: owner's process, 0 when unowned
  std::atomic<uint32_t> ownerTid;  // mutex: owner's kernel thread id
  std::atomic<uint32_t> count;     // mutex: request count
  std::atomic<uint32_t> waiters;   // event: threads that may sleep on postSeq
  std::atomic<uint32_t> postSeq;   // event: futex word: turns to posted << 16 | post count
  uint32_t reserved[9];
  MutexCell mutex;  // mutex: robust, error-checking
};
static_assert(std::atomic<uint32_t>::is_always_lock_free);
static_assert(sizeof(std::atomic<uint32_t>) == 4);
static_assert(sizeof(SemSlot) == 128);
static_assert(offsetof(SemSlot, count) == 16);
static_assert(offsetof(SemSlot, postSeq) == 24);
static_assert(offsetof(SemSlot, mutex) == 64);

struct SemTableHeader {
  uint32_t magic;
  uint32_t version;
  uint32_t slotCount;
  uint32_t slotSize;
  std::atomic<uint32_t> hint;  // where the next create starts looking
  uint32_t reserved[3];
  uint32_t reserved2[8];
  MutexCell tableLock;  // slot bookkeeping
  MutexCell dataLock;   // DosRequestSharedDataLock
  unsigned char pad[4096 - 192];
};
static_assert(offsetof(SemTableHeader, tableLock) == 64);
static_assert(offsetof(SemTableHeader, dataLock) == 128);
static_assert(sizeof(SemTableHeader) == 4096);

// Maps the table of this namespace (once per process). Null on failure, with
// the OS/2 code in *rc.
SemTableHeader* semTable(uint32_t* rc);

// Initialises a robust, error-checking mutex (process-shared or not).
int initRobustMutex(pthread_mutex_t* m, bool shared);

// Locks a robust mutex with an OS/2 time-out on the monotonic clock. Returns 0,
// ETIMEDOUT, EDEADLK (the caller owns it), EOWNERDEAD (now owned and already
// made consistent) or another error number.
int lockRobust(pthread_mutex_t* m, uint32_t timeoutMs);

}  // namespace os2::detail

#endif  // VRN_PLATFORM_BASE_SEM_TABLE_H_
