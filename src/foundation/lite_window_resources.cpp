#include "vrnuser/foundation/lite_window_resources.h"

#include <charconv>
#include <cstring>
#include <iostream>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "vrnuser/platform/dos.h"
#include "vrnuser/platform/win.h"

namespace vrn {
namespace {

// --- Failure report ------------------------------------------------------------

constexpr const char* kErrorCategoryText[] = {
    "Base OS Error",
    "Presentation Manager Error",
    "Windowing System Error",
    "Application Error",
};
static_assert(std::size(kErrorCategoryText) == 4);
static_assert(std::string_view(kErrorCategoryText[static_cast<uint32_t>(ErrorCategory::BaseOs)]) ==
              "Base OS Error");
static_assert(std::string_view(
                  kErrorCategoryText[static_cast<uint32_t>(ErrorCategory::PresentationManager)]) ==
              "Presentation Manager Error");
static_assert(
    std::string_view(kErrorCategoryText[static_cast<uint32_t>(ErrorCategory::WindowingSystem)]) ==
    "Windowing System Error");
static_assert(
    std::string_view(kErrorCategoryText[static_cast<uint32_t>(ErrorCategory::Application)]) ==
    "Application Error");

// The message box takes the text from a fixed 200-byte buffer.
constexpr size_t kBoxTextBytes = 200;
constexpr uint32_t kReportBeepHz = 500;
constexpr uint32_t kReportBeepMs = 100;

// PM's code for "this thread already has a message queue".
constexpr uint32_t kQueueAlreadyExists = 0x1052;
static_assert(kQueueAlreadyExists == os2::PMERR_MSG_QUEUE_ALREADY_EXISTS);

constexpr const char kWhereRequest[] = "LiteWindowResources::getThreadResource";
constexpr const char kWhereConstruct[] = "LiteWindowResources::LiteWindowResources";

std::string decimal(int32_t v) { return std::to_string(v); }

std::string hex(uint32_t v) {
  char buf[16];
  const auto end = std::to_chars(buf, buf + sizeof buf, v, 16).ptr;
  return std::string(buf, end);
}

const char* orEmpty(const char* s) { return s != nullptr ? s : ""; }

// The report text; `beforeProcedure` is what separates the code from
// " in procedure" (a blank on the console, a line break in the box).
std::string reportText(const char* category, const char* what, int32_t rc, const char* where,
                       int32_t parm, char beforeProcedure) {
  std::string text = "Error: ";
  text += orEmpty(category);
  text += " in function ";
  text += orEmpty(what);
  text += " RC=" + decimal(rc) + "/0x" + hex(static_cast<uint32_t>(rc));
  text += beforeProcedure;
  text += "in procedure ";
  text += orEmpty(where);
  text += " Parm=" + decimal(parm);
  return text;
}

// The exit status of a fatal report: its code, as far as the host carries it
// (the low 8 bits). A fatal report is a failure, so a code that leaves those
// bits 0 (0 itself, 256, PM codes such as 0x1100) ends the process with 1,
// never with the status a parent reads as success.
uint32_t fatalExitStatus(int32_t rc) {
  constexpr uint32_t kHostStatusMask = 0xFF;
  constexpr uint32_t kFailed = 1;
  const auto code = static_cast<uint32_t>(rc);
  return (code & kHostStatusMask) != 0 ? code : kFailed;
}

// --- Registry --------------------------------------------------------------------

namespace registry {
// Newest record first; changed only by a request that holds the registry lock.
LiteWindowResources* threadResourceList = nullptr;
// The registry lock, 0 while there is none.
os2::HMTX threadResourceLock = 0;
}  // namespace registry

// The registry lock is created lazily and closed when the registry empties, so
// its handle itself needs protecting: this process-private guard makes
// "find or create the lock, and count myself in" and "count myself out, and
// close the lock when nobody else uses it and no record is left" atomic.
// It is held only for those few instructions, never while waiting for the
// registry lock or doing window-system work.
std::mutex lockGuard;
uint32_t requestsInFlight = 0;  // requests between taking and leaving the lock

uint32_t callerThreadId() {
  os2::TIB* tib = nullptr;
  if (os2::DosGetInfoBlocks(&tib, nullptr) != os2::NO_ERROR || tib == nullptr ||
      tib->tib_ptib2 == nullptr) {
    return 0;
  }
  return tib->tib_ptib2->tib2_ultid;
}

// Counts the caller out; the last one out of an empty registry closes the lock.
void leaveRegistry() {
  std::lock_guard<std::mutex> g(lockGuard);
  --requestsInFlight;
  if (requestsInFlight == 0 && registry::threadResourceList == nullptr &&
      registry::threadResourceLock != 0) {
    os2::DosCloseMutexSem(registry::threadResourceLock);
    registry::threadResourceLock = 0;
  }
}

// Takes the registry lock, creating it (already owned) when there is none, and
// answers its handle. A failure is reported fatally; should the report return,
// the answer is 0 and the caller is not counted in.
os2::HMTX enterRegistry(int32_t parm) {
  bool created = false;
  uint32_t rc = os2::NO_ERROR;
  os2::HMTX lock = 0;
  {
    std::lock_guard<std::mutex> g(lockGuard);
    if (registry::threadResourceLock == 0) {
      os2::HMTX fresh = 0;
      rc = os2::DosCreateMutexSem(nullptr, &fresh, 0, 1);
      if (rc == os2::NO_ERROR) {
        registry::threadResourceLock = fresh;
        created = true;
      }
    }
    if (rc == os2::NO_ERROR) {
      ++requestsInFlight;
      lock = registry::threadResourceLock;
    }
  }
  if (rc != os2::NO_ERROR) {
    reportError(ErrorCategory::BaseOs, 1, "DosCreateMutexSem", static_cast<int32_t>(rc),
                kWhereRequest, parm);
    return 0;
  }
  if (created) return lock;
  rc = os2::DosRequestMutexSem(lock, os2::SEM_INDEFINITE_WAIT);
  if (rc != os2::NO_ERROR) {
    leaveRegistry();
    reportError(ErrorCategory::BaseOs, 1, "DosRequestMutexSem", static_cast<int32_t>(rc),
                kWhereRequest, parm);
    return 0;
  }
  return lock;
}

}  // namespace

const char* errorCategoryText(ErrorCategory category) {
  const auto index = static_cast<uint32_t>(category);
  return index < std::size(kErrorCategoryText) ? kErrorCategoryText[index] : "Unknown Error";
}

// --- LiteWindowResources -------------------------------------------------------------

LiteWindowResources::LiteWindowResources() : next_(nullptr), tid_(0), hab_(0), hmq_(0) {
  hab_ = os2::WinInitialize(0);
  if (hab_ == 0) {
    reportPmError(1, "WinInitialize", kWhereConstruct, 0);
    return;
  }
  hmq_ = os2::WinCreateMsgQueue(hab_, 0);
  if (hmq_ != 0) return;
  if ((os2::WinGetLastError(0) & 0xFFFF) == kQueueAlreadyExists) {
    // The host program made this thread's queue first: take that one over.
    os2::MQINFO mqinfo{};
    if (os2::WinQueryQueueInfo(os2::HMQ_CURRENT, &mqinfo, sizeof mqinfo)) {
      hmq_ = mqinfo.reserved;
    } else {
      reportPmError(1, "WinQueryQueueInfo", kWhereConstruct, 0);
    }
    return;
  }
  reportPmError(1, "WinCreateMsgQueue", kWhereConstruct, 0);
}

LiteWindowResources::~LiteWindowResources() {
  os2::WinDestroyMsgQueue(hmq_);
  hmq_ = 0;
  os2::WinTerminate(hab_);
  hab_ = 0;
}

LiteWindowResources* LiteWindowResources::getThreadResource(ThreadResourceRequest kind) {
  const auto parm = static_cast<int32_t>(kind);
  const os2::HMTX lock = enterRegistry(parm);
  if (lock == 0) return nullptr;

  const uint32_t tid = callerThreadId();
  LiteWindowResources* previous = nullptr;
  LiteWindowResources* record = registry::threadResourceList;
  while (record != nullptr && record->tid_ != tid) {
    previous = record;
    record = record->next_;
  }

  if (record != nullptr && kind == ThreadResourceRequest::Create) kind = ThreadResourceRequest::Get;
  if (record != nullptr && kind != ThreadResourceRequest::Get) {
    if (previous == nullptr) {
      registry::threadResourceList = record->next_;
    } else {
      previous->next_ = record->next_;
    }
    delete record;
    record = nullptr;
  } else if (record == nullptr && kind != ThreadResourceRequest::Release) {
    record = new (std::nothrow) LiteWindowResources;
    if (record != nullptr) {
      if (record->hab_ != 0 && record->hmq_ != 0) {
        record->tid_ = tid;
        record->next_ = registry::threadResourceList;
        registry::threadResourceList = record;
      } else {
        delete record;
        record = nullptr;
      }
    }
  }

  os2::DosReleaseMutexSem(lock);
  leaveRegistry();
  return record;
}

const LiteWindowResources* LiteWindowResources::threadResourceList() {
  std::lock_guard<std::mutex> g(lockGuard);
  return registry::threadResourceList;
}

uint32_t LiteWindowResources::threadResourceLock() {
  std::lock_guard<std::mutex> g(lockGuard);
  return registry::threadResourceLock;
}

// --- Thread helpers ----------------------------------------------------------------

uint32_t threadHab() {
  const LiteWindowResources* r = LiteWindowResources::getThreadResource(ThreadResourceRequest::Get);
  return r != nullptr ? r->hab() : 0;
}

uint32_t threadHmq() {
  const LiteWindowResources* r = LiteWindowResources::getThreadResource(ThreadResourceRequest::Get);
  return r != nullptr ? r->hmq() : 0;
}

void releaseThreadResources() {
  LiteWindowResources::getThreadResource(ThreadResourceRequest::Release);
}

bool initThreadResources(uint8_t cancelShutdown) {
  const LiteWindowResources* r =
      LiteWindowResources::getThreadResource(ThreadResourceRequest::Create);
  if (r != nullptr && cancelShutdown == 1) os2::WinCancelShutdown(r->hmq(), true);
  return r != nullptr;
}

int32_t runMessageLoop() {
  const os2::HAB hab = threadHab();
  os2::QMSG qmsg{};
  while (os2::WinGetMsg(hab, &qmsg, 0, 0, 0)) os2::WinDispatchMsg(hab, &qmsg);
  return 0;
}

uint32_t dispatchPending() {
  const os2::HAB hab = threadHab();
  os2::QMSG qmsg{};
  while (os2::WinPeekMsg(hab, &qmsg, 0, 0, 0, os2::PM_REMOVE)) {
    if (qmsg.msg == os2::WM_QUIT) return os2::WM_QUIT;
    os2::WinDispatchMsg(hab, &qmsg);
  }
  return 0;
}

// --- Reports -----------------------------------------------------------------------

void reportError(const char* category, uint32_t fatal, const char* what, int32_t rc,
                 const char* where, int32_t parm) {
  const std::string line = reportText(category, what, rc, where, parm, ' ');
  std::cerr << line << std::endl;
  std::cout << line << std::endl;
  os2::DosBeep(kReportBeepHz, kReportBeepMs);
  if ((fatal & 0xFF) == 0) return;

  char box[kBoxTextBytes];
  const std::string text = reportText(category, what, rc, where, parm, '\n');
  const size_t n = text.size() < kBoxTextBytes - 1 ? text.size() : kBoxTextBytes - 1;
  std::memcpy(box, text.data(), n);
  box[n] = '\0';
  os2::WinMessageBox(os2::HWND_DESKTOP, os2::NULLHANDLE, box, "Fatal Error", 0, os2::MB_CANCEL);
  os2::DosExit(os2::EXIT_PROCESS, fatalExitStatus(rc));
}

void reportError(ErrorCategory category, uint32_t fatal, const char* what, int32_t rc,
                 const char* where, int32_t parm) {
  reportError(errorCategoryText(category), fatal, what, rc, where, parm);
}

void reportPmError(uint32_t fatal, const char* what, const char* where, int32_t parm) {
  const auto rc = static_cast<int32_t>(os2::WinGetLastError(0));
  reportError(ErrorCategory::PresentationManager, fatal, what, rc, where, parm);
}

void reportAppError(uint32_t fatal, const char* what, int32_t rc, const char* where) {
  reportError(ErrorCategory::Application, fatal, what, rc, where, 0);
}

}  // namespace vrn
