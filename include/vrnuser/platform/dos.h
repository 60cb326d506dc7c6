// Base system services under their OS/2 names, on Linux.
//
// Every call returns the OS/2 error code of its outcome (0 on success); host
// errors are mapped to those codes in one place per area, EINTR is retried,
// and an unmapped host error never becomes success. Handles are validated
// table indices: a handle that was never created, or was closed, answers
// ERROR_INVALID_HANDLE and never crashes.
//
// Named objects ("\SHAREMEM\..." segments, shared semaphores, the shared data
// area) live in a per-user namespace. Tests give each run a namespace of its
// own (VRN_NAMESPACE in the environment, or setObjectNamespace before the first
// use), so parallel runs never see each other's objects.
#ifndef VRNUSER_PLATFORM_DOS_H_
#define VRNUSER_PLATFORM_DOS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vrnuser/export.h"

namespace os2 {

// --- Return codes -----------------------------------------------------------
constexpr uint32_t NO_ERROR = 0;
constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr uint32_t ERROR_ACCESS_DENIED = 5;
constexpr uint32_t ERROR_INVALID_HANDLE = 6;
constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr uint32_t ERROR_BAD_LENGTH = 24;
constexpr uint32_t ERROR_GEN_FAILURE = 31;  // a host failure with no closer OS/2 code
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ERROR_INTERRUPT = 95;
constexpr uint32_t ERROR_TOO_MANY_SEMAPHORES = 100;
constexpr uint32_t ERROR_TOO_MANY_SEM_REQUESTS = 103;
constexpr uint32_t ERROR_SEM_OWNER_DIED = 105;
constexpr uint32_t ERROR_INVALID_NAME = 123;
constexpr uint32_t ERROR_ALREADY_EXISTS = 183;
constexpr uint32_t ERROR_SEM_NOT_FOUND = 187;
constexpr uint32_t ERROR_NOT_OWNER = 288;
constexpr uint32_t ERROR_TOO_MANY_OPENS = 291;
constexpr uint32_t ERROR_TOO_MANY_POSTS = 298;
constexpr uint32_t ERROR_ALREADY_POSTED = 299;
constexpr uint32_t ERROR_ALREADY_RESET = 300;
constexpr uint32_t ERROR_SEM_BUSY = 301;
constexpr uint32_t ERROR_INVALID_FREQUENCY = 395;
constexpr uint32_t ERROR_INVALID_ADDRESS = 487;
constexpr uint32_t ERROR_TIMEOUT = 640;

// --- Handles ----------------------------------------------------------------
using HMTX = uint32_t;
using HEV = uint32_t;
using HMODULE = uint32_t;

// --- Flags --------------------------------------------------------------------
constexpr uint32_t SEM_INDEFINITE_WAIT = 0xFFFFFFFFu;
constexpr uint32_t SEM_IMMEDIATE_RETURN = 0;
constexpr uint32_t DC_SEM_SHARED = 0x01;

constexpr uint32_t EXIT_THREAD = 0;
constexpr uint32_t EXIT_PROCESS = 1;

constexpr uint32_t PAG_READ = 0x0001;
constexpr uint32_t PAG_WRITE = 0x0002;
constexpr uint32_t PAG_EXECUTE = 0x0004;
constexpr uint32_t PAG_COMMIT = 0x0010;
constexpr uint32_t OBJ_TILE = 0x0040;
constexpr uint32_t OBJ_GETTABLE = 0x0100;
constexpr uint32_t OBJ_GIVEABLE = 0x0200;

// --- Process and thread ---------------------------------------------------------

// Suspends the calling thread for `ms` milliseconds, the full time even when
// signals arrive; 0 gives up the rest of the time slice. Once the process has
// taken the signal focus (DosSetSignalExceptionFocus), an interrupt (SIGINT)
// ends the sleep within kInterruptCheckMs and it answers ERROR_INTERRUPT; so
// does a sleep begun while an interrupt is pending.
VRN_EXPORT uint32_t DosSleep(uint32_t ms);

// --- Interrupts -----------------------------------------------------------------

constexpr uint32_t SIG_UNSETFOCUS = 0;
constexpr uint32_t SIG_SETFOCUS = 1;
constexpr uint32_t XCPT_SIGNAL_INTR = 1;

// The longest a wait of this layer goes on after an interrupt.
constexpr uint32_t kInterruptCheckMs = 50;

// SIG_SETFOCUS makes this process see interrupts (SIGINT): the first call
// installs a handler that records the interrupt and then hands the signal on
// to whatever handled it before (the default action still ends the process;
// an ignored signal stays ignored and records nothing). The handler stays for
// the life of the process; `*times` (may be null) receives how often the focus
// was set. SIG_UNSETFOCUS only counts down; other flags answer
// ERROR_INVALID_PARAMETER. Until some caller sets the focus, a program sees
// no change in any wait.
VRN_EXPORT uint32_t DosSetSignalExceptionFocus(uint32_t flag, uint32_t* times);

// Forgets a recorded interrupt (XCPT_SIGNAL_INTR; any other number answers
// ERROR_INVALID_PARAMETER), so that later waits run their full time again.
VRN_EXPORT uint32_t DosAcknowledgeSignalException(uint32_t signal);

// Whether an interrupt was recorded and not yet acknowledged. Safe from any
// thread.
VRN_EXPORT bool interruptPending();

// Whether some caller has set the signal focus (interrupts are being watched).
VRN_EXPORT bool interruptFocusTaken();

// Sounds a tone and waits out its duration. Every beep is also recorded (see
// beepLog) so that tests can check frequency, duration and order. Frequencies
// outside 37..32767 Hz answer ERROR_INVALID_FREQUENCY, as on OS/2, and are
// neither recorded nor waited out.
VRN_EXPORT uint32_t DosBeep(uint32_t frequency, uint32_t ms);

// EXIT_PROCESS ends the whole process with `rc` as its exit status (as far as
// the host can carry it: its low 8 bits), after flushing the standard streams;
// no destructors or exit handlers run under threads that are still working.
// EXIT_THREAD ends the calling thread.
[[noreturn]] VRN_EXPORT void DosExit(uint32_t action, uint32_t rc);

// Thread and process information blocks, reduced to what callers read.
struct TIB2 {
  uint32_t tib2_ultid;  // the kernel thread id of the calling thread
  uint32_t tib2_ulpri;
};
struct TIB {
  void* tib_pexchain;
  void* tib_pstack;
  void* tib_pstacklimit;
  TIB2* tib_ptib2;
  uint32_t tib_version;
  uint32_t tib_ordinal;
};
struct PIB {
  uint32_t pib_ulpid;
  uint32_t pib_ulppid;
  HMODULE pib_hmte;
  const char* pib_pchcmd;
  const char* pib_pchenv;
  uint32_t pib_flstatus;
  uint32_t pib_ultype;
};
// Either pointer may be null. The blocks belong to the calling thread.
VRN_EXPORT uint32_t DosGetInfoBlocks(TIB** ptib, PIB** ppib);

// --- Modules ----------------------------------------------------------------

// "VRNUSER.DLL" (any case, with or without a path prefix) names this library
// itself. Any other name answers ERROR_FILE_NOT_FOUND.
VRN_EXPORT uint32_t DosQueryModuleHandle(const char* name, HMODULE* module);
// The full path of the module's file; ERROR_BAD_LENGTH when it does not fit
// (with its NUL) into `length` bytes, ERROR_INVALID_HANDLE for another module.
VRN_EXPORT uint32_t DosQueryModuleName(HMODULE module, uint32_t length, char* buffer);

// --- Mutex semaphores ---------------------------------------------------------
// Names are not supported (callers pass null); DC_SEM_SHARED makes a semaphore
// that any process of the same user opens by its handle. A mutex has an owner
// thread and a request count; it survives its owner's death: the next
// requester gets ownership and ERROR_SEM_OWNER_DIED. Time-outs are in ms on the
// monotonic clock (0 and SEM_INDEFINITE_WAIT included).
//
// A name answers ERROR_INVALID_NAME. Opening takes the handle in `*mutex`
// (or `*event`) and counts one more open in this process; a handle that does
// not exist, or no longer does, answers ERROR_INVALID_HANDLE. A shared
// semaphore lives while some living process has it open. Closing the last open
// of this process answers ERROR_SEM_BUSY while one of its threads owns the
// mutex or waits on the event.

VRN_EXPORT uint32_t DosCreateMutexSem(const char* name, HMTX* mutex, uint32_t attributes,
                                      uint32_t initiallyOwned);
VRN_EXPORT uint32_t DosOpenMutexSem(const char* name, HMTX* mutex);
VRN_EXPORT uint32_t DosRequestMutexSem(HMTX mutex, uint32_t timeoutMs);
VRN_EXPORT uint32_t DosReleaseMutexSem(HMTX mutex);
VRN_EXPORT uint32_t DosCloseMutexSem(HMTX mutex);
// Owner's process and thread ids (0 when unowned) and the request count.
VRN_EXPORT uint32_t DosQueryMutexSem(HMTX mutex, uint32_t* pid, uint32_t* tid, uint32_t* count);

// --- Event semaphores ----------------------------------------------------------
// An event keeps a post count since its last reset; posting a posted event
// changes nothing but the count (ERROR_ALREADY_POSTED). Waits take the same
// time-outs as mutex requests.

VRN_EXPORT uint32_t DosCreateEventSem(const char* name, HEV* event, uint32_t attributes,
                                      uint32_t initiallyPosted);
VRN_EXPORT uint32_t DosOpenEventSem(const char* name, HEV* event);
VRN_EXPORT uint32_t DosPostEventSem(HEV event);
VRN_EXPORT uint32_t DosWaitEventSem(HEV event, uint32_t timeoutMs);
// Answers ERROR_ALREADY_RESET when the event was not posted; `postCount` (may
// be null) receives the count before the reset.
VRN_EXPORT uint32_t DosResetEventSem(HEV event, uint32_t* postCount);
VRN_EXPORT uint32_t DosQueryEventSem(HEV event, uint32_t* postCount);
VRN_EXPORT uint32_t DosCloseEventSem(HEV event);

// --- Named shared memory --------------------------------------------------------
// Names begin with "\SHAREMEM\" and are case-insensitive. A segment exists
// exactly as long as some living process has it mapped: when the last mapper
// frees it, or dies, the next DosGetNamedSharedMem answers ERROR_FILE_NOT_FOUND.

// Creates and maps a new named segment of `size` bytes, zero-filled.
// ERROR_ALREADY_EXISTS when the name is taken; ERROR_INVALID_NAME for a name
// that is not a "\SHAREMEM\" name or is too long.
VRN_EXPORT uint32_t DosAllocSharedMem(void** base, const char* name, uint32_t size, uint32_t flags);
// Maps an existing named segment.
VRN_EXPORT uint32_t DosGetNamedSharedMem(void** base, const char* name, uint32_t flags);
// Unmaps a segment mapped by one of the two calls above. Within one process a
// name maps to one base address; each Alloc or Get counts one use, and the
// segment is unmapped when its last use is freed. Any other address answers
// ERROR_INVALID_ADDRESS. Segments are never mapped executable.
VRN_EXPORT uint32_t DosFreeMem(void* base);
// `size` receives the number of bytes mapped at `base` (from `base` to the end
// of the segment as its creator sized it); `flags` the access flags.
// ERROR_INVALID_ADDRESS for an address outside every segment.
VRN_EXPORT uint32_t DosQueryMem(const void* base, uint32_t* size, uint32_t* flags);

// --- The library's shared data area ------------------------------------------
// One block for all processes of the user (in the current namespace). The first
// process that asks creates it zero-filled and runs `init` on it once, before
// any other process can see it; every process then keeps it mapped until it
// exits. All callers must pass the same `size` (a larger one than the area's
// answers ERROR_INVALID_PARAMETER). DosFreeMem does not apply to it.
VRN_EXPORT uint32_t DosGetSharedDataArea(uint32_t size, void (*init)(void* area), void** area);

// A system-wide lock kept beside the shared data area. It belongs to the
// requesting thread, is not recursive (a second request by the owner answers
// ERROR_SEM_BUSY), and survives its holder's death: the next requester gets it
// with ERROR_SEM_OWNER_DIED.
VRN_EXPORT uint32_t DosRequestSharedDataLock(uint32_t timeoutMs);
VRN_EXPORT uint32_t DosReleaseSharedDataLock();

// --- Test and tool support -------------------------------------------------------

struct Beep {
  uint32_t frequency;
  uint32_t ms;
};
// Every beep of this process since the last clearBeepLog, in order.
VRN_EXPORT std::vector<Beep> beepLog();
VRN_EXPORT void clearBeepLog();
// Called (on the beeping thread, before the duration is waited out) for every
// beep; null removes it. Tools use it to show beeps.
VRN_EXPORT void setBeepObserver(void (*observer)(uint32_t frequency, uint32_t ms));

// The next `times` calls of DosQueryModuleHandle fail with ERROR_FILE_NOT_FOUND
// (times < 0: until called again with 0).
VRN_EXPORT void injectModuleQueryFailure(int times);

// Sets the namespace of named objects for this process. Only effective before
// the first named object is used; `ns` is letters, digits, '-' and '_' only
// (1 to 64 of them), else ERROR_INVALID_NAME. Asking for another namespace
// after the first use answers ERROR_ACCESS_DENIED and changes nothing.
VRN_EXPORT uint32_t setObjectNamespace(const char* ns);

// The namespace in effect (from setObjectNamespace, else VRN_NAMESPACE, else
// "default"; an empty VRN_NAMESPACE counts as none). It names a directory, so
// it is always one plain name: every byte of VRN_NAMESPACE other than letters,
// digits, '-' and '_' is written as %XX (a '.' and a '/' too, so ".." or
// "../x" is only ever text), and one that would grow past 64 bytes becomes
// "h" and a hash of it. Calling it fixes the namespace.
VRN_EXPORT std::string objectNamespace();

}  // namespace os2

#endif  // VRNUSER_PLATFORM_DOS_H_
