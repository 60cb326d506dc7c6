// The mutex semaphore a record-store handle is built on.
#include "vrnuser/platform/dos.h"
#include "vrnuser/store.h"

namespace vrn {

namespace {

// A busy handle is asked for again after this long, with a short tone in
// between so that a user knows the program is waiting for the store.
constexpr uint32_t kRequestTimeoutMs = 1000;
constexpr uint32_t kBusyBeepHz = 400;
constexpr uint32_t kBusyBeepMs = 100;

}  // namespace

MutexSem::MutexSem() : hmtx(0) {
  os2::HMTX handle = 0;
  if (os2::DosCreateMutexSem(nullptr, &handle, os2::DC_SEM_SHARED, 0) == os2::NO_ERROR) {
    hmtx = handle;
  }
  // Without a semaphore hmtx stays 0, which no semaphore ever is: obtain then
  // refuses at once instead of waiting for a lock that cannot exist.
}

MutexSem::~MutexSem() {
  if (hmtx != 0) os2::DosCloseMutexSem(hmtx);
}

bool MutexSem::obtain() {
  if (hmtx == 0) return false;
  // A free mutex is taken without reading the clock, whatever the time-out;
  // only a busy one waits.
  uint32_t rc = os2::DosRequestMutexSem(hmtx, kRequestTimeoutMs);
  for (;;) {
    switch (rc) {
      case os2::NO_ERROR:
        return true;
      case os2::ERROR_SEM_OWNER_DIED:
        // The owner ended while holding it; the mutex is ours now.
        return true;
      case os2::ERROR_INVALID_HANDLE:
      case os2::ERROR_SEM_NOT_FOUND:
      case os2::ERROR_TOO_MANY_SEM_REQUESTS:
        // Closed, never there, or requested by this very thread more often
        // than it can count: no other thread's release would ever help.
        return false;
      default:
        break;
    }
    os2::DosBeep(kBusyBeepHz, kBusyBeepMs);
    rc = os2::DosRequestMutexSem(hmtx, kRequestTimeoutMs);
  }
}

void MutexSem::request() { obtain(); }

unsigned long MutexSem::release() {
  if (hmtx == 0) return os2::ERROR_INVALID_HANDLE;
  return os2::DosReleaseMutexSem(hmtx);
}

}  // namespace vrn
