#include "vrnuser/foundation/shared_mutex_sem.h"

#include <limits>

#include "vrnuser/platform/dos.h"

namespace vrn {
namespace {

uint32_t openMutex(uint32_t* handle) { return os2::DosOpenMutexSem(nullptr, handle); }
uint32_t createMutex(uint32_t* handle) {
  return os2::DosCreateMutexSem(nullptr, handle, os2::DC_SEM_SHARED, 0);
}

int32_t code(uint32_t rc) { return static_cast<int32_t>(rc); }

}  // namespace

SharedMutexSem::SharedMutexSem(SharedMemDirectory& directory, const char* name)
    : cell(nullptr), hmtx(0) {
  if (name != nullptr) cell = directory.bindSemaphore(name, 0, {openMutex, createMutex}, &hmtx);
}

SharedMutexSem::SharedMutexSem(SharedMemDirectory& directory, uint32_t key)
    : cell(nullptr), hmtx(0) {
  cell = directory.bindSemaphore(nullptr, key, {openMutex, createMutex}, &hmtx);
}

SharedMutexSem::~SharedMutexSem() {
  if (cell != nullptr) os2::DosCloseMutexSem(hmtx);
}

int32_t SharedMutexSem::queryCount() {
  if (cell == nullptr) return -1;
  uint32_t pid = 0, tid = 0, count = 0;
  if (os2::DosQueryMutexSem(hmtx, &pid, &tid, &count) != os2::NO_ERROR) return -1;
  return count > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())
             ? std::numeric_limits<int32_t>::max()
             : static_cast<int32_t>(count);
}

int32_t SharedMutexSem::request(uint32_t timeoutMs) {
  if (cell == nullptr) return -1;
  return code(os2::DosRequestMutexSem(hmtx, timeoutMs));
}

int32_t SharedMutexSem::release() {
  if (cell == nullptr) return -1;
  return code(os2::DosReleaseMutexSem(hmtx));
}

}  // namespace vrn
