// The semaphore table's mapping, and the robust mutexes of this layer.
//
// A process maps its namespace's table (sem_table.h) on its first use of a
// shared semaphore or of the shared data lock, and keeps it for the rest of
// its life; a forked child inherits the mapping. The first mapping happens
// once, under g_tableMutex, which fork takes too (kTableLock): g_tableMap,
// g_tableObject and g_tableEpoch are written under it before g_table is
// published, and never change after; everyone else reads g_table alone.
#include "platform/base/sem_table.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>

#include "platform/base/errors.h"
#include "platform/base/host_ids.h"
#include "platform/base/names.h"
#include "platform/base/sem_internal.h"
#include "platform/base/shm_object.h"
#include "vrnuser/platform/dos.h"

namespace os2::detail {

std::atomic<SemTableHeader*> g_table{nullptr};

namespace sem {

MappedObject g_tableMap;
std::string g_tableObject;
uint32_t g_tableEpoch = 0;  // forkEpoch() when the table was mapped

}  // namespace sem

namespace {

std::mutex g_tableMutex;
[[maybe_unused]] const int g_forkTableLock = registerForkLock(kTableLock, &g_tableMutex);

}  // namespace

int initRobustMutex(pthread_mutex_t* m, bool shared) {
  pthread_mutexattr_t attr;
  int rc = pthread_mutexattr_init(&attr);
  if (rc != 0) return rc;
  rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
  if (rc == 0) rc = pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  if (rc == 0 && shared) rc = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  if (rc == 0) rc = pthread_mutex_init(m, &attr);
  pthread_mutexattr_destroy(&attr);
  return rc;
}

int lockRobust(pthread_mutex_t* m, uint32_t timeoutMs) {
  // A free mutex is taken without reading the clock or arming a time-out; only
  // a busy one waits.
  int rc = pthread_mutex_trylock(m);
  if (rc == EBUSY) {
    if (timeoutMs == SEM_IMMEDIATE_RETURN) {
      rc = ETIMEDOUT;
    } else if (timeoutMs == SEM_INDEFINITE_WAIT) {
      rc = pthread_mutex_lock(m);
    } else {
      timespec deadline;
      monotonicDeadline(timeoutMs, &deadline);
      rc = pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &deadline);
    }
  }
  if (rc == EOWNERDEAD) pthread_mutex_consistent(m);
  return rc;
}

[[gnu::noinline]] SemTableHeader* mapSemTable(uint32_t* rc) {
  std::lock_guard lock(g_tableMutex);
  if (SemTableHeader* t = g_table.load(std::memory_order_acquire)) return t;
  sem::g_tableObject = objectPrefix() + "s";
  UserLock userLock;
  if ((*rc = userLock.status()) != NO_ERROR) return nullptr;
  MappedObject m;
  bool created = false;
  uint32_t initRc = NO_ERROR;
  auto onCreate = [&](MappedObject& obj) {
    auto* t = reinterpret_cast<SemTableHeader*>(obj.data());
    t->slotCount = kSlots;
    t->slotSize = sizeof(SemSlot);
    t->cellCount = kCells;
    t->processCount = kProcesses;
    if (int e = initRobustMutex(&t->tableLock.m, true)) initRc = hostError(e, HostArea::kSemaphore);
    if (int e = initRobustMutex(&t->dataLock.m, true)) initRc = hostError(e, HostArea::kSemaphore);
    ThreadCell* cells = tableCells(t);
    for (uint32_t i = 0; i < kCells && initRc == NO_ERROR; ++i) {
      if (int e = initRobustMutex(&cells[i].life.m, true)) {
        initRc = hostError(e, HostArea::kSemaphore);
      }
    }
    t->version = kTableVersion;
    t->magic = kTableMagic;
  };
  *rc = mapObject(sem::g_tableObject, "semaphore table", kTableBytes, OpenMode::kCreateOrOpen,
                  onCreate, &m, &created);
  if (*rc == NO_ERROR && initRc != NO_ERROR) *rc = initRc;
  auto* t = *rc == NO_ERROR ? reinterpret_cast<SemTableHeader*>(m.data()) : nullptr;
  if (t != nullptr &&
      (m.size < kTableBytes || t->magic != kTableMagic || t->version != kTableVersion ||
       t->slotCount != kSlots || t->slotSize != sizeof(SemSlot) || t->cellCount != kCells ||
       t->processCount != kProcesses)) {
    *rc = ERROR_ACCESS_DENIED;  // a table of another layout: not ours to use
  }
  if (*rc != NO_ERROR) {
    if (m.map != nullptr) releaseObject(sem::g_tableObject, m);
    return nullptr;
  }
  sem::g_tableMap = m;
  sem::g_tableEpoch = forkEpoch();
  g_table.store(t, std::memory_order_release);
  return t;
}

}  // namespace os2::detail
