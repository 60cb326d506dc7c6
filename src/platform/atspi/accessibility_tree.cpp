#include "platform/atspi/accessibility_tree.h"

#include <atspi/atspi.h>
#include <dbus/dbus.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "platform/atspi/accessibility_application.h"
#include "platform/atspi/accessibility_bus.h"
#include "platform/atspi/accessibility_roles.h"
#include "platform/atspi/accessibility_snapshot.h"
#include "platform/atspi/dbus_calls.h"
#include "platform/atspi/frame_choice.h"
#include "platform/atspi/toolkit_quirks.h"
#include "platform/pm/backend.h"
#include "platform/pm/screen_coordinates.h"

namespace os2::atspi {
namespace {

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";

std::recursive_mutex& busLock() { return AccessibilityBus::instance().lock(); }
DBusConnection* connection() {
  return static_cast<DBusConnection*>(AccessibilityBus::instance().connection());
}
std::string keyOf(const std::string& bus, const std::string& path) { return bus + '\n' + path; }

}  // namespace

AccessibilityTree::AccessibilityTree(WindowFacts& windows) : windows_(windows) {}

AccessibilityTree::~AccessibilityTree() {
  // Open liveness questions are cancelled on the shared connection.
  std::lock_guard lock(busLock());
  apps_.clear();
}

bool AccessibilityTree::available() { return AccessibilityBus::instance().reachable(windows_); }

// --- The table of objects -------------------------------------------------------------------

AccessibilityTree::Node* AccessibilityTree::lookup(HWND h) {
  Node* n = nodes_.find(h);
  if (n == nullptr) pm::setLastError(PMERR_INVALID_HWND);
  return n;
}

HWND AccessibilityTree::handleOf(const std::string& bus, const std::string& path, TopLevel top) {
  const std::string key = keyOf(bus, path);
  if (auto it = handleOfObject_.find(key); it != handleOfObject_.end()) return it->second;
  HWND h = nodes_.add(Node{bus, path, top});
  if (h != 0) handleOfObject_[key] = h;
  return h;
}

void AccessibilityTree::drop(HWND h) {
  if (Node* n = nodes_.find(h)) {
    handleOfObject_.erase(keyOf(n->bus, n->path));
    nodes_.remove(h);
  }
}

void AccessibilityTree::dropApp(const std::string& bus) {
  apps_.erase(bus);
  std::vector<HWND> gone;
  nodes_.forEach([&](uint32_t h, Node& n) {
    if (n.bus == bus) gone.push_back(h);
  });
  for (HWND h : gone) drop(h);
  std::erase_if(frames_, [&](const auto& f) {
    if (f.second.bus != bus) return false;
    relativeFrames_.erase(f.first);
    return true;
  });
}

void AccessibilityTree::forgetTopLevel(TopLevel top) {
  std::lock_guard lock(busLock());
  frames_.erase(top);
  reportedBare_.erase(top);
  relativeFrames_.erase(top);
  std::vector<HWND> gone;
  nodes_.forEach([&](uint32_t h, Node& n) {
    if (n.top == top) gone.push_back(h);
  });
  for (HWND h : gone) drop(h);
}

void AccessibilityTree::takeNews() {
  AccessibilityBus& bus = AccessibilityBus::instance();
  bus.pump();
  for (const std::string& gone : bus.takeGone()) dropApp(gone);
  for (const std::string& changed : bus.takeChanged()) {
    if (auto it = apps_.find(changed); it != apps_.end()) it->second->snapshot.reset();
  }
}

void AccessibilityTree::beginWalk() {
  std::lock_guard lock(busLock());
  if (walkDepth_++ == 0) ++call_;
}

void AccessibilityTree::endWalk() {
  std::lock_guard lock(busLock());
  if (walkDepth_ > 0) --walkDepth_;
}

// --- Applications ---------------------------------------------------------------------------

AccessibilityTree::App* AccessibilityTree::answering(const std::string& bus) {
  auto& slot = apps_[bus];
  if (!slot) {
    slot = std::make_unique<App>();
    slot->bus = bus;
  }
  App& a = *slot;
  const auto now = Clock::now();
  if (a.call != call_) {
    a.call = call_;
    a.deadline = now + std::chrono::milliseconds(kDeadlineMs);
  }
  if (!a.silent) return &a;
  // Skipped until it answers the liveness question again; one that came
  // late counts now.
  if (a.liveness && now - a.livenessSent >= std::chrono::milliseconds(kLivenessEveryMs)) {
    Outcome o;
    if (a.liveness->reply(0, "au", &o) == nullptr) a.liveness.reset();
  }
  if (!a.liveness) {
    a.liveness = std::make_unique<Batch>(connection());
    a.liveness->send(methodCall({bus, kRootPath}, kAccessible, "GetState"));
    a.livenessSent = now;
    a.liveness->wait(std::min(a.deadline, now + std::chrono::milliseconds(kLivenessWaitMs)));
  } else {
    a.liveness->wait(now);  // only what has come meanwhile
  }
  Outcome o;
  if (a.liveness->reply(0, "au", &o) != nullptr) {
    a.liveness.reset();
    a.silent = false;
    AccessibilityBus::say("the accessible application " + bus + " answers again");
    return &a;
  }
  pm::setLastError(PMERR_INVALID_HWND);
  return nullptr;
}

void AccessibilityTree::notAnswering(App& a) {
  if (!a.silent) {
    AccessibilityBus::say("the accessible application " + a.bus +
                          " does not answer in time (or not as asked): its controls are skipped "
                          "until it answers again");
  }
  a.silent = true;
  a.snapshot.reset();
  a.liveness.reset();
  a.livenessSent = Clock::now();
  pm::setLastError(PMERR_INVALID_HWND);
}

Snapshot* AccessibilityTree::currentSnapshot(const std::string& bus) {
  auto it = apps_.find(bus);
  if (it == apps_.end() || !it->second->snapshot) return nullptr;
  return &*it->second->snapshot;
}

Snapshot* AccessibilityTree::snapshotOf(const std::string& bus) {
  App* a = answering(bus);
  if (a == nullptr) return nullptr;
  if (Snapshot* s = currentSnapshot(bus)) return s;
  Waiting w{a->deadline};
  if (!a->showingOnFramesOnly) {
    // The toolkit, which does not change while the application is on the bus.
    std::optional<Toolkit> t = askToolkit(connection(), bus, &w);
    if (!t) {
      notAnswering(*a);
      return nullptr;
    }
    a->showingOnFramesOnly = gtk4Toolkit(t->name, t->version);
  }
  std::optional<Snapshot> s = takeSnapshot(connection(), bus, *a->showingOnFramesOnly, &w);
  if (!s) {
    notAnswering(*a);
    return nullptr;
  }
  a->snapshot = std::move(s);
  return &*a->snapshot;
}

Item* AccessibilityTree::itemOf(HWND h, Node** node) {
  Node* n = lookup(h);
  if (n == nullptr) return nullptr;
  if (node != nullptr) *node = n;
  Snapshot* s = snapshotOf(n->bus);
  if (s == nullptr) return nullptr;
  auto it = s->items.find(n->path);
  if (it == s->items.end() && !s->complete) {
    // Found through a relation the walk did not take: asked for now.
    App* a = answering(n->bus);
    Waiting w{a != nullptr ? a->deadline : Clock::now()};
    if (a == nullptr || !addObjects(connection(), n->bus, s, {n->path}, &w)) {
      if (a != nullptr) notAnswering(*a);
      return nullptr;
    }
    it = s->items.find(n->path);
  }
  if (it == s->items.end() || hasState(it->second.states, kStateDefunct)) {
    drop(h);
    pm::setLastError(PMERR_INVALID_HWND);
    return nullptr;
  }
  return &it->second;
}

DBusMessage* AccessibilityTree::callObject(HWND h, DBusMessage* call, const char* signature,
                                           Outcome* outcome, bool refusalIsGone) {
  Message m(call);
  Outcome ignored;
  Outcome* o = outcome != nullptr ? outcome : &ignored;
  *o = Outcome::kNoAnswer;
  missingMethod_ = false;
  Node* n = lookup(h);
  if (n == nullptr || !m) return nullptr;
  App* a = answering(n->bus);
  if (a == nullptr) return nullptr;
  Batch b(connection());
  b.send(std::move(m));
  b.wait(a->deadline);
  DBusMessage* reply = b.reply(0, signature, o);
  if (*o == Outcome::kNoAnswer) {
    notAnswering(*a);
    return nullptr;
  }
  if (reply == nullptr) {
    const std::string error = b.errorName(0);
    // An object without the interface is still there; any other refusal
    // (an unknown object) says it is gone.
    missingMethod_ = error == DBUS_ERROR_UNKNOWN_METHOD || error == DBUS_ERROR_NOT_SUPPORTED ||
                     error == "org.freedesktop.DBus.Error.UnknownInterface";
    if (!missingMethod_ && refusalIsGone) drop(h);
    pm::setLastError(PMERR_INVALID_HWND);
    return nullptr;
  }
  return dbus_message_ref(reply);
}

// --- Counterparts -------------------------------------------------------------------------

std::string AccessibilityTree::frameFor(TopLevel top, std::string* bus, std::string* why) {
  if (auto it = frames_.find(top); it != frames_.end()) {
    const Frame f = it->second;
    Snapshot* s = snapshotOf(f.bus);
    if (s == nullptr) return "";  // not answering: no new search
    auto item = s->items.find(f.path);
    if (item != s->items.end() && !hasState(item->second.states, kStateDefunct)) {
      *bus = f.bus;
      return f.path;
    }
    frames_.erase(top);
  }
  const std::optional<TopLevelFacts> facts = windows_.factsOf(top, why);
  if (!facts) return "";
  std::vector<Frame> where;
  const std::vector<FrameCandidate> frames = gatherFrames(facts->pid, &where);
  const std::optional<FrameChoice> chosen = chooseFrame(frames, *facts);
  if (!chosen) {
    *why = facts->pid != 0
               ? "no accessible frame of its process " + std::to_string(facts->pid) +
                     (facts->windowRelative ? " is named as its title" : " lies where it does")
               : "no accessible frame is named as its title";
    return "";
  }
  if (!chosen->windowRelative) {
    relativeFrames_.erase(top);
  } else if (relativeFrames_.insert(top).second) {
    AccessibilityBus::say("the accessible frame of " + windows_.nameOf(top) +
                          " reports its extents relative to the window: found by its title \"" +
                          facts->title + "\", its controls placed with the window's origin");
  }
  const Frame& f = where[chosen->index];
  frames_[top] = f;
  *bus = f.bus;
  return f.path;
}

// --- The objects' children ------------------------------------------------------------------

std::optional<std::vector<HWND>> AccessibilityTree::childHandles(const Node& n) {
  const std::string bus = n.bus, path = n.path;
  const TopLevel top = n.top;
  Snapshot* s = snapshotOf(bus);
  if (s == nullptr) return std::nullopt;
  auto it = s->items.find(path);
  if (it == s->items.end()) return std::nullopt;
  if (!it->second.childrenKnown) {
    App* a = answering(bus);
    Waiting w{a != nullptr ? a->deadline : Clock::now()};
    if (a == nullptr || !expandChildren(connection(), bus, s, path, &w)) {
      if (a != nullptr) notAnswering(*a);
      return std::nullopt;
    }
    it = s->items.find(path);
  }
  std::vector<HWND> out;
  for (const std::string& k : it->second.children) {
    auto kid = s->items.find(k);
    if (kid == s->items.end() || hasState(kid->second.states, kStateDefunct)) continue;
    if (HWND h = handleOf(bus, k, top)) out.push_back(h);
  }
  return out;
}

std::vector<HWND> AccessibilityTree::childrenOfTopLevel(TopLevel top) {
  if (!available()) return {};
  Question q(*this);
  std::string why, bus;
  const std::string frame = frameFor(top, &bus, &why);
  if (frame.empty()) {
    if (!why.empty() && reportedBare_.insert(top).second) {
      AccessibilityBus::say("no accessible counterpart of " + windows_.nameOf(top) + " (" + why +
                            "): its controls are not seen");
    }
    return {};
  }
  std::optional<std::vector<HWND>> kids = childHandles(Node{bus, frame, top});
  if (!kids) return {};
  return *kids;
}

std::optional<std::vector<HWND>> AccessibilityTree::children(HWND h) {
  Question q(*this);
  Node* n = nullptr;
  if (itemOf(h, &n) == nullptr) return std::nullopt;
  return childHandles(*n);
}

// --- Questions about one object --------------------------------------------------------------

bool AccessibilityTree::valid(HWND h) {
  Question q(*this);
  Node* n = lookup(h);
  if (n == nullptr) return false;
  Message reply(
      callObject(h, methodCall({n->bus, n->path}, kAccessible, "GetState").release(), "au"));
  if (!reply) return false;
  DBusMessageIter it;
  uint64_t states = 0;
  dbus_message_iter_init(reply.get(), &it);
  readStates(&it, &states);
  if (!hasState(states, kStateDefunct)) return true;
  drop(h);
  pm::setLastError(PMERR_INVALID_HWND);
  return false;
}

std::optional<bool> AccessibilityTree::visible(HWND h) {
  Question q(*this);
  const Item* item = itemOf(h);
  if (item == nullptr) return std::nullopt;
  return item->visible;
}

std::optional<uint16_t> AccessibilityTree::windowId(HWND h) {
  Question q(*this);
  Node* n = nullptr;
  Item* item = itemOf(h, &n);
  if (item == nullptr) return std::nullopt;
  if (!item->idAsked) {
    // Asked with the objects that follow it in the walk's order, in one
    // batch that doubles each time: a lookup that stops early asks little.
    const std::string bus = n->bus, path = n->path;
    App* a = answering(bus);
    Snapshot* s = a != nullptr ? currentSnapshot(bus) : nullptr;
    Waiting w{a != nullptr ? a->deadline : Clock::now()};
    if (s == nullptr || !fetchIds(connection(), bus, s, path, &w)) {
      if (a != nullptr && !w.answered) notAnswering(*a);
      return std::nullopt;
    }
    item = itemOf(h);
    if (item == nullptr) return std::nullopt;
  }
  return accessibleWindowId(item->accessibleId.value_or(""), item->role);
}

std::optional<std::string> AccessibilityTree::text(HWND h) {
  Question q(*this);
  Node* n = nullptr;
  Item* item = itemOf(h, &n);
  if (item == nullptr) return std::nullopt;
  // An entry field's text is what it holds, as PM's entry fields answer.
  if ((item->interfaces & kEditableText) != 0 && (item->interfaces & kText) != 0) {
    Message call = methodCall({n->bus, n->path}, "org.a11y.atspi.Text", "GetText");
    const dbus_int32_t from = 0, to = -1;
    if (call) {
      dbus_message_append_args(call.get(), DBUS_TYPE_INT32, &from, DBUS_TYPE_INT32, &to,
                               DBUS_TYPE_INVALID);
    }
    Message reply(callObject(h, call.release(), "s"));
    if (!reply) return std::nullopt;
    const char* s = nullptr;
    dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &s, DBUS_TYPE_INVALID);
    return std::string(s != nullptr ? s : "");
  }
  return item->name;
}

std::optional<std::string> AccessibilityTree::roleName(HWND h) {
  Question q(*this);
  const Item* item = itemOf(h);
  if (item == nullptr) return std::nullopt;
  // The bus's own names of its roles ("push button"), without asking.
  gchar* name = atspi_role_get_name(static_cast<AtspiRole>(item->role));
  std::string v = name != nullptr ? name : "unknown";
  g_free(name);
  return v;
}

std::optional<TopLevel> AccessibilityTree::topLevelOf(HWND h) {
  std::lock_guard lock(busLock());
  Node* n = lookup(h);
  if (n == nullptr) return std::nullopt;
  return n->top;
}

std::optional<AccessibilityTree::Extents> AccessibilityTree::extents(HWND h) {
  return extentsOf(h, true);
}

std::optional<AccessibilityTree::Extents> AccessibilityTree::size(HWND h) {
  std::optional<Extents> x = extentsOf(h, false);
  if (x) x->x = x->y = 0;
  return x;
}

std::optional<AccessibilityTree::Extents> AccessibilityTree::extentsOf(HWND h, bool placed) {
  Question q(*this);
  Node* n = lookup(h);
  if (n == nullptr) return std::nullopt;
  // Where the frame counts from its window, so do its controls: they are
  // placed with the window's origin, which the window system must know.
  int32_t originX = 0, originY = 0;
  if (placed && relativeFrames_.count(n->top) != 0) {
    std::string why;
    const std::optional<TopLevelFacts> facts = windows_.factsOf(n->top, &why);
    if (!facts || !facts->placed) {
      pm::setLastError(PMERR_INVALID_HWND);
      return std::nullopt;
    }
    originX = facts->rect.x;
    originY = facts->rect.y;
    n = lookup(h);
    if (n == nullptr) return std::nullopt;
  }
  std::optional<ScreenRect> r;
  const Item* item = nullptr;
  if (Snapshot* s = currentSnapshot(n->bus)) {
    auto it = s->items.find(n->path);
    if (it != s->items.end()) item = &it->second;
  }
  if (item != nullptr && item->extentsAsked) {
    r = item->extents;
  } else {
    // Asked of the object itself: the snapshot holds the places only where
    // visibility needs them.
    Message call = methodCall({n->bus, n->path}, "org.a11y.atspi.Component", "GetExtents");
    const dbus_uint32_t screen = ATSPI_COORD_TYPE_SCREEN;
    if (call) dbus_message_append_args(call.get(), DBUS_TYPE_UINT32, &screen, DBUS_TYPE_INVALID);
    Outcome o;
    Message reply(callObject(h, call.release(), "(iiii)", &o));
    if (!reply) {
      // Objects without a place on the screen sit at the origin.
      if (o == Outcome::kRefused && missingMethod_) return Extents{0, 0, 0, 0};
      return std::nullopt;
    }
    DBusMessageIter it, st;
    dbus_message_iter_init(reply.get(), &it);
    dbus_message_iter_recurse(&it, &st);
    ScreenRect x{};
    for (int32_t* v : {&x.x, &x.y, &x.width, &x.height}) {
      dbus_message_iter_get_basic(&st, v);
      dbus_message_iter_next(&st);
    }
    r = x;
    // Kept with the snapshot, which a move of the object (BoundsChanged)
    // ends: the pointer's placement asks twice in a row.
    if (Node* again = nodes_.find(h)) {
      if (Snapshot* s = currentSnapshot(again->bus)) {
        if (auto it = s->items.find(again->path); it != s->items.end()) {
          it->second.extents = x;
          it->second.extentsAsked = true;
        }
      }
    }
  }
  if (!r) return Extents{0, 0, 0, 0};
  // The lower left corner: the row below the object's last one, counted from
  // the bottom of the screen. Objects that are not shown report INT32_MIN as
  // their place.
  const int64_t top = int64_t{r->y} + originY;
  return Extents{pm::saturate(int64_t{r->x} + originX),
                 pm::saturate(int64_t{windows_.screenHeight()} - (top + r->height)),
                 std::max(r->width, 0), std::max(r->height, 0)};
}

bool AccessibilityTree::grabFocus(HWND h, bool* refused) {
  if (refused != nullptr) *refused = false;
  Question q(*this);
  Node* n = lookup(h);
  if (n == nullptr) return false;
  Outcome o;
  Message reply(callObject(
      h, methodCall({n->bus, n->path}, "org.a11y.atspi.Component", "GrabFocus").release(), "b", &o,
      false));
  // A refusal (false), or an object that has nothing that could take the
  // focus, counts as done.
  if (reply) return true;
  if (o != Outcome::kRefused) return false;
  // GTK 4 answers every grab with an error; an object that still answers
  // is there and has refused. A click gives a text field the focus and
  // does nothing else, so the caller may mend the refusal of one that way
  // (a click on a button would press it).
  if (!missingMethod_ && !valid(h)) return false;
  const Item* item = itemOf(h);
  if (item == nullptr) return false;
  if (refused != nullptr && (item->interfaces & kEditableText) != 0) *refused = true;
  return true;
}

HWND AccessibilityTree::related(HWND h, int32_t relation, bool* parentIsTop) {
  *parentIsTop = false;
  Question q(*this);
  Node* n = nullptr;
  const Item* item = itemOf(h, &n);
  if (item == nullptr) return 0;
  if (relation == QW_TOP || relation == QW_BOTTOM) {
    std::optional<std::vector<HWND>> kids = childHandles(*n);
    if (!kids || kids->empty()) return 0;
    return relation == QW_TOP ? kids->front() : kids->back();
  }
  if (relation != QW_PARENT && relation != QW_NEXT && relation != QW_PREV) {
    pm::setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
    return 0;
  }
  const std::string bus = n->bus, path = n->path, parent = item->parent;
  const TopLevel top = n->top;
  if (parent.empty()) return 0;
  auto frame = frames_.find(top);
  const bool ofFrame =
      frame != frames_.end() && frame->second.bus == bus && frame->second.path == parent;
  if (relation == QW_PARENT) {
    if (ofFrame) {
      *parentIsTop = true;
      return 0;
    }
    return handleOf(bus, parent, top);
  }
  const HWND p = handleOf(bus, parent, top);
  std::optional<std::vector<HWND>> siblings = p != 0 ? childHandles(*nodes_.find(p)) : std::nullopt;
  if (!siblings) return 0;
  auto at = std::find(siblings->begin(), siblings->end(), h);
  if (at == siblings->end()) return 0;
  const ptrdiff_t i = (at - siblings->begin()) + (relation == QW_NEXT ? 1 : -1);
  return i >= 0 && i < static_cast<ptrdiff_t>(siblings->size())
             ? (*siblings)[static_cast<size_t>(i)]
             : 0;
}

}  // namespace os2::atspi
