#include "platform/pm/message_core.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "vrnuser/platform/dos.h"

namespace os2::pm {
namespace {

constexpr HATOMTBL kSystemAtomTable = 0x70000001;
constexpr int32_t kDefaultQueueSize = 10;

uint32_t kernelTid() { return static_cast<uint32_t>(gettid()); }

}  // namespace

uint32_t MessageCore::copyOut(const std::string& s, char* buffer, uint32_t length) {
  if (buffer == nullptr || length == 0) return 0;
  uint32_t n = static_cast<uint32_t>(std::min<size_t>(s.size(), length - 1));
  std::memcpy(buffer, s.data(), n);
  buffer[n] = '\0';
  return n;
}

MessageCore::MessageCore() = default;
MessageCore::~MessageCore() = default;

uint32_t MessageCore::now32() {
  using namespace std::chrono;
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void MessageCore::setActive(bool active) {
  util::MutexLock l(mu_);
  active_ = active;
  cv_.notify_all();  // a waiting WinGetMsg of an inactive core gives up
}

bool MessageCore::active() {
  util::MutexLock l(mu_);
  return active_;
}

void MessageCore::injectFault(CoreFault fault, int times) {
  util::MutexLock l(mu_);
  faults_[static_cast<size_t>(fault)] = times;
}

void MessageCore::clearFaults() {
  util::MutexLock l(mu_);
  faults_.fill(0);
}

bool MessageCore::hookInstalled() {
  util::MutexLock l(mu_);
  return !hooks_.empty();
}

bool MessageCore::shutdownCancelled(HMQ hmq) {
  util::MutexLock l(mu_);
  Queue* q = queues_.find(hmq);
  return q != nullptr && q->shutdownCancelled;
}

ATOM MessageCore::addSystemAtom(const std::string& name) {
  util::MutexLock l(mu_);
  return atoms_.add(name);
}

bool MessageCore::isAnchorBlock(HAB hab) {
  util::MutexLock l(mu_);
  return anchors_.find(hab) != nullptr;
}

// --- Lookups (with the lock held) -----------------------------------------------

MessageCore::Queue* MessageCore::queueOfThread() {
  auto it = queueOfThread_.find(std::this_thread::get_id());
  return it == queueOfThread_.end() ? nullptr : queues_.find(it->second);
}

MessageCore::Queue* MessageCore::queueFor(HMQ hmq) {
  return hmq == HMQ_CURRENT ? queueOfThread() : queues_.find(hmq);
}

HMQ MessageCore::handleOf(HMQ hmq) {
  return hmq == HMQ_CURRENT ? queueOfThread_[std::this_thread::get_id()] : hmq;
}

bool MessageCore::consumeFault(CoreFault fault) {
  int& n = faults_[static_cast<size_t>(fault)];
  if (n == 0) return false;
  if (n > 0) --n;
  return true;
}

// --- Anchor blocks and queues ---------------------------------------------------

HAB MessageCore::initialize(uint32_t) {
  util::MutexLock l(mu_);
  if (consumeFault(CoreFault::Initialize)) {
    setLastError(PMERR_NOT_IN_A_PM_SESSION);
    return 0;
  }
  auto it = anchorOfThread_.find(std::this_thread::get_id());
  if (it != anchorOfThread_.end()) return it->second;  // one anchor block per thread
  HAB hab = anchors_.add(Anchor{std::this_thread::get_id()});
  if (hab == 0) {
    setLastError(PMERR_INVALID_HAB);
    return 0;
  }
  anchorOfThread_[std::this_thread::get_id()] = hab;
  return hab;
}

void MessageCore::dropQueue(HMQ hmq) {
  Queue* q = queues_.find(hmq);
  if (q == nullptr) return;
  for (const std::shared_ptr<SentMessage>& s : q->sent) {
    s->failed = true;  // its sender gives up
    s->done = true;
  }
  queueOfThread_.erase(q->thread);
  queues_.remove(hmq);
  cv_.notify_all();  // a thread waiting on it gives up
}

size_t MessageCore::dropHooksOf(HAB hab) {
  size_t gone = std::erase_if(hooks_, [&](const Hook& h) { return h.hab == hab; });
  cv_.notify_all();
  return gone;
}

bool MessageCore::announceReleased(size_t count) {
  bool whole = true;
  for (size_t i = 0; i < count; ++i) whole = hookReleased() && whole;
  return whole;
}

void MessageCore::noteLostInput(HAB hab) {
  if (Anchor* a = anchors_.find(hab)) a->lostInput = true;
}

bool MessageCore::terminate(HAB hab) {
  util::MutexLock l(mu_);
  Anchor* a = anchors_.find(hab);
  if (a == nullptr) {
    setLastError(PMERR_INVALID_HAB);
    return false;
  }
  // The anchor block takes its thread's queue and hooks with it.
  auto q = queueOfThread_.find(a->thread);
  if (q != queueOfThread_.end()) dropQueue(q->second);
  size_t gone = dropHooksOf(hab);
  anchorOfThread_.erase(a->thread);
  anchors_.remove(hab);
  l.unlock();
  announceReleased(gone);
  return true;
}

HMQ MessageCore::createMsgQueue(HAB hab, int32_t size) {
  util::MutexLock l(mu_);
  if (anchors_.find(hab) == nullptr || consumeFault(CoreFault::CreateMsgQueue)) {
    setLastError(PMERR_INVALID_HAB);
    return 0;
  }
  bool hostQueue = consumeFault(CoreFault::QueueAlreadyExists);
  if (hostQueue || queueOfThread() != nullptr) {
    if (queueOfThread() == nullptr) {
      // The host program made this thread's queue before the library asked.
      Queue q{std::this_thread::get_id(), kernelTid(), hab, kDefaultQueueSize, {}, false, {}};
      HMQ h = queues_.add(std::move(q));
      if (h != 0) queueOfThread_[std::this_thread::get_id()] = h;
    }
    setLastError(PMERR_MSG_QUEUE_ALREADY_EXISTS);
    return 0;
  }
  Queue q{std::this_thread::get_id(),
          kernelTid(),
          hab,
          size > 0 ? size : kDefaultQueueSize,
          {},
          false,
          {}};
  HMQ h = queues_.add(std::move(q));
  if (h == 0) {
    setLastError(PMERR_INVALID_HAB);
    return 0;
  }
  queueOfThread_[std::this_thread::get_id()] = h;
  return h;
}

bool MessageCore::destroyMsgQueue(HMQ hmq) {
  util::MutexLock l(mu_);
  Queue* q = queueFor(hmq);
  if (q == nullptr) {
    setLastError(PMERR_INVALID_HMQ);
    return false;
  }
  HAB hab = q->hab;
  dropQueue(handleOf(hmq));
  size_t gone = dropHooksOf(hab);  // the queue's hooks go with it
  l.unlock();
  announceReleased(gone);
  return true;
}

bool MessageCore::queryQueueInfo(HMQ hmq, MQINFO* info, uint32_t size) {
  util::MutexLock l(mu_);
  if (consumeFault(CoreFault::QueryQueueInfo)) {
    setLastError(PMERR_INVALID_HMQ);
    return false;
  }
  Queue* q = queueFor(hmq);
  if (q == nullptr || info == nullptr) {
    setLastError(q == nullptr ? PMERR_INVALID_HMQ : PMERR_PARAMETER_OUT_OF_RANGE);
    return false;
  }
  HMQ handle = handleOf(hmq);
  if (consumeFault(CoreFault::QueueInfoWithoutHandle)) handle = 0;
  MQINFO full{sizeof(MQINFO), static_cast<uint32_t>(getpid()), q->tid,
              static_cast<uint32_t>(q->size), handle};
  std::memcpy(info, &full, std::min<uint32_t>(size, sizeof full));
  return true;
}

bool MessageCore::cancelShutdown(HMQ hmq, bool) {
  util::MutexLock l(mu_);
  Queue* q = queueFor(hmq);
  if (q == nullptr) {
    setLastError(PMERR_INVALID_HMQ);
    return false;
  }
  q->shutdownCancelled = true;
  return true;
}

// --- Messages ------------------------------------------------------------------

bool MessageCore::hasMessage(HMQ hmq, const MessageFilter& filter) {
  Queue* q = queues_.find(hmq);
  return q != nullptr && std::any_of(q->messages.begin(), q->messages.end(),
                                     [&](const QMSG& m) { return filter.matches(m); });
}

bool MessageCore::hookCurrent(uint64_t serial) const {
  return active_ && !hooks_.empty() && hooks_.back().serial == serial;
}

// One round of PM's journal playback protocol with the newest hook: get calls
// until the delay the hook asks for has run out, then delivery, then a skip
// call. A message arriving for the caller, or the hook going away, cuts the
// round short before delivery; get calls change nothing in the hook, so the
// next round asks again.
void MessageCore::playOnce(HAB hab, HMQ hmq, const MessageFilter& filter) {
  const Hook hook = hooks_.back();
  QMSG m{};
  for (;;) {
    m = QMSG{};
    m.time = now32();
    mu_.unlock();
    uint32_t delay = hook.proc(hab, false, &m);
    mu_.lock();
    if (!hookCurrent(hook.serial) || hasMessage(hmq, filter)) return;
    if (delay == 0) break;
    // The wait goes in short slices once the process watches for interrupts,
    // as nothing wakes the condition when an interrupt arrives.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay);
    for (;;) {
      if (!hookCurrent(hook.serial) || hasMessage(hmq, filter) || interruptPending()) return;
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      auto until = deadline;
      if (interruptFocusTaken()) {
        until = std::min(deadline, now + std::chrono::milliseconds(kInterruptCheckMs));
      }
      mu_.waitUntil(cv_, until);
    }
  }
  // 0 is the hook's "nothing more" message: not delivered, nothing lost.
  bool delivered = m.msg == 0 || !consumeFault(CoreFault::PlayedInputLost);
  mu_.unlock();
  if (m.msg != 0 && delivered) delivered = deliverPlayed(m);
  hook.proc(hab, true, nullptr);
  mu_.lock();
  if (!delivered) noteLostInput(hab);
}

bool MessageCore::fetch(HAB hab, QMSG* qmsg, const MessageFilter& filter, bool wait, bool remove,
                        bool* found) {
  util::MutexLock l(mu_);
  *found = false;
  if (anchors_.find(hab) == nullptr) {
    setLastError(PMERR_INVALID_HAB);
    return false;
  }
  auto qit = queueOfThread_.find(std::this_thread::get_id());
  if (qit == queueOfThread_.end() || qmsg == nullptr) {
    setLastError(qmsg == nullptr ? PMERR_PARAMETER_OUT_OF_RANGE : PMERR_NO_MSG_QUEUE);
    return false;
  }
  const HMQ hmq = qit->second;
  bool played = false;
  for (;;) {
    // Sent messages are taken first, and never returned: PM runs them here.
    takeSends(hmq);
    Queue* q = queues_.find(hmq);
    if (!active_ || q == nullptr) {
      setLastError(PMERR_NO_MSG_QUEUE);
      return false;
    }
    auto it = std::find_if(q->messages.begin(), q->messages.end(),
                           [&](const QMSG& m) { return filter.matches(m); });
    if (it != q->messages.end()) {
      *qmsg = *it;
      if (remove) q->messages.erase(it);
      *found = true;
      return true;
    }
    // WM_PAINT is made when nothing else is there, as long as the window
    // stays invalid.
    if ((filter.first == 0 && filter.last == 0) ||
        (WM_PAINT >= filter.first && WM_PAINT <= filter.last)) {
      l.unlock();
      const HWND paint = nextPaint(filter.hwnd);
      l.lock();
      QMSG m{};
      m.hwnd = paint;
      m.msg = WM_PAINT;
      m.time = now32();
      if (paint != 0 && filter.matches(m)) {
        *qmsg = m;
        *found = true;
        return true;
      }
      // What came while the lock was let go is looked at before waiting.
      Queue* again = queues_.find(hmq);
      if (again == nullptr || !again->sent.empty() || hasMessage(hmq, filter)) continue;
    }
    // An interrupt ends the caller's message loop as WM_QUIT would, once the
    // messages already queued (a hook's own WM_QUIT among them) are taken.
    if (interruptPending()) {
      *qmsg = QMSG{};
      qmsg->msg = WM_QUIT;
      qmsg->time = now32();
      *found = true;
      return true;
    }
    if (!hooks_.empty() && hooks_.back().hab == hab && (wait || !played)) {
      playOnce(hab, hmq, filter);
      played = true;
      continue;
    }
    if (!wait) return false;
    if (interruptFocusTaken()) {
      mu_.waitFor(cv_, std::chrono::milliseconds(kInterruptCheckMs));
    } else {
      mu_.wait(cv_);
    }
  }
}

bool MessageCore::takeSends(HMQ hmq) {
  bool any = false;
  for (;;) {
    Queue* q = queues_.find(hmq);
    if (q == nullptr || q->sent.empty()) return any;
    std::shared_ptr<SentMessage> s = q->sent.front();
    q->sent.pop_front();
    mu_.unlock();
    const MRESULT r = takeSent(s->hwnd, s->msg, s->mp1, s->mp2);
    mu_.lock();
    s->result = r;
    s->done = true;
    any = true;
    cv_.notify_all();
  }
}

bool MessageCore::postToThread(std::thread::id thread, HWND hwnd, uint32_t msg, MPARAM mp1,
                               MPARAM mp2) {
  const POINTL pointer = queuePointer();
  util::MutexLock l(mu_);
  auto it = queueOfThread_.find(thread);
  Queue* q = it == queueOfThread_.end() ? nullptr : queues_.find(it->second);
  if (q == nullptr) {
    setLastError(PMERR_NO_MSG_QUEUE);
    return false;
  }
  return enqueue(*q, hwnd, msg, mp1, mp2, pointer);
}

bool MessageCore::sendToThread(std::thread::id thread, HWND hwnd, uint32_t msg, MPARAM mp1,
                               MPARAM mp2, MRESULT* result) {
  util::MutexLock l(mu_);
  auto it = queueOfThread_.find(thread);
  Queue* q = it == queueOfThread_.end() ? nullptr : queues_.find(it->second);
  if (q == nullptr) {
    setLastError(PMERR_NO_MSG_QUEUE);
    return false;
  }
  auto s = std::make_shared<SentMessage>();
  s->hwnd = hwnd;
  s->msg = msg;
  s->mp1 = mp1;
  s->mp2 = mp2;
  q->sent.push_back(s);
  cv_.notify_all();
  auto own = queueOfThread_.find(std::this_thread::get_id());
  const HMQ ownQueue = own == queueOfThread_.end() ? 0 : own->second;
  while (!s->done) {
    // Whoever we wait for may be sending to us meanwhile.
    if (ownQueue != 0 && takeSends(ownQueue)) continue;
    mu_.wait(cv_);
  }
  if (s->failed) {
    setLastError(PMERR_NO_MSG_QUEUE);
    return false;
  }
  if (result != nullptr) *result = s->result;
  return true;
}

bool MessageCore::threadHasQueue(std::thread::id thread) {
  util::MutexLock l(mu_);
  return queueOfThread_.count(thread) != 0;
}

void MessageCore::wakeWaiters() {
  util::MutexLock l(mu_);
  cv_.notify_all();
}

bool MessageCore::getMsg(HAB hab, QMSG* qmsg, HWND filter, uint32_t first, uint32_t last) {
  bool found = false;
  bool ok = fetch(hab, qmsg, MessageFilter{filter, first, last}, true, true, &found);
  return ok && found && qmsg->msg != WM_QUIT;
}

bool MessageCore::peekMsg(HAB hab, QMSG* qmsg, HWND filter, uint32_t first, uint32_t last,
                          uint32_t options) {
  if ((options & ~PM_REMOVE) != 0) {
    setLastError(PMERR_INVALID_FLAG);
    return false;
  }
  bool found = false;
  bool ok =
      fetch(hab, qmsg, MessageFilter{filter, first, last}, false, options & PM_REMOVE, &found);
  return ok && found;
}

bool MessageCore::postQueueMsg(HMQ hmq, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  const POINTL pointer = queuePointer();  // before the lock: it is the backend's
  util::MutexLock l(mu_);
  Queue* q = queues_.find(hmq);
  if (q == nullptr) {
    setLastError(PMERR_INVALID_HMQ);
    return false;
  }
  return enqueue(*q, 0, msg, mp1, mp2, pointer);
}

bool MessageCore::enqueue(Queue& q, HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2,
                          POINTL pointer) {
  if (!fitsQueueParam(mp1) || !fitsQueueParam(mp2)) {
    setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
    return false;
  }
  QMSG m{};
  m.hwnd = hwnd;
  m.msg = msg;
  m.mp1 = static_cast<uint32_t>(mp1);
  m.mp2 = static_cast<uint32_t>(mp2);
  m.time = now32();
  m.ptl = pointer;
  q.messages.push_back(m);
  cv_.notify_all();
  return true;
}

bool MessageCore::postToCallerQueue(uint32_t msg, MPARAM mp1, MPARAM mp2) {
  HMQ hmq = 0;
  {
    util::MutexLock l(mu_);
    auto it = queueOfThread_.find(std::this_thread::get_id());
    if (it == queueOfThread_.end()) {
      setLastError(PMERR_NO_MSG_QUEUE);
      return false;
    }
    hmq = it->second;
  }
  return postQueueMsg(hmq, msg, mp1, mp2);
}

uint32_t MessageCore::currentTime(HAB) { return now32(); }

// --- Atoms ---------------------------------------------------------------------

HATOMTBL MessageCore::querySystemAtomTable() { return kSystemAtomTable; }

ATOM MessageCore::addAtom(HATOMTBL table, const char* name) {
  util::MutexLock l(mu_);
  ATOM a = table == kSystemAtomTable && name != nullptr ? atoms_.add(name) : 0;
  if (a == 0) setLastError(PMERR_INVALID_ATOM);
  return a;
}

uint32_t MessageCore::queryAtomName(HATOMTBL table, ATOM atom, char* buffer, uint32_t length) {
  util::MutexLock l(mu_);
  std::optional<std::string> name;
  if (table == kSystemAtomTable) name = atoms_.nameOf(atom);
  if (!name) {
    setLastError(PMERR_INVALID_ATOM);
    return 0;
  }
  return copyOut(*name, buffer, length);
}

// --- Hooks ---------------------------------------------------------------------

bool MessageCore::setHook(HAB hab, HMQ hmq, int32_t type, JournalPlaybackHook proc,
                          HMODULE module) {
  {
    util::MutexLock l(mu_);
    if (anchors_.find(hab) == nullptr) {
      setLastError(PMERR_INVALID_HAB);
      return false;
    }
    if (hmq != 0 || type != HK_JOURNALPLAYBACK || proc == nullptr) {
      setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
      return false;
    }
    if (consumeFault(CoreFault::SetHook)) {
      setLastError(PMERR_HOOK_NOT_INSTALLED);
      return false;
    }
  }
  // The backend may wait here for its input stream: not under the lock.
  if (!hookInstalling()) return false;
  util::MutexLock l(mu_);
  if (anchors_.find(hab) == nullptr) {
    // The anchor block went while the backend got ready: give back what it took.
    l.unlock();
    announceReleased(1);
    setLastError(PMERR_INVALID_HAB);
    return false;
  }
  hooks_.push_back(Hook{nextHookSerial_++, hab, proc, module});
  anchors_.find(hab)->lostInput = false;  // a new playback starts whole
  cv_.notify_all();                       // the installing thread may be waiting in WinGetMsg
  return true;
}

bool MessageCore::releaseHook(HAB hab, HMQ hmq, int32_t type, JournalPlaybackHook proc,
                              HMODULE module) {
  util::MutexLock l(mu_);
  if (consumeFault(CoreFault::ReleaseHook)) {
    setLastError(PMERR_HOOK_NOT_INSTALLED);
    return false;
  }
  for (auto it = hooks_.rbegin(); it != hooks_.rend(); ++it) {
    if (it->hab == hab && hmq == 0 && type == HK_JOURNALPLAYBACK && it->proc == proc &&
        it->module == module) {
      hooks_.erase(std::next(it).base());
      cv_.notify_all();
      l.unlock();
      if (!announceReleased(1)) {
        l.lock();
        noteLostInput(hab);
      }
      return true;
    }
  }
  setLastError(PMERR_HOOK_NOT_INSTALLED);
  return false;
}

bool MessageCore::playbackLostInput(HAB hab) {
  util::MutexLock l(mu_);
  const Anchor* a = anchors_.find(hab);
  if (a == nullptr) {
    setLastError(PMERR_INVALID_HAB);
    return false;
  }
  return a->lostInput;
}

}  // namespace os2::pm
