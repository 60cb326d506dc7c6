#include "vrnuser/foundation/shared_event_sem.h"

#include <limits>

#include "vrnuser/platform/dos.h"

namespace vrn {
namespace {

uint32_t openEvent(uint32_t* handle) { return os2::DosOpenEventSem(nullptr, handle); }
uint32_t createEvent(uint32_t* handle) {
  return os2::DosCreateEventSem(nullptr, handle, os2::DC_SEM_SHARED, 0);
}

int32_t code(uint32_t rc) { return static_cast<int32_t>(rc); }

}  // namespace

SharedEventSem::SharedEventSem(SharedMemDirectory& directory, const char* name)
    : cell(nullptr), hev(0) {
  if (name != nullptr) cell = directory.bindSemaphore(name, 0, {openEvent, createEvent}, &hev);
}

SharedEventSem::SharedEventSem(SharedMemDirectory& directory, uint32_t key)
    : cell(nullptr), hev(0) {
  cell = directory.bindSemaphore(nullptr, key, {openEvent, createEvent}, &hev);
}

SharedEventSem::~SharedEventSem() {
  if (cell != nullptr) os2::DosCloseEventSem(hev);
}

int32_t SharedEventSem::queryPostCount() {
  if (cell == nullptr) return -1;
  uint32_t count = 0;
  if (os2::DosQueryEventSem(hev, &count) != os2::NO_ERROR) return -1;
  return count > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())
             ? std::numeric_limits<int32_t>::max()
             : static_cast<int32_t>(count);
}

int32_t SharedEventSem::reset(uint32_t* postCount) {
  if (postCount != nullptr) *postCount = 0;
  if (cell == nullptr) return -1;
  return code(os2::DosResetEventSem(hev, postCount));
}

int32_t SharedEventSem::post() {
  if (cell == nullptr) return -1;
  return code(os2::DosPostEventSem(hev));
}

int32_t SharedEventSem::wait(uint32_t timeoutMs) {
  if (cell == nullptr) return -1;
  return code(os2::DosWaitEventSem(hev, timeoutMs));
}

}  // namespace vrn
