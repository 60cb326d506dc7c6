// The part of a window system that is the same on every backend: anchor
// blocks and message queues per thread, the system atom table, and journal
// playback hooks with PM's playback protocol.
//
// A backend derives from MessageCore and implements the rest of
// WindowSystem (window tree, focus, pointer, sending and dispatching,
// message boxes). What differs between backends about playback is only where
// a played message goes: MessageCore calls deliverPlayed for each one, and
// tells the backend when a hook comes and goes (hookInstalling, hookReleased)
// so that a backend with a real input stream can take and give back what it
// needs for a playback. A backend that could not put a message's input
// anywhere (a character no key can type) says so from deliverPlayed or
// hookReleased; the core keeps that per anchor block until its next hook, and
// playbackLostInput answers it once the hook has gone.
//
// Journal playback: once setHook(hab, 0, HK_JOURNALPLAYBACK, ...) succeeds,
// the hook is played inside the message calls of the thread that owns `hab`
// (no thread of its own): whenever that thread's WinGetMsg finds nothing in
// its queue, and once per WinPeekMsg, the core calls the newest hook with
// PM's protocol: get calls (skip false, the time field holding
// WinGetCurrentTime) until one returns a delay of 0, sleeping each returned
// delay in between; then deliverPlayed (message number 0 is not delivered);
// then one skip call (skip true, null message record). A message arriving in
// the thread's queue ends the waiting early (the next round asks again). The
// hook goes when it is released, or with the anchor block or queue of the
// thread that set it.
//
// Interrupts: once the process watches for them (DosSetSignalExceptionFocus),
// a pending interrupt ends every waiting message call within
// kInterruptCheckMs: after the messages already queued, WinGetMsg and
// WinPeekMsg answer WM_QUIT, so the caller's message loop ends as if it had
// been told to quit, and a playback round is cut short before delivery.
//
// Sent messages: sendToThread hands a message to another thread's queue and
// waits until that thread has taken it, inside its WinGetMsg, WinPeekMsg or
// a wait of its own in sendToThread (so two threads sending to each other
// both get on); takeSent runs it there. A thread whose queue goes answers
// the sends still waiting for it with failure. Paint: when a thread's queue
// holds nothing for its filter, nextPaint names a window of that thread that
// wants WM_PAINT (none by default), and the core answers with it.
//
// Handles are validated table indices with a generation (handle_table.h):
// anchor blocks are of kind kAnchor, queues kQueue. A handle of another kind, or one
// that outlived its object, answers failure with PMERR_INVALID_..., never a
// crash.
//
// Thread safety: every member may be called from any thread. The core has a
// lock of its own; it is never held while a hook procedure, deliverPlayed,
// hookInstalling or hookReleased runs, so a backend may take its own lock in
// them (and may call into the core while holding its own lock).
#ifndef VRN_PLATFORM_PM_MESSAGE_CORE_H_
#define VRN_PLATFORM_PM_MESSAGE_CORE_H_

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/pm/atom_table.h"
#include "platform/pm/backend.h"
#include "platform/pm/handle_table.h"
#include "platform/util/mutex.h"

namespace os2::pm {

// The calls of the core whose failures the library handles; tests inject
// them (see sim::Fault, which names the same cases).
enum class CoreFault {
  Initialize,              // initialize answers 0 (PMERR_NOT_IN_A_PM_SESSION)
  CreateMsgQueue,          // createMsgQueue answers 0 (PMERR_INVALID_HAB)
  QueueAlreadyExists,      // the host program made this thread's queue:
                           // createMsgQueue answers 0 with
                           // PMERR_MSG_QUEUE_ALREADY_EXISTS and
                           // queryQueueInfo(HMQ_CURRENT) reports that queue
  QueryQueueInfo,          // queryQueueInfo fails
  QueueInfoWithoutHandle,  // queryQueueInfo reports queue handle 0
  SetHook,                 // setHook answers false
  ReleaseHook,             // releaseHook answers false (the hook stays)
  PlayedInputLost,         // a played message goes nowhere: it is not
                           // delivered and the playback counts it lost (as
                           // a display that cannot type a character does)
  kCount
};

class MessageCore : public WindowSystem {
 public:
  MessageCore();
  ~MessageCore() override;

  // An inactive core answers every waiting or future message call with
  // failure (a blocked WinGetMsg gives up), as an uninstalled backend must.
  // A new core is active.
  void setActive(bool active);
  bool active();

  // The next `times` calls of the kind fail (times < 0: until cleared).
  void injectFault(CoreFault fault, int times);
  void clearFaults();

  bool hookInstalled();
  bool shutdownCancelled(HMQ hmq);

  // The system atom table, for backends: adds a use of `name` (integer atoms
  // "#n" are not entered) and returns its atom, 0 when it cannot.
  ATOM addSystemAtom(const std::string& name);

  // Posts to the calling thread's queue (WinPostMsg with no window).
  bool postToCallerQueue(uint32_t msg, MPARAM mp1, MPARAM mp2);

  // Queues a message for the window `hwnd` to the queue of `thread`
  // (PMERR_NO_MSG_QUEUE when that thread has none; parameters must fit in
  // 32 bits).
  bool postToThread(std::thread::id thread, HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2);
  // Hands the message to `thread` and waits until takeSent has run it there;
  // false (PMERR_NO_MSG_QUEUE) when the thread has no queue or loses it
  // first. Sends to the calling thread are taken while it waits.
  bool sendToThread(std::thread::id thread, HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2,
                    MRESULT* result);
  // Whether the thread has a message queue.
  bool threadHasQueue(std::thread::id thread);
  // Wakes the waiting message calls so that they look again (a window became
  // invalid).
  void wakeWaiters();

  // Milliseconds of the steady clock, as WinGetCurrentTime counts them.
  static uint32_t now32();

  // --- WindowSystem: anchor blocks, queues, messages, atoms, hooks ----------
  HAB initialize(uint32_t options) override;
  bool terminate(HAB hab) override;
  HMQ createMsgQueue(HAB hab, int32_t size) override;
  bool destroyMsgQueue(HMQ hmq) override;
  bool queryQueueInfo(HMQ hmq, MQINFO* info, uint32_t size) override;
  bool cancelShutdown(HMQ hmq, bool cancelAlways) override;
  bool getMsg(HAB hab, QMSG* qmsg, HWND filter, uint32_t first, uint32_t last) override;
  bool peekMsg(HAB hab, QMSG* qmsg, HWND filter, uint32_t first, uint32_t last,
               uint32_t options) override;
  bool postQueueMsg(HMQ hmq, uint32_t msg, MPARAM mp1, MPARAM mp2) override;
  uint32_t currentTime(HAB hab) override;
  HATOMTBL querySystemAtomTable() override;
  ATOM addAtom(HATOMTBL table, const char* name) override;
  uint32_t queryAtomName(HATOMTBL table, ATOM atom, char* buffer, uint32_t length) override;
  bool setHook(HAB hab, HMQ hmq, int32_t type, JournalPlaybackHook proc, HMODULE module) override;
  bool releaseHook(HAB hab, HMQ hmq, int32_t type, JournalPlaybackHook proc,
                   HMODULE module) override;
  bool playbackLostInput(HAB hab) override;

 protected:
  // Helpers every backend answers with alike. Queue messages carry 32-bit
  // parameters, as PM's do; a wider one is refused.
  static bool fitsQueueParam(MPARAM p) { return p <= 0xFFFFFFFFu; }
  // Copies at most length - 1 bytes of `s` and a terminator; the number copied.
  static uint32_t copyOut(const std::string& s, char* buffer, uint32_t length);

  // A played message is due: put it where real input would go. Called on the
  // thread that plays the hook, without the core's lock. Never message 0.
  // False when its input could go nowhere (a character no key can type, an
  // ill-formed character, a display that is gone): the playback goes on with
  // the next message and counts as one that lost input.
  virtual bool deliverPlayed(const QMSG& message) = 0;
  // A hook is about to be installed. A backend that cannot play now answers
  // false after setting the thread's last error; the hook is then refused.
  // May block (waiting for the input stream). Called without the core's lock.
  virtual bool hookInstalling() { return true; }
  // A hook that hookInstalling let in has gone (released, or with its anchor
  // block or queue). Called once per installed hook, without the core's lock.
  // Hooks still installed when the core is destroyed are not announced.
  // False when input was lost at the end (a character the end of the text
  // cut short); counted for the playback of a released hook.
  virtual bool hookReleased() { return true; }
  // The pointer position that postQueueMsg stamps into the message (QMSG
  // ptl). Called without the core's lock, but possibly while the backend
  // holds its own (a backend may post from under it): it must not wait for
  // that lock. By default the origin.
  virtual POINTL queuePointer() { return POINTL{0, 0}; }

  // A message sent to this thread from another one: run it (call the
  // window's procedure). Called without the core's lock. By default 0.
  virtual MRESULT takeSent(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
    (void)hwnd, (void)msg, (void)mp1, (void)mp2;
    return 0;
  }
  // A window of the calling thread that wants WM_PAINT and matches `filter`
  // (0: any), or 0. Called without the core's lock.
  virtual HWND nextPaint(HWND filter) {
    (void)filter;
    return 0;
  }

  // Whether `hab` is a live anchor block (for the backend's own calls that
  // take one, such as dispatchMsg).
  bool isAnchorBlock(HAB hab);

 private:
  struct Anchor {
    std::thread::id thread;
    bool lostInput = false;  // by the playback of its latest hook
  };
  struct SentMessage {
    HWND hwnd = 0;
    uint32_t msg = 0;
    MPARAM mp1 = 0, mp2 = 0;
    MRESULT result = 0;
    bool done = false;
    bool failed = false;
  };
  struct Queue {
    std::thread::id thread;
    uint32_t tid = 0;
    HAB hab = 0;
    int32_t size = 0;
    std::deque<QMSG> messages;
    bool shutdownCancelled = false;
    std::deque<std::shared_ptr<SentMessage>> sent;  // waiting to be taken
  };
  struct Hook {
    uint64_t serial = 0;
    HAB hab = 0;
    JournalPlaybackHook proc = nullptr;
    HMODULE module = 0;
  };
  struct MessageFilter {
    HWND hwnd;
    uint32_t first, last;
    bool matches(const QMSG& m) const {
      return (hwnd == 0 || m.hwnd == hwnd) &&
             ((first == 0 && last == 0) || (m.msg >= first && m.msg <= last));
    }
  };

  Queue* queueOfThread() VRN_REQUIRES(mu_);
  Queue* queueFor(HMQ hmq) VRN_REQUIRES(mu_);  // HMQ_CURRENT: the calling thread's
  HMQ handleOf(HMQ hmq) VRN_REQUIRES(mu_);     // HMQ_CURRENT resolved; the queue must exist
  bool consumeFault(CoreFault fault) VRN_REQUIRES(mu_);
  // Appends a posted message (32-bit parameters only) and wakes the waiters.
  bool enqueue(Queue& q, HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2, POINTL pointer)
      VRN_REQUIRES(mu_);
  void dropQueue(HMQ hmq) VRN_REQUIRES(mu_);
  size_t dropHooksOf(HAB hab) VRN_REQUIRES(mu_);  // how many went
  bool hasMessage(HMQ hmq, const MessageFilter& filter) VRN_REQUIRES(mu_);
  bool hookCurrent(uint64_t serial) const VRN_REQUIRES(mu_);
  // Runs the sends waiting for the calling thread's queue `hmq`; enters and
  // leaves with the lock held, lets go of it around each. Whether any ran.
  bool takeSends(HMQ hmq) VRN_REQUIRES(mu_);

  bool fetch(HAB hab, QMSG* qmsg, const MessageFilter& filter, bool wait, bool remove, bool* found)
      VRN_EXCLUDES(mu_);
  // Enters and leaves with the lock held; lets go of it around every call out.
  void playOnce(HAB hab, HMQ hmq, const MessageFilter& filter) VRN_REQUIRES(mu_);
  // Announces `count` hooks that went, without the lock; false when the
  // backend lost input as they went.
  bool announceReleased(size_t count) VRN_EXCLUDES(mu_);
  // The playback of the anchor block's latest hook lost input.
  void noteLostInput(HAB hab) VRN_REQUIRES(mu_);

  util::Mutex mu_;
  std::condition_variable cv_;
  bool active_ VRN_GUARDED_BY(mu_) = true;

  HandleTable<Anchor> anchors_ VRN_GUARDED_BY(mu_){HandleKind::kAnchor};
  HandleTable<Queue> queues_ VRN_GUARDED_BY(mu_){HandleKind::kQueue};
  std::unordered_map<std::thread::id, HAB> anchorOfThread_ VRN_GUARDED_BY(mu_);
  std::unordered_map<std::thread::id, HMQ> queueOfThread_ VRN_GUARDED_BY(mu_);

  AtomTable atoms_ VRN_GUARDED_BY(mu_);

  std::vector<Hook> hooks_ VRN_GUARDED_BY(mu_);  // newest last; the newest plays
  uint64_t nextHookSerial_ VRN_GUARDED_BY(mu_) = 1;

  // Calls left to fail.
  std::array<int, static_cast<size_t>(CoreFault::kCount)> faults_ VRN_GUARDED_BY(mu_){};
};

}  // namespace os2::pm

#endif  // VRN_PLATFORM_PM_MESSAGE_CORE_H_
