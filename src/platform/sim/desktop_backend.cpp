#include "platform/sim/desktop_backend.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace os2::sim {
namespace {

constexpr HATOMTBL kSystemAtomTable = 0x70000001;
constexpr ATOM kFirstStringAtom = 0xC000;  // below: integer atoms
constexpr int32_t kDefaultQueueSize = 10;
constexpr int32_t kTitleBarHeight = 20;

bool fitsQueueParam(MPARAM p) { return p <= 0xFFFFFFFFu; }

uint32_t kernelTid() { return static_cast<uint32_t>(gettid()); }

// "#123" names the integer atom 123; 0 for any other name.
ATOM integerAtom(const std::string& name) {
  if (name.size() < 2 || name[0] != '#' || name.size() > 6) return 0;
  uint32_t v = 0;
  for (size_t i = 1; i < name.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
    v = v * 10 + static_cast<uint32_t>(name[i] - '0');
  }
  return v;
}

bool sameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Copies at most length - 1 bytes and a terminator; the number copied.
uint32_t copyOut(const std::string& s, char* buffer, uint32_t length) {
  if (buffer == nullptr || length == 0) return 0;
  uint32_t n = static_cast<uint32_t>(std::min<size_t>(s.size(), length - 1));
  std::memcpy(buffer, s.data(), n);
  buffer[n] = '\0';
  return n;
}

Event eventOf(Event::Kind kind) {
  Event e{};
  e.kind = kind;
  return e;
}

// Pointer messages: moves and button transitions (0x70 to 0x79), and the
// click and motion messages PM builds from them (0x410 to 0x419).
bool isMouseMessage(uint32_t msg) {
  return (msg >= WM_MOUSEMOVE && msg <= 0x0079) || (msg >= 0x0410 && msg <= 0x0419);
}

}  // namespace

// The lock, and the events recorded under it handed to the observer once it
// is released, on the thread that caused them.
class DesktopBackend::Locked {
 public:
  explicit Locked(DesktopBackend& d) : d_(d), lock_(d.mu_) {}
  ~Locked() { unlock(); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  void unlock() {
    if (!lock_.owns_lock()) return;
    std::vector<Event> out = std::move(d_.outbox_);
    d_.outbox_.clear();
    auto observer = d_.observer_;
    lock_.unlock();
    if (observer && *observer) {
      for (const Event& e : out) (*observer)(e);
    }
  }
  void lock() { lock_.lock(); }
  std::unique_lock<std::mutex>& raw() { return lock_; }

 private:
  DesktopBackend& d_;
  std::unique_lock<std::mutex> lock_;
};

DesktopBackend::DesktopBackend(int32_t width, int32_t height) {
  desktop_.width = width;
  desktop_.height = height;
  object_.visible = false;  // object windows are never shown
}

DesktopBackend::~DesktopBackend() = default;

void DesktopBackend::setInstalled(bool installed) {
  Locked l(*this);
  installed_ = installed;
  if (installed) installedAt_ = std::chrono::steady_clock::now();
  cv_.notify_all();  // a waiting WinGetMsg of an uninstalled desktop gives up
}

// --- Lookups ------------------------------------------------------------------

DesktopBackend::Window* DesktopBackend::win(HWND hwnd) {
  if (hwnd == HWND_DESKTOP) return &desktop_;
  if (hwnd == HWND_OBJECT) return &object_;
  return windows_.find(hwnd);
}

DesktopBackend::Window* DesktopBackend::child(HWND hwnd) { return windows_.find(hwnd); }

DesktopBackend::Queue* DesktopBackend::queueOfThread() {
  auto it = queueOfThread_.find(std::this_thread::get_id());
  return it == queueOfThread_.end() ? nullptr : queues_.find(it->second);
}

DesktopBackend::Queue* DesktopBackend::queueFor(HMQ hmq) {
  return hmq == HMQ_CURRENT ? queueOfThread() : queues_.find(hmq);
}

bool DesktopBackend::present(const Window& w) const {
  if (!w.delayed) return true;
  return installed_ && std::chrono::steady_clock::now() - installedAt_ >=
                           std::chrono::milliseconds(w.showAfterMs);
}

bool DesktopBackend::shownItself(HWND hwnd, const Window& w) {
  if (!w.visible || !present(w)) return false;
  if (w.pageOf != 0) {
    // A page window shows only while its page is the one turned to.
    Window* nb = child(w.pageOf);
    if (nb != nullptr && nb->notebook && !nb->notebook->pages.empty()) {
      return nb->notebook->pages[nb->notebook->top].window == hwnd;
    }
  }
  return true;
}

bool DesktopBackend::visible(HWND hwnd) {
  while (hwnd != HWND_DESKTOP) {
    Window* w = win(hwnd);
    if (w == nullptr || !shownItself(hwnd, *w)) return false;
    hwnd = w->parent;
  }
  return true;
}

std::vector<HWND> DesktopBackend::presentChildren(const Window& w) {
  std::vector<HWND> out;
  for (HWND c : w.children) {
    if (present(*child(c))) out.push_back(c);
  }
  return out;
}

POINTL DesktopBackend::origin(HWND hwnd) {
  POINTL p{0, 0};
  while (hwnd != HWND_DESKTOP && hwnd != HWND_OBJECT) {
    Window* w = child(hwnd);
    if (w == nullptr) break;
    p.x += w->x;
    p.y += w->y;
    hwnd = w->parent;
  }
  return p;
}

// The deepest visible window containing the desktop point, 0 for the desktop.
HWND DesktopBackend::windowAt(int32_t x, int32_t y) {
  HWND found = 0;
  Window* node = &desktop_;
  for (bool descended = true; descended;) {
    descended = false;
    for (HWND c : presentChildren(*node)) {
      Window* w = child(c);
      if (!shownItself(c, *w)) continue;
      if (x >= w->x && x < w->x + w->width && y >= w->y && y < w->y + w->height) {
        x -= w->x;
        y -= w->y;
        found = c;
        node = w;
        descended = true;
        break;
      }
    }
  }
  return found;
}

bool DesktopBackend::consumeFault(Fault fault) {
  int& n = faults_[static_cast<size_t>(fault)];
  if (n == 0) return false;
  if (n > 0) --n;
  return true;
}

uint32_t DesktopBackend::now32() const {
  using namespace std::chrono;
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void DesktopBackend::record(Event e) {
  e.time = now32();
  events_.push_back(e);
  if (observer_) outbox_.push_back(std::move(e));
}

// --- Building -----------------------------------------------------------------

HWND DesktopBackend::createLocked(HWND parent, const WindowSpec& spec) {
  if (win(parent) == nullptr) return 0;
  Window w;
  w.text = spec.text;
  w.id = spec.id;
  w.visible = spec.visible;
  w.x = spec.x;
  w.y = spec.y;
  w.width = spec.width;
  w.height = spec.height;
  w.parent = parent;
  HWND h = windows_.add(std::move(w));
  if (h == 0) return 0;
  win(parent)->children.push_back(h);  // below the siblings already there
  names_[h] = std::make_unique<std::string>(spec.name);
  return h;
}

HWND DesktopBackend::createWindow(HWND parent, const WindowSpec& spec) {
  Locked l(*this);
  return createLocked(parent, spec);
}

void DesktopBackend::destroyLocked(HWND hwnd) {
  Window* w = child(hwnd);
  if (w == nullptr) return;
  std::vector<HWND> kids = w->children;
  for (HWND c : kids) destroyLocked(c);
  w = child(hwnd);
  if (Window* p = win(w->parent)) std::erase(p->children, hwnd);
  if (Window* nb = child(w->pageOf); nb != nullptr && nb->notebook) {
    for (Page& page : nb->notebook->pages) {
      if (page.window == hwnd) page.window = 0;
    }
  }
  if (focus_ == hwnd) focus_ = 0;
  windows_.remove(hwnd);
}

void DesktopBackend::destroyWindow(HWND hwnd) {
  Locked l(*this);
  destroyLocked(hwnd);
}

void DesktopBackend::setText(HWND hwnd, const std::string& text) {
  Locked l(*this);
  if (Window* w = child(hwnd)) w->text = text;
}

void DesktopBackend::setVisible(HWND hwnd, bool visible) {
  Locked l(*this);
  if (Window* w = child(hwnd)) w->visible = visible;
}

void DesktopBackend::setRect(HWND hwnd, int32_t x, int32_t y, int32_t width, int32_t height) {
  Locked l(*this);
  if (Window* w = child(hwnd)) {
    w->x = x;
    w->y = y;
    w->width = width;
    w->height = height;
  }
}

void DesktopBackend::setId(HWND hwnd, uint16_t id) {
  Locked l(*this);
  if (Window* w = child(hwnd)) w->id = id;
}

void DesktopBackend::bringToTop(HWND hwnd) {
  Locked l(*this);
  Window* w = child(hwnd);
  if (w == nullptr) return;
  std::vector<HWND>& siblings = win(w->parent)->children;
  std::erase(siblings, hwnd);
  siblings.insert(siblings.begin(), hwnd);
}

void DesktopBackend::setTitleAtom(HWND frame, const std::string& atomName) {
  Locked l(*this);
  Window* f = child(frame);
  if (f == nullptr) return;
  HWND bar = 0;
  for (HWND c : f->children) {
    if (child(c)->id == FID_TITLEBAR) bar = c;
  }
  if (bar == 0) {
    WindowSpec spec;
    spec.name = names_[frame] ? *names_[frame] + ".titlebar" : "titlebar";
    spec.id = static_cast<uint16_t>(FID_TITLEBAR);
    spec.width = f->width;
    spec.height = std::min(f->height, kTitleBarHeight);
    spec.y = f->height - spec.height;
    bar = createLocked(frame, spec);
    if (bar == 0) return;
  }
  child(bar)->titleAtom = atomName.empty() ? 0 : addAtomLocked(atomName);
}

void DesktopBackend::showAfter(HWND hwnd, uint32_t ms) {
  Locked l(*this);
  Window* w = child(hwnd);
  if (w == nullptr || w->parent != HWND_DESKTOP) return;
  w->delayed = true;
  w->showAfterMs = ms;
}

void DesktopBackend::makeNotebook(HWND hwnd) {
  Locked l(*this);
  Window* w = child(hwnd);
  if (w != nullptr && !w->notebook) w->notebook = std::make_unique<Notebook>();
}

uint32_t DesktopBackend::addPage(HWND notebook, HWND pageWindow,
                                 const std::optional<WindowSpec>& attachOnTurn) {
  Locked l(*this);
  Window* nb = child(notebook);
  if (nb == nullptr || !nb->notebook) return 0;
  Page page;
  page.id = nextPageId_++;
  Window* pw = child(pageWindow);
  if (pw != nullptr && pw->parent == notebook) {
    page.window = pageWindow;
    pw->pageOf = notebook;
  }
  if (page.window == 0) page.attachOnTurn = attachOnTurn;
  nb->notebook->pages.push_back(std::move(page));
  return nb->notebook->pages.back().id;
}

void DesktopBackend::setRefuseTurn(HWND notebook, bool refuse) {
  Locked l(*this);
  Window* nb = child(notebook);
  if (nb != nullptr && nb->notebook) nb->notebook->refuseTurn = refuse;
}

uint32_t DesktopBackend::topPage(HWND notebook) {
  Locked l(*this);
  Window* nb = child(notebook);
  if (nb == nullptr || !nb->notebook || nb->notebook->pages.empty()) return 0;
  return static_cast<uint32_t>(nb->notebook->top + 1);
}

// --- Observing ------------------------------------------------------------------

HWND DesktopBackend::focus() {
  Locked l(*this);
  return child(focus_) ? focus_ : 0;
}

POINTL DesktopBackend::pointer() {
  Locked l(*this);
  return pointer_;
}

const std::string& DesktopBackend::windowName(HWND hwnd) {
  static const std::string kNone;
  Locked l(*this);
  auto it = names_.find(hwnd);
  return it == names_.end() ? kNone : *it->second;
}

std::vector<Event> DesktopBackend::events() {
  Locked l(*this);
  return events_;
}

void DesktopBackend::clearEvents() {
  Locked l(*this);
  events_.clear();
}

void DesktopBackend::setObserver(std::function<void(const Event&)> observer) {
  Locked l(*this);
  observer_ = std::make_shared<std::function<void(const Event&)>>(std::move(observer));
}

bool DesktopBackend::hookInstalled() {
  Locked l(*this);
  return !hooks_.empty();
}

void DesktopBackend::setMessageBoxAnswer(uint32_t mbid) {
  Locked l(*this);
  messageBoxAnswer_ = mbid;
}

void DesktopBackend::injectFault(Fault fault, int times) {
  Locked l(*this);
  faults_[static_cast<size_t>(fault)] = times;
}

void DesktopBackend::clearFaults() {
  Locked l(*this);
  faults_.fill(0);
}

bool DesktopBackend::shutdownCancelled(HMQ hmq) {
  Locked l(*this);
  Queue* q = queues_.find(hmq);
  return q != nullptr && q->shutdownCancelled;
}

// --- Anchor blocks and queues -------------------------------------------------------

HAB DesktopBackend::initialize(uint32_t) {
  Locked l(*this);
  if (consumeFault(Fault::Initialize)) {
    pm::setLastError(PMERR_NOT_IN_A_PM_SESSION);
    return 0;
  }
  auto it = anchorOfThread_.find(std::this_thread::get_id());
  if (it != anchorOfThread_.end()) return it->second;  // one anchor block per thread
  HAB hab = anchors_.add(Anchor{std::this_thread::get_id()});
  if (hab == 0) {
    pm::setLastError(PMERR_INVALID_HAB);
    return 0;
  }
  anchorOfThread_[std::this_thread::get_id()] = hab;
  return hab;
}

void DesktopBackend::dropQueue(HMQ hmq) {
  Queue* q = queues_.find(hmq);
  if (q == nullptr) return;
  queueOfThread_.erase(q->thread);
  queues_.remove(hmq);
  cv_.notify_all();  // a thread waiting on it gives up
}

void DesktopBackend::dropHooksOf(HAB hab) {
  std::erase_if(hooks_, [&](const Hook& h) { return h.hab == hab; });
  cv_.notify_all();
}

bool DesktopBackend::terminate(HAB hab) {
  Locked l(*this);
  Anchor* a = anchors_.find(hab);
  if (a == nullptr) {
    pm::setLastError(PMERR_INVALID_HAB);
    return false;
  }
  // The anchor block takes its thread's queue and hooks with it.
  auto q = queueOfThread_.find(a->thread);
  if (q != queueOfThread_.end()) dropQueue(q->second);
  dropHooksOf(hab);
  anchorOfThread_.erase(a->thread);
  anchors_.remove(hab);
  return true;
}

HMQ DesktopBackend::createMsgQueue(HAB hab, int32_t size) {
  Locked l(*this);
  if (anchors_.find(hab) == nullptr || consumeFault(Fault::CreateMsgQueue)) {
    pm::setLastError(PMERR_INVALID_HAB);
    return 0;
  }
  bool hostQueue = consumeFault(Fault::QueueAlreadyExists);
  if (hostQueue || queueOfThread() != nullptr) {
    if (queueOfThread() == nullptr) {
      // The host program made this thread's queue before the library asked.
      Queue q{std::this_thread::get_id(), kernelTid(), hab, kDefaultQueueSize, {}, false};
      HMQ h = queues_.add(std::move(q));
      if (h != 0) queueOfThread_[std::this_thread::get_id()] = h;
    }
    pm::setLastError(PMERR_MSG_QUEUE_ALREADY_EXISTS);
    return 0;
  }
  Queue q{std::this_thread::get_id(),          kernelTid(), hab,
          size > 0 ? size : kDefaultQueueSize, {},          false};
  HMQ h = queues_.add(std::move(q));
  if (h == 0) {
    pm::setLastError(PMERR_INVALID_HAB);
    return 0;
  }
  queueOfThread_[std::this_thread::get_id()] = h;
  return h;
}

bool DesktopBackend::destroyMsgQueue(HMQ hmq) {
  Locked l(*this);
  Queue* q = queueFor(hmq);
  if (q == nullptr) {
    pm::setLastError(PMERR_INVALID_HMQ);
    return false;
  }
  HAB hab = q->hab;
  dropQueue(hmq == HMQ_CURRENT ? queueOfThread_[std::this_thread::get_id()] : hmq);
  dropHooksOf(hab);  // the queue's hooks go with it
  return true;
}

bool DesktopBackend::queryQueueInfo(HMQ hmq, MQINFO* info, uint32_t size) {
  Locked l(*this);
  if (consumeFault(Fault::QueryQueueInfo)) {
    pm::setLastError(PMERR_INVALID_HMQ);
    return false;
  }
  Queue* q = queueFor(hmq);
  if (q == nullptr || info == nullptr) {
    pm::setLastError(q == nullptr ? PMERR_INVALID_HMQ : PMERR_PARAMETER_OUT_OF_RANGE);
    return false;
  }
  HMQ handle = hmq == HMQ_CURRENT ? queueOfThread_[std::this_thread::get_id()] : hmq;
  if (consumeFault(Fault::QueueInfoWithoutHandle)) handle = 0;
  MQINFO full{sizeof(MQINFO), static_cast<uint32_t>(getpid()), q->tid,
              static_cast<uint32_t>(q->size), handle};
  std::memcpy(info, &full, std::min<uint32_t>(size, sizeof full));
  return true;
}

bool DesktopBackend::cancelShutdown(HMQ hmq, bool) {
  Locked l(*this);
  Queue* q = queueFor(hmq);
  if (q == nullptr) {
    pm::setLastError(PMERR_INVALID_HMQ);
    return false;
  }
  q->shutdownCancelled = true;
  return true;
}

// --- Messages ------------------------------------------------------------------------

bool DesktopBackend::hasMessage(HMQ hmq, const MessageFilter& filter) {
  Queue* q = queues_.find(hmq);
  return q != nullptr && std::any_of(q->messages.begin(), q->messages.end(),
                                     [&](const QMSG& m) { return filter.matches(m); });
}

bool DesktopBackend::hookCurrent(uint64_t serial) const {
  return installed_ && !hooks_.empty() && hooks_.back().serial == serial;
}

// One round of PM's journal playback protocol with the newest hook: get calls
// until the delay the hook asks for has run out, then delivery, then a skip
// call. A message arriving for the caller, or the hook going away, cuts the
// round short before delivery; get calls change nothing in the hook, so the
// next round asks again.
void DesktopBackend::playOnce(Locked& l, HAB hab, HMQ hmq, const MessageFilter& filter) {
  const Hook hook = hooks_.back();
  QMSG m{};
  for (;;) {
    m = QMSG{};
    m.time = now32();
    l.unlock();
    uint32_t delay = hook.proc(hab, false, &m);
    l.lock();
    if (!hookCurrent(hook.serial) || hasMessage(hmq, filter)) return;
    if (delay == 0) break;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay);
    bool interrupted = cv_.wait_until(
        l.raw(), deadline, [&] { return !hookCurrent(hook.serial) || hasMessage(hmq, filter); });
    if (interrupted) return;
  }
  deliver(m);
  l.unlock();
  hook.proc(hab, true, nullptr);
  l.lock();
}

// Played input lands where real input would: keys at the focus window,
// pointer moves move the pointer, buttons at the window under the pointer.
void DesktopBackend::deliver(const QMSG& m) {
  if (m.msg == 0) return;  // the hook's "nothing more" message
  Event e = eventOf(Event::Kind::Input);
  e.msg = m.msg;
  e.mp1 = m.mp1;
  e.mp2 = m.mp2;
  if (isMouseMessage(m.msg)) {
    if (m.msg == WM_MOUSEMOVE) {
      pointer_.x = std::clamp<int32_t>(m.mp1 & 0xFFFF, 0, std::max(desktop_.width - 1, 0));
      pointer_.y = std::clamp<int32_t>(m.mp1 >> 16, 0, std::max(desktop_.height - 1, 0));
    }
    e.window = windowAt(pointer_.x, pointer_.y);
  } else {
    e.window = child(focus_) ? focus_ : 0;
  }
  e.x = pointer_.x;
  e.y = pointer_.y;
  record(std::move(e));
}

bool DesktopBackend::fetch(HAB hab, QMSG* qmsg, const MessageFilter& filter, bool wait, bool remove,
                           bool* found) {
  Locked l(*this);
  *found = false;
  if (anchors_.find(hab) == nullptr) {
    pm::setLastError(PMERR_INVALID_HAB);
    return false;
  }
  auto qit = queueOfThread_.find(std::this_thread::get_id());
  if (qit == queueOfThread_.end() || qmsg == nullptr) {
    pm::setLastError(qmsg == nullptr ? PMERR_PARAMETER_OUT_OF_RANGE : PMERR_NO_MSG_QUEUE);
    return false;
  }
  const HMQ hmq = qit->second;
  bool played = false;
  for (;;) {
    Queue* q = queues_.find(hmq);
    if (!installed_ || q == nullptr) {
      pm::setLastError(PMERR_NO_MSG_QUEUE);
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
    if (!hooks_.empty() && hooks_.back().hab == hab && (wait || !played)) {
      playOnce(l, hab, hmq, filter);
      played = true;
      continue;
    }
    if (!wait) return false;
    cv_.wait(l.raw());
  }
}

bool DesktopBackend::getMsg(HAB hab, QMSG* qmsg, HWND filter, uint32_t first, uint32_t last) {
  bool found = false;
  bool ok = fetch(hab, qmsg, MessageFilter{filter, first, last}, true, true, &found);
  return ok && found && qmsg->msg != WM_QUIT;
}

bool DesktopBackend::peekMsg(HAB hab, QMSG* qmsg, HWND filter, uint32_t first, uint32_t last,
                             uint32_t options) {
  if ((options & ~PM_REMOVE) != 0) {
    pm::setLastError(PMERR_INVALID_FLAG);
    return false;
  }
  bool found = false;
  bool ok =
      fetch(hab, qmsg, MessageFilter{filter, first, last}, false, options & PM_REMOVE, &found);
  return ok && found;
}

MRESULT DesktopBackend::dispatchMsg(HAB hab, const QMSG* qmsg) {
  {
    Locked l(*this);
    if (anchors_.find(hab) == nullptr || qmsg == nullptr) {
      pm::setLastError(PMERR_INVALID_HAB);
      return 0;
    }
  }
  return qmsg->hwnd == 0 ? 0 : sendMsg(qmsg->hwnd, qmsg->msg, qmsg->mp1, qmsg->mp2);
}

bool DesktopBackend::postQueueMsg(HMQ hmq, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  Locked l(*this);
  Queue* q = queues_.find(hmq);
  if (q == nullptr) {
    pm::setLastError(PMERR_INVALID_HMQ);
    return false;
  }
  if (!fitsQueueParam(mp1) || !fitsQueueParam(mp2)) {
    pm::setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
    return false;
  }
  QMSG m{};
  m.msg = msg;
  m.mp1 = static_cast<uint32_t>(mp1);
  m.mp2 = static_cast<uint32_t>(mp2);
  m.time = now32();
  m.ptl = pointer_;
  q->messages.push_back(m);
  cv_.notify_all();
  return true;
}

bool DesktopBackend::postMsg(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  if (hwnd == 0) {
    // No window: the message goes to the caller's own queue.
    HMQ hmq = 0;
    {
      Locked l(*this);
      auto it = queueOfThread_.find(std::this_thread::get_id());
      if (it == queueOfThread_.end()) {
        pm::setLastError(PMERR_NO_MSG_QUEUE);
        return false;
      }
      hmq = it->second;
    }
    return postQueueMsg(hmq, msg, mp1, mp2);
  }
  {
    Locked l(*this);
    if (child(hwnd) == nullptr) {
      pm::setLastError(PMERR_INVALID_HWND);
      return false;
    }
    if (!fitsQueueParam(mp1) || !fitsQueueParam(mp2)) {
      pm::setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
      return false;
    }
  }
  // The windows belong to applications that the desktop stands in for; they
  // take a posted message as they would a sent one.
  sendMsg(hwnd, msg, mp1, mp2);
  return true;
}

MRESULT DesktopBackend::sendMsg(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  Locked l(*this);
  if (win(hwnd) == nullptr) {
    pm::setLastError(PMERR_INVALID_HWND);
    return 0;
  }
  return windowProc(hwnd, msg, mp1, mp2);
}

MRESULT DesktopBackend::windowProc(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  Window* w = child(hwnd);
  if (w == nullptr) return 0;  // the desktop and object roots answer nothing
  if (msg == TBM_QUERYTITLEATOM) return w->id == FID_TITLEBAR ? w->titleAtom : 0;
  if (w->notebook) return notebookProc(hwnd, *w, msg, mp1, mp2);
  return 0;
}

MRESULT DesktopBackend::notebookProc(HWND hwnd, Window& w, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  Notebook& nb = *w.notebook;
  auto indexOf = [&](MPARAM id) -> std::optional<size_t> {
    for (size_t i = 0; i < nb.pages.size(); ++i) {
      if (nb.pages[i].id == id) return i;
    }
    return std::nullopt;
  };
  switch (msg) {
    case BKM_QUERYPAGEID: {
      // Pages carry no tab kinds here, so every page style sees every page.
      uint32_t order = static_cast<uint32_t>(mp2 & 0xFFFF);
      if (order == BKA_FIRST) return nb.pages.empty() ? 0 : nb.pages.front().id;
      if (order != BKA_NEXT) return BOOKERR_INVALID_PARAMETERS;
      std::optional<size_t> i = indexOf(mp1);
      if (!i) return BOOKERR_INVALID_PARAMETERS;
      return *i + 1 < nb.pages.size() ? nb.pages[*i + 1].id : 0;
    }
    case BKM_QUERYPAGEWINDOWHWND: {
      std::optional<size_t> i = indexOf(mp1);
      if (!i) return BOOKERR_INVALID_PARAMETERS;
      return child(nb.pages[*i].window) ? nb.pages[*i].window : 0;
    }
    case BKM_TURNTOPAGE: {
      std::optional<size_t> i = indexOf(mp1);
      if (!i) return 0;
      // A turn that is sent is seen, whether or not the notebook goes along.
      Event e = eventOf(Event::Kind::Turn);
      e.window = hwnd;
      e.page = static_cast<uint32_t>(*i + 1);
      e.answer = nb.refuseTurn ? 0 : 1;
      if (nb.refuseTurn) {
        record(std::move(e));
        return 0;
      }
      nb.top = *i;
      Page& page = nb.pages[*i];
      if (child(page.window) == nullptr && page.attachOnTurn) {
        // The application makes the page's window when the page is first shown.
        WindowSpec spec = *page.attachOnTurn;
        page.attachOnTurn.reset();
        HWND pw = createLocked(hwnd, spec);
        if (Window* p = child(pw)) {
          p->pageOf = hwnd;
          // createLocked may have moved the table: look the page up again.
          child(hwnd)->notebook->pages[*i].window = pw;
        }
      }
      record(std::move(e));
      return 1;
    }
    default:
      (void)mp2;
      return 0;
  }
}

uint32_t DesktopBackend::currentTime(HAB) { return now32(); }

// --- Window tree --------------------------------------------------------------------

HENUM DesktopBackend::beginEnumWindows(HWND parent) {
  Locked l(*this);
  Window* w = win(parent);
  if (w == nullptr) {
    pm::setLastError(PMERR_INVALID_HWND);
    return 0;
  }
  // PM enumerates a snapshot of the children taken here.
  HENUM h = enums_.add(Enumeration{presentChildren(*w), 0});
  if (h == 0) pm::setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
  return h;
}

HWND DesktopBackend::getNextWindow(HENUM henum) {
  Locked l(*this);
  Enumeration* e = enums_.find(henum);
  if (e == nullptr) {
    pm::setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
    return 0;
  }
  while (e->next < e->windows.size()) {
    HWND h = e->windows[e->next++];
    if (child(h) != nullptr) return h;  // skips windows destroyed since
  }
  return 0;
}

bool DesktopBackend::endEnumWindows(HENUM henum) {
  Locked l(*this);
  if (!enums_.remove(henum)) {
    pm::setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
    return false;
  }
  return true;
}

bool DesktopBackend::isWindowVisible(HWND hwnd) {
  Locked l(*this);
  if (win(hwnd) == nullptr) {
    pm::setLastError(PMERR_INVALID_HWND);
    return false;
  }
  return visible(hwnd);
}

bool DesktopBackend::showWindow(HWND hwnd, bool show) {
  Locked l(*this);
  Window* w = child(hwnd);
  if (w == nullptr) {
    pm::setLastError(PMERR_INVALID_HWND);
    return false;
  }
  w->visible = show;
  return true;
}

int32_t DesktopBackend::queryWindowText(HWND hwnd, int32_t length, char* buffer) {
  Locked l(*this);
  Window* w = win(hwnd);
  if (w == nullptr) {
    pm::setLastError(PMERR_INVALID_HWND);
    return 0;
  }
  if (length <= 0) return 0;
  return static_cast<int32_t>(copyOut(w->text, buffer, static_cast<uint32_t>(length)));
}

bool DesktopBackend::setWindowText(HWND hwnd, const char* text) {
  Locked l(*this);
  Window* w = child(hwnd);
  if (w == nullptr) {
    pm::setLastError(PMERR_INVALID_HWND);
    return false;
  }
  w->text = text == nullptr ? "" : text;
  return true;
}

HWND DesktopBackend::windowFromId(HWND parent, uint32_t id) {
  Locked l(*this);
  Window* w = win(parent);
  if (w == nullptr) {
    pm::setLastError(PMERR_INVALID_HWND);
    return 0;
  }
  for (HWND c : presentChildren(*w)) {
    if (child(c)->id == id) return c;
  }
  return 0;
}

uint16_t DesktopBackend::queryWindowUShort(HWND hwnd, int32_t index) {
  Locked l(*this);
  Window* w = win(hwnd);
  if (w == nullptr) {
    pm::setLastError(PMERR_INVALID_HWND);
    return 0;
  }
  if (index != QWS_ID) {
    pm::setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
    return 0;
  }
  return w->id;
}

HWND DesktopBackend::queryWindow(HWND hwnd, int32_t relation) {
  Locked l(*this);
  Window* w = win(hwnd);
  if (w == nullptr) {
    pm::setLastError(PMERR_INVALID_HWND);
    return 0;
  }
  auto sibling = [&](int step) -> HWND {
    if (hwnd == HWND_DESKTOP || hwnd == HWND_OBJECT) return 0;
    std::vector<HWND> s = presentChildren(*win(w->parent));
    auto it = std::find(s.begin(), s.end(), hwnd);
    if (it == s.end()) return 0;
    ptrdiff_t i = (it - s.begin()) + step;
    return i >= 0 && i < static_cast<ptrdiff_t>(s.size()) ? s[static_cast<size_t>(i)] : 0;
  };
  switch (relation) {
    case QW_NEXT:
      return sibling(1);
    case QW_PREV:
      return sibling(-1);
    case QW_TOP: {
      std::vector<HWND> c = presentChildren(*w);
      return c.empty() ? 0 : c.front();
    }
    case QW_BOTTOM: {
      std::vector<HWND> c = presentChildren(*w);
      return c.empty() ? 0 : c.back();
    }
    case QW_OWNER:
      return 0;  // nothing here has an owner
    case QW_PARENT:
      return w->parent;
    default:
      pm::setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
      return 0;
  }
}

bool DesktopBackend::isWindow(HAB, HWND hwnd) {
  Locked l(*this);
  return win(hwnd) != nullptr;
}

bool DesktopBackend::queryWindowRect(HWND hwnd, RECTL* rect) {
  Locked l(*this);
  Window* w = win(hwnd);
  if (w == nullptr || rect == nullptr) {
    pm::setLastError(w == nullptr ? PMERR_INVALID_HWND : PMERR_PARAMETER_OUT_OF_RANGE);
    return false;
  }
  *rect = RECTL{0, 0, w->width, w->height};
  return true;
}

bool DesktopBackend::mapWindowPoints(HWND from, HWND to, POINTL* points, int32_t count) {
  Locked l(*this);
  if (win(from) == nullptr || win(to) == nullptr) {
    pm::setLastError(PMERR_INVALID_HWND);
    return false;
  }
  if (count < 0 || (count > 0 && points == nullptr)) {
    pm::setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
    return false;
  }
  POINTL a = origin(from), b = origin(to);
  // Points far outside the desktop stay at the edge of the coordinate range
  // rather than wrapping round to its other end.
  auto shift = [](int32_t v, int32_t by, int32_t off) {
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{v} + by - off, INT32_MIN, INT32_MAX));
  };
  for (int32_t i = 0; i < count; ++i) {
    points[i].x = shift(points[i].x, a.x, b.x);
    points[i].y = shift(points[i].y, a.y, b.y);
  }
  return true;
}

// --- Focus and pointer ------------------------------------------------------------------

bool DesktopBackend::setFocus(HWND desktop, HWND hwnd) {
  Locked l(*this);
  if (desktop != HWND_DESKTOP || (hwnd != 0 && hwnd != HWND_DESKTOP && child(hwnd) == nullptr)) {
    pm::setLastError(PMERR_INVALID_HWND);
    return false;
  }
  focus_ = hwnd == HWND_DESKTOP ? 0 : hwnd;  // the desktop takes the focus away
  Event e = eventOf(Event::Kind::Focus);
  e.window = focus_;
  record(std::move(e));
  return true;
}

HWND DesktopBackend::queryFocus(HWND desktop) {
  Locked l(*this);
  if (desktop != HWND_DESKTOP) {
    pm::setLastError(PMERR_INVALID_HWND);
    return 0;
  }
  return child(focus_) ? focus_ : 0;
}

bool DesktopBackend::setPointerPos(HWND desktop, int32_t x, int32_t y) {
  Locked l(*this);
  if (desktop != HWND_DESKTOP) {
    pm::setLastError(PMERR_INVALID_HWND);
    return false;
  }
  // The pointer stays on the screen, as PM keeps it.
  pointer_.x = std::clamp(x, 0, std::max(desktop_.width - 1, 0));
  pointer_.y = std::clamp(y, 0, std::max(desktop_.height - 1, 0));
  Event e = eventOf(Event::Kind::Pointer);
  e.x = pointer_.x;
  e.y = pointer_.y;
  record(std::move(e));
  return true;
}

bool DesktopBackend::queryPointerPos(HWND desktop, POINTL* point) {
  Locked l(*this);
  if (desktop != HWND_DESKTOP || point == nullptr) {
    pm::setLastError(desktop != HWND_DESKTOP ? PMERR_INVALID_HWND : PMERR_PARAMETER_OUT_OF_RANGE);
    return false;
  }
  *point = pointer_;
  return true;
}

// --- Atoms -------------------------------------------------------------------------------

ATOM DesktopBackend::addAtomLocked(const std::string& name) {
  if (!name.empty() && name[0] == '#') {
    ATOM a = integerAtom(name);
    if (a != 0 && a < kFirstStringAtom) return a;
    if (name.find_first_not_of("0123456789", 1) == std::string::npos) return 0;
  }
  if (name.empty()) return 0;
  for (auto& [atom, entry] : atoms_) {
    if (sameName(entry.first, name)) {
      ++entry.second;
      return atom;
    }
  }
  if (nextAtom_ == 0) return 0;  // the table is full
  ATOM a = nextAtom_;
  nextAtom_ = nextAtom_ == 0xFFFF ? 0 : nextAtom_ + 1;
  atoms_[a] = {name, 1};
  return a;
}

HATOMTBL DesktopBackend::querySystemAtomTable() { return kSystemAtomTable; }

ATOM DesktopBackend::addAtom(HATOMTBL table, const char* name) {
  Locked l(*this);
  ATOM a = table == kSystemAtomTable && name != nullptr ? addAtomLocked(name) : 0;
  if (a == 0) pm::setLastError(PMERR_INVALID_ATOM);
  return a;
}

uint32_t DesktopBackend::queryAtomName(HATOMTBL table, ATOM atom, char* buffer, uint32_t length) {
  Locked l(*this);
  std::string name;
  if (table == kSystemAtomTable && atom != 0 && atom < kFirstStringAtom) {
    name = "#" + std::to_string(atom);
  } else if (auto it = atoms_.find(atom); table == kSystemAtomTable && it != atoms_.end()) {
    name = it->second.first;
  } else {
    pm::setLastError(PMERR_INVALID_ATOM);
    return 0;
  }
  return copyOut(name, buffer, length);
}

// --- Hooks ---------------------------------------------------------------------------------

bool DesktopBackend::setHook(HAB hab, HMQ hmq, int32_t type, JournalPlaybackHook proc,
                             HMODULE module) {
  Locked l(*this);
  if (anchors_.find(hab) == nullptr) {
    pm::setLastError(PMERR_INVALID_HAB);
    return false;
  }
  if (hmq != 0 || type != HK_JOURNALPLAYBACK || proc == nullptr) {
    pm::setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
    return false;
  }
  if (consumeFault(Fault::SetHook)) {
    pm::setLastError(PMERR_HOOK_NOT_INSTALLED);
    return false;
  }
  hooks_.push_back(Hook{nextHookSerial_++, hab, proc, module});
  cv_.notify_all();  // the installing thread may be waiting in WinGetMsg
  return true;
}

bool DesktopBackend::releaseHook(HAB hab, HMQ hmq, int32_t type, JournalPlaybackHook proc,
                                 HMODULE module) {
  Locked l(*this);
  if (consumeFault(Fault::ReleaseHook)) {
    pm::setLastError(PMERR_HOOK_NOT_INSTALLED);
    return false;
  }
  for (auto it = hooks_.rbegin(); it != hooks_.rend(); ++it) {
    if (it->hab == hab && hmq == 0 && type == HK_JOURNALPLAYBACK && it->proc == proc &&
        it->module == module) {
      hooks_.erase(std::next(it).base());
      cv_.notify_all();
      return true;
    }
  }
  pm::setLastError(PMERR_HOOK_NOT_INSTALLED);
  return false;
}

// --- Message box ---------------------------------------------------------------------------

uint32_t DesktopBackend::messageBox(HWND parent, HWND, const char* text, const char* title,
                                    uint32_t, uint32_t style) {
  Locked l(*this);
  if (parent != 0 && win(parent) == nullptr) {
    pm::setLastError(PMERR_INVALID_HWND);
    return MBID_ERROR;
  }
  Event e = eventOf(Event::Kind::MessageBox);
  e.window = parent;
  e.text = text == nullptr ? "" : text;
  e.title = title == nullptr ? "" : title;
  e.style = style;
  e.answer = messageBoxAnswer_ ? *messageBoxAnswer_
                               : ((style & 0x000F) == MB_CANCEL ? MBID_CANCEL : MBID_OK);
  uint32_t answer = e.answer;
  record(std::move(e));
  return answer;
}

}  // namespace os2::sim
