// Per-thread window-system resources and the library's uniform failure report.
//
// Every thread that talks to the window system needs an anchor block and a
// message queue of its own. LiteWindowResources is the record that holds them
// for one thread; the process keeps the records in a private registry (a list,
// newest first) and hands a thread its anchor block and queue on demand,
// creating both on the thread's first request. A record lives until the same
// thread releases it; nothing releases records when a thread ends. When the
// thread already has a queue (made by its host program), the record adopts
// that queue, and releasing the record destroys it all the same.
//
// Ownership: the registry owns the records; callers get borrowed pointers that
// stay valid until their thread releases its record. The handles in a record
// belong to its thread only.
//
// Thread safety: any thread may call in; each thread sees only its own record.
// Registry requests are serialised by the registry lock, an unnamed
// process-private mutex semaphore that exists only while a request is running
// or records exist: the first request that finds none creates it (already
// owned), and the last request that leaves the registry empty closes it. The
// create-or-request step and the release-and-close step are themselves made
// atomic by a small process-private guard that also counts the requests in
// flight, so two first requests never create two locks, and a lock is never
// closed while another request holds it or waits for it.
//
// Failure: a lock that cannot be created or requested, an anchor block that
// cannot be made, or a queue that cannot be made (other than one that already
// exists) or whose adopted handle cannot be queried, is reported fatally: the
// report line, a beep, a "Fatal Error" message box, and the end of the process
// with the failing code as its exit status (see reportError). A record that would hold a zero
// handle, or that cannot be allocated, makes the request return null.
//
// reportError writes one line, "Error: <category> in function <what>
// RC=<rc>/0x<rc in hex> in procedure <where> Parm=<parm>", to standard error
// and then to standard output (each flushed), beeps at 500 Hz for 100 ms and,
// when the low byte of `fatal` is nonzero, shows the text in a message box and
// ends the process with exit code `rc` (its low 8 bits, as the host carries
// them; a code whose low 8 bits are 0, rc 0 among them, exits with 1, so a
// fatal report never reads as success). It takes no lock.
#ifndef VRNUSER_FOUNDATION_LITE_WINDOW_RESOURCES_H_
#define VRNUSER_FOUNDATION_LITE_WINDOW_RESOURCES_H_

#include <cstdint>

#include "vrnuser/export.h"

namespace vrn {

// Request kinds of LiteWindowResources::getThreadResource; the numbers appear
// in failure reports as their Parm.
enum class ThreadResourceRequest : uint32_t {
  Get = 0,      // the calling thread's record, created when missing
  Release = 1,  // destroy the calling thread's record if any; answers null
  Create = 2,   // the existing record, or a new one (as Get)
};

// Index into the table of category texts of the failure report.
enum class ErrorCategory : uint32_t {
  BaseOs = 0,               // "Base OS Error"
  PresentationManager = 1,  // "Presentation Manager Error"
  WindowingSystem = 2,      // "Windowing System Error"
  Application = 3,          // "Application Error"
};

// The category's text; an index outside the table gives "Unknown Error".
VRN_EXPORT const char* errorCategoryText(ErrorCategory category);

class VRN_EXPORT LiteWindowResources {
 public:
  // The registry request for the calling thread (see ThreadResourceRequest).
  // The kind as passed appears as Parm in failure reports. A value outside the
  // three follows the steps as written: a record found is destroyed (as for
  // Release), a missing one is created (as for Get).
  static LiteWindowResources* getThreadResource(ThreadResourceRequest kind);

  LiteWindowResources* next() const { return next_; }
  uint32_t tid() const { return tid_; }
  uint32_t hab() const { return hab_; }
  uint32_t hmq() const { return hmq_; }

  // --- Inspection, for tests and diagnostics ------------------------------------
  // The head of the registry (newest record first), null when empty. Reading
  // the list is only meaningful while no other thread makes requests.
  static const LiteWindowResources* threadResourceList();
  // The handle of the registry lock, 0 while there is none.
  static uint32_t threadResourceLock();

  LiteWindowResources(const LiteWindowResources&) = delete;
  LiteWindowResources& operator=(const LiteWindowResources&) = delete;

 private:
  // Makes the calling thread's anchor block and queue (or adopts its queue).
  LiteWindowResources();
  // Destroys the queue and the anchor block, whether made or adopted.
  ~LiteWindowResources();

  LiteWindowResources* next_;
  uint32_t tid_;
  uint32_t hab_;
  uint32_t hmq_;
};

// The calling thread's anchor block, created on first use; 0 when the thread
// has no resources.
VRN_EXPORT uint32_t threadHab();
// The calling thread's message queue, created on first use; 0 when none.
VRN_EXPORT uint32_t threadHmq();
// Destroys the calling thread's record, if it has one.
VRN_EXPORT void releaseThreadResources();
// Makes sure the calling thread has its resources; with `cancelShutdown`
// exactly 1, the thread's queue is also excused from the system's shutdown
// quit message. Answers whether the thread has a record.
VRN_EXPORT bool initThreadResources(uint8_t cancelShutdown);
// Gets and dispatches the calling thread's messages until WM_QUIT is fetched
// or the get fails (at once without resources). Answers 0.
VRN_EXPORT int32_t runMessageLoop();
// Dispatches the messages waiting in the calling thread's queue. Answers 0
// once the queue is empty, or 0x2A when it removed a WM_QUIT (which is not
// dispatched).
VRN_EXPORT uint32_t dispatchPending();

// The uniform failure report (see the contract above). Only the low 8 bits of
// `fatal` count. Null texts print as empty.
VRN_EXPORT void reportError(const char* category, uint32_t fatal, const char* what, int32_t rc,
                            const char* where, int32_t parm);
VRN_EXPORT void reportError(ErrorCategory category, uint32_t fatal, const char* what, int32_t rc,
                            const char* where, int32_t parm);
// A report in the Presentation Manager category whose code is the calling
// thread's last window-system error.
VRN_EXPORT void reportPmError(uint32_t fatal, const char* what, const char* where, int32_t parm);
// A report in the Application category with Parm 0.
VRN_EXPORT void reportAppError(uint32_t fatal, const char* what, int32_t rc, const char* where);

}  // namespace vrn

#endif  // VRNUSER_FOUNDATION_LITE_WINDOW_RESOURCES_H_
