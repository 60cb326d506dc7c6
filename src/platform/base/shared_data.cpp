// The library's shared data area, and the system-wide lock beside it.
//
// The area is one named object ("d") of the namespace, made by the first
// process that asks and kept mapped by every process until it ends. Its header
// page carries an init lock: the creator takes it before the object becomes
// visible (still under the user lock) and lets it go once `init` has run, so
// an opener that takes the lock after it finds the area initialised. A
// creator that died in `init` leaves the lock to its next taker marked
// "owner died": that taker clears the area and runs `init` itself.
//
// The lock beside the area is a robust mutex in the semaphore table's header;
// it belongs to a thread, is not recursive, and passes to the next requester
// with ERROR_SEM_OWNER_DIED when its holder ends without releasing it.
#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/base/errors.h"
#include "platform/base/host_ids.h"
#include "platform/base/names.h"
#include "platform/base/sem_table.h"
#include "platform/base/shm_object.h"
#include "vrnuser/platform/dos.h"

namespace os2 {
namespace {

using detail::MappedObject;

struct AreaHeader {
  detail::MutexCell initLock;
  std::atomic<uint32_t> initialised;
};
static_assert(sizeof(AreaHeader) <= sizeof(detail::ObjectHeader::kindData));
static_assert(offsetof(AreaHeader, initialised) == 64);

std::mutex g_mutex;
MappedObject g_area;
[[maybe_unused]] const int g_forkLock = detail::registerForkLock(detail::kSharedDataLock, &g_mutex);

AreaHeader* areaHeader(const MappedObject& m) {
  return reinterpret_cast<AreaHeader*>(m.header()->kindData);
}

}  // namespace

uint32_t DosGetSharedDataArea(uint32_t size, void (*init)(void* area), void** area) {
  if (area == nullptr || size == 0) return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(g_mutex);
  if (g_area.map != nullptr) {
    if (size > g_area.size) return ERROR_INVALID_PARAMETER;
    *area = g_area.data();
    return NO_ERROR;
  }
  const std::string object = detail::objectPrefix() + "d";
  MappedObject m;
  bool created = false;
  uint32_t rc;
  {
    detail::UserLock userLock;
    if ((rc = userLock.status()) != NO_ERROR) return rc;
    uint32_t initRc = NO_ERROR;
    auto onCreate = [&](MappedObject& obj) {
      AreaHeader* h = areaHeader(obj);
      if (int e = detail::initRobustMutex(&h->initLock.m, true)) {
        initRc = detail::hostError(e, detail::HostArea::kSemaphore);
      } else if (int e = pthread_mutex_lock(&h->initLock.m)) {
        initRc = detail::hostError(e, detail::HostArea::kSemaphore);
      }
    };
    rc = detail::mapObject(object, "shared data area", size, detail::OpenMode::kCreateOrOpen,
                           onCreate, &m, &created);
    if (rc == NO_ERROR && initRc != NO_ERROR) {
      detail::releaseObject(object, m);
      return initRc;
    }
    if (rc != NO_ERROR) return rc;
    if (m.size < size) {
      detail::releaseObject(object, m);
      return ERROR_INVALID_PARAMETER;
    }
  }
  AreaHeader* h = areaHeader(m);
  if (!created) {
    int e = detail::lockRobust(&h->initLock.m, SEM_INDEFINITE_WAIT);
    if (e == EOWNERDEAD) {
      // Its maker ended inside `init`: start again from zero.
      h->initialised.store(0);
      std::memset(m.data(), 0, m.size);
    } else if (e != 0) {
      detail::UserLock userLock;
      detail::releaseObject(object, m);
      return detail::hostError(e, detail::HostArea::kSemaphore);
    }
  }
  if (h->initialised.load() == 0) {
    if (init != nullptr) init(m.data());
    h->initialised.store(1);
  }
  pthread_mutex_unlock(&h->initLock.m);
  g_area = m;
  *area = g_area.data();
  return NO_ERROR;
}

uint32_t DosRequestSharedDataLock(uint32_t timeoutMs) {
  uint32_t rc;
  detail::SemTableHeader* t = detail::semTable(&rc);
  if (t == nullptr) return rc;
  switch (int e = detail::lockRobust(&t->dataLock.m, timeoutMs)) {
    case 0:
      return NO_ERROR;
    case EOWNERDEAD:
      return ERROR_SEM_OWNER_DIED;
    case EDEADLK:
      return ERROR_SEM_BUSY;  // not recursive: the caller holds it already
    case ETIMEDOUT:
      return ERROR_TIMEOUT;
    default:
      return detail::hostError(e, detail::HostArea::kSemaphore);
  }
}

uint32_t DosReleaseSharedDataLock() {
  uint32_t rc;
  detail::SemTableHeader* t = detail::semTable(&rc);
  if (t == nullptr) return rc;
  if (pthread_mutex_unlock(&t->dataLock.m) != 0) return ERROR_NOT_OWNER;
  return NO_ERROR;
}

}  // namespace os2
