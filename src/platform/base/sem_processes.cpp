// Process entries of the semaphore table (sem_table.h): taking this
// process's entry, and the exact look at who holds a slot.
//
// This process owns its own entry: it alone sets and clears its bits (each
// under that slot's guard), and others clear the entry only once its process
// has ended. Registering, and every exact look, run under the table lock.
// g_processRef, g_processIndex and g_processEpoch, and g_lockFd, are written
// under the bookkeeping mutex of sem_slots.cpp, which every caller here holds
// (the epoch is written last, and the quick paths read them without it). A
// forked child registers as a process of its own before its first slot
// bookkeeping, and forgets its parent's weak opens.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/base/byte_lock.h"
#include "platform/base/errors.h"
#include "platform/base/host_ids.h"
#include "platform/base/sem_internal.h"
#include "platform/base/sem_table.h"
#include "platform/base/shm_object.h"
#include "vrnuser/platform/dos.h"

namespace os2::detail::sem {

std::atomic<uint32_t> g_processRef{0};
std::atomic<uint32_t> g_processIndex{0};
std::atomic<uint32_t> g_processEpoch{0};

namespace {

int g_lockFd = -1;  // the description that carries this process's entry lock

// The exact look: true when another process (another lock description) holds
// entry `index`'s byte.
bool entryLockHeld(uint32_t index) {
  return byteLockState(g_lockFd, index) != ByteLockState::kFree;  // kept when unsure
}

// A process whose registering thread ended may still live: then its byte
// decides. A child forked from it keeps its lock description (and so the
// lock) open after it ended, so a process that no longer exists is dead
// whatever its byte says.
bool entryAlive(SemTableHeader* t, uint32_t index) {
  ProcessEntry& e = tableProcesses(t)[index];
  if (cellAlive(cellSet(true), e.cell.load())) return true;
  if (kill(static_cast<pid_t>(e.pid.load()), 0) != 0 && errno == ESRCH) return false;
  return entryLockHeld(index);
}

// Clears the entry of a process that has ended. Caller holds the table lock.
void clearEntry(ProcessEntry& e) {
  e.pid.store(0);
  for (auto& word : e.open) word.store(0);
  e.gen.store(nextGen(e.gen.load(), kProcessGenMask));
}

// The lock description of this process's entry: the one the table was mapped
// by, or in a forked child one of its own (the inherited one is shared with
// the parent, and so are its locks). Caller holds the bookkeeping mutex.
uint32_t ownLockDescription() {
  int mapFd = g_tableMap.fd;
  if (g_tableEpoch == forkEpoch()) {
    g_lockFd = mapFd;
    return NO_ERROR;
  }
  int fd = openObjectFile(g_tableObject.c_str(), O_RDWR);
  if (fd < 0) return hostError(errno, HostArea::kSemaphore);
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_ino != g_tableMap.ino || st.st_dev != g_tableMap.dev) {
    close(fd);
    return ERROR_ACCESS_DENIED;
  }
  if (g_lockFd >= 0 && g_lockFd != mapFd) close(g_lockFd);  // a grandparent's, from before
  g_lockFd = fd;
  return NO_ERROR;
}

}  // namespace

uint32_t registerProcess(SemTableHeader* t) {
  if (uint32_t rc = ownLockDescription()) return rc;
  // Weak opens are the parent's: a child counts for none of them.
  for (LocalOpen& open : g_sharedOpen) {
    if (open.count.load() == 0) open.weak.store(false);
  }
  uint32_t cell = myCell(true);
  if (cell == 0) return ERROR_TOO_MANY_SEMAPHORES;
  TableLock tableLock(t);
  if (tableLock.status() != NO_ERROR) return tableLock.status();
  ProcessEntry* entries = tableProcesses(t);
  const uint32_t start = currentPid() % kProcesses;
  for (uint32_t k = 0; k < kProcesses; ++k) {
    uint32_t i = (start + k) % kProcesses;
    ProcessEntry& e = entries[i];
    if (e.pid.load() != 0 && entryAlive(t, i)) continue;
    if (setByteLock(g_lockFd, i, F_WRLCK) != 0) continue;
    clearEntry(e);
    e.cell.store(cell);
    for (uint32_t s = 0; s < kSlots; ++s) {
      if (g_sharedOpen[s].count.load() > 0) addHold(e, s);
    }
    e.pid.store(currentPid());
    g_processIndex.store(i, std::memory_order_relaxed);
    g_processRef.store(e.gen.load() << kProcessIndexBits | (i + 1), std::memory_order_relaxed);
    g_processEpoch.store(forkEpoch(), std::memory_order_release);
    return NO_ERROR;
  }
  return ERROR_TOO_MANY_SEMAPHORES;
}

bool othersHold(SemTableHeader* t, uint32_t index, uint32_t* anchor) {
  ProcessEntry* entries = tableProcesses(t);
  for (uint32_t p = 0; p < kProcesses; ++p) {
    ProcessEntry& e = entries[p];
    if (e.pid.load() == 0 || !holds(e, index)) continue;
    if (g_processRef != 0 && p == g_processIndex) continue;
    if (entryAlive(t, p)) {
      *anchor = e.gen.load() << kProcessIndexBits | (p + 1);
      return true;
    }
    clearEntry(e);
  }
  return false;
}

bool anyHolds(SemTableHeader* t, uint32_t index) {
  ProcessEntry* entries = tableProcesses(t);
  for (uint32_t p = 0; p < kProcesses; ++p) {
    if (holds(entries[p], index)) return true;
  }
  return false;
}

}  // namespace os2::detail::sem
