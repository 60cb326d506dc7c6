// Weak views of segments, and the creator marks they rely on (shm_object.h).
//
// A weak view belongs to the process that keeps it: its view slot (a byte
// lock on its own description, and an in-use word in the header page) is
// taken and let go of by that process alone, and the caller serialises its
// own calls on one MappedObject. A creator mark belongs to the thread that
// made the object: only that thread may let go of its mutex, so a mark that
// another thread ends waits in g_pending (under g_pendingMutex) until the
// creating thread settles it, at its next call or at its end.
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/byte_lock.h"
#include "platform/base/errors.h"
#include "platform/base/host_ids.h"
#include "platform/base/process_fence.h"
#include "platform/base/sem_table.h"
#include "platform/base/shm_internal.h"
#include "platform/base/shm_object.h"
#include "vrnuser/platform/dos.h"

namespace os2::detail {
namespace {

using shm::retryFlock;
using shm::stillLinked;
using shm::unheld;

// Byte locks of the view slots lie far beyond any object's bytes, where no
// other lock of this layer falls (the semaphore table locks its first 4096).
constexpr off_t kSlotLockBase = off_t{1} << 40;

// The bits the kernel and the C library keep in a robust mutex's word.
constexpr uint32_t kFutexOwnerDied = 0x40000000;
constexpr uint32_t kFutexTidMask = 0x3fffffff;

// A creator mutex that the thread which locked it must let go of (the C
// library keeps it in that thread's list of robust mutexes, so its page
// stays mapped until then).
struct PendingCreator {
  uint32_t tid;
  ObjectHeader* header;
};
std::mutex g_pendingMutex;
std::vector<PendingCreator>* g_pending = nullptr;  // never freed: used at thread ends
std::atomic<uint32_t> g_pendingCount{0};

// Runs at the end of every thread that ever marked itself a creator.
struct CreatorThread {
  ~CreatorThread() { settleCreators(); }
};
thread_local CreatorThread t_creatorThread;

uint32_t robustWord(const CreatorCell& c) {
  // The C library's lock word leads the mutex: the owner's thread id, and the
  // kernel's "owner died" bit once that thread has ended.
  return __atomic_load_n(reinterpret_cast<const uint32_t*>(&c.m), __ATOMIC_SEQ_CST);
}

}  // namespace

namespace shm {

// Whether a view slot other than this description's counts as a holder: in
// use, and its byte lock held by a living process. Called by a judge that
// already holds the exclusive flock; it first marks the object closing, so
// that a view taken into use after this look sees the mark and backs off
// (each side stores, then loads what the other stored).
bool viewsInUse(int fd, ObjectHeader* h) {
  h->views.closing.store(1);
  if (!fenceAllProcesses()) return true;  // a view may be taken into use unseen
  for (uint32_t i = 0; i < kViewSlots; ++i) {
    if (h->views.slots[i].inUse.load() == 0) continue;
    // Held, or unsure: kept.
    if (byteLockState(fd, kSlotLockBase + i) != ByteLockState::kFree) return true;
  }
  return false;
}

}  // namespace shm

uint32_t markCreator(MappedObject& m) {
  // This thread now settles its creator marks at its end.
  [[maybe_unused]] CreatorThread* settles = &t_creatorThread;
  ViewTable& v = m.header()->views;
  if (int e = initRobustMutex(&v.creator.m, true)) return hostError(e, HostArea::kSemaphore);
  if (int e = pthread_mutex_lock(&v.creator.m)) return hostError(e, HostArea::kSemaphore);
  m.creator = true;
  m.creatorTid = currentTid();
  v.creatorTid.store(m.creatorTid);
  return NO_ERROR;
}

void endCreator(MappedObject& m) {
  if (!m.creator) return;
  m.creator = false;
  if (m.epoch != forkEpoch()) return;  // a forked child: the mark is its parent's
  ObjectHeader* h = m.header();
  h->views.closing.store(1);
  if (currentTid() == m.creatorTid) {
    pthread_mutex_unlock(&h->views.creator.m);
    return;
  }
  // A creating thread that has ended took the mutex off its list as it went
  // (the kernel marked it "owner died"): nothing to wait for.
  const uint32_t word = robustWord(h->views.creator);
  if ((word & kFutexTidMask) != m.creatorTid || (word & kFutexOwnerDied) != 0) return;
  // Locked by another thread of ours, which alone may let go of it. Until it
  // does, the header page stays mapped (the C library links the mutex into
  // that thread's list); the caller's bytes behind it are unmapped now.
  int fd = dup(m.fd);
  if (m.mapLength > kHeaderPage) munmap(m.map + kHeaderPage, m.mapLength - kHeaderPage);
  void* header = m.map;
  m.map = nullptr;  // releaseObject must not unmap the header page
  m.mapLength = kHeaderPage;
  // The header stays reachable for the release's judgement through a mapping
  // of its own.
  void* look =
      fd >= 0 ? mmap(nullptr, kHeaderPage, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  if (fd >= 0) close(fd);
  if (look != MAP_FAILED) m.map = static_cast<unsigned char*>(look);
  std::lock_guard lock(g_pendingMutex);
  if (g_pending == nullptr) g_pending = new std::vector<PendingCreator>;
  g_pending->push_back({m.creatorTid, static_cast<ObjectHeader*>(header)});
  g_pendingCount.fetch_add(1);
}

void settleCreators() {
  if (g_pendingCount.load(std::memory_order_relaxed) == 0) return;
  const uint32_t me = currentTid();
  std::lock_guard lock(g_pendingMutex);
  if (g_pending == nullptr) return;
  for (auto it = g_pending->begin(); it != g_pending->end();) {
    if (it->tid != me) {
      ++it;
      continue;
    }
    pthread_mutex_unlock(&it->header->views.creator.m);
    munmap(it->header, kHeaderPage);
    it = g_pending->erase(it);
    g_pendingCount.fetch_sub(1);
  }
}

bool viewAlive(const MappedObject& m) {
  const ViewTable& v = m.header()->views;
  if (v.closing.load() != 0) return false;
  uint32_t tid = v.creatorTid.load();
  uint32_t word = robustWord(v.creator);
  return tid != 0 && (word & kFutexTidMask) == tid && (word & kFutexOwnerDied) == 0;
}

namespace {

// Slots are tried a cache line apart first (eight share a line), so that the
// first processes to keep views each store to an in-use word of their own
// line on every use, instead of taking one line from each other.
constexpr uint32_t kSlotsPerLine = 64 / sizeof(ViewSlot);
static_assert(kViewSlots % kSlotsPerLine == 0);

// A slot for this description: the first whose byte lock nobody holds. Its
// in-use word is set before anything else, so the view counts as a holder
// from the moment the slot is ours.
int takeSlot(MappedObject& m) {
  ViewTable& v = m.header()->views;
  constexpr uint32_t kLines = kViewSlots / kSlotsPerLine;
  for (uint32_t k = 0; k < kViewSlots; ++k) {
    const uint32_t i = (k % kLines) * kSlotsPerLine + k / kLines;
    if (setByteLock(m.fd, kSlotLockBase + i, F_WRLCK) != 0) continue;
    v.slots[i].inUse.store(1);
    v.slots[i].pid.store(currentPid());
    return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

bool weakenObject(const std::string& object, MappedObject& m) {
  if (m.weak) {
    // A view in use ends its use: one store. It stays while its object's
    // creator lives; otherwise this may have been the object's last holder.
    markThenLook(m.header()->views.slots[m.slot].inUse, 0u);
    if (viewAlive(m)) return true;
    releaseObject(object, m);
    return false;
  }
  // A held mapping. After a fork its description may be shared, and its
  // creator marks belong to the creator alone: those end as before.
  if (m.creator || m.forks != forkCount() || m.epoch != forkEpoch() || !viewAlive(m)) {
    releaseObject(object, m);
    return false;
  }
  if (m.slot < 0) m.slot = takeSlot(m);
  if (m.slot < 0) {
    releaseObject(object, m);
    return false;
  }
  m.header()->views.slots[m.slot].inUse.store(1);
  retryFlock(m.fd, LOCK_UN);
  m.weak = true;
  m.header()->views.slots[m.slot].inUse.store(0);
  // Its creator may have ended while we let go: then nobody may hold it.
  if (viewAlive(m)) return true;
  releaseObject(object, m);
  return false;
}

bool reviveObject(const std::string& object, MappedObject& m) {
  if (!m.weak || m.epoch != forkEpoch() || m.forks != forkCount()) {
    dropView(m);
    return false;
  }
  ViewSlot& slot = m.header()->views.slots[m.slot];
  markThenLook(slot.inUse, 1u);
  if (viewAlive(m)) return true;
  slot.inUse.store(0);
  // The exact probe: a living holder's flock is seen when ours cannot be the
  // exclusive one. Then ours becomes a shared one, and the object is held
  // again as by any opener. Nobody's at all: the object died with its last
  // holder; its view goes, and so does its name unless a view is in use.
  if (unheld(m.fd)) {
    releaseObject(object, m);
    return false;
  }
  if (retryFlock(m.fd, LOCK_SH | LOCK_NB) != 0 || !stillLinked(m.fd)) {
    dropView(m);
    return false;
  }
  m.weak = false;
  return true;
}

void dropView(MappedObject& m) {
  if (m.map != nullptr) munmap(m.map, m.mapLength);
  m.map = nullptr;
  if (m.fd >= 0) close(m.fd);
  m.fd = -1;
  m.slot = -1;
  m.weak = false;
}

}  // namespace os2::detail
